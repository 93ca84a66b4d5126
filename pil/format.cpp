// The line format of parameter files: reading and splitting lines, the
// checks of names, types and modes, indirections, and rebuilding lines.
#include "format.h"

#include "cmdline.h"
#include "pil_sys.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace pil {

namespace {

// A first line of a single NUL byte is waited on for this many seconds in
// all; every writer of these files replaces them by rename, so the wait only
// covers a file system that shows a new file before its contents.
constexpr int kNulWaits = 3;
constexpr int kChainSteps = 10;

// A line with its escapes carried out: `literal[i]` marks a character that
// came after a backslash and so never separates, quotes or is trimmed.
struct DecodedLine {
    std::string chars;
    std::vector<bool> literal;
};

DecodedLine decode_escapes(const std::string& line) {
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
bool split_fields(const DecodedLine& in, std::vector<std::string>& fields) {
    const std::size_t n = in.chars.size();
    auto is = [&](std::size_t k, char c) { return !in.literal[k] && in.chars[k] == c; };
    auto blank = [&](std::size_t k) { return !in.literal[k] && is_blank(in.chars[k]); };
    auto take = [&](std::size_t start, std::size_t stop) {
        while (stop > start && blank(stop - 1)) --stop;
        return in.chars.substr(start, stop - start);
    };
    fields.assign(7, std::string());
    std::size_t i = 0;
    for (int f = 0; f < 7; ++f) {
        while (i < n && blank(i)) ++i;
        if (i == n) return f == 6;  // six fields taken: the prompt is empty
        if (is(i, '"') || is(i, '\'')) {
            const char quote = in.chars[i++];
            const std::size_t start = i;
            while (i < n && !is(i, quote)) ++i;
            fields[f] = take(start, i);
            if (i == n) return f == 6;  // unmatched quote: accepted only in the prompt
            ++i;
            if (f == 6) return true;
            while (i < n && blank(i)) ++i;
            if (i == n) return false;
            if (is(i, ',')) ++i;  // otherwise the next field starts right here
        } else {
            const std::size_t start = i;
            while (i < n && !is(i, ',')) ++i;
            fields[f] = take(start, i);
            if (f == 6) return true;
            if (i == n) return false;
            ++i;
        }
    }
    return true;
}

// Writes a text back so that reading the rebuilt line yields the same text.
std::string escape_field(const std::string& text, bool quoted) {
    std::size_t first = 0;
    while (first < text.size() && is_blank(text[first])) ++first;
    // Trailing blanks are counted on their own: in a text of blanks only,
    // every blank is trailing and must be escaped to survive a quoted field.
    std::size_t last = text.size();
    while (last > 0 && is_blank(text[last - 1])) --last;
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        bool escape = c == '"' || c == '\\';
        if (is_blank(c) && (i >= last || (!quoted && i < first))) escape = true;
        if (!quoted && (c == ',' || (i == first && c == '\''))) escape = true;
        if (escape) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_no_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::size_t skip_white(const std::string& text, std::size_t at) {
    const std::size_t next = text.find_first_not_of(kWhiteSpace, at);
    return next == std::string::npos ? text.size() : next;
}

std::string after_last_slash(const std::string& text) {
    const std::size_t slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// Reads one line whole, through its newline. A line is never split: were it
// cut, its rest would be read as a line of its own, so that text inside a
// long comment could become a live parameter. A comment is taken whatever its
// length; any other line longer than 1999 characters (up to its first
// carriage return or newline) fails the load. A file holding a single NUL
// byte is waited on for a few seconds, then fails the load.
int PIL_read_line(PILParamTable& table, std::string& buffer, int index) {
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
            tooLong = raw[0] != '#' && raw.size() > kMaxText && raw.find('\r') == std::string::npos;
        }
        if (raw.empty() && !newline) return PIL_ERR_FREAD;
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
        buffer.assign(raw.c_str());
        return PIL_OK;
    }
}

int PIL_check_name(const std::string& name) {
    if (name.empty()) return PIL_BAD_NAME;
    const char first = name[0];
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
    bits |= found;
    return PIL_OK;
}

int PIL_mode2string(unsigned bits, std::string& out) {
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

void PIL_init_param(ParamRecord& entry) { entry = ParamRecord(); }

void PIL_free_entry(ParamRecord& entry) { PIL_init_param(entry); }

int PIL_append_param(PILParamTable& table, const ParamRecord& entry) {
    return guarded([&]() -> int {
        table.entries.push_back(entry);
        return PIL_OK;
    });
}

int PIL_delete_param(PILParamTable& table, int index) {
    if (index < 0 || index >= table.count()) return PIL_BAD_ARG;
    table.entries.erase(table.entries.begin() + index);
    table.entries.shrink_to_fit();
    return PIL_OK;
}

int PIL_find_name(const PILParamTable& table, const std::string& name, int& index) {
    for (std::size_t i = 0; i < table.entries.size(); ++i) {
        const ParamRecord& entry = table.entries[i];
        if (entry.kind == PIL_KIND_PARAM && entry.name && equals_no_case(*entry.name, name)) {
            index = static_cast<int>(i);
            return PIL_OK;
        }
    }
    return PIL_NOT_FOUND;
}

int PIL_check_pfile(const PILParamTable& table) {
    if (table.argc < 0 || table.path.empty()) return PIL_BAD_ARG;
    if (table.argc > 0 && table.argv.size() < static_cast<std::size_t>(table.argc)) return PIL_BAD_ARG;
    return PIL_OK;
}

int PIL_check_par(const PILParamTable& table, int index) {
    if (index < 0 || index >= table.count()) return PIL_BAD_ARG;
    const ParamRecord& e = table.entries[static_cast<std::size_t>(index)];
    if (e.kind != PIL_KIND_PARAM) return PIL_BAD_ARG;
    if (!e.line || !e.name || !e.type || !e.mode || !e.value || !e.min || !e.max || !e.prompt) return PIL_BAD_ARG;
    return PIL_OK;
}

int PIL_parse_line(PILParamTable& table, const std::string& text, int position, ParamRecord& entry,
                   int argc, const std::vector<std::string>& argv, std::string& line_copy) {
    return guarded([&]() -> int {
        PIL_init_param(entry);
        // A comment is kept whole, so that writing the file back keeps it as it was.
        const std::string whole = text.substr(0, text.find_first_of("\r\n"));
        const std::string line = !whole.empty() && whole[0] == '#' ? whole : PIL_cut(whole);
        line_copy = line;
        entry.line = line;
        if (line.empty()) {
            entry.kind = PIL_KIND_BLANK;
            return PIL_LINE_BLANK;
        }
        if (line[0] == '#') {
            entry.kind = PIL_KIND_COMMENT;
            return PIL_LINE_COMMENT;
        }
        std::vector<std::string> fields;
        if (!split_fields(decode_escapes(line), fields)) {
            entry.kind = PIL_KIND_SHORT;
            return PIL_LINE_TOO_FEW;
        }
        auto bad = [&](int code) -> int {
            PIL_init_param(entry);
            entry.line = line;
            entry.kind = PIL_KIND_BAD;
            return code;
        };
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
        if (PILCmndArgMode != 1 && PIL_cmndarg2value(*entry.name, position, given, argc, argv) == PIL_OK) {
            entry.cmdline_undo = ParamRecord::CmdlineUndo{entry.value, entry.type_flags, entry.modified};
            entry.type_flags |= PIL_VALUE_FROM_CMDLINE;
            entry.modified |= PIL_VALUE_MODIFIED;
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
        if (!(table.flags & PIL_FLAG_CHAIN)) {
            std::size_t i = 0;
            while (i < text.size()) {
                if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '{') {
                    const std::size_t close = text.find('}', i + 2);
                    if (close == std::string::npos) {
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
            out = text;
            for (int step = 0; step < kChainSteps && !out.empty(); ++step) {
                if (out[0] == '$' && (table.flags & PIL_FLAG_INDIR_ENV)) {
                    const char* value = std::getenv(out.c_str() + 1);
                    if (!value) break;
                    out = value;
                } else if (out[0] == ')' && (table.flags & PIL_FLAG_INDIR_PAR)) {
                    int index = 0;
                    if (PIL_find_name(table, out.substr(1), index) != PIL_OK) break;
                    const ParamRecord& entry = table.entries[static_cast<std::size_t>(index)];
                    out = which == 1 ? *entry.min : which == 2 ? *entry.max : *entry.value;
                } else {
                    break;
                }
            }
        }
        result = PIL_cut(out);
        return PIL_OK;
    });
}

namespace {

std::string build_whole_line(const ParamRecord& entry) {
    const bool quoteValue =
        (entry.type_code == PIL_TYPE_STRING || entry.type_code == PIL_TYPE_FNAME) && !entry.value->empty();
    std::string line = escape_field(*entry.name, false) + "," + escape_field(*entry.type, false) + "," +
                       escape_field(*entry.mode, false) + ",";
    line += quoteValue ? "\"" + escape_field(*entry.value, true) + "\"" : escape_field(*entry.value, false);
    line += "," + escape_field(*entry.min, false) + "," + escape_field(*entry.max, false) + ",\"" +
            escape_field(*entry.prompt, true) + "\"";
    return line;
}

}  // namespace

// The line written back for a learned parameter. A rebuilt line longer than
// a line of the file would have to be cut inside its value, leaving a line
// the next load cannot read, and a control character would end the line
// early; such a value is not learned and the line stays as it was.
std::string saved_line(const ParamRecord& entry) {
    std::string line = build_whole_line(entry);
    return line.size() <= kMaxText && !PIL_control_character(line) ? line : *entry.line;
}

std::string PIL_build_line(const ParamRecord& entry) { return PIL_cut(build_whole_line(entry)); }

}  // namespace pil
