/*
 * Parses JSON text into JsonValue trees and reads them back by key, or as arrays of numbers or
 * strings. The Parser moves one cursor, at_, through its text and chooses what to parse from the
 * first character of each value. Every error throws a runtime_error giving the offset and the full
 * text. The Parser keeps a reference to the text, so the text must outlive it, as it does in
 * parseJson. Objects keep their members in order and reject a repeated key, and lookups scan the
 * members one by one.
 */
#include "json_value.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace {

class Parser {
public:
    explicit Parser(const std::string& text) : text_(text) {}

    // Whitespace after the top-level value is allowed and anything else fails, so "1 2" is
    // rejected.
    JsonValue document() {
        JsonValue value = parse();
        space();
        if (at_ != text_.size()) fail("text after the value");
        return value;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(at_) + " of: " + text_);
    }
    // Only the four JSON whitespace characters are skipped.
    void space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    // The cursor advances only when the text at it matches the whole word, so "nul" at the end of
    // the text does not count as null.
    bool take(const char* word) {
        const std::string w(word);
        if (text_.compare(at_, w.size(), w) != 0) return false;
        at_ += w.size();
        return true;
    }
    void expect(char c) {
        space();
        if (at_ >= text_.size() || text_[at_] != c) fail(std::string("expected '") + c + "'");
        ++at_;
    }

    // Anything that does not start with {, [ or a quote and is not a literal goes to number(),
    // which fails on a non-digit.
    JsonValue parse() {
        space();
        if (at_ >= text_.size()) fail("no value");
        JsonValue value;
        const char c = text_[at_];
        if (c == '{') return object();
        if (c == '[') return array();
        if (c == '"') {
            value.kind = JsonValue::Kind::String;
            value.text = string();
            return value;
        }
        // null is represented by a default-constructed JsonValue.
        if (take("null")) return value;
        if (take("true") || take("false")) {
            value.kind = JsonValue::Kind::Boolean;
            value.boolean = text_[at_ - 2] == 'u';  // tr[u]e, fal[s]e
            return value;
        }
        return number();
    }

    JsonValue number() {
        const std::size_t start = at_;
        // The accepted form is an optional minus, integer digits, then an optional fraction and
        // exponent; a leading '+' or '.' fails.
        if (at_ < text_.size() && text_[at_] == '-') ++at_;
        auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
            return at_ > from;
        };
        if (!digits()) fail("not a value");
        // A zero followed by more integer digits fails: "-012" spans 4 characters where at most 2
        // are allowed. "0" and "0.5" pass, because the digits stop before the point.
        if (text_[start + (text_[start] == '-')] == '0' && at_ - start > 1u + (text_[start] == '-'))
            fail("a number with a leading zero");
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (!digits()) fail("no digits after the point");
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            if (!digits()) fail("no exponent digits");
        }
        JsonValue value;
        value.kind = JsonValue::Kind::Number;
        // strtod converts exactly the span that was just checked.
        value.number = std::strtod(text_.substr(start, at_ - start).c_str(), nullptr);
        return value;
    }

    // For example, U+00E9 is below 0x800, so it becomes the bytes 0xC3 0xA9 (0xC0|0x03 and
    // 0x80|0x29).
    void appendUtf8(std::string& out, unsigned long point) {
        if (point < 0x80) {
            out += static_cast<char>(point);
        } else if (point < 0x800) {
            out += static_cast<char>(0xC0 | (point >> 6));
            out += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            out += static_cast<char>(0xE0 | (point >> 12));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (point >> 18));
            out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (point & 0x3F));
        }
    }

    std::string string() {
        expect('"');
        std::string out;
        while (true) {
            if (at_ >= text_.size()) fail("an unterminated string");
            // The byte is read as unsigned so that the check below rejects only bytes under 0x20,
            // not the high bytes of UTF-8 text.
            const unsigned char c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"') return out;
            // A raw control character, such as a literal newline, must be escaped.
            if (c < 0x20) fail("a control character inside a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at_ >= text_.size()) fail("an unterminated escape");
            const char e = text_[at_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    if (at_ + 4 > text_.size()) fail("a short \\u escape");
                    const std::string hex = text_.substr(at_, 4);
                    // All four characters must be hex digits before strtoul reads them.
                    if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) fail("a bad \\u escape");
                    at_ += 4;
                    appendUtf8(out, std::strtoul(hex.c_str(), nullptr, 16));
                    break;
                }
                default: fail("an unknown escape");
            }
        }
    }

    JsonValue array() {
        expect('[');
        JsonValue value;
        value.kind = JsonValue::Kind::Array;
        space();
        // An empty array is handled before the loop, so "[]" parses, but "[1,]" fails when parse()
        // reaches ']' and tries it as a number.
        if (at_ < text_.size() && text_[at_] == ']') {
            ++at_;
            return value;
        }
        while (true) {
            value.items.push_back(parse());
            space();
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            expect(']');
            return value;
        }
    }

    JsonValue object() {
        expect('{');
        JsonValue value;
        value.kind = JsonValue::Kind::Object;
        space();
        if (at_ < text_.size() && text_[at_] == '}') {
            ++at_;
            return value;
        }
        while (true) {
            space();
            // A key must be a string; anything else fails in string() with "expected '\"'".
            std::string key = string();
            // A repeated key fails rather than overwriting the first, so operator[] and has()
            // always find exactly one member for a key.
            if (value.has(key)) fail("a key given twice: " + key);
            expect(':');
            value.members.emplace_back(std::move(key), parse());
            space();
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            expect('}');
            return value;
        }
    }

    const std::string& text_;
    std::size_t at_ = 0;
};

}  // namespace

const JsonValue& JsonValue::operator[](const std::string& key) const {
    // A missing key gives a shared default value, the same as a parsed null, rather than throwing.
    static const JsonValue none;
    for (const auto& member : members)
        if (member.first == key) return member.second;
    return none;
}

bool JsonValue::has(const std::string& key) const {
    for (const auto& member : members)
        if (member.first == key) return true;
    return false;
}

std::vector<std::string> JsonValue::keys() const {
    std::vector<std::string> all;
    for (const auto& member : members) all.push_back(member.first);
    return all;
}

std::vector<double> JsonValue::numbers() const {
    std::vector<double> all;
    for (const JsonValue& item : items) {
        // Any item that is not a number throws, while an empty array gives an empty vector.
        if (item.kind != Kind::Number) throw std::runtime_error("JSON: an array item is no number");
        all.push_back(item.number);
    }
    return all;
}

std::vector<std::string> JsonValue::texts() const {
    std::vector<std::string> all;
    for (const JsonValue& item : items) {
        if (item.kind != Kind::String) throw std::runtime_error("JSON: an array item is no string");
        all.push_back(item.text);
    }
    return all;
}

// The temporary Parser holds a reference to text, which lives for the whole call.
JsonValue parseJson(const std::string& text) { return Parser(text).document(); }

std::vector<JsonValue> parseJsonLines(const std::string& text) {
    std::vector<JsonValue> all;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // Empty lines, including the one after a trailing newline, are skipped; every other line
        // must hold one complete value.
        if (end > start) all.push_back(parseJson(text.substr(start, end - start)));
        start = end + 1;
    }
    return all;
}
