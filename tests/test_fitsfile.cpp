// Header checks of FITS files from outside: claims CFITSIO acts on before it
// checks them, and table sizes against the file's real size.
#include "fitsfile.h"
#include "inputfile.h"
#include "fixtures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// A primary HDU and two small tables: the one a reader moves to comes second.
void writeTables(const std::string& path) {
    FitsBuilder(path)
        .emptyPrimary()
        .table("FIRST", {{"A", "1D", {1.0, 2.0}}})
        .table("SECOND", {{"ENERGY", "1D", {1.0, 2.0, 3.0}}, {"AREA", "1D", {4.0, 5.0, 6.0}}});
}

// The task's opener, with a name that may carry the extended syntax; `status`
// is its result.
FitsFile openExtended(const std::string& name, int& status) {
    FitsFile file;
    std::string cause;
    status = openInputFits(file, name.c_str(), InputName::Extended, cause);
    return file;
}

std::string unquoted(std::size_t length) { return std::string(length, 'N'); }

struct HazardCase {
    const char* what;
    const char* keyword;
    std::string value;
    int occurrence;
    std::string hazard;  // "" when the file may be handed to CFITSIO
};

class FitsHeader : public ::testing::Test {
protected:
    TempDir work{true};
    std::string path = work / "table.fits";
};

TEST_F(FitsHeader, ClaimsCfitsioActsOnUncheckedAreFound) {
    const HazardCase cases[] = {
        {"a sound file", "TTYPE1", "'ENERGY'", 2, ""},
        {"quoted name of 68 characters", "TTYPE1", "'" + std::string(68, 'Q') + "'", 2, ""},
        {"unquoted name of 69 characters", "TTYPE1", unquoted(69), 2, ""},
        {"unquoted name of 70 characters", "TTYPE1", unquoted(70), 2,
         "HDU 3 holds a column name of 70 characters"},
        {"unquoted name in the first table", "TTYPE1", unquoted(70), 1,
         "HDU 2 holds a column name of 70 characters"},
        {"999 fields", "TFIELDS", "999", 2, ""},
        {"1000 fields", "TFIELDS", "1000", 2, "HDU 3 declares 1000 fields"},
        {"fields written as a float", "TFIELDS", "1.0E9", 1, "HDU 2 declares 1.0E9 fields"},
        // The walk cannot pass a table larger than the file, nor can CFITSIO.
        {"behind a table larger than the file", "NAXIS2", "1000000000", 1, ""},
    };
    for (const HazardCase& c : cases) {
        SCOPED_TRACE(c.what);
        writeTables(path);
        replaceCard(path, c.keyword, c.value, c.occurrence);
        if (std::string(c.what) == "behind a table larger than the file")
            replaceCard(path, "TFIELDS", "5000", 2);
        EXPECT_EQ(headerHazard(path), c.hazard);
        int status = 0;
        FitsFile file = openExtended(path, status);
        EXPECT_EQ(file == nullptr, !c.hazard.empty());
        EXPECT_EQ(status != 0, !c.hazard.empty());
    }
}

// CFITSIO also takes a keyword name that a '=' ends before the eighth column,
// and the value that follows it: such cards are examined as it reads them.
TEST_F(FitsHeader, CardsWithAShortNameFieldAreReadAsCfitsioReadsThem) {
    struct Case {
        const char* what;
        std::string card;
        std::string hazard;
    };
    const Case cases[] = {
        {"unquoted name of 70 characters", "TTYPE1=   " + unquoted(70),
         "HDU 3 holds a column name of 70 characters"},
        {"unquoted name of 69 characters", "TTYPE1=    " + unquoted(69), ""},
        {"1000 fields", "TFIELDS= 1000", "HDU 3 declares 1000 fields"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeTables(path);
        std::string text = readText(path);
        const char* standard = std::string(c.card).rfind("TTYPE1", 0) == 0 ? "TTYPE1  =" : "TFIELDS =";
        const std::size_t at = text.find(standard, text.find(standard) + 1);  // in the second table
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 80, (c.card + std::string(80, ' ')).substr(0, 80));
        writeText(path, text);
        EXPECT_EQ(headerHazard(path), c.hazard);
        int status = 0;
        FitsFile file = openExtended(path, status);
        EXPECT_EQ(file == nullptr, !c.hazard.empty());
    }
}

// CFITSIO reads a last header block that the file cuts short: the walk
// finds a hazard there too.
TEST_F(FitsHeader, HeaderBlockCutShortIsExamined) {
    writeTables(path);
    replaceCard(path, "TTYPE1", unquoted(70), 1);
    writeText(path, readText(path).substr(0, 2880 + 1000));
    EXPECT_EQ(headerHazard(path), "HDU 2 holds a column name of 70 characters");
}

// Files that are no FITS file on disk are left to CFITSIO.
TEST_F(FitsHeader, OnlyPlainFitsFilesAreExamined) {
    writeText(path, std::string(2880 * 2, ' ') + "TFIELDS = 5000");
    EXPECT_EQ(headerHazard(path), "");
    EXPECT_EQ(headerHazard(work / "missing.fits"), "");
    EXPECT_EQ(headerHazard(work.path()), "");
    writeText(path, "");
    EXPECT_EQ(headerHazard(path), "");
}

// The extended file-name syntax names the same file: it is examined too.
TEST_F(FitsHeader, ExtendedNamesAreExaminedAsTheFileTheyName) {
    writeTables(path);
    replaceCard(path, "TFIELDS", "1000", 2);
    int status = 0;
    EXPECT_EQ(openExtended(path + "[SECOND]", status), nullptr);
    EXPECT_NE(status, 0);
    writeTables(path);
    status = 0;
    FitsFile file = openExtended(path + "[SECOND]", status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(file, nullptr);
}

struct SizeCase {
    const char* what;
    const char* keyword;
    std::string value;
    int occurrence;
    bool inFile;
};

TEST_F(FitsHeader, DeclaredTableSizeIsComparedWithTheFile) {
    const SizeCase cases[] = {
        {"a sound table", "EXTNAME", "'SECOND'", 1, true},
        {"NAXIS2 of 10^9", "NAXIS2", "1000000000", 2, false},
        {"NAXIS2 of 2^32", "NAXIS2", "4294967296", 2, false},
        {"a column of 10^9 bytes", "NAXIS1", "1000000008", 2, false},
        {"a heap larger than the file", "PCOUNT", "100000", 2, false},
        // One row more fits in the padding of the last block.
        {"a row into the padding", "NAXIS2", "4", 2, true},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.what);
        writeTables(path);
        replaceCard(path, c.keyword, c.value, c.occurrence);
        // The row width must stay the sum of the column widths.
        if (std::string(c.keyword) == "NAXIS1") replaceCard(path, "TFORM2", "'125000000D'");
        int status = 0;
        FitsFile file = openExtended(path + "[SECOND]", status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(hduDataInFile(file.get()), c.inFile);
    }
}

// A last HDU without the padding of its final block still holds its rows;
// one cut inside its rows does not.
TEST_F(FitsHeader, UnpaddedLastTableFitsACutOneDoesNot) {
    writeTables(path);
    const std::string bytes = readText(path);
    const std::size_t dataStart = bytes.size() - 2880;  // the last table's one data block
    for (const auto& [cut, inFile] : {std::pair<std::size_t, bool>{48, true}, {47, false}}) {
        writeText(path, bytes.substr(0, dataStart + cut));
        int status = 0;
        FitsFile file = openExtended(path + "[SECOND]", status);
        ASSERT_EQ(status, 0) << cut;
        EXPECT_EQ(hduDataInFile(file.get()), inFile) << cut;
    }
}

}  // namespace
