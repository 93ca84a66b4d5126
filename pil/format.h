// The line format of parameter files: reading a line whole, splitting it into
// its seven fields, checking name, type and mode, resolving indirections, and
// building a line back from a record. Also the small text helpers the other
// parts of the library share.
#ifndef ZOR_PIL_FORMAT_H
#define ZOR_PIL_FORMAT_H

#include "table.h"

#include <cstddef>
#include <string>
#include <vector>

namespace pil {

constexpr const char* kWhiteSpace = " \t\n\v\f\r";

// ---- text helpers ----
bool is_blank(char c);  // space or tab
char lower_ascii(char c);
char upper_ascii(char c);
bool equals_no_case(const std::string& a, const std::string& b);
bool ends_with(const std::string& text, const std::string& suffix);
// The first position at or after `at` that is not white space, or text.size().
std::size_t skip_white(const std::string& text, std::size_t at);
std::string after_last_slash(const std::string& text);

// ---- lines ----
// Reads the next line of table.file whole into `buffer`; `index` numbers it
// for the failure detail.
int PIL_read_line(PILParamTable& table, std::string& buffer, int index);
// Parses one line into `entry`; a value given on the command line (argc,
// argv) replaces the file's. `line_copy` receives the line as it was read.
int PIL_parse_line(PILParamTable& table, const std::string& text, int position, ParamRecord& entry,
                   int argc, const std::vector<std::string>& argv, std::string& line_copy);
// Checks a mode text and turns it into mode bits.
int PIL_check_mode(std::string& text, unsigned& bits);
int PIL_mode2string(unsigned bits, std::string& out);
const char* PIL_type2string(unsigned code);
int PIL_check_name(const std::string& name);
int PIL_check_type(const std::string& type, unsigned& code, unsigned& flags);

// ---- records and tables ----
void PIL_init_param(ParamRecord& entry);
void PIL_free_entry(ParamRecord& entry);
int PIL_append_param(PILParamTable& table, const ParamRecord& entry);
int PIL_delete_param(PILParamTable& table, int index);
// Finds a parameter by name, ignoring case; PIL_NOT_FOUND when there is none.
int PIL_find_name(const PILParamTable& table, const std::string& name, int& index);
// Resolves the indirections of a field text.
int PIL_indir2string(const PILParamTable& table, int which, std::string& result, const std::string& text);
// PIL_OK when the table is a loaded file.
int PIL_check_pfile(const PILParamTable& table);
// PIL_OK when entry `index` exists and is a parameter line with all its fields.
int PIL_check_par(const PILParamTable& table, int index);

// ---- building lines back ----
// The line of a parameter record, cut to a line of the file.
// REQUIRES: entry.kind == PIL_KIND_PARAM with all seven fields set.
std::string PIL_build_line(const ParamRecord& entry);
// The line written back for a learned parameter: the rebuilt line, or the
// line as read when the rebuilt one could not be read back.
// REQUIRES: entry.kind == PIL_KIND_PARAM with all seven fields set.
std::string saved_line(const ParamRecord& entry);

}  // namespace pil

#endif
