// The HISTORY texts of the ARF, from what the run recorded as it read its
// parameters and opened its calibration files.
#include "arf_history.h"

#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "version.h"

// Each byte is split into its high and low four bits, and each half indexes the digit table. A
// line feed (byte 10) becomes \x0A. A backslash (92) is printable, so it passes through unchanged.
std::string cardText(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 32 && byte <= 126) {
            out += c;
        } else {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        }
    }
    return out;
}

std::vector<std::string> historyRecord(const std::string& label, const std::string& value) {
    const std::string text = cardText(value);
    // The text is empty only when the value is empty, because cardText never drops a byte.
    if (text.empty()) return {label + " ="};
    const std::string prefix = label + " = ";
    // The label limit keeps room at 2 or more, so every continued card advances by at least one
    // character. Example: the prefix "chatter = " has 10 characters, so room is 62. A
    // 150-character value then gives cards of 61 characters plus '&', 61 plus '&', and a final 28.
    const std::size_t room = kHistoryText - prefix.size();
    std::vector<std::string> cards;
    std::size_t at = 0;
    // Each continued card keeps one column for the '&'.
    for (; text.size() - at > room; at += room - 1) cards.push_back(prefix + text.substr(at, room - 1) + "&");
    cards.push_back(prefix + text.substr(at));
    return cards;
}

std::vector<std::string> runHistory() {
    std::vector<std::string> texts = {programVersion()};
    auto add = [&](const std::vector<std::string>& record) { texts.insert(texts.end(), record.begin(), record.end()); };
    // Names also pass through cardText, because only the values are escaped inside historyRecord.
    for (const auto& [name, value] : mkarf_param.values_read) add(historyRecord(cardText(name), value));
    for (const auto& [code, file] : mkarf_global.calibration_used) add(historyRecord("calibration " + code, file));
    return texts;
}
