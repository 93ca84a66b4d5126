// The name of the ARF a run writes, from the spectrum's name, outfile,
// stemout and clobber: the one rule of the writer and of `zormkarf --names`.
#ifndef ZOR_OUTPUT_NAME_H
#define ZOR_OUTPUT_NAME_H

#include <string>

struct OutputName {
    // The name asked for: outfile, or with stemout the spectrum's name (its
    // last extension replaced by ".arf") in the working directory.
    std::string requested;
    // The file written: with clobber Y the requested name, which replaces an
    // existing file; with clobber N "_copy" put in front of the last "." of
    // the requested name, wherever it stands (../spec gives ._copy./spec).
    // Empty when no name can be formed (clobber N and no "."): `refusal` then
    // says why, in the words of the run's note. (With clobber Y an empty
    // request stays an empty name, which no file can take.)
    std::string file;
    bool replace = false;  // clobber Y
    std::string refusal;
};

// REQUIRES: stemout and clobber are yes/no values as the task holds them
// (Y, N, y or n).
OutputName outputName(const std::string& phafile, const std::string& outfile, const char* stemout,
                      const char* clobber);

// Why CFITSIO would read `name` as something other than a plain file name
// (the writer refuses such a name), or nullptr when it is one.
const char* extendedSyntax(const std::string& name);

#endif
