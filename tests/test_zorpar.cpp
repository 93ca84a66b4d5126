// zorpar, the parameter tool: list, get, set and unlearn on a task of the
// test's own, with user and system copies in a temporary PFILES.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "run.h"
#include "workspace.h"

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// zorpar is looked up in the same directory as the ZORMKARF_BIN binary, so the test runs the
// zorpar built alongside zormkarf.
std::string zorparPath() { return (fs::path(ZORMKARF_BIN).parent_path() / "zorpar").string(); }

std::string escapeRegex(const std::string& text) {
    // Each regex metacharacter is replaced by a backslash plus the match ("$&"). For example,
    // "a|b|c" becomes "a\|b\|c", so the pipe matches literally instead of acting as alternation.
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// A failed stat yields inode 0. Comparing inodes shows whether the file was replaced, for instance
// by a rename, even when its bytes stay the same.
ino_t inodeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A task "ztest" with a system copy (dated in the past, so that a user copy
// written now is newer) and an empty user directory.
class Zorpar : public ::testing::Test {
protected:
    // existing.fits is created so that the "fe" parameter starts with a path that exists. The
    // comment line and the blank line in the system copy let later tests check that non-parameter
    // lines survive a rewrite.
    void SetUp() override {
        fs::create_directories(root_ / "user");
        fs::create_directories(root_ / "sys");
        existing_ = root_ / "existing.fits";
        writeText(existing_, "x");
        systemText_ =
            "# Parameters of the test task.\n"
            "infile,f,ql,\"\",,,\"Input file\"\n"
            "chatter,i,h,2,0,5,\"Chatter level\"\n"
            "\n"
            "flag,s,h,\"a\",a|b|c,,\"Choice\"\n"
            "srcx,r,h,-1,,,\"Source X\"\n"
            "verbose,b,h,no,,,\"Verbose output?\"\n"
            "present,fe,h,\"" + existing_ + "\",,,\"Existing file\"\n"
            "mode,s,h,\"ql\",,,\"Mode of the file\"\n";
        writeText(systemFile(), systemText_);
        // Backdating has to come after writeText, because the write itself resets the modification
        // time.
        backdate(systemFile());
    }

    // Sets both the access time and the modification time. Because this is a void helper, a
    // failing ASSERT returns only from the helper, and the calling test keeps running.
    static void backdate(const std::string& path) {
        const utimbuf past{1577836800, 1577836800};  // 2020-01-01
        ASSERT_EQ(utime(path.c_str(), &past), 0);
    }

    std::string userFile() const { return root_ / "user/ztest.par"; }
    std::string systemFile() const { return root_ / "sys/ztest.par"; }
    // The user directory comes first in PFILES and the system directory second, separated by a
    // semicolon.
    std::string pfiles() const { return root_ / "user" + ";" + root_ / "sys"; }

    // An empty pfilesValue means the default user;sys pair, so a test cannot pass an empty PFILES
    // this way.
    RunResult zorpar(const std::vector<std::string>& args, const std::string& pfilesValue = "") const {
        RunOptions options;
        options.program = zorparPath();
        options.args = args;
        options.cwd = root_.path();
        options.env = {{"PFILES", pfilesValue.empty() ? pfiles() : pfilesValue}};
        return runProgram(options);
    }

    TempDir root_;
    std::string existing_;
    std::string systemText_;
};

TEST_F(Zorpar, ListShowsEveryParameterInFileOrder) {
    const RunResult result = zorpar({"list", "ztest"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> out = lines(result.out);

    struct Row {
        std::string name, type, mode, value, range, prompt;
    };
    // The empty infile is expected as a pair of quotes, and chatter's min/max are expected as "0 -
    // 5". The enumerated flag shows its choices in the range column.
    const std::vector<Row> expected = {
        {"name", "type", "mode", "value", "range", "prompt"},
        {"infile", "f", "ql", "\"\"", "", "Input file"},
        {"chatter", "i", "h", "2", "0 - 5", "Chatter level"},
        {"flag", "s", "h", "a", "a|b|c", "Choice"},
        {"srcx", "r", "h", "-1", "", "Source X"},
        {"verbose", "b", "h", "no", "", "Verbose output?"},
        {"present", "fe", "h", existing_, "", "Existing file"},
        {"mode", "s", "h", "ql", "", "Mode of the file"},
    };
    ASSERT_EQ(out.size(), expected.size()) << result.out;
    // Columns are separated by two or more spaces, so one regex tolerates any padding width.
    const std::string gap = R"( {2,})";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Row& row = expected[i];
        std::string pattern = "^" + escapeRegex(row.name) + gap + escapeRegex(row.type) + gap +
                              escapeRegex(row.mode) + gap + escapeRegex(row.value) + gap;
        // When the range is empty, the padding of the range column merges into the previous gap,
        // so that column's pattern is left out.
        if (!row.range.empty()) pattern += escapeRegex(row.range) + gap;
        pattern += escapeRegex(row.prompt) + "$";
        EXPECT_TRUE(std::regex_search(out[i], std::regex(pattern))) << "line " << i << ": " << out[i];
    }
    // The columns line up: every type starts where the header's does.
    const std::size_t typeColumn = out[0].find("type");
    for (std::size_t i = 1; i < out.size(); ++i)
        EXPECT_EQ(out[i].find_first_not_of(' ', expected[i].name.size()), typeColumn) << out[i];
}

// "CHATTER" checks case-insensitive lookup. infile expects a bare newline: get prints an empty
// value as nothing, unlike list.
TEST_F(Zorpar, GetPrintsTheStoredValue) {
    const struct {
        std::string name, value;
    } cases[] = {
        {"chatter", "2"}, {"CHATTER", "2"}, {"flag", "a"}, {"srcx", "-1"},
        {"verbose", "no"}, {"infile", ""}, {"present", existing_},
    };
    for (const auto& c : cases) {
        const RunResult result = zorpar({"get", "ztest", c.name});
        EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
        EXPECT_EQ(result.out, c.value + "\n") << c.name;
    }
}

TEST_F(Zorpar, UnknownTaskParameterOrCommandFails) {
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"get", "ztest", "nosuch"}, "task ztest has no parameter nosuch\n"},
        {{"get", "ztest", "chater"}, "task ztest has no parameter chater (did you mean chatter?)\n"},
        {{"list", "nosuch"}, "unknown task nosuch"},
        {{"get", "nosuch", "chatter"}, "unknown task nosuch"},
        {{}, "usage"},
        {{"list"}, "usage"},
        {{"frobnicate", "ztest"}, "usage"},
    };
    for (const auto& c : cases) {
        const RunResult result = zorpar(c.args);
        EXPECT_EQ(result.status, 1) << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "") << c.message;
    }
    // Failing on an unknown task must not leave a user copy of that task behind.
    EXPECT_FALSE(fileExists(root_ / "user/nosuch.par"));
}

TEST_F(Zorpar, SetSavesCheckedValuesToTheUserCopy) {
    // The assignments check normalisation. "FLAG" is matched regardless of case, 1.5e1 is saved as
    // 15, y is saved as yes, and the string b is written back quoted.
    const RunResult result = zorpar({"set", "ztest", "chatter=3", "FLAG=b", "srcx=1.5e1", "verbose=y"});
    ASSERT_EQ(result.status, 0) << result.err;

    // Values set are saved whatever their mode (all of these are hidden); the
    // lines are rebuilt with the mode as written, everything else stays.
    const std::string expected =
        "# Parameters of the test task.\n"
        "infile,f,ql,\"\",,,\"Input file\"\n"
        "chatter,i,h,3,0,5,\"Chatter level\"\n"
        "\n"
        "flag,s,h,\"b\",a|b|c,,\"Choice\"\n"
        "srcx,r,h,15,,,\"Source X\"\n"
        "verbose,b,h,yes,,,\"Verbose output?\"\n"
        "present,fe,h,\"" + existing_ + "\",,,\"Existing file\"\n"
        "mode,s,h,\"ql\",,,\"Mode of the file\"\n";
    EXPECT_EQ(readText(userFile()), expected);
    // The system copy must stay byte for byte as it was.
    EXPECT_EQ(readText(systemFile()), systemText_);
    // Exactly one entry in the user directory means that no temporary file from the save was left
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "user"), fs::directory_iterator()), 1)
        << "a temporary file was left behind";

    EXPECT_EQ(zorpar({"get", "ztest", "chatter"}).out, "3\n");
    EXPECT_EQ(zorpar({"get", "ztest", "srcx"}).out, "15\n");
}

TEST_F(Zorpar, SetRefusesBadValuesAndWritesNothing) {
    // The first set creates the user copy. Its text and inode are the baseline every refused case
    // is compared against.
    ASSERT_EQ(zorpar({"set", "ztest", "chatter=4"}).status, 0);
    const std::string before = readText(userFile());
    const ino_t inode = inodeOf(userFile());

    const struct {
        std::vector<std::string> assignments;
        std::string message;
    } cases[] = {
        {{"chatter=9"}, "chatter=9: value is out of range set by min/max fields"},
        {{"chatter=abc"}, "chatter=abc: cannot convert string to integer"},
        {{"chatter=2.5"}, "cannot convert string to integer"},
        {{"flag=d"}, "flag=d: value does not match any in enumerated list (min field)"},
        {{"srcx=east"}, "srcx=east: cannot convert string to real"},
        {{"verbose=maybe"}, "verbose=maybe: cannot convert string to boolean"},
        {{"present=" + (root_ / "missing.fits")}, "file not found (or has wrong access type)"},
        {{"chatter=1", "srcx=east"}, "srcx=east: cannot convert string to real"},
        {{"chatter=1", "nosuch=1"}, "has no parameter nosuch; nothing was changed"},
        {{"chatter=1", "CHATER=1"}, "has no parameter CHATER (did you mean chatter?); nothing was changed"},
        {{"chatter"}, "'chatter' is not of the form name=value"},
        {{"=3"}, "is not of the form name=value"},
        {{"infile=a\nb.fits"}, "infile=a\nb.fits: bad argument(s) passed: the value for parameter infile holds a "
                                "newline, which a parameter file cannot keep; nothing was changed"},
        {{"infile=a\rb.fits"}, "holds a carriage return"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"set", "ztest"};
        args.insert(args.end(), c.assignments.begin(), c.assignments.end());
        const RunResult result = zorpar(args);
        EXPECT_EQ(result.status, 1) << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(readText(userFile()), before) << c.message;
        // An unchanged inode shows the file was not rewritten, even with identical content.
        EXPECT_EQ(inodeOf(userFile()), inode) << c.message << ": the file was rewritten";
    }
    // After every refused case, the value from the baseline set is still there.
    EXPECT_EQ(zorpar({"get", "ztest", "chatter"}).out, "4\n");
}

// zormkarf's yes/no parameters take the words zormkarf takes, nothing else;
// a refused word leaves the user copy as it was.
TEST_F(Zorpar, SetChecksTheYesNoParametersOfZormkarf) {
    // The task's own parameter file is copied from the source tree, so the cases track its real
    // yes/no parameters.
    const std::string systemCopy = root_ / "sys/zormkarf.par";
    const std::string userCopy = root_ / "user/zormkarf.par";
    writeText(systemCopy, readText(std::string(ZORMKARF_SOURCE_DIR) + "/par/zormkarf.par"));
    backdate(systemCopy);
    // This first accepted set creates the user copy, which every case then reads as "before".
    ASSERT_EQ(zorpar({"set", "zormkarf", "chatter=3"}).status, 0);
    const struct {
        std::string assignment;
        bool accepted;
    } cases[] = {
        {"clobber=ja", false},       {"CLOBBER=ja", false},     {"stemout=1", false},
        {"psfflag=yes please", false}, {"history=", false},     {"clobber=${ZORPAR_UNSET_FLAG}", false},
        {"clobber=Y", true},         {"clobber=yes", true},     {"stemout=n", true},
        {"psfflag=TRUE", true},      {"history=False", true},   {"clobber=${ZORPAR_FLAG}", true},
        {"extended=ja", false},      {"extended=yes", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.assignment);
        const std::string before = readText(userCopy);
        RunOptions options;
        options.program = zorparPath();
        options.args = {"set", "zormkarf", c.assignment};
        // ZORPAR_FLAG is set to no, and ZORPAR_UNSET_FLAG is removed from the environment. No
        // shell runs, so the ${...} words reach zorpar literally. Accepted cases expect get to
        // print them exactly as written, so ${ZORPAR_FLAG} must pass the check and still be stored
        // unexpanded.
        options.env = {{"PFILES", pfiles()}, {"ZORPAR_FLAG", "no"}};
        options.unset = {"ZORPAR_UNSET_FLAG"};
        const RunResult result = runProgram(options);
        // The name and value are split at the first '='. For "history=" the value is empty, which
        // must be refused.
        const std::string name = c.assignment.substr(0, c.assignment.find('='));
        const std::string value = c.assignment.substr(c.assignment.find('=') + 1);
        if (c.accepted) {
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(zorpar({"get", "zormkarf", name}).out, value + "\n");
        } else {
            EXPECT_EQ(result.status, 1);
            // The message names the parameter as spelled in the file, so "CLOBBER=ja" expects "for
            // clobber".
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            EXPECT_EQ(result.err, "zorpar: " + c.assignment + ": zormkarf takes only Y, N, yes, no, true or false "
                                  "(in any letter case) for " + lower + "; nothing was changed\n");
            EXPECT_EQ(readText(userCopy), before);
        }
    }
    // chatter still reads 3, so none of the refused cases touched the earlier saved value.
    EXPECT_EQ(zorpar({"get", "zormkarf", "chatter"}).out, "3\n");
    // A misspelt name: the nearest of the task's names, as --describe gives it.
    EXPECT_EQ(zorpar({"get", "zormkarf", "chater"}).err,
              "zorpar: task zormkarf has no parameter chater (did you mean chatter?)\n");
    EXPECT_EQ(zorpar({"set", "zormkarf", "psflag=Y"}).err,
              "zorpar: task zormkarf has no parameter psflag (did you mean psfflag?); nothing was changed\n");
}

// First set two values, so the user copy really differs from the system copy before unlearn runs.
TEST_F(Zorpar, UnlearnPutsTheSystemCopyBack) {
    ASSERT_EQ(zorpar({"set", "ztest", "chatter=4", "flag=c"}).status, 0);
    ASSERT_NE(readText(userFile()), systemText_);

    const RunResult result = zorpar({"unlearn", "ztest"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readText(userFile()), systemText_);
    // get now reads the restored copy, so both values are back to the system defaults.
    EXPECT_EQ(zorpar({"get", "ztest", "chatter"}).out, "2\n");
    EXPECT_EQ(zorpar({"get", "ztest", "flag"}).out, "a\n");
}

TEST_F(Zorpar, UnlearnWithoutSystemCopyKeepsTheOnlyCopy) {
    const std::string only = root_ / "user/ztest.par";
    writeText(only, "chatter,i,h,4,0,5,\"Chatter level\"\n");
    // PFILES names only the user directory, so no system copy can be found to restore from.
    const RunResult result = zorpar({"unlearn", "ztest"}, root_ / "user");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("no system parameter file"), std::string::npos) << result.err;
    // When unlearn fails, the user copy must stay unchanged.
    EXPECT_EQ(readText(only), "chatter,i,h,4,0,5,\"Chatter level\"\n");
}

}  // namespace
