// Header checks of FITS files from outside: claims CFITSIO acts on before it
// checks them, and table sizes against the file's real size; the typed read
// of numeric keywords; the reasons added to the failure of an open or a move.
#include "fitsfile.h"
#include "fits_table.h"
#include "inputfile.h"
#include "fixtures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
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


struct KeywordCase {
    const char* what;
    std::string card;  // the value field as written; "-" leaves the keyword out
    bool whole;
    KeywordValue kind;
    double value;       // for a number
    std::string shown;  // the value as a message shows it
    std::string refusal;
    std::string reason;
};

// The one read of a numeric keyword: a number, or which kind of value it is.
// CFITSIO alone reads T as 1 and '1.6e8' as 1.6e8; the read refuses both.
TEST_F(FitsHeader, NumericKeywordsAreReadWithTheirType) {
    const std::string notNumber = " (keyword value is not a number)";
    const KeywordCase cases[] = {
        {"a real", "12.5", false, KeywordValue::Number, 12.5, "12.5", "", ""},
        {"an integer", "150000000", false, KeywordValue::Number, 1.5e8, "150000000", "", ""},
        {"an exponent with D", "1.5D2", false, KeywordValue::Number, 150.0, "1.5D2", "", ""},
        {"a whole number asked for", "1000", true, KeywordValue::Number, 1000.0, "1000", "", ""},
        {"a fraction where a whole number is asked for", "12.5", true, KeywordValue::NotWhole, 0.0, "12.5",
         "is not a whole number", ""},
        {"logical T", "T", false, KeywordValue::Logical, 0.0, "T", "is a logical value, not a number", ""},
        {"logical F", "F", false, KeywordValue::Logical, 0.0, "F", "is a logical value, not a number", ""},
        {"a quoted number", "'1.6e8   '", false, KeywordValue::Text, 0.0, "1.6e8",
         "is a text string, not a number", ""},
        {"a quoted number with a quote", "'1''2'", false, KeywordValue::NotNumber, 0.0, "1'2", "", notNumber},
        {"a quoted word", "'abc'", false, KeywordValue::NotNumber, 0.0, "abc", "", notNumber},
        {"a complex value", "(1.0, 2.0)", false, KeywordValue::NotNumber, 0.0, "(1.0, 2.0)", "", notNumber},
        {"a number too large for a double", "1.0E999", false, KeywordValue::NotNumber, 0.0, "1.0E999", "",
         notNumber},
        {"no value", "", false, KeywordValue::Undefined, 0.0, "", "", " (keyword has no value)"},
        {"no keyword", "-", false, KeywordValue::Missing, 0.0, "", "", " (keyword not found)"},
    };
    for (const KeywordCase& c : cases) {
        SCOPED_TRACE(c.what);
        const bool missing = c.card == "-";
        if (missing) {
            FitsBuilder(path).emptyPrimary({{"Y-OFFSET", 1.0}});
        } else {
            FitsBuilder(path).emptyPrimary({{"Y-OFFSET", 1.0}, {"X-OFFSET", 1.0}});
            replaceCard(path, "X-OFFSET", c.card);
        }
        const std::string before = readText(path);
        int status = 0;
        fitsfile* raw = nullptr;
        ASSERT_EQ(ffopen(&raw, path.c_str(), READONLY, &status), 0);
        FitsFile file(raw);
        const NumericKeyword read = readNumericKeyword(file.get(), "X-OFFSET", c.whole);
        EXPECT_EQ(read.kind, c.kind);
        if (c.kind == KeywordValue::Number) {
            EXPECT_EQ(read.value, c.value);
        }
        EXPECT_EQ(read.shown, c.shown);
        EXPECT_EQ(isRefusal(read), !c.refusal.empty());
        EXPECT_EQ(keywordRefusal(read), c.refusal);
        EXPECT_EQ(keywordReason(read), c.reason);
        char message[FLEN_ERRMSG] = "";
        EXPECT_EQ(ffgmsg(message), 0) << "CFITSIO's messages left: " << message;
        EXPECT_EQ(closeFits(file), 0);
        EXPECT_TRUE(readText(path) == before) << "the file was changed";
    }
}

struct OpenCase {
    const char* what;
    std::function<std::string(const TempDir&)> make;  // writes the file, returns the name to open
    std::string cause;
};

// An open that fails says why, from the file itself: CFITSIO gives 104 for a
// missing file and 108 for both a directory and a short text file.
TEST_F(FitsHeader, FailedOpensSayWhatTheFileIs) {
    auto fitsCut = [](std::size_t bytes) {
        return [bytes](const TempDir& d) {
            writeTables(d / "cut.fits");
            writeText(d / "cut.fits", readText(d / "cut.fits").substr(0, bytes));
            return d / "cut.fits";
        };
    };
    const OpenCase cases[] = {
        {"a missing file", [](const TempDir& d) { return d / "missing.fits"; }, " (no such file)"},
        {"a missing directory", [](const TempDir& d) { return d / "nowhere/file.fits"; }, " (no such file)"},
        {"a name longer than the file system takes", [](const TempDir& d) { return d / std::string(300, 'n'); },
         " (a name too long for the file system)"},
        {"a directory", [](const TempDir& d) { return d.path(); }, " (a directory)"},
        {"a directory with [ext]", [](const TempDir& d) { return d.path() + "[SECOND]"; }, " (a directory)"},
        {"a pipe",
         [](const TempDir& d) {
             mkfifo((d / "pipe").c_str(), 0600);
             return d / "pipe";
         },
         " (not a regular file)"},
        {"an empty file",
         [](const TempDir& d) {
             writeText(d / "empty.fits", "");
             return d / "empty.fits";
         },
         " (an empty file)"},
        {"a short text file",
         [](const TempDir& d) {
             writeText(d / "notes.txt", "hi\n");
             return d / "notes.txt";
         },
         " (not a FITS file)"},
        {"a long text file",
         [](const TempDir& d) {
             std::string text;
             for (int i = 0; i < 200; ++i) text += "ENERG_LO ENERG_HI SPECRESP 1.0 2.0 3.0\n";
             writeText(d / "table.txt", text);
             return d / "table.txt";
         },
         " (not a FITS file)"},
        {"a text that starts as FITS does",
         [](const TempDir& d) {
             writeText(d / "notfits.pha", "SIMPLE  = this is not a FITS file\n");
             return d / "notfits.pha";
         },
         " (not a FITS file)"},
        {"a FITS file cut in its first header block", fitsCut(1000), " (the file ends inside its first header)"},
        {"a FITS file cut before the END card of its first header",
         [](const TempDir& d) {
             std::vector<Keyword> many;
             for (int i = 0; i < 60; ++i) many.push_back({"KEY" + std::to_string(i), 1.0 * i});
             FitsBuilder(d / "long.fits").emptyPrimary(many);
             writeText(d / "long.fits", readText(d / "long.fits").substr(0, 2880 + 800));
             return d / "long.fits";
         },
         " (the file ends inside its first header)"},
        {"a header hazard",
         [](const TempDir& d) {
             writeTables(d / "wide.fits");
             replaceCard(d / "wide.fits", "TFIELDS", "1000", 2);
             return d / "wide.fits";
         },
         " (HDU 3 declares 1000 fields)"},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        const std::string name = c.make(d);
        FitsFile file;
        std::string cause;
        EXPECT_NE(openInputFits(file, name.c_str(), InputName::Extended, cause), 0);
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(cause, c.cause);
        std::string plainCause;
        const std::string plain = name.substr(0, name.find('['));
        EXPECT_NE(openInputFits(file, plain.c_str(), InputName::Plain, plainCause), 0);
        EXPECT_EQ(plainCause, c.cause) << "as a plain name";
    }
}

// A move to an extension that fails says whether the file has no such
// extension or could not be read that far.
TEST_F(FitsHeader, FailedMovesSayWhetherTheExtensionIsMissing) {
    writeTables(path);
    const std::string whole = readText(path);
    struct Case {
        const char* what;
        std::size_t bytes;  // of the file kept
        std::vector<const char*> names;
        std::string cause;
    };
    const Case cases[] = {
        {"no such extension", whole.size(), {"MATRIX"}, " (no extension named MATRIX)"},
        {"neither of two names", whole.size(), {"MATRIX", "SPECRESP MATRIX"},
         " (no extension named MATRIX or SPECRESP MATRIX)"},
        {"the last extension without its padding", whole.size() - 2880 + 48, {"THIRD"},
         " (no extension named THIRD)"},
        {"cut in the data of the first extension", 2880 * 2 + 10, {"SECOND"}, " (the file ends inside HDU 2)"},
        {"cut in the header of the second extension", 2880 * 3 + 100, {"SECOND"}, " (HDU 3 cannot be read)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeText(path, whole.substr(0, c.bytes));
        const std::string before = readText(path);
        FitsTable table;
        ASSERT_EQ(table.open(path.c_str(), InputName::Plain, c.names), FitsTable::Opened::NoExtension);
        EXPECT_EQ(table.cause(), c.cause);
        int hdu = 0;
        EXPECT_EQ(ffghdn(table.get(), &hdu), 1) << "left at the primary HDU";
        EXPECT_EQ(table.close(), 0);
        EXPECT_TRUE(readText(path) == before) << "the file was changed";
    }
}

}  // namespace
