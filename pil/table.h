// The shared state and records of the parameter interface library: the
// constants, the record of one line, the table of one file, converted values,
// the library-wide settings and the failure-detail helpers. The public,
// C-linkage interface is pil.h; everything here is C++.
//
// Naming inside the library: types are CamelCase, constants kCamelCase or (for
// flag sets) PIL_UPPER_CASE, functions lower_snake_case in namespace pil.
// The long-standing internal entry points keep their PIL_ prefix before the
// lower_snake_case name (PIL_read_line, PIL_put_value, ...); helpers without
// that prefix are new beside them. Each source file declares what it offers
// to the others in the header named after it (format.h, files.h, cmdline.h,
// access.h, api.h, pil_sys.h).
#ifndef ZOR_PIL_TABLE_H
#define ZOR_PIL_TABLE_H

#include "pil.h"

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

namespace pil {

// Every text of the library fits a 2000-byte buffer: at most 1999 characters.
constexpr std::size_t kMaxText = PIL_LINESIZE - 1;

// Type codes.
enum : unsigned {
    PIL_TYPE_UNKNOWN = 0,
    PIL_TYPE_BOOL = 1,
    PIL_TYPE_INT = 2,
    PIL_TYPE_REAL = 3,
    PIL_TYPE_STRING = 4,
    PIL_TYPE_FNAME = 5,
    PIL_TYPE_STRUCT = 6,
    PIL_TYPE_GCUR = 7,
    PIL_TYPE_IMCUR = 8,
    PIL_TYPE_D = 9,
    PIL_TYPE_G = 10,
    PIL_TYPE_REAL4 = 11,  // single-precision vectors only
    PIL_TYPE_DOL = 12     // a string parameter read as a trimmed data-object name
};

// Mode bits (public in pil.h).
using ::PIL_MODE_AUTO;
using ::PIL_MODE_HIDDEN;
using ::PIL_MODE_LEARN;
using ::PIL_MODE_QUERY;

// Entry type flags: file access letters, the list star, value from the command line.
enum : unsigned {
    PIL_FILE_MUST_EXIST = 0x01,
    PIL_FILE_MUST_NOT_EXIST = 0x02,
    PIL_FILE_READABLE = 0x04,
    PIL_FILE_WRITABLE = 0x08,
    PIL_TYPE_LIST = 0x10,
    PIL_VALUE_FROM_CMDLINE = 0x40
};

constexpr unsigned PIL_VALUE_MODIFIED = 0x08;    // entry.modified
constexpr unsigned PIL_MODIFIED_MASK = 0x7F;     // any of these bits counts as modified

// Line kinds (public in pil.h).
using ::PIL_KIND_PARAM;
using ::PIL_KIND_BLANK;
using ::PIL_KIND_COMMENT;
using ::PIL_KIND_BAD;
using ::PIL_KIND_SHORT;

// Table flags.
enum : unsigned {
    PIL_FLAG_MODE_MASK = 0x0F,
    PIL_FLAG_CHANGED = 0x100,
    PIL_FLAG_INDIR_ENV = 0x200,
    PIL_FLAG_INDIR_PAR = 0x400,
    PIL_FLAG_NO_EMPTY_TEMPLATE = 0x4000,
    PIL_FLAG_CHAIN = 0x10000,
    PIL_FLAG_WRITTEN = 0x20000
};

// PIL_put_value flags.
enum : unsigned { PIL_PUT_MARK = 0x01, PIL_PUT_CHECK = 0x02 };

// PIL_verify_access flags.
enum : unsigned { PIL_ACCESS_EXISTS = 0x01, PIL_ACCESS_READ = 0x04, PIL_ACCESS_RDWR = 0x08, PIL_ACCESS_CREATE = 0x80 };

// Root-name classes.
enum : int { PIL_ROOT_FILE = 0, PIL_ROOT_EMPTY = 1, PIL_ROOT_STDIN = 2, PIL_ROOT_STDOUT = 3, PIL_ROOT_DASH = 4 };

struct FileCloser {
    void operator()(std::FILE* file) const {
        if (file) std::fclose(file);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// One line of a parameter file. A parameter line (kind 0) has all seven field
// texts; every other kind has only `line`. PILGetParameter shows it to callers
// as the public PILParamEntry.
struct ParamRecord {
    std::optional<std::string> line, name, type, mode, value, min, max, prompt;
    unsigned type_code = 0;
    unsigned mode_bits = 0;
    unsigned type_flags = 0;
    unsigned modified = 0;
    unsigned kind = PIL_KIND_BAD;
    int reprompt = 0;
    // What the parser made of the line: 0, or why it is not a parameter.
    int parse_code = 0;

    // What the strict command-line pass changed, so that the lenient pass,
    // which attributes every word, can undo a value it does not confirm.
    struct CmdlineUndo {
        std::optional<std::string> value;
        unsigned type_flags = 0;
        unsigned modified = 0;
    };
    std::optional<CmdlineUndo> cmdline_undo;
};

// The image of one parameter file. The command-line words are kept as copies.
struct PILParamTable {
    int argc = 0;
    std::vector<std::string> argv;
    FilePtr file;
    unsigned read_write = 0;
    std::vector<ParamRecord> entries;
    unsigned flags = 0;
    std::string path;

    int count() const { return static_cast<int>(entries.size()); }
};

// A converted value: boolean and integer in `integer`, real in `real`, texts in `text`.
struct PILValue {
    int integer = 0;
    double real = 0.0;
    std::string text;
};

struct PILTypeName {
    unsigned code;
    const char* name;
};
extern const PILTypeName PIL_ttab[];

// ---- library-wide state ----
extern PILParamTable PILDefaultPFile;
extern std::string PILModuleName, PILModuleVersion, PILUsrPFile, PILSysPFile, PILLastNotFoundName;
extern PILLoggerFn PILLoggerFunction;
extern int PILQueryMode, PILRunMode, PILServerState;
extern std::optional<std::string> PILEmptyStringTemplate;
extern PILRootNameFn PILRootFnameFunction;
extern PILFileAccessFn sPILFileAccessFunction;
extern int PILVectorType, PILVectorLen, PILVectorVarMode;
extern int PILReadlinePromptMode, PILCmndArgMode;
extern int PILF90argc;
// What the last failure of this thread was about, in words (PILGetErrorDetail).
extern thread_local std::string PILErrorDetail;
extern int PILUnattended;
// The copy the open table was loaded from and why (PILGetChosenCopy), 0 and 0
// before a file was loaded.
extern int PILChosenCopy, PILChoiceReason;
extern std::vector<std::string> PILF90argv;

// Records `detail` as the reason of the failure `code` and returns the code.
int PIL_fail(int code, const std::string& detail);
// The name of the first control character (newline, carriage return, NUL) in
// a text, or nullptr when there is none: no parameter value may hold one.
const char* PIL_control_character(const std::string& text);

// Cuts a text to at most `limit` characters (1999 by default).
std::string PIL_cut(const std::string& text, std::size_t limit = kMaxText);

// Runs `body`, turning an allocation failure into the library's code: no
// exception ever crosses the C interface.
template <class Body>
int guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return PIL_NO_MEM;
    } catch (const std::length_error&) {
        return PIL_NO_MEM;
    } catch (...) {
        return PIL_BAD_ARG;
    }
}

}  // namespace pil

#endif
