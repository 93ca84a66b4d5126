// Test fixtures: temporary directories and small FITS files written with CFITSIO.
#ifndef ZOR_TEST_FIXTURES_H
#define ZOR_TEST_FIXTURES_H

#include <fitsio.h>

#include <string>
#include <variant>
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

struct Keyword {
    std::string name;
    std::variant<std::string, double, long, bool> value;
    std::string comment = "";
};

// A table column: doubles (form "1D", "1E", "1J", ...) or strings (form "20A").
struct Column {
    std::string name;
    std::string form;
    std::vector<double> values;
    std::vector<std::string> strings = {};
    std::string unit = "";
};

// Writes a FITS file HDU by HDU. Creating it replaces any existing file.
class FitsBuilder {
public:
    explicit FitsBuilder(const std::string& path);
    ~FitsBuilder();
    FitsBuilder(const FitsBuilder&) = delete;
    FitsBuilder& operator=(const FitsBuilder&) = delete;

    // An empty primary HDU (no data) with the given keywords.
    FitsBuilder& emptyPrimary(const std::vector<Keyword>& keywords = {});
    // A 2-D image HDU (primary when first) of naxis1 x naxis2 pixels, stored
    // with the given BITPIX (-64 double, -32 float, 32 long, 16 short).
    FitsBuilder& image(long naxis1, long naxis2, const std::vector<double>& pixels,
                       const std::vector<Keyword>& keywords = {}, int bitpix = -64);
    // A binary table extension.
    FitsBuilder& table(const std::string& extname, const std::vector<Column>& columns,
                       const std::vector<Keyword>& keywords = {});
    void close();

private:
    void putKeywords(const std::vector<Keyword>& keywords);
    void check(int status, const char* what);
    fitsfile* file_ = nullptr;
    std::string path_;
};

// Rewrites, in the raw bytes of a FITS file, the `occurrence`-th header card
// (from 1) of the keyword as "KEYWORD = value" (the value verbatim, from
// column 11), bypassing CFITSIO's checks. Throws when there is no such card.
void replaceCard(const std::string& path, const std::string& keyword, const std::string& value,
                 int occurrence = 1);

// Reads a double column of a table extension (by name) from a FITS file.
std::vector<double> readColumn(const std::string& path, const std::string& extname,
                               const std::string& column);
// Reads a keyword of the named extension as text (quotes removed).
std::string readKeyword(const std::string& path, const std::string& extname,
                        const std::string& keyword);

#endif
