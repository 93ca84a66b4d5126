/*
 * Turns outfile, or the spectrum's name under stemout, into the file to write: clobber Y keeps it,
 * while clobber N inserts _copy or gives a refusal. extendedSyntax separately flags names CFITSIO
 * would not read as plain files.
 */
#include "output_name.h"

#include <strings.h>

namespace {

// Case-insensitive; anything but Y or y counts as no.
bool yes(const char* flag) { return strcasecmp(flag, "Y") == 0; }

// With stemout the spectrum's own name, in the working directory, with its
// last extension replaced by ".arf" (a leading "." starts no extension).
std::string stemName(const std::string& phafile) {
    std::string name = phafile;
    const std::size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const std::size_t dot = name.rfind('.');
    // The dot > 0 test keeps a leading dot: ".hidden" gives ".hidden.arf", while "spec.pha" gives
    // "spec.arf".
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name + ".arf";
}

}  // namespace

OutputName outputName(const std::string& phafile, const std::string& outfile, const char* stemout,
                      const char* clobber) {
    OutputName name;
    // Requested is set before clobber is looked at, so it is filled even when a refusal follows.
    name.requested = yes(stemout) ? stemName(phafile) : outfile;
    name.replace = yes(clobber);
    if (name.replace) {
        name.file = name.requested;
        return name;
    }
    const std::size_t dot = name.requested.rfind('.');
    if (dot == std::string::npos) {
        name.refusal = name.requested.empty()
                           ? std::string("No output name given: give outfile=name.arf, or stemout=Y")
                           : "Output name '" + name.requested +
                                 "' has no '.', before which clobber=N puts _copy: give a name such as " +
                                 name.requested + ".arf, or clobber=Y";
        return name;
    }
    name.file = name.requested;
    // For example "src.arf" becomes "src_copy.arf".
    name.file.insert(dot, "_copy");
    return name;
}

const char* extendedSyntax(const std::string& name) {
    // The checks run in this order, and the first match gives the reason.
    if (!name.empty() && name[0] == '!') return "a leading ! would replace a file whatever clobber says";
    if (name == "-" || name.find("://") != std::string::npos) return "a URL type prefix names no plain file";
    if (name.find_first_of("()") != std::string::npos) return "(...) would name a template file";
    if (name.find_first_of("[]") != std::string::npos)
        return "[...] would be read as a compression or filter expression";
    return nullptr;
}
