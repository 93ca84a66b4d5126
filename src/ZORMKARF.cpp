// zormkarf: builds the ancillary response file of a source spectrum.
#include "ZORMISC.h"
#include "ZORMKARF_param.h"
#include "ZORMKARF_proc.h"
#include "inputfile.h"
#include "logsetup.h"
#include "pil.h"
#include "report.h"

#include <log4cpp/Category.hh>
#include <log4cpp/Configurator.hh>
#include <log4cpp/PropertyConfigurator.hh>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kFunction = "ZORMKARF";

int fail(const std::string& message) { return failureReport(kFunction, message, kMarkerTask); }

template <std::size_t N>
int readLogParameter(const char* name, char (&field)[N]) {
    char buffer[PIL_LINESIZE] = "";
    if (PILGetFname(name, buffer) != 0) return fail(std::string("Error Reading ") + name + " Parameter");
    const std::size_t length = std::strlen(buffer);
    if (length >= N)
        return fail(concat("Value of ", name, " Parameter is ", length, " characters long, longer than the ",
                           N - 1, " allowed"));
    std::memcpy(field, buffer, length + 1);
    return 0;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Everything up to a configured logging system; failures use the fallback report.
int setUpLogging(int argc, char** argv) {
    ZORMISC misc;
    if (PILInit(argc, argv) != 0) return fail("Error Initializing PIL Library");
    if (readLogParameter("logpropfile", mkarf_param.logpropfile) ||
        readLogParameter("logfile", mkarf_param.logfile))
        return 1;
    PILClose(0);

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
    for (const std::string& path : {templatePath, propertyPath, logPath}) noteInputFile(path);
    useLoggingReports();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ZORMISC misc;
    char date[12] = "";
    char time[10] = "";
    misc.GetNewDate(date);
    misc.GetTime(time);
    useFallbackReports(date, time);

    if (setUpLogging(argc, argv) != 0) return 1;
    if (ReadParam(argc, argv) != 0) return 1;
    if (ZORMKARF_proc() != 0) return 1;
    log4cpp::Category::shutdown();
    return 0;
}
