/*
 * Routes every log4cpp message into an in-memory list while a LogCapture lives. The constructor
 * empties the list, replaces the root category's appenders with a MemoryAppender and lowers the
 * root priority to DEBUG, so messages of all categories reach it. The query methods read that same
 * list, and the destructor detaches the appenders again.
 */
#include "logcapture.h"

#include "report.h"

#include <log4cpp/AppenderSkeleton.hh>
#include <log4cpp/Category.hh>

#include <algorithm>

namespace {

// One function-local list, created on first use and shared by every LogCapture and appender; a
// second capture constructed meanwhile clears it for both.
std::vector<LogRecord>& store() {
    static std::vector<LogRecord> records;
    return records;
}

class MemoryAppender : public log4cpp::AppenderSkeleton {
public:
    MemoryAppender() : AppenderSkeleton("test-memory") {}
    void close() override {}
    bool requiresLayout() const override { return false; }
    void setLayout(log4cpp::Layout*) override {}

protected:
    // Keeps the priority name, category and raw message. No layout is applied, which is why
    // requiresLayout answers false and setLayout ignores its argument.
    void _append(const log4cpp::LoggingEvent& event) override {
        store().push_back({log4cpp::Priority::getPriorityName(event.priority), event.categoryName,
                           event.message});
    }
};

}  // namespace

LogCapture::LogCapture() {
    store().clear();
    log4cpp::Category& root = log4cpp::Category::getRoot();
    root.removeAllAppenders();
    root.addAppender(new MemoryAppender);
    root.setPriority(log4cpp::Priority::DEBUG);
    useLoggingReports();
}

LogCapture::~LogCapture() { log4cpp::Category::getRoot().removeAllAppenders(); }

const std::vector<LogRecord>& LogCapture::records() const { return store(); }

std::vector<std::string> LogCapture::messages(const std::string& priority) const {
    std::vector<std::string> out;
    for (const LogRecord& r : store())
        if (priority.empty() || r.priority == priority) out.push_back(r.message);
    return out;
}

bool LogCapture::contains(const std::string& message) const {
    return std::any_of(store().begin(), store().end(),
                       [&](const LogRecord& r) { return r.message == message; });
}

void LogCapture::clear() { store().clear(); }
