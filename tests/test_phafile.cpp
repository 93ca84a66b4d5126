// The spectrum keywords and the exposure-weighted radial profile of the
// extraction region.
#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "region_profile.h"
#include "spectrum_keywords.h"
#include "fixtures.h"
#include "chatter_table.h"
#include "logcapture.h"
#include "report_matcher.h"

#include <fitsio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

template <std::size_t N>
void setText(char (&field)[N], const std::string& value) {
    ASSERT_LT(value.size(), N);
    std::memcpy(field, value.c_str(), value.size() + 1);
}

// Compresses a file in place (name + ".gz"); CFITSIO opens such a file for
// reading only, so it stands for an input without write permission even
// when the tests run as root.
std::string gzipped(const std::string& path) {
    const std::string command = "gzip -f '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return path + ".gz";
}

// --------------------------------------------------------------- fixtures

std::vector<Keyword> observationKeywords() {
    return {{"DATE-OBS", std::string("2016-03-15")}, {"TIME-OBS", std::string("12:30:45.678")},
            {"DATE-END", std::string("2016-03-16")}, {"TIME-END", std::string("01:02:03")},
            {"TSTART", 1.5e8},                       {"TSTOP", 1.6e8},
            {"RA_PNT", 197.543061802596},            {"DEC_PNT", 32.3575014706625}};
}

// A spectrum file: region map (primary image), SPECTRUM, REG00101.
struct Spectrum {
    long naxis1 = 10;
    long naxis2 = 10;
    std::vector<double> map;  // storage order; empty: all pixels 1 (inside)
    int bitpix = -32;
    std::vector<Keyword> mapKeywords{{"X-OFFSET", 495.0},
                                     {"Y-OFFSET", 495.0},
                                     {"CRPIX1", 116.5},
                                     {"CRPIX2", -1.5}};
    bool emptyPrimary = false;
    std::vector<Keyword> spectrumKeywords = observationKeywords();
    bool spectrumThird = false;  // SPECTRUM behind another table
    bool regionTable = true;
    std::vector<Column> region{{"X", "1D", {500.0}}, {"Y", "1D", {500.0}}};

    void write(const std::string& path) const {
        FitsBuilder file(path);
        if (emptyPrimary) {
            file.emptyPrimary(mapKeywords);
        } else {
            std::vector<double> pixels = map;
            if (pixels.empty()) pixels.assign(static_cast<std::size_t>(naxis1 * naxis2), 1.0);
            file.image(naxis1, naxis2, pixels, mapKeywords, bitpix);
        }
        if (spectrumThird) file.table("GTI", {{"START", "1D", {0.0}}, {"STOP", "1D", {1.0}}});
        file.table("SPECTRUM", {{"CHANNEL", "1J", {1, 2, 3}}, {"COUNTS", "1J", {4, 5, 6}}},
                   spectrumKeywords);
        if (regionTable) file.table("REG00101", region);
    }
};

// A 1000 x 1000 exposure map of `fill`, with some pixels set by their
// storage index y * 1000 + x.
void writeExposure(const std::string& path, double fill, const std::map<long, double>& pixels = {},
                   const std::vector<Keyword>& keywords = {}, long naxis1 = 1000,
                   long naxis2 = 1000) {
    std::vector<double> values(static_cast<std::size_t>(naxis1 * naxis2), fill);
    for (const auto& [index, value] : pixels) values[static_cast<std::size_t>(index)] = value;
    FitsBuilder(path).image(naxis1, naxis2, values, keywords, -32);
}

long at(long x, long y) { return y * 1000 + x; }

// Number of lattice points (x, y), x in [x0, x1), y in [y0, y1), whose
// distance from (sx, sy) rounds to k.
double latticeRing(double sx, double sy, long x0, long x1, long y0, long y1, long k) {
    double n = 0;
    for (long x = x0; x < x1; ++x)
        for (long y = y0; y < y1; ++y)
            if (std::floor(std::hypot(sx - x, sy - y) + 0.5) == k) n += 1;
    return n;
}

class PhaTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("CLICOLOR_FORCE", "1", 1);  // captured reports keep their colour
        setText(mkarf_param.phafile, pha);
        setText(mkarf_param.expofile, "NONE");
        mkarf_param.srcx = -1;
        mkarf_param.srcy = -1;
        mkarf_param.chatter = 1;
    }
    std::vector<std::string> crit() const { return log.messages("CRIT"); }
    // Runs readPhaFile and returns what it wrote to standard output.
    std::string runProfile(int& status) {
        testing::internal::CaptureStdout();
        status = readPhaFile();
        return testing::internal::GetCapturedStdout();
    }
    int runProfile() {
        int status = 0;
        runProfile(status);
        return status;
    }
    void expectReport(const std::string& function, const std::string& message) {
        expectLoggedReport(log, function, message);
    }
    void expectSilentFailure() {
        EXPECT_TRUE(crit().empty());
        EXPECT_FALSE(fileExists("error.txt"));
    }

    TempDir work{true};
    std::string pha = work / "spectrum.pha";
    std::string expo = work / "expo.img";
    LogCapture log;
};

// ------------------------------------------------------------- keywords

TEST_F(PhaTest, KeywordsAreReadFromSpectrumWhereverItLies) {
    for (bool third : {false, true}) {
        SCOPED_TRACE(third ? "SPECTRUM third" : "SPECTRUM second");
        mkarf_global = MkarfGlobal{};
        Spectrum s;
        s.spectrumThird = third;
        s.write(pha);
        ASSERT_EQ(readPhaKeyWords(), 0);
        const MkarfGlobal& g = mkarf_global;
        EXPECT_STREQ(g.date_obs, "2016-03-15");
        EXPECT_STREQ(g.time_obs, "12:30:45.678");
        EXPECT_STREQ(g.date_end, "2016-03-16");
        EXPECT_STREQ(g.time_end, "01:02:03");
        EXPECT_EQ(g.tstart, 1.5e8);
        EXPECT_EQ(g.tstop, 1.6e8);
        EXPECT_EQ(g.ra_pnt, 197.543061802596);
        EXPECT_EQ(g.dec_pnt, 32.3575014706625);
    }
}

TEST_F(PhaTest, KeywordsLogNothingOnSuccess) {
    mkarf_param.chatter = 4;
    Spectrum().write(pha);
    ASSERT_EQ(readPhaKeyWords(), 0);
    EXPECT_TRUE(log.records().empty());
}

TEST_F(PhaTest, KeywordsAreReadFromAFileWithoutWriteAccess) {
    Spectrum().write(pha);
    setText(mkarf_param.phafile, gzipped(pha));
    EXPECT_EQ(readPhaKeyWords(), 0);
    EXPECT_STREQ(mkarf_global.time_end, "01:02:03");
}

// Each keyword is mandatory; the ones before a missing one are stored.
TEST_F(PhaTest, MissingKeywordIsReportedAndEndsTheReading) {
    const std::vector<Keyword> all = observationKeywords();
    for (std::size_t missing = 0; missing < all.size(); ++missing) {
        SCOPED_TRACE(all[missing].name);
        mkarf_global = MkarfGlobal{};
        log.clear();
        unlink("error.txt");
        Spectrum s;
        s.spectrumKeywords.erase(s.spectrumKeywords.begin() + static_cast<long>(missing));
        s.write(pha);
        EXPECT_EQ(readPhaKeyWords(), 1);
        expectReport("readPhaKeyWords",
                     "Error Reading keyword " + all[missing].name + " in" + pha + " File (keyword not found)");
        const bool stored[8] = {mkarf_global.date_obs[0] != 0, mkarf_global.time_obs[0] != 0,
                                mkarf_global.date_end[0] != 0, mkarf_global.time_end[0] != 0,
                                mkarf_global.tstart != 0,      mkarf_global.tstop != 0,
                                mkarf_global.ra_pnt != 0,      mkarf_global.dec_pnt != 0};
        for (std::size_t k = 0; k < all.size(); ++k) EXPECT_EQ(stored[k], k < missing) << k;
    }
}

TEST_F(PhaTest, KeywordOpenAndExtensionFailures) {
    EXPECT_EQ(readPhaKeyWords(), 1);
    expectReport("readPhaKeyWords", "Error Opening " + pha + " File (no such file)");

    unlink("error.txt");
    log.clear();
    FitsBuilder(pha).emptyPrimary().table("OTHER", {{"A", "1D", {1.0}}});
    EXPECT_EQ(readPhaKeyWords(), 1);
    expectReport("readPhaKeyWords", "Error Moving SPECTRUM Extension in " + pha + " File (no extension named SPECTRUM)");
}

// The date keywords in each form, from the SPECTRUM header or the primary
// one, and every kind of value refused. A refused value ends the reading
// before its field is written.
TEST_F(PhaTest, DateAndTimeForms) {
    const std::string forms = "is not of the form YYYY-MM-DD, YYYY-MM-DDThh:mm:ss[.fff] or DD/MM/YY";
    struct Case {
        std::string what;
        std::map<std::string, std::string> spectrum;  // changed SPECTRUM keywords, "" removes one
        std::vector<Keyword> primary;                 // added to the primary header
        // accepted: the four fields
        std::string dateObs = "", timeObs = "", dateEnd = "", timeEnd = "";
        // refused: keyword and value named, and the rest of the message
        std::string keyword = "", value = "", reason = "";
    };
    const std::string ok[] = {"2016-03-15", "12:30:45.678", "2016-03-16", "01:02:03"};
    const Case cases[] = {
        {"split form", {}, {}, ok[0], ok[1], ok[2], ok[3]},
        {"combined, no time keyword",
         {{"DATE-OBS", "2016-01-02T16:12:05"}, {"TIME-OBS", ""},
          {"DATE-END", "2016-01-02T21:08:54.25"}, {"TIME-END", ""}},
         {}, "2016-01-02", "16:12:05", "2016-01-02", "21:08:54.25"},
        {"combined, time keyword ignored",
         {{"DATE-OBS", "2016-01-02T16:12:05"}, {"TIME-OBS", "99:99:99"}},
         {}, "2016-01-02", "16:12:05", ok[2], ok[3]},
        {"combined, time filling its field",
         {{"DATE-OBS", "2016-01-02T16:12:05.1234567890"}},
         {}, "2016-01-02", "16:12:05.1234567890", ok[2], ok[3]},
        {"DD/MM/YY", {{"DATE-OBS", "31/05/96"}, {"TIME-OBS", "04:33:35"}, {"DATE-END", "01/06/96"}},
         {}, "1996-05-31", "04:33:35", "1996-06-01", ok[3]},
        {"all from the primary header",
         {{"DATE-OBS", ""}, {"TIME-OBS", ""}, {"DATE-END", ""}, {"TIME-END", ""}, {"TSTART", ""}},
         {{"DATE-OBS", std::string("2012-05-14T03:27:43")}, {"DATE-END", std::string("2012-05-14")},
          {"TIME-END", std::string("15:30:06")}, {"TSTART", 4.5e8}},
         "2012-05-14", "03:27:43", "2012-05-14", "15:30:06"},
        {"SPECTRUM before the primary header",
         {{"TIME-OBS", ""}},
         {{"DATE-OBS", std::string("2012-05-14")}, {"TIME-OBS", std::string("03:27:43")}},
         ok[0], "03:27:43", ok[2], ok[3]},
        {"time filling its field", {{"TIME-OBS", "12:30:45.1234567890"}}, {}, ok[0],
         "12:30:45.1234567890", ok[2], ok[3]},
        {"29 February of a leap year", {{"DATE-OBS", "2016-02-29"}}, {}, "2016-02-29", ok[1], ok[2], ok[3]},
        // refused
        {"wrong form", {{"DATE-OBS", "2016-1-2"}}, {}, "", "", "", "", "DATE-OBS", "2016-1-2", forms},
        {"combined, wrong form", {{"DATE-END", "2016-03-16T01:02"}}, {}, ok[0], ok[1], "", "",
         "DATE-END", "2016-03-16T01:02", forms},
        {"no digits", {{"DATE-OBS", "9999-99-99"}}, {}, "", "", "", "", "DATE-OBS", "9999-99-99",
         "is not a real date: month 99 is not 1 to 12"},
        {"month 13", {{"DATE-END", "2016-13-01"}}, {}, ok[0], ok[1], "", "", "DATE-END", "2016-13-01",
         "is not a real date: month 13 is not 1 to 12"},
        {"30 February", {{"DATE-OBS", "2016-02-30"}}, {}, "", "", "", "", "DATE-OBS", "2016-02-30",
         "is not a real date: February 2016 has no day 30"},
        {"29 February of another year", {{"DATE-OBS", "29/02/95"}}, {}, "", "", "", "", "DATE-OBS",
         "29/02/95", "is not a real date: February 1995 has no day 29"},
        {"hour 24", {{"TIME-OBS", "24:00:00"}}, {}, ok[0], "", "", "", "TIME-OBS", "24:00:00",
         "is not a real time: hour 24 is not 0 to 23"},
        {"combined, hour 24", {{"DATE-OBS", "2016-03-15T24:00:00"}}, {}, "", "", "", "", "DATE-OBS",
         "2016-03-15T24:00:00", "is not a real time: hour 24 is not 0 to 23"},
        {"time of another form", {{"TIME-END", "01:02"}}, {}, ok[0], ok[1], ok[2], "", "TIME-END",
         "01:02", "is not of the form hh:mm:ss[.fff]"},
        {"time keyword wanted, in the primary header of another form",
         {{"TIME-OBS", ""}}, {{"TIME-OBS", std::string("3h")}}, ok[0], "", "", "", "TIME-OBS", "3h",
         "is not of the form hh:mm:ss[.fff]"},
        {"fraction too long", {{"TIME-END", "12:00:00.00000000001"}}, {}, ok[0], ok[1], ok[2], "",
         "TIME-END", "12:00:00.00000000001",
         "has 20 characters, more than the 19 its field holds"},
        {"combined, fraction too long", {{"DATE-END", "2016-03-16T12:00:00.00000000001"}}, {}, ok[0],
         ok[1], "", "", "DATE-END", "2016-03-16T12:00:00.00000000001",
         "has a time of 20 characters, more than the 19 its field holds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mkarf_global = MkarfGlobal{};
        log.clear();
        unlink("error.txt");
        Spectrum s;
        std::vector<Keyword> keywords;
        for (const Keyword& k : s.spectrumKeywords) {
            const auto changed = c.spectrum.find(k.name);
            if (changed == c.spectrum.end()) {
                keywords.push_back(k);
            } else if (!changed->second.empty()) {
                keywords.push_back({k.name, changed->second});
            }
        }
        s.spectrumKeywords = keywords;
        s.mapKeywords.insert(s.mapKeywords.end(), c.primary.begin(), c.primary.end());
        s.write(pha);
        const MkarfGlobal& g = mkarf_global;
        if (c.keyword.empty()) {
            EXPECT_EQ(readPhaKeyWords(), 0);
            EXPECT_TRUE(crit().empty());
        } else {
            EXPECT_EQ(readPhaKeyWords(), 1);
            expectReport("readPhaKeyWords", "Value '" + c.value + "' of keyword " + c.keyword +
                                                " in " + pha + " File " + c.reason);
        }
        EXPECT_STREQ(g.date_obs, c.dateObs.c_str());
        EXPECT_STREQ(g.time_obs, c.timeObs.c_str());
        EXPECT_STREQ(g.date_end, c.dateEnd.c_str());
        EXPECT_STREQ(g.time_end, c.timeEnd.c_str());
        if (c.keyword.empty()) {
            EXPECT_EQ(g.tstart, c.what == "all from the primary header" ? 4.5e8 : 1.5e8);
        }
    }
}

namespace {

using KeyValue = decltype(Keyword::value);

// The spectrum with some SPECTRUM keywords given other values.
Spectrum withKeywords(const std::map<std::string, KeyValue>& changed) {
    Spectrum s;
    for (Keyword& k : s.spectrumKeywords)
        if (const auto found = changed.find(k.name); found != changed.end()) k.value = found->second;
    return s;
}

}  // namespace

// The four number keywords hold numbers: the library would read a logical T
// as 1 and a quoted '12.5' as 12.5. Integers are numbers; a text no number
// can be read from keeps its read failure. A refused value leaves its field
// unwritten.
TEST_F(PhaTest, NumberKeywordsOfAnotherTypeAreRefused) {
    struct Case {
        std::string what;
        std::string keyword;
        KeyValue value;  // "" removes it from SPECTRUM, into the primary header below
        std::string message;   // "" when accepted; else after "readPhaKeyWords : "
        bool primary = false;
    };
    const std::string in = " in " + pha + " File ";
    const Case cases[] = {
        {"logical TSTART", "TSTART", true, "Value 'T' of keyword TSTART" + in + "is a logical value, not a number"},
        {"logical DEC_PNT", "DEC_PNT", false, "Value 'F' of keyword DEC_PNT" + in + "is a logical value, not a number"},
        {"quoted number TSTOP", "TSTOP", std::string("1.6e8"),
         "Value '1.6e8' of keyword TSTOP" + in + "is a text string, not a number"},
        {"logical RA_PNT in the primary header", "RA_PNT", true,
         "Value 'T' of keyword RA_PNT" + in + "is a logical value, not a number", true},
        {"text of no number keeps its read failure", "RA_PNT", std::string("abc"),
         "Error Reading keyword RA_PNT in" + pha + " File (keyword value is not a number)"},
        {"integer TSTART", "TSTART", 150000000L, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mkarf_global = MkarfGlobal{};
        log.clear();
        unlink("error.txt");
        Spectrum s = withKeywords({{c.keyword, c.value}});
        if (c.primary) {
            s.spectrumKeywords.erase(std::remove_if(s.spectrumKeywords.begin(), s.spectrumKeywords.end(),
                                                    [&](const Keyword& k) { return k.name == c.keyword; }),
                                     s.spectrumKeywords.end());
            s.mapKeywords.push_back({c.keyword, c.value});
        }
        s.write(pha);
        const std::string before = readText(pha);
        const MkarfGlobal& g = mkarf_global;
        if (c.message.empty()) {
            EXPECT_EQ(readPhaKeyWords(), 0);
            EXPECT_TRUE(crit().empty());
            EXPECT_EQ(g.tstart, 1.5e8);
        } else {
            EXPECT_EQ(readPhaKeyWords(), 1);
            expectReport("readPhaKeyWords", c.message);
            const std::map<std::string, double> after = {
                {"TSTART", g.tstart}, {"TSTOP", g.tstop}, {"RA_PNT", g.ra_pnt}, {"DEC_PNT", g.dec_pnt}};
            EXPECT_EQ(after.at(c.keyword), 0.0);
        }
        EXPECT_TRUE(readText(pha) == before) << "the spectrum was changed";
    }
}

// An end before the start is warned about in one line naming both; the
// keywords are kept and the reading succeeds.
TEST_F(PhaTest, EndBeforeStartIsWarnedAbout) {
    struct Case {
        std::string what;
        std::map<std::string, KeyValue> changed;
        std::vector<std::string> warnings;  // after "readPhaKeyWords : "
    };
    const std::string in = " in " + pha + " File";
    const Case cases[] = {
        {"in order", {}, {}},
        {"equal instants and times", {{"DATE-END", std::string("2016-03-15")}, {"TIME-END", std::string("12:30:45.678")},
                                      {"TSTOP", 1.5e8}}, {}},
        {"end a day early", {{"DATE-END", std::string("2016-03-14")}},
         {"DATE-END 2016-03-14T01:02:03 lies before DATE-OBS 2016-03-15T12:30:45.678" + in}},
        {"end a fraction of a second early, combined",
         {{"DATE-END", std::string("2016-03-15T12:30:45.67")}},
         {"DATE-END 2016-03-15T12:30:45.67 lies before DATE-OBS 2016-03-15T12:30:45.678" + in}},
        {"TSTOP before TSTART", {{"TSTOP", 1.49999999e8}},
         {"TSTOP 149999999 lies before TSTART 150000000" + in}},
        {"both", {{"DATE-END", std::string("2016-03-15")}, {"TSTOP", 1.0}},
         {"DATE-END 2016-03-15T01:02:03 lies before DATE-OBS 2016-03-15T12:30:45.678" + in,
          "TSTOP 1 lies before TSTART 150000000" + in}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mkarf_global = MkarfGlobal{};
        log.clear();
        unlink("error.txt");
        withKeywords(c.changed).write(pha);
        const std::string before = readText(pha);
        EXPECT_EQ(readPhaKeyWords(), 0);
        EXPECT_TRUE(crit().empty());
        EXPECT_FALSE(fileExists("error.txt"));
        std::vector<std::string> expected;
        for (const std::string& w : c.warnings) expected.push_back("readPhaKeyWords : " + w);
        EXPECT_EQ(log.messages("WARN"), expected);
        EXPECT_TRUE(readText(pha) == before) << "the spectrum was changed";
    }
}

// ---------------------------------------------------------------- profile

// A 10 x 10 box centred on the source, no exposure map. Ring counts by hand:
// rings 0 to 4 lie inside; ring 5 has 28 points (r^2 = 25, 26, 29), of which
// the 8 with |dx|, |dy| <= 4 are inside; ring 6 has 40 points (32, 34, 36,
// 37, 40, 41), 4 inside; ring 7 (45 to 53) has 40 points, 10 of them with a
// coordinate +7 beyond the square visited (x < floor(500 + 7.07) = 507),
// none inside.
TEST_F(PhaTest, CentredTenByTenBoxGivesMaxRadiusSevenAndRingFractions) {
    Spectrum().write(pha);
    mkarf_global.vign_applied = 1.0;
    ASSERT_EQ(runProfile(), 0);
    const MkarfGlobal& g = mkarf_global;
    EXPECT_EQ(g.vign_applied, 0.0);
    EXPECT_EQ(g.src_x, 500.0);
    EXPECT_EQ(g.src_y, 500.0);
    EXPECT_EQ(g.max_radius, 7.0);
    const std::vector<double> expected{1, 1, 1, 1, 1, 8.0 / 28, 4.0 / 40, 0.0 / 30};
    ASSERT_EQ(g.radial_profile.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_DOUBLE_EQ(g.radial_profile[k], expected[k]) << k;
    EXPECT_EQ(crpix1, 116.5);
    EXPECT_EQ(crpix2, -1.5);
}

TEST_F(PhaTest, ReferencePixelIsPrintedWhateverTheChatter) {
    Spectrum().write(pha);
    mkarf_param.chatter = 0;
    int status = 0;
    EXPECT_EQ(runProfile(status), "korvex= 116.500000-1.500000");
    EXPECT_EQ(status, 0);
}

// A source on a pixel corner has no grid position within half a pixel:
// ring 0 is empty (count taken as 1, fraction 0) and ring 1 holds the four
// pixels at 0.71.
TEST_F(PhaTest, SourceOnAPixelCornerHasAnEmptyCentre) {
    Spectrum().write(pha);
    mkarf_param.srcx = 500.5;
    mkarf_param.srcy = 500.5;
    ASSERT_EQ(runProfile(), 0);
    ASSERT_GE(mkarf_global.radial_profile.size(), 2u);
    EXPECT_EQ(mkarf_global.radial_profile[0], 0.0);
    EXPECT_EQ(mkarf_global.radial_profile[1], 1.0);
}

// The outermost ring is a fraction like the others. Box x 499..510, y
// 499..501 around (500.4, 500): D = sqrt(9.6^2 + 1) = 9.65, max_radius 9.
// The inside pixels are (500 + k, 500), one in each ring k = 0..9.
TEST_F(PhaTest, OutermostRingIsNormalisedLikeTheOthers) {
    Spectrum s;
    s.naxis1 = 11;
    s.naxis2 = 2;
    s.mapKeywords = {{"X-OFFSET", 499.0}, {"Y-OFFSET", 499.0}, {"CRPIX1", 1.0}, {"CRPIX2", 1.0}};
    s.write(pha);
    mkarf_param.srcx = 500.4;
    mkarf_param.srcy = 500;
    ASSERT_EQ(runProfile(), 0);
    const MkarfGlobal& g = mkarf_global;
    ASSERT_EQ(g.max_radius, 9.0);
    ASSERT_EQ(g.radial_profile.size(), 10u);
    // the square visited: x from floor(500.4 - 9.65) = 490 to 510, y from 490 to 509
    for (long k = 0; k <= 9; ++k) {
        const double ring = latticeRing(500.4, 500, 490, 510, 490, 509, k);
        ASSERT_GT(ring, 0);
        EXPECT_DOUBLE_EQ(g.radial_profile[static_cast<std::size_t>(k)], 1.0 / ring) << k;
    }
    EXPECT_LT(g.radial_profile[9], 0.1);
}

TEST_F(PhaTest, AllNegativeRegionGivesZeroProfile) {
    Spectrum s;
    s.map.assign(100, -1.0);
    s.write(pha);
    ASSERT_EQ(runProfile(), 0);
    ASSERT_EQ(mkarf_global.radial_profile.size(), 8u);
    for (double v : mkarf_global.radial_profile) EXPECT_EQ(v, 0.0);
}

TEST_F(PhaTest, SourcePositionFromParametersOrRegion) {
    Spectrum s;
    s.region = {{"X", "1D", {501.25}}, {"Y", "1D", {498.5}}};
    struct Case {
        double srcx, srcy, x, y;
    };
    for (const Case& c : {Case{-1, 250, 501.25, 250}, Case{0, -0.5, 0, 498.5},
                          Case{1000, 1000, 1000, 1000}, Case{-1, -1, 501.25, 498.5}}) {
        SCOPED_TRACE(testing::Message() << c.srcx << ", " << c.srcy);
        s.write(pha);
        mkarf_param.srcx = c.srcx;
        mkarf_param.srcy = c.srcy;
        EXPECT_EQ(runProfile(), 0);
        EXPECT_EQ(mkarf_global.src_x, c.x);
        EXPECT_EQ(mkarf_global.src_y, c.y);
    }
}

// Beyond 1000 (or below 0 after the region's position was taken) the
// source is off the grid: the step fails without a report, after every
// read up to CRPIX2.
TEST_F(PhaTest, SourceOffTheGridFailsSilently) {
    struct Case {
        double srcx, srcy, regionX;
    };
    for (const Case& c : {Case{1000.001, 500, 500}, Case{500, 1000.5, 500}, Case{-1, 500, -3},
                          Case{NAN, 500, 500}}) {
        SCOPED_TRACE(testing::Message() << c.srcx << ", " << c.srcy << ", " << c.regionX);
        Spectrum s;
        s.region = {{"X", "1D", {c.regionX}}, {"Y", "1D", {500.0}}};
        s.write(pha);
        mkarf_param.srcx = c.srcx;
        mkarf_param.srcy = c.srcy;
        int status = 0;
        EXPECT_EQ(runProfile(status), "korvex= 116.500000-1.500000");
        EXPECT_EQ(status, 1);
        expectSilentFailure();
    }
}

// Real extractor layout: float map with -1 outside a circle, REG00101 with
// variable-length X and Y columns, negative CRPIX2. No pixel lies within
// half a pixel of the source ((474, 544) is 0.501 away); rings 1 to 25 lie
// inside the circle (R = 27.31 around the source) and the box; beyond 27.31
// nothing is inside.
TEST_F(PhaTest, ExtractorRegionMapWithVariableLengthColumns) {
    const double cx = 474.2914315153501, cy = 544.4079280547542, radius = 27.31086386075909;
    Spectrum s;
    s.naxis1 = 55;
    s.naxis2 = 54;
    s.mapKeywords = {{"X-OFFSET", 447L}, {"Y-OFFSET", 518L}, {"CRPIX1", 54.5}, {"CRPIX2", -16.5}};
    for (long l = 0; l < s.naxis2; ++l)
        for (long c = 0; c < s.naxis1; ++c)
            s.map.push_back(std::hypot(447 + c - cx, 518 + l - cy) <= radius ? 14.0 : -1.0);
    s.region = {{"X", "1PD(1)", {cx}},
                {"Y", "1PD(1)", {cy}},
                {"SHAPE", "16A", {}, {"CIRCLE"}},
                {"R", "1PD(1)", {radius}}};
    s.write(pha);
    int status = 0;
    EXPECT_EQ(runProfile(status), "korvex= 54.500000-16.500000");
    ASSERT_EQ(status, 0);
    const MkarfGlobal& g = mkarf_global;
    EXPECT_EQ(g.src_x, cx);
    EXPECT_EQ(g.src_y, cy);
    // farthest corner (502, 572)
    EXPECT_EQ(g.max_radius, std::floor(std::hypot(502 - cx, 572 - cy)));
    ASSERT_EQ(g.radial_profile.size(), 40u);
    EXPECT_EQ(g.radial_profile[0], 0.0);
    for (std::size_t k = 1; k <= 25; ++k) EXPECT_EQ(g.radial_profile[k], 1.0) << k;
    for (std::size_t k = 26; k <= 27; ++k) {
        EXPECT_GT(g.radial_profile[k], 0.0) << k;
        EXPECT_LT(g.radial_profile[k], 1.0) << k;
    }
    for (std::size_t k = 28; k < 40; ++k) EXPECT_EQ(g.radial_profile[k], 0.0) << k;
}

TEST_F(PhaTest, IntegerRegionMapWithUndefinedPixelsCountsThemInside) {
    Spectrum s;
    s.bitpix = 16;
    s.map.assign(100, 1.0);
    for (long c = 0; c < 10; ++c) s.map[static_cast<std::size_t>(6 * 10 + c)] = -1;  // y = 501
    s.mapKeywords.push_back({"BLANK", -1L});
    s.write(pha);
    ASSERT_EQ(runProfile(), 0);
    // BLANK = -1 marks the row y = 501 as undefined, read as 0: inside
    EXPECT_EQ(mkarf_global.radial_profile[1], 1.0);
}

// --------------------------------------------------------- exposure map

// Exposure 2 everywhere, 4 at (x 501, y 500), which the region map marks as
// outside: ring 1 keeps seven pixels of weight 0.5, i.e. 3.5 / 8. Reading
// either grid transposed would give 4 / 8.
TEST_F(PhaTest, ExposureMapWeightsTheRingsAndStaysAlignedWithTheRegion) {
    writeExposure(expo, 2.0, {{at(501, 500), 4.0}});
    setText(mkarf_param.expofile, expo);
    mkarf_param.chatter = 3;
    Spectrum s;
    s.map.assign(100, 1.0);
    s.map[static_cast<std::size_t>(5 * 10 + 6)] = -1.0;  // c 6, l 5: x 501, y 500
    s.write(pha);
    ASSERT_EQ(runProfile(), 0);
    const MkarfGlobal& g = mkarf_global;
    EXPECT_EQ(g.vign_applied, 0.0);
    EXPECT_EQ(g.radial_profile[0], 0.5);
    EXPECT_EQ(g.radial_profile[1], 3.5 / 8);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "readPhaFile : Reading Exposure file:  " + expo,
                                  "readPhaFile : Minimum Exposure:  2",
                                  "readPhaFile : Maximum Exposure:  4",
                                  "readPhaFile : Reading PHA file:  " + pha}));
}

// The map is read as floats only where its pixels are floats as stored; a
// map of doubles, of integers or of scaled floats gives the profile and the
// extremes of its values all the same.
TEST_F(PhaTest, ExposureMapOfEveryPixelTypeGivesTheSameProfile) {
    struct Case {
        const char* what;
        int bitpix;
        double scale;  // BSCALE written, the stored values divided by it; 1: none
    };
    const Case cases[] = {{"32-bit floats", -32, 1}, {"64-bit floats", -64, 1}, {"32-bit integers", 32, 1},
                          {"16-bit integers", 16, 1}, {"scaled 32-bit floats", -32, 0.5}};
    setText(mkarf_param.expofile, expo);
    mkarf_param.chatter = 2;
    std::vector<double> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> stored(1000 * 1000, 6.0 / c.scale);
        stored[static_cast<std::size_t>(at(501, 500))] = 12.0 / c.scale;
        stored[static_cast<std::size_t>(at(10, 10))] = 3.0 / c.scale;
        std::vector<Keyword> keywords;
        if (c.scale != 1) keywords.push_back({"BSCALE", c.scale});
        FitsBuilder(expo).image(1000, 1000, stored, keywords, c.bitpix);
        Spectrum().write(pha);
        log.clear();
        mkarf_global = MkarfGlobal{};
        ASSERT_EQ(runProfile(), 0);
        const std::vector<std::string> messages = log.messages();
        EXPECT_NE(std::find(messages.begin(), messages.end(), "readPhaFile : Minimum Exposure:  3"), messages.end());
        EXPECT_NE(std::find(messages.begin(), messages.end(), "readPhaFile : Maximum Exposure:  12"), messages.end());
        EXPECT_EQ(mkarf_global.radial_profile[1], (7 * 0.5 + 1.0) / 8);  // one of the eight pixels at 12
        if (expected.empty())
            expected = mkarf_global.radial_profile;
        else
            EXPECT_EQ(mkarf_global.radial_profile, expected);
    }
}

TEST_F(PhaTest, ProgressLinesFollowTheChatter) {
    Spectrum().write(pha);
    const std::vector<std::string> lines{"readPhaFile : Minimum Exposure:  1",
                                         "readPhaFile : Maximum Exposure:  1",
                                         "readPhaFile : Reading PHA file:  " + pha};
    expectLinesAtEachChatter(log, mkarf_param.chatter, [&] { return runProfile(); }, shownFrom2To4(lines), true);
}

TEST_F(PhaTest, VignappTrueSetsTheFlagWhateverTheChatter) {
    Spectrum().write(pha);
    struct Case {
        std::vector<Keyword> keywords;
        int chatter;
        double applied;
        bool noted;
    };
    const Case cases[] = {{{{"VIGNAPP", true}}, 0, 1.0, false},
                          {{{"VIGNAPP", true}}, 2, 1.0, true},
                          {{{"VIGNAPP", std::string("t")}}, 4, 1.0, true},
                          {{{"VIGNAPP", false}}, 2, 0.0, false},
                          {{}, 2, 0.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.keywords.size() << " keywords, chatter " << c.chatter);
        mkarf_global = MkarfGlobal{};
        log.clear();
        writeExposure(expo, 3.0, {}, c.keywords);
        setText(mkarf_param.expofile, expo);
        mkarf_param.chatter = c.chatter;
        ASSERT_EQ(runProfile(), 0);
        EXPECT_EQ(mkarf_global.vign_applied, c.applied);
        EXPECT_EQ(log.messages("ERROR"),
                  c.noted ? std::vector<std::string>{"readPhaFile : Vignetting already applied "}
                          : std::vector<std::string>{});
        EXPECT_EQ(mkarf_global.radial_profile[0], 1.0);
    }
}

// A box wider than the columns taken at a time, a source between pixels, an
// exposure that differs from pixel to pixel and a region with holes: the
// profile is the same to the last bit on one thread and on three.
TEST_F(PhaTest, ProfileIsTheSameOnAnyNumberOfThreads) {
    std::map<long, double> exposure;
    for (long y = 460; y < 520; ++y)
        for (long x = 470; x < 530; ++x) exposure[at(x, y)] = 1.0 + ((x * 7 + y * 13) % 17) / 3.0;
    writeExposure(expo, 2.0, exposure);
    setText(mkarf_param.expofile, expo);
    Spectrum s;
    s.naxis1 = 41;
    s.naxis2 = 37;
    s.mapKeywords = {{"X-OFFSET", 478.0}, {"Y-OFFSET", 471.0}, {"CRPIX1", 1.0}, {"CRPIX2", 1.0}};
    s.map.assign(static_cast<std::size_t>(41 * 37), 1.0);
    for (std::size_t i = 0; i < s.map.size(); i += 5) s.map[i] = -1.0;
    s.region = {{"X", "1D", {497.3}}, {"Y", "1D", {489.6}}};
    s.write(pha);

    std::vector<std::vector<double>> profiles;
    for (const char* threads : {"1", "3"}) {
        setenv("ZORMKARF_THREADS", threads, 1);
        ASSERT_EQ(runProfile(), 0) << threads;
        profiles.push_back(mkarf_global.radial_profile);
    }
    unsetenv("ZORMKARF_THREADS");
    ASSERT_EQ(profiles[0].size(), 29u);  // the farthest corner, (519, 471), lies 28.6 away
    EXPECT_TRUE(std::any_of(profiles[0].begin(), profiles[0].end(), [](double v) { return v > 0 && v < 1; }));
    for (std::size_t k = 0; k < profiles[0].size(); ++k) {
        std::uint64_t one = 0;
        std::uint64_t three = 0;
        std::memcpy(&one, &profiles[0][k], sizeof one);
        std::memcpy(&three, &profiles[1][k], sizeof three);
        EXPECT_EQ(one, three) << "ring " << k;
    }
}

TEST_F(PhaTest, ThreadCountThatIsNoNumberIsRefused) {
    Spectrum().write(pha);
    setenv("ZORMKARF_THREADS", "many", 1);
    EXPECT_EQ(runProfile(), 1);
    unsetenv("ZORMKARF_THREADS");
    expectReport("readPhaFile", "ZORMKARF_THREADS is \"many\", not a number of threads from 1 to 1024");
}

// An exposure map gives relative exposure only with a finite positive
// maximum, and a profile only with such exposure inside the extraction
// region; non-finite pixels are no exposure. Both files are only read.
TEST_F(PhaTest, ExposureMapWithoutExposureIsRefused) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const std::string none = "Exposure map in " + expo + " File holds no finite positive exposure";
    const std::string outside = none + " inside the extraction region of " + pha + " File";
    struct Case {
        std::string what;
        double fill;
        std::map<long, double> pixels;
        std::string message;  // "" when accepted
        long outsidePixel = -1;  // region map pixel (storage index) marked outside
    };
    const Case cases[] = {
        {"zero everywhere", 0.0, {}, none},
        {"NaN everywhere", nan, {}, none},
        {"negative and NaN", -2.0, {{at(500, 500), nan}}, none},
        {"minus infinity and zero", 0.0, {{at(500, 500), -inf}}, none},
        {"exposure only outside the region box", 0.0, {{at(100, 100), 5.0}}, outside},
        {"exposure only where the region map is outside", 0.0, {{at(500, 500), 3.0}}, outside, 5 * 10 + 5},
        {"one exposed pixel inside, NaN elsewhere", nan, {{at(500, 500), 3.0}}, ""},
    };
    mkarf_param.chatter = 2;
    setText(mkarf_param.expofile, expo);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        unlink("error.txt");
        mkarf_global = MkarfGlobal{};
        Spectrum s;
        if (c.outsidePixel >= 0) {
            s.map.assign(100, 1.0);
            s.map[static_cast<std::size_t>(c.outsidePixel)] = -1.0;
        }
        s.write(pha);
        writeExposure(expo, c.fill, c.pixels);
        const std::string spectrum = readText(pha);
        const std::string map = readText(expo);
        if (c.message.empty()) {
            ASSERT_EQ(runProfile(), 0);
            EXPECT_TRUE(crit().empty());
            EXPECT_EQ(mkarf_global.radial_profile.at(0), 1.0);  // the source's own pixel, at the maximum
        } else {
            EXPECT_EQ(runProfile(), 1);
            expectReport("readPhaFile", c.message);
        }
        EXPECT_TRUE(readText(pha) == spectrum) << "the spectrum was changed";
        EXPECT_TRUE(readText(expo) == map) << "the exposure map was changed";
    }
}

TEST_F(PhaTest, InputsWithoutWriteAccessAreRead) {
    writeExposure(expo, 5.0, {}, {{"VIGNAPP", true}});
    Spectrum().write(pha);
    setText(mkarf_param.expofile, gzipped(expo));
    setText(mkarf_param.phafile, gzipped(pha));
    ASSERT_EQ(runProfile(), 0);
    EXPECT_EQ(mkarf_global.vign_applied, 1.0);
    EXPECT_EQ(mkarf_global.max_radius, 7.0);
}

TEST_F(PhaTest, ExposureMapOfAnotherSizeIsRefused) {
    Spectrum().write(pha);
    setText(mkarf_param.expofile, expo);
    struct Case {
        long naxis1, naxis2;
        std::string shape;
    };
    for (const Case& c : {Case{999, 1000, "999 x 1000 pixels"}, Case{1000, 1024, "1000 x 1024 pixels"}}) {
        SCOPED_TRACE(c.shape);
        log.clear();
        unlink("error.txt");
        writeExposure(expo, 1.0, {}, {}, c.naxis1, c.naxis2);
        EXPECT_EQ(runProfile(), 1);
        expectReport("readPhaFile", "Exposure map image in " + expo + " File is " + c.shape +
                                        ", the sky grid needs 1000 x 1000");
    }
    log.clear();
    unlink("error.txt");
    FitsBuilder(expo).emptyPrimary();
    EXPECT_EQ(runProfile(), 1);
    expectReport("readPhaFile",
                 "Exposure map image in " + expo + " File is empty, the sky grid needs 1000 x 1000");
}

TEST_F(PhaTest, ExposureMapFailures) {
    Spectrum().write(pha);
    setText(mkarf_param.expofile, expo);
    EXPECT_EQ(runProfile(), 1);
    expectReport("readPhaFile", "Error Opening " + expo + " File (no such file)");

    // a map whose data end early: the header is fine, the pixels are not
    log.clear();
    unlink("error.txt");
    writeExposure(expo, 1.0);
    ASSERT_EQ(truncate(expo.c_str(), 2880 * 10), 0);
    EXPECT_EQ(runProfile(), 1);
    expectReport("readPhaFile", "Error Reading Image in " + expo);
}

// --------------------------------------------------------- region box

TEST_F(PhaTest, RegionBoxLeavingTheGridIsRefused) {
    struct Case {
        double xOffset, yOffset;
        long naxis1, naxis2;
        bool accepted;
        std::string shown;  // offsets as the message prints them
    };
    const Case cases[] = {{-1, 495, 10, 10, false, "X-OFFSET -1, Y-OFFSET 495"},
                          {-0.5, 495, 10, 10, false, "X-OFFSET -0.5, Y-OFFSET 495"},
                          {995, 495, 10, 10, false, "X-OFFSET 995, Y-OFFSET 495"},
                          {495, 991.5, 10, 9, false, "X-OFFSET 495, Y-OFFSET 991.5"},
                          {990, 990, 10, 10, true, ""},
                          {0, 0, 1000, 1000, true, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.xOffset << ", " << c.yOffset);
        log.clear();
        unlink("error.txt");
        Spectrum s;
        s.naxis1 = c.naxis1;
        s.naxis2 = c.naxis2;
        s.mapKeywords = {{"X-OFFSET", c.xOffset}, {"Y-OFFSET", c.yOffset}, {"CRPIX1", 1.0},
                         {"CRPIX2", 1.0}};
        s.region = {{"X", "1D", {995.0}}, {"Y", "1D", {995.0}}};
        s.write(pha);
        if (c.accepted) {
            EXPECT_EQ(runProfile(), 0);
            EXPECT_TRUE(crit().empty());
        } else {
            EXPECT_EQ(runProfile(), 1);
            expectReport("readPhaFile",
                         "Region map of " + pha + " File (NAXIS1 " + std::to_string(c.naxis1) +
                             ", NAXIS2 " + std::to_string(c.naxis2) + ", " + c.shown +
                             ") leaves the 1000 x 1000 sky grid");
        }
    }
}

// ------------------------------------------------------ spectrum failures

TEST_F(PhaTest, SpectrumOpenExtensionAndColumnFailures) {
    EXPECT_EQ(runProfile(), 1);
    expectReport("readPhaFile", "Error Opening " + pha + " File (no such file)");

    struct Case {
        std::string what;
        Spectrum spectrum;
        std::string message;
    };
    Spectrum noRegion;
    noRegion.regionTable = false;
    Spectrum shapeFirst;  // the layout of some tools: SHAPE, X, Y
    shapeFirst.region = {{"SHAPE", "16A", {}, {"CIRCLE"}}, {"X", "1D", {500.0}}, {"Y", "1D", {500.0}}};
    Spectrum textY;
    textY.region = {{"X", "1D", {500.0}}, {"SHAPE", "16A", {}, {"CIRCLE"}}};
    const Case cases[] = {
        {"no region", noRegion,
         "Error Moving REG00101 Extension in " + pha +
             " File (no extension named REG00101: the spectrum has no extraction region)"},
        {"column 1 text", shapeFirst, "Error Reading XColumn No.1 in " + pha + " File"},
        {"column 2 text", textY, "Error Reading YColumn No.2 in " + pha + " File"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        unlink("error.txt");
        c.spectrum.write(pha);
        EXPECT_EQ(runProfile(), 1);
        expectReport("readPhaFile", c.message);
    }
}

TEST_F(PhaTest, MissingRegionMapKeywordIsReported) {
    for (const char* keyword : {"NAXIS1", "X-OFFSET", "Y-OFFSET", "CRPIX1", "CRPIX2"}) {
        SCOPED_TRACE(keyword);
        log.clear();
        unlink("error.txt");
        Spectrum s;
        if (keyword == std::string("NAXIS1")) s.emptyPrimary = true;
        s.mapKeywords.erase(std::remove_if(s.mapKeywords.begin(), s.mapKeywords.end(),
                                           [&](const Keyword& k) { return k.name == keyword; }),
                            s.mapKeywords.end());
        s.write(pha);
        int status = 0;
        // no reference-pixel line, only the report's colours
        EXPECT_EQ(runProfile(status), inRed(""));
        EXPECT_EQ(status, 1);
        expectReport("readPhaFile",
                     std::string("Error Reading keyword ") + keyword + " in" + pha + " File (keyword not found)");
    }
}

// The box and reference-pixel keywords are numbers: the library alone would
// read a logical T as 1 and a quoted '495' as 495.
TEST_F(PhaTest, RegionMapKeywordsOfAnotherTypeAreRefused) {
    struct Case {
        const char* keyword;
        std::string card;
        std::string message;  // after "readPhaFile : "
    };
    const std::string in = " in " + pha + " File ";
    const Case cases[] = {
        {"X-OFFSET", "T", "Value 'T' of keyword X-OFFSET" + in + "is a logical value, not a number"},
        {"Y-OFFSET", "'495'", "Value '495' of keyword Y-OFFSET" + in + "is a text string, not a number"},
        {"CRPIX1", "F", "Value 'F' of keyword CRPIX1" + in + "is a logical value, not a number"},
        {"CRPIX2", "'abc'", "Error Reading keyword CRPIX2 in" + pha + " File (keyword value is not a number)"},
        {"CRPIX2", "", "Error Reading keyword CRPIX2 in" + pha + " File (keyword has no value)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keyword) + " " + c.card);
        log.clear();
        unlink("error.txt");
        Spectrum().write(pha);
        replaceCard(pha, c.keyword, c.card);
        const std::string before = readText(pha);
        int status = 0;
        EXPECT_EQ(runProfile(status), inRed(""));
        EXPECT_EQ(status, 1);
        expectReport("readPhaFile", c.message);
        EXPECT_TRUE(readText(pha) == before) << "the spectrum was changed";
    }
}

// ------------------------------------------------- exposure map and box

// The spectrum is opened before the exposure map is read (for its box), but
// a failure of the exposure map is still the one reported, and a spectrum
// that cannot be opened is reported after the extremes.
TEST_F(PhaTest, ExposureMapFailureComesBeforeAMissingSpectrum) {
    struct Case {
        std::string what;
        long truncatedTo;  // bytes of the exposure map kept, 0: no map
        std::vector<std::string> messages;
    };
    // The map's data begin after one header block; half of its rows are kept.
    const Case cases[] = {
        {"no map", 0, {"readPhaFile : Error Opening " + expo + " File (no such file)"}},
        {"map ends half-way", 2880 + 500 * 1000 * 4, {"readPhaFile : Error Reading Image in " + expo}},
        {"whole map", -1,
         {"readPhaFile : Minimum Exposure:  1", "readPhaFile : Maximum Exposure:  1",
          "readPhaFile : Error Opening " + pha + " File (no such file)"}}};
    mkarf_param.chatter = 2;
    setText(mkarf_param.expofile, expo);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        unlink("error.txt");
        unlink(expo.c_str());
        if (c.truncatedTo != 0) writeExposure(expo, 1.0);
        if (c.truncatedTo > 0) {
            ASSERT_EQ(truncate(expo.c_str(), c.truncatedTo), 0);
        }
        EXPECT_EQ(runProfile(), 1);
        std::vector<std::string> messages = log.messages();
        messages.erase(std::remove_if(messages.begin(), messages.end(),
                                      [](const std::string& m) { return m.find(" : Reading ") != std::string::npos; }),
                       messages.end());
        EXPECT_EQ(messages, c.messages);
        EXPECT_EQ(readText("error.txt"), "ZORMISC\n");
    }
}

// Pixels off the region box enter only the extremes: here the maximum 8 far
// from the box makes every W inside it 2 / 8.
TEST_F(PhaTest, ExposureOffTheBoxSetsOnlyTheExtremes) {
    writeExposure(expo, 2.0, {{at(10, 10), 8.0}, {at(990, 3), 0.5}});
    setText(mkarf_param.expofile, expo);
    mkarf_param.chatter = 2;
    Spectrum().write(pha);
    ASSERT_EQ(runProfile(), 0);
    const std::vector<double> fractions{1, 1, 1, 1, 1, 8.0 / 28, 4.0 / 40, 0.0 / 30};
    ASSERT_EQ(mkarf_global.radial_profile.size(), fractions.size());
    for (std::size_t k = 0; k < fractions.size(); ++k)
        EXPECT_DOUBLE_EQ(mkarf_global.radial_profile[k], 0.25 * fractions[k]) << k;
    const std::vector<std::string> messages = log.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "readPhaFile : Minimum Exposure:  0.5"),
              messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "readPhaFile : Maximum Exposure:  8"),
              messages.end());
}

// X-OFFSET 510 - 2^-44 with NAXIS1 10: the map covers x 509..518, but
// X-OFFSET + NAXIS1 rounds to 520, so the box's inside runs from 510 to 519,
// one position past the map, where W is that of the exposure map (here 1).
// The map's first column, x 509, lies outside the region and outside the box.
TEST_F(PhaTest, BoxEndRoundedPastTheMapStillCountsItsLastColumn) {
    const double xOffset = 510.0 - std::ldexp(1.0, -44);
    ASSERT_EQ(static_cast<long>(xOffset + 10), 520);
    Spectrum s;
    s.map.assign(100, 1.0);
    for (long l = 0; l < 10; ++l) s.map[static_cast<std::size_t>(l * 10)] = -1.0;
    s.mapKeywords = {{"X-OFFSET", xOffset}, {"Y-OFFSET", 495.0}, {"CRPIX1", 1.0}, {"CRPIX2", 1.0}};
    s.region = {{"X", "1D", {514.0}}, {"Y", "1D", {500.0}}};
    s.write(pha);
    {  // the offset to the last bit: 17 significant digits
        fitsfile* file = nullptr;
        int status = 0;
        ffopen(&file, pha.c_str(), READWRITE, &status);
        ffukyd(file, "X-OFFSET", xOffset, -17, nullptr, &status);
        ffclos(file, &status);
        ASSERT_EQ(status, 0);
    }
    ASSERT_EQ(runProfile(), 0);
    const MkarfGlobal& g = mkarf_global;
    // corners 509 and 520 in x, 495 and 505 in y: D = sqrt(6^2 + 5^2) = 7.81
    ASSERT_EQ(g.max_radius, 7.0);
    ASSERT_EQ(g.radial_profile.size(), 8u);
    for (long k = 0; k <= 7; ++k) {
        const double inside = latticeRing(514, 500, 510, 520, 496, 505, k);
        const double ring = latticeRing(514, 500, 506, 521, 492, 507, k);
        ASSERT_GT(ring, 0) << k;
        EXPECT_DOUBLE_EQ(g.radial_profile[static_cast<std::size_t>(k)], inside / ring) << k;
    }
}

}  // namespace
