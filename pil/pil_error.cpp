// Error table of the parameter library and the reporting of failures through
// the host's optional logger function.
#include "table.h"

#include <string>

namespace {

// Entry i is the message of code -3000 - i.
const char* const PIL_err_table[] = {
    "NULL pointer passed",
    "bad argument(s) passed",
    "no enough memory",
    "file does not exist",
    "error reading file",
    "error writing file",
    "end of string encountered",
    "bad name",
    "bad type",
    "bad mode",
    "bad line",
    "not implemented",
    "file does not exist",
    "file exists",
    "file not readable",
    "file not writeable",
    "blank line",
    "comment line",
    "error in line format",
    "not found",
    "PFILES env. variable too long",
    "PFILES env. missing ';'",
    "cannot lock/unlock parameter for exclusive access",
    "bogus parameters in command line",
    "no logger function",
    "too many tokens found in the line",
    "not enough tokens found in the line",
    "unmatched quote/doublequote found in the line",
    "line without terminating character",
    "extra space after trailing quote",
    "cannot convert string to boolean",
    "cannot convert string to integer",
    "cannot convert string to real",
    "cannot convert string to a var. vector of integers",
    "cannot convert string to a vector of integers",
    "cannot convert string to a var. vector of reals",
    "cannot convert string to a vector of reals",
    "value is out of range set by min/max fields",
    "value does not match any in enumerated list (min field)",
    "file not found (or has wrong access type)",
};

// The count comes from the table itself, 40 messages here, so the accepted codes run from -3000
// down to -3039 and a message added at the end widens that range with no other edit.
constexpr int kTableSize = static_cast<int>(sizeof PIL_err_table / sizeof PIL_err_table[0]);

}  // namespace

extern "C" const char* PIL_err_handler(int code) {
    // Worked example: -3012 gives index 12, "file does not exist"; 0 (PIL_OK) gives -3000 and
    // -3040 gives 40, and both get nullptr.
    const int index = PIL_NUL_PTR - code;
    if (index < 0 || index >= kTableSize) return nullptr;
    return PIL_err_table[index];
}

extern "C" int PIL_log_error(const char* context, int code) {
    // The logger is tested before the code, so with no logger set even PIL_OK yields
    // PIL_NO_LOGGER.
    if (!pil::PILLoggerFunction) return PIL_NO_LOGGER;
    if (code == PIL_OK) return PIL_OK;
    try {
        const char* known = PIL_err_handler(code);
        // A code outside the table is still reported, with its number in the text.
        const std::string text = known ? known : "unknown error code " + std::to_string(code);
        std::string message = context ? std::string(context) + " : " + text : text;
        // The logger gets a pointer into this local string, valid only during the call, and its
        // result is returned unchanged.
        return pil::PILLoggerFunction(message.data());
    } catch (const std::exception&) {
        return PIL_NO_MEM;
    }
}
