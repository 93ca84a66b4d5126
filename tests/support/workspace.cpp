/*
 * Sets up a temporary tree for running zormkarf and builds the environment a run gets. The
 * constructor creates the subdirectories, installs a system parameter file and the logging
 * template. run only wraps options, which sets the working directory to run_ and points PFILES,
 * ZORLOGPATH, ZORLOGPROPPATH and CALDB into the tree before applying the caller's changes. lines
 * and findLine split and search captured text.
 */
#include "workspace.h"

#include <sys/stat.h>

#include <ctime>

// run_ is built from root_, so root_ must stay declared before run_ in the class.
Workspace::Workspace(const std::string& systemPar) : run_(root_ / "run") {
    // mkdir results are ignored and mkdir makes no parents, so logprop has to come before
    // logprop/original in this list.
    for (const char* d : {"run", "pfiles", "system", "logs", "logprop", "logprop/original", "caldb"})
        mkdir((root_ / d).c_str(), 0755);
    // An empty systemPar selects the project's file, so an empty system parameter file cannot be
    // requested this way.
    writeText(root_ / "system/zormkarf.par",
              systemPar.empty() ? readText(std::string(ZORMKARF_SOURCE_DIR) + "/par/zormkarf.par")
                                : systemPar);
    writeText(root_ / "logprop/original/zormkarf.properties", kTestTemplate);
}

RunResult Workspace::run(const std::vector<std::string>& args, const std::string& input,
                         const std::map<std::string, std::string>& env,
                         const std::vector<std::string>& unset) const {
    return runProgram(options(args, input, env, unset));
}

RunOptions Workspace::options(const std::vector<std::string>& args, const std::string& input,
                              const std::map<std::string, std::string>& env,
                              const std::vector<std::string>& unset) const {
    RunOptions options;
    options.args = args;
    options.input = input;
    options.cwd = run_;
    options.env = {{"PFILES", dir("pfiles") + ";" + dir("system")},
                   {"ZORLOGPATH", dir("logs")},
                   {"ZORLOGPROPPATH", dir("logprop")},
                   {"CALDB", dir("caldb")},
                   {"TZ", "UTC"},
                   {"CLICOLOR_FORCE", "1"}};
    // Caller values override these defaults, and names in unset are erased afterwards, so a name
    // both given in env and listed in unset ends up absent.
    for (const auto& [name, value] : env) options.env[name] = value;
    for (const auto& name : unset) options.env.erase(name);
    options.unset = unset;
    // PIL_EMPTY_STRING is unset on every run, on top of the caller's names.
    options.unset.push_back("PIL_EMPTY_STRING");
    return options;
}

std::string Workspace::logFile(const std::string& suffix) const {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", &utc);
    return dir("logs") + "/" + date + suffix;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // A trailing newline adds no empty last line: "a\n\nb\n" gives {"a", "", "b"}, and empty text
    // gives no lines at all.
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

int findLine(const std::vector<std::string>& all, const std::string& line, int from) {
    // When from is at or past the end, the loop does not run and -1 is returned.
    for (int i = from; i < static_cast<int>(all.size()); ++i)
        if (all[i] == line) return i;
    return -1;
}
