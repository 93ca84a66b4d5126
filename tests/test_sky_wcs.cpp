// World and pixel coordinates through WCSLIB: the gnomonic and orthographic
// projections against the formulas written out here, the three ways to
// write a rotation, the refusals, the frame rotations against published
// values, and the lattice map between two images against exact transforms.
#include "fixtures.h"
#include "sky_wcs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// Radians per degree: multiply degrees by it to get radians, divide radians by it to get degrees.
constexpr double kDegree = 3.14159265358979323846 / 180.0;

// ---- headers --------------------------------------------------------------

using Cards = std::vector<std::pair<std::string, std::string>>;

// Only wraps the text in single quotes and doubles no quote inside it, so the refusal cases pass
// raw values when they need a malformed string.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Seventeen significant digits let each double survive the text round trip, so a parsed header
// holds the same geometry the hand formulas use.
std::string number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17G", value);
    return text;
}

// A FITS record: the keyword padded to eight columns, "= " in columns 9 and 10, the value after
// it, and the whole cut or padded to 80 characters; a name longer than eight characters would be
// cut.
std::string card(const std::string& name, const std::string& value) {
    std::string record = name;
    record.resize(8, ' ');
    record += "= " + value;
    record.resize(80, ' ');
    return record;
}

// An image header of naxis1 x naxis2 pixels with the cards, ending in END.
std::string header(const Cards& cards, long naxis1 = 1000, long naxis2 = 1000) {
    // The mandatory cards come first in their fixed order. The result is a whole number of
    // 80-character records but is not padded out to a 2880-byte block.
    std::string text = card("SIMPLE", "T") + card("BITPIX", "-32") + card("NAXIS", "2") +
                       card("NAXIS1", std::to_string(naxis1)) + card("NAXIS2", std::to_string(naxis2));
    for (const auto& [name, value] : cards) text += card(name, value);
    std::string end = "END";
    end.resize(80, ' ');
    return text + end;
}

// Three spellings of one linear transform: CDELT with a PC matrix, a CD matrix alone, or CDELT
// with the angle CROTA2.
enum class Form { PC, CD, CROTA2 };

// A celestial image: projection `code` about (lon0, lat0) at pixel
// (crpix1, crpix2), pixels of cdelt1 x cdelt2 degrees rotated by rho degrees
// (the rotation of CROTA2), written in the given form.
struct Geometry {
    // Joined as lonType + "-" + code, so "RA--" gives the eight-character "RA---TAN".
    std::string code = "TAN";
    double lon0 = 150.1163, lat0 = 2.2058;
    double crpix1 = 500.5, crpix2 = 500.5;
    // A negative cdelt1 makes longitude grow towards smaller x (east to the left).
    double cdelt1 = -4.122 / 3600, cdelt2 = 4.122 / 3600;
    double rho = 0.0;
    Form form = Form::PC;
    std::string lonType = "RA--", latType = "DEC-";

    // The CD matrix of the rotation as defined for CROTA2.
    double cd11() const { return cdelt1 * std::cos(rho * kDegree); }
    // Worked example at rho 30 with cdelt1 = -kPixel and cdelt2 = kPixel: cd11 = -0.866 kPixel,
    // cd12 = -0.5 kPixel, cd21 = -0.5 kPixel, cd22 = 0.866 kPixel.
    double cd12() const { return -cdelt2 * std::sin(rho * kDegree); }
    double cd21() const { return cdelt1 * std::sin(rho * kDegree); }
    double cd22() const { return cdelt2 * std::cos(rho * kDegree); }

    // Each form writes the same CD matrix, so a correct parser gives identical transforms for all
    // three. The PC entries are CD divided by the CDELT of their row (the identity at rho 0); the
    // CROTA2 form writes only rho and leaves building the matrix to the parser.
    Cards cards() const {
        Cards c = {{"CTYPE1", quoted(lonType + "-" + code)}, {"CTYPE2", quoted(latType + "-" + code)},
                   {"CRPIX1", number(crpix1)},            {"CRPIX2", number(crpix2)},
                   {"CRVAL1", number(lon0)},              {"CRVAL2", number(lat0)}};
        switch (form) {
        case Form::PC:
            c.insert(c.end(), {{"CDELT1", number(cdelt1)},
                               {"CDELT2", number(cdelt2)},
                               {"PC1_1", number(cd11() / cdelt1)},
                               {"PC1_2", number(cd12() / cdelt1)},
                               {"PC2_1", number(cd21() / cdelt2)},
                               {"PC2_2", number(cd22() / cdelt2)}});
            break;
        case Form::CD:
            c.insert(c.end(), {{"CD1_1", number(cd11())},
                               {"CD1_2", number(cd12())},
                               {"CD2_1", number(cd21())},
                               {"CD2_2", number(cd22())}});
            break;
        case Form::CROTA2:
            c.insert(c.end(), {{"CDELT1", number(cdelt1)}, {"CDELT2", number(cdelt2)}, {"CROTA2", number(rho)}});
            break;
        }
        return c;
    }
};

// A failed parse records a test failure with its reason but still returns the unparsed object, so
// callers either check valid() or fail on later calls.
SkyWcs parsed(const std::string& text) {
    SkyWcs wcs;
    std::string why;
    EXPECT_TRUE(SkyWcs::parse(text, wcs, why)) << why;
    return wcs;
}

// The extra cards, such as RADESYS or EQUINOX, come after the geometry's own.
SkyWcs parsed(const Geometry& g, const Cards& extra = {}) {
    Cards cards = g.cards();
    cards.insert(cards.end(), extra.begin(), extra.end());
    return parsed(header(cards));
}

// The gnomonic (TAN) and orthographic (SIN) projections about (lon0, lat0)
// as the textbooks give them, then the inverse of the CD matrix: the pixel
// of a sky position. False on the far side (TAN: the hemisphere away from
// the reference point; SIN: the same, its horizon included).
bool pixelByHand(const Geometry& g, SkyPosition sky, PixelPosition& pixel) {
    // All angles here are in radians: a is the longitude difference, d and d0 are the latitudes of
    // the position and of the reference point.
    const double a = (sky.lon - g.lon0) * kDegree, d = sky.lat * kDegree, d0 = g.lat0 * kDegree;
    // The cosine of the angular distance from the reference point; it is positive only within 90
    // degrees of it.
    const double cosc = std::sin(d0) * std::sin(d) + std::cos(d0) * std::cos(d) * std::cos(a);
    // xi and eta as computed here are the orthographic (SIN) coordinates; dividing them by cosc
    // below gives the gnomonic (TAN) ones.
    double xi = std::cos(d) * std::sin(a);
    double eta = std::cos(d0) * std::sin(d) - std::sin(d0) * std::cos(d) * std::cos(a);
    // Written as a negation so that a NaN cosc is refused too, as is the horizon itself, where
    // cosc is 0.
    if (!(cosc > 0)) return false;
    if (g.code == "TAN") {
        xi /= cosc;
        eta /= cosc;
    }
    // Back to degrees, the unit of the CD matrix.
    xi /= kDegree;
    eta /= kDegree;
    // The determinant of the CD matrix, used to invert it.
    const double det = g.cd11() * g.cd22() - g.cd12() * g.cd21();
    // Applies the inverse of CD to (xi, eta) and adds the reference pixel. Worked example at rho 0
    // with cdelt1 = -kPixel: det = -kPixel^2, and xi = kPixel (one pixel east) gives x = crpix1 -
    // 1, one pixel to the left.
    pixel = {g.crpix1 + (g.cd22() * xi - g.cd12() * eta) / det, g.crpix2 + (-g.cd21() * xi + g.cd11() * eta) / det};
    return true;
}

// atan2 of the cross-product length over the dot product stays accurate both for tiny separations
// and near 180 degrees, where acos would lose the 1e-10 degree resolution the round trips check.
double angularDistanceDeg(SkyPosition a, SkyPosition b) {
    const double la = a.lat * kDegree, lb = b.lat * kDegree, dl = (a.lon - b.lon) * kDegree;
    const double x = std::cos(lb) * std::sin(dl);
    const double y = std::cos(la) * std::sin(lb) - std::sin(la) * std::cos(lb) * std::cos(dl);
    const double z = std::sin(la) * std::sin(lb) + std::cos(la) * std::cos(lb) * std::cos(dl);
    return std::atan2(std::hypot(x, y), z) / kDegree;
}

// Sky positions around the reference point, up to `reach` degrees away.
std::vector<SkyPosition> around(const Geometry& g, double reach) {
    // A 7 x 7 grid of 49 points spaced reach/3 in latitude. The longitude step is divided by
    // cos(lat0) so that east-west spacing on the sky stays similar; at lat0 = 81.5 the longitudes
    // spread over about ±4 degrees.
    std::vector<SkyPosition> points;
    for (int i = -3; i <= 3; ++i)
        for (int j = -3; j <= 3; ++j)
            points.push_back({g.lon0 + i * reach / 3 / std::cos(g.lat0 * kDegree), g.lat0 + j * reach / 3});
    return points;
}

// ---- projections and rotations --------------------------------------------

struct ProjectionCase {
    // Used as the test's name, so googletest needs it to be letters, digits and underscores only.
    const char* name;
    Geometry geometry;
};

// Everything not passed in keeps the Geometry defaults, including cdelt2 = +4.122".
Geometry rotated(std::string code, double rho, Form form, double cdelt1, double lat0 = 2.2058) {
    Geometry g;
    g.code = std::move(code);
    g.rho = rho;
    g.form = form;
    g.cdelt1 = cdelt1;
    g.lat0 = lat0;
    return g;
}

// The default pixel size, 4.122 arcseconds expressed in degrees.
constexpr double kPixel = 4.122 / 3600;

class ProjectionByHand : public testing::TestWithParam<ProjectionCase> {};

// Within 0.6 degrees of the reference point, the library's pixel must match the hand formula to
// 1e-7 pixels, and the hand pixel must map back to the sky position within 1e-10 degrees.
TEST_P(ProjectionByHand, PixelsAndSkyPositionsAgreeWithTheFormula) {
    const Geometry& g = GetParam().geometry;
    const SkyWcs wcs = parsed(g);
    ASSERT_TRUE(wcs.valid());
    EXPECT_EQ(wcs.projection(), g.code);
    for (const SkyPosition& sky : around(g, 0.6)) {
        PixelPosition expected, pixel;
        ASSERT_TRUE(pixelByHand(g, sky, expected));
        ASSERT_TRUE(wcs.toPixel(sky, pixel)) << sky.lon << " " << sky.lat;
        EXPECT_NEAR(pixel.x, expected.x, 1e-7) << sky.lon << " " << sky.lat;
        EXPECT_NEAR(pixel.y, expected.y, 1e-7) << sky.lon << " " << sky.lat;
        SkyPosition back;
        ASSERT_TRUE(wcs.toWorld(expected, back));
        EXPECT_LT(angularDistanceDeg(back, sky), 1e-10) << sky.lon << " " << sky.lat;
    }
}

// The cases cover the same rotation in all three forms, both signs of cdelt1, a rotation past ±90
// degrees, high northern and southern reference latitudes, and SIN next to TAN.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectionByHand,
    testing::Values(ProjectionCase{"TanUnrotated", rotated("TAN", 0, Form::PC, -kPixel)},
                    ProjectionCase{"TanPc30EastLeft", rotated("TAN", 30, Form::PC, -kPixel)},
                    ProjectionCase{"TanCd30EastLeft", rotated("TAN", 30, Form::CD, -kPixel)},
                    ProjectionCase{"TanCrota30EastLeft", rotated("TAN", 30, Form::CROTA2, -kPixel)},
                    ProjectionCase{"TanPcMinus115", rotated("TAN", -115, Form::PC, -kPixel)},
                    ProjectionCase{"TanPc30EastRight", rotated("TAN", 30, Form::PC, kPixel)},
                    ProjectionCase{"TanCrota30EastRight", rotated("TAN", 30, Form::CROTA2, kPixel)},
                    ProjectionCase{"TanCd200HighDec", rotated("TAN", 200, Form::CD, -kPixel, 81.5)},
                    ProjectionCase{"TanPcSouth", rotated("TAN", 75, Form::PC, -kPixel, -62.0)},
                    ProjectionCase{"SinUnrotated", rotated("SIN", 0, Form::PC, -kPixel)},
                    ProjectionCase{"SinPc30", rotated("SIN", 30, Form::PC, -kPixel)},
                    ProjectionCase{"SinCd30HighDec", rotated("SIN", 30, Form::CD, -kPixel, 70.0)}),
    [](const testing::TestParamInfo<ProjectionCase>& info) { return std::string(info.param.name); });

// The example's region map (its reference point at the pointing, map pixel
// 1 at sky pixel 544, 504), rotated by 30 degrees: the pointing of a
// spectrum that lies off the reference point lands on the same pixel in
// each form, the one the formula gives.
TEST(SkyWcs, ExampleMapRotatedGivesOneAxisInEveryForm) {
    // A pointing 0.05 degrees east and 0.03 degrees south of the reference point, so the rotation
    // matters.
    const SkyPosition pointing{150.1163 + 0.05, 2.2058 - 0.03};
    PixelPosition expected;
    Geometry g = rotated("TAN", 30, Form::PC, -kPixel);
    // Map pixel 1 is sky pixel 544, so map = sky - 543, and the sky reference pixel 500.5 becomes
    // map pixel -42.5; the same holds for y with 503.
    g.crpix1 = 500.5 - 543;
    g.crpix2 = 500.5 - 503;
    ASSERT_TRUE(pixelByHand(g, pointing, expected));
    // All three forms are checked against the one hand-computed pixel.
    for (Form form : {Form::PC, Form::CD, Form::CROTA2}) {
        g.form = form;
        PixelPosition axis;
        ASSERT_TRUE(parsed(g).toPixel(pointing, axis));
        EXPECT_NEAR(axis.x, expected.x, 1e-7) << static_cast<int>(form);
        EXPECT_NEAR(axis.y, expected.y, 1e-7) << static_cast<int>(form);
    }
    // The rotation moves the axis by tens of pixels: a sign error in any form
    // would show.
    g.rho = 0;
    // The same pointing with rho set to 0, as a control.
    PixelPosition unrotated;
    ASSERT_TRUE(pixelByHand(g, pointing, unrotated));
    EXPECT_GT(std::hypot(unrotated.x - expected.x, unrotated.y - expected.y), 20.0);
}

// Checks that SIN refuses the sky positions and pixels it cannot map, and still maps a pixel just
// inside its circle.
TEST(SkyWcs, SinHasNoPixelForTheFarHemisphere) {
    const Geometry g = rotated("SIN", 30, Form::PC, -kPixel);
    const SkyWcs wcs = parsed(g);
    PixelPosition pixel;
    // The point opposite the reference point, where cosc = -1.
    EXPECT_FALSE(wcs.toPixel({g.lon0 + 180, -g.lat0}, pixel));
    // A NaN latitude must be refused as well.
    EXPECT_FALSE(wcs.toPixel({g.lon0, std::nan("")}, pixel));
    SkyPosition sky;
    // Pixels beyond the projection's circle (radius 1 radian / 4.122")
    // have no sky position.
    EXPECT_FALSE(wcs.toWorld({g.crpix1 + 60000.0, g.crpix2}, sky));
    EXPECT_TRUE(wcs.toWorld({g.crpix1 + 40000.0, g.crpix2}, sky));
}

// The batch call must give bit-identical results to the single call, and must report each position
// it cannot map with a false flag and NaN coordinates.
TEST(SkyWcs, ManyPositionsAtOnceMatchOneByOne) {
    const Geometry g = rotated("SIN", 20, Form::CD, -kPixel);
    const SkyWcs wcs = parsed(g);
    std::vector<SkyPosition> sky = around(g, 0.3);
    // Placed last, so the final check can look at ok.back().
    sky.push_back({g.lon0 + 180, -g.lat0});  // no pixel
    std::vector<PixelPosition> pixels;
    std::vector<bool> ok;
    // The output vectors start empty; the size check that follows relies on the call filling one
    // entry per input position.
    wcs.toPixel(sky, pixels, ok);
    ASSERT_EQ(pixels.size(), sky.size());
    for (std::size_t i = 0; i < sky.size(); ++i) {
        PixelPosition one;
        ASSERT_EQ(ok[i], wcs.toPixel(sky[i], one)) << i;
        if (!ok[i]) {
            EXPECT_TRUE(std::isnan(pixels[i].x) && std::isnan(pixels[i].y));
            continue;
        }
        EXPECT_EQ(pixels[i].x, one.x);
        EXPECT_EQ(pixels[i].y, one.y);
    }
    EXPECT_FALSE(ok.back());
}

// DEC on axis 1 and RA on axis 2: longitudes stay longitudes.
TEST(SkyWcs, LatitudeOnTheFirstAxis) {
    // Axis 1 is DEC with CRVAL1 = 30 and axis 2 is RA with CRVAL2 = 45, so the sky position (lon
    // 45, lat 30) is the reference point.
    Cards cards = {{"CTYPE1", quoted("DEC--TAN")}, {"CTYPE2", quoted("RA---TAN")}, {"CRPIX1", "100"},
                   {"CRPIX2", "200"},              {"CRVAL1", "30"},              {"CRVAL2", "45"},
                   {"CDELT1", number(kPixel)},     {"CDELT2", number(-kPixel)}};
    const SkyWcs wcs = parsed(header(cards));
    PixelPosition pixel;
    // Ten pixels north must move x by +10, because CDELT1 = +kPixel now belongs to the latitude
    // axis, while y stays put to 1e-6.
    ASSERT_TRUE(wcs.toPixel({45.0, 30.0}, pixel));
    EXPECT_NEAR(pixel.x, 100.0, 1e-9);
    EXPECT_NEAR(pixel.y, 200.0, 1e-9);
    ASSERT_TRUE(wcs.toPixel({45.0, 30.0 + 10 * kPixel}, pixel));
    EXPECT_NEAR(pixel.x, 110.0, 1e-6);
    EXPECT_NEAR(pixel.y, 200.0, 1e-6);
}

// Checks the reference pixel size of a rotated CD header, and the size of a pixel far from the
// reference point in plate carree.
TEST(SkyWcs, PixelSize) {
    Geometry g = rotated("TAN", 30, Form::CD, -kPixel);
    const SkyWcs tan = parsed(g);
    EXPECT_NEAR(tan.referencePixelSizeDeg(), kPixel, 1e-15);
    double size = 0;
    ASSERT_TRUE(tan.pixelSizeDegAt(tan.referencePixel(), size));
    // Compared as a ratio, so 1e-7 is a relative tolerance.
    EXPECT_NEAR(size / kPixel, 1.0, 1e-7);
    // Plate carree: a pixel at latitude b covers cdelt^2 cos b.
    g = rotated("CAR", 0, Form::PC, -0.01, 0.0);
    g.cdelt2 = 0.01;
    g.lon0 = 0;
    const SkyWcs car = parsed(g);
    // 6000 pixels of 0.01 degrees put this pixel at latitude 60. Its size is the square root of
    // the area 0.01^2 cos 60, which is 0.01 × sqrt(0.5) ≈ 0.00707 degrees.
    ASSERT_TRUE(car.pixelSizeDegAt({g.crpix1, g.crpix2 + 6000.0}, size));  // latitude 60
    EXPECT_NEAR(size, 0.01 * std::sqrt(0.5), 1e-8);
    EXPECT_NEAR(car.referencePixelSizeDeg(), 0.01, 1e-15);
}

// ---- choosing and refusing -------------------------------------------------

TEST(SkyWcs, TakesTheFirstCelestialDescription) {
    // A linear, non-celestial primary description whose CRVAL values are pixel numbers.
    const Cards physical = {{"CTYPE1", quoted("X")}, {"CTYPE2", quoted("Y")},     {"CRPIX1", "1"},
                            {"CRPIX2", "1"},         {"CRVAL1", "544"},           {"CRVAL2", "504"},
                            {"CDELT1", "1"},         {"CDELT2", "1"}};
    Cards alternate;
    // Every card of a celestial header is renamed with the suffix A (CTYPE1A, CRPIX1A, ...), so it
    // becomes alternate description A.
    for (const auto& [name, value] : rotated("TAN", 10, Form::PC, -kPixel).cards()) alternate.push_back({name + "A", value});
    Cards cards = physical;
    cards.insert(cards.end(), alternate.begin(), alternate.end());
    const SkyWcs fromAlternate = parsed(header(cards));
    ASSERT_TRUE(fromAlternate.valid());
    // 500.5 can only come from CRPIX1A, because the primary's CRPIX1 is 1.
    EXPECT_EQ(fromAlternate.referencePixel().x, 500.5);

    // A celestial primary comes before a physical alternate.
    Cards primaryFirst = rotated("SIN", 0, Form::PC, -kPixel).cards();
    // The physical cards become alternate P, after a celestial primary.
    for (const auto& [name, value] : physical) primaryFirst.push_back({name + "P", value});
    EXPECT_EQ(parsed(header(primaryFirst)).projection(), "SIN");
}

struct Refusal {
    const char* name;
    Cards cards;
    const char* reason;  // a part of the refusal's text
};

class Refused : public testing::TestWithParam<Refusal> {};

// A refusal must return false, leave the object invalid, and put the expected text into the
// reason.
TEST_P(Refused, WithTheReason) {
    SkyWcs wcs;
    std::string why;
    EXPECT_FALSE(SkyWcs::parse(header(GetParam().cards), wcs, why));
    EXPECT_FALSE(wcs.valid());
    EXPECT_NE(why.find(GetParam().reason), std::string::npos) << why;
}

// The cards with the keyword's value replaced, or the keyword added.
Cards replaced(Cards cards, const std::string& name, const std::string& value) {
    // Only the first card with that name changes. The cards arrive by value, so kTan itself stays
    // unchanged.
    for (auto& c : cards)
        if (c.first == name) {
            c.second = value;
            return cards;
        }
    cards.push_back({name, value});
    return cards;
}

// Defined above the instantiation below, which copies it during static initialization of this
// translation unit; placed after it, the cases would copy cards that are still empty.
const Cards kTan = rotated("TAN", 0, Form::PC, -kPixel).cards();

// Where a reason ends in ": ", only the text up to the library's own message is checked.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    testing::Values(
        Refusal{"NoWcsKeywords", {}, "no celestial WCS: axes 1 and 2 have no CTYPE"},
        Refusal{"PhysicalOnly",
                {{"CTYPE1", quoted("X")}, {"CTYPE2", quoted("Y")}},
                "no celestial WCS: axes 1 and 2 are 'X' and 'Y', not a celestial pair"},
        Refusal{"UnknownProjection", replaced(replaced(kTan, "CTYPE1", quoted("RA---QQQ")), "CTYPE2", quoted("DEC--QQQ")),
                "WCSLIB cannot use its WCS (RA---QQQ, DEC--QQQ): "},
        Refusal{"UnmatchedCelestialTypes", replaced(kTan, "CTYPE2", quoted("GLAT-TAN")),
                "WCSLIB cannot use its WCS (RA---TAN, GLAT-TAN): "},
        Refusal{"ZeroPixelSize", replaced(kTan, "CDELT1", "0"), "WCSLIB cannot use its WCS (RA---TAN, DEC--TAN): "},
        Refusal{"NumberThatIsNone", replaced(kTan, "CRVAL1", quoted("abc")), "WCSLIB rejects 1 WCS keyword: CRVAL1 = 'abc' (a floating-point value was expected)"},
        // WCSLIB's parser would write past its buffers.
        Refusal{"StringWithoutClosingQuote", replaced(kTan, "CUNIT1", "'deg"),
                "its header cannot be read: the string value of CUNIT1 has no closing quote"},
        Refusal{"StringEndingInAQuotedQuote", replaced(kTan, "CTYPE1", "'RA---TAN''"),
                "the string value of CTYPE1 has no closing quote"},
        Refusal{"LongitudeOnTheThirdAxis",
                {{"CTYPE1", quoted("RA---TAN")}, {"CTYPE2", quoted("FREQ")}, {"CTYPE3", quoted("DEC--TAN")},
                 {"WCSAXES", "3"}},
                "WCSLIB cannot use its WCS (RA---TAN, FREQ): "}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// The region map of a real extractor run, whose first description WCSLIB
// does not take for a celestial one (LONG-TAN, NPOL-TAN).
TEST(SkyWcs, RefusesUnknownCelestialAxisNames) {
    // The library's own message follows the axis names, so only those two parts are checked.
    Cards cards = replaced(replaced(kTan, "CTYPE1", quoted("LONG-TAN")), "CTYPE2", quoted("NPOL-TAN"));
    SkyWcs wcs;
    std::string why;
    ASSERT_FALSE(SkyWcs::parse(header(cards), wcs, why));
    EXPECT_NE(why.find("LONG-TAN, NPOL-TAN"), std::string::npos) << why;
    EXPECT_NE(why.find("WCSLIB"), std::string::npos) << why;
}

// An image in an extension, chosen with the extended file-name syntax.
TEST(SkyWcs, ReadsTheHduOfAnExtendedFileName) {
    // Checks that a file name with an extension number reads the image there, and that the bare
    // name reads the empty primary and is refused.
    TempDir dir;
    const std::string path = dir / "model.fits";
    std::vector<Keyword> keywords;
    for (const auto& [name, value] : rotated("TAN", 30, Form::CD, -kPixel).cards()) {
        // String cards lose their surrounding quotes, and numeric ones are converted with stod, so
        // each keyword is written with its own type.
        if (value[0] == '\'') keywords.push_back({name, value.substr(1, value.size() - 2)});
        else keywords.push_back({name, std::stod(value)});
    }
    // The primary HDU is empty and the 4 x 4 image with the WCS is in extension 1.
    FitsBuilder(path).emptyPrimary().image(4, 4, std::vector<double>(16, 1.0), keywords).close();
    // With "[1]", cfitsio opens extension 1. The bare path opens the primary, which has no WCS
    // cards, so the read must fail with "no celestial WCS".
    for (const auto& [name, valid] : std::vector<std::pair<std::string, bool>>{{path + "[1]", true}, {path, false}}) {
        fitsfile* raw = nullptr;
        int status = 0;
        ASSERT_EQ(ffopen(&raw, name.c_str(), READONLY, &status), 0);
        FitsFile file(raw);
        SkyWcs wcs;
        std::string why;
        EXPECT_EQ(SkyWcs::read(file.get(), wcs, why), valid) << name << ": " << why;
        EXPECT_EQ(wcs.valid(), valid);
        if (valid) {
            EXPECT_NEAR(wcs.referencePixelSizeDeg(), kPixel, 1e-15);
        } else {
            EXPECT_NE(why.find("no celestial WCS"), std::string::npos) << why;
        }
    }
}

// ---- frames ---------------------------------------------------------------

TEST(CelestialFrame, FitsDefaults) {
    // Each case gives RADESYS and EQUINOX. An empty RADESYS stands for a missing one, and a NaN
    // equinox behaves like a missing one.
    const struct {
        const char* radesys;
        double equinox;
        const char* name;
    } cases[] = {{"", 0.0, "ICRS"},         {"", 1950.0, "FK4 B1950"},    {"", 2000.0, "FK5 J2000"},
                 {"fk5", 0.0, "FK5 J2000"}, {"FK4", 0.0, "FK4 B1950"},   {"FK4-NO-E", 0.0, "FK4-NO-E B1950"},
                 {"ICRS", 2000.0, "ICRS"},  {" FK5 ", 1975.5, "FK5 J1975.5"}, {"", std::nan(""), "ICRS"}};
    // The cases also show that case and surrounding spaces in RADESYS are ignored, and that a
    // non-default equinox appears in the name ("J1975.5").
    for (const auto& c : cases) EXPECT_EQ(CelestialFrame::equatorial(c.radesys, c.equinox).name(), c.name) << c.radesys;
    EXPECT_EQ(CelestialFrame::galactic().name(), "galactic");
}

TEST(CelestialFrame, OfAWcs) {
    // A GLON/GLAT header gives the galactic frame whatever its projection.
    Geometry g = rotated("ZEA", 0, Form::PC, -kPixel);
    g.lonType = "GLON";
    g.latType = "GLAT";
    EXPECT_EQ(parsed(g).frame(), CelestialFrame::galactic());
    g.lonType = "RA--";
    g.latType = "DEC-";
    EXPECT_EQ(parsed(g, {{"RADESYS", quoted("FK5")}}).frame().name(), "FK5 J2000");
    // With no RADESYS, EQUINOX 1950 alone selects FK4 B1950.
    EXPECT_EQ(parsed(g, {{"EQUINOX", "1950.0"}}).frame().name(), "FK4 B1950");
    EXPECT_EQ(parsed(g).frame().name(), "ICRS");
}

// Reference values: astropy 5.2 (its FK5 frame tie and galactic pole) and,
// for the precession, ERFA's IAU 1976 precession matrix (eraPmat76).
TEST(FrameRotation, AgreesWithPublishedTransforms) {
    // Each case is checked forward to 1e-9 degrees and then back to the starting position to 1e-12
    // degrees.
    const CelestialFrame icrs = CelestialFrame::equatorial("ICRS", 0);
    const CelestialFrame fk5 = CelestialFrame::equatorial("FK5", 2000);
    const CelestialFrame galactic = CelestialFrame::galactic();
    const struct {
        CelestialFrame from, to;
        SkyPosition position, expected;
    } cases[] = {
        {galactic, icrs, {0, 0}, {266.4049882865447, -28.936177761791456}},
        {galactic, fk5, {0, 0}, {266.4049962340225, -28.93617240339177}},
        {icrs, fk5, {10, 20}, {10.000008502254534, 20.000001529485864}},
        {icrs, galactic, {10, 20}, {119.26936773760173, -42.79039286460447}},
        {fk5, galactic, {192.8594812065348, 27.12825118085622}, {0, 90}},
        {CelestialFrame::equatorial("FK5", 1975), fk5, {10, 20}, {10.329258118022478, 20.13701077892736}},
        {CelestialFrame::equatorial("FK5", 2050), icrs, {200, -60}, {199.19840221102652, -59.73778039154306}},
    };
    for (const auto& c : cases) {
        FrameRotation rotation;
        std::string why;
        ASSERT_TRUE(FrameRotation::between(c.from, c.to, rotation, why)) << why;
        const SkyPosition got = rotation.apply(c.position);
        EXPECT_LT(angularDistanceDeg(got, c.expected), 1e-9) << c.from.name() << " to " << c.to.name() << ": "
                                                             << got.lon << " " << got.lat;
        // And back.
        ASSERT_TRUE(FrameRotation::between(c.to, c.from, rotation, why)) << why;
        EXPECT_LT(angularDistanceDeg(rotation.apply(got), c.position), 1e-12);
    }
}

// Checks that a frame paired with itself gives the identity, even for FK4, and that pairs with no
// rotation are refused with both frame names in the reason.
TEST(FrameRotation, SameFrameIsTheIdentityOthersAreRefused) {
    FrameRotation rotation;
    std::string why;
    const CelestialFrame fk4 = CelestialFrame::equatorial("FK4", 1950);
    ASSERT_TRUE(FrameRotation::between(fk4, fk4, rotation, why));
    EXPECT_TRUE(rotation.isIdentity());
    EXPECT_FALSE(FrameRotation::between(fk4, CelestialFrame::equatorial("ICRS", 0), rotation, why));
    EXPECT_NE(why.find("FK4 B1950"), std::string::npos) << why;
    EXPECT_NE(why.find("ICRS"), std::string::npos) << why;
    // There is no ecliptic factory shown here, so the system field is changed on an equatorial
    // frame.
    CelestialFrame ecliptic = CelestialFrame::equatorial("FK5", 2000);
    ecliptic.system = CelestialFrame::System::Ecliptic;
    EXPECT_FALSE(FrameRotation::between(ecliptic, CelestialFrame::galactic(), rotation, why));
    EXPECT_NE(why.find("ecliptic"), std::string::npos) << why;
}

// A galactic map whose reference point is where astropy 5.2 puts ICRS
// (10, 20): that position, given in ICRS, lands on the reference pixel.
TEST(SkyWcs, PositionOfAnotherFrame) {
    // A rotation of 25 degrees does not move the reference pixel, so the expected pixel is crpix
    // whatever the rotation.
    Geometry g = rotated("ZEA", 25, Form::PC, -kPixel);
    g.lonType = "GLON";
    g.latType = "GLAT";
    g.lon0 = 119.26936773760173;
    g.lat0 = -42.79039286460447;
    const SkyWcs wcs = parsed(g);
    PixelPosition pixel;
    std::string why;
    ASSERT_TRUE(wcs.toPixel({10, 20}, CelestialFrame::equatorial("ICRS", 0), pixel, why)) << why;
    EXPECT_NEAR(pixel.x, g.crpix1, 1e-5);
    EXPECT_NEAR(pixel.y, g.crpix2, 1e-5);
    // FK4 cannot be related to galactic here, so the reason must name FK4 B1950.
    EXPECT_FALSE(wcs.toPixel({10, 20}, CelestialFrame::equatorial("FK4", 1950), pixel, why));
    EXPECT_NE(why.find("FK4 B1950"), std::string::npos) << why;
    const SkyWcs sin = parsed(rotated("SIN", 0, Form::PC, -kPixel));
    // 180 degrees from the reference longitude at latitude 0 is about 178 degrees from the
    // reference point, on the SIN far side, so the call must fail with the projection named.
    EXPECT_FALSE(sin.toPixel({150.1163 + 180, 0}, CelestialFrame::equatorial("ICRS", 0), pixel, why));
    EXPECT_NE(why.find("has no pixel in the SIN projection"), std::string::npos) << why;
}

// ---- the map between two images ------------------------------------------

struct MapCase {
    // Used as the test's name.
    const char* name;
    Geometry from;
    Geometry to;
    Cards toCards;  // more keywords of `to`
    long size;      // of the box, from pixel (1, 1)
    bool affine;
    bool cheap;     // fewer exact transforms than 2 % of the pixels
};

// Builds the geometry from a pixel size in arcseconds, with east to the left (negative cdelt1).
Geometry geometry(std::string code, double lon0, double lat0, double crpix1, double crpix2, double pixelArcsec,
                  double rho, Form form = Form::PC) {
    Geometry g;
    g.code = std::move(code);
    g.lon0 = lon0;
    g.lat0 = lat0;
    g.crpix1 = crpix1;
    g.crpix2 = crpix2;
    g.cdelt1 = -pixelArcsec / 3600;
    g.cdelt2 = pixelArcsec / 3600;
    g.rho = rho;
    g.form = form;
    return g;
}

// Only the axis types change; the numbers are then read as galactic longitude and latitude.
Geometry galactic(Geometry g) {
    g.lonType = "GLON";
    g.latType = "GLAT";
    return g;
}

// The source image of most of the map cases.
const Geometry kMap = geometry("TAN", 150.1163, 2.2058, 500.5, 500.5, 4.122, 0);

class PixelMapBound : public testing::TestWithParam<MapCase> {};

// Every pixel of the box against the exact transform.
TEST_P(PixelMapBound, EveryPixelWithinTheTolerance) {
    // Each pixel of the box is compared with the exact chain from pixel to sky, through the frame
    // rotation, to the other image's pixel.
    const MapCase& c = GetParam();
    const SkyWcs from = parsed(c.from);
    const SkyWcs to = parsed(c.to, c.toCards);
    PixelMap map;
    std::string why;
    // The box starts at pixel (1, 1) and is c.size pixels wide and high.
    ASSERT_TRUE(PixelMap::build(from, to, {1, 1, c.size, c.size}, map, why)) << why;
    EXPECT_EQ(map.isAffine(), c.affine);
    FrameRotation rotation;
    // The same rotation the map needs, built here for the exact chain.
    ASSERT_TRUE(FrameRotation::between(from.frame(), to.frame(), rotation, why)) << why;

    double largest = 0;
    long positions = 0;
    // pixels is refilled on each row; the other vectors are outputs that the calls below resize.
    std::vector<PixelPosition> pixels(static_cast<std::size_t>(c.size)), row, exact;
    std::vector<SkyPosition> sky;
    std::vector<bool> okFrom, okTo;
    for (long y = 1; y <= c.size; ++y) {
        for (long x = 1; x <= c.size; ++x) pixels[static_cast<std::size_t>(x - 1)] = {double(x), double(y)};
        from.toWorld(pixels, sky, okFrom);
        for (SkyPosition& p : sky) p = rotation.apply(p);
        to.toPixel(sky, exact, okTo);
        map.row(y, row);
        ASSERT_EQ(row.size(), pixels.size());
        for (long x = 1; x <= c.size; ++x) {
            const std::size_t i = static_cast<std::size_t>(x - 1);
            // A pixel has a mapped position only when both exact steps succeed.
            const bool expected = okFrom[i] && okTo[i];
            PixelPosition one;
            const bool given = map.at(x, y, one);
            ASSERT_EQ(given, expected) << x << " " << y;
            // The row marks each pixel without a position with NaN.
            ASSERT_EQ(std::isnan(row[i].x), !expected) << x << " " << y;
            if (!expected) continue;
            // at() and row() must give the same bits, not merely close values.
            ASSERT_EQ(one.x, row[i].x);
            ASSERT_EQ(one.y, row[i].y);
            largest = std::max(largest, std::hypot(one.x - exact[i].x, one.y - exact[i].y));
            ++positions;
        }
    }
    EXPECT_GT(positions, 0);
    // An affine map must be exact up to rounding; the others must stay within the map's own
    // tolerance.
    EXPECT_LE(largest, c.affine ? 1e-8 : PixelMap::kTolerance) << "largest error " << largest;
    if (c.cheap) {
        // With c.size = 1000, cheap means fewer than 20000 exact transforms for the 1000000
        // pixels.
        EXPECT_LT(map.exactTransforms(), c.size * c.size / 50);
    }
}

// Affine cases share the tangent point and differ only by a linear transform; the others move the
// tangent point, the projection or the frame, or curve so strongly that the map must refine.
INSTANTIATE_TEST_SUITE_P(
    Cases, PixelMapBound,
    testing::Values(
        // The same tangent point: linear, whatever the rotation, scale and form.
        MapCase{"SameTangentPointRotatedScaled", kMap,
                geometry("TAN", 150.1163, 2.2058, 1200.25, 300.75, 2.5, 30, Form::CD), {}, 1000, true, true},
        MapCase{"SameTangentPointEastRight", kMap,
                [] {
                    // A CROTA2 header with a negative rotation, whose cdelt1 is then made positive
                    // so that east is on the right.
                    Geometry g = geometry("TAN", 150.1163, 2.2058, 10, 20, 1.0, -70, Form::CROTA2);
                    g.cdelt1 = -g.cdelt1;
                    return g;
                }(),
                {}, 300, true, true},
        MapCase{"OtherTangentPointRotated", kMap, geometry("TAN", 150.5, 1.9, 700, 400, 2.5, 30), {}, 1000, false,
                true},
        MapCase{"SinInGalacticCoordinates", kMap, galactic(geometry("SIN", 236.3, 42.0, 300, 300, 8.0, 12)), {},
                1000, false, true},
        MapCase{"Fk5OfAnotherEquinox", kMap, geometry("ZEA", 149.4, 2.5, 50, 60, 3.0, 5),
                {{"RADESYS", quoted("FK5")}, {"EQUINOX", "1975.0"}}, 600, false, true},
        // A wide field into fine pixels far away: curved enough in the
        // image's pixels that cells must refine.
        MapCase{"WideFieldIntoFinePixels", geometry("TAN", 150.0, 2.2, 500.5, 500.5, 60.0, 0),
                geometry("TAN", 156.0, 6.0, 500, 500, 2.0, 40), {}, 1000, false, false},
        // Across the pole into a plate carree image, whose map is far from
        // linear near the pole: the cells refine down to single pixels.
        MapCase{"AcrossThePoleIntoPlateCarree", geometry("TAN", 30.0, 88.0, 500.5, 500.5, 30.0, 0),
                geometry("CAR", 0.0, 0.0, 1000, 500, 72.0, 0), {}, 700, false, false},
        // A box that reaches beyond the orthographic image's horizon.
        MapCase{"BeyondTheHorizon", geometry("TAN", 150.0, 0.0, 250.5, 250.5, 120.0, 0),
                geometry("SIN", 243.0, 0.0, 500, 500, 60.0, 0), {}, 500, false, false}),
    [](const testing::TestParamInfo<MapCase>& info) { return std::string(info.param.name); });

// An FK4 source and a galactic target have no rotation between them, so the map is refused and the
// reason names FK4 B1950.
TEST(PixelMap, RefusesFramesItCannotRelate) {
    const SkyWcs from = parsed(kMap, {{"RADESYS", quoted("FK4")}});
    const SkyWcs to = parsed(galactic(kMap));
    PixelMap map;
    std::string why;
    EXPECT_FALSE(PixelMap::build(from, to, {1, 1, 10, 10}, map, why));
    EXPECT_NE(why.find("FK4 B1950"), std::string::npos) << why;
}

// The part of the image a box falls on: for an affine map, the extremes of
// its four corners.
TEST(PixelMap, ReachOfABox) {
    const SkyWcs from = parsed(kMap);
    const SkyWcs to = parsed(geometry("TAN", 150.1163, 2.2058, 1200.25, 300.75, 2.5, 30, Form::CD));
    PixelMap map;
    std::string why;
    // The first pixel (11, 21) and the size 300 x 200, so the last pixel is (11 + 300 - 1, 21 +
    // 200 - 1) = (310, 220).
    const PixelBox box{11, 21, 300, 200};
    ASSERT_TRUE(PixelMap::build(from, to, box, map, why)) << why;
    // Sentinels that the first corner replaces.
    double xMin = 1e300, xMax = -1e300, yMin = 1e300, yMax = -1e300;
    // The box's first and last columns and rows, taken as its four corners.
    for (long x : {11L, 310L})
        for (long y : {21L, 220L}) {
            SkyPosition sky;
            PixelPosition corner;
            ASSERT_TRUE(from.toWorld({double(x), double(y)}, sky));
            ASSERT_TRUE(to.toPixel(sky, corner));
            xMin = std::min(xMin, corner.x);
            xMax = std::max(xMax, corner.x);
            yMin = std::min(yMin, corner.y);
            yMax = std::max(yMax, corner.y);
        }
    double reach[4];
    // The reach comes back as x minimum, x maximum, y minimum, y maximum.
    ASSERT_TRUE(map.reach(reach[0], reach[1], reach[2], reach[3]));
    EXPECT_NEAR(reach[0], xMin, 1e-8);
    EXPECT_NEAR(reach[1], xMax, 1e-8);
    EXPECT_NEAR(reach[2], yMin, 1e-8);
    EXPECT_NEAR(reach[3], yMax, 1e-8);
    // 300 x 200 pixels of 4.122" rotated by 30 degrees on pixels of 2.5".
    const double scale = 4.122 / 2.5, c = std::cos(30 * kDegree), s = std::sin(30 * kDegree);
    // The edges span 299 and 199 pixel steps, scaled by 4.122/2.5 = 1.6488. Rotated 30 degrees,
    // the width of the bounding box is 1.6488 × (299 × 0.866 + 199 × 0.5) ≈ 591.0.
    EXPECT_NEAR(reach[1] - reach[0], scale * (299 * c + 199 * s), 1e-3);
    EXPECT_NEAR(reach[3] - reach[2], scale * (299 * s + 199 * c), 1e-3);
}

// A box away from pixel 1 and not a whole number of cells.
TEST(PixelMap, BoxAnywhereInTheImage) {
    const SkyWcs from = parsed(kMap);
    const SkyWcs to = parsed(geometry("TAN", 150.3, 2.0, 700, 400, 2.5, 30));
    PixelMap map;
    std::string why;
    // The box runs from x = -40 to -40 + 131 - 1 = 90 and from y = 377 to 377 + 70 - 1 = 446.
    const PixelBox box{-40, 377, 131, 70};
    ASSERT_TRUE(PixelMap::build(from, to, box, map, why)) << why;
    // The sample points cover the first and last rows and columns, plus points inside the box,
    // including x = 0.
    for (long y : {377L, 400L, 446L})
        for (long x : {-40L, 0L, 23L, 90L}) {
            PixelPosition got, exact;
            SkyPosition sky;
            ASSERT_TRUE(map.at(x, y, got));
            ASSERT_TRUE(from.toWorld({double(x), double(y)}, sky));
            ASSERT_TRUE(to.toPixel(sky, exact));
            EXPECT_LE(std::hypot(got.x - exact.x, got.y - exact.y), PixelMap::kTolerance) << x << " " << y;
        }
    std::vector<PixelPosition> row;
    map.row(446, row);
    // A row has one entry for each column of the box.
    EXPECT_EQ(row.size(), 131u);
}

}  // namespace
