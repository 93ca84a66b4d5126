// Test fixtures: temporary directories, small text files and FITS files (written
// with FitsWriter, read back with CFITSIO).
#ifndef ZOR_TEST_FIXTURES_H
#define ZOR_TEST_FIXTURES_H

#include "fits_writer.h"

#include <fitsio.h>

#include <string>
#include <vector>

// A fresh directory under $TMPDIR, removed with everything in it on destruction.
// With `enter`, the process works inside it until destruction.
class TempDir {
public:
    explicit TempDir(bool enter = false);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    std::string previous_;
};

void writeText(const std::string& path, const std::string& text);
std::string readText(const std::string& path);
bool fileExists(const std::string& path);

// The fixtures' FITS writer (fits_writer.h).
using FitsBuilder = FitsWriter;

// Rewrites, in the raw bytes of a FITS file, the `occurrence`-th header card
// (from 1) of the keyword as "KEYWORD = value" (the value verbatim, from
// column 11), bypassing CFITSIO's checks. Throws when there is no such card.
void replaceCard(const std::string& path, const std::string& keyword, const std::string& value,
                 int occurrence = 1);

// Reads a double column of a table extension (by name) from a FITS file.
std::vector<double> readColumn(const std::string& path, const std::string& extname,
                               const std::string& column);
// Reads a keyword of the named extension as text (quotes removed).
// Expects an ARF of two HDUs whose CHECKSUM and DATASUM both verify.
void expectChecksumsVerify(const std::string& path);
std::string readKeyword(const std::string& path, const std::string& extname,
                        const std::string& keyword);

#endif
