// Parameter file lines: splitting, quoting, escapes, names, types, modes,
// value indirection and the rebuilding of a line for write-back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures.h"
#include "files.h"
#include "format.h"

namespace pil {
namespace {

using Fields = std::vector<std::string>;

// fieldsOf dereferences all seven optional fields, so it is only called where the parse gave kind
// 0; for such lines every field is present, even when empty.
Fields fieldsOf(const ParamRecord& e) {
    return {*e.name, *e.type, *e.mode, *e.value, *e.min, *e.max, *e.prompt};
}

// Parsed pairs the code PIL_parse_line returned with the record it filled, so that each case can
// check both.
struct Parsed {
    int result;
    ParamRecord entry;
};

Parsed parse(const std::string& text, PILParamTable* table = nullptr) {
    PILParamTable scratch;
    PILParamTable& t = table ? *table : scratch;
    Parsed p{0, {}};
    std::string copy;
    p.result = PIL_parse_line(t, text, 1, p.entry, 0, {}, copy);
    // This check runs for every input, including failing ones, so even a refused line must be
    // stored in full on the record.
    EXPECT_EQ(copy, *p.entry.line);
    return p;
}

// A table built from lines, as a loaded file would be.
PILParamTable tableOf(const std::vector<std::string>& lines, unsigned flags = 0) {
    // The table gets a path name and no file. The flags are passed in so that the indirection
    // tests can turn chaining on.
    PILParamTable table;
    table.path = "memory.par";
    table.flags = flags;
    // Each line is appended whatever its parse returned, so comments, empty lines and malformed
    // lines become entries in file order, as they would in a loaded file.
    for (const std::string& line : lines) {
        ParamRecord entry;
        std::string copy;
        PIL_parse_line(table, line, 1, entry, 0, {}, copy);
        EXPECT_EQ(PIL_append_param(table, entry), 0);
    }
    return table;
}

// The fields are compared only when kind is 0; other kinds carry only the raw line.
struct LineCase {
    std::string text;
    unsigned kind;
    int result;
    Fields fields;  // for parameter lines
};

TEST(PilLineFormat, KindsResultsAndFields) {
    // A parameter line needs seven fields, which means six commas. "a,s,h,,," has five and is
    // short, and fields past the seventh are dropped. Unquoted values are trimmed at both ends,
    // while a quoted value keeps its leading spaces but loses its trailing ones. Text after a
    // closing quote starts the next field: "x"y gives value x and min y. A quote left open
    // swallows the rest of the line, which makes it short unless the open field is the prompt. A
    // bare carriage return ends the line where it stands.
    const std::vector<LineCase> cases = {
        {"name,s,h,value,min,max,prompt", 0, 0, {"name", "s", "h", "value", "min", "max", "prompt"}},
        {"", 1, -3016, {}},
        {"# a comment, with, commas,,,,", 2, -3017, {}},
        {" # not a comment,s,h,,,,", 4, -3007, {}},
        {"     ", 16, -3026, {}},
        {"a,s,h,,,,", 0, 0, {"a", "s", "h", "", "", "", ""}},
        {"a,s,h,,,", 16, -3026, {}},
        {"a,s,h,v,mn,mx,p,eighth,ninth", 0, 0, {"a", "s", "h", "v", "mn", "mx", "p"}},
        {"a,s,h,\"  lead and trail  \",,,", 0, 0, {"a", "s", "h", "  lead and trail", "", "", ""}},
        {"a,s,h,   bare value \t ,,,", 0, 0, {"a", "s", "h", "bare value", "", "", ""}},
        {"a,s,h,\"x\"y,,,", 0, 0, {"a", "s", "h", "x", "y", "", ""}},
        {"a,s,h,'single',,,'p'", 0, 0, {"a", "s", "h", "single", "", "", "p"}},
        {"a,s,h,it's,,,", 0, 0, {"a", "s", "h", "it's", "", "", ""}},
        {"a,s,h,\"never closed,,,", 16, -3026, {}},
        {"a,s,h,v,,,\"open prompt, to the end", 0, 0, {"a", "s", "h", "v", "", "", "open prompt, to the end"}},
        {"a,s,h,v,mn,\"mx\"", 16, -3026, {}},
        {"a,s,h,v,,,p\r\nignored", 0, 0, {"a", "s", "h", "v", "", "", "p"}},
        {"a,s,h,v\rrest,,,", 16, -3026, {}},
        {"1a,s,h,,,,", 4, -3007, {}},
        {",s,h,,,,", 4, -3007, {}},
        {"$dollar,s,h,,,,", 0, 0, {"$dollar", "s", "h", "", "", "", ""}},
        {"my name,s,h,,,,", 0, 0, {"my name", "s", "h", "", "", "", ""}},
        {"caf\xe9,s,h,,,,", 4, -3007, {}},
        {"a,s,h,caf\xe9,,,\xe2\x82\xac", 0, 0, {"a", "s", "h", "caf\xe9", "", "", "\xe2\x82\xac"}},
        {"a,fz,h,,,,", 4, -3008, {}},
        {"a,S,h,,,,", 4, -3008, {}},
        {"a,string,h,,,,", 4, -3008, {}},
        {"a,q+l,h,,,,", 4, -3008, {}},
        {"a,s,q+l,,,,", 4, -3009, {}},
        {"a,s,x,,,,", 4, -3009, {}},
        {"a,s,a+,,,,", 4, -3009, {}},
        {"a,s,query+learn,,,,", 0, 0, {"a", "s", "query learn", "", "", "", ""}},
        {"a,s,\"q l\",,,,", 0, 0, {"a", "s", "q l", "", "", "", ""}},
    };
    // Names may begin with a letter or '$' and may hold spaces. A digit, an empty name, a leading
    // space before '#' or a byte above 127 is refused, although such bytes are fine in values and
    // prompts. Types must be one of the lower-case codes. In modes, a '+' between words becomes a
    // space, but "q+l" is still refused.
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p = parse(c.text);
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.entry.kind, c.kind);
        if (c.kind == 0) {
            EXPECT_EQ(fieldsOf(p.entry), c.fields);
        } else {
            // For every kind other than 0, no field is set, but the raw line is kept so that
            // write-back can reproduce it unchanged.
            EXPECT_FALSE(p.entry.name || p.entry.type || p.entry.mode || p.entry.value || p.entry.min ||
                         p.entry.max || p.entry.prompt);
            EXPECT_TRUE(p.entry.line.has_value());
        }
    }
}

// A backslash makes the next character literal: "a\,b" is the name a,b, and "va\lue" becomes
// "value". An escaped quote at the start opens no quoted field. An escaped trailing space survives
// trimming. A backslash at the very end, or before a newline, is kept as is.
TEST(PilLineFormat, EscapesAreLiteralButTheLineKeepsThem) {
    struct EscapeCase {
        std::string text;
        Fields fields;
    };
    const std::vector<EscapeCase> cases = {
        {"a\\,b,s,h,v,,,", {"a,b", "s", "h", "v", "", "", ""}},
        {"a,s,h,\"say \\\"hi\\\"\",,,", {"a", "s", "h", "say \"hi\"", "", "", ""}},
        {"a,s,h,va\\lue,,,", {"a", "s", "h", "value", "", "", ""}},
        {"a,s,h,\\\"notquoted,,,", {"a", "s", "h", "\"notquoted", "", "", ""}},
        {"a,s,h,back\\\\slash,,,", {"a", "s", "h", "back\\slash", "", "", ""}},
        {"a,s,h,keep\\ ,,,", {"a", "s", "h", "keep ", "", "", ""}},
        {"a,s,h,v,,,last\\", {"a", "s", "h", "v", "", "", "last\\"}},
        {"a,s,h,v,,,nl\\\nnext", {"a", "s", "h", "v", "", "", "nl\\"}},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p = parse(c.text);
        ASSERT_EQ(p.result, 0);
        EXPECT_EQ(fieldsOf(p.entry), c.fields);
        // The stored line is the raw text up to the first newline, with its escapes still in
        // place, so rebuilding from it loses nothing.
        EXPECT_EQ(*p.entry.line, c.text.substr(0, c.text.find('\n')));
    }
    // An escaped '#' makes no comment, and it is no letter to begin a name with.
    Parsed hash = parse("\\#x,s,h,,,,");
    EXPECT_EQ(hash.result, -3007);
    EXPECT_EQ(hash.entry.kind, 4u);
}

TEST(PilLineFormat, TypesSetCodesAndFlags) {
    struct TypeCase {
        std::string type;
        unsigned code, flags;
    };
    // The letters after f set bits that combine in any order: e 0x01, n 0x02, r 0x04, w 0x08. So
    // "fwer" is 0x08+0x01+0x04 = 0x0D. A leading '*' adds 0x10, so "*fr" is 0x14. The type text
    // itself is stored unchanged.
    const std::vector<TypeCase> cases = {
        {"b", 1, 0},      {"i", 2, 0},     {"r", 3, 0},     {"s", 4, 0},     {"f", 5, 0},
        {"fe", 5, 0x01},  {"fn", 5, 0x02}, {"fr", 5, 0x04}, {"fw", 5, 0x08}, {"frw", 5, 0x0C},
        {"fwer", 5, 0x0D}, {"*s", 4, 0x10}, {"*fr", 5, 0x14}, {"struct", 6, 0}, {"gcur", 7, 0},
        {"imcur", 8, 0},  {"d", 9, 0},     {"g", 10, 0},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.type);
        Parsed p = parse("a," + c.type + ",h,,,,");
        ASSERT_EQ(p.result, 0);
        EXPECT_EQ(p.entry.type_code, c.code);
        EXPECT_EQ(p.entry.type_flags, c.flags);
        EXPECT_EQ(*p.entry.type, c.type);
    }
}

TEST(PilLineFormat, ModesAsLettersAndWords) {
    struct ModeCase {
        std::string text;
        int result;
        unsigned bits;
        std::string stored;
    };
    // The mode letters map to a 0x01, h 0x02, l 0x04 and q 0x08, so "ql" is 0x0C. Whitespace
    // between letters is allowed and kept in the stored text. Full words work as well. Every '+'
    // becomes a space in the stored text even when the mode is then refused, as in "q+l" and "a+".
    // Capitals are refused, and an empty mode is accepted with no bits.
    const std::vector<ModeCase> cases = {
        {"ql", 0, 0x0C, "ql"},          {"q l", 0, 0x0C, "q l"},       {"\tq\t l ", 0, 0x0C, "\tq\t l "},
        {"a", 0, 0x01, "a"},            {"h", 0, 0x02, "h"},           {"hl", 0, 0x06, "hl"},
        {"", 0, 0, ""},                 {"query+learn", 0, 0x0C, "query learn"},
        {"auto", 0, 0x01, "auto"},      {"hidden learn", 0, 0x06, "hidden learn"},
        {"q+l", -3009, 0, "q l"},       {"x", -3009, 0, "x"},          {"a+", -3009, 0, "a "},
        {"Query", -3009, 0, "Query"},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        unsigned bits = 0;
        EXPECT_EQ(PIL_check_mode(text, bits), c.result);
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(text, c.stored);
    }
    unsigned bits = 0x02;
    std::string text = "q";
    PIL_check_mode(text, bits);
    // The caller's bits are kept: 0x02 (h) ORed with 0x08 (q) gives 0x0A.
    EXPECT_EQ(bits, 0x0Au) << "the bits are ORed into what the caller has";

    std::string out;
    // Each of the four positions shows its letter or '-'. For example, 0x0A has h and q, giving
    // "-h-q", and 0x05 has a and l, giving "a-l-".
    const std::vector<std::pair<unsigned, std::string>> names = {
        {0x00, "----"}, {0x0F, "ahlq"}, {0x0A, "-h-q"}, {0x05, "a-l-"}};
    for (const auto& [value, expected] : names) {
        PIL_mode2string(value, out);
        EXPECT_EQ(out, expected);
    }
}

TEST(PilLineFormat, TypeNames) {
    // The names are padded to seven characters, codes 9 and 10 are single letters, and every
    // unknown code shares one placeholder. The '?' characters are escaped so that they cannot form
    // trigraphs.
    const std::vector<std::pair<unsigned, std::string>> names = {
        {1, "boolean"}, {2, "integer"}, {3, "real8  "}, {4, "string "}, {5, "filenam"}, {6, "structr"},
        {7, "gphcrsr"}, {8, "imgcrsr"}, {9, "D"},       {10, "G"},      {0, " -\?\?\?- "}, {42, " -\?\?\?- "}};
    for (const auto& [code, name] : names) EXPECT_EQ(PIL_type2string(code), name) << code;
    // The table lists code 8 before code 7 and ends with a code 0 entry; this test pins that
    // order.
    const unsigned order[] = {1, 2, 3, 4, 5, 6, 8, 7, 9, 10, 0};
    for (std::size_t i = 0; i < sizeof order / sizeof order[0]; ++i) EXPECT_EQ(PIL_ttab[i].code, order[i]);
}

TEST(PilLineFormat, NamesAreFoundWithoutCaseFirstLineWins) {
    // The entries are: 0 a comment, 1 Chatter, 2 chatter, and 3 a short six-field line. Lookup
    // ignores case and returns the first match, so CHATTER finds index 1 and never 2.
    PILParamTable table = tableOf({"# Chatter,s,h,,,,", "Chatter,i,h,1,,,", "chatter,i,h,2,,,", "x,s,h,,,"});
    int index = -1;
    ASSERT_EQ(PIL_find_name(table, "CHATTER", index), 0);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(PIL_find_name(table, "x", index), -3019) << "a short line is invisible to lookups";
    EXPECT_EQ(PIL_find_name(table, "# Chatter", index), -3019);
    // Index 0 is a comment and index 4 is one past the last entry; both are refused.
    EXPECT_EQ(PIL_check_par(table, 0), -3001);
    EXPECT_EQ(PIL_check_par(table, 1), 0);
    EXPECT_EQ(PIL_check_par(table, 4), -3001);
}

TEST(PilLineFormat, EntriesAreAppendedAndDeletedInOrder) {
    PILParamTable table = tableOf({"a,s,h,1,,,", "b,s,h,2,,,", "c,s,h,3,,,"});
    // Deleting shifts the later entries down, so after removing index 1 the entry "c" sits at 1,
    // and index 2 is now out of range.
    EXPECT_EQ(PIL_delete_param(table, 1), 0);
    ASSERT_EQ(table.count(), 2);
    EXPECT_EQ(*table.entries[1].name, "c");
    EXPECT_EQ(PIL_delete_param(table, 2), -3001);
    EXPECT_EQ(PIL_delete_param(table, -1), -3001);
    ParamRecord fresh;
    // A freshly initialised record has kind 4 and no line, the same kind given to refused lines.
    PIL_init_param(fresh);
    EXPECT_EQ(fresh.kind, 4u);
    EXPECT_FALSE(fresh.line.has_value());
}

// A line is read whole: a comment whatever its length, any other line up to
// 1999 characters; a longer one fails, naming the file and the line.
TEST(PilLineFormat, LinesAreReadWholeNeverInPieces) {
    // The limit cases: exactly 1999 characters passes. A 1999-character line followed by a
    // carriage return also passes, so the carriage return is not counted. One more character
    // fails. A comment over 5000 characters is returned whole, so its tail is never read as a
    // separate parameter line.
    const std::string limit(1999, 'x');
    struct Case {
        const char* name;
        std::string second;    // the second line of the file, without its newline
        int code;              // of reading it
        std::string buffer;    // what the read hands back
    } cases[] = {
        {"line at the limit", limit, 0, limit + "\n"},
        {"line at the limit before a carriage return", limit + "\r", 0, limit + "\r\n"},
        {"line one past the limit", limit + "y", -3018, ""},
        {"line far past the limit", std::string(100000, 'z'), -3018, ""},
        {"comment far past the limit", "#" + std::string(5000, 'c') + "outfile,f,h,\"hijacked.arf\",,,\"\"", 0,
         "#" + std::string(5000, 'c') + "outfile,f,h,\"hijacked.arf\",,,\"\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "long.par";
        // The third line has no trailing newline, so its read comes back without one, while the
        // earlier reads keep theirs.
        writeText(path, "a,s,h,,,,\n" + c.second + "\nb,s,h,,,,");
        PILParamTable table;
        ASSERT_EQ(PIL_pfile_open_only(path, 0, {}, 0, 1, table), 0);
        std::string buffer;
        // The detail is cleared first so that a message left by an earlier case cannot satisfy or
        // spoil the checks below.
        PILErrorDetail.clear();
        ASSERT_EQ(PIL_read_line(table, buffer, 0), 0);
        EXPECT_EQ(buffer, "a,s,h,,,,\n");
        EXPECT_EQ(PIL_read_line(table, buffer, 1), c.code);
        if (c.code != 0) {
            EXPECT_EQ(PILErrorDetail, "line 2 of " + path + " is longer than 1999 characters");
            continue;
        }
        EXPECT_EQ(buffer, c.buffer);
        EXPECT_EQ(PILErrorDetail, "");
        ASSERT_EQ(PIL_read_line(table, buffer, 2), 0);
        EXPECT_EQ(buffer, "b,s,h,,,,") << "the next line is the next line of the file";
        // Reading past the last line gives a distinct end code, and a table that was never opened
        // is refused outright below.
        EXPECT_EQ(PIL_read_line(table, buffer, 3), -3004);
    }
    PILParamTable closed;
    std::string buffer;
    EXPECT_EQ(PIL_read_line(closed, buffer, 0), -3001);
}

// A comment is kept whole, so that writing the file back keeps it.
TEST(PilLineFormat, LongCommentIsOneEntryKeptWhole) {
    const std::string comment = "#" + std::string(3000, 'c') + "outfile,f,h,\"hijacked.arf\",,,\"\"";
    PILParamTable table;
    ParamRecord entry;
    std::string copy;
    // Even past the length limit, a comment parses as one comment entry whose stored line drops
    // only the trailing newline.
    EXPECT_EQ(PIL_parse_line(table, comment + "\n", 1, entry, 0, {}, copy), -3017);
    EXPECT_EQ(entry.kind, PIL_KIND_COMMENT);
    EXPECT_EQ(*entry.line, comment);
}

// With table flags 0, ${NAME} is still replaced from the environment. An unset or empty name
// expands to nothing. A bare $NAME, a leading ')' and an unclosed "${" all stay literal. In
// "p${ZPT_A}q${ZPT_A" the first brace pair expands and the unclosed one is kept.
TEST(PilLineFormat, BracedExpansion) {
    setenv("ZPT_A", "alpha", 1);
    unsetenv("ZPT_UNSET");
    PILParamTable table = tableOf({"x,s,h,,,,"});
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x${ZPT_A}y", "xalphay"},
        {"${ZPT_A}/${ZPT_A}", "alpha/alpha"},
        {"a${ZPT_UNSET}b", "ab"},
        {"a${}b", "ab"},
        {"$ZPT_A", "$ZPT_A"},
        {"cost $5", "cost $5"},
        {"${ZPT_A", "${ZPT_A"},
        {"p${ZPT_A}q${ZPT_A", "palphaq${ZPT_A"},
        {")x", ")x"},
    };
    for (const auto& [text, expected] : cases) {
        std::string result;
        EXPECT_EQ(PIL_indir2string(table, 0, result, text), 0);
        EXPECT_EQ(result, expected) << text;
    }
}

TEST(PilLineFormat, ChainIndirection) {
    setenv("ZPT_A", "alpha", 1);
    setenv("ZPT_TO_PAR", ")target", 1);
    unsetenv("ZPT_UNSET");
    // ref points at target, target points at an environment variable, and self points at itself,
    // which tests that a loop ends.
    const std::vector<std::string> lines = {"ref,s,h,)target,,,", "target,s,h,$ZPT_A,lo,hi,", "self,s,h,)self,,,"};
    const unsigned chain = PIL_FLAG_CHAIN | PIL_FLAG_INDIR_ENV | PIL_FLAG_INDIR_PAR;
    PILParamTable table = tableOf(lines, chain);
    struct ChainCase {
        int which;
        std::string text, expected;
    };
    // The second number picks the field of the referenced parameter: 0 is the value, 1 min, 2 max,
    // so ")target" gives lo and hi. Steps chain across kinds: $ZPT_TO_PAR gives ")target", then
    // "$ZPT_A", then "alpha". An unset variable, an unknown name or a self reference returns the
    // text unchanged. A marker counts only at the start of the text, and the braced form stays as
    // written here.
    const std::vector<ChainCase> cases = {
        {0, "$ZPT_A", "alpha"},     {0, ")target", "alpha"},   {0, ")ref", "alpha"},
        {1, ")target", "lo"},       {2, ")target", "hi"},      {0, "$ZPT_UNSET", "$ZPT_UNSET"},
        {0, ")nosuch", ")nosuch"},  {0, "${ZPT_A}", "${ZPT_A}"}, {0, "$ZPT_TO_PAR", "alpha"},
        {0, ")self", ")self"},      {0, "x$ZPT_A", "x$ZPT_A"},
    };
    for (const ChainCase& c : cases) {
        std::string result;
        EXPECT_EQ(PIL_indir2string(table, c.which, result, c.text), 0);
        EXPECT_EQ(result, c.expected) << c.text;
    }
    // Each indirection kind needs its own flag. Without the parameter flag ")target" stays
    // literal, and without the environment flag "$ZPT_A" does.
    PILParamTable envOnly = tableOf(lines, PIL_FLAG_CHAIN | PIL_FLAG_INDIR_ENV);
    std::string result;
    PIL_indir2string(envOnly, 0, result, ")target");
    EXPECT_EQ(result, ")target");
    PILParamTable parOnly = tableOf(lines, PIL_FLAG_CHAIN | PIL_FLAG_INDIR_PAR);
    PIL_indir2string(parOnly, 0, result, "$ZPT_A");
    EXPECT_EQ(result, "$ZPT_A");
    PIL_indir2string(parOnly, 0, result, ")target");
    EXPECT_EQ(result, "$ZPT_A") << "the chain stops at a $ when $ indirection is off";
}

// entryOf sets the stored line to "old" on purpose, so any output built from it must come from the
// fields, not from the line.
ParamRecord entryOf(const Fields& f, unsigned type_code) {
    ParamRecord e;
    e.line = "old";
    e.name = f[0];
    e.type = f[1];
    e.mode = f[2];
    e.value = f[3];
    e.min = f[4];
    e.max = f[5];
    e.prompt = f[6];
    e.type_code = type_code;
    e.kind = 0;
    return e;
}

// Values of strings (code 4) and file names (code 5) are quoted, while integer and boolean values
// are not. An empty value is left bare. The prompt is always quoted, even when empty, and min and
// max never are. Inside quotes, '"' and '\' are escaped with a backslash.
TEST(PilLineFormat, RebuiltLines) {
    struct RebuildCase {
        Fields fields;
        unsigned type_code;
        std::string line;
    };
    const std::vector<RebuildCase> cases = {
        {{"n", "i", "h", "5", "1", "10", "Count"}, 2, "n,i,h,5,1,10,\"Count\""},
        {{"s", "s", "ql", "text", "", "", ""}, 4, "s,s,ql,\"text\",,,\"\""},
        {{"e", "s", "ql", "", "", "", "Empty"}, 4, "e,s,ql,,,,\"Empty\""},
        {{"f", "fr", "ql", "a.fits", "", "", "File"}, 5, "f,fr,ql,\"a.fits\",,,\"File\""},
        {{"q", "s", "hl", "say \"hi\" \\ ok", "", "", "The \"p\""}, 4,
         "q,s,hl,\"say \\\"hi\\\" \\\\ ok\",,,\"The \\\"p\\\"\""},
        {{"b", "b", "h", "yes", "", "", "Flag"}, 1, "b,b,h,yes,,,\"Flag\""},
    };
    for (const RebuildCase& c : cases) EXPECT_EQ(PIL_build_line(entryOf(c.fields, c.type_code)), c.line);
}

// Rebuilding then parsing must give back the same seven fields, including commas, leading and
// trailing spaces, tabs, apostrophes, bytes above 127 and the mode words.
TEST(PilLineFormat, RebuiltLinesReadBackAsTheSameFields) {
    const std::vector<std::pair<Fields, unsigned>> cases = {
        {{"q", "s", "hl", "say \"hi\" \\ ok", "", "", "The \"p\""}, 4},
        {{"c", "s", "ql", "a,b", "x,y|z", "", "with, comma"}, 4},
        {{"l", "s", "ql", "  lead", "", "", "  lead"}, 4},
        {{"t", "s", "ql", "trail  ", " lo", "hi ", "trail\t"}, 4},
        {{"q1", "s", "ql", "'quoted'", "'a", "", "it's"}, 4},
        {{"i", "i", "h", "5", "1", "10", ""}, 2},
        {{"my name", "s", "query learn", "v", "", "", "p"}, 4},
        {{"u", "s", "ql", "caf\xe9 \xe2\x82\xac", "", "", "\xe2\x82\xac"}, 4},
    };
    for (const auto& [fields, code] : cases) {
        const std::string line = PIL_build_line(entryOf(fields, code));
        SCOPED_TRACE(line);
        Parsed p = parse(line);
        ASSERT_EQ(p.result, 0);
        EXPECT_EQ(fieldsOf(p.entry), fields);
    }
}

// A rebuilt line is cut to the 1999-character limit that the reader enforces, here inside the
// 2500-character value.
TEST(PilLineFormat, RebuiltLineIsCutAt1999Characters) {
    ParamRecord e = entryOf({"n", "s", "ql", std::string(2500, 'v'), "", "", "p"}, 4);
    EXPECT_EQ(PIL_build_line(e).size(), 1999u);
}

TEST(PilLineFormat, EightFieldsLoseTheExtraWhenRebuilt) {
    Parsed p = parse("a,s,ql,v,,,p,extra");
    ASSERT_EQ(p.result, 0);
    // The eighth field was already dropped by the parse, so the rebuilt line has seven fields.
    EXPECT_EQ(PIL_build_line(p.entry), "a,s,ql,\"v\",,,\"p\"");
}

}  // namespace
}  // namespace pil
