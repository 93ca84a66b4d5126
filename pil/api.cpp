// The public interface of the parameter library: life cycle, typed reads and
// puts, and the settings of the run.
#include "api.h"

#include "access.h"
#include "cmdline.h"
#include "files.h"
#include "format.h"
#include "pil_sys.h"

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace pil {

// Open means the default table passes PIL_check_pfile. Any other code counts as closed, which is
// what lets PILInit refuse a second open and PILReloadParameters refuse a closed table.
bool table_open() { return PIL_check_pfile(PILDefaultPFile) == PIL_OK; }

// memcpy takes cut.size() + 1 bytes so that the NUL supplied by c_str() ends the copy; the bound
// on `out` rests on PIL_cut alone.
void copy_text(const std::string& text, char* out) {
    const std::string cut = PIL_cut(text);
    std::memcpy(out, cut.c_str(), cut.size() + 1);
}

}  // namespace pil

using namespace pil;

namespace {

// Every code, PIL_OK included, goes to PIL_log_error under a context such as
// "PIL_get_int(chatter)", with "(null)" standing for a null name, and comes back unchanged.
int report_read(const char* format_head, const char* name, int code) {
    const std::string context = std::string(format_head) + "(" + (name ? name : "(null)") + ")";
    PIL_log_error(context.c_str(), code);
    return code;
}

// `store` runs only on PIL_OK, so the caller's output is left as it was whenever the read fails.
template <class Store>
int typed_read(const char* context, const char* name, unsigned type, Store store) {
    PILValue value;
    const int code = PIL_get_by_value(PILDefaultPFile, name, value, type);
    if (code == PIL_OK) store(value);
    return report_read(context, name, code);
}

// Puts pass their code back without the logging that reads get.
int typed_put(const char* name, unsigned type, const PILValue& value) {
    return PIL_put_by_value(PILDefaultPFile, name, type, value);
}

}  // namespace

extern "C" {

int PIL_cfitsio_root_name(char* text) {
    if (!text) return PIL_ROOT_EMPTY;
    const char* p = text;
    while (*p == ' ') ++p;
    if (!*p) return PIL_ROOT_EMPTY;
    if (*p == '-') return PIL_ROOT_DASH;
    auto starts = [&](const char* prefix) { return std::strncmp(p, prefix, std::strlen(prefix)) == 0; };
    // These are prefix tests, so any word beginning with "stdin" or "STDIN" counts as standard
    // input.
    if (starts("stdin") || starts("STDIN")) return PIL_ROOT_STDIN;
    // Remote specifications return PIL_ROOT_FILE with `text` left exactly as given, leading blanks
    // included.
    for (const char* remote : {"ftp:", "http:", "root:", "mem:", "shmem:"})
        if (starts(remote)) return PIL_ROOT_FILE;
    if (starts("disk:") || starts("file:")) {
        p += 5;
        if (starts("//")) p += 2;
    }
    const std::size_t length = std::strcspn(p, "([ ");
    // Nothing before the first '(', '[' or space, as in "file:[1]", counts as an empty name.
    if (length == 0) return PIL_ROOT_EMPTY;
    // memmove is needed because `p` points into `text` itself, so source and destination can
    // overlap.
    std::memmove(text, p, length);
    text[length] = '\0';
    // A suffix of one to five digits after a '+' is cut, but not when the '+' is the first
    // character or every character is a digit. The digits < length test comes before `plus` is
    // used because `plus` wraps when all characters are digits.
    if (length >= 3) {
        std::size_t digits = 0;
        while (digits < length && text[length - 1 - digits] >= '0' && text[length - 1 - digits] <= '9') ++digits;
        const std::size_t plus = length - 1 - digits;
        if (digits >= 1 && digits <= 5 && digits < length && plus > 0 && text[plus] == '+') text[plus] = '\0';
    }
    return PIL_ROOT_FILE;
}

// Order matters: arguments are checked, a second open is refused, the logger is cleared, and the
// files are located and loaded under guarded. Only then is the server mode read, since
// detect_server_mode reads ServerMode through the table just loaded.
int PILInit(int argc, char** argv) {
    PILErrorDetail.clear();
    if (argc <= 0) return PIL_BAD_ARG;
    if (!argv) return PIL_NUL_PTR;
    for (int i = 0; i < argc; ++i)
        if (!argv[i]) return PIL_NUL_PTR;
    if (table_open()) return PIL_fail(PIL_BAD_ARG, "the parameter library is already open");
    // A logger set before PILInit is dropped here, so PILSetLoggerFunction has to be called after
    // initialisation.
    PILLoggerFunction = nullptr;
    const int code = guarded([&]() -> int {
        const std::vector<std::string> words(argv, argv + argc);
        // A name set earlier through PILSetModuleName wins over the one derived from argv[0].
        if (PILModuleName.empty()) PILModuleName = PIL_cut(after_last_slash(words[0]));
        std::string user, system;
        const int located = PIL_find_pfiles(PILModuleName, user, system);
        // The located paths are stored before the result is checked, so they are kept even when
        // locating fails.
        PILUsrPFile = user;
        PILSysPFile = system;
        if (located != PIL_OK) {
            // Clearing the name on failure, including one set through PILSetModuleName, makes the
            // next PILInit derive it again from argv[0].
            PILModuleName.clear();
            return located;
        }
        return PIL_load_pfiles(PILUsrPFile, PILSysPFile, argc, words);
    });
    if (code != PIL_OK) {
        // Only a memory failure releases the table; other failures leave it as loading left it.
        if (code == PIL_NO_MEM) release_table(PILDefaultPFile);
        return code;
    }
    detect_server_mode(argc, argv);
    return PIL_OK;
}

namespace {

// PILInitReadOnly and PILInitReadOnlyAsLoaded: `merged` takes a newer user
// copy as PILInit loads it.
int init_read_only(int argc, char** argv, bool merged) {
    PILErrorDetail.clear();
    if (argc <= 0) return PIL_BAD_ARG;
    if (!argv) return PIL_NUL_PTR;
    for (int i = 0; i < argc; ++i)
        if (!argv[i]) return PIL_NUL_PTR;
    if (table_open()) return PIL_fail(PIL_BAD_ARG, "the parameter library is already open");
    PILLoggerFunction = nullptr;
    const int code = guarded([&]() -> int {
        if (PILModuleName.empty()) PILModuleName = PIL_cut(after_last_slash(argv[0]));
        std::string user, system;
        const int located = find_existing_pfiles(PILModuleName, user, system);
        PILUsrPFile = user;
        PILSysPFile = system;
        if (located != PIL_OK) {
            PILModuleName.clear();
            return located;
        }
        // Both files must pass PIL_check_regular_pfiles with PIL_FILE_NO_RD before a copy is
        // chosen, and its nonzero code is returned as is.
        if (const int refused = PIL_check_regular_pfiles(user, system, PIL_FILE_NO_RD)) return refused;
        int copy = 0, reason = 0;
        if (const int code = PIL_choose_copy(user, system, copy, reason)) return code;
        const std::vector<std::string> words(argv, argv + argc);
        // Merging needs a system path to start from; without one, the chosen user copy is opened
        // alone.
        const bool merge = merged && copy == PIL_COPY_USER && !system.empty();
        // The system copy is opened as the base both when it was chosen and when merging, so a
        // merged table keeps the system copy's lines.
        const int opened = PIL_pfile_open(copy == PIL_COPY_USER && !merge ? user : system, argc, words, 0,
                                          kSystemAttempts, PILDefaultPFile);
        if (opened != PIL_OK) {
            release_table(PILDefaultPFile);
            return opened;
        }
        if (merge) {
            // As PILInit loads a newer user copy: the system copy's lines
            // with the user's values where the definitions agree.
            PILParamTable userTable;
            int code = PIL_pfile_open(user, argc, words, 0, kSystemAttempts, userTable);
            if (code == PIL_OK) code = PIL_merge_pfiles(userTable, PILDefaultPFile);
            // Swapping paths gives the default table the user file's path. The system path then
            // leaves with userTable when it is released.
            if (code == PIL_OK) std::swap(PILDefaultPFile.path, userTable.path);
            // userTable is released on every path, success or not.
            release_table(userTable);
            if (code != PIL_OK) {
                release_table(PILDefaultPFile);
                return code;
            }
        }
        // The chosen copy and its reason are recorded only once everything has opened and merged.
        PILChosenCopy = copy;
        PILChoiceReason = reason;
        return PIL_OK;
    });
    // Failures other than memory either happen before the open or have already released the table
    // above.
    if (code == PIL_NO_MEM) release_table(PILDefaultPFile);
    return code;
}

}  // namespace

int PILInitReadOnly(int argc, char** argv) { return init_read_only(argc, argv, false); }

int PILInitReadOnlyAsLoaded(int argc, char** argv) { return init_read_only(argc, argv, true); }

// The pointer stays valid only until PILErrorDetail next changes.
const char* PILGetErrorDetail(void) { return PILErrorDetail.c_str(); }

// These settings are reset whether or not a table was open and whatever the close returned.
// PILQueryMode and PILUnattended are kept.
int PILClose(int status) {
    const int code = table_open() ? PIL_pfile_close(PILDefaultPFile, status) : PIL_BAD_ARG;
    PILChosenCopy = 0;
    PILChoiceReason = 0;
    PILModuleName.clear();
    PILModuleVersion.clear();
    PILLoggerFunction = nullptr;
    return code;
}

// A null name keeps the current one and still returns PIL_OK.
int PILSetModuleName(const char* name) {
    if (name) PILModuleName = PIL_cut(name);
    return PIL_OK;
}

int PILSetModuleVersion(const char* version) {
    PILModuleVersion = PIL_cut(version ? version : "version unspecified");
    return PIL_OK;
}

int PILReloadParameters(void) {
    if (!table_open()) return PIL_BAD_ARG;
    return PIL_reload_parameters(PILDefaultPFile);
}

// Unlike PILReloadParameters, there is no open check here; a closed table is left to
// PIL_flush_parameters.
int PILFlushParameters(void) { return PIL_flush_parameters(PILDefaultPFile); }

int PILVerifyCmdLine(void) {
    const PILParamTable& table = PILDefaultPFile;
    if (!table_open() || table.argc <= 0) return PIL_NOT_FOUND;
    // This protects both verifiers, which index argv up to table.argc without looking at its size.
    if (table.argv.size() < static_cast<std::size_t>(table.argc)) return PIL_NUL_PTR;
    // PILCmndArgMode 1 picks the check that also reads word 0 and ties a word starting with '=' to
    // the word before it; any other mode picks mode 0.
    return guarded([&]() -> int { return PILCmndArgMode == 1 ? verify_arg_mode1(table) : verify_arg_mode0(table); });
}

// PILInit and PILClose clear the logger again.
int PILSetLoggerFunction(PILLoggerFn function) {
    PILLoggerFunction = function;
    return PIL_OK;
}

// Locking is a no-op that always succeeds.
int PILLockPFile(void) { return PIL_OK; }
int PILUnlockPFile(void) { return PIL_OK; }

int PILGetBool(const char* name, int* result) {
    if (!result) return PIL_NUL_PTR;
    return typed_read("PIL_get_bool", name, PIL_TYPE_BOOL, [&](const PILValue& v) { *result = v.integer; });
}

int PILGetInt(const char* name, int* result) {
    if (!result) return PIL_NUL_PTR;
    return typed_read("PIL_get_int", name, PIL_TYPE_INT, [&](const PILValue& v) { *result = v.integer; });
}

int PILGetReal(const char* name, double* result) {
    if (!result) return PIL_NUL_PTR;
    return typed_read("PIL_get_real", name, PIL_TYPE_REAL, [&](const PILValue& v) { *result = v.real; });
}

// The real is read as a double and narrowed to float, under the same log context as PILGetReal.
int PILGetReal4(const char* name, float* result) {
    if (!result) return PIL_NUL_PTR;
    return typed_read("PIL_get_real", name, PIL_TYPE_REAL,
                     [&](const PILValue& v) { *result = static_cast<float>(v.real); });
}

int PILGetString(const char* name, char* result) {
    if (!result) return PIL_NUL_PTR;
    return typed_read("PIL_get_string", name, PIL_TYPE_STRING, [&](const PILValue& v) { copy_text(v.text, result); });
}

int PILGetFname(const char* name, char* result) {
    if (!result) return PIL_NUL_PTR;
    return typed_read("PIL_get_fname", name, PIL_TYPE_FNAME, [&](const PILValue& v) { copy_text(v.text, result); });
}

int PILGetDOL(const char* name, char* result) {
    if (!result) return PIL_NUL_PTR;
    return typed_read("PIL_get_dol", name, PIL_TYPE_DOL, [&](const PILValue& v) { copy_text(v.text, result); });
}

// Unlike the typed reads, this one runs under guarded.
int PILGetAsString(const char* name, char* result) {
    if (!result) return PIL_NUL_PTR;
    std::string text;
    const int code = guarded([&]() -> int { return PIL_get_as_string(PILDefaultPFile, name, text); });
    if (code == PIL_OK) copy_text(text, result);
    return report_read("PIL_get_as_string", name, code);
}

int PILPutBool(const char* name, int value) {
    PILValue v;
    v.integer = value;
    return typed_put(name, PIL_TYPE_BOOL, v);
}

int PILPutInt(const char* name, int value) {
    PILValue v;
    v.integer = value;
    return typed_put(name, PIL_TYPE_INT, v);
}

int PILPutReal(const char* name, double value) {
    PILValue v;
    v.real = value;
    return typed_put(name, PIL_TYPE_REAL, v);
}

// A null value gives PIL_BAD_ARG here, where reads give PIL_NUL_PTR for a null output.
int PILPutString(const char* name, const char* value) {
    if (!value) return PIL_BAD_ARG;
    return guarded([&]() -> int {
        PILValue v;
        v.text = PIL_cut(value);
        return typed_put(name, PIL_TYPE_STRING, v);
    });
}

int PILPutFname(const char* name, const char* value) {
    if (!value) return PIL_BAD_ARG;
    return guarded([&]() -> int {
        PILValue v;
        v.text = PIL_cut(value);
        return typed_put(name, PIL_TYPE_FNAME, v);
    });
}

// Only 0 and 1 are accepted, and PILClose does not reset the mode.
int PILOverrideQueryMode(int mode) {
    if (mode != 0 && mode != 1) return PIL_BAD_ARG;
    PILQueryMode = mode;
    return PIL_OK;
}

int PILGetQueryMode(void) { return PILQueryMode; }

int PILSetUnattended(int flag) {
    if (flag != 0 && flag != 1) return PIL_BAD_ARG;
    PILUnattended = flag;
    return PIL_OK;
}

int PILGetUnattended(void) { return PILUnattended; }

// A null name is rejected before the open check; the flag is stored as given, with no range check.
int PILSetReprompt(const char* name, int flag) {
    if (!name) return PIL_NUL_PTR;
    if (!table_open()) return PIL_BAD_ARG;
    int index = 0;
    const int code = PIL_find_name(PILDefaultPFile, name, index);
    if (code != PIL_OK) return code;
    PILDefaultPFile.entries[static_cast<std::size_t>(index)].reprompt = flag;
    return PIL_OK;
}

int PILSetRootNameFunction(PILRootNameFn function) {
    PILRootFnameFunction = function;
    return PIL_OK;
}

int PILSetFileAccessFunction(PILFileAccessFn function) {
    sPILFileAccessFunction = function;
    return PIL_OK;
}

}  // extern "C"
