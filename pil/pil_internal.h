// Internal records and functions of the parameter interface library. The
// public, C-linkage interface is pil.h; everything here is C++ and is shared by
// pil.cpp, pil_sys.cpp, pil_error.cpp and the library's tests.
#ifndef ZOR_PIL_INTERNAL_H
#define ZOR_PIL_INTERNAL_H

#include "pil.h"

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <memory>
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
// texts; every other kind has only `line`.
struct PILParamEntry {
    std::optional<std::string> line, name, type, mode, value, min, max, prompt;
    unsigned type_code = 0;
    unsigned mode_bits = 0;
    unsigned type_flags = 0;
    unsigned modified = 0;
    unsigned kind = PIL_KIND_BAD;
    int reprompt = 0;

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
    std::vector<PILParamEntry> entries;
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
// What the last failure was about, in words (PILGetErrorDetail).
extern std::string PILErrorDetail;
extern int PILUnattended;
extern std::vector<std::string> PILF90argv;

// Records `detail` as the reason of the failure `code` and returns the code.
int PIL_fail(int code, const std::string& detail);
// The name of the first control character (newline, carriage return, NUL) in
// a text, or nullptr when there is none: no parameter value may hold one.
const char* PIL_control_character(const std::string& text);

// Cuts a text to at most `limit` characters (1999 by default).
std::string PIL_cut(const std::string& text, std::size_t limit = kMaxText);

// ---- line format ----
int PIL_read_line(PILParamTable& table, std::string& buffer, int index);
int PIL_parse_line(PILParamTable& table, const std::string& text, int position, PILParamEntry& entry,
                   int argc, const std::vector<std::string>& argv, std::string& line_copy);
int PIL_check_mode(std::string& text, unsigned& bits);
int PIL_mode2string(unsigned bits, std::string& out);
const char* PIL_type2string(unsigned code);
int PIL_check_name(const std::string& name);
int PIL_check_type(const std::string& type, unsigned& code, unsigned& flags);
void PIL_init_param(PILParamEntry& entry);
void PIL_free_entry(PILParamEntry& entry);
int PIL_append_param(PILParamTable& table, const PILParamEntry& entry);
int PIL_delete_param(PILParamTable& table, int index);
int PIL_find_name(const PILParamTable& table, const std::string& name, int& index);
int PIL_indir2string(const PILParamTable& table, int which, std::string& result, const std::string& text);
int PIL_check_pfile(const PILParamTable& table);
int PIL_check_par(const PILParamTable& table, int index);
std::string PIL_build_line(const PILParamEntry& entry);

// ---- location, loading, saving ----
std::string PIL_pfile_name(const std::string& module);
int PIL_find_pfiles(const std::string& module, std::string& user_path, std::string& system_path);
int PIL_traverse_token(const std::string& file_name, const std::string& list, std::string& directory,
                       unsigned flags);
int PIL_verify_access(const std::string& file_name, const std::string& directory, unsigned flags,
                      std::time_t* mtime);
int PIL_pfile_open_only(const std::string& path, int argc, const std::vector<std::string>& argv,
                        int read_write, int attempts, PILParamTable& table);
int PIL_pfile_open(const std::string& path, int argc, const std::vector<std::string>& argv, int read_write,
                   int attempts, PILParamTable& table);
int PIL_reload_parameters(PILParamTable& table);
int PIL_parcmp(const PILParamEntry& a, const PILParamEntry& b);
void PIL_sort_parameters(const PILParamTable& table, std::vector<int>& list);
int PIL_merge_pfiles(PILParamTable& user, PILParamTable& system);
int PIL_flush_parameters(PILParamTable& table);
int PIL_pfile_close(PILParamTable& table, int status);
int PIL_load_pfiles(const std::string& user_path, const std::string& system_path, int argc,
                    const std::vector<std::string>& argv);
int PIL_lock_pfile(PILParamTable& table, int mode);
int PIL_unlock_pfile(PILParamTable& table);

// ---- command line ----
int PIL_cmndarg2value(const std::string& name, int position, std::string& value, int argc,
                      const std::vector<std::string>& argv);
int classify_arg(const PILParamTable& table, const std::string& word, int& param_index, std::size_t& value_at);
bool is_significant_value(int arg_class, bool consumed);
int PIL_allow_spaces_cmndarg2value(PILParamTable& table);
int PIL_find_equal(const std::string& text);

// ---- typed access ----
int PIL_string2value(const std::string& text, unsigned type, PILValue& result);
int PIL_value2string(const PILValue& value, unsigned type, std::string& text, std::size_t size);
int PIL_get_range(const PILParamTable& table, int index, PILValue& min, PILValue& max);
int PIL_get_enum_range(const PILParamTable& table, int index, PILValue& min, PILValue& max,
                       std::vector<PILValue>& list, int& count);
int PIL_root_name(std::string& text);
int PIL_check_file_access(unsigned type_flags, const std::string& value);
int PIL_put_value(PILParamTable& table, int index, unsigned type, PILValue& value, const std::string& text,
                  unsigned flags);
int PIL_put_by_value(PILParamTable& table, const char* name, unsigned type, const PILValue& value);
std::string PIL_compose_prompt(const PILParamTable& table, int index);
int PIL_get_by_value(PILParamTable& table, const char* name, PILValue& result, unsigned type);
int PIL_get_as_string(PILParamTable& table, const char* name, std::string& result);
int PIL_check_vector(const std::string& text);

// ---- operating-system services (pil_sys.cpp) ----
int PIL_get_mod_time(const std::string& path, std::time_t& mtime);
int PIL_get_file_size(const std::string& path, long long& size);
int PIL_file_copy(const std::string& destination, const std::string& source);
void PIL_sleep(unsigned seconds);
std::string PIL_uniq_fname(const std::string& path);
FilePtr PIL_open_stream(const std::string& path, const char* mode);
int PIL_replace_file(std::FILE* temporary, const std::string& temporary_path, const std::string& path);
int PIL_file_exists(const char* path);
int PIL_file_readable(const char* path);
int PIL_file_writable(const char* path);
int PIL_file_testable(const char* path);
int PIL_show_prompt(const std::string& prompt);
int PIL_read_answer(std::string& answer);

}  // namespace pil

#endif
