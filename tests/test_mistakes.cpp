// What a new user typically gets wrong, and what the task then says: the
// reasons of the failures without a failure report, the yes/no flag words,
// and the report's colour on a terminal and in a pipe.
#include "report_matcher.h"
#include "scene.h"
#include "workspace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// True when every piece appears in `text`, each after the one before.
bool inOrder(const std::string& text, const std::vector<std::string>& pieces) {
    std::size_t at = 0;
    for (const std::string& piece : pieces) {
        at = text.find(piece, at);
        if (at == std::string::npos) return false;
        at += piece.size();
    }
    return true;
}

std::string withoutColour(std::string text) {
    for (const std::string& code : {kRed, kReset})
        for (std::size_t at; (at = text.find(code)) != std::string::npos;) text.erase(at, code.size());
    return text;
}

}  // namespace

// Each mistake with the line that names it, its exit status, its traces in
// error.txt and, where the run stops before the library saves anything, the
// user's parameter file as it was.
TEST(Mistakes, EachEndsWithALineThatSaysWhatToChange) {
    struct Case {
        const char* name;
        std::vector<std::string> extra;  // "@" stands for the observation's directory
        std::map<std::string, std::string> env;
        std::vector<std::string> shown;   // in this order in standard output
        std::vector<std::string> absent;  // nowhere in standard output
        std::string errorTxt;             // "" when error.txt must not exist
        bool userParKept;
    } cases[] = {
        {"exposure map without the PSF correction",
         {"psfflag=N", "expofile=@/expo.fits"},
         {},
         {"\nERROR|src.ZORMKARF|ZORMKARF_proc : An exposure map is used only with the PSF correction: "
          "give psfflag=Y or expofile=NONE\n"},
         {"GIVE RAWX", kRed},
         "",
         false},
        {"same, as psfflag=no",
         {"psfflag=no", "expofile=@/expo.fits"},
         {},
         {"ZORMKARF_proc : An exposure map is used only with the PSF correction"},
         {"GIVE RAWX"},
         "",
         false},
        {"same, at chatter 1: no line, as for the driver's notes",
         {"psfflag=N", "expofile=@/expo.fits", "chatter=1"},
         {},
         {},
         {"exposure map", "GIVE RAWX"},
         "",
         false},
        {"source position off the sky grid",
         {"srcx=2000", "srcy=350"},
         {},
         {"ERROR|src.ZORMKARF|readPhaFile : Source position 2000, 350 lies outside the 1000 x 1000 sky "
          "grid: give srcx and srcy from 0 to 1000, or a negative value to take them from the region "
          "of @/spectrum.pha\n",
          "ERROR|src.ZORMKARF|ZORMKARF_proc : ----------------readPha File function failed----------------\n"},
         {kRed},
         "",
         false},
        {"source position from a negative srcx, off the grid in y",
         {"srcx=-1", "srcy=1000.5"},
         {},
         {"readPhaFile : Source position 500, 1000.5 lies outside the 1000 x 1000 sky grid"},
         {kRed},
         "",
         false},
        {"output name without a dot, clobber N",
         {"outfile=result", "clobber=N"},
         {},
         {"ERROR|src.ZORMKARF|writeOutputFile : Output name 'result' has no '.', before which clobber=N "
          "puts _copy: give a name such as result.arf, or clobber=Y\n",
          "WARN|src.ZORMKARF|ZORMKARF_proc : Name of the Files are not as per VELKANOR mission\n"},
         {kRed, "final_outfile"},
         "",
         false},
        // The library refuses these before any parameter is read; the line
        // after the report (its reason) belongs to the library.
        {"misspelt parameter", {"chater=3"}, {}, {kRed, "Error Initializing PIL Library\n", kReset}, {},
         "ZORMKARF\n", true},
        {"parameter given twice", {"chatter=3", "chatter=4"}, {},
         {kRed, "Error Initializing PIL Library\n", kReset}, {}, "ZORMKARF\n", true},
        {"no parameter file in PFILES", {}, {{"PFILES", "@/nowhere"}},
         {kRed, "Error Initializing PIL Library\n", kReset}, {}, "ZORMKARF\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        auto expand = [&](std::string text) {
            for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, scene.data);
            return text;
        };
        // A word replaces the scene's word of its name; a second word of one
        // name is given beside the first.
        std::vector<std::string> given;
        for (const std::string& word : c.extra) {
            const std::string name = word.substr(0, word.find('='));
            if (std::find(given.begin(), given.end(), name) == given.end())
                scene.set(expand(word));
            else
                scene.args.push_back(expand(word));
            given.push_back(name);
        }
        std::vector<std::string> shown;
        for (const std::string& piece : c.shown) shown.push_back(expand(piece));
        for (const auto& [name, value] : c.env) scene.env[name] = expand(value);

        // The user's copy, newer than the system's and with a value of its
        // own, so that a rewrite shows.
        const timespec past[2] = {{1577836800, 0}, {1577836800, 0}};  // 2020-01-01
        ASSERT_EQ(utimensat(AT_FDCWD, scene.ws.dir("system/zormkarf.par").c_str(), past, 0), 0);
        const std::string userPar = scene.ws.dir("pfiles/zormkarf.par");
        std::string own = readText(std::string(ZORMKARF_SOURCE_DIR) + "/par/zormkarf.par");
        own.replace(own.find("chatter,i,h,2,"), 14, "chatter,i,h,3,");
        writeText(userPar, own);

        const RunResult r = scene.run();
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(inOrder(r.out, shown)) << r.out;
        for (const std::string& piece : c.absent) EXPECT_EQ(r.out.find(piece), std::string::npos) << piece << "\n" << r.out;
        if (c.errorTxt.empty())
            EXPECT_FALSE(fileExists(scene.ws.inRun("error.txt")));
        else
            EXPECT_EQ(scene.ws.errorTxt(), c.errorTxt);
        if (c.userParKept) {
            EXPECT_EQ(readText(userPar), own);
        }
        for (const char* name : {"out.arf", "out_copy.arf", "result", "result_copy"})
            EXPECT_FALSE(fileExists(scene.ws.inRun(name))) << name;
    }
}

// Flag words: yes/no and true/false in any letter case are taken as Y and N
// (the table shows them so); Y, N, y and n are kept as given; anything else
// is warned about and asked for again.
TEST(FlagWords, YesNoTrueFalseInAnyCase) {
    struct Case {
        const char* word;
        const char* shown;  // nullptr: refused
    } cases[] = {{"yes", "Y"}, {"YES", "Y"}, {"True", "Y"}, {"tRUE", "Y"}, {"no", "N"},   {"No", "N"},
                 {"FALSE", "N"}, {"false", "N"}, {"Y", "Y"},  {"y", "y"},   {"n", "n"},   {"N", "N"},
                 {"ye", nullptr}, {"t", nullptr}, {"yess", nullptr}, {"1", nullptr}};
    Workspace ws;
    for (const Case& c : cases) {
        for (const char* flag : {"clobber", "history"}) {
            SCOPED_TRACE(std::string(flag) + "=" + c.word);
            const RunResult r = ws.run({"phafile=src.pha", "outfile=out.arf", "psfflag=N",
                                        "expofile=expo.fits", std::string(flag) + "=" + c.word},
                                       "N\n");
            const std::string warning = std::string("WARN|src.ZORMKARF|ReadParam : ") + c.word +
                                        " is not valid value for " + flag + " Parameter\n";
            const std::string label = flag == std::string("clobber") ? "Clobber\t\t\t: " : "History\t\t\t: ";
            EXPECT_EQ(r.out.find(warning) != std::string::npos, c.shown == nullptr) << r.out;
            // A refused word is asked for again; the answer N is then shown.
            const std::string row = "INFO|condisplay|" + std::string(label) + (c.shown ? c.shown : "N") + "\n";
            EXPECT_NE(r.out.find(row), std::string::npos) << r.out;
        }
    }
}

TEST(FlagWords, PsfflagAndStemoutWordsChooseTheirBranches) {
    Workspace ws;
    // psfflag=true: the PSF file is read and shown, and an exposure map is no mistake.
    RunResult r = ws.run({"phafile=src.pha", "outfile=out.arf", "psfflag=true", "expofile=expo.fits"});
    EXPECT_NE(r.out.find("INFO|condisplay|PSF correction\t\t: Y\nINFO|condisplay|PSF File\t\t: CALDB\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" GIVE RAWX:"), std::string::npos) << r.out;
    // stemout=Yes: no output name is read, so none is asked for.
    r = ws.run({"phafile=src.pha", "stemout=Yes", "psfflag=N", "expofile=expo.fits"});
    EXPECT_EQ(r.out.find("Name of the output ARF file"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("INFO|condisplay|Output File\t\t: \n"), std::string::npos) << r.out;
    // stemout=false: it is.
    r = ws.run({"phafile=src.pha", "stemout=false", "psfflag=N", "expofile=expo.fits"});
    EXPECT_NE(r.out.find("Name of the output ARF file"), std::string::npos) << r.out;
}

namespace {

// Runs zormkarf with standard output and error on a pseudo-terminal (the
// child's controlling terminal) and standard input from a pipe; returns the
// exit status and what the terminal received.
RunResult runOnTerminal(const Workspace& ws, const std::vector<std::string>& args, const std::string& input,
                        const std::map<std::string, std::string>& env) {
    RunResult result;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return result;
    }
    const std::string slave = ptsname(master);
    int in[2];
    if (pipe(in) != 0) {
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    const std::string program = ZORMKARF_BIN;
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int terminal = open(slave.c_str(), O_RDWR);
        if (terminal < 0) _exit(126);
        termios mode{};
        tcgetattr(terminal, &mode);
        mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // no \n to \r\n: bytes as written
        tcsetattr(terminal, TCSANOW, &mode);
        dup2(in[0], 0);
        dup2(terminal, 1);
        dup2(terminal, 2);
        for (int fd : {in[0], in[1], terminal, master}) close(fd);
        if (chdir(ws.runDir().c_str()) != 0) _exit(126);
        unsetenv("PIL_EMPTY_STRING");
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) ADD_FAILURE() << "input not written";
    close(in[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;  // EIO: the child's side is closed
        }
        result.out.append(buffer, static_cast<std::size_t>(n));
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

// The report's colour goes to a terminal and not into a pipe, unless the
// environment says otherwise; the rest of the output is the same byte for byte.
TEST(Colour, OnATerminalNotInAPipe) {
    Workspace ws;
    const std::vector<std::string> args = {"phafile=missing.pha", "outfile=o.arf", "psfflag=N",
                                           "expofile=none"};
    const std::string report = "CRIT|src.ZORMKARF|readPhaKeyWords : Error Opening missing.pha File (no such file)\n";
    const std::map<std::string, std::string> base = {{"PFILES", ws.dir("pfiles") + ";" + ws.dir("system")},
                                                     {"ZORLOGPATH", ws.dir("logs")},
                                                     {"ZORLOGPROPPATH", ws.dir("logprop")},
                                                     {"TZ", "UTC"}};
    const RunResult plain = ws.run(args, "1 2\n", {}, {"CLICOLOR_FORCE", "NO_COLOR"});
    ASSERT_EQ(plain.status, 1);
    ASSERT_NE(plain.out.find(report), std::string::npos) << plain.out;
    EXPECT_EQ(plain.out.find('\x1b'), std::string::npos) << plain.out;

    struct Case {
        const char* name;
        bool terminal;
        std::map<std::string, std::string> env;  // besides the workspace's own
        bool coloured;
    } cases[] = {
        {"terminal", true, {{"NO_COLOR", ""}, {"CLICOLOR_FORCE", ""}}, true},
        {"terminal, NO_COLOR", true, {{"NO_COLOR", "1"}, {"CLICOLOR_FORCE", ""}}, false},
        {"terminal, NO_COLOR, CLICOLOR_FORCE", true, {{"NO_COLOR", "1"}, {"CLICOLOR_FORCE", "1"}}, true},
        {"terminal, CLICOLOR_FORCE=0", true, {{"NO_COLOR", ""}, {"CLICOLOR_FORCE", "0"}}, true},
        {"pipe, CLICOLOR_FORCE", false, {{"NO_COLOR", ""}, {"CLICOLOR_FORCE", "1"}}, true},
        {"pipe, CLICOLOR_FORCE=0", false, {{"NO_COLOR", ""}, {"CLICOLOR_FORCE", "0"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(ws.inRun("error.txt").c_str());
        std::map<std::string, std::string> env = base;
        for (const auto& [name, value] : c.env) env[name] = value;
        const RunResult r = c.terminal ? runOnTerminal(ws, args, "1 2\n", env) : ws.run(args, "1 2\n", c.env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out.find(inRed(report)) != std::string::npos, c.coloured) << r.out;
        EXPECT_EQ(withoutColour(r.out), plain.out);
        EXPECT_EQ(ws.errorTxt(), "ZORMISC\n");
    }
}
