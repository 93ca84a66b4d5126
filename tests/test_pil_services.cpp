// Vector reads and their checkers, table services, settings, argument mode 1
// and the argument list built word by word.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "format.h"
#include "pil_sys.h"
#include "pil_fixture.h"
#include "pil_testing.h"

namespace pil {
namespace {

class PilServices : public PilFixture {
protected:
    // The base teardown runs first; then any words left in the list are deleted so they cannot
    // leak into the next test.
    void TearDown() override {
        PilFixture::TearDown();
        PILF90DeleteArgs();
    }
    // After every vector read, success or failure, these globals must be back at the values they
    // hold between reads.
    void expectRestingVectorState() {
        EXPECT_EQ(PILVectorType, 4);
        EXPECT_EQ(PILVectorLen, 0);
        EXPECT_EQ(PILVectorVarMode, 0);
    }
};

TEST_F(PilServices, FixedIntegerVectors) {
    struct Case {
        std::string value;
        int result;
        std::vector<int> numbers;
    };
    // A fixed-length read needs exactly the count given, separated by any whitespace. Too few, too
    // many, a word, a real or an empty text all fail and leave the output untouched.
    const std::vector<Case> cases = {
        {"1 2 3", 0, {1, 2, 3}},    {" -1\t+2   30 ", 0, {-1, 2, 30}}, {"1 2", -3034, {}},
        {"1 2 3 4", -3034, {}},     {"1 2 x", -3034, {}},            {"1 2 3.5", -3034, {}},
        {"", -3034, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        open("v,s,h,\"" + c.value + "\",,,\n");
        std::vector<int> out(3, -99);
        EXPECT_EQ(PILGetIntVector("v", 3, out.data()), c.result);
        if (c.result == 0) {
            EXPECT_EQ(out, c.numbers);
        } else {
            EXPECT_EQ(out, std::vector<int>(3, -99));
            EXPECT_EQ(gLogged.back(), "PILGetIntVector(v, 3) : cannot convert string to a vector of integers");
        }
        expectRestingVectorState();
    }
}

TEST_F(PilServices, VariableIntegerVectors) {
    struct Case {
        std::string value;
        int result, count;
        std::vector<int> numbers;
    };
    // The count goes in as the capacity and comes out as the number read. Reading stops at the
    // capacity, so junk after the fifth number is never seen. An empty or blank text gives 0. Junk
    // or a comma inside the capacity fails and leaves the count at 5.
    const std::vector<Case> cases = {
        {"1 2 3", 0, 3, {1, 2, 3}},          {"1 2 3 4 5 6 7", 0, 5, {1, 2, 3, 4, 5}},
        {"1 2 3 4 5 junk", 0, 5, {1, 2, 3, 4, 5}}, {"", 0, 0, {}}, {"   ", 0, 0, {}},
        {"1 2 3 x", -3033, 0, {}},           {"1 2,3", -3033, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        open("v,s,h,\"" + c.value + "\",,,\n");
        std::vector<int> out(5, -99);
        int n = 5;
        EXPECT_EQ(PILGetIntVarVector("v", &n, out.data()), c.result);
        if (c.result == 0) {
            EXPECT_EQ(n, c.count);
            EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + n), c.numbers);
        } else {
            EXPECT_EQ(n, 5);
            EXPECT_EQ(gLogged.back(), "PILGetIntVarVector(v) : cannot convert string to a var. vector of integers");
        }
        expectRestingVectorState();
    }
}

TEST_F(PilServices, RealVectors) {
    open("d,s,h,\"0.5 1e3 -2\",,,\nf,s,h,\"0.1 0.2\",,,\nbad,s,h,\"1 2 x\",,,\n");
    double d[3] = {0, 0, 0};
    ASSERT_EQ(PILGetRealVector("d", 3, d), 0);
    EXPECT_EQ(d[0], 0.5);
    EXPECT_EQ(d[1], 1000.0);
    EXPECT_EQ(d[2], -2.0);
    float f[2] = {0, 0};
    ASSERT_EQ(PILGetReal4Vector("f", 2, f), 0);
    // Stored as floats, 0.1 and 0.2 become the nearest binary fractions: 13421773/2^27 and
    // 13421773/2^26.
    EXPECT_EQ(f[0], 13421773.0f / 134217728.0f);  // nearest float to 0.1
    EXPECT_EQ(f[1], 13421773.0f / 67108864.0f);   // nearest float to 0.2
    int n = 5;
    double dv[5];
    ASSERT_EQ(PILGetRealVarVector("d", &n, dv), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(dv[1], 1000.0);
    // A capacity of 1 takes only the first of the two numbers.
    n = 1;
    float fv[5];
    ASSERT_EQ(PILGetReal4VarVector("f", &n, fv), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(PILGetRealVector("bad", 3, d), -3036);
    EXPECT_EQ(PILGetReal4Vector("bad", 3, f), -3036);
    n = 5;
    EXPECT_EQ(PILGetRealVarVector("bad", &n, dv), -3035);
    EXPECT_EQ(PILGetReal4VarVector("bad", &n, fv), -3035);
    EXPECT_EQ(gLogged, (std::vector<std::string>{
                           "PILGetRealVector(bad, 3) : cannot convert string to a vector of reals",
                           "PILGetReal4Vector(bad, 3) : cannot convert string to a vector of reals",
                           "PILGetRealVarVector(bad) : cannot convert string to a var. vector of reals",
                           "PILGetReal4VarVector(bad) : cannot convert string to a var. vector of reals"}));
    char text[PIL_LINESIZE];
    EXPECT_EQ(PILGetString("bad", text), 0) << "outside a vector read the text is an ordinary string";
    // A null output pointer is refused before the name is looked up, and a null count is refused
    // as well. A valid pointer with an unknown name gets the lookup failure.
    EXPECT_EQ(PILGetIntVector("nosuch", 3, nullptr), -3000);
    EXPECT_EQ(PILGetIntVarVector("d", nullptr, nullptr), -3001);
    EXPECT_EQ(PILGetIntVector("nosuch", 3, &n), -3019);
}

TEST_F(PilServices, MalformedVectorIsAskedForAgain) {
    open("v,s,ql,\"1 2\",,,\"Vector\"\nw,s,ql,\"1 2 3 x\",,,\"Var\"\n");
    PILOverrideQueryMode(1);
    // The empty answer keeps "1 2", which is still too short, and "1 2 3 4" is too long, so the
    // third answer "7 8 9" is taken. For w, "1 2 3 y" fails and "4 5" gives a count of 2.
    feedStdin("\n1 2 3 4\n7 8 9\n1 2 3 y\n4 5\n");
    CapturedStdout out;
    int v[3] = {0, 0, 0};
    ASSERT_EQ(PILGetIntVector("v", 3, v), 0);
    EXPECT_EQ(v[0], 7);
    EXPECT_EQ(v[2], 9);
    int w[5];
    int n = 5;
    ASSERT_EQ(PILGetIntVarVector("w", &n, w), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(w[1], 5);
    EXPECT_EQ(out.text(), "Vector [1 2] : Vector [1 2] : Vector [1 2] : Var [1 2 3 x] : Var [1 2 3 x] : ");
}

TEST(PilVectorCheck, Checkers) {
    EXPECT_EQ(PILCheckIntVector("1 2 3", 3, nullptr), 0);
    // Any whitespace separates the numbers, including tabs and newlines. Text left over after the
    // count, a number glued to letters, or a value beyond int range fails.
    EXPECT_EQ(PILCheckIntVector(" 1\t2\n3 \n", 3, nullptr), 0);
    EXPECT_EQ(PILCheckIntVector("1 2 3x", 3, nullptr), -3021);
    EXPECT_EQ(PILCheckIntVector("", 0, nullptr), 0);
    EXPECT_EQ(PILCheckIntVector("x", 0, nullptr), -3021);
    EXPECT_EQ(PILCheckIntVector("99999999999", 1, nullptr), -3021) << "too large for an int";
    int out[2] = {0, 0};
    // The output is written as numbers are read, so the 4 stays after the x fails.
    EXPECT_EQ(PILCheckIntVector("4 x", 2, out), -3021);
    EXPECT_EQ(out[0], 4) << "numbers before the failure are kept";
    int n = 3;
    EXPECT_EQ(PILCheckIntVarVector("1 2", nullptr, out), -3001);
    // With a capacity of 3 the x is reached and fails. With 2 the read stops before it and
    // succeeds, and a null output only checks.
    EXPECT_EQ(PILCheckIntVarVector("1 2 x", &n, nullptr), -3021);
    n = 2;
    EXPECT_EQ(PILCheckIntVarVector("1 2 x", &n, nullptr), 0);
    EXPECT_EQ(n, 2);
    double d[2];
    EXPECT_EQ(PILCheckRealVector("1e-3 .5", 2, d), 0);
    EXPECT_EQ(d[0], 1e-3);
    EXPECT_EQ(d[1], 0.5);
    float f[1];
    n = 1;
    EXPECT_EQ(PILCheckReal4VarVector("2.5", &n, f), 0);
    EXPECT_EQ(f[0], 2.5f);
    EXPECT_EQ(PILCheckRealVarVector("a", &n, d), -3021);
}

// Eight entries: a comment, a parameter, an empty line, a real range, a '|' list, a string range,
// a plain string and a short line. Indexes 0 to 7 follow this order.
const std::string kTable =
    "# header\n"
    "count,i,h,5,1,10,\"Count\"\n"
    "\n"
    "ratio,r,h,0.5,0.25,0.75,\n"
    "colour,s,h,a,a|b,,\n"
    "level,s,h,c,b,d,\n"
    "plain,s,h,x,,,\n"
    "short,line\n";

TEST_F(PilServices, NumberOfParametersCountsEveryLine) {
    int count = -1;
    EXPECT_EQ(PILGetNumParameters(&count), -3001) << "nothing open";
    open(kTable);
    EXPECT_EQ(PILGetNumParameters(nullptr), -3000);
    ASSERT_EQ(PILGetNumParameters(&count), 0);
    // The count includes the comment, the empty line and the short line, not only the parameters.
    EXPECT_EQ(count, 8);
}

TEST_F(PilServices, ParameterEntriesWithTheirLimits) {
    open(kTable);
    PILParamEntry e{};
    int minmax = -1;
    char min[PIL_LINESIZE], max[PIL_LINESIZE];
    // Index 8 is one past the last entry, and a null pointer for the entry or a limit buffer is
    // refused.
    EXPECT_EQ(PILGetParameter(8, &e, &minmax, min, max), -3001);
    EXPECT_EQ(PILGetParameter(-1, &e, &minmax, min, max), -3001);
    EXPECT_EQ(PILGetParameter(0, nullptr, &minmax, min, max), -3000);
    EXPECT_EQ(PILGetParameter(0, &e, &minmax, nullptr, max), -3000);

    ASSERT_EQ(PILGetParameter(0, &e, &minmax, min, max), 0);
    EXPECT_STREQ(e.line, "# header");
    EXPECT_EQ(e.name, nullptr);
    EXPECT_EQ(e.kind, 2u);
    EXPECT_EQ(minmax, 0);

    // The texts returned point into the table's own strings, and for an integer range the limit
    // buffers hold raw int bytes, read back with memcpy.
    ASSERT_EQ(PILGetParameter(1, &e, &minmax, min, max), 0);
    EXPECT_STREQ(e.name, "count");
    EXPECT_STREQ(e.value, "5");
    EXPECT_STREQ(e.prompt, "Count");
    EXPECT_EQ(e.type_code, 2u);
    EXPECT_EQ(e.mode_bits, 0x02u);
    EXPECT_EQ(e.value, PILDefaultPFile.entries[1].value->c_str()) << "the texts stay the table's";
    ASSERT_EQ(minmax, 1);
    int low = 0, high = 0;
    std::memcpy(&low, min, sizeof low);
    std::memcpy(&high, max, sizeof high);
    EXPECT_EQ(low, 1);
    EXPECT_EQ(high, 10);

    // For a real, the limit buffers hold raw double bytes.
    ASSERT_EQ(PILGetParameter(3, &e, &minmax, min, max), 0);
    ASSERT_EQ(minmax, 1);
    double dlow = 0, dhigh = 0;
    std::memcpy(&dlow, min, sizeof dlow);
    std::memcpy(&dhigh, max, sizeof dhigh);
    EXPECT_EQ(dlow, 0.25);
    EXPECT_EQ(dhigh, 0.75);

    // A '|' list in min gives 2. A string range gives 1 with the limits as text. A missing range
    // gives 0, as do non-parameter entries.
    ASSERT_EQ(PILGetParameter(4, &e, &minmax, min, max), 0);
    EXPECT_EQ(minmax, 2);
    ASSERT_EQ(PILGetParameter(5, &e, &minmax, min, max), 0);
    ASSERT_EQ(minmax, 1);
    EXPECT_STREQ(min, "b");
    EXPECT_STREQ(max, "d");
    ASSERT_EQ(PILGetParameter(6, &e, &minmax, min, max), 0);
    EXPECT_EQ(minmax, 0);
    ASSERT_EQ(PILGetParameter(7, &e, &minmax, min, max), 0);
    EXPECT_EQ(e.kind, 16u);
    EXPECT_STREQ(e.line, "short,line");
    EXPECT_EQ(minmax, 0);
}

TEST_F(PilServices, ParameterFileName) {
    char* path = nullptr;
    EXPECT_EQ(PILGetParFilename(nullptr), -3000);
    // Before any file has been located the path is unknown, which has its own code, distinct from
    // a null argument.
    EXPECT_EQ(PILGetParFilename(&path), -3003) << "no file located yet";
    open(kTable);
    ASSERT_EQ(PILGetParFilename(&path), 0);
    EXPECT_EQ(std::string(path), dir / "ptask.par");
}

TEST_F(PilServices, Settings) {
    open(kTable);
    // Each setting accepts only 0 or 1. A refused value keeps the previous one and is logged.
    EXPECT_EQ(PILSetReadlinePromptMode(1), 0);
    EXPECT_EQ(PILReadlinePromptMode, 1);
    EXPECT_EQ(PILSetReadlinePromptMode(2), -3001);
    EXPECT_EQ(PILReadlinePromptMode, 1);
    EXPECT_EQ(PILSetCmndArgMode(2), -3001);
    EXPECT_EQ(PILCmndArgMode, 0);
    EXPECT_EQ(PILSetCmndArgMode(-1), -3001);
    EXPECT_EQ(PILCmndArgMode, 0);
    EXPECT_EQ(PILSetCmndArgMode(1), 0);
    EXPECT_EQ(PILCmndArgMode, 1);
    EXPECT_EQ(gLogged, (std::vector<std::string>{"PILSetReadlinePromptMode : bad argument(s) passed",
                                                  "PILSetCmndArgMode : bad argument(s) passed",
                                                  "PILSetCmndArgMode : bad argument(s) passed"}));
}

TEST_F(PilServices, ArgumentModeOneSkipsTheStrictPass) {
    ASSERT_EQ(PILSetCmndArgMode(1), 0);
    PILParamTable table;
    ParamRecord entry;
    std::string copy;
    // In argument mode 1, parsing a line with the words "a=cmd" leaves the file value and sets no
    // command-line flag.
    ASSERT_EQ(PIL_parse_line(table, "a,s,h,file,,,", 1, entry, 2, {"prog", "a=cmd"}, copy), 0);
    EXPECT_EQ(*entry.value, "file");
    EXPECT_FALSE(entry.type_flags & PIL_VALUE_FROM_CMDLINE);

    // The words are given as "a", "=", "cmd": the name, the '=' and the value split over three
    // words still assign. "pos" then fills b, whose mode is a, by position.
    open("a,s,h,file,,,\nb,s,a,file,,,\n", {"a", "=", "cmd", "pos"});
    char text[PIL_LINESIZE];
    ASSERT_EQ(PILGetString("a", text), 0);
    EXPECT_STREQ(text, "cmd") << "the lenient pass still runs";
    ASSERT_EQ(PILGetString("b", text), 0);
    EXPECT_STREQ(text, "pos");
}

TEST_F(PilServices, ArgumentModeOneChecksEveryWord) {
    ASSERT_EQ(PILSetCmndArgMode(1), 0);
    const std::string lines = "a,s,h,file,,,\nb,s,a,file,,,\nc,s,a,file,,,\n";
    // Split "name", "=value" words pass the check, and so does a bracketed word before '='.
    open(lines, {"a=1", "b", "=2", "x[1]=3"});
    EXPECT_EQ(PILVerifyCmdLine(), 0);
    EXPECT_TRUE(gLogged.empty());

    open(lines, {"a=1", "bogus=2"});
    EXPECT_EQ(PILVerifyCmdLine(), -3023);
    // A bad name logs two lines: the whole command line, then the bad name.
    EXPECT_EQ(gLogged, (std::vector<std::string>{
                           "PILVerifyCmdLine : ptask a=1 bogus=2 : bogus parameters in command line",
                           "PILVerifyCmdLine : bogus parameter name = bogus : bogus parameters in command line"}));

    gLogged.clear();
    open(lines, {"wrong", "=x"});
    EXPECT_EQ(PILVerifyCmdLine(), -3023);
    ASSERT_EQ(gLogged.size(), 2u);
    EXPECT_EQ(gLogged[1], "PILVerifyCmdLine : bogus parameter name = wrong : bogus parameters in command line");
}

TEST_F(PilServices, ArgumentListBuiltWordByWord) {
    writeText(dir / "ptask.par", "chatter,i,hl,1,0,5,\"Chatter\"\n");
    // Init needs at least one word, and a null word is refused.
    EXPECT_EQ(PILF90Init(), -3001) << "no words at all";
    EXPECT_EQ(PILF90AddArg(nullptr), -3001);
    ASSERT_EQ(PILF90AddArg("/opt/bin/ptask"), 0);
    ASSERT_EQ(PILF90AddArg("chatter=3"), 0);
    // The count includes the program path as the first word.
    EXPECT_EQ(PILF90argc, 2);
    ASSERT_EQ(PILF90Init(), 0);
    int chatter = 0;
    ASSERT_EQ(PILGetInt("chatter", &chatter), 0);
    EXPECT_EQ(chatter, 3);
    // Close writes the file back and empties the word list, so a later delete on the empty list
    // still returns 0.
    EXPECT_EQ(PILF90Close(0), 0);
    EXPECT_EQ(PILF90argc, 0);
    EXPECT_TRUE(PILF90argv.empty());
    EXPECT_NE(readText(dir / "ptask.par").find("chatter,i,hl,3,"), std::string::npos);
    EXPECT_EQ(PILF90DeleteArgs(), 0);
}

TEST_F(PilServices, ArgumentListCloseAfterAFailedClose) {
    writeText(dir / "ptask.par", "chatter,i,hl,1,0,5,\"Chatter\"\n");
    ASSERT_EQ(PILF90AddArg("ptask"), 0);
    // Close fails when no file is open but still deletes the words.
    EXPECT_EQ(PILF90Close(0), -3001) << "nothing was open";
    EXPECT_EQ(PILF90argc, 0) << "the words are deleted all the same";

    ASSERT_EQ(PILF90AddArg("ptask"), 0);
    ASSERT_EQ(PILF90AddArg("chatter=4"), 0);
    ASSERT_EQ(PILF90Init(), 0);
    // A directory occupies the name PIL_uniq_fname derives from the file path, so close fails, yet
    // the words are still deleted.
    ASSERT_EQ(mkdir(PIL_uniq_fname(dir / "ptask.par").c_str(), 0755), 0);  // write-back cannot succeed
    EXPECT_EQ(PILF90Close(0), -3005);
    EXPECT_EQ(PILF90argc, 0);

    // A count that does not match the words, or a negative count, makes both add and delete fail.
    PILF90argc = 1;  // a count without words
    EXPECT_EQ(PILF90DeleteArgs(), -3001);
    PILF90argc = -1;
    EXPECT_EQ(PILF90AddArg("x"), -3001);
    EXPECT_EQ(PILF90DeleteArgs(), -3001);
    // The count is reset so that the teardown's delete starts from an empty list.
    PILF90argc = 0;
}

}  // namespace
}  // namespace pil
