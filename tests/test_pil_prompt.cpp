// Prompting: the composed prompt on standard output, the answer from standard
// input (a pipe here), empty answers, re-prompting and end of input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures.h"
#include "table.h"
#include "pil_fixture.h"
#include "pil_testing.h"

namespace pil {
namespace {

// The program name ptask is also the base name of the ptask.par file that the tests read back.
int init(std::vector<std::string> words) { return initProgram("ptask", std::move(words)); }

// Standard input on which a read fails at once instead of waiting: an empty,
// non-blocking pipe whose writer stays open. A library that read it would
// report -3004.
void stdinThatMustNotBeRead() {
    // The pipe's write end stays open and the read end is non-blocking, so a read finds no data
    // rather than end of file and returns at once. clearerr drops any end-of-file flag left on
    // stdin by an earlier feed, so the next read really reaches the new descriptor.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    dup2(fds[0], 0);
    close(fds[0]);
    clearerr(stdin);  // fds[1] stays open until the process ends
}

// Prompting is on: a parameter the mode asks for is asked for.
class PilPrompt : public PilFixture {
protected:
    PilPrompt() : PilFixture(1) {}
    const ParamRecord& entry(const char* name) { return record(name); }
};

TEST_F(PilPrompt, PromptShowsRangeEnumerationAndValueLiterally) {
    setenv("ZPT_MIN", "b", 1);
    // The prompt is built as: prompt text, then "<min - max>" when both are set or the min field's
    // '|' list, then "[value]", then " : ". With no prompt text the name is shown. A '%' prints
    // literally, min greater than max shows no range, and ${...} in min is shown unexpanded.
    open("count,i,q,5,1,10,\"Count\"\n"
         "colour,s,q,a,a|b|c,,\"Colour\"\n"
         "bare,s,q,v,,,\n"
         "pct,s,q,x,,,\"100% sure? %s %d\"\n"
         "back,i,q,50,10,1,\"Back\"\n"
         "env,s,q,c,${ZPT_MIN},d,\"Env\"\n");
    // Six empty answers, one per read, each keep the stored value.
    feedStdin("\n\n\n\n\n\n");
    CapturedStdout out;
    int integer = 0;
    char text[PIL_LINESIZE];
    EXPECT_EQ(PILGetInt("count", &integer), 0);
    EXPECT_EQ(PILGetString("colour", text), 0);
    EXPECT_EQ(PILGetString("bare", text), 0);
    EXPECT_EQ(PILGetString("pct", text), 0);
    EXPECT_EQ(PILGetInt("back", &integer), 0);
    EXPECT_EQ(PILGetString("env", text), 0);
    EXPECT_EQ(out.text(),
              "Count <1 - 10> [5] : "
              "Colour <a|b|c> [a] : "
              "bare [v] : "
              "100% sure? %s %d [x] : "
              "Back [50] : "
              "Env <${ZPT_MIN} - d> [c] : ");
}

TEST_F(PilPrompt, CommandLineValueIsNotAskedFor) {
    open("count,i,q,5,1,10,\"Count\"\nother,i,q,1,,,\"Other\"\n", {"count=7"});
    stdinThatMustNotBeRead();
    CapturedStdout out;
    int integer = 0;
    EXPECT_EQ(PILGetInt("count", &integer), 0);
    EXPECT_EQ(integer, 7);
    EXPECT_EQ(out.text(), "");
    // With nothing on the command line, this read prompts, and the empty pipe ends it with -3004.
    EXPECT_EQ(PILGetInt("other", &integer), -3004) << "the same parameter without a command-line value is asked for";
    EXPECT_EQ(out.text(), "Other [1] : ");
}

TEST_F(PilPrompt, AutoModeFollowsTheFileMode) {
    // Mode a takes its behaviour from the mode parameter. With "ql" the read prompts and then
    // meets end of input; with "h" it neither prompts nor reads.
    for (const std::string fileMode : {"ql", "h"}) {
        SCOPED_TRACE(fileMode);
        open("name,s,a,v,,,\"Name\"\nmode,s,h," + fileMode + ",,,\n");
        feedStdin("");
        CapturedStdout out;
        char text[PIL_LINESIZE];
        const int code = PILGetString("name", text);
        EXPECT_EQ(code, fileMode == "h" ? 0 : -3004);
        EXPECT_EQ(out.text(), fileMode == "h" ? "" : "Name [v] : ");
        PILClose(1);
    }
}

TEST_F(PilPrompt, EmptyAnswerKeepsTheValueTwoQuotesEmptyIt) {
    open("name,s,ql,stored,,,\"Name\"\nnext,s,ql,kept,,,\"Next\"\n");
    // "next" is read first, so it takes the first, empty answer; the two quotes then go to "name".
    feedStdin("\n\"\"\n");
    CapturedStdout out;
    char text[PIL_LINESIZE];
    ASSERT_EQ(PILGetString("next", text), 0);
    EXPECT_STREQ(text, "kept");
    EXPECT_EQ(entry("next").modified, 0u) << "an empty answer does not mark the parameter";
    EXPECT_FALSE(PILDefaultPFile.flags & PIL_FLAG_CHANGED);
    ASSERT_EQ(PILGetString("name", text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(*entry("name").value, "");
    EXPECT_EQ(entry("name").modified, PIL_VALUE_MODIFIED);
    ASSERT_EQ(PILClose(0), 0);
    // On write-back the empty value is written bare, and the untouched line is kept byte for byte.
    EXPECT_EQ(readText(dir / "ptask.par"), "name,s,ql,,,,\"Name\"\nnext,s,ql,kept,,,\"Next\"\n");
}

TEST_F(PilPrompt, EmptyStringTemplateFromTheEnvironment) {
    // PIL_EMPTY_STRING names the answer that means "empty". Once it is set, two quotes lose that
    // meaning and are stored as typed.
    setenv("PIL_EMPTY_STRING", "NONE", 1);
    open("a,s,ql,x,,,\nb,s,ql,y,,,\n");
    feedStdin("NONE\n\"\"\n");
    CapturedStdout out;
    char text[PIL_LINESIZE];
    ASSERT_EQ(PILGetString("a", text), 0);
    EXPECT_STREQ(text, "");
    ASSERT_EQ(PILGetString("b", text), 0);
    EXPECT_STREQ(text, "\"\"") << "with a template set, two quotes are an ordinary answer";
    EXPECT_EQ(entry("b").modified, PIL_VALUE_MODIFIED);
}

TEST_F(PilPrompt, EmptyStringTemplateSwitchedOff) {
    // With this hidden pil_ext_indir parameter valued E, two quotes are likewise an ordinary
    // answer.
    open("a,s,ql,x,,,\npil_ext_indir,s,h,E,,,\n");
    feedStdin("\"\"\n");
    CapturedStdout out;
    char text[PIL_LINESIZE];
    ASSERT_EQ(PILGetString("a", text), 0);
    EXPECT_STREQ(text, "\"\"");
}

TEST_F(PilPrompt, InvalidAnswersAreAskedForAgain) {
    open("count,i,ql,5,1,10,\"Count\"\n");
    // 11 is out of range and 5.0 is no integer, so each is logged and asked for again. In "7\r\n"
    // the carriage return is dropped, so 7 is accepted on the third prompt.
    feedStdin("11\n5.0\n7\r\n");
    CapturedStdout out;
    int integer = 0;
    ASSERT_EQ(PILGetInt("count", &integer), 0);
    EXPECT_EQ(integer, 7);
    EXPECT_EQ(out.text(), "Count <1 - 10> [5] : Count <1 - 10> [5] : Count <1 - 10> [5] : ");
    EXPECT_EQ(gLogged, (std::vector<std::string>{
                           "Invalid parameter value : value is out of range set by min/max fields",
                           "Invalid parameter value : cannot convert string to integer"}));
    ASSERT_EQ(PILClose(0), 0);
    // The accepted integer is written back without quotes.
    EXPECT_EQ(readText(dir / "ptask.par"), "count,i,ql,7,1,10,\"Count\"\n");
}

TEST_F(PilPrompt, EndOfInputEndsTheRead) {
    open("count,i,ql,5,1,10,\"Count\"\n");
    // After one bad answer the input ends: the read fails, the caller's variable and the stored
    // value are untouched, and the log names the function and the parameter.
    feedStdin("11\n");
    CapturedStdout out;
    int integer = -1;
    EXPECT_EQ(PILGetInt("count", &integer), -3004);
    EXPECT_EQ(integer, -1);
    EXPECT_EQ(out.text(), "Count <1 - 10> [5] : Count <1 - 10> [5] : ");
    EXPECT_EQ(*entry("count").value, "5");
    EXPECT_EQ(gLogged.back(), "PIL_get_int(count) : error reading file");
}

TEST_F(PilPrompt, WithPromptingOffNothingReadsStandardInput) {
    open("asked,i,ql,5,1,10,\"Count\"\nbroken,i,h,50,1,10,\"Broken\"\n");
    // With prompting forced off, a queried parameter returns its file value, and an invalid hidden
    // value fails instead of being asked for.
    PILOverrideQueryMode(0);
    stdinThatMustNotBeRead();
    CapturedStdout out;
    int integer = 0;
    EXPECT_EQ(PILGetInt("asked", &integer), 0);
    EXPECT_EQ(integer, 5);
    EXPECT_EQ(PILGetInt("broken", &integer), -3037);
    EXPECT_EQ(out.text(), "");
    EXPECT_TRUE(gLogged.size() == 1 && gLogged[0] == "PIL_get_int(broken) : value is out of range set by min/max fields");
}

TEST_F(PilPrompt, InvalidHiddenValueIsAskedFor) {
    open("broken,i,h,50,1,10,\"Broken\"\n");
    // With prompting on, a hidden value that fails its range is asked for, and the prompt shows
    // the invalid value.
    feedStdin("3\n");
    CapturedStdout out;
    int integer = 0;
    EXPECT_EQ(PILGetInt("broken", &integer), 0);
    EXPECT_EQ(integer, 3);
    EXPECT_EQ(out.text(), "Broken <1 - 10> [50] : ");
}

TEST_F(PilPrompt, RepromptForcesOnePrompt) {
    open("hid,i,h,5,,,\"Hidden\"\n");
    // The reprompt flag forces exactly one prompt on a hidden parameter and is cleared by that
    // read.
    ASSERT_EQ(PILSetReprompt("hid", 1), 0);
    feedStdin("4\n");
    CapturedStdout out;
    int integer = 0;
    EXPECT_EQ(PILGetInt("hid", &integer), 0);
    EXPECT_EQ(integer, 4);
    EXPECT_EQ(entry("hid").reprompt, 0);
    EXPECT_EQ(PILGetInt("hid", &integer), 0) << "the next read does not prompt (input is at its end)";
    EXPECT_EQ(out.text(), "Hidden [5] : ");
}

TEST_F(PilPrompt, AnAnswerIsStoredAsTypedAndHandedBackResolved) {
    setenv("ZPT_V", "b", 1);
    open("colour,s,ql,a,a|b|c,,\"Colour\"\nvalue,s,ql,x,,,\"Value\"\n");
    // For the enumerated parameter the text handed back is upper-cased and for the other ${ZPT_V}
    // is expanded, while the table keeps both answers exactly as typed.
    feedStdin("b\nv=${ZPT_V}\n");
    CapturedStdout out;
    char text[PIL_LINESIZE];
    ASSERT_EQ(PILGetString("colour", text), 0);
    EXPECT_STREQ(text, "B");
    EXPECT_EQ(*entry("colour").value, "b");
    ASSERT_EQ(PILGetString("value", text), 0);
    EXPECT_STREQ(text, "v=b");
    EXPECT_EQ(*entry("value").value, "v=${ZPT_V}");
}

TEST_F(PilPrompt, LongAnswersArriveInPieces) {
    open("a,s,ql,x,,,\"A\"\n");
    // 2100 characters arrive as a first answer of 1999 characters; the remaining 2100 - 1999 = 101
    // characters answer the next read.
    feedStdin(std::string(2100, 'a') + "\n");
    CapturedStdout out;
    char text[PIL_LINESIZE];
    ASSERT_EQ(PILGetString("a", text), 0);
    EXPECT_EQ(std::string(text), std::string(1999, 'a'));
    ASSERT_EQ(PILGetString("a", text), 0);
    EXPECT_EQ(std::string(text), std::string(101, 'a'));
}

TEST_F(PilPrompt, ServerModeParameterMayPromptDuringInit) {
    // The file exists before init, so ServerMode is read, and may be asked for, while
    // initialising; the answer yes sets the run mode to 1.
    writeText(dir / "ptask.par", "ServerMode,b,ql,no,,,\"Server\"\n");
    feedStdin("yes\n");
    CapturedStdout out;
    ASSERT_EQ(init({}), 0);
    EXPECT_EQ(PILRunMode, 1);
    EXPECT_EQ(out.text(), "Server [no] : ");
}

// No value with a control character enters the table, so none reaches the
// file: a put or an answer holding one is refused, the file stays as it was.
TEST_F(PilPrompt, ControlCharactersNeverEnter) {
    const std::string par = "name,s,ql,old,,,\"Name\"\nfile,f,hl,old.arf,,,\"File\"\n";
    // The values hold a newline or a carriage return, alone or inside text. Each open starts from
    // the same file, and each close(0) must leave that file unchanged.
    for (const char* value : {"a\nb.arf", "a\rb.arf", "\n", "ab\r"}) {
        SCOPED_TRACE(::testing::PrintToString(value));
        open(par);
        EXPECT_EQ(PILPutString("name", value), -3001);
        EXPECT_EQ(std::string(PILGetErrorDetail()).rfind("the value for parameter name holds a ", 0), 0u);
        EXPECT_EQ(PILPutFname("file", value), -3001);
        EXPECT_EQ(*entry("file").value, "old.arf");
        ASSERT_EQ(PILClose(0), 0);
        EXPECT_EQ(readText(dir / "ptask.par"), par);
    }
    // An answer holding a NUL byte is asked for again, not cut at the NUL.
    open(par);
    // The answer is given with its length, so the NUL byte reaches the reader and is not cut
    // there.
    feedStdin(std::string("a\0b\n", 4) + "new\n");
    CapturedStdout out;
    char text[PIL_LINESIZE] = "";
    ASSERT_EQ(PILGetString("name", text), 0);
    EXPECT_STREQ(text, "new");
    EXPECT_EQ(out.text(), "Name [old] : Name [old] : ");
    EXPECT_EQ(gLogged, (std::vector<std::string>{"Invalid parameter value : bad argument(s) passed"}));
    ASSERT_EQ(PILClose(0), 0);
    // Only the changed line is rebuilt, which quotes its string value; the other line is written
    // as it was read.
    EXPECT_EQ(readText(dir / "ptask.par"), "name,s,ql,\"new\",,,\"Name\"\nfile,f,hl,old.arf,,,\"File\"\n");
}

// Unattended, a read that would prompt fails at once and says what the
// parameter needs; standard input is never read.
TEST_F(PilPrompt, UnattendedReadsNeverPrompt) {
    const std::string par = "asked,i,ql,5,1,10,\"Count\"\n"
                            "colour,s,ql,a,a|b|c,,\n"
                            "broken,i,h,50,1,10,\"Broken\"\n"
                            "plain,s,h,kept,,,\"Plain\"\n"
                            "given,f,ql,x.fits,,,\"Given\"\n";
    // Parameters needing an answer fail with -3004, and the detail names the accepted range or
    // list and the prompt text. An invalid hidden value fails with -3037. A hidden value and a
    // command-line value are read normally.
    struct Case {
        const char* name;
        int code;
        std::string detail;
    } cases[] = {
        {"asked", -3004, "parameter asked would be asked for, but prompting is off; give it on the command line "
                         "as asked=VALUE (an integer from 1 to 10: Count)"},
        {"colour", -3004, "parameter colour would be asked for, but prompting is off; give it on the command line "
                          "as colour=VALUE (a text out of a|b|c)"},
        {"broken", -3037, "the value '50' of parameter broken is invalid (value is out of range set by min/max "
                          "fields) and prompting is off"},
        {"plain", 0, ""},
        {"given", 0, ""},
    };
    // Only 0 and 1 are accepted; 2 is refused. The setting is made before open and is checked
    // again after close.
    ASSERT_EQ(PILSetUnattended(2), -3001);
    ASSERT_EQ(PILSetUnattended(1), 0);
    EXPECT_EQ(PILGetUnattended(), 1);
    open(par, {"given=y.fits"});
    stdinThatMustNotBeRead();
    std::vector<std::pair<int, std::string>> results;
    std::string shown;
    {
        CapturedStdout out;
        for (const Case& c : cases) {
            char text[PIL_LINESIZE] = "";
            // The detail is read right after each call so that every case keeps its own message.
            const int code = PILGetAsString(c.name, text);
            results.emplace_back(code, PILGetErrorDetail());
        }
        // The forced prompt is appended as the last result, after the five cases.
        PILSetReprompt("plain", 1);
        char text[PIL_LINESIZE] = "";
        results.emplace_back(PILGetString("plain", text), "");
        shown = out.text();
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(results[i].first, cases[i].code);
        EXPECT_EQ(results[i].second, cases[i].detail);
    }
    EXPECT_EQ(results.back().first, -3004) << "a forced prompt fails as well";
    EXPECT_EQ(shown, "") << "no prompt is shown";
    ASSERT_EQ(PILClose(1), 0);
    EXPECT_EQ(PILGetUnattended(), 1) << "the setting outlives the close";
    EXPECT_EQ(readText(dir / "ptask.par"), par);
}

}  // namespace
}  // namespace pil
