#include "inputfile.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

namespace {

// A file of the run: what it is to the run ("input", "log file", ...), its
// name as given and its path on disk.
struct RunFile {
    std::string role;
    std::string name;
    std::string path;
};

std::vector<RunFile>& runFiles() {
    static std::vector<RunFile> files;
    return files;
}

void remember(const std::string& role, const std::string& name, const std::string& path) {
    runFiles().push_back({role, name, path});
}

// Which file a path names: an existing file by device and inode (links
// followed), a missing one by its directory's device and inode and its last
// component, so that a file the run creates later is known by its name now.
struct FileIdentity {
    bool known = false;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string base;

    bool operator==(const FileIdentity& other) const {
        return known && other.known && exists == other.exists && device == other.device &&
               inode == other.inode && base == other.base;
    }
};

FileIdentity identityOf(const std::string& path) {
    FileIdentity id;
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        id.known = id.exists = true;
        id.device = info.st_dev;
        id.inode = info.st_ino;
        return id;
    }
    const std::size_t slash = path.rfind('/');
    const std::string directory =
        slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    id.base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (id.base.empty() || stat(directory.c_str(), &info) != 0) return id;
    id.known = true;
    id.device = info.st_dev;
    id.inode = info.st_ino;
    return id;
}

// False when the path exists and is no regular file. A missing path passes:
// the library then looks for a compressed copy and fails on its own.
bool regularOrMissing(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return true;
    return S_ISREG(info.st_mode);
}

}  // namespace

int openInputFits(FitsFile& file, const char* name, InputName kind, std::string& cause) {
    cause.clear();
    file.reset();
    std::string path = name;
    if (kind == InputName::Extended) {
        if (name[0] == '!') {
            cause = ": an input is only read, and a leading ! would replace a file";
            return -1;
        }
        char urltype[FLEN_FILENAME] = "", infile[FLEN_FILENAME] = "", outfile[FLEN_FILENAME] = "";
        char extspec[FLEN_FILENAME] = "", rowfilter[FLEN_FILENAME] = "", binspec[FLEN_FILENAME] = "";
        char colspec[FLEN_FILENAME] = "";
        int status = 0;
        if (std::strlen(name) >= FLEN_FILENAME ||
            ffiurl(const_cast<char*>(name), urltype, infile, outfile, extspec, rowfilter, binspec,
                   colspec, &status) != 0)
            return status != 0 ? status : FILE_NOT_OPENED;
        if (outfile[0] != '\0') {
            cause = std::string(": an input is only read, and the (") + outfile +
                    ") part of the name would write a file";
            return -1;
        }
        if (std::strcmp(urltype, "stdin://") == 0) {
            cause = " (standard input is not read as a file)";
            return -1;
        }
        if (std::strcmp(urltype, "file://") == 0) path = infile;
        else path.clear();  // another kind of source: no disk file to test
    }
    if (!path.empty() && !regularOrMissing(path)) {
        cause = openFailureReason(path, FILE_NOT_OPENED);
        return -1;
    }
    if (!path.empty()) {
        const std::string hazard = headerHazard(path);
        if (!hazard.empty()) {
            ffpmsg(const_cast<char*>(("refused " + path + ": " + hazard).substr(0, 80).c_str()));
            cause = " (" + hazard + ")";
            return FILE_NOT_OPENED;
        }
    }

    int status = 0;
    fitsfile* raw = nullptr;
    if (kind == InputName::Extended)
        ffopen(&raw, name, READONLY, &status);
    else
        ffdkopn(&raw, name, READONLY, &status);
    if (status != 0) {
        char text[FLEN_STATUS] = "";
        ffgerr(status, text);
        cause = path.empty() ? std::string(" (") + text + ")" : openFailureReason(path, status);
        return status;
    }
    file.reset(raw);
    if (!path.empty()) remember("input", name, path);
    return 0;
}

void noteInputFile(const std::string& path) { remember("input", path, path); }

void noteRunFile(const std::string& role, const std::string& path) { remember(role, path, path); }

std::string sameAsRunFile(const std::string& path) {
    const FileIdentity target = identityOf(path);
    if (!target.known) return "";
    for (const RunFile& file : runFiles())
        if (identityOf(file.path) == target) return "the " + file.role + " " + file.name;
    return "";
}
