// Parameter interface library: parameter files read into tables, located
// through PFILES, merged and written back; the command line; typed reads and
// puts with their checks and prompts; vectors and the remaining services.
#include "pil_internal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pil {

// ---------------------------------------------------------------------------
// Library-wide state
// ---------------------------------------------------------------------------

PILParamTable PILDefaultPFile;
// PILModuleName is taken from the base of argv[0] by PILInit when no name was set before, and is
// cleared again when locating the files fails or on PILClose. PILUsrPFile and PILSysPFile keep the
// located paths, even after a failed location. PILLastNotFoundName receives a name that a get
// could not find.
std::string PILModuleName, PILModuleVersion, PILUsrPFile, PILSysPFile, PILLastNotFoundName;
PILLoggerFn PILLoggerFunction = nullptr;
// With 1, PIL_get_by_value may prompt. With 0, the stored value is used and an invalid value fails
// at once with a detail. PILOverrideQueryMode accepts only 0 and 1.
int PILQueryMode = 1;
// Set together by detectServerMode after a successful PILInit: PILRunMode is 1 in server mode, and
// PILServerState is then 0, otherwise 1.
int PILRunMode = 0;
int PILServerState = 1;
// The answer that stands for an empty string. It is reset on every reload and set from
// PIL_EMPTY_STRING unless the file's pil_ext_indir holds 'E'. While it is unset, PIL_get_by_value
// compares answers with kEmptyAnswer.
std::optional<std::string> PILEmptyStringTemplate;
// Called by PIL_root_name before a file name's access is checked. When it is set to null,
// PIL_root_name reports every name as a plain file.
PILRootNameFn PILRootFnameFunction = PIL_cfitsio_root_name;
PILFileAccessFn sPILFileAccessFunction = nullptr;
// While PILVectorType is not PIL_TYPE_STRING, every string conversion is first checked as a vector
// of PILVectorLen numbers (a variable one when PILVectorVarMode is 1). vectorRead sets these three
// fields and puts them back.
int PILVectorType = PIL_TYPE_STRING;
int PILVectorLen = 0;
int PILVectorVarMode = 0;
int PILReadlinePromptMode = 0;
// With mode 1, PIL_parse_line skips the per-line command-line lookup and PILVerifyCmdLine uses
// verifyArgMode1; any other value keeps both.
int PILCmndArgMode = 0;
// The word list that PILF90AddArg builds, that PILF90Init hands to PILInit, and that
// PILF90DeleteArgs empties.
int PILF90argc = 0;
std::vector<std::string> PILF90argv;
// Filled by PIL_fail and cleared at the start of PILInit, PILInitReadOnly and each typed get or
// put. PILGetErrorDetail returns its buffer, which stays valid only until the detail changes.
std::string PILErrorDetail;
// When 1, a parameter that would be asked for fails at once with a detail naming the value it
// needs, whether prompting is on or off.
int PILUnattended = 0;

// PIL_type2string walks the rows until the code matches or the PIL_TYPE_UNKNOWN row is reached.
// That row must stay last, and its name is the answer for any code that is not listed.
const PILTypeName PIL_ttab[] = {
    {PIL_TYPE_BOOL, "boolean"}, {PIL_TYPE_INT, "integer"},  {PIL_TYPE_REAL, "real8  "},
    {PIL_TYPE_STRING, "string "}, {PIL_TYPE_FNAME, "filenam"}, {PIL_TYPE_STRUCT, "structr"},
    {PIL_TYPE_IMCUR, "imgcrsr"}, {PIL_TYPE_GCUR, "gphcrsr"},  {PIL_TYPE_D, "D"},
    {PIL_TYPE_G, "G"},           {PIL_TYPE_UNKNOWN, " -\?\?\?- "},
};

namespace {

// Number of open attempts: 10 for the user copy, which is opened for writing, and 5 for the system
// copy and for reopening in a reload. openWithRetries sleeps one second after each failed attempt.
constexpr int kUserAttempts = 10;
constexpr int kSystemAttempts = 5;
// A first line of a single NUL byte is waited on for this many seconds in
// all; every writer of these files replaces them by rename, so the wait only
// covers a file system that shows a new file before its contents.
constexpr int kNulWaits = 3;
// Caps the chained replacements in PIL_indir2string, so a cycle such as a parameter whose value is
// ")" plus its own name ends after ten steps instead of looping.
constexpr int kChainSteps = 10;
// PIL_pfile_name cuts the module's base name to this many characters before it adds ".par".
constexpr std::size_t kMaxFileBase = 1990;
// The answer meaning an empty string when PILEmptyStringTemplate is unset: two double-quote
// characters.
const char* const kEmptyAnswer = "\"\"";
const char* const kWhiteSpace = " \t\n\v\f\r";

// Only space and tab count as blank here, so the other white-space characters in kWhiteSpace stay
// part of a field's text.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// ASCII only, and independent of the locale, so names compare the same everywhere.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Lengths are compared first, so "ab" and "abc" differ without scanning. Used for parameter names
// by PIL_find_name and classify_arg.
bool equalsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Returns text.size() instead of npos, so callers can compare the result with the size or index
// the text right after a range check.
std::size_t skipWhite(const std::string& text, std::size_t at) {
    const std::size_t next = text.find_first_not_of(kWhiteSpace, at);
    return next == std::string::npos ? text.size() : next;
}

// The whole text when there is no slash; a text ending in a slash gives an empty result.
std::string afterLastSlash(const std::string& text) {
    const std::size_t slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// Runs `body`, turning an allocation failure into the library's code: no
// exception ever crosses the C interface.
template <class Body>
int guarded(Body&& body) noexcept {
    // Each public entry point that builds strings or vectors runs its body here, so it returns a
    // code instead of throwing.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return PIL_NO_MEM;
    } catch (const std::length_error&) {
        // A string grown past max_size throws length_error, and it is reported as memory
        // exhaustion like bad_alloc.
        return PIL_NO_MEM;
    } catch (...) {
        // Any other exception, for example from a library routine, becomes PIL_BAD_ARG.
        return PIL_BAD_ARG;
    }
}

// A line with its escapes carried out: `literal[i]` marks a character that
// came after a backslash and so never separates, quotes or is trimmed.
struct DecodedLine {
    // chars and literal always have the same length: one flag for each character kept.
    std::string chars;
    std::vector<bool> literal;
};

// A backslash followed by a character is dropped, and that character is kept with its literal flag
// set. A backslash that ends the line is kept as an ordinary character. For example, a\,b gives
// the chars "a,b" with only the comma literal, so the comma does not split the field.
DecodedLine decodeEscapes(const std::string& line) {
    DecodedLine out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const bool escaped = line[i] == '\\' && i + 1 < line.size();
        if (escaped) ++i;
        out.chars.push_back(line[i]);
        out.literal.push_back(escaped);
    }
    return out;
}

// Splits a decoded line into the seven fields; false when the line is short.
bool splitFields(const DecodedLine& in, std::vector<std::string>& fields) {
    // A field value keeps literal blanks at its edges: take trims only unescaped trailing blanks,
    // and that holds inside quotes too.
    const std::size_t n = in.chars.size();
    auto is = [&](std::size_t k, char c) { return !in.literal[k] && in.chars[k] == c; };
    auto blank = [&](std::size_t k) { return !in.literal[k] && isBlank(in.chars[k]); };
    auto take = [&](std::size_t start, std::size_t stop) {
        while (stop > start && blank(stop - 1)) --stop;
        return in.chars.substr(start, stop - start);
    };
    // All seven fields start empty, so a field that is not reached stays "".
    fields.assign(7, std::string());
    std::size_t i = 0;
    for (int f = 0; f < 7; ++f) {
        while (i < n && blank(i)) ++i;
        // For example, x,s,h,v,,, ends right after its sixth comma and is accepted with an empty
        // prompt, while x,s,h,v,a,b without the last comma fails in the unquoted branch as too
        // short.
        if (i == n) return f == 6;  // six fields taken: the prompt is empty
        // Only an unescaped quote opens a quoted field. Both ' and " are accepted, and the field
        // ends at the next unescaped quote of the same kind.
        if (is(i, '"') || is(i, '\'')) {
            const char quote = in.chars[i++];
            const std::size_t start = i;
            while (i < n && !is(i, quote)) ++i;
            fields[f] = take(start, i);
            if (i == n) return f == 6;  // unmatched quote: accepted only in the prompt
            ++i;
            // After a quoted prompt, the rest of the line is ignored.
            if (f == 6) return true;
            while (i < n && blank(i)) ++i;
            if (i == n) return false;
            // A text directly after a closing quote, as in "a"b, starts the next field without a
            // comma.
            if (is(i, ',')) ++i;  // otherwise the next field starts right here
        } else {
            const std::size_t start = i;
            while (i < n && !is(i, ',')) ++i;
            fields[f] = take(start, i);
            // An unquoted prompt ends at its first unescaped comma, and whatever follows it is
            // ignored.
            if (f == 6) return true;
            if (i == n) return false;
            ++i;
        }
    }
    return true;
}

// Writes a text back so that reading the rebuilt line yields the same text.
std::string escapeField(const std::string& text, bool quoted) {
    // first and last are the bounds of the blanks that splitFields would trim. Outside quotes,
    // leading blanks are skipped as well, so they need escaping too. Inside quotes only trailing
    // blanks do.
    std::size_t first = 0;
    while (first < text.size() && isBlank(text[first])) ++first;
    // Trailing blanks are counted on their own: in a text of blanks only,
    // every blank is trailing and must be escaped to survive a quoted field.
    std::size_t last = text.size();
    while (last > 0 && isBlank(text[last - 1])) --last;
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        bool escape = c == '"' || c == '\\';
        if (isBlank(c) && (i >= last || (!quoted && i < first))) escape = true;
        // A quote is escaped only at the first non-blank position, the one place where splitFields
        // would read it as opening a quoted field.
        if (!quoted && (c == ',' || (i == first && c == '\''))) escape = true;
        if (escape) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

bool isSaved(const PILParamEntry& entry, unsigned file_mode) {
    // Only modified parameter lines are written back rebuilt: those in learn mode, or in auto mode
    // when the whole file's mode has learn. Every other line is written back as it was read.
    if (entry.kind != PIL_KIND_PARAM || !(entry.modified & PIL_MODIFIED_MASK)) return false;
    return (entry.mode_bits & PIL_MODE_LEARN) ||
           ((entry.mode_bits & PIL_MODE_AUTO) && (file_mode & PIL_MODE_LEARN));
}

// The mode of the whole file, from its "mode" parameter.
unsigned fileMode(const PILParamTable& table) {
    // A missing, non-string or invalid "mode" parameter, or one that is just "a", gives
    // PIL_MODE_HIDDEN, so an auto parameter never resolves to auto again.
    int index = 0;
    if (PIL_find_name(table, "mode", index) != PIL_OK) return PIL_MODE_HIDDEN;
    const PILParamEntry& entry = table.entries[static_cast<std::size_t>(index)];
    if (entry.type_code != PIL_TYPE_STRING) return PIL_MODE_HIDDEN;
    // The value is copied because PIL_check_mode may rewrite its text ('+' into blanks).
    std::string text = *entry.value;
    unsigned bits = 0;
    if (PIL_check_mode(text, bits) != PIL_OK || bits == PIL_MODE_AUTO) return PIL_MODE_HIDDEN;
    return bits;
}

// Each character of the pil_ext_indir value turns on one flag, and any other character is ignored.
// For example, "$)}" enables environment and parameter indirection in the chained form.
unsigned indirectionFlags(const PILParamTable& table) {
    int index = 0;
    if (PIL_find_name(table, "pil_ext_indir", index) != PIL_OK) return 0;
    const PILParamEntry& entry = table.entries[static_cast<std::size_t>(index)];
    if (entry.type_code != PIL_TYPE_STRING) return 0;
    unsigned flags = 0;
    for (char c : *entry.value) {
        if (c == '$') flags |= PIL_FLAG_INDIR_ENV;
        if (c == ')') flags |= PIL_FLAG_INDIR_PAR;
        if (c == 'E') flags |= PIL_FLAG_NO_EMPTY_TEMPLATE;
        if (c == '}') flags |= PIL_FLAG_CHAIN;
    }
    return flags;
}

// Frees everything of a table but its flags, usable or not.
void releaseTable(PILParamTable& table) {
    // After this the path is empty, so PIL_check_pfile fails and tableOpen reports the table as
    // closed. Its flags, including PIL_FLAG_WRITTEN, are left as they were.
    table.entries.clear();
    table.file.reset();
    table.argc = 0;
    table.argv.clear();
    table.read_write = 0;
    table.path.clear();
}

FilePtr openWithRetries(const std::string& path, const char* mode, int attempts) {
    // A sleep follows every failure, including the last. With zero attempts, no open is tried and
    // null is returned.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (FilePtr file = PIL_open_stream(path, mode)) return file;
        PIL_sleep(1);
    }
    return nullptr;
}

// PFILES as the failure details show it.
std::string pfilesShown() {
    // Only the failure messages of the locating functions use this.
    const char* pfiles = std::getenv("PFILES");
    if (!pfiles) return "PFILES unset: the working directory";
    constexpr std::size_t kShown = 300;  // a long list is shown by its start
    const std::string value = pfiles;
    if (value.size() <= kShown) return "PFILES=" + value;
    return "PFILES=" + value.substr(0, kShown) + "... (" + std::to_string(value.size()) + " characters)";
}

// An exact, case-sensitive comparison, unlike PIL_find_name. The command-line checks of
// PILVerifyCmdLine rely on it.
bool isNamedParameter(const PILParamTable& table, const std::string& name) {
    for (const PILParamEntry& entry : table.entries)
        if (entry.kind == PIL_KIND_PARAM && entry.name && *entry.name == name) return true;
    return false;
}

// Exactly these four spellings are skipped by the command-line checks. detectServerMode also
// recognises -s and -c.
bool isServerModeWord(const std::string& word) {
    return word == "ServerMode=n" || word == "ServerMode=y" || word == "ServerMode=no" ||
           word == "ServerMode=yes";
}

// Mirrors a "%d" conversion; out-of-range numbers are refused instead of wrapped.
bool scanInt(const char* text, int& value, const char*& end) {
    // errno is cleared first because strtol reports overflow only through it. The extra
    // INT_MIN/INT_MAX test covers platforms where long is wider than int. Leading white space and
    // a sign are accepted.
    errno = 0;
    char* stop = nullptr;
    const long number = std::strtol(text, &stop, 10);
    if (stop == text || errno == ERANGE || number < INT_MIN || number > INT_MAX) return false;
    value = static_cast<int>(number);
    end = stop;
    return true;
}

// strtod also accepts forms such as inf, nan and hexadecimal numbers. Only a text with no number
// at its start is refused.
bool scanDouble(const char* text, double& value, const char*& end) {
    char* stop = nullptr;
    value = std::strtod(text, &stop);
    if (stop == text) return false;
    end = stop;
    return true;
}

bool scanFloat(const char* text, float& value, const char*& end) {
    char* stop = nullptr;
    value = std::strtof(text, &stop);
    if (stop == text) return false;
    end = stop;
    return true;
}

const char* skipSpace(const char* text) {
    while (*text && std::strchr(kWhiteSpace, *text)) ++text;
    return text;
}

// Fixed vector: exactly n numbers and nothing but white space after them.
template <class T, class Scan>
int checkFixedVector(const char* text, int n, T* out, Scan scan) {
    // A null out only checks the text. With n of 0, only a text of white space passes. For
    // example, "1 2 3" with n of 2 fails on the leftover "3".
    if (!text) return PIL_NUL_PTR;
    if (n < 0) return PIL_BAD_ARG;
    const char* at = text;
    for (int k = 0; k < n; ++k) {
        T number{};
        const char* end = nullptr;
        if (!scan(at, number, end)) return PIL_PFILES_FORMAT;
        if (out) out[k] = number;
        at = end;
    }
    return *skipSpace(at) ? PIL_PFILES_FORMAT : PIL_OK;
}

// Variable vector: at most *n numbers; *n receives how many were read.
template <class T, class Scan>
int checkVarVector(const char* text, int* n, T* out, Scan scan) {
    // Reading stops once *n numbers are taken, and what follows them is not examined. For example,
    // "4 5 " with *n of 5 gives *n 2, while "4 5 x" fails on the x.
    if (!n) return PIL_BAD_ARG;
    if (!text) return PIL_NUL_PTR;
    const char* at = text;
    int read = 0;
    while (read < *n) {
        T number{};
        const char* end = nullptr;
        if (!scan(at, number, end)) {
            if (*skipSpace(at)) return PIL_PFILES_FORMAT;
            break;
        }
        if (out) out[read] = number;
        ++read;
        at = skipSpace(end);
    }
    *n = read;
    return PIL_OK;
}

}  // namespace

std::string PIL_cut(const std::string& text, std::size_t limit) {
    // The default limit comes from the declaration used by every caller that cuts to one line of
    // the file.
    return text.size() > limit ? text.substr(0, limit) : text;
}

int PIL_fail(int code, const std::string& detail) {
    // Returning the code lets callers write return PIL_fail(...). If storing the detail throws, it
    // is emptied, so a stale detail from an earlier failure is not shown.
    try {
        PILErrorDetail = detail;
    } catch (...) {
        PILErrorDetail.clear();
    }
    return code;
}

// Reports the first newline, carriage return or NUL, in text order. Any of these would end or
// break a line of the file.
const char* PIL_control_character(const std::string& text) {
    for (char c : text) {
        if (c == '\n') return "a newline";
        if (c == '\r') return "a carriage return";
        if (c == '\0') return "a NUL byte";
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Line format
// ---------------------------------------------------------------------------

// Reads one line whole, through its newline. A line is never split: were it
// cut, its rest would be read as a line of its own, so that text inside a
// long comment could become a live parameter. A comment is taken whatever its
// length; any other line longer than 1999 characters (up to its first
// carriage return or newline) fails the load. A file holding a single NUL
// byte is waited on for a few seconds, then fails the load.
int PIL_read_line(PILParamTable& table, std::string& buffer, int index) {
    // The table must have an open stream, which PIL_pfile_open_only or a reload provides.
    if (!table.file) return PIL_BAD_ARG;
    std::FILE* file = table.file.get();
    for (int wait = 0;; ++wait) {
        std::string raw;
        bool newline = false, tooLong = false;
        for (int c; (c = std::getc(file)) != EOF;) {
            if (c == '\n') {
                newline = true;
                break;
            }
            // Of a line that is not a comment, only enough is kept to know it is too long.
            if (!tooLong) raw.push_back(static_cast<char>(c));
            // A carriage return kept before the limit stops the length test here: the length then
            // counts only up to that carriage return and is checked below.
            tooLong = raw[0] != '#' && raw.size() > kMaxText && raw.find('\r') == std::string::npos;
        }
        // End of file with nothing read is reported as PIL_ERR_FREAD, which PIL_reload_parameters
        // takes as the end. A last line without a newline is still returned.
        if (raw.empty() && !newline) return PIL_ERR_FREAD;
        // Only the first line is tested, and only for a file that is exactly one NUL byte: one
        // byte read, no newline, and the position at 1. The file is rewound and read again after
        // each one-second wait.
        if (index == 0 && raw.size() == 1 && raw[0] == '\0' && !newline && std::ftell(file) == 1) {
            if (wait < kNulWaits) {
                PIL_sleep(1);
                std::rewind(file);
                continue;
            }
            return PIL_fail(PIL_FILE_NO_RD, table.path + " holds nothing but a NUL byte");
        }
        const std::size_t length = std::min(raw.find('\r'), raw.size());
        if (tooLong || (length > kMaxText && raw[0] != '#'))
            return PIL_fail(PIL_LINE_ERROR, "line " + std::to_string(index + 1) + " of " + table.path +
                                                " is longer than " + std::to_string(kMaxText) + " characters");
        if (newline) raw.push_back('\n');
        // Assigning through c_str() ends the buffer at its first NUL byte, so a NUL inside a line
        // cuts the line there.
        buffer.assign(raw.c_str());
        return PIL_OK;
    }
}

int PIL_check_name(const std::string& name) {
    if (name.empty()) return PIL_BAD_NAME;
    const char first = name[0];
    // The first character must be an ASCII letter or '$'; for example, "9x" is refused. Later
    // characters may be any printable ASCII, including blanks and punctuation.
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || first == '$')) return PIL_BAD_NAME;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E) return PIL_BAD_NAME;
    }
    return PIL_OK;
}

int PIL_check_type(const std::string& type, unsigned& code, unsigned& flags) {
    code = PIL_TYPE_UNKNOWN;
    flags = 0;
    std::string rest = type;
    unsigned star = 0;
    // A leading '*' marks a list type and is kept in flags as PIL_TYPE_LIST. The rest is then
    // matched case-sensitively.
    if (!rest.empty() && rest[0] == '*') {
        star = PIL_TYPE_LIST;
        rest.erase(0, 1);
    }
    static const std::pair<const char*, unsigned> kPlain[] = {
        {"b", PIL_TYPE_BOOL},      {"i", PIL_TYPE_INT},     {"r", PIL_TYPE_REAL},
        {"s", PIL_TYPE_STRING},    {"struct", PIL_TYPE_STRUCT}, {"gcur", PIL_TYPE_GCUR},
        {"imcur", PIL_TYPE_IMCUR}, {"d", PIL_TYPE_D},       {"g", PIL_TYPE_G},
    };
    for (const auto& [text, value] : kPlain) {
        if (rest == text) {
            code = value;
            flags = star;
            return PIL_OK;
        }
    }
    // A file-name type is 'f' followed by any of e, n, r and w, in any order and repeatable. For
    // example, "*fr" gives PIL_TYPE_FNAME with the list and readable flags, "f" alone is a plain
    // file name, and "fx" is refused.
    if (rest.empty() || rest[0] != 'f') return PIL_BAD_TYPE;
    unsigned access = 0;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        switch (rest[i]) {
            case 'e': access |= PIL_FILE_MUST_EXIST; break;
            case 'n': access |= PIL_FILE_MUST_NOT_EXIST; break;
            case 'r': access |= PIL_FILE_READABLE; break;
            case 'w': access |= PIL_FILE_WRITABLE; break;
            default: return PIL_BAD_TYPE;
        }
    }
    code = PIL_TYPE_FNAME;
    flags = star | access;
    return PIL_OK;
}

int PIL_check_mode(std::string& text, unsigned& bits) {
    unsigned found = 0;
    // Two spellings are accepted. The letter form uses only a, h, l, q and blanks, so "ql" means
    // query and learn. Any other character switches to the word form.
    bool letters = true;
    for (char c : text) {
        switch (c) {
            case 'a': found |= PIL_MODE_AUTO; break;
            case 'h': found |= PIL_MODE_HIDDEN; break;
            case 'l': found |= PIL_MODE_LEARN; break;
            case 'q': found |= PIL_MODE_QUERY; break;
            case ' ':
            case '\t': break;
            default: letters = false; break;
        }
    }
    if (!letters) {
        found = 0;
        // The caller's text is rewritten here: "query+learn" becomes "query learn". PIL_parse_line
        // passes the stored mode field, so the rewritten form is what is kept and written back.
        std::replace(text.begin(), text.end(), '+', ' ');
        std::size_t at = 0;
        while (true) {
            at = text.find_first_not_of(" \t", at);
            if (at == std::string::npos) break;
            const std::size_t end = std::min(text.find_first_of(" \t", at), text.size());
            const std::string word = text.substr(at, end - at);
            if (word == "auto") found |= PIL_MODE_AUTO;
            else if (word == "hidden") found |= PIL_MODE_HIDDEN;
            else if (word == "learn") found |= PIL_MODE_LEARN;
            else if (word == "query") found |= PIL_MODE_QUERY;
            else return PIL_BAD_MODE;
            at = end;
        }
    }
    // The result is ORed into bits, so callers start from 0. An empty text is valid and adds no
    // bits.
    bits |= found;
    return PIL_OK;
}

int PIL_mode2string(unsigned bits, std::string& out) {
    // Fixed positions in a, h, l, q order with '-' for each missing mode; for example, query and
    // learn give "--lq".
    out = "----";
    if (bits & PIL_MODE_AUTO) out[0] = 'a';
    if (bits & PIL_MODE_HIDDEN) out[1] = 'h';
    if (bits & PIL_MODE_LEARN) out[2] = 'l';
    if (bits & PIL_MODE_QUERY) out[3] = 'q';
    return PIL_OK;
}

const char* PIL_type2string(unsigned code) {
    const PILTypeName* row = PIL_ttab;
    while (row->code != PIL_TYPE_UNKNOWN && row->code != code) ++row;
    return row->name;
}

// Resets every field to its default, clearing the optional texts and any pending command-line
// undo.
void PIL_init_param(PILParamEntry& entry) { entry = PILParamEntry(); }

void PIL_free_entry(PILParamEntry& entry) { PIL_init_param(entry); }

int PIL_append_param(PILParamTable& table, const PILParamEntry& entry) {
    return guarded([&]() -> int {
        table.entries.push_back(entry);
        return PIL_OK;
    });
}

int PIL_delete_param(PILParamTable& table, int index) {
    // Later entries move down one index, so indices held by callers become stale.
    if (index < 0 || index >= table.count()) return PIL_BAD_ARG;
    table.entries.erase(table.entries.begin() + index);
    table.entries.shrink_to_fit();
    return PIL_OK;
}

int PIL_find_name(const PILParamTable& table, const std::string& name, int& index) {
    for (std::size_t i = 0; i < table.entries.size(); ++i) {
        const PILParamEntry& entry = table.entries[i];
        // Only parameter lines that have a name are matched, and the first match in file order
        // wins.
        if (entry.kind == PIL_KIND_PARAM && entry.name && equalsNoCase(*entry.name, name)) {
            index = static_cast<int>(i);
            return PIL_OK;
        }
    }
    return PIL_NOT_FOUND;
}

int PIL_check_pfile(const PILParamTable& table) {
    // A table counts as loaded when it has a path. argc must not be negative, and argv must hold
    // at least argc words.
    if (table.argc < 0 || table.path.empty()) return PIL_BAD_ARG;
    if (table.argc > 0 && table.argv.size() < static_cast<std::size_t>(table.argc)) return PIL_BAD_ARG;
    return PIL_OK;
}

int PIL_check_par(const PILParamTable& table, int index) {
    if (index < 0 || index >= table.count()) return PIL_BAD_ARG;
    const PILParamEntry& e = table.entries[static_cast<std::size_t>(index)];
    if (e.kind != PIL_KIND_PARAM) return PIL_BAD_ARG;
    // Every optional text must be present; PIL_parse_line sets all of them only for a line it
    // accepts.
    if (!e.line || !e.name || !e.type || !e.mode || !e.value || !e.min || !e.max || !e.prompt) return PIL_BAD_ARG;
    return PIL_OK;
}

// Returns PIL_OK only for a parameter line. Blank, comment, short and bad lines return their own
// codes but still fill entry, so the caller can keep them in order.
int PIL_parse_line(PILParamTable& table, const std::string& text, int position, PILParamEntry& entry,
                   int argc, const std::vector<std::string>& argv, std::string& line_copy) {
    return guarded([&]() -> int {
        PIL_init_param(entry);
        // A comment is kept whole, so that writing the file back keeps it as it was.
        const std::string whole = text.substr(0, text.find_first_of("\r\n"));
        // A non-comment line is cut to the line length.
        const std::string line = !whole.empty() && whole[0] == '#' ? whole : PIL_cut(whole);
        line_copy = line;
        entry.line = line;
        // Only a line that is empty up to its newline is blank. A line of spaces goes on to
        // splitFields and is kept as a short line.
        if (line.empty()) {
            entry.kind = PIL_KIND_BLANK;
            return PIL_LINE_BLANK;
        }
        if (line[0] == '#') {
            entry.kind = PIL_KIND_COMMENT;
            return PIL_LINE_COMMENT;
        }
        std::vector<std::string> fields;
        if (!splitFields(decodeEscapes(line), fields)) {
            // Short and bad lines stay in the table, but PIL_flush_parameters does not write them
            // back.
            entry.kind = PIL_KIND_SHORT;
            return PIL_LINE_TOO_FEW;
        }
        // A rejected line keeps only its text, so no partial fields are left in the entry.
        auto bad = [&](int code) -> int {
            PIL_init_param(entry);
            entry.line = line;
            entry.kind = PIL_KIND_BAD;
            return code;
        };
        // Name and type are checked before anything is stored. The mode is checked only after the
        // command-line lookup.
        if (PIL_check_name(fields[0]) != PIL_OK) return bad(PIL_BAD_NAME);
        unsigned code = 0, flags = 0;
        if (PIL_check_type(fields[1], code, flags) != PIL_OK) return bad(PIL_BAD_TYPE);
        entry.name = fields[0];
        entry.type = fields[1];
        entry.mode = fields[2];
        entry.value = fields[3];
        entry.min = fields[4];
        entry.max = fields[5];
        entry.prompt = fields[6];
        entry.type_code = code;
        entry.type_flags = flags;

        std::string given;
        // position counts parameter lines from 1 and drives the positional match in
        // PIL_cmndarg2value. For example, the third parameter line takes argv[3] when that word
        // holds no '='.
        if (PILCmndArgMode != 1 && PIL_cmndarg2value(*entry.name, position, given, argc, argv) == PIL_OK) {
            // The value before the command line is saved so that the lenient pass in
            // PIL_allow_spaces_cmndarg2value can take it back when no word was meant for this
            // parameter.
            entry.cmdline_undo = PILParamEntry::CmdlineUndo{entry.value, entry.type_flags, entry.modified};
            entry.type_flags |= PIL_VALUE_FROM_CMDLINE;
            entry.modified |= PIL_VALUE_MODIFIED;
            // Once the table has been written, a reload marks the parameter as coming from the
            // command line but keeps the value read from the file.
            if (!(table.flags & PIL_FLAG_WRITTEN)) {
                entry.value = given;
                table.flags |= PIL_FLAG_CHANGED;
            }
        }
        unsigned bits = 0;
        if (PIL_check_mode(*entry.mode, bits) != PIL_OK) return bad(PIL_BAD_MODE);
        entry.mode_bits = bits;
        entry.kind = PIL_KIND_PARAM;
        return PIL_OK;
    });
}

int PIL_indir2string(const PILParamTable& table, int which, std::string& result, const std::string& text) {
    return guarded([&]() -> int {
        std::string out;
        // Without the chain flag, every ${NAME} in the text is replaced by that environment
        // variable. An unset variable or ${} gives nothing. For example, "${HOME}/x" with HOME set
        // to /h gives "/h/x".
        if (!(table.flags & PIL_FLAG_CHAIN)) {
            std::size_t i = 0;
            while (i < text.size()) {
                if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '{') {
                    const std::size_t close = text.find('}', i + 2);
                    if (close == std::string::npos) {
                        // An unclosed ${ is kept, together with the rest of the text, as written.
                        out.append(text, i, std::string::npos);
                        break;
                    }
                    const std::string name = text.substr(i + 2, close - i - 2);
                    if (!name.empty())
                        if (const char* value = std::getenv(name.c_str())) out += value;
                    i = close + 1;
                } else {
                    out.push_back(text[i++]);
                }
            }
        } else {
            // With the chain flag, the whole text is replaced repeatedly. "$NAME" becomes that
            // variable (needs the '$' flag), and ")par" becomes that parameter's value, min (which
            // 1) or max (which 2) (needs the ')' flag). The chain stops at an unset variable, an
            // unknown parameter, any other first character or an empty text.
            out = text;
            for (int step = 0; step < kChainSteps && !out.empty(); ++step) {
                if (out[0] == '$' && (table.flags & PIL_FLAG_INDIR_ENV)) {
                    const char* value = std::getenv(out.c_str() + 1);
                    if (!value) break;
                    out = value;
                } else if (out[0] == ')' && (table.flags & PIL_FLAG_INDIR_PAR)) {
                    int index = 0;
                    if (PIL_find_name(table, out.substr(1), index) != PIL_OK) break;
                    const PILParamEntry& entry = table.entries[static_cast<std::size_t>(index)];
                    out = which == 1 ? *entry.min : which == 2 ? *entry.max : *entry.value;
                } else {
                    break;
                }
            }
        }
        // The result is cut to one line even when the environment supplies more.
        result = PIL_cut(out);
        return PIL_OK;
    });
}

namespace {

std::string buildWholeLine(const PILParamEntry& entry) {
    // Only a non-empty string or file-name value is quoted. Every other field except the prompt is
    // written unquoted with escapes, and the prompt is always quoted.
    const bool quoteValue =
        (entry.type_code == PIL_TYPE_STRING || entry.type_code == PIL_TYPE_FNAME) && !entry.value->empty();
    // For example, name x, type s, mode ql, value "a b", empty min and max and prompt "Pick" give
    // x,s,ql,"a b",,,"Pick".
    std::string line = escapeField(*entry.name, false) + "," + escapeField(*entry.type, false) + "," +
                       escapeField(*entry.mode, false) + ",";
    line += quoteValue ? "\"" + escapeField(*entry.value, true) + "\"" : escapeField(*entry.value, false);
    line += "," + escapeField(*entry.min, false) + "," + escapeField(*entry.max, false) + ",\"" +
            escapeField(*entry.prompt, true) + "\"";
    return line;
}

// The line written back for a learned parameter. A rebuilt line longer than
// a line of the file would have to be cut inside its value, leaving a line
// the next load cannot read, and a control character would end the line
// early; such a value is not learned and the line stays as it was.
std::string savedLine(const PILParamEntry& entry) {
    // The whole line is measured before any cut, so a value that is too long keeps the line as it
    // was read instead of writing a cut one.
    std::string line = buildWholeLine(entry);
    return line.size() <= kMaxText && !PIL_control_character(line) ? line : *entry.line;
}

}  // namespace

std::string PIL_build_line(const PILParamEntry& entry) { return PIL_cut(buildWholeLine(entry)); }

// ---------------------------------------------------------------------------
// Location, loading and saving
// ---------------------------------------------------------------------------

std::string PIL_pfile_name(const std::string& module) {
    // The base name is cut before ".par" is added. For example, "/a/b/tool" gives "tool.par" and
    // "tool.par" stays as it is, but ".par" alone is not more than four characters and becomes
    // ".par.par".
    std::string name = PIL_cut(afterLastSlash(module), kMaxFileBase);
    if (!(name.size() > 4 && endsWith(name, ".par"))) name += ".par";
    return name;
}

int PIL_traverse_token(const std::string& file_name, const std::string& list, std::string& directory,
                       unsigned flags) {
    // The list is split at colons. Empty items, as in "a::b" or a trailing colon, are skipped. An
    // empty list is one empty item and gives PIL_NOT_FOUND. directory is written only on success.
    std::size_t at = 0;
    while (at <= list.size()) {
        const std::size_t end = std::min(list.find(':', at), list.size());
        const std::string item = list.substr(at, end - at);
        if (!item.empty() && PIL_verify_access(file_name, item, flags, nullptr) == PIL_OK) {
            directory = item;
            return PIL_OK;
        }
        at = end + 1;
    }
    return PIL_NOT_FOUND;
}

int PIL_find_pfiles(const std::string& module, std::string& user_path, std::string& system_path) {
    return guarded([&]() -> int {
        user_path.clear();
        system_path.clear();
        std::string prefix, direct;
        // The directory of a module given with a slash is searched before PFILES. A module path
        // whose first ".par" is its end, and that exists or can be created in its directory, is
        // used as the user path directly.
        const std::size_t slash = module.rfind('/');
        if (slash != std::string::npos) {
            const std::string directory = module.substr(0, slash), base = module.substr(slash + 1);
            prefix = directory + ":";
            if (module.size() > 3 && module.find(".par") == module.size() - 4 &&
                (PIL_verify_access(base, directory, PIL_ACCESS_EXISTS, nullptr) == PIL_OK ||
                 PIL_verify_access(base, directory, PIL_ACCESS_CREATE, nullptr) == PIL_OK))
                direct = PIL_cut(module);
        }
        const std::string file = PIL_pfile_name(module);
        std::string users = ".", systems;
        // PFILES is split at its first ';': user directories before it, system directories after.
        // When PFILES is unset, the user list is "." and there is no system list. Without a ';',
        // there is no system list either.
        if (const char* pfiles = std::getenv("PFILES")) {
            const std::string value = pfiles;
            const std::size_t semicolon = value.find(';');
            users = value.substr(0, semicolon);
            if (semicolon != std::string::npos) systems = value.substr(semicolon + 1);
        }
        // The lists are taken whole, however many directories they hold.
        users = prefix + users;

        std::string directory, system;
        // The system copy is the first system directory that holds the file. It stays empty when
        // none does.
        if (PIL_traverse_token(file, systems, directory, PIL_ACCESS_EXISTS) == PIL_OK)
            system = PIL_cut(directory + "/" + file);
        // An existing user copy is preferred. Otherwise the user path is the first user directory
        // where one could be created, and that is accepted only when a system copy exists to copy
        // from.
        if (PIL_traverse_token(file, users, directory, PIL_ACCESS_EXISTS) != PIL_OK) {
            if (PIL_traverse_token(file, users, directory, PIL_ACCESS_CREATE) != PIL_OK)
                return PIL_fail(PIL_NOT_FOUND, "no parameter file " + file + " in PFILES, and none of its user " +
                                                   "directories can take a new one (" + pfilesShown() + ")");
            if (system.empty())
                return PIL_fail(PIL_NO_FILE, "no parameter file " + file + " in PFILES (" + pfilesShown() + ")");
        }
        // A direct module path wins over the searched directory, but only after the search above
        // has also succeeded.
        user_path = direct.empty() ? PIL_cut(directory + "/" + file) : direct;
        system_path = system;
        return PIL_OK;
    });
}

int PIL_pfile_open_only(const std::string& path, int argc, const std::vector<std::string>& argv,
                        int read_write, int attempts, PILParamTable& table) {
    return guarded([&]() -> int {
        // Earlier entries and any stream are dropped first. The table's flags are not touched
        // here; the reload resets them.
        table.entries.clear();
        table.file.reset();
        table.argc = argc;
        table.argv.clear();
        // Only the first argc words are kept, or fewer when argv is shorter.
        if (argc > 0) table.argv.assign(argv.begin(), argv.begin() + std::min<std::size_t>(argc, argv.size()));
        table.read_write = read_write == 1 ? 1 : 0;
        std::string name = path;
        if (name.empty()) {
            if (table.argv.empty()) return PIL_BAD_ARG;
            // Without a path, the file is named after argv[0] plus ".par".
            name = table.argv[0] + ".par";
        }
        // "r+" opens for writing without creating or truncating, so a writable open needs an
        // existing file.
        table.file = openWithRetries(name, table.read_write ? "r+" : "r", attempts);
        if (!table.file) {
            // A failed open leaves the path empty, so the table does not count as loaded.
            table.path.clear();
            return table.read_write ? PIL_fail(PIL_FILE_NO_WR, "cannot open " + name + " for reading and writing")
                                    : PIL_fail(PIL_FILE_NO_RD, "cannot open " + name + " for reading");
        }
        table.path = name;
        return PIL_OK;
    });
}

int PIL_pfile_open(const std::string& path, int argc, const std::vector<std::string>& argv, int read_write,
                   int attempts, PILParamTable& table) {
    const int code = PIL_pfile_open_only(path, argc, argv, read_write, attempts, table);
    return code != PIL_OK ? code : PIL_reload_parameters(table);
}

int PIL_reload_parameters(PILParamTable& table) {
    if (const int code = PIL_check_pfile(table)) return code;
    return guarded([&]() -> int {
        table.entries.clear();
        // A finished reload closes its stream, so a later reload reopens the file. It opens
        // read-only, while read_write, which decides flushing, is left as it was.
        if (!table.file) {
            // Reopened for reading only; the table stays as writable as it was.
            table.file = openWithRetries(table.path, "r", kSystemAttempts);
            if (!table.file) return PIL_fail(PIL_FILE_NO_RD, "cannot open " + table.path + " for reading");
        }
        std::rewind(table.file.get());
        // Only PIL_FLAG_WRITTEN survives the reload. The file mode and indirection flags are
        // computed again once all lines are read.
        const unsigned written = table.flags & PIL_FLAG_WRITTEN;
        table.flags = written;
        int position = 1;
        std::string buffer, copy;
        for (int index = 0;; ++index) {
            const int read = PIL_read_line(table, buffer, index);
            // Any read failure that leaves nothing read ends the loop like the end of the file.
            if (read == PIL_ERR_FREAD) break;  // the end of the file
            if (read != PIL_OK) return read;
            PILParamEntry entry;
            const int parsed = PIL_parse_line(table, buffer, position, entry, table.argc, table.argv, copy);
            // Only memory exhaustion stops the load. Blank, comment, short and bad lines are
            // appended like parameters so their order is kept.
            if (parsed == PIL_NO_MEM) return PIL_NO_MEM;
            if (const int code = PIL_append_param(table, entry)) return code;
            // Only accepted parameter lines advance the positional count.
            if (parsed == PIL_OK) ++position;
        }
        // The lenient command-line pass runs only after every line is in the table, because it
        // matches words against all parameters at once.
        if (const int code = PIL_allow_spaces_cmndarg2value(table)) return code;
        table.flags = fileMode(table) | (table.flags & PIL_FLAG_CHANGED) | written | indirectionFlags(table);
        PILEmptyStringTemplate.reset();
        if (!(table.flags & PIL_FLAG_NO_EMPTY_TEMPLATE)) {
            const char* answer = std::getenv("PIL_EMPTY_STRING");
            // An empty PIL_EMPTY_STRING leaves the template unset.
            if (answer && *answer) PILEmptyStringTemplate = PIL_cut(answer);
        }
        // The stream is closed, so no file stays open between loads.
        table.file.reset();
        return PIL_OK;
    });
}

int PIL_parcmp(const PILParamEntry& a, const PILParamEntry& b) {
    // Parameter lines sort before all other kinds, and parameters are ordered by a case-sensitive
    // name comparison. Non-parameter lines compare equal.
    const bool pa = a.kind == PIL_KIND_PARAM, pb = b.kind == PIL_KIND_PARAM;
    if (pa && pb) return a.name->compare(*b.name);
    if (pa != pb) return pa ? -1 : 1;
    return 0;
}

void PIL_sort_parameters(const PILParamTable& table, std::vector<int>& list) {
    list.resize(table.entries.size());
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = static_cast<int>(i);
    // A stable sort keeps the non-parameter lines, and any equal names, in file order.
    std::stable_sort(list.begin(), list.end(), [&](int a, int b) {
        return PIL_parcmp(table.entries[static_cast<std::size_t>(a)], table.entries[static_cast<std::size_t>(b)]) < 0;
    });
}

// Copies a user value into the system table only where the parameter agrees in everything else, so
// the merged table keeps the system copy's layout with the user's values.
int PIL_merge_pfiles(PILParamTable& user, PILParamTable& system) {
    return guarded([&]() -> int {
        std::vector<int> users, systems;
        PIL_sort_parameters(user, users);
        PIL_sort_parameters(system, systems);
        std::size_t i = 0, j = 0;
        while (i < users.size() && j < systems.size()) {
            const PILParamEntry& u = user.entries[static_cast<std::size_t>(users[i])];
            PILParamEntry& s = system.entries[static_cast<std::size_t>(systems[j])];
            // Non-parameter lines sort last, so the first one ends the walk over the parameters.
            if (u.kind != PIL_KIND_PARAM || s.kind != PIL_KIND_PARAM) break;
            const int order = u.name->compare(*s.name);
            if (order < 0) {
                ++i;
            } else if (order > 0) {
                ++j;
            } else {
                // The user value is taken only when type, mode bits, min and max match. The user's
                // line is taken too, so writing back keeps the user's text for that parameter.
                if (*u.value != *s.value && u.type_code == s.type_code && u.mode_bits == s.mode_bits &&
                    *u.min == *s.min && *u.max == *s.max) {
                    s.value = u.value;
                    s.line = u.line;
                }
                ++i;
                ++j;
            }
        }
        return PIL_OK;
    });
}

// Both do nothing and always report success.
int PIL_lock_pfile(PILParamTable&, int) { return PIL_OK; }
int PIL_unlock_pfile(PILParamTable&) { return PIL_OK; }

int PIL_flush_parameters(PILParamTable& table) {
    if (const int code = PIL_check_pfile(table)) return code;
    return guarded([&]() -> int {
        const unsigned mode = table.flags & PIL_FLAG_MODE_MASK;
        const bool anything = std::any_of(table.entries.begin(), table.entries.end(),
                                          [&](const PILParamEntry& e) { return isSaved(e, mode); });
        // Nothing is written when no parameter qualifies for saving, when the table is not
        // writable, or when it is unchanged since it was loaded or last written.
        if (!anything || table.read_write != 1 || !(table.flags & PIL_FLAG_CHANGED)) return PIL_OK;

        // The lines go to a temporary file first, so a failed write leaves the parameter file as
        // it was.
        const std::string temporary = PIL_uniq_fname(table.path);
        FilePtr out = PIL_open_stream(temporary, "w");
        if (!out) return PIL_ERR_FWRITE;
        bool ok = true;
        for (const PILParamEntry& e : table.entries) {
            std::string text;
            // A saved parameter gets its rebuilt line (or the line as read when savedLine falls
            // back), and every other parameter keeps the line as read. Short and bad lines are
            // dropped.
            if (e.kind == PIL_KIND_PARAM) text = isSaved(e, mode) ? savedLine(e) : *e.line;
            else if (e.kind == PIL_KIND_BLANK || e.kind == PIL_KIND_COMMENT) text = *e.line;
            else continue;
            text.push_back('\n');
            // After the first failed write, the remaining writes are skipped by short-circuit, and
            // the failure is handled below.
            ok = ok && std::fwrite(text.data(), 1, text.size(), out.get()) == text.size();
        }
        if (!ok) {
            out.reset();
            std::remove(temporary.c_str());
            return PIL_ERR_FWRITE;
        }
        // The stream is released because PIL_replace_file takes it over.
        const int code = PIL_replace_file(out.release(), temporary, table.path);
        if (code == PIL_OK) {
            // Clearing PIL_FLAG_CHANGED makes a second flush with no new change write nothing.
            table.flags |= PIL_FLAG_WRITTEN;
            table.flags &= ~PIL_FLAG_CHANGED;
        }
        // The unlock runs whether or not the replacement succeeded.
        PIL_unlock_pfile(table);
        return code;
    });
}

int PIL_pfile_close(PILParamTable& table, int status) {
    if (PIL_check_pfile(table) != PIL_OK) return PIL_BAD_ARG;
    // Status 0 saves the parameters; any other status discards them. The table is released in both
    // cases, and the flush's code is returned.
    const int code = status == 0 ? PIL_flush_parameters(table) : PIL_OK;
    releaseTable(table);
    return code;
}

int PIL_load_pfiles(const std::string& user_path, const std::string& system_path, int argc,
                    const std::vector<std::string>& argv) {
    PILParamTable& table = PILDefaultPFile;
    auto openUser = [&] {
        const int code = PIL_pfile_open(user_path, argc, argv, 1, kUserAttempts, table);
        if (code != PIL_OK) releaseTable(table);
        return code;
    };
    // Without a system copy, the user copy is opened for writing on its own.
    if (system_path.empty()) return openUser();

    std::time_t system_time = 0, user_time = 0;
    if (const int code = PIL_get_mod_time(system_path, system_time))
        return PIL_fail(code, "cannot read the modification time of " + system_path);
    // A user copy whose time cannot be read, or one that is not newer than the system copy, is
    // replaced by a copy of the system copy and then opened.
    if (PIL_get_mod_time(user_path, user_time) != PIL_OK || system_time >= user_time) {
        if (const int code = PIL_file_copy(user_path, system_path))
            return PIL_fail(code, "cannot copy " + system_path + " to " + user_path);
        return openUser();
    }

    PILParamTable user;
    // The system copy is loaded read-only into the default table, and the user copy writable into
    // a local table. The user's values are then merged into the system entries.
    int code = PIL_pfile_open(system_path, argc, argv, 0, kSystemAttempts, table);
    if (code == PIL_OK) code = PIL_pfile_open(user_path, argc, argv, 1, kUserAttempts, user);
    if (code == PIL_OK) code = PIL_merge_pfiles(user, table);
    if (code != PIL_OK) {
        releaseTable(user);
        releaseTable(table);
        return code;
    }
    // The default table keeps the system entries but takes the user copy's stream, writability and
    // path, so a flush writes to the user file.
    std::swap(table.file, user.file);
    std::swap(table.read_write, user.read_write);
    std::swap(table.path, user.path);
    // Status 1 closes the local table without writing anything.
    PIL_pfile_close(user, 1);
    return PIL_OK;
}

// ---------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------

int PIL_cmndarg2value(const std::string& name, int position, std::string& value, int argc,
                      const std::vector<std::string>& argv) {
    // The strict, one-parameter lookup that PIL_parse_line runs for each line. Named words are
    // tried first, from argv[1]. The part before the first '=' must equal the name exactly, with
    // case.
    const int words = std::min<int>(argc, static_cast<int>(argv.size()));
    for (int i = 1; i < words; ++i) {
        const std::string word = PIL_cut(argv[static_cast<std::size_t>(i)]);
        const std::size_t equal = word.find('=');
        if (equal != std::string::npos && word.compare(0, equal, name) == 0) {
            value = word.substr(equal + 1);
            return PIL_OK;
        }
    }
    // The positional word counts every word, named ones included. For example, with argv
    // {"tool","x=5"}, the first parameter finds argv[1] but refuses it because it holds '='.
    if (position >= 1 && position < words) {
        const std::string word = PIL_cut(argv[static_cast<std::size_t>(position)]);
        if (word.find('=') == std::string::npos) {
            value = word;
            return PIL_OK;
        }
    }
    return PIL_NOT_FOUND;
}

// Returns a class built from bits. Bit 1: the word starts with a parameter name followed only by
// blanks or '='. Bit 2: an '=' follows. Bit 4: text follows. For example, "x=5" is 7, "x=" is 3,
// "x" is 1, "=5" is 6, "=" is 2 and "5" is 4.
int classify_arg(const PILParamTable& table, const std::string& word, int& param_index, std::size_t& value_at) {
    param_index = -1;
    value_at = std::string::npos;
    int arg_class = 0;
    std::size_t at = skipWhite(word, 0);
    for (std::size_t k = 0; k < table.entries.size(); ++k) {
        const PILParamEntry& entry = table.entries[k];
        if (entry.kind != PIL_KIND_PARAM || !entry.name || entry.name->empty()) continue;
        const std::string& name = *entry.name;
        // Names match without case, and the first parameter in table order that fits wins. With
        // parameters x and xy, "xy=1" skips x because 'y' follows it.
        if (word.size() - at < name.size() || !equalsNoCase(word.substr(at, name.size()), name)) continue;
        const std::size_t after = skipWhite(word, at + name.size());
        // A name followed by other text does not match, so "x 5" is class 4, a plain value word.
        if (after == word.size() || word[after] == '=') {
            param_index = static_cast<int>(k);
            arg_class |= 1;
            at = after;
            break;
        }
    }
    if (at < word.size() && word[at] == '=') {
        arg_class |= 2;
        // value_at points past the '=' and the blanks after it.
        at = skipWhite(word, at + 1);
    }
    if (at < word.size()) {
        arg_class |= 4;
        value_at = at;
    }
    return arg_class;
}

bool is_significant_value(int arg_class, bool consumed) {
    // Only words that name no parameter (class 2, 4 or 6) and that no other word has taken can
    // still be used as values.
    return !consumed && (arg_class == 2 || arg_class == 4 || arg_class == 6);
}

namespace {

// The work of the lenient pass: for each word its class, the parameter it
// gives a value to and that value, and whether another word consumed it.
struct WordAttribution {
    const std::vector<std::string>& argv;
    std::size_t n;
    std::vector<int> arg_class, param;
    std::vector<std::size_t> value_at;
    std::vector<bool> consumed;
    std::vector<std::optional<std::string>> value;

    // arg_class and consumed have two extra slots, so looking at i+1 and i+2 never leaves the
    // vectors, and those slots read as not free. Word 0 is the program name and is never
    // classified.
    WordAttribution(const PILParamTable& table, std::size_t words)
        : argv(table.argv), n(words), arg_class(words + 2, 0), param(words, -1),
          value_at(words, std::string::npos), consumed(words + 2, false), value(words) {
        for (std::size_t i = 1; i < n; ++i) arg_class[i] = classify_arg(table, argv[i], param[i], value_at[i]);
    }

    bool isFree(std::size_t i) const { return i < n && is_significant_value(arg_class[i], consumed[i]); }
    std::string fromFirstNonBlank(std::size_t i) const { return argv[i].substr(skipWhite(argv[i], 0)); }

    // Words that name a parameter take their value, from the last word down.
    void attributeNamedWords() {
        // Working from the last word down lets a later word settle first. For example, in
        // {"x=","y"} with parameter y, "y" has no value after it and becomes a plain value, which
        // "x=" then takes.
        for (std::size_t i = n - 1; i >= 1; --i) {
            switch (arg_class[i]) {
                case 7: value[i] = argv[i].substr(value_at[i]); break;
                // "x=" takes the next free word, read from its first non-blank character. When
                // there is none, the value is the empty string.
                case 3: value[i] = takeValueWord(i + 1); break;
                case 1:
                    // A bare name takes a following "=5", or a following "=" together with the
                    // free word after it, as in {"x","=","5"}.
                    if (isFree(i + 1) && arg_class[i + 1] == 6) {
                        value[i] = argv[i + 1].substr(value_at[i + 1]);
                        consumed[i + 1] = true;
                    } else if (isFree(i + 1) && arg_class[i + 1] == 2) {
                        consumed[i + 1] = true;
                        value[i] = takeValueWord(i + 2);
                    } else {
                        arg_class[i] = 4;  // a bare name is a positional value like any other word
                        param[i] = -1;
                    }
                    break;
                default: break;
            }
            // Every word that received a value is consumed, so the positional pass skips it.
            if (value[i]) consumed[i] = true;
        }
    }

    std::string takeValueWord(std::size_t i) {
        // A word that is not free gives the empty value and is left unconsumed.
        if (!isFree(i)) return std::string();
        consumed[i] = true;
        return fromFirstNonBlank(i);
    }

    // Marks the parameters given by words; returns a parameter given twice,
    // or -1 when each is given once.
    int markNamed(std::vector<bool>& named) const {
        int twice = -1;
        for (std::size_t i = 1; i < n; ++i) {
            if (!value[i] || param[i] < 0) continue;
            // Only the first duplicate is reported; later ones are still marked.
            if (twice < 0 && named[static_cast<std::size_t>(param[i])]) twice = param[i];
            named[static_cast<std::size_t>(param[i])] = true;
        }
        return twice;
    }

    // Free words go, in order, to the visible parameters no word has named.
    void attributePositionalWords(const PILParamTable& table, std::vector<bool>& named) {
        std::size_t next = 0;
        for (std::size_t i = 1; i < n; ++i) {
            if (!isFree(i)) continue;
            // Candidates are parameter lines in table order that lack their own hidden bit and
            // that no word named.
            while (next < table.entries.size() &&
                   (table.entries[next].kind != PIL_KIND_PARAM ||
                    (table.entries[next].mode_bits & PIL_MODE_HIDDEN) || named[next]))
                ++next;
            // When no parameter is left, the remaining free words stay free, and firstFree then
            // reports the first of them.
            if (next == table.entries.size()) return;
            param[i] = static_cast<int>(next);
            // A positional value is the whole word, not trimmed.
            value[i] = argv[i];
            consumed[i] = true;
            named[next++] = true;
        }
    }

    // The first word no parameter took, or 0.
    std::size_t firstFree() const {
        for (std::size_t i = 1; i < n; ++i)
            if (isFree(i)) return i;
        return 0;
    }

    // Why word i was left over: it names no parameter, or it is one
    // positional word too many.
    std::string whyFree(std::size_t i) const {
        const std::string& word = argv[i];
        const int equal = PIL_find_equal(word);
        // For example, "=5" has its '=' at index 0 and is reported as an extra positional word,
        // not as an unknown name.
        if (equal > 0) {
            std::string name = word.substr(0, static_cast<std::size_t>(equal));
            name.erase(0, name.find_first_not_of(" \t"));
            name.erase(name.find_last_not_of(" \t") + 1);
            if (!name.empty()) return "unknown parameter " + name;
        }
        return "extra positional word '" + word + "': no parameter is left to take it";
    }

    // A value that holds a control character, which no parameter file line
    // can hold: the first such word, or 0.
    std::size_t firstWithControlCharacter() const {
        for (std::size_t i = 1; i < n; ++i)
            if (value[i] && param[i] >= 0 && PIL_control_character(*value[i])) return i;
        return 0;
    }

    void apply(PILParamTable& table) const {
        std::vector<bool> given(table.entries.size(), false);
        for (std::size_t i = 1; i < n; ++i) {
            if (!value[i] || param[i] < 0) continue;
            PILParamEntry& entry = table.entries[static_cast<std::size_t>(param[i])];
            // Values are cut to one line of the file.
            entry.value = PIL_cut(*value[i]);
            entry.type_flags |= PIL_VALUE_FROM_CMDLINE;
            entry.modified |= PIL_VALUE_MODIFIED;
            given[static_cast<std::size_t>(param[i])] = true;
            // After the table has been written once, command-line values no longer mark it as
            // changed.
            if (!(table.flags & PIL_FLAG_WRITTEN)) table.flags |= PIL_FLAG_CHANGED;
        }
        // Every word is now attributed: a value that the strict pass gave a
        // parameter for which no word is meant is taken back.
        for (std::size_t k = 0; k < table.entries.size(); ++k) {
            PILParamEntry& entry = table.entries[k];
            // For example, with argv {"tool","x","=","5"}, the strict pass gave the third
            // parameter "5" by position. The lenient pass gave "5" to x, so that third parameter
            // gets its file value back.
            if (entry.cmdline_undo && !given[k]) {
                entry.value = entry.cmdline_undo->value;
                entry.type_flags = entry.cmdline_undo->type_flags;
                entry.modified = entry.cmdline_undo->modified;
            }
            // Every undo is cleared so it cannot act on a later pass.
            entry.cmdline_undo.reset();
        }
    }
};

}  // namespace

int PIL_allow_spaces_cmndarg2value(PILParamTable& table) {
    const int words = std::min<int>(table.argc, static_cast<int>(table.argv.size()));
    // With only a program name, or with no lines, there is nothing to attribute.
    if (words <= 1 || table.entries.empty()) return PIL_OK;
    return guarded([&]() -> int {
        WordAttribution work(table, static_cast<std::size_t>(words));
        work.attributeNamedWords();
        std::vector<bool> named(table.entries.size(), false);
        const int twice = work.markNamed(named);
        work.attributePositionalWords(table, named);
        // The checks run in a fixed order: leftover word, parameter given twice, then control
        // character. Nothing is applied unless all three pass.
        if (const std::size_t i = work.firstFree()) return PIL_fail(PIL_BOGUS_CMDLINE, work.whyFree(i));
        if (twice >= 0)
            return PIL_fail(PIL_BOGUS_CMDLINE,
                            "parameter " + *table.entries[static_cast<std::size_t>(twice)].name + " given twice");
        if (const std::size_t i = work.firstWithControlCharacter()) {
            const std::string& name = *table.entries[static_cast<std::size_t>(work.param[i])].name;
            return PIL_fail(PIL_BOGUS_CMDLINE, "the value of parameter " + name + " holds " +
                                                   PIL_control_character(*work.value[i]) +
                                                   ", which a parameter file cannot keep");
        }
        work.apply(table);
        return PIL_OK;
    });
}

// Returns the index of the first '=' that assigns, skipping ==, =<, =>, <=, >= and !=. For
// example, "a<=b=c" gives 4, and "x==1" gives -1.
int PIL_find_equal(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == '=') {
            if (next == '<' || next == '=' || next == '>') {
                ++i;
                continue;
            }
            return static_cast<int>(i);
        }
        if ((c == '!' || c == '<' || c == '>') && next == '=') ++i;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Typed access
// ---------------------------------------------------------------------------

int PIL_check_vector(const std::string& text) {
    // A copy of the length is passed, because the variable form writes the count it read back into
    // n.
    int n = PILVectorLen;
    const char* t = text.c_str();
    const bool var = PILVectorVarMode == 1;
    switch (PILVectorType) {
        case PIL_TYPE_INT:
            // Each failure maps to a vector-specific code, so the read reports a bad vector
            // instead of a bad string.
            if (var) return PILCheckIntVarVector(t, &n, nullptr) ? PIL_BAD_VAL_INT_VAR_VECTOR : PIL_OK;
            return PILCheckIntVector(t, n, nullptr) ? PIL_BAD_VAL_INT_VECTOR : PIL_OK;
        case PIL_TYPE_REAL:
            if (var) return PILCheckRealVarVector(t, &n, nullptr) ? PIL_BAD_VAL_REAL_VAR_VECTOR : PIL_OK;
            return PILCheckRealVector(t, n, nullptr) ? PIL_BAD_VAL_REAL_VECTOR : PIL_OK;
        case PIL_TYPE_REAL4:
            if (var) return PILCheckReal4VarVector(t, &n, nullptr) ? PIL_BAD_VAL_REAL_VAR_VECTOR : PIL_OK;
            return PILCheckReal4Vector(t, n, nullptr) ? PIL_BAD_VAL_REAL_VECTOR : PIL_OK;
        default: return PIL_OK;
    }
}

int PIL_string2value(const std::string& text, unsigned type, PILValue& result) {
    switch (type) {
        case PIL_TYPE_BOOL: {
            std::string lower = text;
            for (char& c : lower) c = lowerAscii(c);
            // Only yes, y, no and n are accepted, in any case and without surrounding blanks, so "
            // yes" is refused.
            if (lower == "yes" || lower == "y") result.integer = 1;
            else if (lower == "no" || lower == "n") result.integer = 0;
            else return PIL_BAD_VAL_BOOL;
            return PIL_OK;
        }
        case PIL_TYPE_INT: {
            int number = 0;
            const char* end = nullptr;
            // Leading white space is skipped by strtol, and trailing white space by skipSpace. Any
            // other trailing text, as in "12abc" or "1e3", is refused.
            if (!scanInt(text.c_str(), number, end) || *skipSpace(end)) return PIL_BAD_VAL_INT;
            result.integer = number;
            return PIL_OK;
        }
        case PIL_TYPE_REAL: {
            double number = 0;
            const char* end = nullptr;
            if (!scanDouble(text.c_str(), number, end) || *skipSpace(end)) return PIL_BAD_VAL_REAL;
            result.real = number;
            return PIL_OK;
        }
        case PIL_TYPE_STRING: {
            // The vector check runs only while vectorRead has set the vector state.
            if (PILVectorType != PIL_TYPE_STRING)
                if (const int code = PIL_check_vector(text)) return code;
            result.text = PIL_cut(text);
            return PIL_OK;
        }
        case PIL_TYPE_FNAME:
        case PIL_TYPE_DOL: {
            // File names and PIL_TYPE_DOL texts lose their leading and trailing spaces (not tabs),
            // and a text of spaces only becomes empty.
            std::string s = PIL_cut(text);
            const std::size_t first = s.find_first_not_of(' ');
            if (first == std::string::npos) s.clear();
            else s = s.substr(first, s.find_last_not_of(' ') - first + 1);
            result.text = s;
            return PIL_OK;
        }
        // Structure, cursor and the other types have no conversion.
        default: return PIL_NOT_IMPLEMENTED;
    }
}

int PIL_value2string(const PILValue& value, unsigned type, std::string& text, std::size_t size) {
    // size counts the terminating byte, so the text is cut to size-1 characters.
    if (size < 1) return PIL_BAD_ARG;
    char buffer[64];
    switch (type) {
        case PIL_TYPE_BOOL: text = value.integer ? "yes" : "no"; break;
        case PIL_TYPE_INT:
            std::snprintf(buffer, sizeof buffer, "%d", value.integer);
            text = buffer;
            break;
        case PIL_TYPE_REAL:
            // %.15g gives the shortest form within fifteen digits; for example, 0.1 becomes "0.1".
            std::snprintf(buffer, sizeof buffer, "%.15g", value.real);
            text = buffer;
            break;
        case PIL_TYPE_STRING:
        case PIL_TYPE_FNAME: text = value.text; break;
        default: return PIL_NOT_IMPLEMENTED;
    }
    text = PIL_cut(text, size - 1);
    return PIL_OK;
}

int PIL_get_range(const PILParamTable& table, int index, PILValue& min, PILValue& max) {
    if (const int code = PIL_check_par(table, index)) return code;
    const PILParamEntry& entry = table.entries[static_cast<std::size_t>(index)];
    std::string low, high;
    // Both limits are resolved through indirection and converted as the entry's own type, so an
    // empty or non-numeric limit of a number fails here. That failure is how PIL_get_enum_range
    // tells that there is no range.
    if (const int code = PIL_indir2string(table, 1, low, *entry.min)) return code;
    if (const int code = PIL_indir2string(table, 2, high, *entry.max)) return code;
    if (const int code = PIL_string2value(low, entry.type_code, min)) return code;
    if (const int code = PIL_string2value(high, entry.type_code, max)) return code;
    switch (entry.type_code) {
        case PIL_TYPE_INT:
            if (max.integer < min.integer) return PIL_BAD_ARG;
            break;
        case PIL_TYPE_REAL:
            if (max.real < min.real) return PIL_BAD_ARG;
            break;
        case PIL_TYPE_STRING:
        case PIL_TYPE_FNAME:
            // Text limits must both be non-empty and ordered by byte comparison. Boolean limits
            // are not checked for order.
            if (min.text.empty() || max.text.empty() || max.text < min.text) return PIL_BAD_ARG;
            break;
        default: break;
    }
    return PIL_OK;
}

int PIL_get_enum_range(const PILParamTable& table, int index, PILValue& min, PILValue& max,
                       std::vector<PILValue>& list, int& count) {
    return guarded([&]() -> int {
        list.clear();
        if (PIL_get_range(table, index, min, max) == PIL_OK) {
            // A count of -1 means min and max hold a range.
            count = -1;
            return PIL_OK;
        }
        if (const int code = PIL_check_par(table, index)) return code;
        const PILParamEntry& entry = table.entries[static_cast<std::size_t>(index)];
        std::string items, high;
        PIL_indir2string(table, 1, items, *entry.min);
        PIL_indir2string(table, 2, high, *entry.max);
        // An enumeration is a min field containing '|' with an empty max. Any other min without a
        // valid range gives PIL_BAD_ARG, which callers read as "no limit".
        if (items.find('|') == std::string::npos || !high.empty()) return PIL_BAD_ARG;
        std::size_t at = 0;
        while (at <= items.size()) {
            const std::size_t end = std::min(items.find('|', at), items.size());
            const std::string item = items.substr(at, end - at);
            at = end + 1;
            // Empty items, as in "a||b", are skipped. For example, "red|green|blue" gives count 3.
            if (item.empty()) continue;
            std::string resolved;
            PILValue converted;
            // Each item is resolved again on its own, so an item may be an indirection.
            if (PIL_indir2string(table, 1, resolved, item) != PIL_OK ||
                PIL_string2value(resolved, entry.type_code, converted) != PIL_OK)
                return PIL_BAD_ARG;
            list.push_back(converted);
        }
        if (list.empty()) return PIL_BAD_ARG;
        count = static_cast<int>(list.size());
        return PIL_OK;
    });
}

int PIL_root_name(std::string& text) {
    if (!PILRootFnameFunction) return PIL_ROOT_FILE;
    // The callback needs a writable C buffer. The cut copy always fits, and the result is read
    // back no longer than kMaxText characters.
    char buffer[PIL_LINESIZE];
    const std::string copy = PIL_cut(text);
    std::memcpy(buffer, copy.c_str(), copy.size() + 1);
    const int code = PILRootFnameFunction(buffer);
    buffer[kMaxText] = '\0';
    text = buffer;
    return code;
}

int PIL_check_file_access(unsigned type_flags, const std::string& value) {
    std::string name = PIL_cut(value);
    const int code = PIL_root_name(name);
    const bool exists = type_flags & PIL_FILE_MUST_EXIST, absent = type_flags & PIL_FILE_MUST_NOT_EXIST;
    const bool readable = type_flags & PIL_FILE_READABLE, writable = type_flags & PIL_FILE_WRITABLE;
    bool ok = true;
    switch (code) {
        case PIL_ROOT_FILE: {
            const char* path = name.c_str();
            // A name of spaces only never passes as a plain file.
            if (name.find_first_not_of(' ') == std::string::npos) ok = false;  // never a file
            else {
                if (exists && !PIL_file_exists(path)) ok = false;
                if (absent && PIL_file_exists(path)) ok = false;
                if (readable && !PIL_file_readable(path)) ok = false;
                if (writable && !PIL_file_writable(path)) ok = false;
            }
            break;
        }
        // Standard input may not be a file that must not exist or one that must be writable.
        // Standard output may not be one that must not exist or one that must be readable. A dash
        // fails only the must-not-exist flag.
        case PIL_ROOT_STDIN: ok = !absent && !writable; break;
        case PIL_ROOT_STDOUT: ok = !absent && !readable; break;
        case PIL_ROOT_DASH: ok = !absent; break;
        // An empty name, or any code not listed, fails the check.
        default: ok = false; break;
    }
    return ok ? PIL_OK : PIL_BAD_FILE_ACCESS;
}

namespace {

int checkNumber(const PILValue& value, unsigned type, const PILValue& min, const PILValue& max,
                const std::vector<PILValue>& list, int count) {
    // A range check is inclusive at both ends. An enumeration needs an exact match, so for reals
    // both sides must convert to the same double.
    if (count < 0) {
        if (type == PIL_TYPE_INT) return value.integer < min.integer || value.integer > max.integer ? PIL_OFF_RANGE : PIL_OK;
        return value.real < min.real || value.real > max.real ? PIL_OFF_RANGE : PIL_OK;
    }
    for (const PILValue& item : list) {
        if (type == PIL_TYPE_INT ? item.integer == value.integer : item.real == value.real) return PIL_OK;
    }
    return PIL_BAD_ENUM_VALUE;
}

int checkText(PILValue& value, bool fold_case, const PILValue& min, const PILValue& max,
              const std::vector<PILValue>& list, int count) {
    // A text range is compared byte by byte, both ends included.
    if (count < 0) return min.text <= value.text && value.text <= max.text ? PIL_OK : PIL_OFF_RANGE;
    for (const PILValue& item : list) {
        if (fold_case ? equalsNoCase(item.text, value.text) : item.text == value.text) {
            // Only strings match an enumeration without case, and a match upper-cases the returned
            // value. For example, "red" against "Red|Green" is returned as "RED", while
            // PIL_put_value stores the text as given.
            if (fold_case)
                for (char& c : value.text) c = upperAscii(c);
            return PIL_OK;
        }
    }
    return PIL_BAD_ENUM_VALUE;
}

}  // namespace

int PIL_put_value(PILParamTable& table, int index, unsigned type, PILValue& value, const std::string& text,
                  unsigned flags) {
    if (const int code = PIL_check_par(table, index)) return code;
    return guarded([&]() -> int {
        PILParamEntry& entry = table.entries[static_cast<std::size_t>(index)];
        // A PIL_TYPE_DOL value is stored in a string parameter.
        const unsigned wanted = type == PIL_TYPE_DOL ? PIL_TYPE_STRING : type;
        if (entry.type_code != wanted) return PIL_BAD_ARG;
        // A line of the file cannot hold these characters, so such a value is refused before
        // anything is stored.
        if (const char* control = PIL_control_character(text))
            return PIL_fail(PIL_BAD_ARG, "the value for parameter " + *entry.name + " holds " + control +
                                             ", which a parameter file cannot keep");
        if (flags & PIL_PUT_CHECK) {
            const unsigned code = entry.type_code;
            // This relies on the type codes' order: every type after PIL_TYPE_FNAME has no check.
            if (code > PIL_TYPE_FNAME) return PIL_NOT_IMPLEMENTED;
            PILValue min, max;
            std::vector<PILValue> list;
            int count = 0;
            // Booleans have no range. A parameter without a valid range or enumeration is accepted
            // unchecked.
            const bool limited = code != PIL_TYPE_BOOL &&
                                 PIL_get_enum_range(table, index, min, max, list, count) == PIL_OK;
            if (limited) {
                int result = PIL_OK;
                if (code == PIL_TYPE_INT || code == PIL_TYPE_REAL) result = checkNumber(value, code, min, max, list, count);
                else result = checkText(value, code == PIL_TYPE_STRING, min, max, list, count);
                if (result != PIL_OK) return result;
            }
            if (code == PIL_TYPE_FNAME)
                if (const int result = PIL_check_file_access(entry.type_flags, value.text)) return result;
        }
        // The text is stored, not the converted value, so an indirection written in the text is
        // kept as written.
        entry.value = PIL_cut(text);
        // Only a marked put makes the parameter a candidate for writing back.
        if (flags & PIL_PUT_MARK) {
            entry.modified |= PIL_VALUE_MODIFIED;
            table.flags |= PIL_FLAG_CHANGED;
        }
        return PIL_OK;
    });
}

int PIL_put_by_value(PILParamTable& table, const char* name, unsigned type, const PILValue& value) {
    PILErrorDetail.clear();
    if (!name) return PIL_NUL_PTR;
    if (!*name) return PIL_BAD_ARG;
    if (PIL_check_pfile(table) != PIL_OK) return PIL_BAD_ARG;
    return guarded([&]() -> int {
        int index = 0;
        if (PIL_find_name(table, name, index) != PIL_OK) return PIL_NOT_FOUND;
        if (const int code = PIL_check_par(table, index)) return code;
        if (table.entries[static_cast<std::size_t>(index)].type_code != type) return PIL_BAD_ARG;
        // The value is turned back into text before the put. For example, PILPutReal with 0.1
        // stores "0.1".
        PILValue copy = value;
        copy.text = PIL_cut(copy.text);
        std::string text;
        if (const int code = PIL_value2string(copy, type, text, PIL_LINESIZE)) return code;
        return PIL_put_value(table, index, type, copy, text, PIL_PUT_CHECK | PIL_PUT_MARK);
    });
}

// Prompt text, then the range or enumeration as written in the file, then the
// stored value. Each part is at most 1999 characters; the whole is never cut.
std::string PIL_compose_prompt(const PILParamTable& table, int index) {
    const PILParamEntry& entry = table.entries[static_cast<std::size_t>(index)];
    // Falls back to the name when the prompt is empty.
    std::string prompt = (entry.prompt->empty() ? *entry.name : *entry.prompt) + " ";
    PILValue min, max;
    std::vector<PILValue> list;
    int count = 0;
    if (PIL_get_enum_range(table, index, min, max, list, count) == PIL_OK) {
        // The limits are shown as written in the file, not resolved. For example: "Number of bins
        // <1 - 10> [5] : ".
        if (count < 0) prompt += "<" + *entry.min + " - " + *entry.max + "> ";
        else prompt += "<" + *entry.min + "> ";
    }
    prompt += "[" + *entry.value + "] : ";
    return prompt;
}

namespace {

// From the type as written in the file: a text read (PIL_get_as_string)
// changes the entry's type code for its duration.
const char* typeInWords(const std::string& type) {
    // An empty type reads as text, and a leading '*' is skipped; for example, "*i" gives "an
    // integer".
    switch (type.empty() ? 's' : type[0] == '*' && type.size() > 1 ? type[1] : type[0]) {
        case 'b': return "yes or no";
        case 'i': return "an integer";
        case 'r': return "a real number";
        case 'f': return "a file name";
        default: return "a text";
    }
}

// What a parameter that would be asked for needs, for an unattended run.
std::string neededValue(const PILParamTable& table, int index) {
    const PILParamEntry& entry = table.entries[static_cast<std::size_t>(index)];
    std::string need = typeInWords(*entry.type);
    PILValue min, max;
    std::vector<PILValue> list;
    int count = 0;
    if (PIL_get_enum_range(table, index, min, max, list, count) == PIL_OK)
        need += count < 0 ? " from " + *entry.min + " to " + *entry.max : " out of " + *entry.min;
    if (!entry.prompt->empty()) need += ": " + *entry.prompt;
    return "parameter " + *entry.name + " would be asked for, but prompting is off; give it on the command " +
           "line as " + *entry.name + "=VALUE (" + need + ")";
}

}  // namespace

int PIL_get_by_value(PILParamTable& table, const char* name, PILValue& result, unsigned type) {
    PILErrorDetail.clear();
    if (!name) return PIL_NUL_PTR;
    if (!*name) return PIL_BAD_ARG;
    if (PIL_check_pfile(table) != PIL_OK) return PIL_BAD_ARG;
    return guarded([&]() -> int {
        int index = 0;
        if (PIL_find_name(table, name, index) != PIL_OK) {
            PILLastNotFoundName = PIL_cut(name);
            return PIL_NOT_FOUND;
        }
        if (const int code = PIL_check_par(table, index)) return code;
        PILParamEntry& entry = table.entries[static_cast<std::size_t>(index)];
        const unsigned wanted = type == PIL_TYPE_DOL ? PIL_TYPE_STRING : type;
        if (entry.type_code != wanted) return PIL_BAD_ARG;

        unsigned mode = entry.mode_bits;
        // An auto parameter takes the file's mode. If that is still bare auto, it is read as
        // hidden.
        if (mode == PIL_MODE_AUTO) mode = table.flags & PIL_FLAG_MODE_MASK;
        if (mode == PIL_MODE_AUTO) mode = PIL_MODE_HIDDEN;

        for (bool first = true;; first = false) {
            // The first pass asks only when a reprompt is pending, or in query mode for a value
            // that does not come from the command line. Every later pass asks.
            const bool asks = !first || entry.reprompt ||
                              ((mode & PIL_MODE_QUERY) && !(entry.type_flags & PIL_VALUE_FROM_CMDLINE));
            if (asks && PILUnattended == 1) return PIL_fail(PIL_ERR_FREAD, neededValue(table, index));
            // With PILQueryMode 0, nobody is asked, and the stored text is used.
            const bool prompt = PILQueryMode == 1 && asks;
            bool answered = false;
            std::string text;
            if (prompt) {
                // A pending reprompt is cleared as soon as it is asked.
                entry.reprompt = 0;
                PIL_show_prompt(PIL_compose_prompt(table, index));
                std::string answer;
                if (PIL_read_answer(answer) != PIL_OK) return PIL_ERR_FREAD;
                // An answer holding a control character is refused and asked again without being
                // stored.
                if (PIL_control_character(answer)) {
                    PIL_log_error("Invalid parameter value", PIL_BAD_ARG);
                    continue;  // asked again
                }
                // An empty answer keeps the stored value. An answer equal to the empty-string
                // template stands for "" unless the file's flags turn that off.
                if (!answer.empty()) {
                    answered = true;
                    text = answer;
                    const std::string empty = PILEmptyStringTemplate ? *PILEmptyStringTemplate : kEmptyAnswer;
                    if (!(table.flags & PIL_FLAG_NO_EMPTY_TEMPLATE) && answer == empty) text.clear();
                }
            }
            if (!answered) text = *entry.value;
            std::string resolved;
            PILValue value;
            // The answer, or the stored text, is resolved and converted, then put back with a
            // check. Only an answer marks the parameter as changed.
            int code = PIL_indir2string(table, 0, resolved, text);
            if (code == PIL_OK) code = PIL_string2value(resolved, type, value);
            if (code == PIL_OK)
                code = PIL_put_value(table, index, type, value, text, PIL_PUT_CHECK | (answered ? PIL_PUT_MARK : 0u));
            if (code == PIL_OK) {
                result = value;
                return PIL_OK;
            }
            // Without prompting, an invalid value fails at once with a detail. When prompting, it
            // is logged and the loop asks again.
            if (PILQueryMode == 0 || PILUnattended == 1) {
                const char* message = PIL_err_handler(code);
                return PIL_fail(code, "the value '" + text + "' of parameter " + *entry.name + " is invalid (" +
                                          (message ? message : "error " + std::to_string(code)) +
                                          ") and prompting is off");
            }
            PIL_log_error("Invalid parameter value", code);
        }
    });
}

int PIL_get_as_string(PILParamTable& table, const char* name, std::string& result) {
    if (!name) return PIL_NUL_PTR;
    if (!*name) return PIL_BAD_ARG;
    if (PIL_check_pfile(table) != PIL_OK) return PIL_BAD_ARG;
    int index = 0;
    if (PIL_find_name(table, name, index) != PIL_OK) {
        PILLastNotFoundName = PIL_cut(name);
        return PIL_NOT_FOUND;
    }
    if (const int code = PIL_check_par(table, index)) return code;
    const std::size_t at = static_cast<std::size_t>(index);
    // The type is switched to string for the read, so any parameter can be read as text. Its
    // limits are then checked as texts, and the type is restored whatever the read returns.
    const unsigned saved = table.entries[at].type_code;
    table.entries[at].type_code = PIL_TYPE_STRING;
    PILValue value;
    const int code = PIL_get_by_value(table, name, value, PIL_TYPE_STRING);
    table.entries[at].type_code = saved;
    if (code != PIL_OK) return code;
    // The result is the stored text, unresolved, not the value that the read converted.
    result = PIL_cut(*table.entries[at].value);
    return PIL_OK;
}

}  // namespace pil

// ---------------------------------------------------------------------------
// Public interface
// ---------------------------------------------------------------------------

using namespace pil;

namespace {

void copyText(const std::string& text, char* out) {
    // The caller's buffer must take the cut text and its terminating NUL.
    const std::string cut = PIL_cut(text);
    std::memcpy(out, cut.c_str(), cut.size() + 1);
}

int reportRead(const char* format_head, const char* name, int code) {
    // The log context reads, for example, "PIL_get_int(name)". Every result, success included,
    // goes to PIL_log_error.
    const std::string context = std::string(format_head) + "(" + (name ? name : "(null)") + ")";
    PIL_log_error(context.c_str(), code);
    return code;
}

// The output is stored only on success, so on failure the caller's variable keeps its earlier
// content.
template <class Store>
int typedRead(const char* context, const char* name, unsigned type, Store store) {
    PILValue value;
    const int code = PIL_get_by_value(PILDefaultPFile, name, value, type);
    if (code == PIL_OK) store(value);
    return reportRead(context, name, code);
}

int typedPut(const char* name, unsigned type, const PILValue& value) {
    return PIL_put_by_value(PILDefaultPFile, name, type, value);
}

// A vector read: the vector state is set while the string is read, so that a
// malformed vector is an invalid value (and asked for again when prompting).
template <class Parse>
int vectorRead(const char* name, int type, int length, int variable, const std::string& context, Parse parse) {
    // The vector state is reset right after the read, whatever its result. parse then fills the
    // output from the text that was accepted.
    PILVectorType = type;
    PILVectorLen = length;
    PILVectorVarMode = variable;
    PILValue value;
    int code = PIL_get_by_value(PILDefaultPFile, name, value, PIL_TYPE_STRING);
    PILVectorType = PIL_TYPE_STRING;
    PILVectorLen = 0;
    PILVectorVarMode = 0;
    if (code == PIL_OK) code = parse(value.text.c_str());
    PIL_log_error(context.c_str(), code);
    return code;
}

std::string fixedContext(const char* function, const char* name, int n) {
    return std::string(function) + "(" + (name ? name : "(null)") + ", " + std::to_string(n) + ")";
}

std::string varContext(const char* function, const char* name) {
    return std::string(function) + "(" + (name ? name : "(null)") + ")";
}

int verifyArgMode1(const PILParamTable& table) {
    const int words = table.argc;
    // Every word is checked, word 0 included. A word starting with '=' names the word before it,
    // "name=value" names the part before its first assigning '=', and any other word is skipped.
    for (int i = 0; i < words; ++i) {
        const std::string word = PIL_cut(table.argv[static_cast<std::size_t>(i)]);
        if (isServerModeWord(word)) continue;
        std::string name;
        const int equal = PIL_find_equal(word);
        if (!word.empty() && word[0] == '=') {
            if (i == 0) continue;
            name = PIL_cut(table.argv[static_cast<std::size_t>(i - 1)]);
        } else if (equal > 0) {
            name = word.substr(0, static_cast<std::size_t>(equal));
        } else {
            continue;
        }
        // Names containing '[' are never checked, and names must match a parameter exactly, with
        // case.
        if (name.find('[') != std::string::npos || isNamedParameter(table, name)) continue;
        std::string all = "PILVerifyCmdLine :";
        for (int k = 0; k < words; ++k) all += " " + table.argv[static_cast<std::size_t>(k)];
        PIL_log_error(all.c_str(), PIL_BOGUS_CMDLINE);
        PIL_log_error(("PILVerifyCmdLine : bogus parameter name = " + name).c_str(), PIL_BOGUS_CMDLINE);
        return PIL_BOGUS_CMDLINE;
    }
    return PIL_OK;
}

int verifyArgMode0(const PILParamTable& table) {
    const int words = table.argc;
    for (int i = 1; i < words; ++i) {
        const std::string word = PIL_cut(table.argv[static_cast<std::size_t>(i)]);
        if (isServerModeWord(word)) continue;
        const int equal = PIL_find_equal(word);
        std::string name;
        int skip = 0;
        // A word without '=' is a name only when the next word starts with '='. skip jumps over
        // "=5" (1) or over "=" and its value (2); for example, {"tool","x","=","5"} checks x and
        // continues after "5".
        if (equal < 0) {
            if (i + 1 >= words) continue;
            const std::string& next = table.argv[static_cast<std::size_t>(i + 1)];
            if (next.empty() || next[0] != '=') continue;  // a positional value
            name = word;
            skip = next.size() > 1 ? 1 : 2;
        } else {
            name = word.substr(0, static_cast<std::size_t>(equal));
            // "x=" has its value in the next word, which is skipped.
            if (static_cast<std::size_t>(equal) + 1 == word.size()) skip = 1;
        }
        if (name.find('[') == std::string::npos && !isNamedParameter(table, name)) {
            PIL_log_error(("PILVerifyCmdLine : bogus parameter name = " + name).c_str(), PIL_BOGUS_CMDLINE);
            return PIL_BOGUS_CMDLINE;
        }
        i += skip;
    }
    return PIL_OK;
}

void detectServerMode(int argc, char** argv) {
    int flag = 0;
    // When a ServerMode parameter can be read, a later -s or -c overrides it, the first of them
    // found. Otherwise the first of the listed words decides, and the default is 0.
    if (PILGetBool("ServerMode", &flag) == PIL_OK) {
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "-s") == 0) { flag = 1; break; }
            if (std::strcmp(argv[i], "-c") == 0) { flag = 0; break; }
        }
    } else {
        flag = 0;
        static const std::pair<const char*, int> kWords[] = {
            {"-c", 0}, {"-s", 1}, {"ServerMode=n", 0}, {"ServerMode=y", 1}, {"ServerMode=no", 0}, {"ServerMode=yes", 1}};
        bool found = false;
        for (int i = 1; i < argc && !found; ++i) {
            for (const auto& [word, value] : kWords) {
                if (std::strcmp(argv[i], word) == 0) {
                    flag = value;
                    found = true;
                    break;
                }
            }
        }
    }
    PILRunMode = flag;
    PILServerState = flag == 1 ? 0 : 1;
}

bool tableOpen() { return PIL_check_pfile(PILDefaultPFile) == PIL_OK; }

// Finds the existing user and system copies as PIL_find_pfiles does, but
// without its probe for a directory that could take a new user copy: nothing
// is created, not even for a moment.
int findExistingPfiles(const std::string& module, std::string& user_path, std::string& system_path) {
    // A direct module path is used only when that file exists, and at least one of the two copies
    // must exist.
    user_path.clear();
    system_path.clear();
    const std::string file = PIL_pfile_name(module);
    std::string users = ".", systems;
    if (const char* pfiles = std::getenv("PFILES")) {
        const std::string value = pfiles;
        const std::size_t semicolon = value.find(';');
        users = value.substr(0, semicolon);
        if (semicolon != std::string::npos) systems = value.substr(semicolon + 1);
    }
    const std::size_t slash = module.rfind('/');
    if (slash != std::string::npos) {
        users = module.substr(0, slash) + ":" + users;
        if (module.size() > 3 && module.find(".par") == module.size() - 4 &&
            PIL_verify_access(module.substr(slash + 1), module.substr(0, slash), PIL_ACCESS_EXISTS, nullptr) == PIL_OK)
            user_path = PIL_cut(module);
    }
    std::string directory;
    if (PIL_traverse_token(file, systems, directory, PIL_ACCESS_EXISTS) == PIL_OK)
        system_path = PIL_cut(directory + "/" + file);
    if (user_path.empty() && PIL_traverse_token(file, users, directory, PIL_ACCESS_EXISTS) == PIL_OK)
        user_path = PIL_cut(directory + "/" + file);
    if (user_path.empty() && system_path.empty())
        return PIL_fail(PIL_NO_FILE, "no parameter file " + file + " in PFILES (" + pfilesShown() + ")");
    return PIL_OK;
}

}  // namespace

extern "C" {

int PIL_cfitsio_root_name(char* text) {
    // Returns PIL_ROOT_EMPTY, PIL_ROOT_DASH, PIL_ROOT_STDIN or PIL_ROOT_FILE; this function never
    // reports PIL_ROOT_STDOUT.
    if (!text) return PIL_ROOT_EMPTY;
    const char* p = text;
    while (*p == ' ') ++p;
    if (!*p) return PIL_ROOT_EMPTY;
    if (*p == '-') return PIL_ROOT_DASH;
    auto starts = [&](const char* prefix) { return std::strncmp(p, prefix, std::strlen(prefix)) == 0; };
    if (starts("stdin") || starts("STDIN")) return PIL_ROOT_STDIN;
    // Names with these prefixes are plain files, and their text is left unchanged.
    for (const char* remote : {"ftp:", "http:", "root:", "mem:", "shmem:"})
        if (starts(remote)) return PIL_ROOT_FILE;
    if (starts("disk:") || starts("file:")) {
        p += 5;
        if (starts("//")) p += 2;
    }
    const std::size_t length = std::strcspn(p, "([ ");
    if (length == 0) return PIL_ROOT_EMPTY;
    std::memmove(text, p, length);
    text[length] = '\0';
    if (length >= 3) {
        std::size_t digits = 0;
        while (digits < length && text[length - 1 - digits] >= '0' && text[length - 1 - digits] <= '9') ++digits;
        const std::size_t plus = length - 1 - digits;
        // A '+' followed by one to five digits is removed only when something comes before it, so
        // "+12" stays whole.
        if (digits >= 1 && digits <= 5 && digits < length && plus > 0 && text[plus] == '+') text[plus] = '\0';
    }
    return PIL_ROOT_FILE;
}

int PILInit(int argc, char** argv) {
    PILErrorDetail.clear();
    if (argc <= 0) return PIL_BAD_ARG;
    if (!argv) return PIL_NUL_PTR;
    for (int i = 0; i < argc; ++i)
        if (!argv[i]) return PIL_NUL_PTR;
    // A second init while a table is loaded is refused, and the loaded table is left untouched.
    if (tableOpen()) return PIL_fail(PIL_BAD_ARG, "the parameter library is already open");
    PILLoggerFunction = nullptr;
    const int code = guarded([&]() -> int {
        const std::vector<std::string> words(argv, argv + argc);
        // A module name set earlier by PILSetModuleName wins over argv[0].
        if (PILModuleName.empty()) PILModuleName = PIL_cut(afterLastSlash(words[0]));
        std::string user, system;
        const int located = PIL_find_pfiles(PILModuleName, user, system);
        PILUsrPFile = user;
        PILSysPFile = system;
        if (located != PIL_OK) {
            PILModuleName.clear();
            return located;
        }
        return PIL_load_pfiles(PILUsrPFile, PILSysPFile, argc, words);
    });
    if (code != PIL_OK) {
        // After memory exhaustion, a partly loaded table is released, so a later init can start
        // again.
        if (code == PIL_NO_MEM) releaseTable(PILDefaultPFile);
        return code;
    }
    // Runs only after a successful load, because it may read the ServerMode parameter.
    detectServerMode(argc, argv);
    return PIL_OK;
}

int PILInitReadOnly(int argc, char** argv) {
    PILErrorDetail.clear();
    if (argc <= 0) return PIL_BAD_ARG;
    if (!argv || !argv[0]) return PIL_NUL_PTR;
    if (tableOpen()) return PIL_fail(PIL_BAD_ARG, "the parameter library is already open");
    PILLoggerFunction = nullptr;
    const int code = guarded([&]() -> int {
        if (PILModuleName.empty()) PILModuleName = PIL_cut(afterLastSlash(argv[0]));
        std::string user, system;
        const int located = findExistingPfiles(PILModuleName, user, system);
        PILUsrPFile = user;
        PILSysPFile = system;
        if (located != PIL_OK) {
            PILModuleName.clear();
            return located;
        }
        std::time_t user_time = 0, system_time = 0;
        // The user copy is chosen only when it is strictly newer than the system copy, or when no
        // system copy exists.
        const bool userNewer = !user.empty() && (system.empty() || (PIL_get_mod_time(user, user_time) == PIL_OK &&
                                                                    PIL_get_mod_time(system, system_time) == PIL_OK &&
                                                                    user_time > system_time));
        // Only argv[0] is passed, so the command line gives no values. With read_write 0, a flush
        // never writes.
        const std::vector<std::string> words = {argv[0]};
        const int opened = PIL_pfile_open(userNewer ? user : system, 1, words, 0, kSystemAttempts, PILDefaultPFile);
        if (opened != PIL_OK) releaseTable(PILDefaultPFile);
        return opened;
    });
    if (code == PIL_NO_MEM) releaseTable(PILDefaultPFile);
    return code;
}

const char* PILGetErrorDetail(void) { return PILErrorDetail.c_str(); }

int PILClose(int status) {
    // Status 0 saves the parameters. The module name, version and logger are cleared even when no
    // table is loaded.
    const int code = tableOpen() ? PIL_pfile_close(PILDefaultPFile, status) : PIL_BAD_ARG;
    PILModuleName.clear();
    PILModuleVersion.clear();
    PILLoggerFunction = nullptr;
    return code;
}

int PILSetModuleName(const char* name) {
    if (name) PILModuleName = PIL_cut(name);
    return PIL_OK;
}

int PILSetModuleVersion(const char* version) {
    // A null version is stored as "version unspecified".
    PILModuleVersion = PIL_cut(version ? version : "version unspecified");
    return PIL_OK;
}

int PILReloadParameters(void) {
    if (!tableOpen()) return PIL_BAD_ARG;
    return PIL_reload_parameters(PILDefaultPFile);
}

int PILFlushParameters(void) { return PIL_flush_parameters(PILDefaultPFile); }

int PILVerifyCmdLine(void) {
    const PILParamTable& table = PILDefaultPFile;
    // With no loaded table, or no words at all, the result is PIL_NOT_FOUND.
    if (!tableOpen() || table.argc <= 0) return PIL_NOT_FOUND;
    if (table.argv.size() < static_cast<std::size_t>(table.argc)) return PIL_NUL_PTR;
    return guarded([&]() -> int { return PILCmndArgMode == 1 ? verifyArgMode1(table) : verifyArgMode0(table); });
}

int PILSetLoggerFunction(PILLoggerFn function) {
    PILLoggerFunction = function;
    return PIL_OK;
}

int PILLockPFile(void) { return PIL_OK; }
int PILUnlockPFile(void) { return PIL_OK; }

int PILGetBool(const char* name, int* result) {
    if (!result) return PIL_NUL_PTR;
    return typedRead("PIL_get_bool", name, PIL_TYPE_BOOL, [&](const PILValue& v) { *result = v.integer; });
}

int PILGetInt(const char* name, int* result) {
    if (!result) return PIL_NUL_PTR;
    return typedRead("PIL_get_int", name, PIL_TYPE_INT, [&](const PILValue& v) { *result = v.integer; });
}

int PILGetReal(const char* name, double* result) {
    if (!result) return PIL_NUL_PTR;
    return typedRead("PIL_get_real", name, PIL_TYPE_REAL, [&](const PILValue& v) { *result = v.real; });
}

int PILGetReal4(const char* name, float* result) {
    if (!result) return PIL_NUL_PTR;
    // The value is read as a real and narrowed to float, so the log context is the one PILGetReal
    // uses.
    return typedRead("PIL_get_real", name, PIL_TYPE_REAL,
                     [&](const PILValue& v) { *result = static_cast<float>(v.real); });
}

int PILGetString(const char* name, char* result) {
    if (!result) return PIL_NUL_PTR;
    return typedRead("PIL_get_string", name, PIL_TYPE_STRING, [&](const PILValue& v) { copyText(v.text, result); });
}

int PILGetFname(const char* name, char* result) {
    if (!result) return PIL_NUL_PTR;
    return typedRead("PIL_get_fname", name, PIL_TYPE_FNAME, [&](const PILValue& v) { copyText(v.text, result); });
}

int PILGetDOL(const char* name, char* result) {
    if (!result) return PIL_NUL_PTR;
    return typedRead("PIL_get_dol", name, PIL_TYPE_DOL, [&](const PILValue& v) { copyText(v.text, result); });
}

int PILGetAsString(const char* name, char* result) {
    if (!result) return PIL_NUL_PTR;
    std::string text;
    const int code = guarded([&]() -> int { return PIL_get_as_string(PILDefaultPFile, name, text); });
    if (code == PIL_OK) copyText(text, result);
    return reportRead("PIL_get_as_string", name, code);
}

// Every put goes through PIL_put_by_value: the value is range-checked, stored as text and marked
// as changed.
int PILPutBool(const char* name, int value) {
    PILValue v;
    v.integer = value;
    return typedPut(name, PIL_TYPE_BOOL, v);
}

int PILPutInt(const char* name, int value) {
    PILValue v;
    v.integer = value;
    return typedPut(name, PIL_TYPE_INT, v);
}

int PILPutReal(const char* name, double value) {
    PILValue v;
    v.real = value;
    return typedPut(name, PIL_TYPE_REAL, v);
}

int PILPutString(const char* name, const char* value) {
    if (!value) return PIL_BAD_ARG;
    return guarded([&]() -> int {
        PILValue v;
        v.text = PIL_cut(value);
        return typedPut(name, PIL_TYPE_STRING, v);
    });
}

int PILPutFname(const char* name, const char* value) {
    if (!value) return PIL_BAD_ARG;
    return guarded([&]() -> int {
        PILValue v;
        v.text = PIL_cut(value);
        return typedPut(name, PIL_TYPE_FNAME, v);
    });
}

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

int PILSetReprompt(const char* name, int flag) {
    if (!name) return PIL_NUL_PTR;
    if (!tableOpen()) return PIL_BAD_ARG;
    int index = 0;
    const int code = PIL_find_name(PILDefaultPFile, name, index);
    if (code != PIL_OK) return code;
    // The next PIL_get_by_value of this parameter asks once, even when it would not otherwise ask.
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

// ---- vectors ----

int PILCheckIntVector(const char* text, int n, int* result) { return checkFixedVector(text, n, result, scanInt); }
// A null result only checks the text. The variable forms write the count read back into *n.
int PILCheckIntVarVector(const char* text, int* n, int* result) { return checkVarVector(text, n, result, scanInt); }
int PILCheckRealVector(const char* text, int n, double* result) { return checkFixedVector(text, n, result, scanDouble); }
int PILCheckRealVarVector(const char* text, int* n, double* result) { return checkVarVector(text, n, result, scanDouble); }
int PILCheckReal4Vector(const char* text, int n, float* result) { return checkFixedVector(text, n, result, scanFloat); }
int PILCheckReal4VarVector(const char* text, int* n, float* result) { return checkVarVector(text, n, result, scanFloat); }

int PILGetIntVector(const char* name, int n, int* result) {
    if (!result) return PIL_NUL_PTR;
    // A negative count is refused before anything is read, because the vector check relies on it.
    if (n < 0) return PIL_BAD_ARG;
    return vectorRead(name, PIL_TYPE_INT, n, 0, fixedContext("PILGetIntVector", name, n),
                      [&](const char* text) { return PILCheckIntVector(text, n, result); });
}

int PILGetIntVarVector(const char* name, int* n, int* result) {
    if (!n) return PIL_BAD_ARG;
    if (!result) return PIL_NUL_PTR;
    return vectorRead(name, PIL_TYPE_INT, *n, 1, varContext("PILGetIntVarVector", name),
                      [&](const char* text) { return PILCheckIntVarVector(text, n, result); });
}

int PILGetRealVector(const char* name, int n, double* result) {
    if (!result) return PIL_NUL_PTR;
    if (n < 0) return PIL_BAD_ARG;
    return vectorRead(name, PIL_TYPE_REAL, n, 0, fixedContext("PILGetRealVector", name, n),
                      [&](const char* text) { return PILCheckRealVector(text, n, result); });
}

int PILGetRealVarVector(const char* name, int* n, double* result) {
    if (!n) return PIL_BAD_ARG;
    if (!result) return PIL_NUL_PTR;
    return vectorRead(name, PIL_TYPE_REAL4, *n, 1, varContext("PILGetRealVarVector", name),
                      [&](const char* text) { return PILCheckRealVarVector(text, n, result); });
}

int PILGetReal4Vector(const char* name, int n, float* result) {
    if (!result) return PIL_NUL_PTR;
    if (n < 0) return PIL_BAD_ARG;
    return vectorRead(name, PIL_TYPE_REAL4, n, 0, fixedContext("PILGetReal4Vector", name, n),
                      [&](const char* text) { return PILCheckReal4Vector(text, n, result); });
}

int PILGetReal4VarVector(const char* name, int* n, float* result) {
    if (!n) return PIL_BAD_ARG;
    if (!result) return PIL_NUL_PTR;
    return vectorRead(name, PIL_TYPE_REAL4, *n, 1, varContext("PILGetReal4VarVector", name),
                      [&](const char* text) { return PILCheckReal4VarVector(text, n, result); });
}

// ---- table services and settings ----

int PILGetNumParameters(int* count) {
    // Entries include blank, comment and malformed lines; PILGetParameter accepts any index below
    // this count.
    if (!count) return PIL_NUL_PTR;
    if (!tableOpen()) return PIL_BAD_ARG;
    *count = PILDefaultPFile.count();
    return PIL_OK;
}

int PILGetParameter(int index, ::PILParamEntry* entry, int* minmax, void* min, void* max) {
    if (!entry || !minmax || !min || !max) return PIL_NUL_PTR;
    if (!tableOpen()) return PIL_BAD_ARG;
    const PILParamTable& table = PILDefaultPFile;
    if (index < 0 || index >= table.count()) return PIL_BAD_ARG;
    return guarded([&]() -> int {
        const pil::PILParamEntry& e = table.entries[static_cast<std::size_t>(index)];
        // The text pointers point into the table's own strings and stay valid only until the table
        // changes or is closed.
        auto text = [](const std::optional<std::string>& t) { return t ? t->c_str() : nullptr; };
        *entry = ::PILParamEntry{text(e.line), text(e.name), text(e.type), text(e.mode), text(e.value),
                                 text(e.min), text(e.max), text(e.prompt), e.type_code, e.mode_bits,
                                 e.type_flags, e.modified, e.kind, e.reprompt};
        *minmax = 0;
        PILValue low, high;
        std::vector<PILValue> list;
        int count = 0;
        if (e.kind != PIL_KIND_PARAM || PIL_get_enum_range(table, index, low, high, list, count) != PIL_OK)
            return PIL_OK;
        if (count >= 0) {
            *minmax = 2;
            return PIL_OK;
        }
        *minmax = 1;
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
                // Text limits are copied with their terminating NUL, so the buffers must take a
                // full line.
                copyText(low.text, static_cast<char*>(min));
                copyText(high.text, static_cast<char*>(max));
                break;
        }
        return PIL_OK;
    });
}

int PILGetParFilename(char** path) {
    if (!path) return PIL_NUL_PTR;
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

int PILPutLearnedText(const char* name, const char* text) {
    if (!name || !text) return PIL_NUL_PTR;
    if (!tableOpen()) return PIL_BAD_ARG;
    return guarded([&]() -> int {
        PILParamTable& table = PILDefaultPFile;
        int index = 0;
        if (const int code = PIL_find_name(table, name, index)) return code;
        pil::PILParamEntry& entry = table.entries[static_cast<std::size_t>(index)];
        const unsigned type = entry.type_code;
        // This relies on the type codes' order: only types from boolean to file name can be
        // learned.
        if (type < PIL_TYPE_BOOL || type > PIL_TYPE_FNAME) return PIL_NOT_IMPLEMENTED;
        PILValue value;
        if (const int code = PIL_string2value(text, type, value)) return code;
        const int code = PIL_put_by_value(table, name, type, value);
        // Only the mode bits change: the mode text is left as written, while a flush now writes
        // this parameter back.
        if (code == PIL_OK) entry.mode_bits |= PIL_MODE_LEARN;
        return code;
    });
}

int PILSetReadlinePromptMode(int mode) {
    int code = PIL_BAD_ARG;
    if (mode == 0 || mode == 1) {
        PILReadlinePromptMode = mode;
        code = PIL_OK;
    }
    // Every result, success included, goes to PIL_log_error.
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
    // A negative count is refused; each accepted word is copied and counted.
    if (!text || PILF90argc < 0) return PIL_BAD_ARG;
    return guarded([&]() -> int {
        PILF90argv.emplace_back(text);
        ++PILF90argc;
        return PIL_OK;
    });
}

int PILF90DeleteArgs(void) {
    if (PILF90argc < 0 || (PILF90argc > 0 && PILF90argv.empty())) return PIL_BAD_ARG;
    PILF90argv.clear();
    PILF90argv.shrink_to_fit();
    PILF90argc = 0;
    return PIL_OK;
}

int PILF90Init(void) {
    return guarded([&]() -> int {
        std::vector<char*> words;
        // The pointers point into the stored words, and the array ends with a null. PILInit copies
        // the words while the array is alive.
        for (std::string& word : PILF90argv) words.push_back(word.data());
        words.push_back(nullptr);
        return PILInit(PILF90argc, words.data());
    });
}

int PILF90Close(int status) {
    const int closed = PILClose(status);
    // The arguments are deleted even when closing fails, and the close's error takes priority.
    const int deleted = PILF90DeleteArgs();
    return closed != PIL_OK ? closed : deleted;
}

}  // extern "C"
