// JSON text: strings, numbers and objects written as one line, for the run
// record and the task's description of its parameters.
#ifndef ZOR_JSON_TEXT_H
#define ZOR_JSON_TEXT_H

#include <string>
#include <utility>
#include <vector>

// `text` as a JSON string, quotes included. Valid UTF-8 is kept as it is;
// quote, backslash and control characters are escaped, and each byte that is
// not part of a valid UTF-8 sequence is written as \u00XX, the character of
// the same number (so ASCII and UTF-8 text read back unchanged, and no byte
// of other text is lost).
std::string jsonString(const std::string& text);

// A finite number in the shortest decimal form that reads back as the same
// double; null for an infinity or NaN.
std::string jsonNumber(double value);
// The same for a 32-bit float: the shortest form that reads back as that float.
std::string jsonFloat(float value);

// An object built member by member, in the order given. Keys are plain
// ASCII names; values are JSON texts (from the functions above, or nested).
class JsonObject {
public:
    JsonObject& raw(const char* key, const std::string& json);
    JsonObject& text(const char* key, const std::string& value) { return raw(key, jsonString(value)); }
    // null when `value` is null.
    JsonObject& textOrNull(const char* key, const char* value);
    JsonObject& number(const char* key, double value) { return raw(key, jsonNumber(value)); }
    JsonObject& integer(const char* key, long long value) { return raw(key, std::to_string(value)); }
    JsonObject& boolean(const char* key, bool value) { return raw(key, value ? "true" : "false"); }

    // The object's text, braces included.
    std::string str() const { return "{" + members_ + "}"; }

private:
    std::string members_;
};

// A JSON array of the given JSON texts.
std::string jsonArray(const std::vector<std::string>& items);
// An array of numbers (jsonNumber each).
std::string jsonNumbers(const std::vector<double>& values);
// An array of strings.
std::string jsonStrings(const std::vector<std::string>& values);
// An object of string members, in the order given.
std::string jsonTextMembers(const std::vector<std::pair<std::string, std::string>>& members);

#endif
