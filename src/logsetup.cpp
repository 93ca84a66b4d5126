#include "logsetup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

bool writePropertyFile(const std::string& templatePath, const std::string& propertyPath,
                       const std::string& logPath, bool& templateMissing) {
    // A directory opens as a stream but fails on the first read; a pipe can
    // block for ever. Only a regular file is a template.
    struct stat info {};
    templateMissing = stat(templatePath.c_str(), &info) != 0 || !S_ISREG(info.st_mode);
    if (templateMissing) return false;
    std::ifstream in(templatePath, std::ios::binary);
    templateMissing = !in;
    if (templateMissing) return false;
    std::string text;
    try {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        templateMissing = true;  // the stream buffer reports a read error by throwing
        return false;
    }

    std::ostringstream out;
    // Every line of the template is written with a newline; a template that
    // ends with a newline so gains one empty line.
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        out << text.substr(start, end == std::string::npos ? std::string::npos : end - start) << '\n';
        if (end == std::string::npos) break;
        start = end + 1;
    }
    out << '\n'
        << "log4cpp.appender.zormkarf.fileName=" << logPath << '\n'
        << "log4cpp.appender.filedisplay.fileName=" << logPath << '\n';

    // Written whole under another name and renamed into place, so that no
    // run ever configures from half a file; not synced to disk, as every run
    // writes it afresh before it reads it: a copy lost in a crash is only
    // written again by the next run.
    const std::string temporary = propertyPath + ".tmp." + std::to_string(getpid());
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file) return false;
    const std::string content = out.str();
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size() &&
                         std::fflush(file) == 0;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), propertyPath.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
