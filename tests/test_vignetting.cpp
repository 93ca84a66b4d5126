/*
 * Tests calculateVigCorr, which reads PAR0, PAR1 and PAR2 from the first row of the VIG_COEF
 * extension of mkarf_param.vigfile and fills mkarf_global.vig_corr with one factor per energy of
 * the grid. Before each test the fixture resets both globals, names the file vig.fits and sets a
 * three-energy grid. writeTable then lays the coefficient rows out as a FITS table in the
 * temporary directory. Success is checked through a return of 0 and the factors, failure through a
 * return of 1 and the message reported for calculateVigCorr.
 */
#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "vignetting.h"
#include "fixtures.h"
#include "chatter_table.h"
#include "logcapture.h"
#include "report_matcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One row of the VIG_COEF table, in the order of its PAR0, PAR1 and PAR2 columns.
struct Coefficients {
    double par0, par1, par2;
};

class Vignetting : public ::testing::Test {
protected:
    // Both globals are replaced with value-initialised ones, so a factor, grid or chatter level
    // set by an earlier test cannot carry over.
    Vignetting() {
        mkarf_param = MkarfParam{};
        mkarf_global = MkarfGlobal{};
        mkarf_param.chatter = 1;
        std::strcpy(mkarf_param.vigfile, "vig.fits");
        setGrid({1.0, 2.0, 5.0});
    }
    // nrows is taken from the vector's size, so the row count always matches the grid, and it is
    // set before allocateBinArrays runs.
    static void setGrid(const std::vector<double>& centres) {
        mkarf_global.energy = centres;
        mkarf_global.nrows = static_cast<int>(centres.size());
        allocateBinArrays();
    }
    // Splits the rows into three per-column vectors, so that table row k holds rows[k]; the
    // primary HDU stays empty and the table is named VIG_COEF.
    void writeTable(const std::vector<Coefficients>& rows, const std::string& name = "vig.fits") const {
        std::vector<double> p0, p1, p2;
        for (const Coefficients& c : rows) {
            p0.push_back(c.par0);
            p1.push_back(c.par1);
            p2.push_back(c.par2);
        }
        FitsBuilder(dir / name)
            .emptyPrimary()
            .table("VIG_COEF", {{"PAR0", "1D", p0}, {"PAR1", "1D", p1}, {"PAR2", "1D", p2}});
    }
    void expectReport(const std::string& message) const {
        expectLoggedReport(log, "calculateVigCorr", message);
    }

    TempDir dir{true};
    LogCapture log;
};

}  // namespace

// The expectations fit 1 - θ²(PAR0·PAR1^(1000E) + PAR2), floored at 0. Energy-flat gives 1 -
// 100·0.001 = 0.9. "Raised to zero" gives 1 - 100·0.02 = -1, which is expected as 0. "Negative
// term" gives 1 - 100·(-0.001) = 1.1, so no upper bound applies. θ = 0 gives 1 whatever the
// coefficients are.
TEST_F(Vignetting, FactorFollowsTheQuadraticLawInTheOffAxisAngle) {
    struct Case {
        const char* what;
        Coefficients c;
        double theta;
        std::vector<double> expected;  // at 1, 2 and 5 keV
    };
    const double a = 0.01;
    const std::vector<Case> cases = {
        {"energy-flat", {0.001, 1.0, 0.0}, 10.0, {0.9, 0.9, 0.9}},
        {"raised to zero", {0.0, 0.5, 0.02}, 10.0, {0.0, 0.0, 0.0}},
        {"on axis", {3.0, 0.999, 7.0}, 0.0, {1.0, 1.0, 1.0}},
        // PAR0 · 0.999^1000 at 1 keV, 0.999^2000 at 2 keV, 0.999^5000 at 5 keV.
        {"energy-dependent", {a, 0.999, 0.0}, 5.0,
         {1.0 - 25.0 * a * std::pow(0.999, 1000.0), 1.0 - 25.0 * a * std::pow(0.999, 2000.0),
          1.0 - 25.0 * a * std::pow(0.999, 5000.0)}},
        {"negative term", {0.0, 1.0, -0.001}, 10.0, {1.1, 1.1, 1.1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case rewrites vig.fits, so only the current case's row is read.
        writeTable({c.c});
        mkarf_global.offset_arcmin = c.theta;
        ASSERT_EQ(calculateVigCorr(), 0);
        ASSERT_EQ(mkarf_global.vig_corr.size(), 3u);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(mkarf_global.vig_corr[k], c.expected[k], 1e-12) << k;
    }
    EXPECT_FALSE(fileExists("error.txt"));
}

// Rows 2 and 3 would drive the factor to 0, so 0.9 at every energy shows that only row 1 is used,
// while the count logged at chatter 2 still includes all three rows.
TEST_F(Vignetting, OnlyTheFirstRowIsUsedAndAllRowsAreCounted) {
    writeTable({{0.001, 1.0, 0.0}, {0.5, 1.0, 0.5}, {0.7, 1.0, 0.7}});
    mkarf_param.chatter = 2;
    mkarf_global.offset_arcmin = 10.0;
    ASSERT_EQ(calculateVigCorr(), 0);
    for (double factor : mkarf_global.vig_corr) EXPECT_NEAR(factor, 0.9, 1e-12);
    EXPECT_TRUE(log.contains(
        "calculateVigCorr : No. of Records in vignetting File --> 3 in Extension  --> VIG_COEF"));
}

TEST_F(Vignetting, ProgressLinesFollowTheChatterLevel) {
    writeTable({{0.001, 0.5, 2.5e-05}});
    const std::vector<std::string> progress = {
        "calculateVigCorr : reading vignetting file: vig.fits",
        "calculateVigCorr : No. of Records in vignetting File --> 1 in Extension  --> VIG_COEF",
        "calculateVigCorr : PAR0: 0.001",
        "calculateVigCorr : PAR1: 0.5",
        "calculateVigCorr : PAR2: 2.5e-05",
    };
    expectLinesAtEachChatter(log, mkarf_param.chatter, [] { return calculateVigCorr(); },
                             shownFrom2To4(progress));
}

// No vig.fits is written, so the open fails; the reading line must already be logged, followed
// only by the open error.
TEST_F(Vignetting, ReadingLineComesBeforeTheOpen) {
    mkarf_param.chatter = 3;
    EXPECT_EQ(calculateVigCorr(), 1);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "calculateVigCorr : reading vignetting file: vig.fits",
                                  "calculateVigCorr : Error Opening vig.fits File (no such file)"}));
}

TEST_F(Vignetting, GzipCompressedTableIsReadBecauseTheFileIsOpenedReadOnly) {
    writeTable({{0.001, 1.0, 0.0}}, "vig.fits.gz");
    std::strcpy(mkarf_param.vigfile, "vig.fits.gz");
    mkarf_global.offset_arcmin = 10.0;
    ASSERT_EQ(calculateVigCorr(), 0);
    EXPECT_NEAR(mkarf_global.vig_corr[0], 0.9, 1e-12);
}

// Each case starts with no file, no error.txt and an empty log, so a report left by one case
// cannot satisfy the next.
TEST_F(Vignetting, FailuresAreReportedWithTheirMessages) {
    struct Case {
        const char* what;
        std::vector<Column> columns;  // empty: no file at all
        std::string extname;
        std::string message;
    };
    const Column p0{"PAR0", "1D", {0.1}}, p1{"PAR1", "1D", {0.2}}, p2{"PAR2", "1D", {0.3}};
    // "text PAR1" puts PAR1 third, as an 8A column, and the message names position 3, so the
    // number reported is the column's place in the file. "No rows" shows that an empty table fails
    // when the first PAR0 value is read.
    const std::vector<Case> cases = {
        {"no file", {}, "", "Error Opening vig.fits File (no such file)"},
        {"other extension", {p0, p1, p2}, "VIGNET", "Error Moving VIG_COEF Extension in vig.fits File (no extension named VIG_COEF)"},
        {"no PAR0", {p1, p2}, "VIG_COEF", "Error Getting PAR0 Column Name in vig.fits File"},
        {"lower-case par1", {p0, {"par1", "1D", {0.2}}, p2}, "VIG_COEF",
         "Error Getting PAR1 Column Name in vig.fits File"},
        {"no PAR2", {p0, p1}, "VIG_COEF", "Error Getting PAR2 Column Name in vig.fits File"},
        {"no rows", {{"PAR0", "1D", {}}, {"PAR1", "1D", {}}, {"PAR2", "1D", {}}}, "VIG_COEF",
         "Error Reading PAR0 Column No. 1 in vig.fits File"},
        {"text PAR1", {p2, p0, {"PAR1", "8A", {}, {"0.2"}}}, "VIG_COEF",
         "Error Reading PAR1 Column No. 3 in vig.fits File"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove("vig.fits");
        std::remove("error.txt");
        log.clear();
        if (!c.columns.empty()) FitsBuilder(dir / "vig.fits").emptyPrimary().table(c.extname, c.columns);
        EXPECT_EQ(calculateVigCorr(), 1);
        expectReport(c.message);
    }
}
