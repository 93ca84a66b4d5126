// Fixed-width text fields of the process-wide records. Inside the code text
// is std::string; copyToField is the one place that writes into a fixed
// field, and fieldString the one place that reads one back.
#ifndef ZOR_RECORD_FIELD_H
#define ZOR_RECORD_FIELD_H

#include <cstddef>
#include <cstring>
#include <string>

// Copies `text` with its terminator into the `size` bytes at `field`.
// REQUIRES: `field` points to at least `size` writable bytes.
// Returns false, leaving the field as it was, when the text does not fit
// (more than size - 1 characters); callers report that in their own words.
inline bool copyToField(char* field, std::size_t size, const std::string& text) {
    if (size == 0 || text.size() >= size) return false;
    std::memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

template <std::size_t N>
bool copyToField(char (&field)[N], const std::string& text) {
    return copyToField(field, N, text);
}

// Text of a fixed-width field, never read past its end (a full field need
// carry no terminator).
template <std::size_t N>
std::string fieldString(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

#endif
