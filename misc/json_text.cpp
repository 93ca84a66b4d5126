#include "json_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Length of the valid UTF-8 sequence at text[i] (1 to 4), or 0 when the byte
// there starts none: overlong forms, surrogates and code points past
// U+10FFFF are not valid.
std::size_t utf8Length(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned long point = 0;
    // An ASCII byte is always a sequence of one.
    if (lead < 0x80) return 1;
    // C0 and C1 cannot lead a valid sequence, as they would start an overlong two-byte form, and
    // F5 to FF lead none.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, point = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, point = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, point = lead & 0x07;
    else return 0;
    // A sequence cut short by the end of the text is invalid.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        point = (point << 6) | (byte(i + k) & 0x3F);
    }
    // The least code point for each length. Example: E0 80 80 decodes to 0, below 0x800, so it is
    // overlong and gives 0.
    static const unsigned long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
    return length;
}

void appendEscape(std::string& out, unsigned char c) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
    out += escaped;
}

// The shortest of the precisions `from` to `to` whose %g text reads back as
// `value` through `reads`; a whole part of up to 16 digits is written out
// (100, not 1e+02).
template <class Reads>
std::string shortest(double value, int from, int to, Reads reads) {
    char text[40];
    int precision = from;
    for (; precision <= to; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, value);
        // At `to` the loop stops even when the text does not read back, so `text` is always
        // written.
        if (reads(text) || precision == to) break;
    }
    const int wholeDigits = value == 0 ? 1 : static_cast<int>(std::floor(std::log10(std::fabs(value)))) + 1;
    // Example: 100 at precision 1 prints as 1e+02; with 3 whole digits it is printed again with
    // %.3g as 100.
    if (wholeDigits > precision && wholeDigits <= 16) std::snprintf(text, sizeof text, "%.*g", wholeDigits, value);
    return text;
}

}  // namespace

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = utf8Length(text, i);
        // An invalid byte is escaped on its own, and the scan goes on at the next byte.
        if (length == 0) {
            appendEscape(out, c);
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                // The remaining controls and DEL are escaped; other ASCII is copied as it is.
                if (c < 0x20 || c == 0x7F) appendEscape(out, c);
                else out += static_cast<char>(c);
        }
        ++i;
    }
    return out + "\"";
}

std::string jsonNumber(double value) {
    if (!std::isfinite(value)) return "null";
    // Up to 17 significant digits, enough for any double to read back exactly.
    return shortest(value, 1, 17, [&](const char* text) { return std::strtod(text, nullptr) == value; });
}

std::string jsonFloat(float value) {
    if (!std::isfinite(value)) return "null";
    // Up to 9 digits for a float, checked with strtof so that the text reads back as the same
    // float.
    return shortest(value, 1, 9, [&](const char* text) { return std::strtof(text, nullptr) == value; });
}

JsonObject& JsonObject::raw(const char* key, const std::string& json) {
    // The comma goes before each member but the first; the key is quoted, while `json` is appended
    // as it is.
    if (!members_.empty()) members_ += ',';
    members_ += jsonString(key) + ':' + json;
    return *this;
}

JsonObject& JsonObject::textOrNull(const char* key, const char* value) {
    return raw(key, value ? jsonString(value) : "null");
}

std::string jsonArray(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + "]";
}

std::string jsonNumbers(const std::vector<double>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + jsonNumber(values[i]);
    return out + "]";
}

std::string jsonStrings(const std::vector<std::string>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + jsonString(values[i]);
    return out + "]";
}

std::string jsonTextMembers(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i)
        out += (i ? "," : "") + jsonString(members[i].first) + ":" + jsonString(members[i].second);
    return out + "}";
}
