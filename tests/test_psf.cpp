// The PSF fraction inside the extraction region, bin by bin.
#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "psf.h"
#include "fixtures.h"
#include "chatter_table.h"
#include "logcapture.h"
#include "report_matcher.h"
#include "report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;

template <std::size_t N>
void setText(char (&field)[N], const std::string& value) {
    ASSERT_LT(value.size(), N);
    std::memcpy(field, value.c_str(), value.size() + 1);
}

// One row of PSF_COEF: p = COEF0 + COEF1 theta + COEF2 E + COEF3 E theta.
struct Coef {
    double c0, c1 = 0, c2 = 0, c3 = 0;
};
using Params = std::array<double, 6>;

std::vector<Coef> constant(const Params& p) {
    std::vector<Coef> rows;
    for (double v : p) rows.push_back({v});
    return rows;
}

struct PsfTable {
    std::vector<Coef> rows;
    std::array<std::string, 4> names{"COEF0", "COEF1", "COEF2", "COEF3"};
    int textColumn = -1;  // a coefficient column written as text

    void write(const std::string& path) const {
        std::vector<Column> columns{{"PARNAME", "8A", {}, std::vector<std::string>(rows.size(), "P")}};
        for (int t = 0; t < 4; ++t) {
            std::vector<double> values;
            for (const Coef& r : rows) values.push_back(t == 0 ? r.c0 : t == 1 ? r.c1 : t == 2 ? r.c2 : r.c3);
            if (t == textColumn)
                columns.push_back({names[t], "8A", {}, std::vector<std::string>(rows.size(), "x")});
            else
                columns.push_back({names[t], "1D", values});
        }
        FitsBuilder(path).emptyPrimary().table("PSF_COEF", columns);
    }
};

// The correction as the formulas give it, every ring evaluated:
// sum over r of [F(r + 1/2) - F(r - 1/2)] w[r], divided by the total T.
double reference(const Params& p, const std::vector<double>& w) {
    const double total = kPi * (p[4] * p[4]) * p[3] / (p[5] - 1) + kPi * (p[1] * p[1]) * p[0] / (p[2] - 1);
    double sum = 0, previous = 0;
    for (std::size_t r = 0; r < w.size(); ++r) {
        const double rho = r + 0.5;
        const double f1 = (std::pow((rho / p[1]) * (rho / p[1]) + 1, 1 - p[2]) - 1) * kPi *
                          (p[1] * p[1]) * p[0] / (1 - p[2]);
        const double f2 = (std::pow((rho / p[4]) * (rho / p[4]) + 1, 1 - p[5]) - 1) * kPi *
                          (p[4] * p[4]) * p[3] / (1 - p[5]);
        sum = (f1 + f2 - previous) * w[r] + sum;
        previous = f1 + f2;
    }
    return sum / total;
}

Params paramsAt(const std::vector<Coef>& rows, double e, double theta) {
    Params p{};
    for (int k = 0; k < 6; ++k)
        p[k] = rows[k].c0 + rows[k].c1 * theta + rows[k].c2 * e + rows[k].c3 * e * theta;
    return p;
}

const Params kExample{1, 5, 1.5, 0, 1, 2};

class Psf : public ::testing::Test {
protected:
    void SetUp() override {
        setText(mkarf_param.psffile, psf);
        mkarf_param.chatter = 1;
        setProfile(std::vector<double>(11, 1.0));
        setEnergies({0.5, 1.0, 2.0, 5.0});
    }
    void setProfile(const std::vector<double>& profile) {
        mkarf_global.radial_profile = profile;
        mkarf_global.max_radius = static_cast<double>(profile.size()) - 1;
    }
    void TearDown() override { unsetenv("ZORMKARF_THREADS"); }
    void setEnergies(const std::vector<double>& energies) {
        mkarf_global.energy = energies;
        mkarf_global.nrows = static_cast<int>(energies.size());
        allocateBinArrays();
    }
    void expectReport(const std::string& message) {
        expectLoggedReport(log, "calculatePsfCorr", message);
    }

    TempDir work{true};
    std::string psf = work / "psf.fits";
    LogCapture log;
};

// ---------------------------------------------------------------- numbers

// p = (1, 5, 1.5, 0, 1, 2): T = pi 25 / 0.5, and a profile of ones sums the
// rings up to F(10.5), so every bin gets 1 - (1 + (10.5 / 5)^2)^(-1/2).
TEST_F(Psf, SpecExampleGivesTheSameFractionInEveryBin) {
    PsfTable{constant(kExample)}.write(psf);
    ASSERT_EQ(calculatePsfCorr(), 0);
    const double expected = 1 - std::pow(1 + (10.5 / 5) * (10.5 / 5), -0.5);
    EXPECT_NEAR(expected, 0.570066, 1e-6);
    for (double v : mkarf_global.psf_corr) EXPECT_NEAR(v, expected, 1e-12);
    EXPECT_TRUE(mkarf_global.radial_profile.empty());
    EXPECT_TRUE(log.messages("CRIT").empty());
}

TEST_F(Psf, ZeroProfileGivesZeroCorrection) {
    PsfTable{constant(kExample)}.write(psf);
    setProfile(std::vector<double>(11, 0.0));
    mkarf_global.psf_corr.assign(4, 7.0);
    ASSERT_EQ(calculatePsfCorr(), 0);
    for (double v : mkarf_global.psf_corr) EXPECT_EQ(v, 0.0);
}

// Rings of weight 0 between weighted ones: each weighted ring counts from
// its own inner edge, F(r - 1/2), not from the last weighted ring.
TEST_F(Psf, GapsInTheProfileCountOnlyTheWeightedRings) {
    PsfTable{constant(kExample)}.write(psf);
    setProfile({0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1});
    ASSERT_EQ(calculatePsfCorr(), 0);
    auto enclosed = [](double rho) { return 1 - std::pow(1 + (rho / 5) * (rho / 5), -0.5); };
    const double expected = (enclosed(2.5) - enclosed(1.5)) + (enclosed(7.5) - enclosed(5.5)) +
                            (enclosed(10.5) - enclosed(9.5));
    for (double v : mkarf_global.psf_corr) EXPECT_NEAR(v, expected, 1e-12);
}

// Parameters varying with energy and off-axis angle, repeated energies (one
// of them far from its first) and a profile with gaps: every bin within a
// few units in the last place of the formulas evaluated for every ring, the
// same bits on one thread and on four, and a repeated energy the same bits
// as its first, next to it or not.
TEST_F(Psf, ResultIsTheFormulaForEveryBinOnAnyThreadCount) {
    const std::vector<Coef> rows{{1.0, 0.01, 0.05, 0.001},  {4.0, 0.2, -0.3, 0.01},
                                 {1.6, 0.0, 0.02, 0.003},   {0.3, -0.01, 0.0, 0.002},
                                 {12.0, 0.3, 0.5, -0.02},   {2.2, 0.01, -0.01, 0.0}};
    PsfTable{rows}.write(psf);
    const std::vector<double> profile{0.9, 0, 0, 0.3, 0, 1, 0, 0, 0, 0.2, 0, 0, 0.7, 0, 0};
    const std::vector<double> energies{0.3, 0.3, 1.0, 2.5, 2.5, 2.5, 0.3, 8.0};
    mkarf_global.offset_arcmin = 6.87;
    std::vector<double> first;
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        setenv("ZORMKARF_THREADS", threads, 1);
        setProfile(profile);
        setEnergies(energies);
        ASSERT_EQ(calculatePsfCorr(), 0);
        for (std::size_t i = 0; i < energies.size(); ++i) {
            const double expected = reference(paramsAt(rows, energies[i], 6.87), profile);
            EXPECT_GT(expected, 0);
            EXPECT_NEAR(mkarf_global.psf_corr[i], expected, 1e-14 * expected) << i;
        }
        EXPECT_EQ(mkarf_global.psf_corr[1], mkarf_global.psf_corr[0]);
        EXPECT_EQ(mkarf_global.psf_corr[6], mkarf_global.psf_corr[0]);
        EXPECT_EQ(mkarf_global.psf_corr[5], mkarf_global.psf_corr[3]);
        if (first.empty())
            first = mkarf_global.psf_corr;
        else
            EXPECT_EQ(std::memcmp(mkarf_global.psf_corr.data(), first.data(), first.size() * sizeof(double)), 0);
    }
}

// Units in the last place between two 32-bit values of the same sign.
std::int64_t floatUlps(float a, float b) {
    std::int32_t ia = 0, ib = 0;
    std::memcpy(&ia, &a, sizeof a);
    std::memcpy(&ib, &b, sizeof b);
    return std::abs(static_cast<std::int64_t>(ia) - ib);
}

// A table and profile shaped like a wide extraction region: both components
// vary with energy and angle, 1201 rings, weights rising and falling with
// gaps, 2000 bins with no parameters repeated.
struct WideRegion {
    std::vector<Coef> rows{{1.0, 0.0, 0.01, 0.0},      {2.2, 0.045, 0.030, 0.0010},
                           {1.70, 0.004, -0.012, 0.0002}, {0.030, 0.0, 0.0035, 0.0001},
                           {7.5, 0.080, 0.200, 0.0},     {1.45, 0.002, 0.005, 0.0001}};
    std::vector<double> profile;
    std::vector<double> energies;
    double theta = 9.3;

    WideRegion() {
        for (int r = 0; r <= 1200; ++r)
            profile.push_back(r % 97 == 5 ? 0.0 : 0.2 + 0.8 * std::fabs(std::sin(r * 0.01)));
        for (int i = 0; i < 2000; ++i) energies.push_back(0.1 + 0.005 * i);
    }
};

// With the vectorised power every value is within one unit in the last
// place of its 32-bit value of the exact formulas, far inside it in double
// precision, and the same bits for every thread count.
TEST_F(Psf, EveryThreadCountStaysWithinOneUlpOfTheExactFormula) {
    const WideRegion wide;
    PsfTable{wide.rows}.write(psf);
    setEnergies(wide.energies);
    mkarf_global.offset_arcmin = wide.theta;
    std::vector<double> first;
    for (const char* threads : {"1", "2", "3", "8"}) {
        SCOPED_TRACE(threads);
        setenv("ZORMKARF_THREADS", threads, 1);
        setProfile(wide.profile);
        mkarf_global.psf_corr.assign(wide.energies.size(), 0.0);
        ASSERT_EQ(calculatePsfCorr(), 0);
        if (first.empty()) {
            first = mkarf_global.psf_corr;
            continue;
        }
        EXPECT_EQ(std::memcmp(mkarf_global.psf_corr.data(), first.data(), first.size() * sizeof(double)), 0);
    }
    double worstRelative = 0;
    std::int64_t worstUlps = 0;
    for (std::size_t i = 0; i < wide.energies.size(); ++i) {
        const double exact = reference(paramsAt(wide.rows, wide.energies[i], wide.theta), wide.profile);
        ASSERT_GT(exact, 0.05) << i;
        worstRelative = std::max(worstRelative, std::fabs(first[i] - exact) / exact);
        worstUlps = std::max(worstUlps, floatUlps(static_cast<float>(first[i]), static_cast<float>(exact)));
    }
    EXPECT_LE(worstUlps, 1);
    EXPECT_LT(worstRelative, 1e-11);
}

// Parameters the vectorised power does not take (a core radius of 1e-154,
// whose rings overflow, a slope of 1e300) are summed with std::pow, bit for
// bit the formulas, on any number of threads.
TEST_F(Psf, OutOfRangeParametersAreSummedWithTheExactPower) {
    const std::vector<double> profile{1, 0, 0.5, 0};
    for (const Params& p : {Params{1, 1e-154, 1.5, 0, 1, 2}, Params{1, 5, 1.5, 1, 3, 1e300}}) {
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::to_string(p[1]) + " on " + threads);
            setenv("ZORMKARF_THREADS", threads, 1);
            PsfTable{constant(p)}.write(psf);
            setProfile(profile);
            setEnergies({1.0, 2.0});
            ASSERT_EQ(calculatePsfCorr(), 0);
            const double exact = reference(p, profile);
            for (double v : mkarf_global.psf_corr) {
                if (std::isnan(exact))
                    EXPECT_TRUE(std::isnan(v));
                else
                    EXPECT_EQ(v, exact);
            }
        }
    }
}

// Parameters that give no PSF with a finite, positive total, reached at
// E = 1 (p = at - E): the bins before it are set, the step then fails with a
// report naming that bin's energy and parameters and the fault.
TEST_F(Psf, ParametersWithoutAFinitePositiveTotalAreRefusedAtTheirBin) {
    struct Case {
        const char* what;
        int row;       // the parameter that varies with energy
        double at;     // its value at E = 0
        double slope;  // its change per keV; it turns bad first at E = 1
        const char* params;  // at E = 1
        const char* fault;
    };
    const Case cases[] = {
        {"beta1 = 1", 2, 2.0, -1, "N1 1, rc1 5, beta1 1, N2 0, rc2 1, beta2 2", "beta1 is not above 1"},
        {"beta2 = 1", 5, 2.0, -1, "N1 1, rc1 5, beta1 1.5, N2 0, rc2 1, beta2 1", "beta2 is not above 1"},
        {"beta1 below 1", 2, 1.8, -0.9, "N1 1, rc1 5, beta1 0.9, N2 0, rc2 1, beta2 2", "beta1 is not above 1"},
        {"rc1 = 0", 1, 1.0, -1, "N1 1, rc1 0, beta1 1.5, N2 0, rc2 1, beta2 2", "rc1 is not above 0"},
        {"rc2 = 0", 4, 1.0, -1, "N1 1, rc1 5, beta1 1.5, N2 0, rc2 0, beta2 2", "rc2 is not above 0"},
        {"rc1 negative", 1, 0.75, -1.25, "N1 1, rc1 -0.5, beta1 1.5, N2 0, rc2 1, beta2 2", "rc1 is not above 0"},
        {"N2 negative", 3, 0.5, -1, "N1 1, rc1 5, beta1 1.5, N2 -0.5, rc2 1, beta2 2", "N2 is negative"},
        {"N1 = N2 = 0", 0, 1.0, -1, "N1 0, rc1 5, beta1 1.5, N2 0, rc2 1, beta2 2", "the total is 0"},
    };
    const std::vector<double> energies{0.25, 0.5, 1.0, 1.5};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Coef> rows = constant(kExample);
        rows[static_cast<std::size_t>(c.row)] = {c.at, 0, c.slope, 0};
        PsfTable{rows}.write(psf);
        setProfile(std::vector<double>(11, 1.0));
        setEnergies(energies);
        log.clear();
        std::remove("error.txt");
        EXPECT_EQ(calculatePsfCorr(), 1);
        expectReport("PSF Parameters " + std::string(c.params) + " of " + psf +
                     " File at 1 keV (Energy Bin 3) give no finite, positive PSF total: " + c.fault);
        for (std::size_t i = 0; i < 2; ++i)
            EXPECT_NEAR(mkarf_global.psf_corr[i],
                        reference(paramsAt(rows, energies[i], 0), std::vector<double>(11, 1.0)), 1e-12)
                << i;
        EXPECT_EQ(mkarf_global.psf_corr[2], 0.0);
        EXPECT_EQ(mkarf_global.psf_corr[3], 0.0);
    }
}

// Totals and fractions that are no share: an infinite total, and a profile
// whose weights exceed 1.
TEST_F(Psf, FractionsOutsideZeroToOneAreRefused) {
    struct Case {
        const char* what;
        Params p;
        std::vector<double> profile;
        std::string report;
    };
    const Case cases[] = {
        {"total overflows", {1e300, 1e300, 1.5, 0, 1, 2}, {1, 1, 1},
         "N1 1e+300, rc1 1e+300, beta1 1.5, N2 0, rc2 1, beta2 2 of @ File at 1 keV (Energy Bin 1) give "
         "no finite, positive PSF total: the total is not finite"},
        {"weights above 1", kExample, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
         "N1 1, rc1 5, beta1 1.5, N2 0, rc2 1, beta2 2 of @ File at 1 keV (Energy Bin 1) give "
         "a PSF fraction of 1.7102, outside 0 to 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PsfTable{constant(c.p)}.write(psf);
        setProfile(c.profile);
        setEnergies({1.0});
        log.clear();
        std::remove("error.txt");
        EXPECT_EQ(calculatePsfCorr(), 1);
        std::string report = "PSF Parameters " + c.report;
        report.replace(report.find('@'), 1, psf);
        expectReport(report);
    }
}

// A PSF that lies all inside the region, as far as doubles go: a fraction
// of 1 is a share like any other.
TEST_F(Psf, FractionOfOneIsKept) {
    PsfTable{constant({1, 1e-3, 3, 0, 1, 2})}.write(psf);
    setProfile(std::vector<double>(200, 1.0));
    setEnergies({1.0});
    ASSERT_EQ(calculatePsfCorr(), 0);
    EXPECT_NEAR(mkarf_global.psf_corr[0], 1.0, 1e-12);
    EXPECT_TRUE(log.messages("CRIT").empty());
}

TEST_F(Psf, ThreadCountThatIsNoNumberIsRefused) {
    PsfTable{constant(kExample)}.write(psf);
    for (const char* value : {"0", "two", "1025"}) {
        SCOPED_TRACE(value);
        log.clear();
        unlink("error.txt");
        setenv("ZORMKARF_THREADS", value, 1);
        setProfile(std::vector<double>(11, 1.0));
        EXPECT_EQ(calculatePsfCorr(), 1);
        expectReport(std::string("ZORMKARF_THREADS is \"") + value +
                     "\", not a number of threads from 1 to 1024");
        for (double v : mkarf_global.psf_corr) EXPECT_EQ(v, 0.0);
    }
}

// ------------------------------------------------------------ table rows

TEST_F(Psf, RowsBeyondTheSixthAreNotRead) {
    std::vector<Coef> rows = constant(kExample);
    rows.push_back({1.0});  // would be a seventh parameter
    rows.push_back({NAN});
    PsfTable{rows}.write(psf);
    mkarf_param.chatter = 2;
    ASSERT_EQ(calculatePsfCorr(), 0);
    const double expected = 1 - std::pow(1 + (10.5 / 5) * (10.5 / 5), -0.5);
    for (double v : mkarf_global.psf_corr) EXPECT_NEAR(v, expected, 1e-12);
    EXPECT_TRUE(log.contains("calculatePsfCorr : No. of Records in psf File --> 8 in Extension  --> PSF_COEF"));
    EXPECT_TRUE(log.contains("calculatePsfCorr : PARAMETER: 6"));
    EXPECT_FALSE(log.contains("calculatePsfCorr : PARAMETER: 7"));
}

TEST_F(Psf, TableWithFewerThanSixRowsIsRefused) {
    std::vector<Coef> rows = constant(kExample);
    rows.pop_back();
    PsfTable{rows}.write(psf);
    EXPECT_EQ(calculatePsfCorr(), 1);
    expectReport("PSF_COEF Extension in " + psf + " File has 5 rows, 6 are needed");
    for (double v : mkarf_global.psf_corr) EXPECT_EQ(v, 0.0);
}

// ---------------------------------------------------------------- logging

TEST_F(Psf, ProgressLinesFollowTheChatter) {
    PsfTable{constant(kExample)}.write(psf);
    std::vector<std::string> lines{"calculatePsfCorr : reading PSF file: " + psf,
                                   "calculatePsfCorr : No. of Records in psf File --> 6 in Extension  --> PSF_COEF"};
    for (int n = 1; n <= 6; ++n) {
        const double value = kExample[static_cast<std::size_t>(n - 1)];
        lines.push_back("calculatePsfCorr : PARAMETER: " + std::to_string(n));
        lines.push_back("calculatePsfCorr : COEF0: " + concat(value));
        lines.push_back("calculatePsfCorr : COEF1: 0");
        lines.push_back("calculatePsfCorr : COEF2: 0");
        lines.push_back("calculatePsfCorr : COEF3: 0");
    }
    lines.push_back("calculatePsfCorr : Maximum radius considering for PSF correction: 10");
    expectLinesAtEachChatter(
        log, mkarf_param.chatter,
        [&] {
            setProfile(std::vector<double>(11, 1.0));
            return calculatePsfCorr();
        },
        shownFrom2To4(lines), true);
}

// ---------------------------------------------------------------- lookup

TEST_F(Psf, CaldbInAnyCaseLooksTheFileUp) {
    const std::string caldb = work / "caldb";
    std::filesystem::create_directories(caldb + "/velkanor/zor");
    std::filesystem::create_directories(caldb + "/data/psf");
    FitsBuilder(caldb + "/velkanor/zor/caldb.indx")
        .emptyPrimary()
        .table("CIF", {{"CAL_DIR", "70A", {}, {"data/psf", "data/psf"}},
                       {"CAL_FILE", "40A", {}, {"old.fits", "psf.fits"}},
                       {"CAL_CNAM", "20A", {}, {"PSF", "PSF"}},
                       {"REF_TIME", "1D", {55197.0, 57000.0}}});
    PsfTable{constant(kExample)}.write(caldb + "/data/psf/psf.fits");
    setenv("CALDB", caldb.c_str(), 1);
    setText(mkarf_global.date_obs, "2016-03-15");
    setText(mkarf_global.time_obs, "12:30:45");
    setText(mkarf_param.psffile, "caldb");
    mkarf_param.chatter = 0;
    ASSERT_EQ(calculatePsfCorr(), 0);
    const std::string found = caldb + "/data/psf/psf.fits";
    EXPECT_STREQ(mkarf_param.psffile, found.c_str());
    EXPECT_TRUE(log.contains("calculatePsfCorr : PSF File --> " + found));
    EXPECT_NEAR(mkarf_global.psf_corr[0], 0.570066, 1e-6);
}

TEST_F(Psf, FailedLookupAddsNoReportOfItsOwn) {
    unsetenv("CALDB");
    setText(mkarf_param.psffile, "CALDB");
    setText(mkarf_global.date_obs, "2016-03-15");
    setText(mkarf_global.time_obs, "00:00:00");
    testing::internal::CaptureStdout();
    EXPECT_EQ(calculatePsfCorr(), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.messages("CRIT"), std::vector<std::string>{"GetCaldbFileName : CALDB Path not set"});
    EXPECT_EQ(readText("error.txt"), "ZORMISC\n");
}

// --------------------------------------------------------------- failures

TEST_F(Psf, OpenAndExtensionFailures) {
    EXPECT_EQ(calculatePsfCorr(), 1);
    expectReport("Error Opening " + psf + " File (no such file)");

    log.clear();
    unlink("error.txt");
    FitsBuilder(psf).emptyPrimary().table("PSF", {{"COEF0", "1D", {1.0}}});
    EXPECT_EQ(calculatePsfCorr(), 1);
    expectReport("Error Moving PSF_COEF Extension in " + psf + " File (no extension named PSF_COEF)");
}

// Column names are matched with their case: coef0 is not COEF0.
TEST_F(Psf, MissingColumnIsNamed) {
    struct Case {
        int column;
        std::string writtenAs;
    };
    for (const Case& c : {Case{0, "coef0"}, Case{1, "COEF_1"}, Case{2, "Coef2"}, Case{3, "C3"}}) {
        SCOPED_TRACE(c.writtenAs);
        log.clear();
        unlink("error.txt");
        PsfTable table{constant(kExample)};
        table.names[static_cast<std::size_t>(c.column)] = c.writtenAs;
        table.write(psf);
        EXPECT_EQ(calculatePsfCorr(), 1);
        expectReport("Error Getting COEF" + std::to_string(c.column) + " Column Name in " + psf + " File");
    }
}

// COEF2 is the fourth column, behind PARNAME; as text it cannot be read as a number.
TEST_F(Psf, UnreadableValueNamesColumnAndNumber) {
    PsfTable table{constant(kExample)};
    table.textColumn = 2;
    table.write(psf);
    EXPECT_EQ(calculatePsfCorr(), 1);
    expectReport("Error Reading COEF2 Column No. 4 in " + psf + " File");
}

TEST_F(Psf, FileWithoutWriteAccessIsRead) {
    PsfTable{constant(kExample)}.write(psf);
    ASSERT_EQ(std::system(("gzip -f '" + psf + "'").c_str()), 0);
    setText(mkarf_param.psffile, psf + ".gz");
    EXPECT_EQ(calculatePsfCorr(), 0);
    EXPECT_NEAR(mkarf_global.psf_corr[3], 0.570066, 1e-6);
}

}  // namespace
