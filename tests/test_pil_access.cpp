// Typed reads and puts: conversions, ranges, enumerations, file-access checks
// and root names. Prompting is off here; the prompt tests drive standard input.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "access.h"
#include "pil_sys.h"
#include "pil_fixture.h"
#include "pil_testing.h"

namespace pil {
namespace {

class PilAccess : public PilFixture {
protected:
    std::string stored(const char* name) { return *record(name).value; }
};

TEST(PilConversions, TextToValue) {
    struct Case {
        std::string text;
        unsigned type;
        int result;
        int integer;
        double real;
        std::string value;
    };
    const std::vector<Case> cases = {
        {"yes", 1, 0, 1, 0, ""},     {"Y", 1, 0, 1, 0, ""},       {"n", 1, 0, 0, 0, ""},
        {"NO", 1, 0, 0, 0, ""},      {"yes ", 1, -3030, 0, 0, ""}, {"", 1, -3030, 0, 0, ""},
        {"true", 1, -3030, 0, 0, ""},
        {" 5 ", 2, 0, 5, 0, ""},     {"-12", 2, 0, -12, 0, ""},   {"+7", 2, 0, 7, 0, ""},
        {"5.0", 2, -3031, 0, 0, ""}, {"5x", 2, -3031, 0, 0, ""},  {"", 2, -3031, 0, 0, ""},
        {"0x10", 2, -3031, 0, 0, ""}, {"1 2", 2, -3031, 0, 0, ""},
        {"2147483647", 2, 0, 2147483647, 0, ""}, {"-2147483648", 2, 0, -2147483647 - 1, 0, ""},
        {"2147483648", 2, -3031, 0, 0, ""}, {"99999999999", 2, -3031, 0, 0, ""},
        {"1e3", 3, 0, 0, 1000.0, ""}, {" -0.5 ", 3, 0, 0, -0.5, ""}, {"7", 3, 0, 0, 7.0, ""},
        {"abc", 3, -3032, 0, 0, ""}, {"1.5.2", 3, -3032, 0, 0, ""}, {"", 3, -3032, 0, 0, ""},
        {"  a b  ", 4, 0, 0, 0, "  a b  "},
        {"  a b  ", 5, 0, 0, 0, "a b"}, {"\tx\t", 5, 0, 0, 0, "\tx\t"}, {"   ", 5, 0, 0, 0, ""},
        {"  dol  ", 12, 0, 0, 0, "dol"},
        {"x", 6, -3011, 0, 0, ""},   {"x", 0, -3011, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "' as " + std::to_string(c.type));
        PILValue value;
        EXPECT_EQ(PIL_string2value(c.text, c.type, value), c.result);
        if (c.result != 0) continue;
        if (c.type <= 2) {
            EXPECT_EQ(value.integer, c.integer);
        } else if (c.type == 3) {
            EXPECT_DOUBLE_EQ(value.real, c.real);
        } else {
            EXPECT_EQ(value.text, c.value);
        }
    }
    PILValue value;
    EXPECT_EQ(PIL_string2value(std::string(2100, 's'), 4, value), 0);
    EXPECT_EQ(value.text.size(), 1999u);
}

TEST(PilConversions, ValueToText) {
    std::string text;
    PILValue v;
    v.integer = 1;
    EXPECT_EQ(PIL_value2string(v, 1, text, 2000), 0);
    EXPECT_EQ(text, "yes");
    v.integer = 0;
    PIL_value2string(v, 1, text, 2000);
    EXPECT_EQ(text, "no");
    v.integer = -5;
    PIL_value2string(v, 2, text, 2000);
    EXPECT_EQ(text, "-5");
    const std::vector<std::pair<double, std::string>> reals = {
        {0.1, "0.1"}, {1.0 / 3.0, "0.333333333333333"}, {1e20, "1e+20"}, {-2.5, "-2.5"}};
    for (const auto& [number, expected] : reals) {
        v.real = number;
        PIL_value2string(v, 3, text, 2000);
        EXPECT_EQ(text, expected);
    }
    v.text = "abcdef";
    EXPECT_EQ(PIL_value2string(v, 4, text, 3), 0);
    EXPECT_EQ(text, "ab");
    EXPECT_EQ(PIL_value2string(v, 5, text, 0), -3001);
    EXPECT_EQ(PIL_value2string(v, 6, text, 2000), -3011);
}

TEST_F(PilAccess, RangesAndEnumerations) {
    setenv("ZPT_MIN", "b", 1);
    setenv("ZPT_MAX", "d", 1);
    struct Case {
        std::string line, word;
        unsigned type;
        int result;
        std::string shown;  // the value handed back, as text
    };
    const std::vector<Case> cases = {
        {"n,i,h,5,1,10,", "n=11", 2, -3037, ""},   {"n,i,h,5,1,10,", "n=5.0", 2, -3031, ""},
        {"n,i,h,5,1,10,", "n=10", 2, 0, "10"},     {"n,i,h,5,1,10,", "n=1", 2, 0, "1"},
        {"n,i,h,5,1,10,", "n=0", 2, -3037, ""},    {"n,i,h,50,10,1,", "n=50", 2, 0, "50"},
        {"n,i,h,50,1,,", "n=50", 2, 0, "50"},      {"n,i,h,2,1|2|4,,", "n=3", 2, -3038, ""},
        {"n,i,h,2,1|2|4,,", "n=4", 2, 0, "4"},     {"n,i,h,2,1|2|x,,", "n=3", 2, 0, "3"},
        {"r,r,h,0.5,0,1,", "r=1.5", 3, -3037, ""}, {"r,r,h,0.5,0,1,", "r=-0.1", 3, -3037, ""},
        {"r,r,h,0.5,0,1,", "r=1", 3, 0, "1"},      {"r,r,h,0.5,0.25|0.5,,", "r=0.3", 3, -3038, ""},
        {"r,r,h,0.5,0.25|0.5,,", "r=0.25", 3, 0, "0.25"},
        {"s,s,h,a,a|b|c,,", "s=B", 4, 0, "B"},     {"s,s,h,a,a|b|c,,", "s=b", 4, 0, "B"},
        {"s,s,h,a,a|b|c,,", "s=d", 4, -3038, ""},  {"s,s,h,a,|a||b|,,", "s=a", 4, 0, "A"},
        {"s,s,h,a,a|b|c,x,", "s=d", 4, 0, "d"},
        {"s,s,h,c,b,d,", "s=c", 4, 0, "c"},        {"s,s,h,c,b,d,", "s=bz", 4, 0, "bz"},
        {"s,s,h,c,b,d,", "s=e", 4, -3037, ""},     {"s,s,h,c,b,d,", "s=a", 4, -3037, ""},
        {"s,s,h,c,d,b,", "s=a", 4, 0, "a"},        {"s,s,h,c,${ZPT_MIN},${ZPT_MAX},", "s=e", 4, -3037, ""},
        {"s,s,h,c,${ZPT_MIN},${ZPT_MAX},", "s=c", 4, 0, "c"},
        {"f,f,h,a,a|b,,", "f=A", 5, -3038, ""},    {"f,f,h,a,a|b,,", "f=b", 5, 0, "b"},
        {"b,b,h,yes,no,no,", "b=yes", 1, 0, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + "  " + c.word);
        open(c.line + "\n", {c.word});
        const std::string name = c.line.substr(0, 1);
        std::string shown = "untouched";
        int code = 0;
        char text[PIL_LINESIZE];
        int integer = -1;
        double real = -1;
        switch (c.type) {
            case 1: code = PILGetBool(name.c_str(), &integer); if (code == 0) shown = std::to_string(integer); break;
            case 2: code = PILGetInt(name.c_str(), &integer); if (code == 0) shown = std::to_string(integer); break;
            case 3: {
                code = PILGetReal(name.c_str(), &real);
                PILValue v;
                v.real = real;
                if (code == 0) PIL_value2string(v, 3, shown, 2000);
                break;
            }
            case 4: code = PILGetString(name.c_str(), text); if (code == 0) shown = text; break;
            case 5: code = PILGetFname(name.c_str(), text); if (code == 0) shown = text; break;
        }
        EXPECT_EQ(code, c.result);
        EXPECT_EQ(shown, c.result == 0 ? c.shown : "untouched");
    }
}

TEST_F(PilAccess, UnorderedRealPassesTheRange) {
    open("r,r,h,0.5,0,1,\n", {"r=nan"});
    double real = 0;
    EXPECT_EQ(PILGetReal("r", &real), 0);
    EXPECT_TRUE(std::isnan(real));
}

TEST_F(PilAccess, FileAccessLetters) {
    TempDir work(true);
    writeText(work / "exists.fits", "x");
    struct Case {
        std::string type, value;
        int result;
    };
    const std::vector<Case> cases = {
        {"fr", "missing.fits", -3039},     {"f", "", -3039},                {"f", "   ", -3039},
        {"f", "missing.fits", 0},          {"fe", "exists.fits", 0},        {"fe", "exists.fits+1", 0},
        {"fe", "exists.fits[1]", 0},       {"fe", "exists.fits[EVENTS][col X]", 0},
        {"fe", "exists.fits(a.fits)", 0},  {"fe", "missing.fits+1", -3039}, {"fn", "exists.fits", -3039},
        {"fn", "missing.fits", 0},         {"frw", "exists.fits", 0},       {"fw", "missing.fits", -3039},
        {"fe", "http://example.org/x.fits", 0}, {"fr", "http://example.org/x.fits", 0},
        {"fw", "http://example.org/x.fits", -3039}, {"fn", "ftp://example.org/x", -3039},
        {"fe", "file://" + work.path() + "/exists.fits", 0}, {"fe", "disk:exists.fits", 0},
        {"fr", "stdin", 0},                {"fw", "STDIN", -3039},          {"fn", "stdin", -3039},
        {"fe", "-", 0},                    {"fw", "-", 0},                  {"fn", "-", -3039},
        {"fe", "[1]", -3039},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + " '" + c.value + "'");
        open("p," + c.type + ",h,,,,\n", {"p=" + c.value});
        char text[PIL_LINESIZE] = "untouched";
        EXPECT_EQ(PILGetFname("p", text), c.result);
        if (c.result == 0) {
            const std::size_t first = c.value.find_first_not_of(' ');
            EXPECT_STREQ(text, c.value.substr(first).c_str()) << "the name is handed back unreduced";
        } else {
            EXPECT_STREQ(text, "untouched");
        }
    }
}

TEST_F(PilAccess, FileTestsThroughHostFunctions) {
    TempDir work(true);
    writeText(work / "exists.fits", "x");
    open("p,fe,h,exists.fits[1],,,\nq,frw,h,virtual.fits,,,\nr,fe,h,http://x/y,,,\n");
    char text[PIL_LINESIZE];
    PILSetRootNameFunction(nullptr);
    EXPECT_EQ(PILGetFname("p", text), -3039) << "without a root-name function the name is taken whole";
    PILSetRootNameFunction(PIL_cfitsio_root_name);
    EXPECT_EQ(PILGetFname("p", text), 0);

    static std::vector<std::string> asked;
    PILSetFileAccessFunction([](const char* path, const char* mode) -> int {
        asked.push_back(std::string(path) + "/" + (mode ? mode : "exists"));
        return mode && std::string(mode) == "w" ? 0 : 1;
    });
    EXPECT_EQ(PILGetFname("q", text), -3039);
    EXPECT_EQ(asked, (std::vector<std::string>{"virtual.fits/r", "virtual.fits/w"}));
    asked.clear();
    EXPECT_EQ(PILGetFname("r", text), 0);
    EXPECT_EQ(asked, std::vector<std::string>{"http://x/y/exists"}) << "with a function every name is testable";
    EXPECT_EQ(PIL_file_testable("http://x/y"), 1);
    PILSetFileAccessFunction(nullptr);
    EXPECT_EQ(PIL_file_testable("  http://x/y"), 0);
    EXPECT_EQ(PIL_file_testable("exists.fits"), 1);
    EXPECT_EQ(PIL_file_exists(""), -3003);
    EXPECT_EQ(PIL_file_readable(nullptr), -3000);
    EXPECT_EQ(PIL_file_writable("http://x/y"), 0);
    EXPECT_EQ(PIL_file_readable("http://x/y"), 1);
}

TEST(PilRootName, CfitsioSyntax) {
    struct Case {
        std::string text;
        int code;
        std::string reduced;
    };
    const std::vector<Case> cases = {
        {"  file.fits[1]", 0, "file.fits"}, {"a.fits+1", 0, "a.fits"},     {"a.fits+12345", 0, "a.fits"},
        {"a+123456", 0, "a+123456"},        {"+12", 0, "+12"},             {"a+", 0, "a+"},
        {"a+1", 0, "a"},                    {"file://x/y.fits(2)", 0, "x/y.fits"}, {"disk:foo", 0, "foo"},
        {"file:foo.fits[2]", 0, "foo.fits"}, {"a b", 0, "a"},               {"http://h/a b[1]", 0, "http://h/a b[1]"},
        {"shmem://h1", 0, "shmem://h1"},     {"root://x", 0, "root://x"},   {"mem://", 0, "mem://"},
        {"", 1, ""},                        {"   ", 1, "   "},             {"[1]", 1, "[1]"},
        {"-", 4, "-"},                      {"  -x", 4, "  -x"},           {"stdin", 2, "stdin"},
        {"STDIN[1]", 2, "STDIN[1]"},        {"Stdin", 0, "Stdin"},
    };
    for (const Case& c : cases) {
        char buffer[PIL_LINESIZE];
        std::snprintf(buffer, sizeof buffer, "%s", c.text.c_str());
        EXPECT_EQ(PIL_cfitsio_root_name(buffer), c.code) << c.text;
        EXPECT_STREQ(buffer, c.reduced.c_str()) << c.text;
    }
}

TEST_F(PilAccess, ReadsCheckTypeAndNameAndReportFailures) {
    open("count,i,h,5,1,10,\"Count\"\nratio,r,h,0.5,,,\ntext,s,h,\"  x y  \",,,\nfile,f,h,a.fits,,,\n"
         "cursor,gcur,h,1 2 3,,,\ndir,s,h,${ZPT_HOME}/x,,,\n");
    setenv("ZPT_HOME", "/home/zpt", 1);
    int integer = -1;
    double real = -1;
    char text[PIL_LINESIZE] = "untouched";
    EXPECT_EQ(PILGetInt("ratio", &integer), -3001);
    EXPECT_EQ(integer, -1);
    EXPECT_EQ(PILGetInt("nosuch", &integer), -3019);
    EXPECT_EQ(PILLastNotFoundName, "nosuch");
    EXPECT_EQ(PILGetInt("count", nullptr), -3000);
    EXPECT_EQ(PILGetInt(nullptr, &integer), -3000);
    EXPECT_EQ(PILGetInt("", &integer), -3001);
    EXPECT_EQ(PILGetReal("COUNT", &real), -3001);
    EXPECT_EQ(PILGetDOL("file", text), -3001) << "the data-object form reads string parameters only";
    EXPECT_EQ(gLogged, (std::vector<std::string>{"PIL_get_int(ratio) : bad argument(s) passed",
                                                  "PIL_get_int(nosuch) : not found",
                                                  "PIL_get_int((null)) : NULL pointer passed",
                                                  "PIL_get_int() : bad argument(s) passed",
                                                  "PIL_get_real(COUNT) : bad argument(s) passed",
                                                  "PIL_get_dol(file) : bad argument(s) passed"}));

    EXPECT_EQ(PILGetInt("Count", &integer), 0);
    EXPECT_EQ(integer, 5);
    EXPECT_EQ(PILGetString("text", text), 0);
    EXPECT_STREQ(text, "  x y");
    EXPECT_EQ(PILGetDOL("text", text), 0);
    EXPECT_STREQ(text, "x y");
    EXPECT_EQ(PILGetAsString("cursor", text), 0);
    EXPECT_STREQ(text, "1 2 3");
    EXPECT_EQ(PILGetAsString("ratio", text), 0);
    EXPECT_STREQ(text, "0.5");
    EXPECT_EQ(PILGetString("dir", text), 0);
    EXPECT_STREQ(text, "/home/zpt/x");
    EXPECT_EQ(stored("dir"), "${ZPT_HOME}/x") << "the stored text stays unresolved";
    EXPECT_EQ(PILGetAsString("dir", text), 0);
    EXPECT_STREQ(text, "${ZPT_HOME}/x");
    EXPECT_EQ(PILDefaultPFile.entries[0].type_code, 2u) << "the type is restored after a text read";

    PILClose(1);
    EXPECT_EQ(PILGetInt("count", &integer), -3001) << "nothing open";
}

TEST_F(PilAccess, Real4IsTheNearestSinglePrecisionValue) {
    open("r,r,h,0.1,,,\n");
    float value = 0;
    ASSERT_EQ(PILGetReal4("r", &value), 0);
    // 0.1 rounds to 13421773 / 2^27 in single precision.
    EXPECT_EQ(value, 13421773.0f / 134217728.0f);
    EXPECT_NE(static_cast<double>(value), 0.1);
}

TEST_F(PilAccess, PutsCheckStoreAndMark) {
    open("count,i,hl,5,1,10,\"Count\"\nratio,r,h,0.5,,,\nflag,b,h,yes,,,\ncolour,s,h,a,a|b|c,,\n"
         "input,fr,h,,,,\n");
    EXPECT_EQ(PILPutInt("count", 11), -3037);
    EXPECT_EQ(stored("count"), "5");
    EXPECT_FALSE(PILDefaultPFile.flags & PIL_FLAG_CHANGED);
    EXPECT_EQ(PILPutInt("count", 7), 0);
    EXPECT_EQ(stored("count"), "7");
    EXPECT_EQ(PILDefaultPFile.entries[0].modified, PIL_VALUE_MODIFIED);
    EXPECT_TRUE(PILDefaultPFile.flags & PIL_FLAG_CHANGED);
    EXPECT_EQ(PILPutReal("ratio", 0.1), 0);
    EXPECT_EQ(stored("ratio"), "0.1");
    EXPECT_EQ(PILPutReal("ratio", 1.0 / 3.0), 0);
    EXPECT_EQ(stored("ratio"), "0.333333333333333");
    EXPECT_EQ(PILPutBool("flag", 0), 0);
    EXPECT_EQ(stored("flag"), "no");
    EXPECT_EQ(PILPutBool("flag", 5), 0);
    EXPECT_EQ(stored("flag"), "yes");
    EXPECT_EQ(PILPutString("colour", "b"), 0);
    EXPECT_EQ(stored("colour"), "b") << "the stored text is not upper-cased";
    EXPECT_EQ(PILPutString("colour", "z"), -3038);
    EXPECT_EQ(PILPutString("count", "x"), -3001);
    EXPECT_EQ(PILPutInt("ratio", 1), -3001);
    EXPECT_EQ(PILPutString("nosuch", "x"), -3019);
    EXPECT_EQ(PILPutString(nullptr, "x"), -3000);
    EXPECT_EQ(PILPutString("", "x"), -3001);
    EXPECT_EQ(PILPutString("colour", nullptr), -3001);
    EXPECT_EQ(PILPutFname("input", "missing.fits"), -3039);
    EXPECT_EQ(stored("input"), "");
    EXPECT_EQ(PILPutString("colour", std::string(2500, 'c').c_str()), -3038);
    int integer = 0;
    EXPECT_EQ(PILGetInt("count", &integer), 0);
    EXPECT_EQ(integer, 7);
}

TEST_F(PilAccess, QueryModeAndRepromptSettings) {
    EXPECT_EQ(PILOverrideQueryMode(2), -3001);
    EXPECT_EQ(PILGetQueryMode(), 0);
    EXPECT_EQ(PILOverrideQueryMode(1), 0);
    EXPECT_EQ(PILGetQueryMode(), 1);
    PILOverrideQueryMode(0);
    open("a,s,h,v,,,\n");
    EXPECT_EQ(PILSetReprompt("nosuch", 1), -3019);
    EXPECT_EQ(PILSetReprompt("A", 1), 0);
    EXPECT_EQ(PILDefaultPFile.entries[0].reprompt, 1);
}

// Calls on the table come one at a time (here under one mutex), as pil.h
// asks; the failure detail is read outside the mutex and belongs to the
// thread that failed. First a fixed order, in which another thread fails in
// between; then threads that fail and read at once.
TEST_F(PilAccess, ErrorDetailBelongsToTheThreadThatFailed) {
    open("first,i,h,one,,,\nsecond,i,h,two,,,\nthird,i,h,three,,,\nfourth,i,h,four,,,\n");
    std::mutex library;
    auto failedRead = [&](const char* name) {
        const std::lock_guard<std::mutex> lock(library);
        int value = 0;
        return PILGetInt(name, &value);
    };
    auto names = [](const std::string& detail, const char* name) {
        return detail.find(std::string("of parameter ") + name + " is invalid") != std::string::npos;
    };

    std::promise<void> firstFailed, secondFailed;
    std::string firstDetail, secondDetail;
    std::thread first([&] {
        EXPECT_EQ(failedRead("first"), -3031);
        firstFailed.set_value();
        secondFailed.get_future().wait();
        firstDetail = PILGetErrorDetail();
    });
    std::thread second([&] {
        firstFailed.get_future().wait();
        EXPECT_EQ(failedRead("second"), -3031);
        secondDetail = PILGetErrorDetail();
        secondFailed.set_value();
    });
    first.join();
    second.join();
    EXPECT_TRUE(names(firstDetail, "first")) << firstDetail;
    EXPECT_TRUE(names(secondDetail, "second")) << secondDetail;

    const char* const parameters[] = {"first", "second", "third", "fourth"};
    std::atomic<int> foreign{0};
    std::vector<std::thread> threads;
    for (const char* name : parameters)
        threads.emplace_back([&, name] {
            for (int i = 0; i < 200; ++i) {
                failedRead(name);
                if (!names(PILGetErrorDetail(), name)) ++foreign;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(foreign.load(), 0) << "details of another thread's failure";
    EXPECT_STREQ(PILGetErrorDetail(), "") << "this thread made no failing call";
}

}  // namespace
}  // namespace pil
