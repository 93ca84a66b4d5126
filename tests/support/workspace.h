// A self-contained place to run the zormkarf binary: working directory,
// parameter directories, log directories and a logging template.
#ifndef ZOR_TEST_WORKSPACE_H
#define ZOR_TEST_WORKSPACE_H

#include "fixtures.h"
#include "run.h"

#include <string>
#include <vector>

// Console lines of the test template read "PRIORITY|category|message".
inline constexpr const char* kTestTemplate =
    "log4cpp.rootCategory=INFO\n"
    "log4cpp.category.src.ZORMKARF=INFO, console, zormkarf\n"
    "log4cpp.category.condisplay=INFO, console\n"
    "log4cpp.category.filedisplay=INFO, filedisplay\n"
    "log4cpp.appender.console=ConsoleAppender\n"
    "log4cpp.appender.console.layout=PatternLayout\n"
    "log4cpp.appender.console.layout.ConversionPattern=%p|%c|%m%n\n"
    "log4cpp.appender.zormkarf=FileAppender\n"
    "log4cpp.appender.zormkarf.layout=PatternLayout\n"
    "log4cpp.appender.zormkarf.layout.ConversionPattern=%p|%c|%m%n\n"
    "log4cpp.appender.filedisplay=FileAppender\n"
    "log4cpp.appender.filedisplay.layout=PatternLayout\n"
    "log4cpp.appender.filedisplay.layout.ConversionPattern=%p|%c|%m%n\n";

class Workspace {
public:
    // The system parameter file is the project's own par/zormkarf.par unless
    // `systemPar` gives other contents.
    explicit Workspace(const std::string& systemPar = "");

    std::string dir(const std::string& name) const { return root_ / name; }
    const std::string& runDir() const { return run_; }
    std::string inRun(const std::string& name) const { return run_ + "/" + name; }

    // Runs zormkarf in the working directory with the workspace's environment.
    // Failure reports are coloured (CLICOLOR_FORCE=1) so that their colour
    // sequences can be checked; name CLICOLOR_FORCE in `unset` (or give it in
    // `env`) for the task's own choice.
    RunResult run(const std::vector<std::string>& args, const std::string& input = "",
                  const std::map<std::string, std::string>& env = {},
                  const std::vector<std::string>& unset = {}) const;
    // The options of such a run, for callers that add to them.
    RunOptions options(const std::vector<std::string>& args, const std::string& input = "",
                       const std::map<std::string, std::string>& env = {},
                       const std::vector<std::string>& unset = {}) const;

    // Today's dated log file for the default logfile parameter.
    std::string logFile(const std::string& suffix = "_zormkarf.log") const;
    std::string errorTxt() const { return readText(inRun("error.txt")); }

private:
    TempDir root_;
    std::string run_;
};

// Lines of a text, without their newlines.
std::vector<std::string> lines(const std::string& text);
// Index of the first line equal to `line` at or after `from`, or -1.
int findLine(const std::vector<std::string>& all, const std::string& line, int from = 0);

#endif
