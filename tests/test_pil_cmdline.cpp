// Library life cycle, the two command-line passes, server mode, the check of
// the command line, the logger and the error table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures.h"
#include "cmdline.h"
#include "format.h"
#include "pil_fixture.h"
#include "pil_testing.h"

namespace pil {
namespace {

int init(std::vector<std::string> words) { return initProgram("/opt/bin/ptask", std::move(words)); }

class PilCmdline : public PilFixture {
protected:
    void SetUp() override {
        PilFixture::SetUp();
        LoggedMessages::result = 17;
    }
    std::string value(const char* name) {
        char text[PIL_LINESIZE] = "";
        EXPECT_EQ(PILGetAsString(name, text), 0) << name;
        return text;
    }
    unsigned typeFlags(const char* name) { return record(name).type_flags; }
};

const std::string kTask =
    "infile,f,a,in.fits,,,\"Input\"\n"
    "outfile,f,a,out.fits,,,\"Output\"\n"
    "chatter,i,h,1,0,5,\"Chatter\"\n"
    "mode,s,h,ql,,,\n";

TEST_F(PilCmdline, InitRejectsMissingArguments) {
    file(kTask);
    char* words[] = {const_cast<char*>("ptask"), nullptr};
    EXPECT_EQ(PILInit(0, words), -3001);
    EXPECT_EQ(PILInit(-1, words), -3001);
    EXPECT_EQ(PILInit(1, nullptr), -3000);
    EXPECT_EQ(PILInit(2, words), -3000) << "a missing word";
    EXPECT_EQ(PILInit(1, words), 0);
    EXPECT_EQ(PILInit(1, words), -3001) << "already open";
    EXPECT_EQ(PILClose(0), 0);
    EXPECT_EQ(PILClose(0), -3001);
}

TEST_F(PilCmdline, FiveWaysToSetChatterLeaveTheOtherParametersAlone) {
    file(kTask);
    const std::vector<std::vector<std::string>> lines = {
        {"chatter=3"}, {"chatter", "=", "3"}, {"chatter", "=3"}, {"chatter=", "3"}, {"CHATTER=3"}};
    for (const auto& words : lines) {
        SCOPED_TRACE(::testing::PrintToString(words));
        ASSERT_EQ(init(words), 0);
        int chatter = 0;
        EXPECT_EQ(PILGetInt("chatter", &chatter), 0);
        EXPECT_EQ(chatter, 3);
        EXPECT_EQ(value("infile"), "in.fits");
        EXPECT_EQ(value("outfile"), "out.fits");
        EXPECT_TRUE(typeFlags("chatter") & PIL_VALUE_FROM_CMDLINE);
        EXPECT_FALSE(typeFlags("infile") & PIL_VALUE_FROM_CMDLINE);
        EXPECT_FALSE(typeFlags("outfile") & PIL_VALUE_FROM_CMDLINE);
        EXPECT_EQ(PILClose(1), 0);
    }
}

TEST_F(PilCmdline, BlanksAroundTheEqualSignAndEmptyValues) {
    file(kTask);
    ASSERT_EQ(init({"  infile  =  a.fits", "outfile="}), 0);
    EXPECT_EQ(value("infile"), "a.fits");
    EXPECT_EQ(value("outfile"), "");
    PILClose(1);
    ASSERT_EQ(init({"outfile", "="}), 0);
    EXPECT_EQ(value("outfile"), "");
    EXPECT_EQ(value("infile"), "in.fits");
}

TEST_F(PilCmdline, WordsThatCannotBeAttributedFailTheInit) {
    file(kTask);
    const std::vector<std::vector<std::string>> lines = {
        {"chatter=3", "chatter=4"},
        {"chatter=3", "CHATTER", "=", "4"},
        {"a.fits", "infile=b.fits"},  // the positional word can only go to outfile ...
        {"a", "b", "c"},              // ... and a third one to nobody: chatter is hidden
        {"infile=a", "infile= b"},
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(::testing::PrintToString(lines[i]));
        const int expected = i == 2 ? 0 : -3023;
        EXPECT_EQ(init(lines[i]), expected);
        EXPECT_EQ(PILClose(1), expected == 0 ? 0 : -3001) << "a failed init leaves no table open";
    }
    EXPECT_EQ(PILModuleName, "") << "closing empties the module name";
    ASSERT_EQ(init({"a", "b", "c"}), -3023);
    EXPECT_EQ(PILModuleName, "ptask") << "a failed load keeps it for the next init";
    EXPECT_EQ(init({"a", "b"}), 0);
    EXPECT_EQ(value("infile"), "a");
    EXPECT_EQ(value("outfile"), "b");
}

TEST_F(PilCmdline, PositionalValuesSkipHiddenParametersAndComments) {
    file("# comment line\n"
         "\n"
         "hid,s,h,hv,,,\n"
         "first,s,a,f1,,,\n"
         "hidden2,s,hl,h2,,,\n"
         "second,s,ql,s1,,,\n"
         "mode,s,h,ql,,,\n");
    ASSERT_EQ(init({"X", "Y"}), 0);
    EXPECT_EQ(value("first"), "X");
    EXPECT_EQ(value("second"), "Y");
    EXPECT_EQ(value("hid"), "hv");
    EXPECT_EQ(value("hidden2"), "h2");
    EXPECT_FALSE(typeFlags("hid") & PIL_VALUE_FROM_CMDLINE);
    PILClose(1);

    ASSERT_EQ(init({"first=Z", "X"}), 0);
    EXPECT_EQ(value("first"), "Z");
    EXPECT_EQ(value("second"), "X");
    PILClose(1);

    ASSERT_EQ(init({"X", "hid=H"}), 0);
    EXPECT_EQ(value("hid"), "H");
    EXPECT_EQ(value("first"), "X");
    EXPECT_EQ(value("second"), "s1");
}

TEST_F(PilCmdline, ServerModeWords) {
    struct ServerCase {
        std::string file;
        std::vector<std::string> words;
        int run_mode;
    };
    const std::string withNo = "sink,s,a,,,,\nServerMode,b,h,no,,,\n";
    const std::string withYes = "sink,s,a,,,,\nServerMode,b,h,yes,,,\n";
    const std::string without = "sink,s,a,,,,\n";
    const std::vector<ServerCase> cases = {
        {withNo, {"-s"}, 1},           {withNo, {}, 0},           {withYes, {}, 1},
        {withYes, {"-c"}, 0},          {withYes, {"-c", "ServerMode=yes"}, 0},
        {without, {"ServerMode=yes"}, 1}, {without, {"ServerMode=no"}, 0}, {without, {"ServerMode=y"}, 1},
        {without, {"-s"}, 1},          {without, {}, 0},
    };
    for (const ServerCase& c : cases) {
        SCOPED_TRACE(c.file + ::testing::PrintToString(c.words));
        file(c.file);
        ASSERT_EQ(init(c.words), 0);
        EXPECT_EQ(PILRunMode, c.run_mode);
        EXPECT_EQ(PILServerState, c.run_mode == 1 ? 0 : 1);
        PILClose(1);
    }
    file("ServerMode,b,h,no,,,\n");
    EXPECT_EQ(init({"-s"}), -3023) << "no parameter is left to take the free word";
}

TEST_F(PilCmdline, ASecondInitSeesSavedValuesAndTheCommandLineStillApplies) {
    file("chatter,i,hl,1,0,5,\"Chatter\"\nname,s,hl,n0,,,\n");
    ASSERT_EQ(init({}), 0);
    ASSERT_EQ(PILPutInt("chatter", 2), 0);
    ASSERT_EQ(PILClose(0), 0);
    EXPECT_TRUE(PILDefaultPFile.flags & PIL_FLAG_WRITTEN) << "closing keeps the table's flags";

    ASSERT_EQ(init({}), 0);
    EXPECT_TRUE(PILDefaultPFile.flags & PIL_FLAG_WRITTEN);
    int chatter = 0;
    EXPECT_EQ(PILGetInt("chatter", &chatter), 0);
    EXPECT_EQ(chatter, 2);
    PILClose(1);

    ASSERT_EQ(init({"chatter=4", "name", "=", "given"}), 0);
    EXPECT_EQ(PILGetInt("chatter", &chatter), 0);
    EXPECT_EQ(chatter, 4);
    EXPECT_EQ(value("name"), "given");
}

TEST_F(PilCmdline, ModuleNameAndVersion) {
    file(kTask);
    PILSetModuleName("ptask");
    PILSetModuleName(nullptr);
    EXPECT_EQ(PILModuleName, "ptask");
    PILSetModuleVersion(nullptr);
    EXPECT_EQ(PILModuleVersion, "version unspecified");
    PILSetModuleVersion("1.2");
    EXPECT_EQ(PILModuleVersion, "1.2");
    PILSetModuleName(std::string(2500, 'm').c_str());
    EXPECT_EQ(PILModuleName.size(), 1999u);
    PILSetModuleName("ptask");
    char* words[] = {const_cast<char*>("otherprogram"), nullptr};
    ASSERT_EQ(PILInit(1, words), 0) << "a module name set before init names the file";
    EXPECT_EQ(PILUsrPFile, dir / "ptask.par");
    PILClose(0);
    EXPECT_EQ(PILModuleName, "");
    EXPECT_EQ(PILModuleVersion, "");
    EXPECT_EQ(PILUsrPFile, dir / "ptask.par") << "the paths outlive the close";
}

TEST_F(PilCmdline, VerifyCommandLine) {
    file(kTask);
    EXPECT_EQ(PILVerifyCmdLine(), -3019) << "nothing open";
    struct VerifyCase {
        std::vector<std::string> words;
        int result;
        std::string bogus;
    };
    const std::vector<VerifyCase> cases = {
        {{"chatter=3"}, 0, ""},
        {{"chatter", "=", "3", "a.fits"}, 0, ""},
        {{"chatter", "=3"}, 0, ""},
        {{"chatter=", "3"}, 0, ""},
        {{"a.fits", "b.fits"}, 0, ""},
        {{"ServerMode=yes"}, 0, ""},
        {{"infile[1]=3"}, 0, ""},
        {{"a<=b"}, 0, ""},
        {{"bogus=1"}, -3023, "bogus"},
        {{"CHATTER=3"}, -3023, "CHATTER"},
        {{"wrong", "=x"}, -3023, "wrong"},
        {{"x==y=2"}, -3023, "x==y"},
    };
    for (const VerifyCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        ASSERT_EQ(init(c.words), 0);
        PILSetLoggerFunction(logger);
        gLogged.clear();
        EXPECT_EQ(PILVerifyCmdLine(), c.result);
        if (c.result == 0) {
            EXPECT_TRUE(gLogged.empty());
        } else {
            EXPECT_EQ(gLogged, std::vector<std::string>{"PILVerifyCmdLine : bogus parameter name = " + c.bogus +
                                                        " : bogus parameters in command line"});
        }
        PILClose(1);
    }
}

TEST_F(PilCmdline, FindEqualStepsOverComparisons) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"a=b", 1},  {"a==b", -1}, {"a<=b=c", 4}, {"x!=y", -1}, {"=", 0},
        {"=<", -1},  {"a>=b", -1}, {"", -1},      {"a=>b=", 4}, {"plain", -1},
    };
    for (const auto& [text, index] : cases) EXPECT_EQ(PIL_find_equal(text), index) << text;
}

TEST_F(PilCmdline, StrictPass) {
    const std::vector<std::string> argv = {"prog", "chatter=3", "pos", "x=y=z", "n=" + std::string(2100, 'v')};
    const int argc = static_cast<int>(argv.size());
    struct StrictCase {
        std::string name;
        int position;
        int result;
        std::string value;
    };
    const std::vector<StrictCase> cases = {
        {"chatter", 4, 0, "3"}, {"Chatter", 2, 0, "pos"}, {"x", 0, 0, "y=z"},
        {"other", 1, -3019, ""}, {"other", 5, -3019, ""}, {"other", 2, 0, "pos"},
        {"n", 0, 0, std::string(1997, 'v')},
    };
    for (const StrictCase& c : cases) {
        std::string value = "untouched";
        EXPECT_EQ(PIL_cmndarg2value(c.name, c.position, value, argc, argv), c.result) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(value, c.value) << c.name;
        }
    }

    PILParamTable table;
    table.flags = PIL_FLAG_WRITTEN;
    ParamRecord entry;
    std::string copy;
    ASSERT_EQ(PIL_parse_line(table, "chatter,i,h,1,,,", 1, entry, argc, argv, copy), 0);
    EXPECT_EQ(*entry.value, "1") << "after a write-back the strict pass does not apply values";
    EXPECT_TRUE(entry.type_flags & PIL_VALUE_FROM_CMDLINE);
    EXPECT_EQ(entry.modified, PIL_VALUE_MODIFIED);
    table.flags = 0;
    ASSERT_EQ(PIL_parse_line(table, "chatter,i,h,1,,,", 1, entry, argc, argv, copy), 0);
    EXPECT_EQ(*entry.value, "3");
    EXPECT_TRUE(table.flags & PIL_FLAG_CHANGED);
}

TEST_F(PilCmdline, WordClasses) {
    PILParamTable table;
    for (const char* line : {"chat,s,h,,,,", "chatter,i,h,1,,,", "infile,f,h,,,,"}) {
        ParamRecord entry;
        std::string copy;
        PIL_parse_line(table, line, 1, entry, 0, {}, copy);
        PIL_append_param(table, entry);
    }
    struct ClassCase {
        std::string word;
        int arg_class, param;
        std::string value;
    };
    constexpr int N = PIL_ARG_NAME, E = PIL_ARG_EQUALS, V = PIL_ARG_VALUE;
    const std::vector<ClassCase> cases = {
        {"chatter", N, 1, ""},
        {"chatter=", N | E, 1, ""},
        {"chatter=3", N | E | V, 1, "3"},
        {"  CHATTER = 3", N | E | V, 1, "3"},
        {"=", E, -1, ""},
        {"=3", E | V, -1, "3"},
        {"= 3", E | V, -1, "3"},
        {"foo", V, -1, "foo"},
        {"", PIL_ARG_NONE, -1, ""},
        {"chat", N, 0, ""},
        {"chatterbox", V, -1, "chatterbox"},
        {"chatter x", V, -1, "chatter x"},
        {"infile=a=b", N | E | V, 2, "a=b"},
        {"\t\n", PIL_ARG_NONE, -1, ""},
    };
    for (const ClassCase& c : cases) {
        int param = 99;
        std::size_t at = 0;
        EXPECT_EQ(classify_arg(table, c.word, param, at), c.arg_class) << c.word;
        EXPECT_EQ(param, c.param) << c.word;
        EXPECT_EQ(at == std::string::npos ? "" : c.word.substr(at), c.value) << c.word;
    }
    EXPECT_TRUE(is_significant_value(E | V, false));
    EXPECT_FALSE(is_significant_value(E | V, true));
    EXPECT_FALSE(is_significant_value(N | E | V, false));
    EXPECT_FALSE(is_significant_value(PIL_ARG_NONE, false));
}

TEST_F(PilCmdline, LoggerReceivesComposedMessages) {
    EXPECT_EQ(PIL_log_error("ctx", -3019), -3024);
    PILSetLoggerFunction(logger);
    EXPECT_EQ(PIL_log_error("ctx", -3019), 17);
    EXPECT_EQ(PIL_log_error(nullptr, -3003), 17);
    EXPECT_EQ(PIL_log_error("ctx", 0), 0);
    EXPECT_EQ(PIL_log_error("ctx %s %d", -3000), 17);
    EXPECT_EQ(PIL_log_error("ctx", -1), 17);
    EXPECT_EQ(gLogged, (std::vector<std::string>{"ctx : not found", "file does not exist",
                                                  "ctx %s %d : NULL pointer passed", "ctx : unknown error code -1"}));

    file(kTask);
    ASSERT_EQ(init({}), 0);
    EXPECT_EQ(PIL_log_error("ctx", -3019), -3024) << "init clears a logger set before it";
    PILSetLoggerFunction(logger);
    PILClose(1);
    EXPECT_EQ(PIL_log_error("ctx", -3019), -3024) << "close clears it too";
}

TEST_F(PilCmdline, ErrorTable) {
    const char* const expected[] = {
        "NULL pointer passed", "bad argument(s) passed", "no enough memory", "file does not exist",
        "error reading file", "error writing file", "end of string encountered", "bad name", "bad type",
        "bad mode", "bad line", "not implemented", "file does not exist", "file exists", "file not readable",
        "file not writeable", "blank line", "comment line", "error in line format", "not found",
        "PFILES env. variable too long", "PFILES env. missing ';'",
        "cannot lock/unlock parameter for exclusive access", "bogus parameters in command line",
        "no logger function", "too many tokens found in the line", "not enough tokens found in the line",
        "unmatched quote/doublequote found in the line", "line without terminating character",
        "extra space after trailing quote", "cannot convert string to boolean",
        "cannot convert string to integer", "cannot convert string to real",
        "cannot convert string to a var. vector of integers", "cannot convert string to a vector of integers",
        "cannot convert string to a var. vector of reals", "cannot convert string to a vector of reals",
        "value is out of range set by min/max fields",
        "value does not match any in enumerated list (min field)", "file not found (or has wrong access type)"};
    for (int i = 0; i < 40; ++i) {
        const char* message = PIL_err_handler(-3000 - i);
        ASSERT_NE(message, nullptr) << -3000 - i;
        EXPECT_STREQ(message, expected[i]) << -3000 - i;
    }
    for (int code : {0, 1, -1, -2999, -3040, -4000}) EXPECT_EQ(PIL_err_handler(code), nullptr) << code;
}

TEST_F(PilCmdline, LocksAreNoOperations) {
    EXPECT_EQ(PILLockPFile(), 0);
    EXPECT_EQ(PILUnlockPFile(), 0);
}

// A refused command line says which word or parameter is at fault.
TEST_F(PilCmdline, RefusedCommandLineSaysWhy) {
    file(kTask);
    struct Case {
        std::vector<std::string> words;
        int code;
        std::string detail;
    } cases[] = {
        {{"a", "b", "chater=3"}, -3023, "unknown parameter chater"},
        {{"a", "b", " chater = 3"}, -3023, "unknown parameter chater"},
        {{"chatter=3", "chatter=4"}, -3023, "parameter chatter given twice"},
        {{"chatter=3", "CHATTER", "=", "4"}, -3023, "parameter chatter given twice"},
        {{"a", "b", "c"}, -3023, "extra positional word 'c': no parameter is left to take it"},
        {{"outfile=a\nb.arf"}, -3023,
         "the value of parameter outfile holds a newline, which a parameter file cannot keep"},
        {{"a\rb"}, -3023, "the value of parameter infile holds a carriage return, which a parameter file cannot keep"},
        {{"a", "b"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        EXPECT_EQ(init(c.words), c.code);
        EXPECT_EQ(PILGetErrorDetail(), c.detail);
        PILClose(1);
        EXPECT_EQ(readText(dir / "ptask.par"), kTask);
    }
    EXPECT_EQ(init({}), 0);
    EXPECT_EQ(init({}), -3001);
    EXPECT_STREQ(PILGetErrorDetail(), "the parameter library is already open");
}

}  // namespace
}  // namespace pil
