// zormkarf-bench-worst: writes the heaviest observation the task can be given,
// for the benchmarks.
//
//   zormkarf-bench-worst OUT
//
// The source sits on a corner of the 1000 x 1000 sky grid and its region map
// covers the whole grid, so the farthest box corner is 1414 pixels away: the
// radial profile visits (2 x 1414)^2 grid positions and the PSF correction
// sums 1415 rings, all but the outermost with weight. The response matrix
// has 4096 energy bins and every PSF parameter varies with energy, so no bin
// repeats the parameters of the one before. Files written into OUT:
// spectrum.pha, expmap.fits, rmf.fits, mirror.fits, filter.fits, vig.fits,
// psf.fits; and for an extended source extended.pha (a 998 x 998 region map
// of counts) and extended-1000.pha (1000 x 1000) with vig_extended.fits and
// weight-rotated.fits (an image weight on a rotated WCS); rmf-3300.fits and rmf-1650.fits on the
// bundled example's energy range. All values are synthetic.
#include "fits_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr long kSky = 1000;
constexpr long kBins = 4096;
constexpr long kChannels = 4096;
constexpr double kBinWidth = 0.0025;  // keV: 4096 bins from 0.1 to 10.34 keV
constexpr double kFirstEnergy = 0.1;

constexpr double kRaPointing = 150.1163;  // deg
constexpr double kDecPointing = 2.2058;

constexpr const char* kSynthetic = "Synthetic benchmark data: no real observation.";

std::vector<double> range(long count, double first, double step) {
    std::vector<double> values(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = first + i * step;
    return values;
}

// The first shape of the region (REG00101).
struct Region {
    double x, y;
    const char* shape;
    std::vector<double> size;
};

// The region table and the spectrum after the region map.
void writeTables(FitsWriter& out, const Region& region) {
    out.emptyTable("REG00101",
                   {{"X", "1D"}, {"Y", "1D"}, {"SHAPE", "16A"}, {"R", "2D"}, {"ROTANG", "1D"}});
    out.column(1, std::vector<double>{region.x});
    out.column(2, std::vector<double>{region.y});
    out.column(3, std::vector<std::string>{region.shape});
    out.cell(4, 1, region.size);
    out.column(5, std::vector<double>{0.0});

    out.emptyTable("SPECTRUM", {{"CHANNEL", "1J"}, {"COUNTS", "1J"}});
    std::vector<double> counts(static_cast<std::size_t>(kChannels));
    for (long c = 0; c < kChannels; ++c) counts[static_cast<std::size_t>(c)] = (c * 7919) % 23;
    out.column(1, range(kChannels, 0, 1));
    out.column(2, counts);
    out.text("HDUCLASS", "OGIP");
    out.text("TELESCOP", "VELKANOR");
    out.text("INSTRUME", "ZOR");
    out.text("DATE-OBS", "2023-05-14");
    out.text("TIME-OBS", "08:30:00");
    out.text("DATE-END", "2023-05-14");
    out.text("TIME-END", "20:10:00");
    out.real("TSTART", 421749000.0);
    out.real("TSTOP", 421791000.0);
    out.real("RA_PNT", kRaPointing);
    out.real("DEC_PNT", kDecPointing);
}

// Region map over the whole grid: counts of a source at the corner (0, 0),
// every pixel inside the region. The region's first shape is the box itself,
// centred on the source.
void writeSpectrum(const std::string& path) {
    std::vector<double> map(static_cast<std::size_t>(kSky * kSky));
    for (long y = 0; y < kSky; ++y)
        for (long x = 0; x < kSky; ++x)
            map[static_cast<std::size_t>(y * kSky + x)] =
                static_cast<float>(std::floor(400.0 / (1.0 + (x * x + y * y) / 9.0)));
    FitsWriter out(path);
    out.image(kSky, kSky, map, {}, FLOAT_IMG);
    out.comment(kSynthetic);
    out.real("X-OFFSET", 0.0);
    out.real("Y-OFFSET", 0.0);
    out.real("CRPIX1", 0.5);
    out.real("CRPIX2", 0.5);
    writeTables(out, {0.0, 0.0, "BOX", {2.0 * kSky, 2.0 * kSky}});
    out.close();
}

// An extended source over the grid, counts of a broad glow off the centre
// and a few empty pixels. No OPTIC1/OPTIC2 (-999), so the optical axis comes
// from the pointing through the map's RA/Dec WCS, at the grid's centre.
// extended.pha: a 998 x 998 region map from sky pixel (1, 1), inside a circle
// of radius 499 and -1 outside it. extended-1000.pha: the whole 1000 x 1000
// grid, every pixel in the region (a box over the grid).
constexpr double kExtendedDegreesPerPixel = 4.122 / 3600.0;
void writeExtendedSpectrum(const std::string& path, long side) {
    const double offset = (kSky - side) / 2.0;
    const bool circle = side < kSky;
    std::vector<double> map(static_cast<std::size_t>(side * side));
    for (long l = 0; l < side; ++l)
        for (long c = 0; c < side; ++c) {
            const double x = offset + c, y = offset + l;
            const double counts = std::floor(30.0 / (1.0 + std::hypot(x - 620.0, y - 430.0) / 150.0) +
                                             ((c * 7 + l * 13) % 5 == 0 ? 0.0 : 0.6));
            map[static_cast<std::size_t>(l * side + c)] =
                !circle || std::hypot(x - 500.5, y - 500.5) <= 499.0 ? counts : -1.0;
        }
    FitsWriter out(path);
    out.image(side, side, map, {}, FLOAT_IMG);
    out.comment(kSynthetic);
    out.real("X-OFFSET", offset);
    out.real("Y-OFFSET", offset);
    out.text("CTYPE1", "RA---TAN");
    out.real("CRPIX1", 500.5 - offset + 1.0);
    out.real("CRVAL1", kRaPointing);
    out.real("CDELT1", -kExtendedDegreesPerPixel);
    out.text("CTYPE2", "DEC--TAN");
    out.real("CRPIX2", 500.5 - offset + 1.0);
    out.real("CRVAL2", kDecPointing);
    out.real("CDELT2", kExtendedDegreesPerPixel);
    out.real("OPTIC1", -999.0);
    out.real("OPTIC2", -999.0);
    if (circle)
        writeTables(out, {500.5, 500.5, "CIRCLE", {499.0, 0.0}});
    else
        writeTables(out, {500.5, 500.5, "BOX", {static_cast<double>(kSky), static_cast<double>(kSky)}});
    out.close();
}

// A surface-brightness image for the 1000 x 1000 region map: 1400 x 1400
// pixels of the map's size about the same point, the frame rotated by 30
// degrees in PC form with CDELT1 < 0, so that the region's bounding box
// covers nearly all of it. A smooth glow, positive everywhere.
void writeWeightImage(const std::string& path) {
    constexpr long kSide = 1400;
    std::vector<double> pixels(static_cast<std::size_t>(kSide * kSide));
    for (long l = 0; l < kSide; ++l)
        for (long c = 0; c < kSide; ++c)
            pixels[static_cast<std::size_t>(l * kSide + c)] =
                static_cast<float>(1.0 + 50.0 / (1.0 + std::hypot(c - 800.0, l - 650.0) / 200.0));
    const double angle = 30.0 * std::acos(-1.0) / 180.0;
    FitsWriter out(path);
    out.image(kSide, kSide, pixels, {}, FLOAT_IMG);
    out.comment(kSynthetic);
    out.text("CTYPE1", "RA---TAN");
    out.real("CRPIX1", kSide / 2.0 + 0.5);
    out.real("CRVAL1", kRaPointing);
    out.real("CDELT1", -kExtendedDegreesPerPixel);
    out.text("CTYPE2", "DEC--TAN");
    out.real("CRPIX2", kSide / 2.0 + 0.5);
    out.real("CRVAL2", kDecPointing);
    out.real("CDELT2", kExtendedDegreesPerPixel);
    out.real("PC1_1", std::cos(angle));
    out.real("PC1_2", -std::sin(angle));
    out.real("PC2_1", std::sin(angle));
    out.real("PC2_2", std::cos(angle));
    out.close();
}

// Exposure falling from the grid's centre, nowhere zero.
void writeExposureMap(const std::string& path) {
    std::vector<double> pixels(static_cast<std::size_t>(kSky * kSky));
    for (long y = 0; y < kSky; ++y)
        for (long x = 0; x < kSky; ++x) {
            const double r = std::hypot(x - 500.0, y - 500.0);
            pixels[static_cast<std::size_t>(y * kSky + x)] =
                static_cast<float>(40000.0 / (1.0 + std::pow(r / 560.0, 8)));
        }
    FitsWriter out(path);
    out.image(kSky, kSky, pixels, {}, FLOAT_IMG);
    out.comment(kSynthetic);
    out.logical("VIGNAPP", false);
    out.close();
}

// A diagonal matrix of `bins` bins of `width` keV from `first`, each row one
// short group stored as a variable-length array, and the channel bounds.
void writeResponse(const std::string& path, long bins, double first, double width) {
    FitsWriter out(path);
    out.emptyPrimary();
    out.comment(kSynthetic);
    out.emptyTable("MATRIX", {{"ENERG_LO", "1E"},
                              {"ENERG_HI", "1E"},
                              {"N_GRP", "1I"},
                              {"F_CHAN", "1I"},
                              {"N_CHAN", "1I"},
                              {"MATRIX", "1PE(8)"}});
    out.column(1, range(bins, first, width));
    out.column(2, range(bins, first + width, width));
    out.column(3, std::vector<double>(static_cast<std::size_t>(bins), 1.0));
    std::vector<double> firstChannel(static_cast<std::size_t>(bins));
    std::vector<double> channels(static_cast<std::size_t>(bins), 8.0);
    for (long i = 0; i < bins; ++i)
        firstChannel[static_cast<std::size_t>(i)] = std::max(0L, std::min(i - 4, kChannels - 8));
    out.column(4, firstChannel);
    out.column(5, channels);
    for (long i = 0; i < bins; ++i)
        out.cell(6, i + 1, {0.01, 0.04, 0.12, 0.33, 0.33, 0.12, 0.04, 0.01});

    out.emptyTable("EBOUNDS", {{"CHANNEL", "1J"}, {"E_MIN", "1E"}, {"E_MAX", "1E"}});
    out.column(1, range(kChannels, 0, 1));
    out.column(2, range(kChannels, kFirstEnergy, kBinWidth));
    out.column(3, range(kChannels, kFirstEnergy + kBinWidth, kBinWidth));
    out.close();
}

// A curve tabulated every 10 eV from 50 eV to 12 keV.
template <typename Curve>
void writeCurve(const std::string& path, const char* extname, const char* column, Curve curve) {
    const std::vector<double> energy = range(1196, 50.0, 10.0);
    std::vector<double> value;
    for (double ev : energy) value.push_back(curve(ev / 1000.0));
    FitsWriter out(path);
    out.emptyPrimary();
    out.comment(kSynthetic);
    out.emptyTable(extname, {{"ENERGY", "1E"}, {column, "1E"}});
    out.column(1, energy);
    out.column(2, value);
    out.close();
}

// `scale` multiplies the two terms per arcmin^2.
void writeVignetting(const std::string& path, double scale) {
    FitsWriter out(path);
    out.emptyPrimary();
    out.comment(kSynthetic);
    out.emptyTable("VIG_COEF", {{"PAR0", "1D"}, {"PAR1", "1D"}, {"PAR2", "1D"}});
    out.column(1, std::vector<double>{-4.0e-5 * scale});
    out.column(2, std::vector<double>{0.9997});
    out.column(3, std::vector<double>{1.2e-4 * scale});
    out.close();
}

// Rows N1, rc1, beta1, N2, rc2, beta2; every one has an energy term.
void writePsf(const std::string& path) {
    FitsWriter out(path);
    out.emptyPrimary();
    out.comment(kSynthetic);
    out.emptyTable("PSF_COEF",
                   {{"COEF0", "1D"}, {"COEF1", "1D"}, {"COEF2", "1D"}, {"COEF3", "1D"}});
    out.column(1, {1.0, 2.2, 1.70, 0.030, 7.5, 1.45});
    out.column(2, {0.0, 0.045, 0.004, 0.0, 0.080, 0.002});
    out.column(3, {0.01, 0.030, -0.012, 0.0035, 0.200, 0.005});
    out.column(4, {0.0, 0.0010, 0.0002, 0.0001, 0.0, 0.0001});
    out.close();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '\0') {
        std::cerr << "usage: zormkarf-bench-worst OUT\n"
                     "writes the worst-case benchmark observation into OUT\n";
        return 2;
    }
    const std::string out = argv[1];
    mkdir(out.c_str(), 0755);
    try {
        writeSpectrum(out + "/spectrum.pha");
        writeExposureMap(out + "/expmap.fits");
        writeResponse(out + "/rmf.fits", kBins, kFirstEnergy, kBinWidth);
        // The bundled example's range, 0.1 to 10 keV, in 3 and 6 eV bins: two
        // runs that differ only in these give the cost of one bin.
        writeResponse(out + "/rmf-3300.fits", 3300, 0.1, 0.003);
        writeResponse(out + "/rmf-1650.fits", 1650, 0.1, 0.006);
        writeCurve(out + "/mirror.fits", "EFFAREA", "AREA",
                   [](double e) { return 350.0 / (1.0 + std::pow(e / 2.5, 2.5)); });
        writeCurve(out + "/filter.fits", "TRANSMISSION", "TRANSMIS",
                   [](double e) { return std::exp(-0.02 * std::pow(e, -2.7)); });
        writeVignetting(out + "/vig.fits", 1.0);
        // Ten times stronger for the extended source: every bin clips the
        // map's outer pixels at its own radius.
        writeVignetting(out + "/vig_extended.fits", 10.0);
        writeExtendedSpectrum(out + "/extended.pha", 998);
        writeExtendedSpectrum(out + "/extended-1000.pha", kSky);
        writeWeightImage(out + "/weight-rotated.fits");
        writePsf(out + "/psf.fits");
    } catch (const std::exception& error) {
        std::cerr << "zormkarf-bench-worst: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
