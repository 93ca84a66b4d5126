#include "report.h"

#include "run_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

struct FallbackStamps {
    bool active = false;
    std::string date;
    std::string time;
};

FallbackStamps& fallback() {
    static FallbackStamps stamps;
    return stamps;
}

constexpr const char* kRed = "\x1b[0;31m";
constexpr const char* kReset = "\x1b[0m";

bool environmentSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// The report is coloured for a person at a terminal: always when
// CLICOLOR_FORCE is set to anything but 0, otherwise only when standard
// output is a terminal and NO_COLOR is not set (an empty value counts as unset).
bool colourWanted() {
    if (environmentSet("CLICOLOR_FORCE") && std::strcmp(std::getenv("CLICOLOR_FORCE"), "0") != 0)
        return true;
    return !environmentSet("NO_COLOR") && isatty(STDOUT_FILENO) == 1;
}

// A marker that cannot be written does not change the step's result; only a
// regular file takes one (a pipe without reader would block, a device is no
// record), and when none is written standard error says why.
void appendMarker(const char* marker) {
    const int fd = open(kMarkerFile, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat info {};
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        const std::string line = std::string(marker) + "\n";
        const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        close(fd);
        if (written) return;
    } else if (fd >= 0) {
        close(fd);
        errno = EINVAL;
    }
    std::cerr << kMarkerFile << ": marker " << marker << " not written: "
              << (errno == EINVAL ? "not a regular file" : std::strerror(errno)) << std::endl;
}

}  // namespace

void logLine(log4cpp::Category& category, log4cpp::Priority::Value priority,
             const char* function, const std::string& text) {
    category.log(priority, concat(function, " : ", text));
}

void useFallbackReports(const char* date, const char* time) {
    fallback() = FallbackStamps{true, date, time};
}

void useLoggingReports() { fallback().active = false; }

int failureReport(log4cpp::Category& category, const char* function, const std::string& message,
                  const char* marker, bool echo, const std::string& reason) {
    const bool colour = colourWanted();
    if (colour) std::cout << kRed << std::flush;
    const FallbackStamps& stamps = fallback();
    if (stamps.active) {
        std::cout << '[' << stamps.date << ' ' << stamps.time << ']' << " : " << "[CRIT]"
                  << " : " << "src." << "ZORMKARF" << '.' << function << " : " << message
                  << '\n';
    } else {
        logLine(category, log4cpp::Priority::CRIT, function, message);
    }
    if (echo) std::cout << function << " : " << message;
    if (colour) std::cout << kReset;
    std::cout << std::flush;
    appendMarker(marker);
    if (!reason.empty()) {
        if (stamps.active)
            std::cout << function << " : " << reason << std::endl;
        else
            logLine(category, log4cpp::Priority::CRIT, function, reason);
    }
    RecordLine line("failure");
    line.members()
        .text("function", function)
        .text("message", message)
        .textOrNull("marker", marker)
        .raw("reason", reason.empty() ? "null" : jsonString(reason));
    line.write();
    return 1;
}

int failureReport(const char* function, const std::string& message, const char* marker,
                  const std::string& reason) {
    return failureReport(log4cpp::Category::getInstance(kTaskCategory), function, message, marker, false,
                         reason);
}

void logWarning(const char* function, const std::string& text) {
    logLine(log4cpp::Category::getInstance(kTaskCategory), log4cpp::Priority::WARN, function, text);
    RecordLine line("warning");
    line.members().text("function", function).text("message", text);
    line.write();
}
