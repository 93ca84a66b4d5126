// Operating-system services of the parameter library: file status, access
// checks, copying, atomic replacement, sleeping, temporary names, and the
// terminal input and output of prompts.
#include "pil_sys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace pil {

namespace {

constexpr std::size_t kCopyChunk = 8192;
constexpr std::size_t kMaxHostName = 1023;

bool starts_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Names served by a remote or in-memory driver: they cannot be tested on disk.
bool is_remote_name(const char* path) {
    while (*path == ' ') ++path;
    for (const char* prefix : {"ftp:", "http:", "root:", "mem:", "shmem:"})
        if (starts_with(path, prefix)) return true;
    return false;
}

int check_path(const char* path) {
    if (!path) return PIL_NUL_PTR;
    if (!*path) return PIL_NO_FILE;
    return PIL_OK;
}

}  // namespace

int PIL_get_mod_time(const std::string& path, std::time_t& mtime) {
    struct stat status {};
    if (path.empty() || ::stat(path.c_str(), &status) != 0) return PIL_NO_FILE;
    mtime = status.st_mtime;
    return PIL_OK;
}

int PIL_get_file_size(const std::string& path, long long& size) {
    struct stat status {};
    if (path.empty() || ::stat(path.c_str(), &status) != 0) return PIL_NO_FILE;
    size = static_cast<long long>(status.st_size);
    return PIL_OK;
}

// The copy is written under a temporary name and renamed over the
// destination, so a concurrent reader never finds a truncated file, and a
// destination that is the source itself (one directory named twice in
// PFILES) is left whole.
int PIL_file_copy(const std::string& destination, const std::string& source) {
    long long remaining = 0;
    if (PIL_get_file_size(source, remaining) != PIL_OK) return PIL_NO_FILE;
    FilePtr in = PIL_open_stream(source, "rb");
    if (!in) return PIL_NO_FILE;
    const std::string temporary = PIL_uniq_fname(destination);
    FilePtr out = PIL_open_stream(temporary, "wb");
    if (!out) return PIL_NO_FILE;
    std::vector<char> chunk(kCopyChunk);
    int code = PIL_OK;
    while (remaining > 0 && code == PIL_OK) {
        const std::size_t wanted =
            remaining < static_cast<long long>(kCopyChunk) ? static_cast<std::size_t>(remaining) : kCopyChunk;
        const std::size_t got = std::fread(chunk.data(), 1, wanted, in.get());
        if (got != wanted) code = PIL_ERR_FREAD;
        else if (std::fwrite(chunk.data(), 1, got, out.get()) != got) code = PIL_ERR_FWRITE;
        remaining -= static_cast<long long>(got);
    }
    if (code != PIL_OK) {
        out.reset();
        std::remove(temporary.c_str());
        return code;
    }
    return PIL_replace_file(out.release(), temporary, destination);
}

int PIL_verify_access(const std::string& file_name, const std::string& directory, unsigned flags,
                      std::time_t* mtime) {
    if (file_name.empty() || directory.empty()) return PIL_NO_FILE;
    const std::string path = directory + "/" + file_name;
    if ((flags & PIL_ACCESS_EXISTS) && ::access(path.c_str(), F_OK) != 0) return PIL_NO_FILE;
    if (flags & PIL_ACCESS_READ) {
        if (!PIL_open_stream(path, "r")) return PIL_FILE_NO_RD;
        if (mtime) PIL_get_mod_time(path, *mtime);
    }
    if (flags & PIL_ACCESS_RDWR) {
        if (!PIL_open_stream(path, "r+")) return PIL_FILE_NO_WR;
        if (mtime) PIL_get_mod_time(path, *mtime);
    }
    if (flags & PIL_ACCESS_CREATE) {
        // The probe creates a name of its own beside the file: it never
        // truncates or removes the file itself, which a concurrent run may
        // be putting in place at this very moment.
        const std::string probe = PIL_uniq_fname(path);
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) return PIL_FILE_NO_WR;
        ::close(fd);
        ::unlink(probe.c_str());
    }
    return PIL_OK;
}

void PIL_sleep(unsigned seconds) { ::sleep(seconds); }

std::string PIL_uniq_fname(const std::string& path) {
    char host[kMaxHostName + 1] = "";
    if (::gethostname(host, sizeof host) != 0) host[0] = '\0';
    host[kMaxHostName] = '\0';
    return path + host + std::to_string(static_cast<long>(::getpid()));
}

namespace {

std::string not_regular(const std::string& path, mode_t mode) {
    const char* kind = S_ISFIFO(mode)  ? " (a FIFO)"
                       : S_ISDIR(mode) ? " (a directory)"
                       : S_ISCHR(mode) ? " (a character device)"
                       : S_ISBLK(mode) ? " (a block device)"
                       : S_ISSOCK(mode) ? " (a socket)"
                                        : "";
    return path + " is not a regular file" + kind;
}

int open_flags(const char* mode) {
    const bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'r': return plus ? O_RDWR : O_RDONLY;
        case 'w': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        default: return -1;
    }
}

}  // namespace

std::string PIL_not_regular_file(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return "";
    return not_regular(path, status.st_mode);
}

// The file is opened without blocking, so that a FIFO or a device never
// holds the caller up, and used only when it turns out to be a regular file.
FilePtr PIL_open_stream(const std::string& path, const char* mode, std::string* refusal) {
    const int flags = open_flags(mode);
    if (flags < 0) return nullptr;
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat status {};
    if (fd < 0) {
        // A FIFO without a reader or a directory opened for writing fails
        // to open at all; it is refused all the same, not retried.
        if (refusal) *refusal = PIL_not_regular_file(path);
        return nullptr;
    }
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (refusal) *refusal = not_regular(path, status.st_mode);
        ::close(fd);
        return nullptr;
    }
    const int state = ::fcntl(fd, F_GETFL);
    std::FILE* file = state < 0 || ::fcntl(fd, F_SETFL, state & ~O_NONBLOCK) != 0 ? nullptr : ::fdopen(fd, mode);
    if (!file) ::close(fd);
    return FilePtr(file);
}

// Makes the written temporary file durable, gives it the permissions of the
// file it replaces, and renames it over that file: a reader sees either the
// old or the new file, never none.
int PIL_replace_file(std::FILE* temporary, const std::string& temporary_path, const std::string& path) {
    FilePtr file(temporary);
    bool ok = std::fflush(file.get()) == 0 && ::fsync(::fileno(file.get())) == 0;
    struct stat old {};
    if (ok && ::stat(path.c_str(), &old) == 0) ok = ::fchmod(::fileno(file.get()), old.st_mode & 07777) == 0;
    ok = (std::fclose(file.release()) == 0) && ok;
    if (ok) ok = std::rename(temporary_path.c_str(), path.c_str()) == 0;
    if (!ok) {
        std::remove(temporary_path.c_str());
        return PIL_ERR_FWRITE;
    }
    return PIL_OK;
}

bool PIL_file_holds(const std::string& path, const std::string& content) {
    FilePtr file = PIL_open_stream(path, "r");
    if (!file) return false;
    // One byte more than `content` is asked for, so that a longer file differs.
    std::string held(content.size() + 1, '\0');
    const std::size_t got = std::fread(&held[0], 1, held.size(), file.get());
    return got == content.size() && held.compare(0, got, content) == 0;
}

int PIL_file_testable(const char* path) {
    if (const int code = check_path(path)) return code;
    if (sPILFileAccessFunction) return 1;
    return is_remote_name(path) ? 0 : 1;
}

int PIL_file_exists(const char* path) {
    if (const int code = check_path(path)) return code;
    if (sPILFileAccessFunction) return sPILFileAccessFunction(path, nullptr);
    if (!PIL_file_testable(path)) return 1;
    return ::access(path, F_OK) == 0 ? 1 : 0;
}

int PIL_file_readable(const char* path) {
    if (const int code = check_path(path)) return code;
    if (sPILFileAccessFunction) return sPILFileAccessFunction(path, "r");
    if (!PIL_file_testable(path)) return 1;
    return ::access(path, R_OK) == 0 ? 1 : 0;
}

int PIL_file_writable(const char* path) {
    if (const int code = check_path(path)) return code;
    if (sPILFileAccessFunction) return sPILFileAccessFunction(path, "w");
    if (!PIL_file_testable(path)) return 0;
    return ::access(path, F_OK) == 0 && ::access(path, W_OK) == 0 ? 1 : 0;
}

// The prompt is written as it is: it is never used as a format.
int PIL_show_prompt(const std::string& prompt) {
    std::fwrite(prompt.data(), 1, prompt.size(), stdout);
    std::fflush(stdout);
    return PIL_OK;
}

// One line of at most 1999 characters from standard input; a longer line
// leaves its rest for the next read. A NUL byte stays in the answer, so that
// the caller can refuse it instead of silently keeping only its start.
int PIL_read_answer(std::string& answer) {
    std::string line;
    for (int c; line.size() < kMaxText && (c = std::getc(stdin)) != EOF;) {
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    if (line.empty()) return PIL_ERR_FREAD;
    answer = line.substr(0, line.find_first_of("\r\n"));
    return PIL_OK;
}

}  // namespace pil
