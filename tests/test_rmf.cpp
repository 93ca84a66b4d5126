/*
 * Tests of readRmfFile, the step that loads a response matrix's energy grid into the shared
 * globals. Each test writes a FITS fixture into the fixture's temporary directory, points
 * mkarf_param.rmffile at it, calls readRmfFile, and checks its result: 0 with edges, centres and
 * zeroed per-bin arrays stored in mkarf_global, or 1 with a logged report. The ReadRmf constructor
 * resets both globals before every test, so no state carries over; the cases that loop within one
 * test reset them again themselves. Fixtures are written through FitsBuilder, or through CFITSIO
 * directly for variable-length and ASCII tables, which then have their bytes edited to spoil
 * cells.
 */
#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "rmf.h"
#include "fixtures.h"
#include "chatter_table.h"
#include "logcapture.h"
#include "report_matcher.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A response matrix with the given bin edges in `extname`, optionally after
// an EBOUNDS extension as some real matrices have it.
void writeMatrix(const std::string& path, const std::vector<double>& lo,
                 const std::vector<double>& hi, const std::string& extname = "MATRIX",
                 bool eboundsFirst = false, const std::string& form = "1D") {
    FitsBuilder fits(path);
    fits.emptyPrimary();
    // Two fixed EBOUNDS rows whose values are never checked; they only give the file an extension
    // besides the matrix.
    const std::vector<Column> ebounds = {{"CHANNEL", "1J", {0, 1}},
                                         {"E_MIN", "1E", {0.5, 0.6}},
                                         {"E_MAX", "1E", {0.6, 0.7}}};
    // EBOUNDS goes before or after the matrix, so the matrix must be found by name and not by its
    // position.
    if (eboundsFirst) fits.table("EBOUNDS", ebounds);
    // One N_GRP value per row, so the matrix carries a column besides the two edges.
    std::vector<double> ngrp(lo.size(), 1.0);
    fits.table(extname, {{"ENERG_LO", form, lo, {}, "keV"},
                         {"ENERG_HI", form, hi, {}, "keV"},
                         {"N_GRP", "1I", ngrp}});
    if (!eboundsFirst) fits.table("EBOUNDS", ebounds);
}

// A matrix whose two edge columns are variable-length arrays: each row holds
// the values given for it, possibly none.
void writeVariableMatrix(const std::string& path, const std::vector<std::vector<double>>& lo,
                         const std::vector<std::vector<double>>& hi) {
    fitsfile* file = nullptr;
    int status = 0;
    // The leading "!" makes CFITSIO overwrite an existing file, which the looping tests rely on
    // when they rewrite matrix.rmf.
    fits_create_file(&file, ("!" + path).c_str(), &status);
    char* names[] = {const_cast<char*>("ENERG_LO"), const_cast<char*>("ENERG_HI")};
    // 1PD(2) declares variable-length arrays of doubles with at most two elements per cell.
    char* forms[] = {const_cast<char*>("1PD(2)"), const_cast<char*>("1PD(2)")};
    fits_create_tbl(file, BINARY_TBL, static_cast<LONGLONG>(lo.size()), 2, names, forms, nullptr,
                    "MATRIX", &status);
    const std::vector<std::vector<double>>* columns[] = {&lo, &hi};
    for (int c = 0; c < 2; ++c)
        for (std::size_t row = 0; row < columns[c]->size(); ++row) {
            std::vector<double> cell = (*columns[c])[row];
            // An empty cell is never written, so that row's array keeps zero elements and holds no
            // value for the reader to take as an edge.
            if (!cell.empty())
                fits_write_col(file, TDOUBLE, c + 1, static_cast<LONGLONG>(row + 1), 1,
                               static_cast<LONGLONG>(cell.size()), cell.data(), &status);
        }
    fits_close_file(file, &status);
    // A fatal assertion here ends only this helper; the calling test goes on and then fails on its
    // own checks.
    ASSERT_EQ(status, 0) << "variable-length fixture";
}

// A matrix stored as an ASCII table, edges written as F8.3 text; cells listed
// in `spoil` (row, column, both from 1) are overwritten with text that is no number.
void writeAsciiMatrix(const std::string& path, const std::vector<double>& lo,
                      const std::vector<double>& hi, const std::vector<std::pair<int, int>>& spoil) {
    fitsfile* file = nullptr;
    int status = 0;
    fits_create_file(&file, ("!" + path).c_str(), &status);
    char* names[] = {const_cast<char*>("ENERG_LO"), const_cast<char*>("ENERG_HI")};
    // F8.3 writes each edge as eight characters with three decimals, for example 1.125 as "
    // 1.125".
    char* forms[] = {const_cast<char*>("F8.3"), const_cast<char*>("F8.3")};
    fits_create_tbl(file, ASCII_TBL, static_cast<LONGLONG>(lo.size()), 2, names, forms, nullptr,
                    "MATRIX", &status);
    fits_write_col(file, TDOUBLE, 1, 1, 1, static_cast<LONGLONG>(lo.size()),
                   const_cast<double*>(lo.data()), &status);
    fits_write_col(file, TDOUBLE, 2, 1, 1, static_cast<LONGLONG>(hi.size()),
                   const_cast<double*>(hi.data()), &status);
    fits_close_file(file, &status);
    ASSERT_EQ(status, 0) << "ASCII fixture";
    std::string bytes = readText(path);
    for (const auto& [row, column] : spoil) {
        char cell[16];
        // The cell's text is found by printing its value the same way CFITSIO wrote it; the values
        // in use are all distinct, so each one occurs once.
        std::snprintf(cell, sizeof cell, "%8.3f", (column == 1 ? lo : hi)[row - 1]);
        const std::size_t at = bytes.find(cell);
        ASSERT_NE(at, std::string::npos) << cell;
        // The replacement is also eight characters wide, so the layout of every record stays
        // intact.
        bytes.replace(at, 8, "  bad   ");
    }
    writeText(path, bytes);
}

class ReadRmf : public ::testing::Test {
protected:
    // Value-initialising both globals makes each test start from the same defaults, with chatter 1
    // and matrix.rmf as the input.
    ReadRmf() {
        mkarf_param = MkarfParam{};
        mkarf_global = MkarfGlobal{};
        mkarf_param.chatter = 1;
        setFile("matrix.rmf");
    }
    static void setFile(const std::string& name) {
        // strncpy zero-pads a shorter name, so "NONE" fully replaces the longer default rather
        // than leaving its tail behind.
        std::strncpy(mkarf_param.rmffile, name.c_str(), kFileNameSize - 1);
    }
    std::string path(const std::string& name) const { return dir / name; }
    // The step failed with exactly this report and its marker.
    void expectReport(const std::string& message) const {
        expectLoggedReport(log, "readRmfFile", message);
    }

    TempDir dir{true};
    LogCapture log;
};

}  // namespace

// Centres are (lo + hi) / 2 per row: 0.1 and 0.2 give 0.15, 2 and 3 give 2.5, 0.5 and 0.75 give
// 0.625.
TEST_F(ReadRmf, StoresEdgesCentresAndZeroFactorArraysInFileOrder) {
    // Not ascending on purpose: the grid keeps the file's order.
    const std::vector<double> lo{0.1, 2.0, 0.5};
    const std::vector<double> hi{0.2, 3.0, 0.75};
    writeMatrix("matrix.rmf", lo, hi);

    ASSERT_EQ(readRmfFile(), 0);
    const MkarfGlobal& g = mkarf_global;
    EXPECT_EQ(g.nrows, 3);
    EXPECT_EQ(g.energ_lo, lo);
    EXPECT_EQ(g.energ_hi, hi);
    ASSERT_EQ(g.energy.size(), 3u);
    EXPECT_DOUBLE_EQ(g.energy[0], 0.15);
    EXPECT_DOUBLE_EQ(g.energy[1], 2.5);
    EXPECT_DOUBLE_EQ(g.energy[2], 0.625);
    // Each of these per-bin arrays must have one zero per row.
    for (const auto* array : {&g.inarf, &g.mirror_area, &g.filter_trans, &g.vig_corr, &g.psf_corr,
                              &g.arf})
        EXPECT_EQ(*array, std::vector<double>(3, 0.0));
    EXPECT_TRUE(log.messages("CRIT").empty());
    EXPECT_FALSE(fileExists("error.txt"));
}

TEST_F(ReadRmf, SinglePrecisionEdgesAreTakenAsStored) {
    // A 1E column stores floats, so 0.1 is kept as the nearest float, not the nearest double.
    writeMatrix("matrix.rmf", {0.1}, {0.2}, "MATRIX", false, "1E");
    ASSERT_EQ(readRmfFile(), 0);
    // The expected values are those floats widened to double, which differ from the literals 0.1
    // and 0.2.
    const double lo = static_cast<float>(0.1), hi = static_cast<float>(0.2);
    EXPECT_EQ(mkarf_global.energ_lo[0], lo);
    EXPECT_EQ(mkarf_global.energy[0], (hi + lo) / 2.0);
}

TEST_F(ReadRmf, FindsTheMatrixByNameWhateverItsPositionAndEitherName) {
    struct Case {
        const char* extname;
        bool eboundsFirst;
    };
    // These four cases cover both accepted extension names, each with EBOUNDS before and after the
    // matrix.
    for (const Case& c : {Case{"MATRIX", false}, Case{"MATRIX", true},
                          Case{"SPECRESP MATRIX", false}, Case{"SPECRESP MATRIX", true}}) {
        writeMatrix("matrix.rmf", {1.0, 2.0}, {2.0, 3.0}, c.extname, c.eboundsFirst);
        // Reset between cases, so a grid left from the previous case cannot pass the check.
        mkarf_global = MkarfGlobal{};
        ASSERT_EQ(readRmfFile(), 0) << c.extname;
        EXPECT_EQ(mkarf_global.energy, (std::vector<double>{1.5, 2.5})) << c.extname;
    }
}

TEST_F(ReadRmf, PrefersMatrixOverSpecrespMatrix) {
    FitsBuilder fits(path("matrix.rmf"));
    // SPECRESP MATRIX comes first in the file, yet the expected centre 1.5 is MATRIX's (1 to 2),
    // not 5.5 from (5 to 6).
    fits.emptyPrimary()
        .table("SPECRESP MATRIX", {{"ENERG_LO", "1D", {5.0}}, {"ENERG_HI", "1D", {6.0}}})
        .table("MATRIX", {{"ENERG_LO", "1D", {1.0}}, {"ENERG_HI", "1D", {2.0}}});
    fits.close();
    ASSERT_EQ(readRmfFile(), 0);
    EXPECT_EQ(mkarf_global.energy, std::vector<double>{1.5});
}

TEST_F(ReadRmf, GzipCompressedMatrixIsReadBecauseTheFileIsOpenedReadOnly) {
    // The library refuses write access to a compressed file.
    writeMatrix("matrix.rmf.gz", {1.0, 2.0}, {2.0, 4.0});
    setFile("matrix.rmf.gz");
    ASSERT_EQ(readRmfFile(), 0);
    EXPECT_EQ(mkarf_global.energy, (std::vector<double>{1.5, 3.0}));
}

TEST_F(ReadRmf, EmptyMatrixGivesAnEmptyGrid) {
    writeMatrix("matrix.rmf", {}, {});
    // Preset to 99, so the check shows the reader writes 0 rather than keeping the old count.
    mkarf_global.nrows = 99;
    ASSERT_EQ(readRmfFile(), 0);
    EXPECT_EQ(mkarf_global.nrows, 0);
    EXPECT_TRUE(mkarf_global.energy.empty());
    EXPECT_TRUE(mkarf_global.arf.empty());
}

TEST_F(ReadRmf, VectorEdgeColumnsGiveTheFirstElementOfEachRow) {
    FitsBuilder fits(path("matrix.rmf"));
    // Two elements per cell: 1, 10 | 2, 20 | 3, 30 in row order.
    fits.emptyPrimary().table("MATRIX", {{"ENERG_LO", "2D", {1.0, 10.0, 2.0, 20.0, 3.0, 30.0}},
                                         {"ENERG_HI", "2D", {2.0, 90.0, 3.0, 90.0, 4.0, 90.0}}});
    fits.close();
    ASSERT_EQ(readRmfFile(), 0);
    EXPECT_EQ(mkarf_global.energ_lo, (std::vector<double>{1.0, 2.0, 3.0}));
    // Only the first element of each cell counts: lo 1, 2, 3 and hi 2, 3, 4 give 1.5, 2.5, 3.5,
    // and the 10s, 20s and 90s are ignored.
    EXPECT_EQ(mkarf_global.energy, (std::vector<double>{1.5, 2.5, 3.5}));
}

TEST_F(ReadRmf, FailuresOfOpenMoveAndColumnsAreReportedWithTheirMessages) {
    struct Case {
        const char* what;
        void (*write)(const std::string&);
        std::string message;  // after the file name comes " File"
    };
    const std::vector<Case> cases = {
        {"no file", [](const std::string&) {}, "Error Opening matrix.rmf File (no such file)"},
        {"no matrix",
         [](const std::string& p) {
             FitsBuilder(p).emptyPrimary().table("EBOUNDS", {{"CHANNEL", "1J", {1}}});
         },
         "Error Moving MATRIX Extension in matrix.rmf File (no extension named MATRIX or SPECRESP MATRIX)"},
        {"lower-case names",
         [](const std::string& p) {
             // Column lookup fails when the names differ only in case, so the first missing
             // column, ENERG_LO, is reported.
             FitsBuilder(p).emptyPrimary().table(
                 "MATRIX", {{"energ_lo", "1D", {1.0}}, {"energ_hi", "1D", {2.0}}});
         },
         "Error Getting ENERG_LO Column Name in matrix.rmf File"},
        {"no upper edge",
         [](const std::string& p) {
             FitsBuilder(p).emptyPrimary().table("MATRIX", {{"ENERG_LO", "1D", {1.0}}});
         },
         "Error Getting ENERG_HIColumn Name in matrix.rmf File"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing the relative names clears what the previous case left, so the "no file" case
        // really finds no file.
        std::remove("matrix.rmf");
        std::remove("error.txt");
        log.clear();
        c.write(path("matrix.rmf"));
        EXPECT_EQ(readRmfFile(), 1);
        expectReport(c.message);
    }
}

// A cell that cannot be read is named as a row-by-row reading meets it: row
// by row, the lower edge before the upper edge of the same row.
TEST_F(ReadRmf, UnreadableCellIsNamedByItsColumnInRowOrder) {
    struct Case {
        const char* what;
        std::vector<std::vector<double>> lo, hi;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"upper edge of row 2", {{1}, {2}, {3}}, {{2}, {}, {4}},
         "Error Reading ENERG_HIColumn No.2 in matrix.rmf File"},
        {"lower edge of row 2", {{1}, {}, {3}}, {{2}, {3}, {4}},
         "Error Reading ENERG_LOColumn No.1 in matrix.rmf File"},
        {"upper edge fails first", {{1}, {2}, {}}, {{2}, {}, {4}},
         "Error Reading ENERG_HIColumn No.2 in matrix.rmf File"},
        {"both in the same row", {{1}, {}, {3}}, {{2}, {}, {4}},
         "Error Reading ENERG_LOColumn No.1 in matrix.rmf File"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove("error.txt");
        log.clear();
        mkarf_global = MkarfGlobal{};
        writeVariableMatrix(path("matrix.rmf"), c.lo, c.hi);
        EXPECT_EQ(readRmfFile(), 1);
        expectReport(c.message);
        // The per-bin arrays are allocated only after every row was read.
        EXPECT_TRUE(mkarf_global.arf.empty());
    }
}

// Cells that are each a scalar, in a table whose whole columns cannot be read
// at once: the report still names the cell a row-by-row reading meets first.
TEST_F(ReadRmf, UnreadableTextCellOfAnAsciiTableIsNamedInRowOrder) {
    // Every value has an exact binary form with at most three decimals, so the F8.3 text reads
    // back as exactly the same double.
    const std::vector<double> lo{1.125, 2.125, 3.125}, hi{2.25, 3.25, 4.25};
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> spoil;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"none", {}, ""},
        {"upper edge of row 2 before lower edge of row 3", {{3, 1}, {2, 2}},
         "Error Reading ENERG_HIColumn No.2 in matrix.rmf File"},
        {"lower edge of row 2", {{2, 1}, {3, 2}},
         "Error Reading ENERG_LOColumn No.1 in matrix.rmf File"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove("error.txt");
        log.clear();
        mkarf_global = MkarfGlobal{};
        writeAsciiMatrix(path("matrix.rmf"), lo, hi, c.spoil);
        if (c.message.empty()) {
            ASSERT_EQ(readRmfFile(), 0);
            EXPECT_EQ(mkarf_global.energ_hi, hi);
            // Trace: the upper edge 4.25 and lower edge 3.125 of row 3 give the centre 3.6875.
            EXPECT_EQ(mkarf_global.energy[2], (4.25 + 3.125) / 2.0);
        } else {
            EXPECT_EQ(readRmfFile(), 1);
            expectReport(c.message);
        }
    }
}

TEST_F(ReadRmf, VariableLengthEdgesWithEveryCellFilledAreRead) {
    // Every cell holds at least one value; the first ones (lo 1, 2 and hi 2, 4) give 1.5 and 3.0,
    // and the trailing 9.0s are ignored.
    writeVariableMatrix(path("matrix.rmf"), {{1.0, 9.0}, {2.0}}, {{2.0}, {4.0, 9.0}});
    ASSERT_EQ(readRmfFile(), 0);
    EXPECT_EQ(mkarf_global.energy, (std::vector<double>{1.5, 3.0}));
}

TEST_F(ReadRmf, TextEdgeColumnFailsOnItsFirstRow) {
    // A string column holds no number; row 1's lower edge reads fine, so its upper edge is the
    // first failure and column 2 is named.
    FitsBuilder(path("matrix.rmf"))
        .emptyPrimary()
        .table("MATRIX", {{"ENERG_LO", "1D", {1.0, 2.0}},
                          {"ENERG_HI", "8A", {}, {"2.0", "3.0"}}});
    EXPECT_EQ(readRmfFile(), 1);
    expectReport("Error Reading ENERG_HIColumn No.2 in matrix.rmf File");
}

TEST_F(ReadRmf, RowCountBeyondThe32BitRangeIsRefused) {
    writeMatrix("matrix.rmf", {}, {});
    // Claim three thousand million rows in the header card itself.
    std::string bytes = readText("matrix.rmf");
    // In the fixed FITS format the value is right-justified in a 30-character card prefix; the
    // replacement keeps that same length, so the header layout is unchanged.
    const std::string card = "NAXIS2  =                    0";
    const std::size_t at = bytes.find(card);
    ASSERT_NE(at, std::string::npos);
    // 3000000000 exceeds 2147483647, the largest 32-bit signed count.
    bytes.replace(at, card.size(), "NAXIS2  =           3000000000");
    writeText("matrix.rmf", bytes);

    EXPECT_EQ(readRmfFile(), 1);
    expectReport("Too Many Rows (3000000000) in MATRIX Extension of matrix.rmf File");
    EXPECT_TRUE(mkarf_global.energy.empty());
}

// 10^9 rows fit the 32-bit count but not the file: refused before the grid
// is allocated, as the read of the first cell past the file's end.
TEST_F(ReadRmf, RowCountBeyondTheFileIsRefusedBeforeTheGridIsAllocated) {
    writeMatrix("matrix.rmf", {1.0, 2.0}, {2.0, 3.0});
    // 10^9 is below 2147483647, so the count is accepted, but the first cell lies past the file's
    // end and its read fails.
    replaceCard("matrix.rmf", "NAXIS2", "1000000000");
    EXPECT_EQ(readRmfFile(), 1);
    expectReport("Error Reading ENERG_LOColumn No.1 in matrix.rmf File");
    EXPECT_TRUE(mkarf_global.energy.empty());
    // nrows keeps the 0 set by the constructor's reset, which shows it is assigned only after a
    // successful read.
    EXPECT_EQ(mkarf_global.nrows, 0);
}

TEST_F(ReadRmf, ProgressLinesFollowTheChatterLevel) {
    // The count line must name the extension actually found, here SPECRESP MATRIX.
    writeMatrix("matrix.rmf", {1.0, 2.0}, {2.0, 3.0}, "SPECRESP MATRIX");
    const std::string reading = "readRmfFile : reading Input RMF file: matrix.rmf";
    const std::string count =
        "readRmfFile : No. of Records in RMF File --> 2 in Extension  --> SPECRESP MATRIX";
    expectLinesAtEachChatter(log, mkarf_param.chatter, [&] { return readRmfFile(); },
                             readingAndCountTable(reading, count));
}

TEST_F(ReadRmf, ReadingLineComesBeforeTheOpen) {
    // Chatter 2 lets the reading line be logged; no file is written, so the open fails and both
    // lines appear in the order shown.
    mkarf_param.chatter = 2;
    EXPECT_EQ(readRmfFile(), 1);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "readRmfFile : reading Input RMF file: matrix.rmf",
                                  "readRmfFile : Error Opening matrix.rmf File (no such file)"}));
}

TEST_F(ReadRmf, NoneIsAFileNameLikeAnyOther) {
    // "NONE" gets no special meaning: it is opened like any other name and fails because no such
    // file exists.
    setFile("NONE");
    EXPECT_EQ(readRmfFile(), 1);
    expectReport("Error Opening NONE File (no such file)");
}
