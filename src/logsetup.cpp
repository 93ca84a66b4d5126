#include "logsetup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// The whole content of the regular file open as `fd`, or false when it
// cannot be read.
bool readWhole(int fd, std::string& text) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    text.clear();
    // One byte more than the size is asked for, so that the read that meets
    // the end is the one that tells (a file may grow while it is read).
    std::string chunk(static_cast<std::size_t>(info.st_size) + 1, '\0');
    for (;;) {
        const ssize_t got = read(fd, &chunk[0], chunk.size());
        if (got < 0) return false;
        if (got == 0) return true;
        text.append(chunk, 0, static_cast<std::size_t>(got));
    }
}

// Whether `path` is a regular file holding exactly `content`; it is opened
// without blocking, so a FIFO put there holds nothing up.
bool holds(const std::string& path, const std::string& content) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    std::string text;
    const bool same = readWhole(fd, text) && text == content;
    close(fd);
    return same;
}

}  // namespace

bool writePropertyFile(const std::string& templatePath, const std::string& propertyPath,
                       const std::string& logPath, bool& templateMissing) {
    // A directory opens but fails on the first read; a pipe can block for
    // ever: only a regular file is a template.
    std::string content;
    const int fd = open(templatePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    templateMissing = fd < 0 || !readWhole(fd, content);
    if (fd >= 0) close(fd);
    if (templateMissing) return false;

    // Every line of the template is written with a newline (a template that
    // ends with one so gains an empty line), then an empty line and the two
    // fileName lines.
    content += "\n\nlog4cpp.appender.zormkarf.fileName=" + logPath +
               "\nlog4cpp.appender.filedisplay.fileName=" + logPath + "\n";

    // Runs with the same template and log file find the file as they would
    // write it and leave it alone.
    if (holds(propertyPath, content)) return true;

    // Written whole under another name and renamed into place, so that no
    // run ever configures from half a file; not synced to disk, as every run
    // writes it, or finds it as it would write it, before it reads it: a
    // copy lost in a crash is only written again by the next run.
    const std::string temporary = propertyPath + ".tmp." + std::to_string(getpid());
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file) return false;
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size() &&
                         std::fflush(file) == 0;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), propertyPath.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
