// The set-up scripts a shell sources (zormkarf-init.sh, zormkarf-init.csh):
// installed under a prefix and configured into the build tree, each sourced
// by a shell that starts with nothing but HOME, a system PATH and CALDB.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "install.h"
#include "run.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kSource = ZORMKARF_SOURCE_DIR;

struct Shell {
    std::string name;     // for messages
    std::string program;  // run with -c (csh with -f: no start-up files of its own)
    std::string source;   // the command that sources the script named by $ZT_INIT
    std::string init;     // the script's file name
};

const Shell kShells[] = {
    {"sh", "/bin/sh", ". \"$ZT_INIT\"", "zormkarf-init.sh"},
    {"bash", "/bin/bash", ". \"$ZT_INIT\"", "zormkarf-init.sh"},
    {"csh", "/usr/bin/tcsh", "source \"$ZT_INIT\"", "zormkarf-init.csh"},
};

using Environment = std::map<std::string, std::string>;

// Runs `commands` in `shell` under env -i: the environment holds `variables`,
// PATH=/usr/bin:/bin and ZT_INIT, the script of `initDir` for that shell.
RunResult inShell(const Shell& shell, const std::string& initDir, const std::string& commands,
                  const Environment& variables, const std::string& cwd) {
    RunOptions run;
    run.program = "/usr/bin/env";
    run.args = {"-i", "PATH=/usr/bin:/bin", "ZT_INIT=" + initDir + "/" + shell.init};
    for (const auto& [name, value] : variables) run.args.push_back(name + "=" + value);
    run.args.push_back(shell.program);
    if (shell.name == "csh") run.args.push_back("-f");
    run.args.insert(run.args.end(), {"-c", commands});
    run.cwd = cwd;
    run.timeoutSeconds = 120;
    return runProgram(run);
}

// The environment printed by printenv, one NAME=value per line.
Environment parseEnvironment(const std::string& printed) {
    Environment environment;
    std::istringstream lines(printed);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) environment[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return environment;
}

bool isDirectory(const std::string& path) { return fs::is_directory(path); }

class InitScript : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(access("/usr/bin/tcsh", X_OK), 0) << "tcsh is not installed (scripts/install-deps.sh)";
        fs::create_directories(home);
    }

    // Installs once per test, under a prefix whose name holds a blank.
    std::string installedPrefix() {
        if (prefix.empty()) {
            prefix = top / "the prefix";
            const RunResult installed = installInto(prefix);
            EXPECT_EQ(installed.status, 0) << installed.out << installed.err;
        }
        return prefix;
    }
    std::string installedInit() { return installedPrefix() + "/share/zormkarf"; }

    TempDir top;
    std::string home = top / "home of a user";
    std::string prefix;
};

// What a new account gets, and that the task then runs with only CALDB set:
// the example installed beside the task is written and its ARF made, the log
// lands in ZORLOGPATH, the user parameter file in $HOME/pfiles.
TEST_F(InitScript, InstalledGivesANewAccountEverythingButCaldb) {
    const std::string init = installedInit();
    const std::string par = prefix + "/share/zormkarf/par";
    for (const Shell& shell : kShells) {
        SCOPED_TRACE(shell.name);
        const std::string user = home + "/" + shell.name;
        fs::create_directories(user);
        const Environment start = {{"HOME", user}, {"CALDB", user + "/example/caldb"}};

        const RunResult quiet = inShell(shell, init, shell.source, start, user);
        EXPECT_EQ(quiet.status, 0) << quiet.err;
        EXPECT_EQ(quiet.out, "");
        EXPECT_EQ(quiet.err, "");

        const RunResult set = inShell(shell, init, shell.source + " ; printenv", start, user);
        ASSERT_EQ(set.status, 0) << set.err;
        const Environment after = parseEnvironment(set.out);
        EXPECT_EQ(after.at("PFILES"), user + "/pfiles;" + par);
        EXPECT_EQ(after.at("ZORLOGPATH"), user + "/zorlogs");
        EXPECT_EQ(after.at("ZORLOGPROPPATH"), user + "/.zormkarf/logprop");
        EXPECT_EQ(after.at("PATH"), prefix + "/bin:/usr/bin:/bin");
        EXPECT_EQ(after.at("PYTHONPATH"), prefix + "/lib/python3/dist-packages");
        EXPECT_EQ(after.at("CALDB"), user + "/example/caldb");
        for (const char* dir : {"/pfiles", "/zorlogs", "/.zormkarf/logprop/original"})
            EXPECT_TRUE(isDirectory(user + dir)) << dir;
        EXPECT_EQ(readText(user + "/.zormkarf/logprop/original/zormkarf.properties"),
                  readText(kSource + "/etc/zormkarf.properties"));

        const RunResult arf = inShell(shell, init,
                                      shell.source + " ; zormkarf-example example > /dev/null && cd example && "
                                                     "echo '400 350' | zormkarf spectrum.pha source.arf clobber=Y",
                                      start, user);
        EXPECT_EQ(arf.status, 0) << arf.out << arf.err;
        ASSERT_TRUE(fileExists(user + "/example/source.arf")) << arf.out;
        EXPECT_EQ(readText(user + "/example/source.arf").substr(0, 6), "SIMPLE");
        EXPECT_FALSE(fileExists(user + "/example/error.txt"));
        EXPECT_TRUE(fileExists(user + "/pfiles/zormkarf.par"));
        EXPECT_FALSE(fs::is_empty(user + "/zorlogs")) << "no log written";

        // The Python package installed beside the task imports from the prefix.
        const RunResult python = inShell(shell, init,
                                         shell.source + " ; python3 -c 'import zormkarf; print(zormkarf.find_program())'",
                                         start, user);
        EXPECT_EQ(python.status, 0) << python.err;
        EXPECT_EQ(python.out, prefix + "/bin/zormkarf\n");
    }
}

// The user's own settings stay; the system directory joins the system part of
// PFILES once; a template the user has already (perhaps edited) is kept. The
// csh script leaves the same values as the sh one, and sourcing either a
// second time changes nothing.
TEST_F(InitScript, KeepsTheUsersSettingsAndChangesNothingWhenSourcedAgain) {
    const std::string init = installedInit();
    const std::string par = prefix + "/share/zormkarf/par";
    const std::string mine = home + "/my logprop";
    fs::create_directories(mine + "/original");
    writeText(mine + "/original/zormkarf.properties", "log4cpp.rootCategory=WARN\n");
    const struct {
        std::string pfiles, expected;
    } cases[] = {
        {"/my/pfiles", "/my/pfiles;" + par},
        {"/my/pfiles;", "/my/pfiles;" + par},
        {"/my/pfiles;/site/par", "/my/pfiles;/site/par:" + par},
        {"/a b:/c;/site/par:/other", "/a b:/c;/site/par:/other:" + par},
        {";/site/par", ";/site/par:" + par},
        {"/my/pfiles;" + par, "/my/pfiles;" + par},
        {"/my/pfiles:" + par + ";/site/par", "/my/pfiles:" + par + ";/site/par"},
        {"/my/pfiles;" + par + ":/site/par", "/my/pfiles;" + par + ":/site/par"},
        {"", home + "/pfiles;" + par},
    };
    for (const auto& c : cases) {
        Environment results[2];
        for (int i = 0; i < 2; ++i) {
            const Shell& shell = i == 0 ? kShells[0] : kShells[2];
            SCOPED_TRACE(shell.name + " with PFILES=" + c.pfiles);
            const Environment start = {
                {"HOME", home}, {"PFILES", c.pfiles}, {"ZORLOGPATH", home + "/my logs"}, {"ZORLOGPROPPATH", mine}};
            const RunResult once = inShell(shell, init, shell.source + " ; printenv", start, home);
            const RunResult twice =
                inShell(shell, init, shell.source + " ; " + shell.source + " ; printenv", start, home);
            ASSERT_EQ(once.status, 0) << once.err;
            ASSERT_EQ(twice.status, 0) << twice.err;
            EXPECT_EQ(once.err + twice.err, "");
            const Environment after = parseEnvironment(once.out);
            EXPECT_EQ(after, parseEnvironment(twice.out));
            EXPECT_EQ(after.at("PFILES"), c.expected);
            EXPECT_EQ(after.at("ZORLOGPATH"), home + "/my logs");
            EXPECT_EQ(after.at("ZORLOGPROPPATH"), mine);
            results[i] = after;
        }
        for (const char* name : {"PATH", "PFILES", "PYTHONPATH", "ZORLOGPATH", "ZORLOGPROPPATH"})
            EXPECT_EQ(results[0].at(name), results[1].at(name)) << name << " with PFILES=" << c.pfiles;
    }
    EXPECT_TRUE(isDirectory(home + "/my logs"));
    EXPECT_EQ(readText(mine + "/original/zormkarf.properties"), "log4cpp.rootCategory=WARN\n");
}

// A prefix already on PATH and PYTHONPATH is not added again; Debian's own
// package directories are never put on PYTHONPATH.
TEST_F(InitScript, AddsToPathAndPythonpathOnlyWhatIsMissing) {
    const std::string init = installedInit();
    const std::string bin = prefix + "/bin", python = prefix + "/lib/python3/dist-packages";
    for (const Shell& shell : {kShells[0], kShells[2]}) {
        SCOPED_TRACE(shell.name);
        const Environment start = {{"HOME", home}, {"PYTHONPATH", "/elsewhere:" + python}};
        const std::string path = "'/usr/bin:" + bin + ":/bin'";
        const std::string setPath = shell.name == "csh" ? "setenv PATH " + path : "PATH=" + path;
        const RunResult run = inShell(shell, init, setPath + " ; " + shell.source + " ; printenv", start, home);
        ASSERT_EQ(run.status, 0) << run.err;
        const Environment after = parseEnvironment(run.out);
        EXPECT_EQ(after.at("PATH"), "/usr/bin:" + bin + ":/bin");
        EXPECT_EQ(after.at("PYTHONPATH"), "/elsewhere:" + python);
    }

    // The scripts of a /usr/local install leave PYTHONPATH alone.
    const std::string usrLocal = top / "usrlocal";
    fs::create_directories(usrLocal);
    for (const char* name : {"zormkarf-init.sh", "zormkarf-init.csh"}) {
        std::string text = readText(init + "/" + name);
        const std::string from = "'" + python + "'", to = "'/usr/local/lib/python3/dist-packages'";
        const std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << name;
        writeText(usrLocal + "/" + name, text.replace(at, from.size(), to));
    }
    for (const Shell& shell : {kShells[0], kShells[2]}) {
        const RunResult run = inShell(shell, usrLocal, shell.source + " ; printenv", {{"HOME", home}}, home);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(parseEnvironment(run.out).count("PYTHONPATH"), 0u) << shell.name;
    }
}

// From the source tree: the build's programs and scripts, the tree's
// parameter file and template, the build tree's Python package (the one
// that names this build).
TEST_F(InitScript, BuildTreeVersionNamesTheBuildAndTheSourceTree) {
    for (const Shell& shell : {kShells[0], kShells[2]}) {
        SCOPED_TRACE(shell.name);
        const std::string user = home + "/" + shell.name;
        fs::create_directories(user);
        const RunResult run = inShell(shell, buildDir(),
                                      shell.source + " ; printenv ; which zormkarf zormkarf-example "
                                                     "zormkarf-batch zormkarf-plot zorpar",
                                      {{"HOME", user}}, user);
        ASSERT_EQ(run.status, 0) << run.err;
        const Environment after = parseEnvironment(run.out);
        EXPECT_EQ(after.at("PFILES"), user + "/pfiles;" + kSource + "/par");
        EXPECT_EQ(after.at("PYTHONPATH"), buildDir() + "/python");
        for (const char* program : {"zormkarf", "zormkarf-example", "zormkarf-batch", "zormkarf-plot", "zorpar"})
            EXPECT_NE(run.out.find("\n" + buildDir() + "/" + program + "\n"), std::string::npos) << program;
        EXPECT_EQ(readText(user + "/.zormkarf/logprop/original/zormkarf.properties"),
                  readText(kSource + "/etc/zormkarf.properties"));
    }
}

}  // namespace
