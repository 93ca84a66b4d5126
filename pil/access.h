// Typed access: converting texts to values and back, ranges and enumerated
// lists, root names and file-access checks, putting values with their
// checks, and reading values, prompting when the mode asks for it.
#ifndef ZOR_PIL_ACCESS_H
#define ZOR_PIL_ACCESS_H

#include "table.h"

#include <cstddef>
#include <string>
#include <vector>

namespace pil {

// Number scans for the vector checks. Each reads one number at the start of
// `text` (after white space) and sets `end` past it; false when there is none.
// scan_int mirrors a "%d" conversion, but refuses out-of-range numbers.
bool scan_int(const char* text, int& value, const char*& end);
bool scan_double(const char* text, double& value, const char*& end);
bool scan_float(const char* text, float& value, const char*& end);
const char* skip_space(const char* text);

// Checks a text against the vector being read (PILVectorType, PILVectorLen,
// PILVectorVarMode); PIL_OK when no vector is being read.
int PIL_check_vector(const std::string& text);
int PIL_string2value(const std::string& text, unsigned type, PILValue& result);
int PIL_value2string(const PILValue& value, unsigned type, std::string& text, std::size_t size);
int PIL_get_range(const PILParamTable& table, int index, PILValue& min, PILValue& max);
// The range or, when the min field is an enumeration, its values in `list`;
// `count` is -1 for a range.
int PIL_get_enum_range(const PILParamTable& table, int index, PILValue& min, PILValue& max,
                       std::vector<PILValue>& list, int& count);
// Applies the root-name function to `text`; returns its PIL_ROOT_* class.
int PIL_root_name(std::string& text);
int PIL_check_file_access(unsigned type_flags, const std::string& value);
// Stores a value in entry `index`; `flags` are PIL_PUT_MARK and PIL_PUT_CHECK.
int PIL_put_value(PILParamTable& table, int index, unsigned type, PILValue& value, const std::string& text,
                  unsigned flags);
int PIL_put_by_value(PILParamTable& table, const char* name, unsigned type, const PILValue& value);
// The prompt of entry `index`: prompt text, range or enumeration, stored value.
// REQUIRES: PIL_check_par(table, index) == PIL_OK.
std::string PIL_compose_prompt(const PILParamTable& table, int index);
int PIL_get_by_value(PILParamTable& table, const char* name, PILValue& result, unsigned type);
int PIL_get_as_string(PILParamTable& table, const char* name, std::string& result);

}  // namespace pil

#endif
