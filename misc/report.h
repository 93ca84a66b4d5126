// The task's failure report and its log-line helpers.
#ifndef ZOR_REPORT_H
#define ZOR_REPORT_H

#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>

#include <sstream>
#include <string>
#include <utility>

inline constexpr const char* kTaskCategory = "src.ZORMKARF";
inline constexpr const char* kMarkerTask = "ZORMKARF";   // entry point, parameter reader
inline constexpr const char* kMarkerMisc = "ZORMISC";    // readers, calculators, lookup, writer
inline constexpr const char* kMarkerFile = "error.txt";  // in the working directory

// Concatenates the pieces with stream formatting (doubles with six significant
// digits), nothing added between them.
template <class... Pieces>
std::string concat(Pieces&&... pieces) {
    std::ostringstream out;
    (out << ... << std::forward<Pieces>(pieces));
    return out.str();
}

// Writes one log line "function : text" at the given priority.
void logLine(log4cpp::Category& category, log4cpp::Priority::Value priority,
             const char* function, const std::string& text);

// The failure report: red colour, a CRIT line "function : message" (or the
// fallback line while logging is not configured), colour reset, the marker
// appended to error.txt. With `echo`, "function : message" is also written to
// standard output (no line end) before the colour reset. A non-empty
// `reason` (the library's or the system's own words for the failure) follows
// as one more line "function : reason": on standard output in the fallback
// form, as a CRIT log line once logging is configured. The run record gets a
// failure line. Always returns 1.
// The two colour sequences are written only when CLICOLOR_FORCE is set (and
// not 0), or when standard output is a terminal and NO_COLOR is not set.
int failureReport(log4cpp::Category& category, const char* function, const std::string& message,
                  const char* marker, bool echo = false, const std::string& reason = "");
int failureReport(const char* function, const std::string& message, const char* marker,
                  const std::string& reason = "");

// A warning: "function : text" at WARN in the task's category, whatever the
// chatter, and a warning line in the run record.
void logWarning(const char* function, const std::string& text);

// Until logging is configured, failure reports use the fallback line, stamped
// with the date and time taken when the program started.
void useFallbackReports(const char* date, const char* time);
void useLoggingReports();

#endif
