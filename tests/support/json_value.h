// A JSON reader for the tests of what the task writes in JSON: one value,
// objects with their members in the order written.
#ifndef ZOR_TEST_JSON_VALUE_H
#define ZOR_TEST_JSON_VALUE_H

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct JsonValue {
    enum class Kind { Null, Boolean, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;  // a string's value, UTF-8
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;

    bool isNull() const { return kind == Kind::Null; }
    // The member of that key; a null value when there is none.
    const JsonValue& operator[](const std::string& key) const;
    const JsonValue& operator[](std::size_t index) const { return items.at(index); }
    bool has(const std::string& key) const;
    std::vector<std::string> keys() const;
    std::vector<double> numbers() const;   // an array of numbers
    std::vector<std::string> texts() const;  // an array of strings
};

// Parses one JSON text (white space around it allowed). Throws
// std::runtime_error, saying where, for anything else.
JsonValue parseJson(const std::string& text);

// Each non-empty line of `text`, parsed.
std::vector<JsonValue> parseJsonLines(const std::string& text);

#endif
