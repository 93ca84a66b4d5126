// The ARF of an extended source: the vignetting law averaged over the
// counts of the region map, the optical axis and the pixel size it takes
// from the parameters or the map, and the runs that use it.
#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "extended.h"
#include "extended_map.h"
#include "extended_steps.h"
#include "extended_weights.h"
#include "fitsfile.h"
#include "fixtures.h"
#include "logcapture.h"
#include "region_map.h"
#include "report_matcher.h"
#include "scene.h"
#include "vignetting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A quiet NaN marks an undefined pixel in the test maps; directFactor's !(v >= 0) test drops it,
// just as it drops the negative values that mark pixels outside the region.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The sum as it is defined, pixel by pixel and bin by bin.
double directFactor(const RegionCounts& m, SkyPoint axis, double arcminPerPixel, double g) {
    // anyCounts decides the weighting. If any pixel holds a positive count, pixels weigh by their
    // counts. Otherwise every pixel of 0 or more weighs 1: for the map {0, 0}, both pixels weigh 1
    // and the total weight is 2.
    bool anyCounts = false;
    for (std::size_t i = 0; i < m.size(); ++i) anyCounts = anyCounts || m.value(i) > 0;
    // These two sums give the weighted mean, one energy term at a time, with no sharing between
    // terms, so this stays a plain reference to compare against.
    double numerator = 0, weights = 0;
    for (long l = 0; l < m.naxis2; ++l)
        for (long c = 0; c < m.naxis1; ++c) {
            // Pixels lie row by row: line l, column c is at l * naxis1 + c.
            const double v = m.value(static_cast<std::size_t>(l * m.naxis1 + c));
            // The comparison is false for NaN and for negative values, so both are skipped while a
            // count of 0 still enters, with weight 0 or, on a map without counts, weight 1.
            if (!(v >= 0)) continue;
            const double w = anyCounts ? v : 1.0;
            // Map column c sits at grid position firstX + c; the offsets to the axis are in
            // pixels.
            const double dx = m.firstX + c - axis.x, dy = m.firstY + l - axis.y;
            // Pixels times arcmin per pixel give the off-axis angle in arcmin.
            const double theta = std::sqrt(dx * dx + dy * dy) * arcminPerPixel;
            // The law 1 - theta^2 g, clipped at 0: theta 1.5' and g 0.01 give 1 - 2.25 x 0.01 =
            // 0.9775. A negative g lifts the factor above 1, and a large g drives far pixels to 0.
            numerator += w * std::max(0.0, 1.0 - theta * theta * g);
            weights += w;
        }
    // Weighted mean of the factor: the clipped law summed with weights, over the sum of the
    // weights.
    return numerator / weights;
}

// Checks that averageVignetting returns one factor per term, in the order of g, each within 1e-12
// of the pixel-by-pixel sum.
void expectDirectSum(const RegionCounts& m, SkyPoint axis, double arcminPerPixel, const std::vector<double>& g) {
    const VignettingAverage average = averageVignetting(m, axis, arcminPerPixel, g);
    // An ASSERT in a void helper returns from the helper, so a factor list of the wrong length
    // skips the term-by-term comparison instead of indexing past its end.
    ASSERT_EQ(average.factors.size(), g.size());
    for (std::size_t k = 0; k < g.size(); ++k)
        EXPECT_NEAR(average.factors[k], directFactor(m, axis, arcminPerPixel, g[k]), 1e-12) << "g " << g[k];
}

// Energy terms from negative (factors above 1) through clipping at every
// radius of the maps below, unsorted.
std::vector<double> spreadTerms() {
    // A negative term, zero, a large term that clips nearly everything, and a small one.
    std::vector<double> g = {-2e-3, 0.0, 5e-1, 1e-5};
    // Sixty terms growing by a factor of 1.2, from 1e-4 up to about 4.7, so the clipping radius
    // shrinks step by step across the maps' pixels.
    for (int i = 0; i < 60; ++i) g.push_back(1e-4 * std::pow(1.2, i));
    // Reversing the first 26 geometric terms leaves the list unsorted, so the average must not
    // depend on the terms coming in order.
    std::reverse(g.begin() + 4, g.begin() + 30);
    return g;
}

}  // namespace

TEST(ExtendedAverage, EqualsTheDirectSumOnSmallMaps) {
    // 4.122 arcsec per pixel, in arcmin: 0.0687.
    const double pixel = 4.122 / 60.0;
    struct Case {
        const char* what;
        RegionCounts map;
        SkyPoint axis;
    };
    std::vector<Case> cases;
    // A 9 x 7 map (63 values) whose first pixel is at grid 100, 200. With equal counts, the
    // weighted mean is the plain mean.
    cases.push_back({"uniform counts", mapOf(9, 7, 100, 200, std::vector<double>(63, 3.0)), {500, 500}});
    {
        std::vector<double> v(63, 0.0);
        v[40] = 1000.0;
        cases.push_back({"one bright pixel among empty ones", mapOf(9, 7, 100, 200, v), {500, 500}});
    }
    {
        // Counts on a ring of radius 8 around the map's centre, -1 (NaN) elsewhere.
        std::vector<double> v;
        // A 21 x 21 map whose centre, line and column 10, lies at grid 500, 500 once the map
        // starts at 490.
        for (long l = 0; l < 21; ++l)
            for (long c = 0; c < 21; ++c) {
                const double r = std::hypot(c - 10.0, l - 10.0);
                // Pixels within 1 of radius 8 get counts 1 to 4, varying with (c + l) % 4. The
                // others are NaN, so they count as outside.
                v.push_back(std::fabs(r - 8.0) < 1.0 ? 1.0 + (c + l) % 4 : kNaN);
            }
        cases.push_back({"ring", mapOf(21, 21, 490, 490, v), {500, 500}});
        // The same ring with the axis moved off its centre, so the pixel distances are no longer
        // equal.
        cases.push_back({"ring off centre", mapOf(21, 21, 490, 490, v), {480.25, 497.5}});
    }
    {
        std::vector<double> v(120);
        // Counts cycle through 0 to 6, so every seventh pixel is inside but weighs nothing.
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i % 7);
        // The map starts at 950, 960 and the axis is at 20, 30: about 1315 pixels, or 90 arcmin.
        // Any term above about 1.2e-4 therefore clips the whole map to 0.
        cases.push_back({"counts far off axis, clipped at 0 by the larger terms", mapOf(12, 10, 950, 960, v),
                         {20, 30}});
        // Here the axis lies between pixels inside the map, so angles run from near 0 upward.
        cases.push_back({"the axis inside the map", mapOf(12, 10, 495, 495, v), {500.5, 499}});
    }
    {
        // A 4 x 3 map mixing NaN, zero and positive counts: only the positive counts carry weight.
        std::vector<double> v = {kNaN, 2, 0, kNaN, 5, 0, 1, kNaN, 0, 4, kNaN, kNaN};
        cases.push_back({"outside and undefined pixels weigh nothing", mapOf(4, 3, 300, 300, v), {310, 290}});
    }
    {
        // No positive count anywhere, and two NaN pixels: the 46 remaining pixels each weigh 1.
        std::vector<double> v(48, 0.0);
        v[5] = v[17] = kNaN;
        cases.push_back({"inside but no counts: uniform", mapOf(8, 6, 600, 100, v), {500, 500}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case is checked against all 64 terms of spreadTerms.
        expectDirectSum(c.map, c.axis, pixel, spreadTerms());
    }
}

TEST(ExtendedAverage, EqualsTheDirectSumOnRandomMapsAndTermsAtPixelBoundaries) {
    // The fixed seed gives the same twenty maps on every run.
    std::mt19937_64 random(24);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        // Map sides from 5 to 44 pixels.
        const long n1 = 5 + static_cast<long>(unit(random) * 40), n2 = 5 + static_cast<long>(unit(random) * 40);
        std::vector<double> v(static_cast<std::size_t>(n1 * n2));
        for (double& x : v) {
            const double u = unit(random);
            // About 20 % NaN and 10 % zero. The rest are whole counts from 0 to 49, so a few more
            // zeros appear.
            x = u < 0.2 ? kNaN : u < 0.3 ? 0.0 : std::floor(unit(random) * 50.0);
        }
        // The first pixel lies anywhere from 0 to 899 on each axis, so the axis (0 to 1000) may
        // fall inside, beside or far from the map.
        const RegionCounts m = mapOf(n1, n2, static_cast<long>(unit(random) * 900), static_cast<long>(unit(random) * 900), v);
        const SkyPoint axis{unit(random) * 1000.0, unit(random) * 1000.0};
        // Between 2 and 3 arcsec per pixel, in arcmin.
        const double pixel = 2.0 / 60.0 + unit(random) / 60.0;
        // Terms whose clipping radius lies exactly on a pixel, and one step
        // either side of it, so that the pixels at the edge decide.
        std::vector<double> g = spreadTerms();
        for (int i = 0; i < 30; ++i) {
            // A random map pixel whose distance sets one clipping term.
            const long c = static_cast<long>(unit(random) * n1), l = static_cast<long>(unit(random) * n2);
            const double dx = m.firstX + c - axis.x, dy = m.firstY + l - axis.y;
            // 1 / theta^2, with theta that pixel's angle in arcmin, is the term at which 1 -
            // theta^2 g is exactly 0 for that pixel.
            const double edge = 1.0 / ((dx * dx + dy * dy) * pixel * pixel);
            // That term and the doubles next to it toward 0 and toward 1, so rounding at the pixel
            // on the edge decides whether it counts.
            g.insert(g.end(), {edge, std::nextafter(edge, 0.0), std::nextafter(edge, 1.0)});
        }
        expectDirectSum(m, axis, pixel, g);
    }
}

TEST(ExtendedAverage, ThreadsShareTheRowsWithoutChangingTheSums) {
    // Seed 7 fixes the 97 x 61 map.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> v(97 * 61);
    // About 10 % NaN; the rest are counts from 0 to 19.
    for (double& x : v) x = unit(random) < 0.1 ? kNaN : std::floor(unit(random) * 20.0);
    const RegionCounts m = mapOf(97, 61, 400, 420, v);
    const std::vector<double> g = spreadTerms();
    // The last argument is the number of threads. The one-thread result is the reference.
    const VignettingAverage one = averageVignetting(m, {430.5, 455.25}, 4.122 / 60.0, g, 1);
    // 64 is more threads than the map's 61 rows.
    for (unsigned threads : {2u, 3u, 64u}) {
        const VignettingAverage more = averageVignetting(m, {430.5, 455.25}, 4.122 / 60.0, g, threads);
        // EXPECT_EQ on doubles and on vectors of doubles demands exact equality, so the rows must
        // be summed in the same order whatever the number of threads.
        EXPECT_EQ(more.regionPixels, one.regionPixels);
        EXPECT_EQ(more.weightSum, one.weightSum);
        // The same bits on every number of threads.
        EXPECT_EQ(more.meanAngle, one.meanAngle);
        EXPECT_EQ(more.factors, one.factors) << threads;
    }
}

TEST(ExtendedAverage, CountsPixelsWeightsAndTheMeanAngle) {
    // Pixels at distance 3 (weight 1) and 4 (weight 3) from the axis, one pixel apart.
    const RegionCounts m = mapOf(2, 1, 103, 100, {1.0, 3.0});
    // The axis lies 3 and 4 pixels from the two pixels at 0.5' per pixel: angles 1.5' and 2'.
    const VignettingAverage a = averageVignetting(m, {100, 100}, 0.5, {0.01});
    EXPECT_EQ(a.regionPixels, 2);
    EXPECT_DOUBLE_EQ(a.weightSum, 4.0);
    EXPECT_FALSE(a.noCounts);
    // theta 1.5' and 2': (1 x 1.5 + 3 x 2) / 4.
    EXPECT_DOUBLE_EQ(a.meanAngle, 7.5 / 4.0);
    // (1 x 0.9775 + 3 x 0.96) / 4 = 0.964375.
    EXPECT_DOUBLE_EQ(a.factors[0], (1.0 * (1 - 2.25 * 0.01) + 3.0 * (1 - 4.0 * 0.01)) / 4.0);

    // With no counts, noCounts is set and each pixel weighs 1: total weight 2, mean angle (1.5 +
    // 2) / 2 = 1.75.
    const VignettingAverage empty = averageVignetting(mapOf(2, 1, 103, 100, {0.0, 0.0}), {100, 100}, 0.5, {0.01});
    EXPECT_TRUE(empty.noCounts);
    EXPECT_DOUBLE_EQ(empty.weightSum, 2.0);
    EXPECT_DOUBLE_EQ(empty.meanAngle, 1.75);

    // With every pixel NaN, no pixel is in the region and there is no factor to give.
    const VignettingAverage outside = averageVignetting(mapOf(2, 1, 103, 100, {kNaN, kNaN}), {100, 100}, 0.5, {0.01});
    EXPECT_EQ(outside.regionPixels, 0);
    EXPECT_TRUE(outside.factors.empty());
}

namespace {

// A region map written as a spectrum's primary image and read back as the
// extended source keeps it.
RegionCounts readMap(const TempDir& dir, const std::vector<Keyword>& keywords, std::vector<double> pixels = {},
                     long naxis1 = 4, long naxis2 = 3, double xOffset = 300.0, double yOffset = 400.0) {
    // If no pixels are given, the map is filled with 1.0.
    if (pixels.empty()) pixels.assign(static_cast<std::size_t>(naxis1 * naxis2), 1.0);
    // The map is written as a float primary image with the given header keywords.
    FitsBuilder(dir / "map.fits").image(naxis1, naxis2, pixels, keywords, FLOAT_IMG);
    fitsfile* file = nullptr;
    int status = 0;
    // CFITSIO's ffopen opens the file read-only at its primary image.
    ffopen(&file, (dir / "map.fits").c_str(), READONLY, &status);
    RegionCounts m;
    // readRegionCounts returns 0 on success. The offsets are the X-OFFSET and Y-OFFSET the map is
    // placed at.
    EXPECT_EQ(readRegionCounts(file, naxis1, naxis2, xOffset, yOffset, m), 0);
    // The map read into m is returned after the file is closed.
    ffclos(file, &status);
    return m;
}

// The reference sky position in degrees.
const double kRa = 150.1163, kDec = 2.2058;
// 4.122 arcsec per pixel, in degrees.
const double kDegreesPerPixel = 4.122 / 3600.0;

// A gnomonic (TAN) WCS with CDELT1 negative, so RA grows toward lower x.
std::vector<Keyword> celestialWcs(double crpix1, double crpix2) {
    return {{"CTYPE1", std::string("RA---TAN")}, {"CTYPE2", std::string("DEC--TAN")},
            {"CRVAL1", kRa},                    {"CRVAL2", kDec},
            {"CRPIX1", crpix1},                 {"CRPIX2", crpix2},
            {"CDELT1", -kDegreesPerPixel},      {"CDELT2", kDegreesPerPixel}};
}

}  // namespace

TEST(ExtendedAxis, ComesFromTheParametersThenOpticThenThePointingThroughTheWcs) {
    TempDir dir;
    // Reference pixel -42.5, 10.5. With offsets 300.7 and 400.2 it falls at grid 256.5, 409.5.
    std::vector<Keyword> withOptic = celestialWcs(-42.5, 10.5);
    withOptic.push_back({"OPTIC1", 512.25});
    withOptic.push_back({"OPTIC2", 488.0});
    std::vector<Keyword> unsetOptic = celestialWcs(-42.5, 10.5);
    // OPTIC keywords present with value -999, which counts as unset.
    unsetOptic.push_back({"OPTIC1", -999.0});
    unsetOptic.push_back({"OPTIC2", -999.0});
    // The gnomonic projection of a point 10 pixels' worth of RA east of the
    // reference, on its parallel: x falls by about 10 pixels, and y rises a
    // little, as the parallel curves away from the tangent plane's line.
    const double d2r = M_PI / 180.0, eastRa = kRa + 10 * kDegreesPerPixel / std::cos(kDec * d2r);
    const double da = (eastRa - kRa) * d2r, dec = kDec * d2r;
    // cosc is the cosine of the angular distance from the reference, the divisor of the gnomonic
    // projection.
    const double cosc = std::sin(dec) * std::sin(dec) + std::cos(dec) * std::cos(dec) * std::cos(da);
    // Gnomonic x and y in radians, divided by the pixel size in radians. x is negated because
    // CDELT1 is negative.
    const SkyPoint east{-(std::cos(dec) * std::sin(da) / cosc) / (kDegreesPerPixel * d2r),
                        ((std::sin(dec) * std::cos(dec) - std::cos(dec) * std::sin(dec) * std::cos(da)) / cosc) /
                            (kDegreesPerPixel * d2r)};
    struct Case {
        const char* what;
        std::vector<Keyword> keywords;
        double opticx, opticy, ra, dec;
        SkyPoint expected;
        const char* source;
    };
    // Map pixel i (from 1) lies at grid position floor(X-OFFSET) + i - 1: the
    // reference pixel -42.5 of a map from 300.7 at 256.5.
    const std::vector<Case> cases = {
        {"both parameters", withOptic, 400, 0, kRa, kDec, {400, 0}, "opticx, opticy"},
        {"one negative parameter: OPTIC1/OPTIC2", withOptic, 400, -1, kRa, kDec, {512.25, 488}, "OPTIC1, OPTIC2 of the region map"},
        {"OPTIC of -999: the pointing at the reference pixel", unsetOptic, -1, -1, kRa, kDec, {256.5, 409.5},
         "RA_PNT, DEC_PNT through the region map's WCS"},
        {"no OPTIC: 10 pixels north of the reference", celestialWcs(-42.5, 10.5), -1, -1, kRa,
         kDec + 10 * kDegreesPerPixel, {256.5, 419.5}, "RA_PNT, DEC_PNT through the region map's WCS"},
        {"no OPTIC: about 10 pixels east (RA grows to the left)", celestialWcs(-42.5, 10.5), -1, -1, eastRa,
         kDec, {256.5 + east.x, 409.5 + east.y}, "RA_PNT, DEC_PNT through the region map's WCS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case rereads the same file name. Offsets 300.7 and 400.2 put map pixel 1 at grid
        // 300, 400.
        const RegionCounts m = readMap(dir, c.keywords, {}, 4, 3, 300.7, 400.2);
        OpticalAxis axis;
        std::string why;
        // findOpticalAxis returns false and explains why in why. The assertion prints that reason.
        ASSERT_TRUE(findOpticalAxis(m, c.opticx, c.opticy, c.ra, c.dec, axis, why)) << why;
        EXPECT_NEAR(axis.at.x, c.expected.x, 1e-6);
        EXPECT_NEAR(axis.at.y, c.expected.y, 1e-6);
        // source names where the axis came from, as the log later reports it.
        EXPECT_EQ(axis.source, c.source);
    }
}

TEST(ExtendedAxis, PointingThroughARotatedWcsInEachFormLandsAlike) {
    // A TAN map rotated by 30 degrees, CDELT1 < 0, written as CROTA2, as a PC
    // and as a CD matrix; the pointing is the sky position of map pixel
    // (40, -20) by the gnomonic formula, which the axis must come back to.
    TempDir dir;
    // cos and sin of the 30-degree rotation.
    const double c = std::cos(30.0 * M_PI / 180.0), s = std::sin(30.0 * M_PI / 180.0), d = kDegreesPerPixel;
    // The map pixel the pointing must land on (px, py), and the reference pixel (rx, ry).
    const double px = 40.0, py = -20.0, rx = 10.5, ry = 5.5;
    // Intermediate coordinates: CDELT x R (p - r), R = [[c, s], [-s, c]].
    const double x = -d * (c * (px - rx) + s * (py - ry)) * M_PI / 180.0;
    const double y = d * (-s * (px - rx) + c * (py - ry)) * M_PI / 180.0;
    // rho is the radius on the tangent plane. The gnomonic projection puts the point atan(rho)
    // from the tangent point.
    const double d0 = kDec * M_PI / 180.0, rho = std::hypot(x, y), cc = std::atan(rho);
    // The inverse gnomonic projection for declination, about the reference declination d0.
    const double dec = std::asin(std::cos(cc) * std::sin(d0) + y * std::sin(cc) * std::cos(d0) / rho) * 180.0 / M_PI;
    // The inverse gnomonic projection for right ascension, as an offset from the reference RA.
    const double ra = kRa + std::atan2(x * std::sin(cc), rho * std::cos(d0) * std::cos(cc) -
                                                              y * std::sin(d0) * std::sin(cc)) * 180.0 / M_PI;
    const std::vector<Keyword> base = {{"CTYPE1", std::string("RA---TAN")}, {"CTYPE2", std::string("DEC--TAN")},
                                       {"CRVAL1", kRa}, {"CRVAL2", kDec}, {"CRPIX1", rx}, {"CRPIX2", ry}};
    // One rotation in three notations. The CD matrix is CDELT times the PC matrix, row by row:
    // CD1_1 = -d x c and CD2_1 = d x (-s).
    const std::vector<std::vector<Keyword>> forms = {
        {{"CDELT1", -d}, {"CDELT2", d}, {"CROTA2", 30.0}},
        {{"CDELT1", -d}, {"CDELT2", d}, {"PC1_1", c}, {"PC1_2", s}, {"PC2_1", -s}, {"PC2_2", c}},
        {{"CD1_1", -d * c}, {"CD1_2", -d * s}, {"CD2_1", -d * s}, {"CD2_2", d * c}},
    };
    for (const std::vector<Keyword>& form : forms) {
        // The third keyword (CROTA2, PC1_1 or CD2_1) names each form in the trace.
        SCOPED_TRACE(form[2].name);
        std::vector<Keyword> keywords = base;
        keywords.insert(keywords.end(), form.begin(), form.end());
        const RegionCounts m = readMap(dir, keywords, {}, 4, 3, 300.7, 400.2);
        OpticalAxis axis;
        std::string why;
        // opticx -1 leaves only the pointing through the WCS.
        ASSERT_TRUE(findOpticalAxis(m, -1, -1, ra, dec, axis, why)) << why;
        // Map pixel i (from 1) at grid position 300 + i - 1, j at 400 + j - 1.
        EXPECT_NEAR(axis.at.x, 299.0 + px, 1e-6);
        EXPECT_NEAR(axis.at.y, 399.0 + py, 1e-6);
    }
}

TEST(ExtendedAxis, NoneAvailableSaysWhatTheMapLacks) {
    TempDir dir;
    // Linear X and Y axes, with OPTIC unset at -999.
    std::vector<Keyword> physical = {{"CTYPE1", std::string("X")}, {"CTYPE2", std::string("Y")},
                                     {"OPTIC1", -999.0}, {"OPTIC2", -999.0}};
    const std::pair<std::vector<Keyword>, std::string> cases[] = {
        {{}, "no OPTIC1 and no celestial WCS (no CTYPE1/CTYPE2)"},
        // WCSLIB's reason why X and Y are no celestial pair.
        {physical, "OPTIC1 -999 and OPTIC2 -999 (unset) and no usable celestial WCS (no celestial WCS: axes 1 "
                   "and 2 are 'X' and 'Y', not a celestial pair)"},
        // A galactic WCS about (0, 0) whose tangent plane the pointing, taken
        // to galactic coordinates, lies beyond.
        {{{"OPTIC1", 500.0}, {"CTYPE1", std::string("GLON-TAN")}, {"CTYPE2", std::string("GLAT-TAN")}},
         "no OPTIC2, and RA_PNT 150.116, DEC_PNT 2.2058 do not project through its TAN WCS"},
    };
    for (const auto& [keywords, lack] : cases) {
        SCOPED_TRACE(lack);
        const RegionCounts m = readMap(dir, keywords);
        OpticalAxis axis;
        std::string why;
        // opticy 5 is valid, but opticx -1 is not, so the parameters are not used and the map must
        // supply the axis.
        EXPECT_FALSE(findOpticalAxis(m, -1, 5, kRa, kDec, axis, why));
        EXPECT_EQ(why, lack);
    }
}

TEST(ExtendedAxis, PixelSizeFromCdeltOfEqualSizeElseTheDetectorPixel) {
    TempDir dir;
    // CDELT1 and CDELT2 give the pixel size only when both are present, nonzero and equal in size.
    // Otherwise the 4.122-arcsec detector pixel is used.
    const struct {
        std::vector<Keyword> keywords;
        double arcsec;
    } cases[] = {
        {{{"CDELT1", -6.548089e-4}, {"CDELT2", 6.548089e-4}}, 6.548089e-4 * 3600.0},
        {{{"CDELT1", -6.5e-4}, {"CDELT2", 6.548089e-4}}, 4.122},
        {{{"CDELT2", 6.548089e-4}}, 4.122},
        {{{"CDELT1", 0.0}, {"CDELT2", 0.0}}, 4.122},
        {{}, 4.122},
    };
    for (const auto& c : cases) {
        std::string source;
        // source holds the explanation of where the size came from, printed if the check fails.
        EXPECT_DOUBLE_EQ(pixelArcsec(readMap(dir, c.keywords), source), c.arcsec) << source;
    }
}

TEST(ExtendedAxis, MapKeepsCountsAndMarksOutsideAndUndefinedPixels) {
    TempDir dir;
    // A 3 x 2 map at offsets 10.9 and 20.0; negative, zero, fractional and NaN pixels go in.
    const RegionCounts m = readMap(dir, {{"OPTIC1", 1.0}, {"OPTIC2", 2.0}}, {-1, 0, 7, kNaN, 2.5, -0.5}, 3, 2, 10.9, 20.0);
    // The grid start is the offset rounded down: 10.9 gives 10.
    EXPECT_EQ(m.firstX, 10);
    EXPECT_EQ(m.firstY, 20);
    ASSERT_EQ(m.size(), 6u);
    // Values come back as stored, negatives included. Judging inside or outside is left to the
    // averaging.
    EXPECT_EQ(m.value(0), -1.0);
    EXPECT_EQ(m.value(1), 0.0);
    EXPECT_EQ(m.value(2), 7.0);
    EXPECT_TRUE(std::isnan(m.value(3)));
    EXPECT_EQ(m.value(4), 2.5);
    EXPECT_EQ(m.value(5), -0.5);

    // An integer map's BLANK pixels are undefined.
    FitsBuilder(dir / "blank.fits").image(3, 1, {7, 0, 4}, {{"BLANK", 7L}}, SHORT_IMG);
    fitsfile* file = nullptr;
    int status = 0;
    ffopen(&file, (dir / "blank.fits").c_str(), READONLY, &status);
    RegionCounts blank;
    EXPECT_EQ(readRegionCounts(file, 3, 1, 0.0, 0.0, blank), 0);
    ffclos(file, &status);
    ASSERT_EQ(blank.size(), 3u);
    // A BLANK pixel reads as NaN, so it is undefined.
    EXPECT_TRUE(std::isnan(blank.value(0)));
    EXPECT_EQ(blank.value(1), 0.0);
    EXPECT_EQ(blank.value(2), 4.0);
}

namespace {

// A map file opened at its image, for the reader that keeps it.
FitsFile openMap(const std::string& path) {
    // The open status is not checked here. The FitsFile takes the raw handle.
    fitsfile* raw = nullptr;
    int status = 0;
    ffopen(&raw, path.c_str(), READONLY, &status);
    return FitsFile(raw);
}

// e_p falling across the map's columns and rows, 0 on one column.
class SlopedExposure : public RelativeExposure {
public:
    double at(long c, long l) const override { return c == 5 ? 0.0 : 1.0 / (1.0 + 0.01 * c + 0.003 * l); }
};

}  // namespace

TEST(ExtendedAverage, MapReadInStretchesOfRowsAveragesAsTheHeldMap) {
    // 203 rows: three whole blocks of the average and a part one, read one,
    // two or three blocks at a time; a 16-bit map with BLANK pixels besides.
    TempDir dir;
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // 203 rows of 53 pixels.
    const long n1 = 53, n2 = 203;
    std::vector<double> v(static_cast<std::size_t>(n1 * n2));
    // About 15 % of the pixels are -1 (outside); the rest are counts from 0 to 8.
    for (double& x : v) x = unit(random) < 0.15 ? -1.0 : std::floor(unit(random) * 9.0);
    std::vector<double> blanked = v;
    // In the 16-bit copy every 17th pixel from index 3 holds 99, the BLANK value, so those pixels
    // read as undefined. The float file keeps its own values, so each file is only compared with
    // itself.
    for (std::size_t i = 3; i < blanked.size(); i += 17) blanked[i] = 99.0;
    FitsBuilder(dir / "float.fits").image(n1, n2, v, {}, FLOAT_IMG);
    FitsBuilder(dir / "short.fits").image(n1, n2, blanked, {{"BLANK", 99L}}, SHORT_IMG);
    const std::vector<double> g = spreadTerms();
    const SkyPoint axis{290.5, 401.25};
    for (const char* name : {"float.fits", "short.fits"}) {
        SCOPED_TRACE(name);
        // held is the whole map read into memory, the reference for the map kept in the file.
        FitsFile heldFile = openMap(dir / name);
        RegionCounts held;
        ASSERT_EQ(readRegionCounts(heldFile.get(), n1, n2, 250.0, 300.0, held), 0);
        for (bool weighed : {false, true})
            for (unsigned threads : {1u, 2u, 3u}) {
                SCOPED_TRACE(std::string(weighed ? "flat with exposure, " : "counts, ") + std::to_string(threads));
                FitsFile keptFile = openMap(dir / name);
                // heldCopy starts again from held on every pass, so whatever weighRegion does to
                // it stays within that pass.
                RegionCounts kept, heldCopy = held;
                // keepRegionCounts takes the open file over and leaves the pixels in it. The
                // averaging reads them in stretches of rows.
                ASSERT_EQ(keepRegionCounts(keptFile, n1, n2, 250.0, 300.0, kept), 0);
                // After the handover the caller's FitsFile is empty, and the map holds no pixels
                // in memory.
                EXPECT_FALSE(keptFile);
                EXPECT_EQ(kept.size(), 0u);
                if (weighed) {
                    WeightSummary keptSummary, heldSummary;
                    const auto exposure = std::make_shared<SlopedExposure>();
                    // Flat weights scaled by the exposure, on the kept map and the held copy
                    // alike. The third argument, a weight image, is not given.
                    ASSERT_TRUE(weighRegion(kept, WeightKind::Flat, nullptr, exposure, keptSummary));
                    ASSERT_TRUE(weighRegion(heldCopy, WeightKind::Flat, nullptr, exposure, heldSummary));
                    EXPECT_EQ(keptSummary.meanExposure, heldSummary.meanExposure);
                    // Column 5 has zero exposure, so part of the weight lies on unexposed pixels.
                    EXPECT_GT(heldSummary.unexposedShare, 0.0);
                }
                const VignettingAverage fromFile = averageVignetting(kept, axis, 4.122 / 60.0, g, threads);
                const VignettingAverage fromMemory = averageVignetting(heldCopy, axis, 4.122 / 60.0, g, threads);
                // unread is set only when the rows could not all be read from the file.
                EXPECT_FALSE(fromFile.unread);
                // With about 15 % of pixels outside, more than half the pixels must be in the
                // region.
                ASSERT_GT(fromMemory.regionPixels, n1 * n2 / 2);
                EXPECT_EQ(fromFile.regionPixels, fromMemory.regionPixels);
                EXPECT_EQ(fromFile.weightSum, fromMemory.weightSum);
                EXPECT_EQ(fromFile.meanAngle, fromMemory.meanAngle);
                EXPECT_EQ(fromFile.factors, fromMemory.factors);
                // The held map against the direct sum, only for the count weights the direct sum
                // uses.
                if (!weighed) expectDirectSum(held, axis, 4.122 / 60.0, g);
            }
    }

    // A file that ends inside the map's rows gives no factors.
    std::filesystem::resize_file(dir / "float.fits", 2880 + 4 * n1 * 150);
    FitsFile cut = openMap(dir / "float.fits");
    RegionCounts kept;
    // Keeping the map still succeeds. The short file shows only when the average reads its rows.
    ASSERT_EQ(keepRegionCounts(cut, n1, n2, 250.0, 300.0, kept), 0);
    const VignettingAverage unread = averageVignetting(kept, axis, 4.122 / 60.0, g, 2);
    // A map cut short yields no factors, rather than factors from part of the region.
    EXPECT_TRUE(unread.unread);
    EXPECT_TRUE(unread.factors.empty());
}

namespace {

// calculateExtendedVigCorr in process on a three-bin grid with the extended flag set.
class ExtendedStep : public ::testing::Test {
protected:
    // The globals mkarf_param and mkarf_global are reset for each test, so values set by earlier
    // tests do not leak in.
    ExtendedStep() {
        mkarf_param = MkarfParam{};
        mkarf_global = MkarfGlobal{};
        mkarf_param.chatter = 2;
        std::strcpy(mkarf_param.vigfile, "vig.fits");
        std::strcpy(mkarf_param.phafile, "src.pha");
        std::strcpy(mkarf_param.extended, "Y");
        mkarf_param.opticx = 500.0;
        mkarf_param.opticy = 500.0;
        // Three energy bins. nrows is set before allocateBinArrays.
        mkarf_global.energy = {1.0, 2.0, 5.0};
        mkarf_global.nrows = 3;
        allocateBinArrays();
        // The vignetting file the step reads: a VIG_COEF table holding one value each of PAR0,
        // PAR1 and PAR2.
        FitsBuilder(dir / "vig.fits")
            .emptyPrimary()
            .table("VIG_COEF", {{"PAR0", "1D", {1e-4}}, {"PAR1", "1D", {0.9995}}, {"PAR2", "1D", {1e-5}}});
    }
    TempDir dir{true};
    LogCapture log;
};

}  // namespace

TEST_F(ExtendedStep, OnePixelRegionGivesThePointSourceFactorAtItsAngle) {
    // One inside pixel 300 and 400 pixels from the axis: 500 pixels of 4.122".
    std::vector<double> v(12, kNaN);
    v[7] = 42.0;
    mkarf_global.region = mapOf(4, 3, 797, 898, v);  // pixel (3, 1) at 800, 899
    mkarf_param.opticx = 500.0;
    // The axis at 500, 499 is 300 and 400 pixels from 800, 899: 500 pixels.
    mkarf_param.opticy = 499.0;
    ASSERT_EQ(calculateExtendedVigCorr(), 0);
    const std::vector<double> extended = mkarf_global.vig_corr;

    std::strcpy(mkarf_param.extended, "N");
    // 500 pixels x 4.122 / 60 = 34.35 arcmin, the angle given to the point-source path.
    mkarf_global.offset_arcmin = 500.0 * 4.122 / 60.0;
    ASSERT_EQ(calculateVigCorr(), 0);
    // A single pixel carries all the weight, so the extended average must equal the point-source
    // factor at its angle.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(extended[k], mkarf_global.vig_corr[k], 1e-15) << k;
    EXPECT_GT(extended[0], 0.0);
    EXPECT_GT(extended[2], extended[0]);  // the energy term matters
}

TEST_F(ExtendedStep, LogsTheAxisThePixelSizeTheWeightsAndTheMeanAngle) {
    // The axis comes from the fixture's opticx and opticy, 500 and 500.
    mkarf_global.region = mapOf(2, 1, 503, 500, {1.0, 3.0});  // 3 and 4 pixels from the axis
    ASSERT_EQ(calculateExtendedVigCorr(), 0);
    // The mean angle (1 x 3 + 3 x 4) / 4 = 3.75 pixels, times 0.0687', is 0.257625 arcmin.
    for (const char* line : {"calculateVigCorr : Extended source: optical axis at sky 500, 500 (from opticx, opticy)",
                             "calculateVigCorr : Pixel size 4.122 arcsec (the detector pixel: no CDELT1 and CDELT2 in "
                             "the region map)",
                             "calculateVigCorr : Region pixels: 2, sum of weights: 4",
                             "calculateVigCorr : Weighted mean off-axis angle in Arc Min: 0.257625"})
        EXPECT_TRUE(log.contains(line)) << line;
    // A map with counts and a parameter axis raises no warning.
    EXPECT_TRUE(log.messages("WARN").empty());
}

TEST_F(ExtendedStep, NoCountsWarnsAndWeighsEveryPixelTheSame) {
    // Without counts the step warns and weighs both pixels equally.
    mkarf_global.region = mapOf(2, 1, 503, 500, {0.0, 0.0});
    ASSERT_EQ(calculateExtendedVigCorr(), 0);
    EXPECT_EQ(log.messages("WARN"), std::vector<std::string>{
                                        "calculateVigCorr : Region map of src.pha File holds no counts inside the "
                                        "region: each of its 2 pixels weighs the same"});
    EXPECT_TRUE(log.contains("calculateVigCorr : Region pixels: 2, sum of weights: 2"));
    // A warning alone does not write error.txt.
    EXPECT_FALSE(fileExists("error.txt"));
}

TEST_F(ExtendedStep, FailuresAreReported) {
    struct Case {
        const char* what;
        RegionCounts map;
        double opticx;
        std::string message;
    };
    // The map's reasons for lacking an axis are set by hand. The failure message joins them after
    // the parameters' reason.
    RegionCounts noAxis = mapOf(2, 1, 503, 500, {1.0, 1.0});
    noAxis.opticLack = "no OPTIC1";
    noAxis.wcsLack = "no celestial WCS (no CTYPE1/CTYPE2)";
    const std::vector<Case> cases = {
        {"every pixel outside", mapOf(2, 1, 503, 500, {kNaN, kNaN}), 500,
         "Region map of src.pha File has no pixel inside the region: no extended-source ARF"},
        {"no axis", noAxis, -1,
         "No optical axis for the extended source: opticx and opticy are not both 0 or more, and the region "
         "map of src.pha File has no OPTIC1 and no celestial WCS (no CTYPE1/CTYPE2)"},
        {"infinite counts", mapOf(2, 1, 503, 500, {1.0, std::numeric_limits<double>::infinity()}), 500,
         "Counts of the region map of src.pha File add up to no finite sum"},
        {"counts whose angle sum overflows", mapOf(2, 1, 900, 500, {1e307, 1e307}), 500,
         "Counts of the region map of src.pha File add up to no finite sum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without error.txt and with an empty log, so the report found belongs to
        // this case.
        std::remove("error.txt");
        log.clear();
        mkarf_global.region = c.map;
        mkarf_param.opticx = c.opticx;
        // The step returns 1 on any of these failures.
        EXPECT_EQ(calculateExtendedVigCorr(), 1);
        expectLoggedReport(log, "calculateVigCorr", c.message);
    }
}

// ---------------------------------------------------------------- runs

namespace {

std::vector<std::string> tableOf(const RunResult& r) {
    std::vector<std::string> table;
    // rfind with start position 0 tests for a prefix. The 16 characters of "INFO|condisplay|" are
    // cut off.
    for (const std::string& line : lines(r.out))
        if (line.rfind("INFO|condisplay|", 0) == 0) table.push_back(line.substr(16));
    return table;
}

// The scene's par file as it was before the extended source.
std::string parWithoutExtended() {
    std::string par;
    // The par file is copied with the extended, opticx, opticy and weightmap lines left out.
    for (const std::string& line : lines(readText(std::string(ZORMKARF_SOURCE_DIR) + "/par/zormkarf.par")))
        if (line.rfind("extended,", 0) != 0 && line.rfind("opticx,", 0) != 0 && line.rfind("opticy,", 0) != 0 &&
            line.rfind("weightmap,", 0) != 0)
            par += line + "\n";
    return par;
}

}  // namespace

TEST(ExtendedRun, PointSourceRunsAreWhatTheyWereAndTheTableShowsTheParametersOnlyWhenAsked) {
    // The same scene with the parameter file of the earlier layout, then with
    // today's, without and with extended=N: the same ARF, byte for byte but
    // for its history (today's run reads extended too), and the same
    // terminal output, line for line.
    Scene scene(parWithoutExtended());
    // The reference run uses the par file without the new parameters.
    const RunResult old = scene.run();
    ASSERT_EQ(old.status, 0) << old.out;
    const std::string oldArf = readText(scene.arf());
    // Today's par file goes in as the system copy for the runs that follow.
    writeText(scene.ws.dir("system") + "/zormkarf.par",
              readText(std::string(ZORMKARF_SOURCE_DIR) + "/par/zormkarf.par"));
    for (const char* word : {"", "extended=N"}) {
        SCOPED_TRACE(word);
        // The empty word adds no parameter, so the first pass runs with the defaults.
        if (*word) scene.set(word);
        const RunResult r = scene.run();
        ASSERT_EQ(r.status, 0) << r.out;
        // The cards in kRunCards are stripped from both files before comparing, since those differ
        // from run to run.
        EXPECT_TRUE(withoutCards(readText(scene.arf()), kRunCards) == withoutCards(oldArf, kRunCards));
        EXPECT_EQ(r.out, old.out);
    }

    scene.set("extended=Y");
    scene.set("opticx=480.5");
    scene.set("opticy=500");
    const std::vector<std::string> table = tableOf(scene.run());
    // Within the parameter table, the extended-source lines follow PSF correction and come before
    // the vignetting file.
    const int at = findLine(table, "Extended source\t\t: Y");
    ASSERT_GE(at, 0);
    EXPECT_EQ(table[at - 1], "PSF correction\t\t: N");
    EXPECT_EQ(table[at + 1], "Optical axis X\t\t: 480.5");
    EXPECT_EQ(table[at + 2], "Optical axis Y\t\t: 500");
    EXPECT_EQ(table[at + 3], "Weight map\t\t: COUNTS");
    EXPECT_EQ(table[at + 4], "Vignetting File\t\t: " + scene.at("vig.fits"));
}

TEST(ExtendedRun, UserParameterFileOfTheEarlierLayoutKeepsWorking) {
    // Sets a file's modification time one hour back, so which parameter-file copy is newer is
    // known.
    const auto hourAgo = [](const std::string& path) {
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::hours(1));
    };
    // A user copy learned before the change is older than the new system
    // copy, which replaces it: extended is there to be given.
    {
        Scene scene;
        const std::string user = scene.ws.dir("pfiles") + "/zormkarf.par";
        writeText(user, parWithoutExtended());
        // The user copy is older, so the system copy's parameters, extended among them, apply.
        hourAgo(user);
        scene.set("extended=Y");
        scene.set("opticx=500");
        scene.set("opticy=500");
        const RunResult r = scene.run();
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("calculateVigCorr : Extended source: optical axis at sky 500, 500"), std::string::npos);
    }
    // A user copy of that layout newer than the system copy: merged into the
    // system copy's lines, a point source as before.
    {
        Scene scene;
        writeText(scene.ws.dir("pfiles") + "/zormkarf.par", parWithoutExtended());
        // Now the system copy is the older one.
        hourAgo(scene.ws.dir("system") + "/zormkarf.par");
        const RunResult r = scene.run();
        EXPECT_EQ(r.status, 0) << r.out;
        // No line mentions Extended, so the run took the point-source path.
        EXPECT_EQ(r.out.find("Extended"), std::string::npos);
    }
    // Only that user copy, no system copy: a point source too.
    {
        Scene scene;
        writeText(scene.ws.dir("pfiles") + "/zormkarf.par", parWithoutExtended());
        // PFILES names only the user directory.
        scene.env["PFILES"] = scene.ws.dir("pfiles");
        const RunResult r = scene.run();
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("Extended"), std::string::npos);
    }
}

TEST(ExtendedRun, OnePixelRegionWritesThePointSourceArfAtThatAngle) {
    Scene point;
    ASSERT_EQ(point.run().status, 0);  // typed 597 686: 500 RAW pixels off the bore sight

    Scene scene;
    // Every pixel is -1, so outside.
    std::vector<double> map(static_cast<std::size_t>(scene.obs.naxis1 * scene.obs.naxis2), -1.0);
    map[5 * 40 + 7] = 12.0;  // sky 487, 485
    scene.obs.regionMap = map;
    scene.write();
    scene.set("extended=Y");
    // 487 - 187 = 300 and 485 - 85 = 400: 500 pixels, or 34.35 arcmin at 4.122".
    scene.set("opticx=187");  // 300 and 400 pixels away
    scene.set("opticy=85");
    const RunResult r = scene.run();
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("calculateOffset : Extended source: the detector position typed is not used"),
              std::string::npos);
    EXPECT_NE(r.out.find("calculateVigCorr : Weighted mean off-axis angle in Arc Min: 34.35"), std::string::npos)
        << r.out;
    const std::vector<double> expected = readColumn(point.arf(), "SPECRESP", "SPECRESP");
    const std::vector<double> actual = readColumn(scene.arf(), "SPECRESP", "SPECRESP");
    ASSERT_EQ(actual.size(), expected.size());
    // The two responses agree to within one part in a million, bin by bin.
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-6 * expected[i]) << i;
    expectChecksumsVerify(scene.arf());
}

TEST(ExtendedRun, PsfCorrectionIsRefusedBeforeThePosition) {
    Scene scene;
    scene.set("extended=Y");
    scene.set("psfflag=Y");
    const RunResult r = scene.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(hasRedReport(r.out, "ZORMKARF_proc : The PSF correction (psfflag=Y) is that of a point source: an "
                                    "extended source (extended=Y) takes psfflag=N"))
        << r.out;
    // The refusal comes before the detector position is asked for.
    EXPECT_EQ(r.out.find("GIVE RAWX"), std::string::npos);
    // error.txt holds the task name on a line of its own.
    EXPECT_EQ(scene.ws.errorTxt(), "ZORMKARF\n");
    EXPECT_FALSE(fileExists(scene.arf()));
}

namespace {

// A scene whose region is the square of map pixels 5 to 24 on both axes (400
// pixels, sky 485 to 504), with the axis at sky 500, 500.
void squareRegion(Scene& scene) {
    std::vector<double> map(static_cast<std::size_t>(scene.obs.naxis1 * scene.obs.naxis2), -1.0);
    // Lines and columns 5 to 24, 20 x 20 = 400 pixels, each with count 3.
    for (long l = 5; l < 25; ++l)
        for (long c = 5; c < 25; ++c) map[static_cast<std::size_t>(l * scene.obs.naxis1 + c)] = 3.0;
    scene.obs.regionMap = map;
    scene.write();
    for (const char* word : {"extended=Y", "opticx=500", "opticy=500"}) scene.set(word);
}

// A 1000 x 1000 exposure map of 100 s, 0 on the sky grid column x (FITS
// column x + 1) where x is 0 or more.
void writeExposure(const std::string& path, long zeroColumn, const std::vector<Keyword>& keywords = {}) {
    std::vector<double> e(1000 * 1000, 100.0);
    // A negative zeroColumn leaves the whole map at 100 s. Pixel x, y is at y x 1000 + x.
    if (zeroColumn >= 0)
        for (long y = 0; y < 1000; ++y) e[static_cast<std::size_t>(y * 1000 + zeroColumn)] = 0.0;
    FitsBuilder(path).image(1000, 1000, e, keywords, FLOAT_IMG);
}

std::vector<double> specresp(const RunResult& r, const Scene& scene) {
    // The run status is checked before the ARF column is read.
    EXPECT_EQ(r.status, 0) << r.out;
    return readColumn(scene.arf(), "SPECRESP", "SPECRESP");
}

}  // namespace

TEST(ExtendedRun, FlatWeightsAndAnExposureMapLoseExactlyTheUnexposedShare) {
    // Without vignetting (PAR0 0) every pixel's response is 1: the flat ARF
    // is the on-axis one, and a bad column through the region (sky x 490,
    // 20 of its 400 pixels) lowers it by 5 %, whatever the counts say.
    Scene scene;
    squareRegion(scene);
    // With PAR0 0 the factor is 1 at every angle, so only the exposure can change the ARF.
    scene.obs.par0 = 0.0;
    scene.write();
    scene.set("weightmap=flat");
    const std::vector<double> flat = specresp(scene.run(), scene);
    // The zero column at grid 490 crosses the region's columns 485 to 504 once in each of its 20
    // rows: 20 of 400 pixels, a 5 % loss.
    writeExposure(scene.at("expo.fits"), 490);
    scene.set("expofile=" + scene.at("expo.fits"));
    const RunResult r = scene.run();
    const std::vector<double> exposed = specresp(r, scene);
    ASSERT_EQ(exposed.size(), flat.size());
    // Every bin is 0.95 of the flat ARF, to one part in a million.
    for (std::size_t i = 0; i < flat.size(); ++i) EXPECT_NEAR(exposed[i], 0.95 * flat[i], 1e-6 * flat[i]) << i;
    for (const char* line :
         {"readPhaFile : Extended source weights: FLAT: every region pixel weighs the same",
          "readPhaFile : Region pixels: 400, share of the weight on unexposed pixels: 0.05, exposure-weighted mean: 0.95"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    const std::vector<std::string> table = tableOf(r);
    EXPECT_GE(findLine(table, "Weight map\t\t: flat"), 0);
    // No warning, since the exposure map's largest value matches the spectrum's exposure.
    EXPECT_TRUE(r.out.find("WARN") == std::string::npos) << r.out;
}

TEST(ExtendedRun, ExposureMapWithTheVignettingAppliedGivesOneFactorForEveryBin) {
    // VIGNAPP = T: the law (PAR0 1e-4 here) is not applied again; every bin
    // takes the exposed share of the flat weight.
    Scene scene;
    squareRegion(scene);
    scene.obs.par0 = 0.0;
    scene.write();
    scene.set("weightmap=FLAT");
    // The reference: flat weights without vignetting.
    const std::vector<double> flat = specresp(scene.run(), scene);
    // The law is switched back on, but VIGNAPP T in the exposure map means the law is not applied,
    // so only the 5 % loss remains.
    scene.obs.par0 = 1e-4;
    scene.write();
    writeExposure(scene.at("expo.fits"), 490, {{"VIGNAPP", std::string("T")}});
    scene.set("expofile=" + scene.at("expo.fits"));
    const RunResult r = scene.run();
    const std::vector<double> exposed = specresp(r, scene);
    ASSERT_EQ(exposed.size(), flat.size());
    for (std::size_t i = 0; i < flat.size(); ++i) EXPECT_NEAR(exposed[i], 0.95 * flat[i], 1e-6 * flat[i]) << i;
    EXPECT_NE(r.out.find("calculateVigCorr : Vignetting already applied in the exposure map: one factor 0.95 for "
                         "every bin, the energy dependence of the vignetting law is not in the ARF"),
              std::string::npos)
        << r.out;
}

TEST(ExtendedRun, ExposureFarFromTheSpectrumsIsWarnedAbout) {
    Scene scene;
    squareRegion(scene);
    scene.set("weightmap=FLAT");
    // No zero column: every region pixel has 100 s.
    writeExposure(scene.at("expo.fits"), -1);
    scene.set("expofile=" + scene.at("expo.fits"));
    // 100.9 is within 1 % of the map's 100 s; 102 is 2 % off and is warned about.
    for (const auto& [stated, warned] : {std::pair{100.9, false}, std::pair{102.0, true}}) {
        scene.obs.exposure = stated;
        scene.write();
        const RunResult r = scene.run();
        EXPECT_EQ(r.status, 0) << r.out;
        const bool found = r.out.find("WARN|src.ZORMKARF|readPhaFile : Largest exposure 100 of the exposure map in " +
                                      scene.at("expo.fits") + " File differs from EXPOSURE 102 of " +
                                      scene.at("spectrum.pha") + " File by more than 1 %") != std::string::npos;
        EXPECT_EQ(found, warned) << r.out;
    }
}

TEST(ExtendedRun, ExposureMapWithCountsWeightsIsRefusedNamingTheWaysToIncludeIt) {
    Scene scene;
    squareRegion(scene);
    // An exposure map with the default count weights.
    writeExposure(scene.at("expo.fits"), 490);
    scene.set("expofile=" + scene.at("expo.fits"));
    const RunResult r = scene.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(hasRedReport(r.out, "ZORMKARF_proc : An exposure map is not used with weightmap=COUNTS: the counts "
                                    "are 0 where nothing was exposed, so the loss cannot be known from them. Give "
                                    "weightmap=FLAT or a surface-brightness image to include the exposure map, or "
                                    "expofile=NONE"))
        << r.out;
    // The refusal comes before the detector position is asked for, and no ARF is written.
    EXPECT_EQ(r.out.find("GIVE RAWX"), std::string::npos);
    EXPECT_FALSE(fileExists(scene.arf()));
}

TEST(ExtendedRun, RegionMapKeywordsOfAnotherTypeAndMoreThanTwoAxesAreRefused) {
    struct Case {
        const char* what;
        std::vector<Keyword> keywords;
        std::string message;
    };
    // The @ in each message stands for the spectrum's path, filled in below.
    const std::vector<Case> cases = {
        {"logical OPTIC1", {{"OPTIC1", true}, {"OPTIC2", 500.0}},
         "Value 'T' of keyword OPTIC1 in @ File is a logical value, not a number"},
        {"text OPTIC2", {{"OPTIC1", 500.0}, {"OPTIC2", std::string("500")}},
         "Value '500' of keyword OPTIC2 in @ File is a text string, not a number"},
        {"logical CDELT1", {{"CDELT1", true}, {"CDELT2", 1e-3}},
         "Value 'T' of keyword CDELT1 in @ File is a logical value, not a number"},
        {"text CDELT2", {{"CDELT1", -1e-3}, {"CDELT2", std::string("0.001")}},
         "Value '0.001' of keyword CDELT2 in @ File is a text string, not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
    squareRegion(scene);
        scene.obs.mapKeywords = c.keywords;
        scene.write();
        const RunResult r = scene.run();
        EXPECT_EQ(r.status, 1);
        std::string message = c.message;
        // The spectrum's path goes in place of the @.
        message.replace(message.find('@'), 1, scene.at("spectrum.pha"));
        EXPECT_TRUE(hasRedReport(r.out, "readPhaFile : " + message)) << r.out;
        EXPECT_FALSE(fileExists(scene.arf()));
    }
    // A map of two planes, for either kind of source.
    for (const char* extended : {"extended=Y", "extended=N"}) {
        SCOPED_TRACE(extended);
        Scene scene;
    squareRegion(scene);
        scene.set(extended);
        // Two 40 x 40 planes of ones.
        std::vector<double> planes(40 * 40 * 2, 1.0);
        fitsfile* file = nullptr;
        int status = 0;
        long axes[3] = {40, 40, 2};
        // In CFITSIO a leading ! overwrites an existing file of that name.
        ffinit(&file, ("!" + scene.at("cube.pha")).c_str(), &status);
        ffcrim(file, FLOAT_IMG, 3, axes, &status);
        // Every value of both planes is written in one call.
        ffppr(file, TDOUBLE, 1, static_cast<LONGLONG>(planes.size()), planes.data(), &status);
        // Offsets and reference pixels as a region map carries them, so only the third axis is
        // wrong.
        double offset = 480.0, crpix = 20.5;
        ffpky(file, TDOUBLE, "X-OFFSET", &offset, nullptr, &status);
        ffpky(file, TDOUBLE, "Y-OFFSET", &offset, nullptr, &status);
        ffpky(file, TDOUBLE, "CRPIX1", &crpix, nullptr, &status);
        ffpky(file, TDOUBLE, "CRPIX2", &crpix, nullptr, &status);
        // The region table and the spectrum of the good spectrum after it.
        fitsfile* good = nullptr;
        ffopen(&good, scene.at("spectrum.pha").c_str(), READONLY, &status);
        // Extensions 2 and 3 of the good spectrum are copied after the cube.
        for (int hdu = 2; hdu <= 3; ++hdu) {
            int type = 0;
            ffmahd(good, hdu, &type, &status);
            ffcopy(good, file, 0, &status);
        }
        ffclos(good, &status);
        ffclos(file, &status);
        // CFITSIO calls do nothing once status is nonzero, so one check here covers every call
        // above.
        ASSERT_EQ(status, 0);
        scene.set("phafile=" + scene.at("cube.pha"));
        const RunResult r = scene.run();
        EXPECT_EQ(r.status, 1);
        // The message gives NAXIS and the size of the extra axis.
        EXPECT_TRUE(hasRedReport(r.out, "readPhaFile : Region map of " + scene.at("cube.pha") +
                                            " File has NAXIS 3 (NAXIS3 2): a region map has two axes"))
            << r.out;
    }
}

TEST(ExtendedRun, ParameterFileWithoutWeightmapWeighsByTheCounts) {
    std::string par;
    // The par file without its weightmap line.
    for (const std::string& line : lines(readText(std::string(ZORMKARF_SOURCE_DIR) + "/par/zormkarf.par")))
        if (line.rfind("weightmap,", 0) != 0) par += line + "\n";
    Scene scene(par);
    for (const char* word : {"extended=Y", "opticx=500", "opticy=500"}) scene.set(word);
    const RunResult r = scene.run();
    EXPECT_EQ(r.status, 0) << r.out;
    // Missing weightmap means COUNTS.
    EXPECT_GE(findLine(tableOf(r), "Weight map\t\t: COUNTS"), 0) << r.out;
    EXPECT_NE(r.out.find("calculateVigCorr : Region pixels: "), std::string::npos);
}

TEST(ExtendedRun, ImageWeightsOfUniformBrightnessGiveTheFlatArfAndAnEmptyImageIsRefused) {
    Scene scene;
    squareRegion(scene);
    // A TAN WCS on the region map, matching the scene's sky.
    const std::vector<Keyword> wcs = {{"CTYPE1", std::string("RA---TAN")}, {"CTYPE2", std::string("DEC--TAN")},
                                      {"CRVAL1", kRa},  {"CRVAL2", kDec}, {"CRPIX1", 20.5}, {"CRPIX2", 21.5},
                                      {"CDELT1", -kDegreesPerPixel}, {"CDELT2", kDegreesPerPixel}};
    scene.obs.mapKeywords = wcs;
    scene.write();
    scene.set("weightmap=FLAT");
    // The reference: flat weights.
    const std::vector<double> flat = specresp(scene.run(), scene);

    // The same sky at half the pixel size, rotated by 90 degrees (CROTA2):
    // each map pixel's centre on one image pixel of the same brightness.
    std::vector<Keyword> rotated = {{"CTYPE1", std::string("RA---TAN")}, {"CTYPE2", std::string("DEC--TAN")},
                                    {"CRVAL1", kRa}, {"CRVAL2", kDec}, {"CRPIX1", 40.3}, {"CRPIX2", 40.2},
                                    {"CDELT1", -0.6 * kDegreesPerPixel}, {"CDELT2", 0.6 * kDegreesPerPixel},
                                    {"CROTA2", 90.0}};
    // An empty primary puts the image in extension 1, hence [1] in the weight map's name. At 7.5
    // everywhere, every map pixel gets the same weight, so the ARF must equal the flat one.
    FitsBuilder(scene.at("model.fits")).emptyPrimary().image(80, 80, std::vector<double>(6400, 7.5), rotated);
    scene.set("weightmap=" + scene.at("model.fits") + "[1]");
    const RunResult r = scene.run();
    const std::vector<double> weighed = specresp(r, scene);
    ASSERT_EQ(weighed.size(), flat.size());
    for (std::size_t i = 0; i < flat.size(); ++i) EXPECT_NEAR(weighed[i], flat[i], 1e-6 * flat[i]) << i;
    EXPECT_NE(r.out.find("readPhaFile : Extended source weights: the image " + scene.at("model.fits") + "[1]"),
              std::string::npos)
        << r.out;

    // The image is rewritten as a primary image of zeros, so no region pixel gets a positive
    // weight.
    FitsBuilder(scene.at("model.fits")).image(80, 80, std::vector<double>(6400, 0.0), rotated);
    scene.set("weightmap=" + scene.at("model.fits"));
    const RunResult empty = scene.run();
    // An all-zero weight image is refused with status 1.
    EXPECT_EQ(empty.status, 1);
    EXPECT_TRUE(hasRedReport(empty.out, "readPhaFile : Weights of the extended source (the image " +
                                            scene.at("model.fits") + ") hold no positive weight inside the region of " +
                                            scene.at("spectrum.pha") + " File"))
        << empty.out;
}
