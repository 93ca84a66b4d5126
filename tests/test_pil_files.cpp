// Parameter files: location through PFILES, user copies created from the
// system copy or merged with it, loading, and write-back of learned values.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "files.h"
#include "format.h"
#include "pil_sys.h"
#include "pil_testing.h"

namespace pil {
namespace {

// Moves the word list into initWithWords. Every test passes the program name first, with any
// command-line words after it.
int init(std::vector<std::string> words) { return initWithWords(std::move(words)); }

// Returns the detail text that the library kept for its last failure. Tests print it beside failed
// assertions and compare it with exact messages. After a successful load it is expected to be
// empty.
std::string PILGetDetailText() { return PILGetErrorDetail(); }

// Gives a file the whole second `when` as both its access time and its modification time, with
// zero nanoseconds. The ASSERT only leaves this helper on failure, so the calling test runs on.
void setMtime(const std::string& path, std::time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The stat result is not checked. A missing file leaves `s` zeroed and yields inode 0. Tests
// compare inodes taken before and after a close: a rewrite that replaces the file shows a new
// inode, and an untouched file keeps its inode.
ino_t inodeOf(const std::string& path) {
    struct stat s {};
    stat(path.c_str(), &s);
    return s.st_ino;
}

// Returns every entry name except "." and "..", in the order readdir gives them. A directory that
// cannot be opened gives an empty list. Tests compare the result either with a one-name list or
// with an earlier listing of the same directory.
std::vector<std::string> listDir(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// The -999 start value makes a read that fills nothing visible. EXPECT rather than ASSERT lets the
// test go on and report the value as well.
int readInt(const char* name) {
    int value = -999;
    EXPECT_EQ(PILGetInt(name, &value), 0) << name;
    return value;
}

// The buffer starts empty, so a failed read returns "" and not stack garbage.
std::string readString(const char* name) {
    char buffer[PIL_LINESIZE] = "";
    EXPECT_EQ(PILGetString(name, buffer), 0) << name;
    return buffer;
}

// Each test gets two fresh temporary directories: one for the user list and one for the system
// list of PFILES.
class PilFiles : public ::testing::Test {
protected:
    // Clears PIL_EMPTY_STRING, which EmptyStringTemplateIsTakenAtLoad sets, so that a template
    // cannot carry over into a later load.
    void SetUp() override {
        unsetenv("PIL_EMPTY_STRING");
        PILOverrideQueryMode(0);  // nothing here may wait for an answer
        // A write-back marks the table for the rest of the process; each case
        // here starts as a fresh process would.
        PILDefaultPFile.flags = 0;
    }
    // The last argument 1 makes setenv overwrite any PFILES left by an earlier test or loop pass.
    void usePfiles(const std::string& value) { setenv("PFILES", value.c_str(), 1); }
    TempDir user, system;
};

// Five lines: a comment, two parameters, a blank line and mode. Tests rely on chatter defaulting
// to 2 with the range 0 to 5, and on name holding "first".
const std::string kTask =
    "# task parameters\n"
    "name,s,hl,first,,,\"Name\"\n"
    "\n"
    "chatter,i,hl,2,0,5,\"Chatter\"\n"
    "mode,s,h,ql,,,\n";

// The first init fails because no file exists yet. The expected "./ptask.par" after the file is
// written shows that only the working directory is searched. The directory in the program path is
// not.
TEST_F(PilFiles, PfilesUnsetUsesTheWorkingDirectoryOnly) {
    TempDir work(true);
    unsetenv("PFILES");
    EXPECT_EQ(init({"/some/bin/ptask"}), -3003);
    EXPECT_EQ(PILModuleName, "") << "a module that cannot be located is forgotten";
    // -3001 is the close result whenever no table is open. Here it shows that the failed init
    // opened nothing.
    EXPECT_EQ(PILClose(0), -3001);

    writeText(work / "ptask.par", kTask);
    ASSERT_EQ(init({"/some/bin/ptask"}), 0);
    EXPECT_EQ(PILUsrPFile, "./ptask.par");
    EXPECT_EQ(PILSysPFile, "");
    EXPECT_EQ(readInt("chatter"), 2);
    EXPECT_EQ(PILClose(0), 0);
}

// With no ';' every item is a user directory, so no system copy is recorded. The empty items
// between the colons are skipped, and `other` is tried before `user` but holds no file.
TEST_F(PilFiles, UserListIsSearchedInOrderSkippingEmptyItems) {
    TempDir other;
    writeText(user / "ptask.par", kTask);
    usePfiles("::" + other.path() + "::" + user.path() + ":");
    ASSERT_EQ(init({"ptask"}), 0);
    EXPECT_EQ(PILUsrPFile, user / "ptask.par");
    EXPECT_EQ(PILSysPFile, "");
    PILClose(0);
}

// The list left of ';' names user directories and the list right of it names system ones. A file
// that exists only in the system directory is copied byte for byte into the user directory.
// Learned values go to that copy, and the system copy stays as it was.
TEST_F(PilFiles, FileOnlyInTheSystemDirectoryIsCopiedAndWrittenBackToTheUserCopy) {
    writeText(system / "ptask.par", kTask);
    usePfiles(user.path() + ";" + system.path());
    ASSERT_EQ(init({"ptask"}), 0);
    EXPECT_EQ(PILUsrPFile, user / "ptask.par");
    EXPECT_EQ(PILSysPFile, system / "ptask.par");
    EXPECT_EQ(readText(user / "ptask.par"), kTask);
    EXPECT_EQ(PILPutInt("chatter", 4), 0);
    EXPECT_EQ(PILClose(0), 0);
    EXPECT_NE(readText(user / "ptask.par").find("chatter,i,hl,4,0,5,\"Chatter\"\n"), std::string::npos);
    EXPECT_EQ(readText(system / "ptask.par"), kTask);
}

// The system copy is either as new as the user copy (age 0) or 10 seconds newer (age 10). Either
// way the user copy is overwritten with the system text, and the learned chatter of 4 falls back
// to 2.
TEST_F(PilFiles, SystemFileAsNewOrNewerReplacesTheUserFile) {
    for (const int age : {0, 10}) {
        SCOPED_TRACE(age);
        const std::string learned = "chatter,i,hl,4,0,5,\"Chatter\"\n";
        writeText(user / "ptask.par", learned);
        writeText(system / "ptask.par", kTask);
        const std::time_t now = std::time(nullptr);
        setMtime(user / "ptask.par", now - 100);
        setMtime(system / "ptask.par", now - 100 + age);
        usePfiles(user.path() + ";" + system.path());
        ASSERT_EQ(init({"ptask"}), 0);
        EXPECT_EQ(readInt("chatter"), 2);
        EXPECT_EQ(readText(user / "ptask.par"), kTask);
        EXPECT_EQ(PILClose(0), 0);
    }
}

// The user copy is 50 seconds newer, so the two are merged. The system file gives the order, the
// comments and the set of names. Where a definition matches, the user's line is kept whole, prompt
// included, as the written-back infile line shows. chatter's maximum differs (9 against 5), so the
// system line wins. newpar exists only in the system file, so it appears. oldpar exists only in
// the user file, so it is dropped.
TEST_F(PilFiles, NewerUserFileIsMergedIntoTheSystemLayout) {
    writeText(system / "ptask.par",
              "# system layout\n"
              "infile,f,a,sys.fits,,,\"Input file\"\n"
              "chatter,i,hl,2,0,5,\"Chatter\"\n"
              "clobber,b,hl,no,,,\"Overwrite\"\n"
              "newpar,s,hl,fresh,,,\"New\"\n"
              "mode,s,h,ql,,,\n");
    writeText(user / "ptask.par",
              "chatter,i,hl,4,0,9,\"Chatter\"\n"
              "infile,f,a,user.fits,,,\"Input file of the user\"\n"
              "clobber,b,hl,yes,,,\"Overwrite\"\n"
              "oldpar,s,hl,gone,,,\"Old\"\n"
              "mode,s,h,ql,,,\n");
    const std::time_t now = std::time(nullptr);
    setMtime(system / "ptask.par", now - 100);
    setMtime(user / "ptask.par", now - 50);
    usePfiles(user.path() + ";" + system.path());
    ASSERT_EQ(init({"ptask"}), 0);

    char text[PIL_LINESIZE];
    ASSERT_EQ(PILGetFname("infile", text), 0);
    EXPECT_STREQ(text, "user.fits") << "same definition: the user's value";
    EXPECT_EQ(readInt("chatter"), 2) << "the maximum changed: the system's value";
    int clobber = -1;
    ASSERT_EQ(PILGetBool("clobber", &clobber), 0);
    EXPECT_EQ(clobber, 1);
    EXPECT_EQ(readString("newpar"), "fresh");
    EXPECT_EQ(PILGetString("oldpar", text), -3019);
    // After a merge the table is written to the user copy and opened for both reading and writing.
    EXPECT_EQ(PILDefaultPFile.path, user / "ptask.par");
    EXPECT_EQ(PILDefaultPFile.read_write, 1u);

    // Only the changed line gains a quoted value. Untouched lines are written back with their text
    // unchanged.
    ASSERT_EQ(PILPutString("newpar", "learned"), 0);
    ASSERT_EQ(PILClose(0), 0);
    EXPECT_EQ(readText(user / "ptask.par"),
              "# system layout\n"
              "infile,f,a,user.fits,,,\"Input file of the user\"\n"
              "chatter,i,hl,2,0,5,\"Chatter\"\n"
              "clobber,b,hl,yes,,,\"Overwrite\"\n"
              "newpar,s,hl,\"learned\",,,\"New\"\n"
              "mode,s,h,ql,,,\n");
}

// A user directory that does not exist fails with -3019, whether or not a system copy exists. An
// existing user directory with nothing to copy from fails with -3003. The writability probe made
// in that directory is removed again.
TEST_F(PilFiles, NoUserDirectoryForANewFile) {
    writeText(system / "ptask.par", kTask);
    usePfiles("/nonexistent-zpt-dir;" + system.path());
    EXPECT_EQ(init({"ptask"}), -3019);
    usePfiles("/nonexistent-zpt-dir");
    EXPECT_EQ(init({"ptask"}), -3019);
    usePfiles(user.path() + ";/nonexistent-zpt-dir");
    EXPECT_EQ(init({"ptask"}), -3003) << "a user directory would take the file, but there is nothing to copy";
    EXPECT_TRUE(listDir(user.path()).empty()) << "the probe leaves nothing behind";
}

// The directory part is dropped and ".par" is appended, unless the name already ends in ".par"
// with something in front of it. So "x.par" is kept, ".par" becomes ".par.par", and "a.parx" gets
// the suffix. A name of 2100 characters is cut to 1990 before the suffix, giving 1994 in all.
TEST_F(PilFiles, FileNameFromTheModuleName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ptask", "ptask.par"},         {"/usr/bin/ptask", "ptask.par"}, {"ptask.par", "ptask.par"},
        {".par", ".par.par"},           {"x.par", "x.par"},              {"dir/a.parx", "a.parx.par"},
        {std::string(2100, 'm'), std::string(1990, 'm') + ".par"},
    };
    for (const auto& [module, file] : cases) EXPECT_EQ(PIL_pfile_name(module), file) << module;
}

// PFILES names only `other`, whose chatter is 5. The value 2 shows that the directory in the
// module name is searched first, both with and without ".par". Once a module name is set, the
// program word passed to init plays no part.
TEST_F(PilFiles, ModuleNameWithADirectoryIsLookedForThereFirst) {
    TempDir other;
    writeText(user / "ptask.par", kTask);
    writeText(other / "ptask.par", "chatter,i,hl,5,0,5,\"Chatter\"\n");
    usePfiles(other.path());
    for (const std::string& module : {user / "ptask", user / "ptask.par"}) {
        SCOPED_TRACE(module);
        PILSetModuleName(module.c_str());
        ASSERT_EQ(init({"ignored-program-name"}), 0);
        EXPECT_EQ(PILUsrPFile, user / "ptask.par");
        EXPECT_EQ(readInt("chatter"), 2);
        PILClose(0);
    }
}

// Nine lines that mix valid parameters with comments, blank lines, a line with too few fields, an
// indented '#' line and an unknown type. Each line is checked against its kind in file order.
const std::string kMixed =
    "# header comment\n"
    "\n"
    "chatter,i,hl,2,0,5,\"Chatter\"\n"
    "short line, only\n"
    "   # indented, not a comment,,,,,\n"
    "wrongtype,x,h,1,,,\n"
    "  \n"
    "# trailing comment\n"
    "name,s,h,kept,,,\"Name\"\n";

// The nine lines map one to one onto the nine kinds. The lines given kind 4 or 16 are exactly the
// ones that the write-back test below drops.
TEST_F(PilFiles, LoadingKeepsEveryLineInFileOrder) {
    writeText(user / "ptask.par", kMixed);
    usePfiles(user.path());
    ASSERT_EQ(init({"ptask"}), 0);
    std::vector<unsigned> kinds;
    for (const ParamRecord& e : PILDefaultPFile.entries) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, (std::vector<unsigned>{2, 1, 0, 16, 4, 4, 16, 2, 0}));
    // A table without a mode parameter gets 0x02 in its mode bits.
    EXPECT_EQ(PILDefaultPFile.flags & PIL_FLAG_MODE_MASK, 0x02u) << "no mode parameter: hidden";
    // A nonzero status closes without writing, so kMixed stays on disk for nothing else to see.
    PILClose(1);
}

// Only the comments, the blank line and the two valid parameters survive. The short line, the
// indented '#' line, the unknown type and the whitespace-only line are gone.
TEST_F(PilFiles, WriteBackKeepsCommentsAndBlankLinesAndDropsBadLines) {
    writeText(user / "ptask.par", kMixed);
    usePfiles(user.path());
    ASSERT_EQ(init({"ptask"}), 0);
    ASSERT_EQ(PILPutInt("chatter", 4), 0);
    ASSERT_EQ(PILClose(0), 0);
    EXPECT_EQ(readText(user / "ptask.par"),
              "# header comment\n"
              "\n"
              "chatter,i,hl,4,0,5,\"Chatter\"\n"
              "# trailing comment\n"
              "name,s,h,kept,,,\"Name\"\n");
}

// Reading alone leaves the same bytes and the same inode, so the file was neither rewritten nor
// replaced.
TEST_F(PilFiles, ReadingOnlyNeverRewritesTheFile) {
    writeText(user / "ptask.par", kMixed);
    usePfiles(user.path());
    const ino_t before = inodeOf(user / "ptask.par");
    ASSERT_EQ(init({"ptask"}), 0);
    EXPECT_EQ(readInt("chatter"), 2);
    EXPECT_EQ(readString("name"), "kept");
    EXPECT_EQ(PILClose(0), 0);
    EXPECT_EQ(readText(user / "ptask.par"), kMixed);
    EXPECT_EQ(inodeOf(user / "ptask.par"), before);
}

// Command-line values reach memory for every parameter, but only the hl and a lines are saved. A
// saved line gets a quoted value and an empty quoted prompt: "learned,s,hl,file,,," becomes
// "learned,s,hl,\"cmd\",,,\"\"". The plain h line keeps "file".
TEST_F(PilFiles, CommandLineValuesAreSavedOnlyForLearnedParameters) {
    writeText(user / "ptask.par",
              "plain,s,h,file,,,\n"
              "learned,s,hl,file,,,\n"
              "autolearn,s,a,file,,,\n"
              "mode,s,h,hl,,,\n");
    usePfiles(user.path());
    ASSERT_EQ(init({"ptask", "plain=cmd", "learned=cmd", "autolearn=cmd"}), 0);
    EXPECT_EQ(readString("plain"), "cmd");
    ASSERT_EQ(PILClose(0), 0);
    EXPECT_EQ(readText(user / "ptask.par"),
              "plain,s,h,file,,,\n"
              "learned,s,hl,\"cmd\",,,\"\"\n"
              "autolearn,s,a,\"cmd\",,,\"\"\n"
              "mode,s,h,hl,,,\n");
}

// The close returns 0, yet the change to chatter is not saved.
TEST_F(PilFiles, CloseWithNonZeroStatusNeverWrites) {
    writeText(user / "ptask.par", kTask);
    usePfiles(user.path());
    ASSERT_EQ(init({"ptask"}), 0);
    ASSERT_EQ(PILPutInt("chatter", 4), 0);
    EXPECT_EQ(PILClose(1), 0);
    EXPECT_EQ(readText(user / "ptask.par"), kTask);
}

// After the rewrite the directory holds only ptask.par, with no temporary file left, and the file
// keeps mode 0640.
TEST_F(PilFiles, WriteBackReplacesTheFileLeavingNoTemporaryAndKeepingPermissions) {
    writeText(user / "ptask.par", kTask);
    ASSERT_EQ(chmod((user / "ptask.par").c_str(), 0640), 0);
    usePfiles(user.path());
    ASSERT_EQ(init({"ptask"}), 0);
    ASSERT_EQ(PILPutInt("chatter", 3), 0);
    ASSERT_EQ(PILClose(0), 0);
    EXPECT_EQ(listDir(user.path()), std::vector<std::string>{"ptask.par"});
    struct stat s {};
    ASSERT_EQ(stat((user / "ptask.par").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 07777, 0640u);
    EXPECT_NE(readText(user / "ptask.par").find("chatter,i,hl,3,"), std::string::npos);
}

// The test relies on PIL_uniq_fname giving, for this path, the name that write-back then uses for
// its temporary file. A directory under that name makes creating the file fail.
TEST_F(PilFiles, FailedWriteBackReportsAndLeavesTheFileAlone) {
    writeText(user / "ptask.par", kTask);
    usePfiles(user.path());
    ASSERT_EQ(init({"ptask"}), 0);
    // A directory where the temporary file would go: it cannot be created.
    ASSERT_EQ(mkdir(PIL_uniq_fname(user / "ptask.par").c_str(), 0755), 0);
    ASSERT_EQ(PILPutInt("chatter", 4), 0);
    // Both the flush and the close report -3005, and the file stays as it was. The second close
    // returning -3001 shows that the failed close still freed the table.
    EXPECT_EQ(PILFlushParameters(), -3005);
    EXPECT_EQ(PILClose(0), -3005);
    EXPECT_EQ(readText(user / "ptask.par"), kTask);
    EXPECT_EQ(PILClose(0), -3001) << "the failed close still released the table";
}

// A flush writes the change and sets PIL_FLAG_WRITTEN. Since nothing changed after the flush, the
// close keeps the flushed inode.
TEST_F(PilFiles, FlushWritesOnceUntilTheNextChange) {
    writeText(user / "ptask.par", kTask);
    usePfiles(user.path());
    ASSERT_EQ(init({"ptask"}), 0);
    ASSERT_EQ(PILPutInt("chatter", 4), 0);
    ASSERT_EQ(PILFlushParameters(), 0);
    EXPECT_NE(readText(user / "ptask.par").find("chatter,i,hl,4,"), std::string::npos);
    EXPECT_TRUE(PILDefaultPFile.flags & PIL_FLAG_WRITTEN);
    const ino_t written = inodeOf(user / "ptask.par");
    ASSERT_EQ(PILClose(0), 0);
    EXPECT_EQ(inodeOf(user / "ptask.par"), written) << "nothing changed since the flush";
}

// A run that learns what the user copy holds already (the same command line
// again) leaves the file alone: no write, no sync, the same inode. It is
// written when a value differs, and also when leaving it would change the
// next run's choice of copy: the system copy modified in the user copy's
// second, which a rewrite now would leave behind.
TEST_F(PilFiles, UserCopyIsWrittenOnlyWhenItsBytesOrTheNextChoiceWouldChange) {
    // systemShift is in seconds from the user copy's time (now - 50). A value of 0 puts the system
    // copy in the user copy's second, -10 keeps it 10 seconds older, and 1 leaves it at now - 100.
    // Only the "another value" case and the shift of 0 expect a rewrite.
    struct Case {
        const char* what;
        bool systemCopy;
        const char* value;       // of the learned parameter on the second run
        int systemShift;         // system copy's time at the flush, from the user copy's; 1: untouched
        bool rewritten;
    } cases[] = {
        {"the same value, no system copy", false, "again", 1, false},
        {"the same value, an older system copy", true, "again", 1, false},
        {"the same value, the system copy touched but still older", true, "again", -10, false},
        {"another value", true, "other", 1, true},
        {"the same value, the system copy touched in the user copy's second", true, "again", 0, true},
    };
    const std::time_t now = std::time(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir users, systems;
        const std::string userPath = users / "ptask.par", systemPath = systems / "ptask.par";
        writeText(userPath, kTask);
        if (c.systemCopy) {
            writeText(systemPath, kTask);
            setMtime(systemPath, now - 100);
        }
        // The user copy starts 50 seconds newer than any system copy, so the first run opens the
        // user copy without a merge.
        setMtime(userPath, now - 50);
        usePfiles(users.path() + (c.systemCopy ? ";" + systems.path() : ""));

        // The first run learns the value, in the form a saved line takes.
        ASSERT_EQ(init({"ptask"}), 0) << PILGetDetailText();
        ASSERT_EQ(PILPutString("name", "again"), 0);
        ASSERT_EQ(PILClose(0), 0);
        const std::string first = readText(userPath);
        ASSERT_NE(first.find("name,s,hl,\"again\","), std::string::npos) << first;
        // The first run's write gave the user copy the current time. Putting it back at now - 50
        // keeps the second run's comparison with a shifted system copy exact.
        setMtime(userPath, now - 50);
        const ino_t before = inodeOf(userPath);

        ASSERT_EQ(init({"ptask"}), 0) << PILGetDetailText();
        int copy = 0, reason = 0;
        ASSERT_EQ(PILGetChosenCopy(&copy, &reason), 0);
        EXPECT_EQ(copy, PIL_COPY_USER);
        ASSERT_EQ(PILPutString("name", c.value), 0);
        // The system copy's time is moved after the put and before the close, so the close must
        // decide on the time it finds then.
        if (c.systemShift != 1) setMtime(systemPath, now - 50 + c.systemShift);
        ASSERT_EQ(PILClose(0), 0);

        // A changed inode is taken as the sign of a rewrite. With a shift of 0, leaving the file
        // would put both copies in one second, and the same-second rule would then pick the system
        // copy. The rewrite gives the user copy a later second.
        EXPECT_EQ(inodeOf(userPath) != before, c.rewritten);
        EXPECT_NE(readText(userPath).find(std::string("name,s,hl,\"") + c.value + "\","), std::string::npos);
        // Whether written or not, the next run takes the user copy and its value.
        ASSERT_EQ(init({"ptask"}), 0);
        ASSERT_EQ(PILGetChosenCopy(&copy, &reason), 0);
        EXPECT_EQ(copy, PIL_COPY_USER);
        EXPECT_EQ(readString("name"), c.value);
        PILClose(1);
    }
}

// The reload reads the file again and discards the unsaved 4. The later put of 5 is still written
// on close, so the table stays tied to its file.
TEST_F(PilFiles, ReloadRereadsTheFileAndStillWritesBack) {
    writeText(user / "ptask.par", kTask);
    usePfiles(user.path());
    ASSERT_EQ(init({"ptask"}), 0);
    ASSERT_EQ(PILPutInt("chatter", 4), 0);
    ASSERT_EQ(PILReloadParameters(), 0);
    EXPECT_EQ(readInt("chatter"), 2) << "the reload drops the unsaved change";
    ASSERT_EQ(PILPutInt("chatter", 5), 0);
    ASSERT_EQ(PILClose(0), 0);
    EXPECT_NE(readText(user / "ptask.par").find("chatter,i,hl,5,"), std::string::npos);
}

// Each file starts with the parameter x, so the mode or pil_ext_indir line comes second. The flags
// are compared whole. A mode of type i, an unknown value, a plain "a" or a missing line all give
// the same 0x02. Upper-case MODE is still recognized, an empty value clears everything, and
// pil_ext_indir adds bits only when it has type s.
TEST_F(PilFiles, FileModeAndIndirectionSwitches) {
    struct ModeCase {
        std::string lines;
        unsigned flags;
    };
    const std::vector<ModeCase> cases = {
        {"mode,s,h,ql,,,\n", 0x0C},
        {"", 0x02},
        {"mode,s,h,a,,,\n", 0x02},
        {"mode,s,h,al,,,\n", 0x05},
        {"mode,i,h,ql,,,\n", 0x02},
        {"mode,s,h,xyz,,,\n", 0x02},
        {"MODE,s,h,hl,,,\n", 0x06},
        {"mode,s,h,,,,\n", 0x00},
        {"pil_ext_indir,s,h,$)E},,,\n", 0x02 | 0x200 | 0x400 | 0x4000 | 0x10000},
        {"pil_ext_indir,s,h,$,,,\n", 0x02 | 0x200},
        {"pil_ext_indir,i,h,1,,,\n", 0x02},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.lines);
        writeText(user / "modes.par", "x,s,h,,,,\n" + c.lines);
        PILParamTable table;
        ASSERT_EQ(PIL_pfile_open(user / "modes.par", 0, {}, 0, 1, table), 0);
        EXPECT_EQ(table.flags, c.flags);
        // Loading closes its stream and does not hold the file open.
        EXPECT_FALSE(table.file) << "the stream is closed after loading";
    }
}

// The template is read from PIL_EMPTY_STRING at each load, not once. b.par's pil_ext_indir line
// leaves no template even while the variable is set, and after the variable is unset a.par gives
// none either.
TEST_F(PilFiles, EmptyStringTemplateIsTakenAtLoad) {
    writeText(user / "a.par", "x,s,h,,,,\n");
    writeText(user / "b.par", "x,s,h,,,,\npil_ext_indir,s,h,E,,,\n");
    setenv("PIL_EMPTY_STRING", "NONE", 1);
    PILParamTable table;
    ASSERT_EQ(PIL_pfile_open(user / "a.par", 0, {}, 0, 1, table), 0);
    ASSERT_TRUE(PILEmptyStringTemplate.has_value());
    EXPECT_EQ(*PILEmptyStringTemplate, "NONE");
    ASSERT_EQ(PIL_pfile_open(user / "b.par", 0, {}, 0, 1, table), 0);
    EXPECT_FALSE(PILEmptyStringTemplate.has_value());
    unsetenv("PIL_EMPTY_STRING");
    ASSERT_EQ(PIL_pfile_open(user / "a.par", 0, {}, 0, 1, table), 0);
    EXPECT_FALSE(PILEmptyStringTemplate.has_value());
}

// Since 7 is odd, the first 256 values of i * 7 % 256 cover every byte value, NUL included, and
// 20000 bytes repeat that pattern. The longer old target must be cut to the new length. A missing
// source and a missing target directory both give -3003.
TEST_F(PilFiles, FileCopyIsByteForByte) {
    std::string content;
    for (int i = 0; i < 20000; ++i) content.push_back(static_cast<char>(i * 7 % 256));
    writeText(user / "source", content);
    writeText(user / "target", "old and longer content that must go away");
    EXPECT_EQ(PIL_file_copy(user / "target", user / "source"), 0);
    EXPECT_EQ(readText(user / "target"), content);
    writeText(user / "empty", "");
    EXPECT_EQ(PIL_file_copy(user / "target", user / "empty"), 0);
    EXPECT_EQ(readText(user / "target"), "");
    EXPECT_EQ(PIL_file_copy(user / "target", user / "missing"), -3003);
    EXPECT_EQ(PIL_file_copy(user / "no-such-dir/target", user / "source"), -3003);
}

// When the same directory is named as both user and system, the file is neither replaced nor
// merged with itself, and no temporary file remains.
TEST_F(PilFiles, OneDirectoryNamedAsUserAndSystemKeepsItsFile) {
    writeText(user / "ptask.par", kTask);
    usePfiles(user.path() + ";" + user.path());
    ASSERT_EQ(init({"ptask"}), 0);
    EXPECT_EQ(readInt("chatter"), 2);
    EXPECT_EQ(PILClose(0), 0);
    EXPECT_EQ(readText(user / "ptask.par"), kTask);
    EXPECT_EQ(listDir(user.path()), std::vector<std::string>{"ptask.par"}) << "no temporary file left";
}

// Checks are made on a name inside a directory. The modification time comes back through the
// pointer when one is given. Each missing-file check fails with its own code, except the create
// check, which only asks whether the directory would take a new file and leaves no file behind.
TEST_F(PilFiles, AccessChecksOfADirectoryEntry) {
    writeText(user / "present", "keep me");
    const std::time_t when = std::time(nullptr) - 1000;
    setMtime(user / "present", when);
    std::time_t mtime = 0;
    EXPECT_EQ(PIL_verify_access("present", user.path(), PIL_ACCESS_EXISTS | PIL_ACCESS_READ, &mtime), 0);
    EXPECT_EQ(mtime, when);
    EXPECT_EQ(PIL_verify_access("present", user.path(), PIL_ACCESS_RDWR, nullptr), 0);
    EXPECT_EQ(PIL_verify_access("missing", user.path(), PIL_ACCESS_EXISTS, nullptr), -3003);
    EXPECT_EQ(PIL_verify_access("missing", user.path(), PIL_ACCESS_READ, nullptr), -3014);
    EXPECT_EQ(PIL_verify_access("missing", user.path(), PIL_ACCESS_RDWR, nullptr), -3015);
    EXPECT_EQ(PIL_verify_access("missing", user.path(), PIL_ACCESS_CREATE, nullptr), 0);
    EXPECT_FALSE(fileExists(user / "missing"));
    // The probe creates a name of its own: the directory accepts the file,
    // and a file of that name is neither truncated nor removed.
    EXPECT_EQ(PIL_verify_access("present", user.path(), PIL_ACCESS_CREATE, nullptr), 0);
    EXPECT_EQ(readText(user / "present"), "keep me");
    EXPECT_EQ(listDir(user.path()), std::vector<std::string>{"present"});
    EXPECT_EQ(PIL_verify_access("new", user / "no-such-dir", PIL_ACCESS_CREATE, nullptr), -3015);
    // An empty name or an empty directory fails in the same way as a missing file.
    EXPECT_EQ(PIL_verify_access("", user.path(), PIL_ACCESS_EXISTS, nullptr), -3003);
    EXPECT_EQ(PIL_verify_access("present", "", PIL_ACCESS_EXISTS, nullptr), -3003);

    std::time_t size_time = 0;
    long long size = 0;
    EXPECT_EQ(PIL_get_mod_time(user / "present", size_time), 0);
    EXPECT_EQ(PIL_get_file_size(user / "present", size), 0);
    // 7 is the length of "keep me".
    EXPECT_EQ(size, 7);
    EXPECT_EQ(PIL_get_mod_time("", size_time), -3003);
    EXPECT_EQ(PIL_get_file_size(user / "missing", size), -3003);
}

// An empty path takes the file name from the first program word: user/prog becomes user/prog.par.
// With no words there is nothing to name the file, and the open fails with -3001.
TEST_F(PilFiles, OpeningWithoutPathUsesTheProgramName) {
    writeText(user / "prog.par", kTask);
    PILParamTable table;
    EXPECT_EQ(PIL_pfile_open_only("", 1, {user / "prog"}, 0, 1, table), 0);
    EXPECT_EQ(table.path, user / "prog.par");
    PILParamTable none;
    EXPECT_EQ(PIL_pfile_open_only("", 0, {}, 0, 1, none), -3001);
}

// The only copy of a task's parameters, whose loading must never split a
// line, and whose write-back keeps a long comment whole.
TEST_F(PilFiles, LongLinesInTheUserCopy) {
    const std::string hijack = "outfile,f,h,\"hijacked.arf\",,,\"\"";
    const std::string longComment = "#" + std::string(2500, 'c') + hijack;
    struct Case {
        const char* name;
        std::string text;
        int code;
        std::string detail;  // "@" stands for the user file's path
    } cases[] = {
        {"comment past the limit hiding a parameter line", longComment + "\n" + kTask, 0, ""},
        {"comment of 100000 characters", "#" + std::string(100000, 'c') + "\n" + kTask, 0, ""},
        {"parameter line past the limit", kTask + "prompt,s,h,,,,\"" + std::string(2000, 'p') + "\"\n", -3018,
         "line 6 of @ is longer than 1999 characters"},
        {"blank line past the limit", "\n" + std::string(2000, ' ') + "\n" + kTask, -3018,
         "line 2 of @ is longer than 1999 characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = user / "ptask.par";
        writeText(path, c.text);
        usePfiles(user.path());
        ASSERT_EQ(init({"ptask"}), c.code);
        if (c.code == 0) {
            int index = 0;
            EXPECT_EQ(PIL_find_name(PILDefaultPFile, "outfile", index), PIL_NOT_FOUND) << "a comment stays a comment";
            EXPECT_EQ(PILDefaultPFile.count(), 6);
            EXPECT_EQ(PILGetDetailText(), "");
            EXPECT_EQ(PILPutInt("chatter", 4), 0);
            EXPECT_EQ(PILClose(0), 0);
            // chatter learns: the file is written back, its comment whole.
            std::string expected = c.text;
            // The 15 characters of "chatter,i,hl,2," are replaced with the learned 4. Every other
            // byte, the long comment included, must come back unchanged.
            expected.replace(expected.find("chatter,i,hl,2,"), 15, "chatter,i,hl,4,");
            EXPECT_EQ(readText(path), expected);
        } else {
            std::string detail = c.detail;
            // '@' is replaced with the path, because the path is known only inside the loop.
            detail.replace(detail.find('@'), 1, path);
            EXPECT_EQ(PILGetDetailText(), detail);
            EXPECT_EQ(PILClose(0), -3001) << "no table is left open";
            EXPECT_EQ(readText(path), c.text);
        }
    }
}

// A parameter file of one NUL byte is waited on for a few seconds, not a
// hundred, then fails naming the file.
TEST_F(PilFiles, FileOfASingleNulByteFailsTheLoad) {
    const std::string path = user / "ptask.par";
    writeText(path, std::string(1, '\0'));
    usePfiles(user.path());
    EXPECT_EQ(init({"ptask"}), -3014);
    EXPECT_EQ(PILGetDetailText(), path + " holds nothing but a NUL byte");
    EXPECT_EQ(readText(path), std::string(1, '\0'));
    EXPECT_EQ(PILClose(0), -3001);
}

// PFILES is taken whole, however long its lists.
TEST_F(PilFiles, LongPfilesListsAreTakenWhole) {
    writeText(system / "ptask.par", kTask);
    std::string missing;
    for (int i = 0; i < 200; ++i) missing += "/nonexistent-zpt-dir/entry" + std::to_string(i) + ":";
    ASSERT_GT(missing.size(), 3600u);
    for (const std::string& pfiles : {missing + user.path() + ";" + system.path(),
                                      user.path() + ";" + missing + system.path()}) {
        SCOPED_TRACE(pfiles.size());
        // Removing the user copy makes each pass copy from the system directory again.
        std::remove((user / "ptask.par").c_str());
        usePfiles(pfiles);
        ASSERT_EQ(init({"ptask"}), 0) << PILGetDetailText();
        EXPECT_EQ(PILUsrPFile, user / "ptask.par");
        EXPECT_EQ(PILSysPFile, system / "ptask.par");
        EXPECT_EQ(readInt("chatter"), 2);
        EXPECT_EQ(PILClose(0), 0);
    }
    // When every directory is missing, the detail starts with the message and the start of PFILES.
    // Its tail gives the full length, 2 * missing.size() characters.
    usePfiles(missing + missing);
    EXPECT_EQ(init({"ptask"}), -3019);
    const std::string detail = PILGetDetailText();
    EXPECT_EQ(detail.rfind("no parameter file ptask.par in PFILES, and none of its user directories can take a "
                           "new one (PFILES=/nonexistent-zpt-dir/entry0:",
                           0),
              0u)
        << detail;
    EXPECT_NE(detail.find("... (" + std::to_string(2 * missing.size()) + " characters)"), std::string::npos);
}

// The read-only open shows the parameters and never creates or writes a file.
TEST_F(PilFiles, ReadOnlyOpen) {
    const std::string learned = "name,s,hl,learned,,,\"Name\"\nmode,s,h,ql,,,\n";
    struct Case {
        const char* name;
        bool systemCopy, userCopy, userNewer;
        int code;
        std::string value;  // of "name"
    } cases[] = {
        {"system copy only", true, false, false, 0, "first"},
        {"user copy only", false, true, false, 0, "learned"},
        {"older user copy", true, true, false, 0, "first"},
        {"newer user copy", true, true, true, 0, "learned"},
        {"no copy", false, false, false, -3003, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove((user / "ptask.par").c_str());
        std::remove((system / "ptask.par").c_str());
        if (c.systemCopy) writeText(system / "ptask.par", kTask);
        if (c.userCopy) writeText(user / "ptask.par", learned);
        const std::time_t now = std::time(nullptr);
        if (c.systemCopy) setMtime(system / "ptask.par", now - 50);
        if (c.userCopy) setMtime(user / "ptask.par", c.userNewer ? now : now - 100);
        usePfiles(user.path() + ";" + system.path());
        const std::vector<std::string> userBefore = listDir(user.path());
        char program[] = "ptask";
        char* argv[] = {program, nullptr};
        ASSERT_EQ(PILInitReadOnly(1, argv), c.code);
        if (c.code == 0) {
            EXPECT_EQ(readString("name"), c.value);
            EXPECT_EQ(PILPutString("name", "changed"), 0);
            EXPECT_EQ(PILClose(0), 0);
        } else {
            EXPECT_EQ(PILGetDetailText(), "no parameter file ptask.par in PFILES (PFILES=" + user.path() + ";" +
                                              system.path() + ")");
        }
        // The listing taken before the open must match afterwards, so no copy was made into the
        // user directory and no probe file was left.
        EXPECT_EQ(listDir(user.path()), userBefore) << "no user copy and no probe file";
        if (c.userCopy) {
            EXPECT_EQ(readText(user / "ptask.par"), learned);
        }
        if (c.systemCopy) {
            EXPECT_EQ(readText(system / "ptask.par"), kTask);
        }
    }
}

// Both opens take the same copy by the same rule, and say which and why:
// whole seconds decide, so a user copy modified later within the same second
// as the system copy loses to it.
TEST_F(PilFiles, BothOpensChooseTheSameCopyAndSayWhy) {
    const std::string learned = "name,s,hl,learned,,,\"Name\"\nmode,s,h,ql,,,\n";
    constexpr std::time_t kBase = 1700000000;
    struct Stamp {
        bool exists;
        std::time_t seconds;
        long nanoseconds;
    };
    struct Case {
        const char* name;
        Stamp system, user;
        int copy, reason;
        const char* value;
    } cases[] = {
        {"system copy only", {true, kBase, 0}, {false, 0, 0}, PIL_COPY_SYSTEM, PIL_CHOSEN_ONLY_COPY, "first"},
        {"user copy only", {false, 0, 0}, {true, kBase, 0}, PIL_COPY_USER, PIL_CHOSEN_ONLY_COPY, "learned"},
        {"user copy a second newer", {true, kBase, 900000000}, {true, kBase + 1, 0}, PIL_COPY_USER,
         PIL_CHOSEN_NEWER, "learned"},
        {"system copy newer", {true, kBase + 5, 0}, {true, kBase, 0}, PIL_COPY_SYSTEM, PIL_CHOSEN_NEWER, "first"},
        {"user copy later in the same second", {true, kBase, 100000000}, {true, kBase, 900000000},
         PIL_COPY_SYSTEM, PIL_CHOSEN_SAME_SECOND, "first"},
    };
    // Removes any earlier file first, so a copy marked as absent really is absent. The ASSERT
    // leaves only the lambda.
    auto place = [](const std::string& path, const std::string& text, const Stamp& stamp) {
        std::remove(path.c_str());
        if (!stamp.exists) return;
        writeText(path, text);
        const timespec times[2] = {{stamp.seconds, stamp.nanoseconds}, {stamp.seconds, stamp.nanoseconds}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    usePfiles(user.path() + ";" + system.path());
    char program[] = "ptask";
    char* argv[] = {program, nullptr};
    for (const Case& c : cases) {
        for (const bool readOnly : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (readOnly ? ", read-only open" : ", open"));
            place(system / "ptask.par", kTask, c.system);
            place(user / "ptask.par", learned, c.user);
            ASSERT_EQ(readOnly ? PILInitReadOnly(1, argv) : PILInit(1, argv), 0) << PILGetDetailText();
            int copy = 0, reason = 0;
            ASSERT_EQ(PILGetChosenCopy(&copy, &reason), 0);
            EXPECT_EQ(copy, c.copy);
            EXPECT_EQ(reason, c.reason);
            EXPECT_EQ(readString("name"), c.value);
            EXPECT_EQ(PILClose(1), 0);
            int after = 0;
            // Once the table is closed, asking which copy was chosen fails with PIL_BAD_ARG.
            EXPECT_EQ(PILGetChosenCopy(&after, &reason), PIL_BAD_ARG) << "nothing is open";
        }
    }
}

// The read-only open applies the command line as the open does, and refuses
// the words the open refuses, writing nothing either way.
TEST_F(PilFiles, ReadOnlyOpenAppliesTheCommandLine) {
    writeText(system / "ptask.par", kTask);
    usePfiles(user.path() + ";" + system.path());
    const std::vector<std::string> before = listDir(user.path());
    char program[] = "ptask";
    char given[] = "chatter=4";
    char positional[] = "name=second";
    char unknown[] = "chater=4";
    char* good[] = {program, given, positional, nullptr};
    // Both given words are applied to the values read from the system copy.
    ASSERT_EQ(PILInitReadOnly(3, good), 0) << PILGetDetailText();
    EXPECT_EQ(readInt("chatter"), 4);
    EXPECT_EQ(readString("name"), "second");
    EXPECT_EQ(PILClose(0), 0);
    // The same word given twice, or a word naming no parameter, is refused with PIL_BOGUS_CMDLINE
    // and a detail naming the parameter. No table is left open afterwards.
    char* bad[] = {program, given, given, nullptr};
    EXPECT_EQ(PILInitReadOnly(3, bad), PIL_BOGUS_CMDLINE);
    EXPECT_EQ(PILGetDetailText(), "parameter chatter given twice");
    char* bogus[] = {program, positional, unknown, nullptr};
    EXPECT_EQ(PILInitReadOnly(3, bogus), PIL_BOGUS_CMDLINE);
    EXPECT_EQ(PILGetDetailText(), "unknown parameter chater");
    EXPECT_EQ(PILClose(1), PIL_BAD_ARG) << "nothing is open";
    // The user directory is unchanged and the system copy keeps its bytes, so the read-only open
    // copied nothing.
    EXPECT_EQ(listDir(user.path()), before);
    EXPECT_EQ(readText(system / "ptask.par"), kTask);
}

// A copy that is not a regular file is refused at once, with the reason, by
// both opens: a FIFO would block the open or the first read, a device would
// be read for ever. The alarm ends a run that blocks all the same.
TEST_F(PilFiles, CopiesThatAreNoRegularFileAreRefusedAtOnce) {
    // `make` turns the special copy's path into a FIFO, a symbolic link to /dev/zero or a
    // directory. `kind` is the word that the detail message must use.
    struct Case {
        const char* name;
        bool userSpecial;  // else the system copy is
        std::function<void(const std::string&)> make;
        std::string kind;
    } cases[] = {
        {"user copy is a FIFO", true, [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
         "a FIFO"},
        {"system copy is a FIFO", false, [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
         "a FIFO"},
        {"user copy is a link to a device", true,
         [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }, "a character device"},
        {"system copy is a directory", false, [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); },
         "a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir u, s;
        usePfiles(u.path() + ";" + s.path());
        const std::string special = (c.userSpecial ? u : s) / "ptask.par";
        const std::string regular = (c.userSpecial ? s : u) / "ptask.par";
        c.make(special);
        writeText(regular, kTask);
        // A special user copy newer than the system copy, a special system
        // copy as new as the user copy: either way each open reaches it.
        setMtime(regular, std::time(nullptr) - (c.userSpecial ? 100 : 0));
        // The alarm bounds a blocked open to 20 seconds, and alarm(0) cancels it after both opens.
        alarm(20);
        char program[] = "ptask";
        char* argv[] = {program, nullptr};
        for (const bool readOnly : {false, true}) {
            SCOPED_TRACE(readOnly ? "read-only open" : "open");
            const int code = readOnly ? PILInitReadOnly(1, argv) : PILInit(1, argv);
            // Only the normal open of a special user copy gives -3015. Every other case gives
            // -3014, and each names the path and its kind.
            EXPECT_EQ(code, c.userSpecial && !readOnly ? -3015 : -3014);
            EXPECT_EQ(PILGetDetailText(), special + " is not a regular file (" + c.kind + ")");
            EXPECT_EQ(PILClose(1), -3001) << "nothing is open";
        }
        alarm(0);
        struct stat info {};
        // stat follows the link, so the /dev/zero case reports a character device. In every case
        // the special file stays and is not replaced.
        ASSERT_EQ(stat(special.c_str(), &info), 0);
        EXPECT_FALSE(S_ISREG(info.st_mode)) << "the special file is still there";
        EXPECT_EQ(readText(regular), kTask);
        // The user directory holds just one entry, either the special file or the regular copy, so
        // no probe or temporary file is left.
        EXPECT_EQ(listDir(u.path()).size(), 1u);
    }
}

}  // namespace
}  // namespace pil
