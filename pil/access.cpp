// Typed access: conversions, ranges and enumerations, root names and file
// access, putting values with their checks, and reading values with prompts.
#include "access.h"

#include "cmdline.h"
#include "format.h"
#include "pil_sys.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace pil {

namespace {

// The answer that stands for an empty value when no PILEmptyStringTemplate is set: two double
// quotes.
const char* const kEmptyAnswer = "\"\"";

}  // namespace

// Mirrors a "%d" conversion; out-of-range numbers are refused instead of wrapped.
bool scan_int(const char* text, int& value, const char*& end) {
    // errno is cleared so that an ERANGE seen below comes from this strtol only; the INT bounds
    // also refuse numbers that fit a long but not an int, such as 3000000000. On failure neither
    // value nor end is changed.
    errno = 0;
    char* stop = nullptr;
    const long number = std::strtol(text, &stop, 10);
    if (stop == text || errno == ERANGE || number < INT_MIN || number > INT_MAX) return false;
    value = static_cast<int>(number);
    end = stop;
    return true;
}

namespace {

// Unlike scan_int there is no range check, and value is written before the test, so a failed scan
// still leaves the converter's result in it.
template <class Real, class Convert>
bool scan_real(const char* text, Real& value, const char*& end, Convert convert) {
    char* stop = nullptr;
    value = convert(text, &stop);
    if (stop == text) return false;
    end = stop;
    return true;
}

}  // namespace

bool scan_double(const char* text, double& value, const char*& end) {
    return scan_real(text, value, end, [](const char* t, char** stop) { return std::strtod(t, stop); });
}

bool scan_float(const char* text, float& value, const char*& end) {
    return scan_real(text, value, end, [](const char* t, char** stop) { return std::strtof(t, stop); });
}

// The *text test stops at the terminator, which strchr would otherwise find inside kWhiteSpace.
const char* skip_space(const char* text) {
    while (*text && std::strchr(kWhiteSpace, *text)) ++text;
    return text;
}

// Checks text against the global vector settings: a fixed vector passes PILVectorLen as the
// required count, and a variable one passes it by address. A nonzero checker result becomes the
// type's bad-value code, with 4-byte reals reusing the real codes; other vector types pass.
int PIL_check_vector(const std::string& text) {
    int n = PILVectorLen;
    const char* t = text.c_str();
    const bool var = PILVectorVarMode == 1;
    switch (PILVectorType) {
        case PIL_TYPE_INT:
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

namespace {

// One number and nothing but white space after it.
template <class Number, class Scan>
bool scan_whole(const std::string& text, Number& number, Scan scan) {
    // Leading white space is left to the scanner; after the number only white space may follow, so
    // "12 " passes and "12x" is refused.
    const char* end = nullptr;
    return scan(text.c_str(), number, end) && !*skip_space(end);
}

}  // namespace

int PIL_string2value(const std::string& text, unsigned type, PILValue& result) {
    switch (type) {
        case PIL_TYPE_BOOL: {
            std::string lower = text;
            // Only yes, y, no and n, in any case, are accepted; "true" or "1" gives
            // PIL_BAD_VAL_BOOL.
            for (char& c : lower) c = lower_ascii(c);
            if (lower == "yes" || lower == "y") result.integer = 1;
            else if (lower == "no" || lower == "n") result.integer = 0;
            else return PIL_BAD_VAL_BOOL;
            return PIL_OK;
        }
        case PIL_TYPE_INT: {
            int number = 0;
            if (!scan_whole(text, number, scan_int)) return PIL_BAD_VAL_INT;
            result.integer = number;
            return PIL_OK;
        }
        case PIL_TYPE_REAL: {
            double number = 0;
            if (!scan_whole(text, number, scan_double)) return PIL_BAD_VAL_REAL;
            result.real = number;
            return PIL_OK;
        }
        case PIL_TYPE_STRING: {
            // A string is checked as a vector only while the vector type is not string itself.
            if (PILVectorType != PIL_TYPE_STRING)
                if (const int code = PIL_check_vector(text)) return code;
            result.text = PIL_cut(text);
            return PIL_OK;
        }
        case PIL_TYPE_FNAME:
        case PIL_TYPE_DOL: {
            std::string s = PIL_cut(text);
            // Only spaces are trimmed, at both ends: "  a b  " becomes "a b", and an all-space
            // value becomes empty.
            const std::size_t first = s.find_first_not_of(' ');
            if (first == std::string::npos) s.clear();
            else s = s.substr(first, s.find_last_not_of(' ') - first + 1);
            result.text = s;
            return PIL_OK;
        }
        default: return PIL_NOT_IMPLEMENTED;
    }
}

int PIL_value2string(const PILValue& value, unsigned type, std::string& text, std::size_t size) {
    // size counts a terminator, as for a C buffer, so the text is cut to size - 1 characters; a
    // real is written with up to 15 significant digits, so 0.1 gives "0.1".
    if (size < 1) return PIL_BAD_ARG;
    char buffer[64];
    switch (type) {
        case PIL_TYPE_BOOL: text = value.integer ? "yes" : "no"; break;
        case PIL_TYPE_INT:
            std::snprintf(buffer, sizeof buffer, "%d", value.integer);
            text = buffer;
            break;
        case PIL_TYPE_REAL:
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
    const ParamRecord& entry = table.entries[static_cast<std::size_t>(index)];
    std::string low, high;
    // Both ends go through indirection first (slots 1 and 2), then through conversion with the
    // entry's type; any failure here is what PIL_get_enum_range takes to mean "not a range".
    if (const int code = PIL_indir2string(table, 1, low, *entry.min)) return code;
    if (const int code = PIL_indir2string(table, 2, high, *entry.max)) return code;
    if (const int code = PIL_string2value(low, entry.type_code, min)) return code;
    if (const int code = PIL_string2value(high, entry.type_code, max)) return code;
    // Reversed ends are refused; text ends must both be non-empty and compare in byte order.
    // Booleans and other types pass unchecked.
    switch (entry.type_code) {
        case PIL_TYPE_INT:
            if (max.integer < min.integer) return PIL_BAD_ARG;
            break;
        case PIL_TYPE_REAL:
            if (max.real < min.real) return PIL_BAD_ARG;
            break;
        case PIL_TYPE_STRING:
        case PIL_TYPE_FNAME:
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
        // count -1 marks a range; otherwise the min field must hold a list joined by '|', and the
        // max field must be empty.
        if (PIL_get_range(table, index, min, max) == PIL_OK) {
            count = -1;
            return PIL_OK;
        }
        if (const int code = PIL_check_par(table, index)) return code;
        const ParamRecord& entry = table.entries[static_cast<std::size_t>(index)];
        std::string items, high;
        PIL_indir2string(table, 1, items, *entry.min);
        PIL_indir2string(table, 2, high, *entry.max);
        if (items.find('|') == std::string::npos || !high.empty()) return PIL_BAD_ARG;
        std::size_t at = 0;
        // Splits on '|' and skips empty items: "1|2|" gives items 1 and 2, then an empty last item
        // at index 4, after which at is 5 and the loop ends. Each item is resolved and converted
        // with the entry's type, and one bad item refuses the whole list.
        while (at <= items.size()) {
            const std::size_t end = std::min(items.find('|', at), items.size());
            const std::string item = items.substr(at, end - at);
            at = end + 1;
            if (item.empty()) continue;
            std::string resolved;
            PILValue converted;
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
    // Without a root function, every name counts as a plain file.
    if (!PILRootFnameFunction) return PIL_ROOT_FILE;
    char buffer[PIL_LINESIZE];
    const std::string copy = PIL_cut(text);
    std::memcpy(buffer, copy.c_str(), copy.size() + 1);
    // The function may rewrite the name in place; what comes back is read up to kMaxText
    // characters.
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
    // The flags combine per root code: a plain file is tested for each requested flag, and an
    // all-blank name fails; standard input fails a writable or must-not-exist demand; standard
    // output fails a readable or must-not-exist demand; a dash fails only must-not-exist; any
    // other code fails.
    switch (code) {
        case PIL_ROOT_FILE: {
            const char* path = name.c_str();
            if (name.find_first_not_of(' ') == std::string::npos) ok = false;  // never a file
            else {
                if (exists && !PIL_file_exists(path)) ok = false;
                if (absent && PIL_file_exists(path)) ok = false;
                if (readable && !PIL_file_readable(path)) ok = false;
                if (writable && !PIL_file_writable(path)) ok = false;
            }
            break;
        }
        case PIL_ROOT_STDIN: ok = !absent && !writable; break;
        case PIL_ROOT_STDOUT: ok = !absent && !readable; break;
        case PIL_ROOT_DASH: ok = !absent; break;
        default: ok = false; break;
    }
    return ok ? PIL_OK : PIL_BAD_FILE_ACCESS;
}

namespace {

int check_number(const PILValue& value, unsigned type, const PILValue& min, const PILValue& max,
                const std::vector<PILValue>& list, int count) {
    // A count below zero means an inclusive range, so with 1 to 10 the value 10 passes and 11 is
    // off range; otherwise the value must equal a list item exactly, with reals compared by ==.
    if (count < 0) {
        if (type == PIL_TYPE_INT) return value.integer < min.integer || value.integer > max.integer ? PIL_OFF_RANGE : PIL_OK;
        return value.real < min.real || value.real > max.real ? PIL_OFF_RANGE : PIL_OK;
    }
    for (const PILValue& item : list) {
        if (type == PIL_TYPE_INT ? item.integer == value.integer : item.real == value.real) return PIL_OK;
    }
    return PIL_BAD_ENUM_VALUE;
}

int check_text(PILValue& value, bool fold_case, const PILValue& min, const PILValue& max,
              const std::vector<PILValue>& list, int count) {
    // A text range compares bytes: with a to m, "k" passes and "z" does not. In a list, strings
    // match in any case and the value is then uppercased, so "Blue" against red|blue comes back as
    // BLUE; file names must match exactly.
    if (count < 0) return min.text <= value.text && value.text <= max.text ? PIL_OK : PIL_OFF_RANGE;
    for (const PILValue& item : list) {
        if (fold_case ? equals_no_case(item.text, value.text) : item.text == value.text) {
            if (fold_case)
                for (char& c : value.text) c = upper_ascii(c);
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
        ParamRecord& entry = table.entries[static_cast<std::size_t>(index)];
        // A DOL value is kept in a string entry, so it is checked against the string type code.
        const unsigned wanted = type == PIL_TYPE_DOL ? PIL_TYPE_STRING : type;
        if (entry.type_code != wanted) return PIL_BAD_ARG;
        // Control characters are refused whether or not checking is asked for.
        if (const char* control = PIL_control_character(text))
            return PIL_fail(PIL_BAD_ARG, "the value for parameter " + *entry.name + " holds " + control +
                                             ", which a parameter file cannot keep");
        if (flags & PIL_PUT_CHECK) {
            const unsigned code = entry.type_code;
            // Types numbered above PIL_TYPE_FNAME have no check and are refused.
            if (code > PIL_TYPE_FNAME) return PIL_NOT_IMPLEMENTED;
            PILValue min, max;
            std::vector<PILValue> list;
            int count = 0;
            // A boolean has no range, and a parameter without a usable range or list is accepted
            // as it is.
            const bool limited = code != PIL_TYPE_BOOL &&
                                 PIL_get_enum_range(table, index, min, max, list, count) == PIL_OK;
            if (limited) {
                int result = PIL_OK;
                if (code == PIL_TYPE_INT || code == PIL_TYPE_REAL) result = check_number(value, code, min, max, list, count);
                else result = check_text(value, code == PIL_TYPE_STRING, min, max, list, count);
                if (result != PIL_OK) return result;
            }
            // File access is tested for every file name, with or without a range.
            if (code == PIL_TYPE_FNAME)
                if (const int result = PIL_check_file_access(entry.type_flags, value.text)) return result;
        }
        // The raw text is stored, not the converted value, so an uppercased list match changes
        // only what the caller gets back.
        entry.value = PIL_cut(text);
        // Marking flags both the entry and the table as changed.
        if (flags & PIL_PUT_MARK) {
            entry.modified |= PIL_VALUE_MODIFIED;
            table.flags |= PIL_FLAG_CHANGED;
        }
        return PIL_OK;
    });
}

namespace {

// The checks that open a put or a read by name; the detail of an earlier
// failure is cleared.
int check_call_by_name(const PILParamTable& table, const char* name) {
    // Cleared first, so that a failure reports only its own detail.
    PILErrorDetail.clear();
    if (!name) return PIL_NUL_PTR;
    if (!*name) return PIL_BAD_ARG;
    if (PIL_check_pfile(table) != PIL_OK) return PIL_BAD_ARG;
    return PIL_OK;
}

}  // namespace

int PIL_put_by_value(PILParamTable& table, const char* name, unsigned type, const PILValue& value) {
    if (const int code = check_call_by_name(table, name)) return code;
    return guarded([&]() -> int {
        int index = 0;
        if (PIL_find_name(table, name, index) != PIL_OK) return PIL_NOT_FOUND;
        if (const int code = PIL_check_par(table, index)) return code;
        // The type must match exactly here; unlike in PIL_put_value, a DOL request is not mapped
        // to string.
        if (table.entries[static_cast<std::size_t>(index)].type_code != type) return PIL_BAD_ARG;
        PILValue copy = value;
        copy.text = PIL_cut(copy.text);
        std::string text;
        // The value is turned into text of at most PIL_LINESIZE - 1 characters and stored through
        // PIL_put_value with checking and marking.
        if (const int code = PIL_value2string(copy, type, text, PIL_LINESIZE)) return code;
        return PIL_put_value(table, index, type, copy, text, PIL_PUT_CHECK | PIL_PUT_MARK);
    });
}

// Prompt text, then the range or enumeration as written in the file, then the
// stored value. Each part is at most 1999 characters; the whole is never cut.
std::string PIL_compose_prompt(const PILParamTable& table, int index) {
    // With name n, prompt Count, range 1 to 9 and value 5, this gives "Count <1 - 9> [5] : "; a
    // list shows the min field as written, such as "<a|b>"; an empty prompt falls back to the
    // name.
    const ParamRecord& entry = table.entries[static_cast<std::size_t>(index)];
    std::string prompt = (entry.prompt->empty() ? *entry.name : *entry.prompt) + " ";
    PILValue min, max;
    std::vector<PILValue> list;
    int count = 0;
    if (PIL_get_enum_range(table, index, min, max, list, count) == PIL_OK) {
        if (count < 0) prompt += "<" + *entry.min + " - " + *entry.max + "> ";
        else prompt += "<" + *entry.min + "> ";
    }
    prompt += "[" + *entry.value + "] : ";
    return prompt;
}

namespace {

// From the type as written in the file: a text read (PIL_get_as_string)
// changes the entry's type code for its duration.
const char* type_in_words(const std::string& type) {
    // The first letter decides, after an optional leading '*': "*i" reads as an integer, and an
    // empty type is a text.
    switch (type.empty() ? 's' : type[0] == '*' && type.size() > 1 ? type[1] : type[0]) {
        case 'b': return "yes or no";
        case 'i': return "an integer";
        case 'r': return "a real number";
        case 'f': return "a file name";
        default: return "a text";
    }
}

// What a parameter that would be asked for needs, for an unattended run.
std::string needed_value(const PILParamTable& table, int index) {
    // For name n, type i, range 1 to 9 and prompt Count, the need reads "an integer from 1 to 9:
    // Count".
    const ParamRecord& entry = table.entries[static_cast<std::size_t>(index)];
    std::string need = type_in_words(*entry.type);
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
    if (const int code = check_call_by_name(table, name)) return code;
    return guarded([&]() -> int {
        int index = 0;
        if (PIL_find_name(table, name, index) != PIL_OK) {
            PILLastNotFoundName = PIL_cut(name);
            return PIL_NOT_FOUND;
        }
        if (const int code = PIL_check_par(table, index)) return code;
        ParamRecord& entry = table.entries[static_cast<std::size_t>(index)];
        const unsigned wanted = type == PIL_TYPE_DOL ? PIL_TYPE_STRING : type;
        if (entry.type_code != wanted) return PIL_BAD_ARG;

        // The entry's own mode is used, else the table's mode bits, else hidden.
        unsigned mode = entry.mode_bits;
        if (mode == PIL_MODE_AUTO) mode = table.flags & PIL_FLAG_MODE_MASK;
        if (mode == PIL_MODE_AUTO) mode = PIL_MODE_HIDDEN;

        // The first pass asks only for a reprompt, or for a query-mode parameter that did not come
        // from the command line; every later pass, reached after a bad answer or value, asks
        // again.
        for (bool first = true;; first = false) {
            const bool asks = !first || entry.reprompt ||
                              ((mode & PIL_MODE_QUERY) && !(entry.type_flags & PIL_VALUE_FROM_CMDLINE));
            // An unattended run never waits for an answer: it fails, naming what the parameter
            // needs.
            if (asks && PILUnattended == 1) return PIL_fail(PIL_ERR_FREAD, needed_value(table, index));
            // Without query mode the stored value is used, even when asking was due.
            const bool prompt = PILQueryMode == 1 && asks;
            bool answered = false;
            std::string text;
            if (prompt) {
                entry.reprompt = 0;
                PIL_show_prompt(PIL_compose_prompt(table, index));
                std::string answer;
                if (PIL_read_answer(answer) != PIL_OK) return PIL_ERR_FREAD;
                if (PIL_control_character(answer)) {
                    PIL_log_error("Invalid parameter value", PIL_BAD_ARG);
                    continue;  // asked again
                }
                // An empty answer keeps the stored value; an answer equal to the empty template
                // stands for the empty string, unless the table turns the template off.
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
            // The text goes through indirection (slot 0), conversion and a checked put; only a
            // typed answer marks the entry as changed.
            int code = PIL_indir2string(table, 0, resolved, text);
            if (code == PIL_OK) code = PIL_string2value(resolved, type, value);
            if (code == PIL_OK)
                code = PIL_put_value(table, index, type, value, text, PIL_PUT_CHECK | (answered ? PIL_PUT_MARK : 0u));
            if (code == PIL_OK) {
                result = value;
                return PIL_OK;
            }
            // Without prompting, a bad value ends the read with its own message; with prompting,
            // it is logged and asked for again.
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
    // The entry reads as a string for the nested call, so that any type can be read as text, and
    // its type code is put back before any result is returned.
    const std::size_t at = static_cast<std::size_t>(index);
    const unsigned saved = table.entries[at].type_code;
    table.entries[at].type_code = PIL_TYPE_STRING;
    PILValue value;
    const int code = PIL_get_by_value(table, name, value, PIL_TYPE_STRING);
    table.entries[at].type_code = saved;
    if (code != PIL_OK) return code;
    // The result is the stored text, cut, not the converted value.
    result = PIL_cut(*table.entries[at].value);
    return PIL_OK;
}

}  // namespace pil
