// Collects the task's log lines in memory while a test runs.
#ifndef ZOR_TEST_LOGCAPTURE_H
#define ZOR_TEST_LOGCAPTURE_H

#include <string>
#include <vector>

struct LogRecord {
    std::string priority;  // "CRIT", "ERROR", "WARN", "INFO"
    std::string category;
    std::string message;
};

// While alive, every log line of every category is recorded, failure reports
// are logged (not in their fallback form) and error.txt lands in the working
// directory as usual.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    const std::vector<LogRecord>& records() const;
    // Messages of the given priority ("" for any), in order.
    std::vector<std::string> messages(const std::string& priority = "") const;
    bool contains(const std::string& message) const;
    void clear();
};

#endif
