// The command line: name=value and positional words, the lenient pass that
// allows spaces around the equals sign, the check of parameter names, and the
// server-mode switch.
#include "cmdline.h"

#include "format.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pil {

namespace {

// The match is exact and case sensitive, unlike in classify_arg, and only parameter entries that
// have a name count.
bool is_named_parameter(const PILParamTable& table, const std::string& name) {
    for (const ParamRecord& entry : table.entries)
        if (entry.kind == PIL_KIND_PARAM && entry.name && *entry.name == name) return true;
    return false;
}

// Only these four exact spellings count, so "ServerMode=Y" is not one of them.
bool is_server_mode_word(const std::string& word) {
    return word == "ServerMode=n" || word == "ServerMode=y" || word == "ServerMode=no" ||
           word == "ServerMode=yes";
}

}  // namespace

// First looks for a word "name=value" anywhere after word 0. Only when no word names the parameter
// does it take the word at `position`, and only if that word holds no '='. With words {"prog",
// "a.fits", "chatter=3"}, name "chatter" gives "3" and name "infile" at position 1 gives "a.fits".
int PIL_cmndarg2value(const std::string& name, int position, std::string& value, int argc,
                      const std::vector<std::string>& argv) {
    // Bounded by the shorter of argc and argv, so neither can overrun the other.
    const int words = std::min<int>(argc, static_cast<int>(argv.size()));
    for (int i = 1; i < words; ++i) {
        const std::string word = PIL_cut(argv[static_cast<std::size_t>(i)]);
        const std::size_t equal = word.find('=');
        // The part before the first '=' must equal the name entirely; "chatter=" gives an empty
        // value.
        if (equal != std::string::npos && word.compare(0, equal, name) == 0) {
            value = word.substr(equal + 1);
            return PIL_OK;
        }
    }
    if (position >= 1 && position < words) {
        const std::string word = PIL_cut(argv[static_cast<std::size_t>(position)]);
        if (word.find('=') == std::string::npos) {
            value = word;
            return PIL_OK;
        }
    }
    return PIL_NOT_FOUND;
}

// Sets a bit for each thing a word holds: a parameter name (matched without regard to case, then
// only blanks before '=' or the end), an '=', and text after it. For "  Chatter = 3" with a
// parameter "chatter", the class is NAME|EQUALS|VALUE and value_at points at '3'. "chatterbox"
// matches no name and is a VALUE from its first non-blank.
int classify_arg(const PILParamTable& table, const std::string& word, int& param_index, std::size_t& value_at) {
    param_index = -1;
    value_at = std::string::npos;
    int arg_class = PIL_ARG_NONE;
    std::size_t at = skip_white(word, 0);
    for (std::size_t k = 0; k < table.entries.size(); ++k) {
        const ParamRecord& entry = table.entries[k];
        if (entry.kind != PIL_KIND_PARAM || !entry.name || entry.name->empty()) continue;
        const std::string& name = *entry.name;
        if (word.size() - at < name.size() || !equals_no_case(word.substr(at, name.size()), name)) continue;
        const std::size_t after = skip_white(word, at + name.size());
        // The first entry that fits wins; a name followed by other text does not match.
        if (after == word.size() || word[after] == '=') {
            param_index = static_cast<int>(k);
            arg_class |= PIL_ARG_NAME;
            at = after;
            break;
        }
    }
    if (at < word.size() && word[at] == '=') {
        arg_class |= PIL_ARG_EQUALS;
        at = skip_white(word, at + 1);
    }
    if (at < word.size()) {
        arg_class |= PIL_ARG_VALUE;
        value_at = at;
    }
    return arg_class;
}

// A word is free to serve as another word's value or as a positional value only when it is
// unconsumed and names no parameter. A blank word (PIL_ARG_NONE) never is.
bool is_significant_value(int arg_class, bool consumed) {
    return !consumed && (arg_class == PIL_ARG_EQUALS || arg_class == PIL_ARG_VALUE ||
                          arg_class == (PIL_ARG_EQUALS | PIL_ARG_VALUE));
}

namespace {

// The work of the lenient pass: for each word its class, the parameter it
// gives a value to and that value, and whether another word consumed it.
struct WordAttribution {
    // Refers to the table's argv, so this work must not outlive the table.
    const std::vector<std::string>& argv;
    std::size_t n;
    // arg_class and consumed have two spare slots past the last word. Word 0 stays PIL_ARG_NONE
    // and so is never free.
    std::vector<int> arg_class, param;
    std::vector<std::size_t> value_at;
    std::vector<bool> consumed;
    std::vector<std::optional<std::string>> value;

    WordAttribution(const PILParamTable& table, std::size_t words)
        : argv(table.argv), n(words), arg_class(words + 2, PIL_ARG_NONE), param(words, -1),
          value_at(words, std::string::npos), consumed(words + 2, false), value(words) {
        for (std::size_t i = 1; i < n; ++i) arg_class[i] = classify_arg(table, argv[i], param[i], value_at[i]);
    }

    // i < n is checked first, so looking ahead past the last word finds nothing free.
    bool is_free(std::size_t i) const { return i < n && is_significant_value(arg_class[i], consumed[i]); }
    std::string from_first_non_blank(std::size_t i) const { return argv[i].substr(skip_white(argv[i], 0)); }

    // Words that name a parameter take their value, from the last word down.
    void attribute_named_words() {
        // Going down from the last word means that when word i looks ahead, a name at i+1 has
        // already taken its own value. For "chatter" "=" "3", words 3 and 2 stay free, then word 1
        // consumes both and takes "3".
        for (std::size_t i = n - 1; i >= 1; --i) {
            switch (arg_class[i]) {
                case PIL_ARG_NAME | PIL_ARG_EQUALS | PIL_ARG_VALUE: value[i] = argv[i].substr(value_at[i]); break;
                // When no free word follows, the value is an empty string, which still counts as
                // given.
                case PIL_ARG_NAME | PIL_ARG_EQUALS: value[i] = take_value_word(i + 1); break;
                case PIL_ARG_NAME:
                    if (is_free(i + 1) && arg_class[i + 1] == (PIL_ARG_EQUALS | PIL_ARG_VALUE)) {
                        value[i] = argv[i + 1].substr(value_at[i + 1]);
                        consumed[i + 1] = true;
                    } else if (is_free(i + 1) && arg_class[i + 1] == PIL_ARG_EQUALS) {
                        consumed[i + 1] = true;
                        value[i] = take_value_word(i + 2);
                    } else {
                        arg_class[i] = PIL_ARG_VALUE;  // a bare name is a positional value like any other word
                        param[i] = -1;
                    }
                    break;
                default: break;
            }
            // The naming word is consumed once it has a value, so it can never be taken as a
            // positional value.
            if (value[i]) consumed[i] = true;
        }
    }

    // A word that is not free yields an empty value and is left as it was.
    std::string take_value_word(std::size_t i) {
        if (!is_free(i)) return std::string();
        consumed[i] = true;
        return from_first_non_blank(i);
    }

    // Marks the parameters given by words; returns a parameter given twice,
    // or -1 when each is given once.
    int mark_named(std::vector<bool>& named) const {
        int twice = -1;
        for (std::size_t i = 1; i < n; ++i) {
            if (!value[i] || param[i] < 0) continue;
            if (twice < 0 && named[static_cast<std::size_t>(param[i])]) twice = param[i];
            named[static_cast<std::size_t>(param[i])] = true;
        }
        return twice;
    }

    // Free words go, in order, to the visible parameters no word has named.
    void attribute_positional_words(const PILParamTable& table, std::vector<bool>& named) {
        std::size_t next = 0;
        for (std::size_t i = 1; i < n; ++i) {
            if (!is_free(i)) continue;
            while (next < table.entries.size() &&
                   (table.entries[next].kind != PIL_KIND_PARAM ||
                    (table.entries[next].mode_bits & PIL_MODE_HIDDEN) || named[next]))
                ++next;
            if (next == table.entries.size()) return;
            param[i] = static_cast<int>(next);
            // The positional value is the whole word as written, leading blanks included.
            value[i] = argv[i];
            consumed[i] = true;
            named[next++] = true;
        }
    }

    // The first word no parameter took, or 0.
    std::size_t first_free() const {
        for (std::size_t i = 1; i < n; ++i)
            if (is_free(i)) return i;
        return 0;
    }

    // Why word i was left over: it names no parameter, or it is one
    // positional word too many.
    std::string why_free(std::size_t i) const {
        const std::string& word = argv[i];
        const int equal = PIL_find_equal(word);
        if (equal > 0) {
            std::string name = word.substr(0, static_cast<std::size_t>(equal));
            name.erase(0, name.find_first_not_of(" \t"));
            // For an all-blank name both erases leave it empty, since npos + 1 wraps to 0.
            name.erase(name.find_last_not_of(" \t") + 1);
            if (!name.empty()) return "unknown parameter " + name;
        }
        return "extra positional word '" + word + "': no parameter is left to take it";
    }

    // A value that holds a control character, which no parameter file line
    // can hold: the first such word, or 0.
    std::size_t first_with_control_character() const {
        for (std::size_t i = 1; i < n; ++i)
            if (value[i] && param[i] >= 0 && PIL_control_character(*value[i])) return i;
        return 0;
    }

    // Each attributed value is stored cut and marked as from the command line and modified. The
    // table counts as changed only while it is not marked written.
    void apply(PILParamTable& table) const {
        std::vector<bool> given(table.entries.size(), false);
        for (std::size_t i = 1; i < n; ++i) {
            if (!value[i] || param[i] < 0) continue;
            ParamRecord& entry = table.entries[static_cast<std::size_t>(param[i])];
            entry.value = PIL_cut(*value[i]);
            entry.type_flags |= PIL_VALUE_FROM_CMDLINE;
            entry.modified |= PIL_VALUE_MODIFIED;
            given[static_cast<std::size_t>(param[i])] = true;
            if (!(table.flags & PIL_FLAG_WRITTEN)) table.flags |= PIL_FLAG_CHANGED;
        }
        // Every word is now attributed: a value that the strict pass gave a
        // parameter for which no word is meant is taken back.
        for (std::size_t k = 0; k < table.entries.size(); ++k) {
            ParamRecord& entry = table.entries[k];
            if (entry.cmdline_undo && !given[k]) {
                entry.value = entry.cmdline_undo->value;
                entry.type_flags = entry.cmdline_undo->type_flags;
                entry.modified = entry.cmdline_undo->modified;
            }
            // The undo record is dropped for every entry, used or not, so none outlives this pass.
            entry.cmdline_undo.reset();
        }
    }
};

}  // namespace

// Steps run in a fixed order: named words, the duplicate mark, then positional words. Three
// refusals follow in this order: a leftover word, a parameter given twice, a control character.
// The table is changed only by apply, after all three pass, so a refused command line leaves it
// untouched by this pass.
int PIL_allow_spaces_cmndarg2value(PILParamTable& table) {
    const int words = std::min<int>(table.argc, static_cast<int>(table.argv.size()));
    // Returns at once when there are no words beyond the program name or the table has no entries.
    if (words <= 1 || table.entries.empty()) return PIL_OK;
    return guarded([&]() -> int {
        WordAttribution work(table, static_cast<std::size_t>(words));
        work.attribute_named_words();
        std::vector<bool> named(table.entries.size(), false);
        const int twice = work.mark_named(named);
        work.attribute_positional_words(table, named);
        if (const std::size_t i = work.first_free()) return PIL_fail(PIL_BOGUS_CMDLINE, work.why_free(i));
        if (twice >= 0)
            return PIL_fail(PIL_BOGUS_CMDLINE,
                            "parameter " + *table.entries[static_cast<std::size_t>(twice)].name + " given twice");
        if (const std::size_t i = work.first_with_control_character()) {
            const std::string& name = *table.entries[static_cast<std::size_t>(work.param[i])].name;
            return PIL_fail(PIL_BOGUS_CMDLINE, "the value of parameter " + name + " holds " +
                                                   PIL_control_character(*work.value[i]) +
                                                   ", which a parameter file cannot keep");
        }
        work.apply(table);
        return PIL_OK;
    });
}

// Returns the position of the first '=' that is not part of "==", "=<", "=>", "!=", "<=" or ">=",
// or -1. "x=y" gives 1, "a>=3" gives -1 and "n==2,k=4" gives 6.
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

// Mode 1 reads every word, word 0 included. A word starting with '=' makes the word before it the
// parameter name, and a word with no '=' is taken as a value and passed over.
int verify_arg_mode1(const PILParamTable& table) {
    const int words = table.argc;
    for (int i = 0; i < words; ++i) {
        const std::string word = PIL_cut(table.argv[static_cast<std::size_t>(i)]);
        if (is_server_mode_word(word)) continue;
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
        // Names holding '[' pass unchecked; any other name must match a parameter exactly, case
        // included.
        if (name.find('[') != std::string::npos || is_named_parameter(table, name)) continue;
        // On a bad name, the whole command line is logged before the name itself.
        std::string all = "PILVerifyCmdLine :";
        for (int k = 0; k < words; ++k) all += " " + table.argv[static_cast<std::size_t>(k)];
        PIL_log_error(all.c_str(), PIL_BOGUS_CMDLINE);
        PIL_log_error(("PILVerifyCmdLine : bogus parameter name = " + name).c_str(), PIL_BOGUS_CMDLINE);
        return PIL_BOGUS_CMDLINE;
    }
    return PIL_OK;
}

// Mode 0 starts after word 0 and steps over the words it sees as values, so they are never taken
// for names.
int verify_arg_mode0(const PILParamTable& table) {
    const int words = table.argc;
    for (int i = 1; i < words; ++i) {
        const std::string word = PIL_cut(table.argv[static_cast<std::size_t>(i)]);
        if (is_server_mode_word(word)) continue;
        const int equal = PIL_find_equal(word);
        std::string name;
        int skip = 0;
        if (equal < 0) {
            if (i + 1 >= words) continue;
            const std::string& next = table.argv[static_cast<std::size_t>(i + 1)];
            // A word without '=' is a name only when the next word starts with '='. "=3" is then
            // skipped as one word, and a lone "=" with the value after it as two; for "chatter"
            // "=" "3" the loop goes on at word 4.
            if (next.empty() || next[0] != '=') continue;  // a positional value
            name = word;
            skip = next.size() > 1 ? 1 : 2;
        } else {
            name = word.substr(0, static_cast<std::size_t>(equal));
            // For "chatter=" the value is the next word, which is skipped.
            if (static_cast<std::size_t>(equal) + 1 == word.size()) skip = 1;
        }
        if (name.find('[') == std::string::npos && !is_named_parameter(table, name)) {
            PIL_log_error(("PILVerifyCmdLine : bogus parameter name = " + name).c_str(), PIL_BOGUS_CMDLINE);
            return PIL_BOGUS_CMDLINE;
        }
        i += skip;
    }
    return PIL_OK;
}

// When the table yields a ServerMode value, that value is the default and the first "-s" or "-c"
// overrides it. Otherwise the default is 0 and the first word matching any of the six listed forms
// decides.
void detect_server_mode(int argc, char** argv) {
    int flag = 0;
    // This reads through PILGetBool and so needs a loaded table, which is why PILInit calls this
    // last.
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
    // PILServerState is the opposite of the run mode: 0 in server mode, 1 otherwise.
    PILServerState = flag == 1 ? 0 : 1;
}

}  // namespace pil
