// The command line: values given as name=value words or by position, the
// lenient pass that allows spaces around the equals sign, the check for
// unknown parameter names, and the server-mode switch.
#ifndef ZOR_PIL_CMDLINE_H
#define ZOR_PIL_CMDLINE_H

#include "table.h"

#include <cstddef>
#include <string>
#include <vector>

namespace pil {

// What a command-line word holds (classify_arg), as bits: a name of the
// table's parameters at its start, an equals sign (after the name, if any),
// and a value text.
enum ArgClass : int {
    PIL_ARG_NONE = 0,
    PIL_ARG_NAME = 0x1,
    PIL_ARG_EQUALS = 0x2,
    PIL_ARG_VALUE = 0x4,
};

// The value of parameter `name` from name=value words, or else from the
// word at `position`; PIL_NOT_FOUND when the command line gives none.
int PIL_cmndarg2value(const std::string& name, int position, std::string& value, int argc,
                      const std::vector<std::string>& argv);
// The ArgClass bits of a word; `param_index` receives the parameter it names
// (or -1), `value_at` where its value starts (or npos).
int classify_arg(const PILParamTable& table, const std::string& word, int& param_index, std::size_t& value_at);
// Whether a word of class `arg_class` is a value still free to be taken.
bool is_significant_value(int arg_class, bool consumed);
// The lenient pass: attributes every word of table.argv and applies the
// values, undoing what the strict pass gave that no word confirms.
int PIL_allow_spaces_cmndarg2value(PILParamTable& table);
// The position of the first '=' that is not part of "==", "<=", ">=", "=<",
// "=>" or "!=", or -1.
int PIL_find_equal(const std::string& text);

// PILVerifyCmdLine in command-argument mode 1 and 0: PIL_BOGUS_CMDLINE (and
// its log lines) for a word naming no parameter.
// REQUIRES: table.argv holds table.argc words.
int verify_arg_mode1(const PILParamTable& table);
int verify_arg_mode0(const PILParamTable& table);
// Sets the run mode and server state from the ServerMode parameter or the
// -s, -c and ServerMode= words.
void detect_server_mode(int argc, char** argv);

}  // namespace pil

#endif
