/*
 * Keeps one process-wide Record, a descriptor and a run id, which openRunRecord fills from
 * ZORMKARF_RECORD and each RecordLine then reads: the constructor puts the id in as the line's
 * second member, and write appends the finished object to the descriptor. While the descriptor is
 * -1, recording() is false and write does nothing, so lines built before or without openRunRecord
 * are dropped.
 */
#include "run_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

namespace {

struct Record {
    int fd = -1;
    std::string run;
};

Record& record() {
    static Record open;
    return open;
}

// "host:pid:2026-12-17T16:51:46.123456Z".
std::string runId() {
    char host[256] = "";
    // The buffer starts as all zeros and gethostname is given one byte less than its size, so a
    // name cut short still ends with a terminator.
    if (gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "unknown-host");
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm utc {};
    gmtime_r(&now.tv_sec, &utc);
    char stamp[64];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    // Nanoseconds become six digits of microseconds: 123456789 ns gives ".123456Z".
    std::snprintf(stamp + length, sizeof stamp - length, ".%06ldZ", now.tv_nsec / 1000);
    return std::string(host) + ":" + std::to_string(static_cast<long>(getpid())) + ":" + stamp;
}

}  // namespace

std::string openRunRecord() {
    const char* path = std::getenv(kRecordVariable);
    if (!path || !*path) return "";
    // Non-blocking for the open only: a FIFO without a reader fails at once
    // instead of holding the run.
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return std::string("Error Opening ") + path + " record file (" + kRecordVariable + "): " +
               std::strerror(errno);
    // Blocking is turned back on once the file is open, so later writes wait instead of failing
    // with EAGAIN.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    record() = Record{fd, runId()};
    return "";
}

bool recording() { return record().fd >= 0; }

bool recordingBins() {
    const char* bins = std::getenv(kRecordBinsVariable);
    return recording() && bins && *bins;
}

RecordLine::RecordLine(const char* kind) { object_.text("kind", kind).text("run", record().run); }

void RecordLine::write() const {
    if (!recording()) return;
    const std::string line = object_.str() + "\n";
    std::size_t done = 0;
    // A short write carries on from where it stopped and EINTR is retried; an error or a zero
    // count gives up on the line with a message.
    while (done < line.size()) {
        const ssize_t written = ::write(record().fd, line.data() + done, line.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            std::cerr << "zormkarf: " << kRecordVariable << ": a line of the record was not written: "
                      << (written < 0 ? std::strerror(errno) : "nothing written") << std::endl;
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}
