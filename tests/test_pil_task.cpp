// The parameter library as the task's command line meets it: the reason
// given for a refused start, --help and --version, unattended runs.
#include "workspace.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

const std::string kInitFailure = "ZORMKARF : Error Initializing PIL Library\n";

std::string projectPar() { return readText(std::string(ZORMKARF_SOURCE_DIR) + "/par/zormkarf.par"); }

// The text after the colour reset that ends the failure report.
std::string afterReport(const std::string& out) {
    const std::string reset = "\x1b[0m";
    const std::size_t at = out.find(kInitFailure);
    if (at == std::string::npos) return "";
    const std::size_t end = out.find(reset, at);
    return end == std::string::npos ? "" : out.substr(end + reset.size());
}

// A user copy newer than the system copy, so that the library keeps it.
std::string writeUserCopy(const Workspace& ws, const std::string& text) {
    const std::string user = ws.dir("pfiles/zormkarf.par");
    writeText(user, text);
    const std::time_t later = std::time(nullptr) + 60;
    const timespec times[2] = {{later, 0}, {later, 0}};
    utimensat(AT_FDCWD, user.c_str(), times, 0);
    return user;
}

}  // namespace

TEST(TaskCommandLine, ARefusedStartSaysWhy) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;  // "@" stands for the workspace root
        std::string reason;
    } cases[] = {
        {"misspelt parameter", {"a.pha", "b.arf", "chater=3"}, {},
         "ZORMKARF : bogus parameters in command line: unknown parameter chater\n"},
        {"parameter given twice", {"a.pha", "chatter=3", "chatter=4"}, {},
         "ZORMKARF : bogus parameters in command line: parameter chatter given twice\n"},
        {"extra positional word", {"a.pha", "b.arf", "c"}, {},
         "ZORMKARF : bogus parameters in command line: extra positional word 'c': no parameter is left to "
         "take it\n"},
        {"value with a newline", {"a.pha", "outfile=a\nb.arf"}, {},
         "ZORMKARF : bogus parameters in command line: the value of parameter outfile holds a newline, which "
         "a parameter file cannot keep\n"},
        {"missing parameter file", {"a.pha"}, {{"PFILES", "@pfiles;@logs"}},
         "ZORMKARF : file does not exist: no parameter file zormkarf.par in PFILES (PFILES=@pfiles;@logs)\n"},
        {"no directory for a user copy", {"a.pha"}, {{"PFILES", "@none;@logs"}},
         "ZORMKARF : not found: no parameter file zormkarf.par in PFILES, and none of its user directories "
         "can take a new one (PFILES=@none;@logs)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        const std::string root = ws.dir("");
        auto expand = [&](std::string text) {
            for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, root);
            return text;
        };
        std::map<std::string, std::string> env;
        for (const auto& [k, v] : c.env) env[k] = expand(v);
        const RunResult r = ws.run(c.args, "", env);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(kInitFailure), std::string::npos) << r.out;
        EXPECT_EQ(afterReport(r.out), expand(c.reason)) << r.out;
        EXPECT_EQ(ws.errorTxt(), "ZORMKARF\n") << "one failure report, one marker";
        // The user copy, when the library made one, is the system copy: nothing was learned.
        const std::string user = ws.dir("pfiles/zormkarf.par");
        struct stat info {};
        if (stat(user.c_str(), &info) == 0) {
            EXPECT_EQ(readText(user), projectPar());
        }
    }
}

TEST(TaskCommandLine, HelpAndVersionTouchNoFile) {
    for (const char* word : {"--help", "-h", "--version"}) {
        SCOPED_TRACE(word);
        Workspace ws;
        const RunResult r = ws.run({word});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        if (std::string(word) == "--version") {
            EXPECT_EQ(r.out, std::string("zormkarf ") + ZORMKARF_VERSION_TEXT + "\n");
        } else {
            // Every parameter of the file, with its type, prompt and value.
            EXPECT_NE(r.out.find("Values without a name go, in order, to: phafile, outfile\n"), std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find("  chatter      integer    Chatter: 0 output name only, 1 or 5 nothing, 2 progress, 3 and 4 details too <0 - 5> [2]\n"),
                      std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find("  phafile      file name  Name of the source spectrum (PHA) file []\n"),
                      std::string::npos);
        }
        struct stat info {};
        EXPECT_NE(stat(ws.dir("pfiles/zormkarf.par").c_str(), &info), 0) << "no user copy was made";
        EXPECT_NE(stat(ws.inRun("error.txt").c_str(), &info), 0);
        EXPECT_NE(stat(ws.logFile().c_str(), &info), 0);
    }
}

TEST(TaskCommandLine, HelpShowsTheNewerUserCopyAndLeavesItAlone) {
    Workspace ws;
    std::string par = projectPar();
    par.replace(par.find("chatter,i,h,2,"), 14, "chatter,i,h,4,");
    const std::string user = writeUserCopy(ws, par);
    const RunResult r = ws.run({"-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("<0 - 5> [4]\n"), std::string::npos) << r.out;
    EXPECT_EQ(readText(user), par);
}

TEST(TaskCommandLine, HelpWithoutParameterFileFails) {
    Workspace ws;
    const RunResult r = ws.run({"--help"}, "", {{"PFILES", ws.dir("logs") + ";" + ws.dir("logs")}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("zormkarf: cannot read the parameter file: file does not exist: no parameter file "
                         "zormkarf.par in PFILES"),
              std::string::npos)
        << r.err;
}

// --help on a file with lines the library cannot use names each of them with
// the library's reason, still lists what it could read, and fails when the
// task lacks a parameter it reads. The file is left as it was.
TEST(TaskCommandLine, HelpNamesTheLinesItCannotUse) {
    struct Case {
        const char* name;
        std::string from, to;  // replaced in the project's file
        int status;
        std::vector<std::string> problems;  // lines on standard error: @ the user copy, # the changed line's number
        std::string listed;                 // a line still on standard output
    } cases[] = {
        {"a bad type", "chatter,i,", "chatter,q,", 1,
         {"zormkarf: skipped line # of @ (bad type): chatter,q,h,2,0,5,\"Chatter: 0 output name only, 1 or 5 "
          "nothing, 2 progress, 3 and 4 details too\"",
          "zormkarf: the parameter file has no parameter chatter (integer)"},
         "  srcy         real       Source centre Y in sky pixels (negative: from the region) [-1]"},
        {"too few fields", "srcx,r,h,-1,,,\"Source centre X in sky pixels (negative: from the region)\"",
         "srcx,r,h,-1", 1,
         {"zormkarf: skipped line # of @ (not enough tokens found in the line): srcx,r,h,-1",
          "zormkarf: the parameter file has no parameter srcx (real)"},
         "  srcy         real       Source centre Y in sky pixels (negative: from the region) [-1]"},
        {"a bad mode", "history,s,h,", "history,s,x,", 1,
         {"zormkarf: skipped line # of @ (bad mode): history,s,x,\"Y\",,,\"Record the run in the ARF: CREATOR, "
          "PHAFILE and HISTORY of its parameters and calibration files (Y/N)?\"",
          "zormkarf: the parameter file has no parameter history (string)"},
         "  clobber      string     Replace an existing output (Y), or put _copy before the name's last dot, "
         "never replacing (N)? [N]"},
        {"a parameter of another type", "chatter,i,h,2,0,5,", "chatter,s,h,2,,,", 1,
         {"zormkarf: parameter chatter of the parameter file is of type string, not integer"},
         "  chatter      string     Chatter: 0 output name only, 1 or 5 nothing, 2 progress, 3 and 4 details "
         "too [2]"},
        {"a missing parameter", "clobber,", "# clobber,", 1,
         {"zormkarf: the parameter file has no parameter clobber (string)"},
         "  history      string     Record the run in the ARF: CREATOR, PHAFILE and HISTORY of its parameters "
         "and calibration files (Y/N)? [Y]"},
        {"a file of the version before extended sources", "extended,s,h,", "# extended,s,h,", 0, {},
         "  psffile      file name  PSF coefficient file, used only with psfflag=Y (or CALDB) [CALDB]"},
        {"an extra line with a bad name, every parameter there", "mode,s,h,", "1extra,s,h,x,,,\nmode,s,h,", 0,
         {"zormkarf: skipped line # of @ (bad name): 1extra,s,h,x,,,"},
         "  mode         string     Mode of the parameter file [ql]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        std::string par = projectPar();
        ASSERT_NE(par.find(c.from), std::string::npos);
        const std::size_t at = par.find(c.from);
        const std::string number = std::to_string(std::count(par.begin(), par.begin() + at, '\n') + 1);
        par.replace(at, c.from.size(), c.to);
        const std::string user = writeUserCopy(ws, par);
        const RunResult r = ws.run({"--help"});
        EXPECT_EQ(r.status, c.status);
        std::string expected;
        for (std::string line : c.problems) {
            if (const std::size_t hash = line.find("# of @"); hash != std::string::npos)
                line.replace(hash, 6, number + " of " + user);
            expected += line + "\n";
        }
        EXPECT_EQ(r.err, expected);
        EXPECT_NE(r.out.find("\n" + c.listed + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(readText(user), par);
    }
}

// A parameter file that is a FIFO makes neither the run, nor --help, nor the
// parameter tool wait: each refuses it at once and says why.
TEST(TaskCommandLine, ParameterFileThatIsAFifoIsRefusedAtOnce) {
    const std::string zorpar = (std::filesystem::path(ZORMKARF_BIN).parent_path() / "zorpar").string();
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        std::string reason;  // @ the FIFO
    } cases[] = {
        {"a run", ZORMKARF_BIN, {"a.pha", "b.arf"},
         "ZORMKARF : file not writeable: @ is not a regular file (a FIFO)\n"},
        {"--help", ZORMKARF_BIN, {"--help"},
         "zormkarf: cannot read the parameter file: file not readable: @ is not a regular file (a FIFO)\n"},
        {"zorpar get", zorpar, {"get", "zormkarf", "chatter"},
         "zorpar: cannot open the parameters of zormkarf: file not writeable: @ is not a regular file (a FIFO)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        const std::string fifo = ws.dir("pfiles/zormkarf.par");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        // Newer than the system copy, so that it is the copy to be read.
        const std::time_t later = std::time(nullptr) + 60;
        const timespec times[2] = {{later, 0}, {later, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, fifo.c_str(), times, 0), 0);
        RunOptions options = ws.options(c.args, "100 200\n");
        options.program = c.program;
        options.timeoutSeconds = 10;
        const RunResult r = runProgram(options);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 1);
        std::string reason = c.reason;
        reason.replace(reason.find('@'), 1, fifo);
        EXPECT_NE((r.out + r.err).find(reason), std::string::npos) << r.out << r.err;
        struct stat info {};
        EXPECT_TRUE(stat(fifo.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) << "the FIFO stays";
        EXPECT_EQ(readText(ws.dir("system/zormkarf.par")), projectPar());
    }
}

// Not the only word, --help is a value like any other: here the spectrum's name.
TEST(TaskCommandLine, HelpAmongOtherWordsIsASpectrumName) {
    for (const char* word : {"--help", "-h", "--version"}) {
        SCOPED_TRACE(word);
        Workspace ws;
        const RunResult r = ws.run({word, "outfile=out.arf"}, "100 200\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(std::string("PHA File\t\t: ") + word + "\n"), std::string::npos) << r.out;
    }
}

// In an unattended run a parameter that would be asked for fails at once:
// standard input keeps the position, and the user file stays as it was.
TEST(TaskCommandLine, UnattendedRunNeverPrompts) {
    Workspace ws;
    const std::string par = projectPar();
    const std::string user = writeUserCopy(ws, par);
    // The shell hands what zormkarf left of standard input to cat.
    RunOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "\"$0\" \"$@\"; echo \"status $?\"; cat", ZORMKARF_BIN, "phafile=src.pha", "chatter=3"};
    options.input = "100 200\n";
    options.cwd = ws.runDir();
    options.env = {{"PFILES", ws.dir("pfiles") + ";" + ws.dir("system")},
                   {"ZORLOGPATH", ws.dir("logs")},
                   {"ZORLOGPROPPATH", ws.dir("logprop")},
                   {"ZORNOQUERY", "1"},
                   {"TZ", "UTC"}};
    options.unset = {"PIL_EMPTY_STRING"};
    const RunResult r = runProgram(options);
    EXPECT_NE(r.out.find("ReadParam : Error Reading outfile Parameter\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ReadParam : parameter outfile would be asked for, but prompting is off; give it on "
                         "the command line as outfile=VALUE (a file name: Name of the output ARF file)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Name of the output ARF file ["), std::string::npos) << "no prompt is shown";
    const std::string tail = "status 1\n100 200\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << "the position is left for the driver";
    EXPECT_EQ(readText(user), par);
}

// Unattended, a run that gives every parameter still learns its values.
TEST(TaskCommandLine, UnattendedRunWithEveryParameterLearns) {
    Workspace ws;
    const std::string user = writeUserCopy(ws, projectPar());
    const RunResult r = ws.run({"phafile=src.pha", "outfile=out.arf"}, "100 200\n", {{"ZORNOQUERY", "yes"}});
    EXPECT_NE(r.out.find("PHA File\t\t: src.pha\n"), std::string::npos) << r.out;
    const std::string saved = readText(user);
    EXPECT_NE(saved.find("phafile,f,ql,\"src.pha\","), std::string::npos) << saved;
    EXPECT_NE(saved.find("outfile,f,ql,\"out.arf\","), std::string::npos) << saved;
}

// Unattended, an invalid flag is not asked for again: the run fails on it.
TEST(TaskCommandLine, UnattendedRunFailsOnAnInvalidFlag) {
    Workspace ws;
    const RunResult r = ws.run({"phafile=src.pha", "outfile=out.arf", "clobber=X"}, "100 200\n",
                               {{"ZORNOQUERY", "1"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("ReadParam : X is not valid value for clobber Parameter\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ReadParam : Error Reading clobber Parameter\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Replace an existing output (Y), or put _copy before the name's last dot, never replacing (N)? ["), std::string::npos) << "no prompt is shown";
}

// The parameter file is read once a run, yet what a run has learned is saved
// at the point where the library used to be closed and opened again: a run
// that fails in the logging set-up, or later while reading the task's
// parameters, leaves the values of the command line in the user copy; an
// unattended one leaves the copy as it was.
TEST(TaskCommandLine, LearnedValuesAreSavedBeforeTheLoggingSetUp) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        bool saved;
    };
    const std::vector<Case> cases = {
        {"logging set-up fails", {"phafile=learned.pha", "outfile=learned.arf"}, {{"ZORLOGPATH", ""}}, true},
        {"a flag fails", {"phafile=learned.pha", "outfile=learned.arf", "clobber=X"}, {}, true},
        {"unattended, a flag fails",
         {"phafile=learned.pha", "outfile=learned.arf", "clobber=X"},
         {{"ZORNOQUERY", "1"}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace ws;
        const std::string par = projectPar();
        const std::string user = writeUserCopy(ws, par);
        const RunResult r = ws.run(c.args, "", c.env);
        EXPECT_EQ(r.status, 1) << r.out;
        const std::string saved = readText(user);
        if (c.saved) {
            EXPECT_NE(saved.find("phafile,f,ql,\"learned.pha\","), std::string::npos) << saved;
            EXPECT_NE(saved.find("outfile,f,ql,\"learned.arf\","), std::string::npos) << saved;
        } else {
            EXPECT_EQ(saved, par);
        }
    }
}

// The same command line run after run learns what the user copy holds
// already: the copy is left as it is (same inode), not written and synced
// again; a run that learns another value writes it.
TEST(TaskCommandLine, UserCopyIsRewrittenOnlyWhenARunLearnsSomethingNew) {
    Workspace ws;
    // The system copy from long ago, so that the user copy written now is the newer.
    const std::string system = ws.dir("system/zormkarf.par");
    const std::time_t past = std::time(nullptr) - 100;
    const timespec times[2] = {{past, 0}, {past, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, system.c_str(), times, 0), 0);
    const std::string user = ws.dir("pfiles/zormkarf.par");
    auto inode = [&] {
        struct stat info {};
        stat(user.c_str(), &info);
        return info.st_ino;
    };
    // Each run fails on the missing spectrum, after both points where the
    // library saves what it learned (the logging set-up and the parameters).
    auto runWith = [&](const std::string& phafile) {
        const RunResult r = ws.run({"phafile=" + phafile, "outfile=out.arf"}, "100 200\n");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("readPhaKeyWords"), std::string::npos) << r.out;
    };
    runWith("first.pha");
    const std::string learned = readText(user);
    ASSERT_NE(learned.find("phafile,f,ql,\"first.pha\","), std::string::npos) << learned;
    const ino_t written = inode();

    runWith("first.pha");
    EXPECT_EQ(inode(), written) << "nothing new was learned";
    EXPECT_EQ(readText(user), learned);

    runWith("second.pha");
    EXPECT_NE(inode(), written);
    EXPECT_NE(readText(user).find("phafile,f,ql,\"second.pha\","), std::string::npos) << readText(user);
}
