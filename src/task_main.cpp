// One run of zormkarf, from its command line to its exit status.
#include "task_main.h"

#include "ZORMISC.h"
#include "ZORMKARF_param.h"
#include "ZORMKARF_proc.h"
#include "describe.h"
#include "inputfile.h"
#include "logsetup.h"
#include "open_table.h"
#include "pil.h"
#include "record_field.h"
#include "report.h"
#include "run_record.h"
#include "version.h"
#include "task_parameters.h"

#include <log4cpp/Category.hh>
#include <log4cpp/Configurator.hh>
#include <log4cpp/PropertyConfigurator.hh>
#include <malloc.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr const char* kFunction = "ZORMKARF";

// Blocks up to this size come from the heap (see runTask).
constexpr int kHeapBlockLimit = 64 << 20;

int fail(const std::string& message) { return failureReport(kFunction, message, kMarkerTask); }

// The failure report of a refused start, with the library's reason.
int failInit(int code) {
    return failureReport(kFunction, "Error Initializing PIL Library", kMarkerTask, libraryReason(code));
}

const char* typeName(const char* type) {
    const char* letter = type[0] == '*' ? type + 1 : type;
    switch (letter[0]) {
        case 'b': return "boolean";
        case 'i': return "integer";
        case 'r': return "real";
        case 's': return "string";
        case 'f': return "file name";
        default: return type;
    }
}

// The parameters the task reads that `found` lacks or holds with another
// type, one line each.
std::string missingParameters(const std::vector<PILParamEntry>& found) {
    std::string problems;
    for (const TaskParameter& wanted : taskParameters("zormkarf")) {
        const auto entry = std::find_if(found.begin(), found.end(),
                                        [&](const PILParamEntry& e) { return strcasecmp(e.name, wanted.name) == 0; });
        const char letter[] = {wanted.type, '\0'};
        if (entry == found.end() && wanted.optional) continue;
        if (entry == found.end())
            problems += concat("zormkarf: the parameter file has no parameter ", wanted.name, " (",
                               typeName(letter), ")\n");
        else if ((entry->type[0] == '*' ? entry->type[1] : entry->type[0]) != wanted.type)
            problems += concat("zormkarf: parameter ", wanted.name, " of the parameter file is of type ",
                               typeName(entry->type), ", not ", typeName(letter), "\n");
    }
    return problems;
}

// --help: the parameters as the parameter file found through PFILES defines
// them, read without creating or changing any file.
int printUsage(char* program) {
    std::cout << "usage: zormkarf [name=value ...] [value ...]\n"
                 "       zormkarf --help | -h | --version\n";
    char* argv[] = {program, nullptr};
    if (const int code = PILInitReadOnly(1, argv)) {
        std::cerr << "zormkarf: cannot read the parameter file: " << libraryReason(code) << '\n';
        return 1;
    }
    int count = 0;
    PILGetNumParameters(&count);
    std::string positional;
    std::string table;
    std::string problems;  // the lines the library could not use
    std::vector<PILParamEntry> found;
    char low[PIL_LINESIZE], high[PIL_LINESIZE];
    for (int i = 0; i < count; ++i) {
        PILParamEntry entry{};
        int minmax = 0;
        if (PILGetParameter(i, &entry, &minmax, low, high) != 0) continue;
        if (const int code = PILGetLineStatus(i))
            problems += concat("zormkarf: skipped ", PILGetErrorDetail(), " (", PIL_err_handler(code), "): ",
                               entry.line, "\n");
        if (entry.kind != PIL_KIND_PARAM) continue;
        found.push_back(entry);
        std::string name = entry.name;
        if (!(entry.mode_bits & PIL_MODE_HIDDEN)) positional += (positional.empty() ? "" : ", ") + name;
        std::string line = "  " + name + std::string(name.size() < 13 ? 13 - name.size() : 1, ' ');
        const std::string type = typeName(entry.type);
        line += type + std::string(type.size() < 11 ? 11 - type.size() : 1, ' ');
        line += entry.prompt;
        if (minmax == 1) line += concat(" <", entry.min, " - ", entry.max, ">");
        if (minmax == 2) line += concat(" <", entry.min, ">");
        line += concat(" [", entry.value, "]");
        table += line + "\n";
    }
    const std::string missing = missingParameters(found);
    PILClose(1);
    if (!positional.empty()) std::cout << "Values without a name go, in order, to: " << positional << "\n";
    std::cout << "\nParameters (name, type, prompt, [value]):\n" << table << std::flush;
    std::cerr << problems << missing;
    return missing.empty() ? 0 : 1;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Reads `name`, the name of a file inside the directory of its variable
// (ZORLOGPATH, ZORLOGPROPPATH). A value that could lead out of it (one with
// a '/', or "." or "..") is refused before the run writes anything.
template <std::size_t N>
int readLogParameter(const char* name, char (&field)[N]) {
    char buffer[PIL_LINESIZE] = "";
    if (PILGetFname(name, buffer) != 0)
        return failureReport(kFunction, readFailure(name), kMarkerTask,
                             PILGetErrorDetail());
    if (const std::string refusal = logNameRefusal(name, buffer); !refusal.empty()) return fail(refusal);
    if (copyToField(field, buffer)) return 0;
    return fail(lengthRefusal(name, std::strlen(buffer), N - 1));
}

// The parameter files the library found, recorded while it is open: the
// ARF must never take their place.
// The copy the library chose is kept for the run record.
void noteParameterFiles() {
    char* user = nullptr;
    if (PILGetParFilename(&user) == 0 && user && *user) noteRunFile("user parameter file", user);
    char* system = nullptr;
    if (PILGetSysParFilename(&system) == 0 && system && *system) noteRunFile("system parameter file", system);
    int copy = 0, reason = 0;
    if (PILGetChosenCopy(&copy, &reason) != 0) return;
    const char* chosen = copy == PIL_COPY_SYSTEM ? system : user;
    mkarf_param.parfile = chosen ? chosen : "";
    mkarf_param.parcopy = copy == PIL_COPY_SYSTEM ? "system" : "user";
}

// Everything up to a configured logging system; failures use the fallback report.
int setUpLogging(int argc, char** argv) {
    ZORMISC misc;
    if (const int code = PILInit(argc, argv)) return failInit(code);
    noteParameterFiles();
    noteRunFile("failure marker file", kMarkerFile);
    if (readLogParameter("logpropfile", mkarf_param.logpropfile) ||
        readLogParameter("logfile", mkarf_param.logfile))
        return 1;
    // The library stays open for ReadParam: the parameter file is read once
    // a run. What the run has learned so far is saved here all the same, as
    // a close would, so that a run that fails in the logging set-up or in
    // ReadParam leaves the user parameter file as it always has. An
    // unattended run learns its values only once every parameter has been
    // read: a run that fails on a missing parameter leaves the user parameter
    // file as it was.
    if (!PILGetUnattended()) PILFlushParameters();

    const std::string logDir = environment("ZORLOGPATH");
    if (logDir.empty()) return fail("ZORLOGPATH Path not set");
    mkdir(logDir.c_str(), 0777);
    if (misc.CheckFileExist(logDir.c_str()) != 0)
        return fail("ZORLOGPATH Directory " + logDir + " does not exist");

    char date[12] = "";
    misc.GetOnlyDate(date);
    const std::string logPath = logDir + "/" + date + mkarf_param.logfile;
    // The logging library would block on a pipe and write nothing to a directory.
    struct stat logInfo {};
    if (stat(logPath.c_str(), &logInfo) == 0 && !S_ISREG(logInfo.st_mode))
        return fail("Error Opening " + logPath + " file: not a regular file");

    const std::string propDir = environment("ZORLOGPROPPATH");
    if (misc.CheckFileExist(propDir.c_str()) != 0)
        return fail(propDir.empty() ? "ZORLOGPROPPATH Path not set"
                                    : "ZORLOGPROPPATH Directory " + propDir + " does not exist");

    const std::string templatePath = propDir + "/original/" + mkarf_param.logpropfile;
    const std::string propertyPath = propDir + "/" + mkarf_param.logpropfile;
    bool templateMissing = false;
    if (!writePropertyFile(templatePath, propertyPath, logPath, templateMissing))
        return fail(templateMissing ? "Error Opening " + templatePath + " file"
                                    : "Error Writing " + propertyPath + " file");

    try {
        log4cpp::PropertyConfigurator::configure(propertyPath);
    } catch (const log4cpp::ConfigureFailure& failure) {
        return fail(std::string("Error ") + failure.what() + " in " + propertyPath);
    }
    // The ARF must never take the place of the files the run logs to or reads.
    noteInputFile(templatePath);
    noteRunFile("logging property file", propertyPath);
    noteRunFile("log file", logPath);
    useLoggingReports();
    return 0;
}

// The run from its start to its exit status, the record opened first.
int run(int argc, char** argv) {
    // Unattended runs: nothing is asked at the terminal, so that standard
    // input keeps the position for the driver.
    if (const char* unattended = std::getenv("ZORNOQUERY"); unattended && *unattended) PILSetUnattended(1);

    // A run is short and frees its large arrays step by step: kept in the
    // heap rather than mapped and unmapped one by one, their memory is used
    // again by the next step instead of being faulted in afresh.
    mallopt(M_MMAP_THRESHOLD, kHeapBlockLimit);
    mallopt(M_TRIM_THRESHOLD, 2 * kHeapBlockLimit);
    ZORMISC misc;
    char date[12] = "";
    char time[10] = "";
    misc.GetNewDate(date);
    misc.GetTime(time);
    useFallbackReports(date, time);
    if (const std::string problem = openRunRecord(); !problem.empty()) return fail(problem);
    RecordLine start("start");
    start.members().integer("schema", 1).text("version", programVersion());
    start.write();

    if (setUpLogging(argc, argv) != 0) return 1;
    if (ReadParam(argc, argv) != 0) return 1;
    if (ZORMKARF_proc() != 0) return 1;
    log4cpp::Category::shutdown();
    return 0;
}

}  // namespace

int runTask(int argc, char** argv) {
    // Only as the single word: otherwise it is a value like any other (a
    // spectrum could be named --help).
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
        return printUsage(argv[0]);
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << programVersion() << '\n';
        return 0;
    }
    const bool describe = argc >= 2 && std::strcmp(argv[1], "--describe") == 0;
    if ((argc == 2 && std::strcmp(argv[1], "--names") == 0) ||
        (describe && argc == 3 && std::strcmp(argv[2], "--names") == 0))
        return printOutputNames(std::cin, std::cout, std::cerr);
    if (describe && argc == 3 && std::strcmp(argv[2], "--words") == 0)
        return describeRun(argv[0], readWords(std::cin), true, std::cout, std::cerr);
    if (describe)
        return describeRun(argv[0], std::vector<std::string>(argv + 2, argv + argc), false, std::cout, std::cerr);
    const int status = run(argc, argv);
    RecordLine end("end");
    end.members().integer("status", status);
    end.write();
    return status;
}
