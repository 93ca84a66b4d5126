// The remaining public services: vectors, the table seen from outside,
// learned texts, prompt and argument modes, and the argument list built word
// by word.
#include "access.h"
#include "api.h"
#include "format.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace pil;

namespace {

// Fixed vector: exactly n numbers and nothing but white space after them.
template <class T, class Scan>
int check_fixed_vector(const char* text, int n, T* out, Scan scan) {
    // A null text is checked before n, so a null text with a negative n gives PIL_NUL_PTR rather
    // than PIL_BAD_ARG.
    if (!text) return PIL_NUL_PTR;
    if (n < 0) return PIL_BAD_ARG;
    const char* at = text;
    // Each scan starts where the previous one stopped. If the scan for any k fails, the whole text
    // is a format error, and out[0..k-1] may already have been written.
    for (int k = 0; k < n; ++k) {
        T number{};
        const char* end = nullptr;
        if (!scan(at, number, end)) return PIL_PFILES_FORMAT;
        // A null out turns the call into a check of the text alone.
        if (out) out[k] = number;
        at = end;
    }
    // Anything left past what skip_space passes over is refused, such as a fourth number when n is
    // 3.
    return *skip_space(at) ? PIL_PFILES_FORMAT : PIL_OK;
}

// Variable vector: at most *n numbers; *n receives how many were read.
template <class T, class Scan>
int check_var_vector(const char* text, int* n, T* out, Scan scan) {
    // The count pointer is checked before the text here, the reverse of the fixed check.
    if (!n) return PIL_BAD_ARG;
    if (!text) return PIL_NUL_PTR;
    const char* at = text;
    int read = 0;
    // *n is the capacity on entry. Reading stops once that many numbers are read, and whatever
    // follows them is not looked at.
    while (read < *n) {
        T number{};
        const char* end = nullptr;
        if (!scan(at, number, end)) {
            // A failed scan with only white space left ends the vector early, so fewer numbers
            // than the capacity are accepted. Any other leftover, such as a word, is a format
            // error.
            if (*skip_space(at)) return PIL_PFILES_FORMAT;
            break;
        }
        if (out) out[read] = number;
        ++read;
        at = skip_space(end);
    }
    *n = read;
    // Only this path replaces *n with the count read; a format error returns with *n still the
    // capacity given.
    return PIL_OK;
}

// A vector read: the vector state is set while the string is read, so that a
// malformed vector is an invalid value (and asked for again when prompting).
template <class Parse>
int vector_read(const char* name, int type, int length, int variable, const std::string& context, Parse parse) {
    // These globals must be set before the string is fetched and put back right after it, whatever
    // its code, so that later scalar reads see the string defaults again.
    PILVectorType = type;
    PILVectorLen = length;
    PILVectorVarMode = variable;
    PILValue value;
    int code = PIL_get_by_value(PILDefaultPFile, name, value, PIL_TYPE_STRING);
    PILVectorType = PIL_TYPE_STRING;
    PILVectorLen = 0;
    PILVectorVarMode = 0;
    // The parse runs only on a fetched string, and it fills the caller's array through the lambda.
    if (code == PIL_OK) code = parse(value.text.c_str());
    // This is called on success too, with PIL_OK.
    PIL_log_error(context.c_str(), code);
    return code;
}

// For example, fixed_context("PILGetIntVector", "pos", 3) gives "PILGetIntVector(pos, 3)", and a
// null name prints as "(null)".
std::string fixed_context(const char* function, const char* name, int n) {
    return std::string(function) + "(" + (name ? name : "(null)") + ", " + std::to_string(n) + ")";
}

// For example, var_context("PILGetIntVarVector", nullptr) gives "PILGetIntVarVector((null))".
std::string var_context(const char* function, const char* name) {
    return std::string(function) + "(" + (name ? name : "(null)") + ")";
}

}  // namespace

extern "C" {

// ---- vectors ----

int PILCheckIntVector(const char* text, int n, int* result) { return check_fixed_vector(text, n, result, scan_int); }
int PILCheckIntVarVector(const char* text, int* n, int* result) { return check_var_vector(text, n, result, scan_int); }
int PILCheckRealVector(const char* text, int n, double* result) { return check_fixed_vector(text, n, result, scan_double); }
int PILCheckRealVarVector(const char* text, int* n, double* result) { return check_var_vector(text, n, result, scan_double); }
int PILCheckReal4Vector(const char* text, int n, float* result) { return check_fixed_vector(text, n, result, scan_float); }
int PILCheckReal4VarVector(const char* text, int* n, float* result) { return check_var_vector(text, n, result, scan_float); }

int PILGetIntVector(const char* name, int n, int* result) {
    // The array and length are checked before any global vector state is set. The lambda captures
    // n and result by reference.
    if (!result) return PIL_NUL_PTR;
    if (n < 0) return PIL_BAD_ARG;
    return vector_read(name, PIL_TYPE_INT, n, 0, fixed_context("PILGetIntVector", name, n),
                      [&](const char* text) { return PILCheckIntVector(text, n, result); });
}

int PILGetIntVarVector(const char* name, int* n, int* result) {
    // *n goes in as the vector length, and the variable check overwrites it with the count
    // actually read.
    if (!n) return PIL_BAD_ARG;
    if (!result) return PIL_NUL_PTR;
    return vector_read(name, PIL_TYPE_INT, *n, 1, var_context("PILGetIntVarVector", name),
                      [&](const char* text) { return PILCheckIntVarVector(text, n, result); });
}

int PILGetRealVector(const char* name, int n, double* result) {
    if (!result) return PIL_NUL_PTR;
    if (n < 0) return PIL_BAD_ARG;
    return vector_read(name, PIL_TYPE_REAL, n, 0, fixed_context("PILGetRealVector", name, n),
                      [&](const char* text) { return PILCheckRealVector(text, n, result); });
}

int PILGetRealVarVector(const char* name, int* n, double* result) {
    if (!n) return PIL_BAD_ARG;
    if (!result) return PIL_NUL_PTR;
    return vector_read(name, PIL_TYPE_REAL4, *n, 1, var_context("PILGetRealVarVector", name),
                      [&](const char* text) { return PILCheckRealVarVector(text, n, result); });
}

int PILGetReal4Vector(const char* name, int n, float* result) {
    if (!result) return PIL_NUL_PTR;
    if (n < 0) return PIL_BAD_ARG;
    return vector_read(name, PIL_TYPE_REAL4, n, 0, fixed_context("PILGetReal4Vector", name, n),
                      [&](const char* text) { return PILCheckReal4Vector(text, n, result); });
}

int PILGetReal4VarVector(const char* name, int* n, float* result) {
    if (!n) return PIL_BAD_ARG;
    if (!result) return PIL_NUL_PTR;
    return vector_read(name, PIL_TYPE_REAL4, *n, 1, var_context("PILGetReal4VarVector", name),
                      [&](const char* text) { return PILCheckReal4VarVector(text, n, result); });
}

// ---- table services and settings ----

int PILGetNumParameters(int* count) {
    if (!count) return PIL_NUL_PTR;
    // With no open table the count is left untouched. ReadParam relies on a nonzero return here to
    // decide to call PILInit.
    if (!table_open()) return PIL_BAD_ARG;
    *count = PILDefaultPFile.count();
    return PIL_OK;
}

int PILGetLineStatus(int index) {
    // Clearing first means a result of PIL_OK or PIL_BAD_ARG carries no stale reason from an
    // earlier failure.
    PILErrorDetail.clear();
    if (!table_open()) return PIL_BAD_ARG;
    const PILParamTable& table = PILDefaultPFile;
    if (index < 0 || index >= table.count()) return PIL_BAD_ARG;
    const pil::ParamRecord& e = table.entries[static_cast<std::size_t>(index)];
    // Parameter, blank and comment lines count as sound. Any other kind reports the parser's code,
    // or PIL_LINE_ERROR when the parser recorded none.
    if (e.kind == PIL_KIND_PARAM || e.kind == PIL_KIND_BLANK || e.kind == PIL_KIND_COMMENT) return PIL_OK;
    // Every line of the file is one entry, so the index gives its number.
    return guarded([&]() -> int {
        return PIL_fail(e.parse_code ? e.parse_code : PIL_LINE_ERROR,
                        "line " + std::to_string(index + 1) + " of " + table.path);
    });
}

int PILGetParameter(int index, PILParamEntry* entry, int* minmax, void* min, void* max) {
    // All four out-pointers are required, even for entries that have no range.
    if (!entry || !minmax || !min || !max) return PIL_NUL_PTR;
    if (!table_open()) return PIL_BAD_ARG;
    const PILParamTable& table = PILDefaultPFile;
    if (index < 0 || index >= table.count()) return PIL_BAD_ARG;
    return guarded([&]() -> int {
        const pil::ParamRecord& e = table.entries[static_cast<std::size_t>(index)];
        // Absent fields come back as null. The others point into the record's own strings and stay
        // valid until those strings change or the table is freed.
        auto text = [](const std::optional<std::string>& t) { return t ? t->c_str() : nullptr; };
        *entry = PILParamEntry{text(e.line), text(e.name), text(e.type), text(e.mode), text(e.value),
                                 text(e.min), text(e.max), text(e.prompt), e.type_code, e.mode_bits,
                                 e.type_flags, e.modified, e.kind, e.reprompt};
        *minmax = 0;
        PILValue low, high;
        std::vector<PILValue> list;
        int count = 0;
        // *minmax stays 0 for non-parameter lines and for parameters without a range, and the call
        // still succeeds.
        if (e.kind != PIL_KIND_PARAM || PIL_get_enum_range(table, index, low, high, list, count) != PIL_OK)
            return PIL_OK;
        // A count of zero or more means an enumerated list rather than a range. In that case
        // *minmax is 2 and min and max are left unwritten.
        if (count >= 0) {
            *minmax = 2;
            return PIL_OK;
        }
        *minmax = 1;
        // Boolean and integer bounds are copied as one int each and real bounds as one double, so
        // min and max must be large enough for the entry's type. Every other type goes through
        // copy_text.
        switch (e.type_code) {
            case PIL_TYPE_BOOL:
            case PIL_TYPE_INT:
                std::memcpy(min, &low.integer, sizeof low.integer);
                std::memcpy(max, &high.integer, sizeof high.integer);
                break;
            case PIL_TYPE_REAL:
                std::memcpy(min, &low.real, sizeof low.real);
                std::memcpy(max, &high.real, sizeof high.real);
                break;
            default:
                copy_text(low.text, static_cast<char*>(min));
                copy_text(high.text, static_cast<char*>(max));
                break;
        }
        return PIL_OK;
    });
}

int PILGetParFilename(char** path) {
    if (!path) return PIL_NUL_PTR;
    // *path is left unchanged when no user file name is known; when set, it points into the
    // library's own string.
    if (PILUsrPFile.empty()) return PIL_NO_FILE;
    *path = PILUsrPFile.data();
    return PIL_OK;
}

int PILGetSysParFilename(char** path) {
    if (!path) return PIL_NUL_PTR;
    if (PILSysPFile.empty()) return PIL_NO_FILE;
    *path = PILSysPFile.data();
    return PIL_OK;
}

int PILGetChosenCopy(int* copy, int* reason) {
    if (!copy || !reason) return PIL_NUL_PTR;
    // A chosen copy of 0 means no file was loaded, so the call is refused even when a table is
    // open.
    if (!table_open() || PILChosenCopy == 0) return PIL_BAD_ARG;
    *copy = PILChosenCopy;
    *reason = PILChoiceReason;
    return PIL_OK;
}

int PILPutLearnedText(const char* name, const char* text) {
    if (!name || !text) return PIL_NUL_PTR;
    if (!table_open()) return PIL_BAD_ARG;
    return guarded([&]() -> int {
        PILParamTable& table = PILDefaultPFile;
        int index = 0;
        if (const int code = PIL_find_name(table, name, index)) return code;
        pil::ParamRecord& entry = table.entries[static_cast<std::size_t>(index)];
        const unsigned type = entry.type_code;
        // Only type codes 1 to 5 (boolean up to file name) accept learned text. Structure, cursor
        // and later codes give PIL_NOT_IMPLEMENTED.
        if (type < PIL_TYPE_BOOL || type > PIL_TYPE_FNAME) return PIL_NOT_IMPLEMENTED;
        PILValue value;
        // The text is converted to the entry's own type before anything is stored, so a text that
        // does not convert leaves the entry as it was.
        if (const int code = PIL_string2value(text, type, value)) return code;
        const int code = PIL_put_by_value(table, name, type, value);
        // The learn bit is added to the existing mode bits, and only after a successful store.
        if (code == PIL_OK) entry.mode_bits |= PIL_MODE_LEARN;
        return code;
    });
}

int PILSetReadlinePromptMode(int mode) {
    int code = PIL_BAD_ARG;
    // Any mode other than 0 or 1 leaves the setting unchanged and logs PIL_BAD_ARG.
    if (mode == 0 || mode == 1) {
        PILReadlinePromptMode = mode;
        code = PIL_OK;
    }
    PIL_log_error("PILSetReadlinePromptMode", code);
    return code;
}

int PILSetCmndArgMode(int mode) {
    int code = PIL_BAD_ARG;
    if (mode == 0 || mode == 1) {
        PILCmndArgMode = mode;
        code = PIL_OK;
    }
    PIL_log_error("PILSetCmndArgMode", code);
    return code;
}

// ---- argument list built word by word ----

int PILF90AddArg(const char* text) {
    // A negative count is refused here and in PILF90DeleteArgs alike.
    if (!text || PILF90argc < 0) return PIL_BAD_ARG;
    return guarded([&]() -> int {
        // The text is copied, so the caller may reuse its buffer at once. The count and the list
        // grow together.
        PILF90argv.emplace_back(text);
        ++PILF90argc;
        return PIL_OK;
    });
}

int PILF90DeleteArgs(void) {
    // A positive count with an empty list means the two disagree; this is refused and nothing is
    // cleared.
    if (PILF90argc < 0 || (PILF90argc > 0 && PILF90argv.empty())) return PIL_BAD_ARG;
    PILF90argv.clear();
    // This also returns the list's memory, not only its size.
    PILF90argv.shrink_to_fit();
    PILF90argc = 0;
    return PIL_OK;
}

int PILF90Init(void) {
    return guarded([&]() -> int {
        // These pointers point into PILF90argv's strings, so that list must not change before
        // PILInit returns. The trailing null ends the array as argv does in C.
        std::vector<char*> words;
        for (std::string& word : PILF90argv) words.push_back(word.data());
        words.push_back(nullptr);
        return PILInit(PILF90argc, words.data());
    });
}

int PILF90Close(int status) {
    // The words are deleted even when closing fails. The close code takes precedence in the
    // result.
    const int closed = PILClose(status);
    const int deleted = PILF90DeleteArgs();
    return closed != PIL_OK ? closed : deleted;
}

}  // extern "C"
