// The weight image sampled under the region map's pixel centres, against an
// independent formula of the TAN and SIN projections and the three forms of
// a rotation (PC, CD, CROTA2) with CDELT1 < 0.
#include "extended_map.h"
#include "fixtures.h"
#include "weight_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

const double kD2R = M_PI / 180.0;
const double kRa0 = 83.63, kDec0 = 22.01;
// A map pixel of 4.122 arcsec, in degrees; every image scale below is a multiple of it.
const double kMapPixelDeg = 4.122 / 3600.0;

// One celestial WCS, both written by header and applied by the reference formulas; CDELT1 is
// always the negative of CDELT2, which toIntermediate and fromIntermediate rely on.
struct Projection {
    std::string code;  // TAN or SIN
    double ra, dec;    // reference point
    double crpix1, crpix2;
    double cdelt;      // degrees; CDELT1 = -cdelt, CDELT2 = cdelt
    double rotation;   // degrees
    std::string form;  // PC, CD or CROTA2
};

// Any form other than CD or PC falls to the CROTA2 branch, and at zero rotation that branch writes
// only CDELT1/CDELT2, as the map's form CDELT does. For CD at 30°: CD1_1 = -cdelt·0.866, CD1_2 =
// CD2_1 = -cdelt·0.5, CD2_2 = cdelt·0.866.
std::vector<Keyword> header(const Projection& p) {
    std::vector<Keyword> k = {{"CTYPE1", "RA---" + p.code}, {"CTYPE2", "DEC--" + p.code},
                              {"CRVAL1", p.ra},            {"CRVAL2", p.dec},
                              {"CRPIX1", p.crpix1},        {"CRPIX2", p.crpix2}};
    const double c = std::cos(p.rotation * kD2R), s = std::sin(p.rotation * kD2R);
    // The rotation of CROTA2 in the other forms: PC1_2 = -sin * CDELT2 / CDELT1,
    // PC2_1 = sin * CDELT1 / CDELT2, CD = CDELT x PC row by row.
    if (p.form == "CD") {
        k.insert(k.end(), {{"CD1_1", -p.cdelt * c}, {"CD1_2", -p.cdelt * s}, {"CD2_1", -p.cdelt * s},
                           {"CD2_2", p.cdelt * c}});
        return k;
    }
    k.insert(k.end(), {{"CDELT1", -p.cdelt}, {"CDELT2", p.cdelt}});
    if (p.form == "PC")
        k.insert(k.end(), {{"PC1_1", c}, {"PC1_2", s}, {"PC2_1", -s}, {"PC2_2", c}});
    else if (p.rotation != 0.0)
        k.push_back({"CROTA2", p.rotation});
    return k;
}

// Pixel to intermediate world coordinates (degrees) and back:
// (x, y) = CDELT (R (p - r)), R = [[c, s], [-s, c]] for CDELT1 = -CDELT2.
void toIntermediate(const Projection& p, double px, double py, double& x, double& y) {
    const double c = std::cos(p.rotation * kD2R), s = std::sin(p.rotation * kD2R);
    const double dx = px - p.crpix1, dy = py - p.crpix2;
    x = -p.cdelt * (c * dx + s * dy);
    y = p.cdelt * (-s * dx + c * dy);
}
void fromIntermediate(const Projection& p, double x, double y, double& px, double& py) {
    const double c = std::cos(p.rotation * kD2R), s = std::sin(p.rotation * kD2R);
    // Inverts toIntermediate: u and v undo CDELT, then the transposed rotation gives dx = c·u -
    // s·v and dy = s·u + c·v.
    const double u = x / -p.cdelt, v = y / p.cdelt;
    px = p.crpix1 + c * u - s * v;
    py = p.crpix2 + s * u + c * v;
}

// The zenithal projections about their reference point, native pole at 180.
void project(const Projection& p, double ra, double dec, double& x, double& y) {
    const double da = (ra - p.ra) * kD2R, d = dec * kD2R, d0 = p.dec * kD2R;
    // cosc is the cosine of the angular distance from the reference point; TAN divides by it and
    // SIN does not, which is the only difference between the two here.
    const double cosc = std::sin(d0) * std::sin(d) + std::cos(d0) * std::cos(d) * std::cos(da);
    const double scale = p.code == "TAN" ? 1.0 / cosc : 1.0;
    x = std::cos(d) * std::sin(da) * scale / kD2R;
    y = (std::cos(d0) * std::sin(d) - std::sin(d0) * std::cos(d) * std::cos(da)) * scale / kD2R;
}
void deproject(const Projection& p, double x, double y, double& ra, double& dec) {
    const double xr = x * kD2R, yr = y * kD2R, d0 = p.dec * kD2R;
    const double rho = std::hypot(xr, yr);
    const double c = p.code == "TAN" ? std::atan(rho) : std::asin(rho);
    // At rho = 0 the formulas below would divide 0 by 0, so the reference point itself is
    // returned.
    if (rho == 0.0) {
        ra = p.ra;
        dec = p.dec;
        return;
    }
    dec = std::asin(std::cos(c) * std::sin(d0) + yr * std::sin(c) * std::cos(d0) / rho) / kD2R;
    ra = p.ra + std::atan2(xr * std::sin(c), rho * std::cos(d0) * std::cos(c) - yr * std::sin(d0) * std::sin(c)) / kD2R;
}

// The image pixel position of map pixel (px, py), both FITS numbered.
void expected(const Projection& map, const Projection& image, double px, double py, double& ix, double& iy) {
    // Chains map pixel, map intermediate, sky, image intermediate and image pixel without calling
    // the code under test, so the two can be compared.
    double x, y, ra, dec;
    toIntermediate(map, px, py, x, y);
    deproject(map, x, y, ra, dec);
    project(image, ra, dec, x, y);
    fromIntermediate(image, x, y, ix, iy);
}

// An image whose pixel (i, j) holds 1000 j + i.
std::vector<double> numbered(long width, long height) {
    // Values run row by row with i fastest, so pixel (7, 4) holds 4007. For widths under 1000 each
    // value names its pixel, so a sampled weight shows which pixel was picked.
    std::vector<double> v(static_cast<std::size_t>(width * height));
    for (long j = 1; j <= height; ++j)
        for (long i = 1; i <= width; ++i) v[static_cast<std::size_t>((j - 1) * width + (i - 1))] = 1000.0 * j + i;
    return v;
}

RegionCounts readMap(const TempDir& dir, const Projection& p, long n1, long n2, const std::vector<double>& values) {
    FitsBuilder(dir / "map.fits").image(n1, n2, values, header(p), FLOAT_IMG);
    fitsfile* file = nullptr;
    int status = 0;
    ffopen(&file, (dir / "map.fits").c_str(), READONLY, &status);
    RegionCounts m;
    EXPECT_EQ(readRegionCounts(file, n1, n2, 300.0, 300.0, m), 0);
    ffclos(file, &status);
    return m;
}

}  // namespace

TEST(WeightImage, EachRegionPixelTakesTheImagePixelUnderItsCentre) {
    TempDir dir;
    const long n1 = 60, n2 = 50;
    const Projection map{"TAN", kRa0, kDec0, 30.5, 25.5, kMapPixelDeg, 0.0, "CDELT"};
    struct Case {
        const char* what;
        Projection image;
    };
    const std::vector<Case> cases = {
        {"same point, coarser, rotated 30 degrees as PC", {"TAN", kRa0, kDec0, 40.2, 35.7, 1.5 * kMapPixelDeg, 30.0, "PC"}},
        {"same rotation as a CD matrix", {"TAN", kRa0, kDec0, 40.2, 35.7, 1.5 * kMapPixelDeg, 30.0, "CD"}},
        {"same rotation as CROTA2", {"TAN", kRa0, kDec0, 40.2, 35.7, 1.5 * kMapPixelDeg, 30.0, "CROTA2"}},
        {"SIN about another point, rotated -50 degrees",
         {"SIN", kRa0 + 0.02, kDec0 - 0.015, 45.0, 40.0, 1.3 * kMapPixelDeg, -50.0, "PC"}},
    };
    std::vector<double> inside(static_cast<std::size_t>(n1 * n2), 1.0);
    // Every seventh pixel in storage order is marked negative, and each of those must come back as
    // NaN.
    for (std::size_t i = 0; i < inside.size(); i += 7) inside[i] = -1.0;  // outside the region
    const RegionCounts counts = readMap(dir, map, n1, n2, inside);
    // Without the map's WCS nothing below can be sampled; wcsLack says why.
    ASSERT_TRUE(counts.wcs) << counts.wcsLack;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Image pixels here are 1.3 or 1.5 map pixels wide, coarser than the map's, so finer must
        // stay false.
        const long width = 90, height = 80;
        FitsBuilder(dir / "image.fits").image(width, height, numbered(width, height), header(c.image));
        const ImageSample sample = sampleWeightImage((dir / "image.fits"), counts, "map.fits");
        ASSERT_EQ(sample.refusal, "");
        EXPECT_FALSE(sample.finer);
        long checked = 0;
        for (long l = 0; l < n2; ++l)
            for (long col = 0; col < n1; ++col) {
                const std::size_t i = static_cast<std::size_t>(l * n1 + col);
                if (inside[i] < 0) {
                    EXPECT_TRUE(std::isnan(sample.weights.value(i)));
                    continue;
                }
                double ix, iy;
                expected(map, c.image, col + 1.0, l + 1.0, ix, iy);
                // Within 0.01 pixel of a boundary between image pixels either may be taken.
                const double fx = ix - std::floor(ix), fy = iy - std::floor(iy);
                // fx near 0.5 means ix lies near k + 0.5, the border between image pixels k and k
                // + 1, where rounding in the tested code may pick either; e.g. ix = 12.495 is
                // skipped.
                if (std::fabs(fx - 0.5) < 0.011 || std::fabs(fy - 0.5) < 0.011) continue;
                // Nearest pixel by rounding half up: ix = 12.3 gives 12, and 12.7 gives 13.
                const long x = static_cast<long>(std::floor(ix + 0.5)), y = static_cast<long>(std::floor(iy + 0.5));
                if (x < 1 || x > width || y < 1 || y > height) {
                    EXPECT_TRUE(std::isnan(sample.weights.value(i))) << col << " " << l;
                    continue;
                }
                EXPECT_EQ(sample.weights.value(i), 1000.0 * y + x) << col << " " << l << " at " << ix << ", " << iy;
                ++checked;
            }
        // More than 1500 of the 3000 pixels must be compared by value, so the skips for borders,
        // out-of-region and off-image pixels cannot empty the test.
        EXPECT_GT(checked, n1 * n2 / 2);
    }
}

TEST(WeightImage, PixelsOffTheImageAndUndefinedOnesWeighNothingAndFinerPixelsAreFlagged) {
    TempDir dir;
    const Projection map{"TAN", kRa0, kDec0, 10.5, 10.5, kMapPixelDeg, 0.0, "CDELT"};
    const RegionCounts counts = readMap(dir, map, 20, 20, std::vector<double>(400, 1.0));
    // An image of 0.4 map pixels covering map pixels from about 6 to 15 on each axis.
    const Projection image{"TAN", kRa0, kDec0, 12.5, 12.5, 0.4 * kMapPixelDeg, 0.0, "CDELT"};
    std::vector<double> values(24 * 24, 2.0);
    // Image pixel (1, 1) is undefined, so a map pixel under it weighs nothing even though it lies
    // on the image.
    values[0] = std::nan("");
    FitsBuilder(dir / "image.fits").image(24, 24, values, header(image));
    const ImageSample sample = sampleWeightImage((dir / "image.fits"), counts, "map.fits");
    ASSERT_EQ(sample.refusal, "");
    // Image pixels of 0.4 map pixels are smaller than the map's, which sets finer.
    EXPECT_TRUE(sample.finer);
    long weighed = 0, none = 0;
    for (std::size_t i = 0; i < sample.weights.size(); ++i) (std::isnan(sample.weights.value(i)) ? none : weighed) += 1;
    // The image spans 9.6 map pixels about the map's reference: fewer than a
    // hundred of the 400 map pixels fall on it.
    EXPECT_GT(weighed, 0);
    EXPECT_GT(none, 300);
    for (std::size_t i = 0; i < sample.weights.size(); ++i) {
        const double w = sample.weights.value(i);
        EXPECT_TRUE(std::isnan(w) || w == 2.0);
    }
}

TEST(WeightImage, RefusalsNameTheFileAndWhy) {
    TempDir dir;
    const Projection map{"TAN", kRa0, kDec0, 5.5, 5.5, kMapPixelDeg, 0.0, "CDELT"};
    const RegionCounts counts = readMap(dir, map, 10, 10, std::vector<double>(100, 1.0));
    const std::string path = (dir / "image.fits");

    std::vector<double> values(100, 1.0);
    // Storage index 3·10 + 6 is FITS pixel (7, 4). The image reuses the map's WCS, so that pixel
    // lies exactly under a map pixel, and all map pixels are in the region.
    values[3 * 10 + 6] = -0.5;  // pixel 7, 4
    FitsBuilder(path).image(10, 10, values, header(map));
    EXPECT_EQ(sampleWeightImage(path, counts, "map.fits").refusal,
              "Weight image " + path + " holds the negative value -0.5 at pixel 7, 4, under the region of map.fits: "
              "a surface brightness is 0 or more");

    // No keywords at all, so no WCS; only the start of the refusal is fixed, not the reason after
    // the colon.
    FitsBuilder(path).image(10, 10, std::vector<double>(100, 1.0), {});
    EXPECT_EQ(sampleWeightImage(path, counts, "map.fits").refusal.rfind("Weight image " + path +
                                                                        " has no usable celestial WCS: ", 0),
              0u);

    // A copy of the counts with the WCS dropped and a reason set tests the refusal that blames the
    // map rather than the image.
    RegionCounts noWcs = counts;
    noWcs.wcs.reset();
    noWcs.wcsLack = "no celestial WCS (no CTYPE1/CTYPE2)";
    EXPECT_EQ(sampleWeightImage(path, noWcs, "map.fits").refusal,
              "Region map of map.fits File has no celestial WCS (no CTYPE1/CTYPE2): weightmap=" + path +
                  " needs the map's celestial WCS");

    // As in the missing-WCS case, only the prefix is checked.
    EXPECT_EQ(sampleWeightImage((dir / "missing.fits"), counts, "map.fits").refusal.rfind(
                  "Error Opening " + (dir / "missing.fits") + " File", 0),
              0u);
}
