// The task frame end to end: start-up failures, logging set-up, task
// parameters, the parameter table, the driver's early exit, the position
// prompts and the step-failure notes.
#include "report_matcher.h"
#include "workspace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

namespace {

// Arguments that stop the driver right after the parameter tables.
const std::vector<std::string> kEarlyExit = {"phafile=src.pha", "outfile=out.arf", "psfflag=N",
                                             "expofile=expo.fits"};

// Keeps every line of text that does not begin with prefix, each followed by a newline. The
// start-up test uses it to drop one parameter's entry from the parameter file, so reading that
// parameter fails.
std::string withoutLine(const std::string& text, const std::string& prefix) {
    std::string out;
    for (const std::string& line : lines(text))
        if (line.rfind(prefix, 0) != 0) out += line + "\n";
    return out;
}

// Checks the three signs of a start-up failure: exit status 1, the fallback report with the
// message on stdout, and an error.txt that holds only the task name on one line.
void expectFallbackFailure(const RunResult& r, const Workspace& ws, const std::string& message) {
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(hasFallbackReport(r.out, message)) << "stdout was:\n" << r.out;
    EXPECT_EQ(ws.errorTxt(), "ZORMKARF\n");
}

// Keeps the console's parameter-table lines and cuts the 16-character "INFO|condisplay|" prefix
// off each. An empty result means the run never reached the table.
std::vector<std::string> consoleTable(const RunResult& r) {
    std::vector<std::string> table;
    for (const std::string& line : lines(r.out))
        if (line.rfind("INFO|condisplay|", 0) == 0) table.push_back(line.substr(16));
    return table;
}

}  // namespace

// Each case breaks one part of start-up: the parameter file, one of its entries, an environment
// variable or the properties template. Every case must end in the same fallback report with its
// own message.
TEST(StartUp, EachFailureGivesTheFallbackReport) {
    const std::string par = readText(std::string(ZORMKARF_SOURCE_DIR) + "/par/zormkarf.par");
    struct Case {
        const char* name;
        std::string systemPar;
        std::map<std::string, std::string> env;
        std::vector<std::string> unset;
        std::string message;  // "@" stands for the workspace root
    } cases[] = {
        {"no parameter file", par, {{"PFILES", "@/pfiles;@/logs"}}, {}, "Error Initializing PIL Library"},
        {"no logpropfile", withoutLine(par, "logpropfile,"), {}, {}, "Error Reading logpropfile Parameter"},
        {"no logfile", withoutLine(par, "logfile,"), {}, {}, "Error Reading logfile Parameter"},
        {"ZORLOGPATH unset", par, {}, {"ZORLOGPATH"}, "ZORLOGPATH Path not set"},
        {"ZORLOGPATH empty", par, {{"ZORLOGPATH", ""}}, {}, "ZORLOGPATH Path not set"},
        {"ZORLOGPATH two levels deep", par, {{"ZORLOGPATH", "@/none/logs"}}, {},
         "ZORLOGPATH Directory @/none/logs does not exist"},
        {"ZORLOGPROPPATH unset", par, {}, {"ZORLOGPROPPATH"}, "ZORLOGPROPPATH Path not set"},
        {"ZORLOGPROPPATH empty", par, {{"ZORLOGPROPPATH", ""}}, {}, "ZORLOGPROPPATH Path not set"},
        {"ZORLOGPROPPATH missing", par, {{"ZORLOGPROPPATH", "@/nowhere"}}, {},
         "ZORLOGPROPPATH Directory @/nowhere does not exist"},
        {"template missing", par, {{"ZORLOGPROPPATH", "@/logs"}}, {},
         "Error Opening @/logs/original/zormkarf.properties file"},
    };
    // Each case gets a new Workspace, because the cases change the system parameter file and the
    // environment it runs with.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws(c.systemPar);
        // expand puts the root in place of each '@' and drops the root's final character, so
        // "@/logs" becomes the root followed by a single "/logs".
        const std::string root = ws.dir("");
        auto expand = [&](std::string text) {
            for (std::size_t at; (at = text.find('@')) != std::string::npos;)
                text.replace(at, 1, root.substr(0, root.size() - 1));
            return text;
        };
        std::map<std::string, std::string> env;
        // Only the environment values and the expected message are expanded; the names in unset
        // are passed as they are.
        for (const auto& [k, v] : c.env) env[k] = expand(v);
        expectFallbackFailure(ws.run(kEarlyExit, "", env, c.unset), ws, expand(c.message));
    }
}

// A template that names an appender log4cpp does not define makes the run fail with status 1. The
// error line names the written copy in logprop, not the template under original.
TEST(StartUp, RejectedLoggingConfigurationIsReported) {
    Workspace ws;
    writeText(ws.dir("logprop/original/zormkarf.properties"),
              "log4cpp.rootCategory=INFO, nosuchappender\n");
    const RunResult r = ws.run(kEarlyExit);
    EXPECT_EQ(r.status, 1);
    // The path is escaped so that its dots and other special characters match literally inside the
    // regex.
    const std::regex line(R"(: src\.ZORMKARF\.ZORMKARF : Error .+ in )" +
                          escapeRegex(ws.dir("logprop") + "/zormkarf.properties") + "\n");
    EXPECT_TRUE(std::regex_search(r.out, line)) << r.out;
    EXPECT_EQ(ws.errorTxt(), "ZORMKARF\n");
}

// ZORLOGPATH points one level below an existing directory. Unlike the "@/none/logs" start-up case,
// this directory is created, and the run goes on to print its parameter table.
TEST(StartUp, CreatesTheLogDirectoryOneLevelDeepAndGoesOn) {
    Workspace ws;
    const std::string logs = ws.dir("logs/new");
    const RunResult r = ws.run(kEarlyExit, "", {{"ZORLOGPATH", logs}});
    // The struct is zeroed, so a failed stat leaves zero fields; the ASSERT on stat's return
    // catches that failure first.
    struct stat info {};
    ASSERT_EQ(stat(logs.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_FALSE(consoleTable(r).empty()) << r.out;
}

// The written property file is the template byte for byte, including its own fileName line, then a
// blank line, then both appenders' fileName lines set to the run's log file.
TEST(StartUp, PropertyFileIsTheTemplatePlusTheTwoLogFileLines) {
    Workspace ws;
    const std::string templateText = "# template\nlog4cpp.appender.zormkarf.fileName=/kept/first.log\n" +
                                     std::string(kTestTemplate);
    writeText(ws.dir("logprop/original/zormkarf.properties"), templateText);
    ws.run(kEarlyExit);
    const std::string logPath = ws.logFile();
    EXPECT_EQ(readText(ws.dir("logprop/zormkarf.properties")),
              templateText + "\n\nlog4cpp.appender.zormkarf.fileName=" + logPath +
                  "\nlog4cpp.appender.filedisplay.fileName=" + logPath + "\n");
}

// A run whose property file would come out as it is already leaves it alone
// (the same inode); another template or another log file has it written.
TEST(StartUp, PropertyFileIsWrittenOnlyWhenItsContentChanges) {
    Workspace ws;
    const std::string property = ws.dir("logprop/zormkarf.properties");
    // A missing file gives inode 0, because the zeroed struct is returned when stat fails.
    auto inode = [&] {
        struct stat info {};
        stat(property.c_str(), &info);
        return info.st_ino;
    };
    ws.run(kEarlyExit);
    const std::string first = readText(property);
    const ino_t written = inode();
    // A second run with the same arguments and template must leave the same inode and the same
    // text, which shows the file was not written again.
    ws.run(kEarlyExit);
    EXPECT_EQ(inode(), written);
    EXPECT_EQ(readText(property), first);

    std::vector<std::string> otherLog = kEarlyExit;
    otherLog.push_back("logfile=_other.log");
    // A different logfile changes both fileName lines, so the file must be written again. The
    // inode check expects a new inode, so the file is replaced rather than rewritten in place.
    ws.run(otherLog);
    EXPECT_NE(inode(), written);
    EXPECT_NE(readText(property).find("fileName=" + ws.logFile("_other.log") + "\n"), std::string::npos);

    const ino_t second = inode();
    // With the log file unchanged, an edited template alone must also cause a rewrite, and the new
    // text starts with the edited template.
    writeText(ws.dir("logprop/original/zormkarf.properties"), "# changed\n" + std::string(kTestTemplate));
    ws.run(otherLog);
    EXPECT_NE(inode(), second);
    EXPECT_EQ(readText(property).rfind("# changed\n", 0), 0u);
}

// Both runs write to one log file, so the parameter-table title line must appear in it exactly
// twice.
TEST(StartUp, TwoRunsShareTheDatedLogFile) {
    Workspace ws;
    ws.run(kEarlyExit);
    ws.run(kEarlyExit);
    const std::string log = readText(ws.logFile());
    int tables = 0;
    for (const std::string& line : lines(log))
        if (line == "INFO|filedisplay|              ZORMKARF PARAMETERS           ") ++tables;
    EXPECT_EQ(tables, 2);
}

// Status 1 comes from the early exit after the tables, not from a failed step. The table echoes
// each value as given, e.g. "n", "y", "12.25", "-1", while unset files show CALDB.
TEST(ParameterTable, ShowsWhatTheBranchesRead) {
    Workspace ws;
    const RunResult r = ws.run({"phafile=src.pha", "outfile=out.arf", "psfflag=n", "expofile=expo.fits",
                                "inarffile=none", "srcx=12.25", "srcy=-1", "chatter=3", "clobber=y"});
    EXPECT_EQ(r.status, 1);
    // The closing rule is one dash shorter than the opening rules: 58 against 59.
    const std::vector<std::string> expected = {
        std::string(59, '-'),
        "              ZORMKARF PARAMETERS           ",
        std::string(59, '-'),
        "PHA File\t\t: src.pha",
        "Output File\t\t: out.arf",
        "Input ARF File\t\t: none",
        "Response File\t\t: CALDB",
        "Mirror File\t\t: CALDB",
        "FTrans File\t\t: CALDB",
        "Exposure File\t\t: expo.fits",
        "PSF correction\t\t: n",
        "Vignetting File\t\t: CALDB",
        "SrcX Value\t\t: 12.25",
        "SrcY Value\t\t: -1",
        "Log Properties File\t: " + ws.dir("logprop") + "/zormkarf.properties",
        "Log File\t\t: " + ws.dir("logs") + "/_zormkarf.log",
        "Chatter\t\t\t: 3",
        "Clobber\t\t\t: y",
        "History\t\t\t: Y",
        std::string(58, '-'),
    };
    EXPECT_EQ(consoleTable(r), expected);
    // The driver stops right after the two tables: no prompt, no marker.
    EXPECT_EQ(r.out.find("GIVE RAWX"), std::string::npos);
    EXPECT_FALSE(fileExists(ws.inRun("error.txt")));
    // The log file holds the same table through the filedisplay appender, line for line, so the
    // two counts must be equal.
    int fileTableLines = 0;
    for (const std::string& line : lines(readText(ws.logFile())))
        if (line.rfind("INFO|filedisplay|", 0) == 0) ++fileTableLines;
    EXPECT_EQ(fileTableLines, static_cast<int>(expected.size()));
}

// An input ARF drops the Mirror and FTrans lines. PSF correction Y adds a PSF File line right
// after it, with the Exposure line just before it. "1 2\n" answers the two position prompts.
TEST(ParameterTable, InputArfAndPsfChangeTheLines) {
    Workspace ws;
    const RunResult r = ws.run({"phafile=src.pha", "outfile=out.arf", "psfflag=Y", "psffile=psf.fits",
                                "inarffile=in.arf", "expofile=NONE"},
                               "1 2\n");
    const std::vector<std::string> table = consoleTable(r);
    EXPECT_EQ(findLine(table, "Mirror File\t\t: "), -1);
    EXPECT_EQ(findLine(table, "FTrans File\t\t: "), -1);
    const int psf = findLine(table, "PSF correction\t\t: Y");
    ASSERT_GE(psf, 0);
    EXPECT_EQ(table[psf + 1], "PSF File\t\t: psf.fits");
    EXPECT_EQ(table[psf - 1], "Exposure File\t\t: NONE");
}

// stemout decides whether outfile is read: with y it is never read or prompted for, yet an Output
// File line is still shown.
TEST(TaskParameters, StemoutDecidesWhetherTheOutputNameIsRead) {
    Workspace ws;
    // With stemout Y the output name is never read, so never prompted for.
    const RunResult stem = ws.run({"phafile=src.pha", "stemout=y", "psfflag=N", "expofile=x.fits"});
    EXPECT_EQ(stem.out.find("Name of the output ARF file"), std::string::npos) << stem.out;
    EXPECT_GE(findLine(consoleTable(stem), "Output File\t\t: "), 0);

    // With stemout n it is read; a query parameter not on the command line is
    // prompted for, and end of input is a read failure.
    const RunResult asked = ws.run({"phafile=src.pha", "stemout=n", "psfflag=N", "expofile=x.fits"});
    // The prompt appears because outfile is not on the command line. Stdin is empty, so the read
    // fails with a CRIT line and status 1.
    EXPECT_NE(asked.out.find("Name of the output ARF file"), std::string::npos) << asked.out;
    EXPECT_NE(asked.out.find("CRIT|src.ZORMKARF|ReadParam : Error Reading outfile Parameter"),
              std::string::npos);
    EXPECT_EQ(asked.status, 1);
}

// "ja" is no valid flag, so a warning is logged and clobber is asked for again; the "Y" on stdin
// is taken. The run then reaches the table, with no error.txt.
TEST(TaskParameters, InvalidFlagIsWarnedAboutAndAskedForAgain) {
    Workspace ws;
    std::vector<std::string> args = kEarlyExit;
    args.push_back("clobber=ja");
    const RunResult r = ws.run(args, "Y\n");
    const std::vector<std::string> out = lines(r.out);
    const int warn = findLine(out, "WARN|src.ZORMKARF|ReadParam : ja is not valid value for clobber Parameter");
    ASSERT_GE(warn, 0) << r.out;
    EXPECT_GE(findLine(consoleTable(r), "Clobber\t\t\t: Y"), 0);
    EXPECT_GE(findLine(consoleTable(r), "History\t\t\t: Y"), 0);
    EXPECT_FALSE(fileExists(ws.inRun("error.txt")));
}

// The same re-prompt with no input left turns the warning into a read failure, shown as a red CRIT
// line, with error.txt written.
TEST(TaskParameters, InvalidFlagWithNoMoreInputFails) {
    Workspace ws;
    std::vector<std::string> args = kEarlyExit;
    args.push_back("history=maybe");
    const RunResult r = ws.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("WARN|src.ZORMKARF|ReadParam : maybe is not valid value for history Parameter"),
              std::string::npos);
    EXPECT_NE(r.out.find(redCritLine("ReadParam : Error Reading history Parameter")),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ws.errorTxt(), "ZORMKARF\n");
}

// The expected output pairs each input with its printed value: 12.5 becomes 13, -0.5 becomes -1,
// 12.4 becomes 12 and -12.5 becomes -13. Blank lines before the numbers are skipped, so
// "\n\n297\n286\n" prints 297 and 286.
TEST(Driver, PositionPromptsRoundHalvesAwayFromZero) {
    struct Case {
        const char* input;
        const char* printed;
    } cases[] = {{"12.5\n-0.5\n", "13  -1 "}, {"  12.4 -12.5", "12  -13 "}, {"\n\n297\n286\n", "297  286 "}};
    Workspace ws;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const RunResult r = ws.run({"phafile=missing.pha", "outfile=o.arf", "psfflag=N", "expofile=none"}, c.input);
        EXPECT_NE(r.out.find(std::string(" GIVE RAWX:     GIVE RAWY:    ") + c.printed), std::string::npos)
            << r.out;
    }
}

// Empty input and words fail at the coordinate being read: "5\nxyz\n" fails at RAWY, since RAWX
// was read. 1e30 is refused as a RAWX value.
TEST(Driver, PositionThatIsNoNumberFailsTheRun) {
    struct Case {
        const char* input;
        const char* message;
    } cases[] = {{"", "readtable : Error Reading RAWX Value from standard input"},
                 {"abc\n", "readtable : Error Reading RAWX Value from standard input"},
                 {"5\nxyz\n", "readtable : Error Reading RAWY Value from standard input"},
                 {"1e30 5\n", "readtable : Error Reading RAWX Value from standard input"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Workspace ws;
        const RunResult r = ws.run({"phafile=missing.pha", "outfile=o.arf", "psfflag=N", "expofile=none"}, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(redCritLine(c.message)), std::string::npos) << r.out;
        EXPECT_EQ(ws.errorTxt(), "ZORMKARF\n");
    }
}

// The missing PHA file makes readPhaKeyWords fail at every chatter level, but the note is printed
// only for chatter 2, 3 and 4, not for 0, 1 or 5.
TEST(Driver, StepFailureNoteFollowsTheChatterLevel) {
    const std::string note =
        "ERROR|src.ZORMKARF|ZORMKARF_proc : ----------------readPhaKeyWords File function failed----------------";
    Workspace ws;
    for (int chatter : {0, 1, 2, 3, 4, 5}) {
        SCOPED_TRACE(chatter);
        const RunResult r = ws.run({"phafile=missing.pha", "outfile=o.arf", "psfflag=N", "expofile=none",
                                    "chatter=" + std::to_string(chatter)},
                                   "1 2\n");
        EXPECT_EQ(r.status, 1);
        const bool shown = chatter >= 2 && chatter <= 4;
        EXPECT_EQ(r.out.find(note + "\n") != std::string::npos, shown) << r.out;
    }
}

// A bare word fills phafile first and then outfile. Any name=value word, even one split into three
// words, must not take a positional slot, so outfile keeps zormkarf.arf when only the spectrum is
// positional.
TEST(TaskParameters, PositionalWordsGoOnlyToTheParametersThatTakeThem) {
    struct Case {
        std::vector<std::string> args;
        const char* pha;
        const char* out;
    } cases[] = {
        {{"src.pha", "out.arf"}, "src.pha", "out.arf"},
        {{"outfile=o.arf", "src.pha"}, "src.pha", "o.arf"},
        // A name=value word before the spectrum must not push the spectrum's
        // name into the output name (a clobbering run would overwrite it).
        {{"chatter=3", "src.pha"}, "src.pha", "zormkarf.arf"},
        {{"chatter", "=", "3", "src.pha"}, "src.pha", "zormkarf.arf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Workspace ws;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"psfflag=N", "expofile=x.fits"});
        // "\n" answers the first position prompt with a blank line, which is skipped.
        const RunResult r = ws.run(args, "\n");
        const std::vector<std::string> table = consoleTable(r);
        EXPECT_GE(findLine(table, std::string("PHA File\t\t: ") + c.pha), 0) << r.out;
        EXPECT_GE(findLine(table, std::string("Output File\t\t: ") + c.out), 0) << r.out;
    }
}
