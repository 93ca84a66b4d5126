#include "inputfile.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

namespace {

struct OpenedInput {
    std::string name;
    dev_t device;
    ino_t inode;
};

std::vector<OpenedInput>& openedInputs() {
    static std::vector<OpenedInput> inputs;
    return inputs;
}

void remember(const std::string& name, const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) openedInputs().push_back({name, info.st_dev, info.st_ino});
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
        if (std::strcmp(urltype, "stdin://") == 0) return -1;
        if (std::strcmp(urltype, "file://") == 0) path = infile;
        else path.clear();  // another kind of source: no disk file to test
    }
    if (!path.empty() && !regularOrMissing(path)) return -1;
    if (!path.empty()) {
        const std::string hazard = headerHazard(path);
        if (!hazard.empty()) {
            ffpmsg(const_cast<char*>(("refused " + path + ": " + hazard).substr(0, 80).c_str()));
            return FILE_NOT_OPENED;
        }
    }

    int status = 0;
    fitsfile* raw = nullptr;
    if (kind == InputName::Extended)
        ffopen(&raw, name, READONLY, &status);
    else
        ffdkopn(&raw, name, READONLY, &status);
    if (status != 0) return status;
    file.reset(raw);
    if (!path.empty()) remember(name, path);
    return 0;
}

void noteInputFile(const std::string& path) { remember(path, path); }

std::string sameAsInput(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return "";
    for (const OpenedInput& input : openedInputs())
        if (input.device == info.st_dev && input.inode == info.st_ino) return input.name;
    return "";
}
