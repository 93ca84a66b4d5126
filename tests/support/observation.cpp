/*
 * Writes a complete synthetic observation as FITS files through FitsBuilder, and offers the values
 * a test needs to predict the result. Observation::write builds the spectrum with its region map,
 * the response matrix, the calibration curves, the input ARF and a CALDB index whose rows point at
 * byte copies of the calibration files. centres and psfFraction recompute from the same fields
 * what the run should see. evenGrid fills the energy grids that write turns into ENERG_LO and
 * ENERG_HI columns.
 */
#include "observation.h"

#include "fixtures.h"

#include <sys/stat.h>

#include <cmath>

void evenGrid(double lo, double hi, int n, std::vector<double>& energ_lo, std::vector<double>& energ_hi) {
    energ_lo.clear();
    energ_hi.clear();
    // Each edge is lo + i * step rather than a running sum, so rounding does not accumulate; 0.3
    // to 10 in 120 bins gives a step of about 0.0808 and a last upper edge of lo + 120 * step. An
    // n of zero or less leaves both vectors empty.
    const double step = (hi - lo) / n;
    for (int i = 0; i < n; ++i) {
        energ_lo.push_back(lo + i * step);
        energ_hi.push_back(lo + (i + 1) * step);
    }
}

namespace {

void curveFile(const std::string& path, const char* extname, const char* column, double a, double b) {
    std::vector<double> energy, value;
    // 400 samples from 50 eV to 20 keV. The value takes ev / 1000, so a and b are per keV; at 2000
    // eV the default mirror gives 100 + 20 * 2 = 140.
    for (double ev = 50.0; ev <= 20000.0; ev += 50.0) {
        energy.push_back(ev);
        value.push_back(a + b * ev / 1000.0);
    }
    FitsBuilder(path).emptyPrimary().table(
        extname, {{"ENERGY", "1D", energy, {}, "eV"}, {column, "1D", value}});
}

void mkdirs(const std::string& path) {
    std::string partial;
    // Creates each prefix that ends before a '/' and then the whole path, so "a/b/c" makes "a",
    // "a/b" and "a/b/c". Searching from at + 1 skips a leading '/', so no empty prefix is tried.
    // The results of mkdir, such as an existing directory, are ignored.
    for (std::size_t at = 0; at != std::string::npos;) {
        at = path.find('/', at + 1);
        partial = path.substr(0, at);
        mkdir(partial.c_str(), 0755);
    }
}

}  // namespace

void Observation::write(const std::string& dir) const {
    // Spectrum: region map in the primary image, region table, spectrum.
    std::vector<double> map(static_cast<std::size_t>(naxis1 * naxis2));
    // Pixel (c, l) lies at sky position (xOffset + c, yOffset + l). With the defaults, pixel (20,
    // 20) is at (500, 500), the region centre, and pixels hold 1 while their distance stays within
    // 12.
    for (long l = 0; l < naxis2; ++l)
        for (long c = 0; c < naxis1; ++c) {
            const double dx = xOffset + c - regionX, dy = yOffset + l - regionY;
            map[static_cast<std::size_t>(l * naxis1 + c)] =
                std::sqrt(dx * dx + dy * dy) <= regionRadius ? 1.0 : -1.0;
        }
    // A non-empty regionMap replaces the computed circle entirely.
    if (!regionMap.empty()) map = regionMap;
    std::vector<Keyword> mapHeader = {{"X-OFFSET", xOffset}, {"Y-OFFSET", yOffset}, {"CRPIX1", 20.5}, {"CRPIX2", 21.5}};
    mapHeader.insert(mapHeader.end(), mapKeywords.begin(), mapKeywords.end());
    std::vector<double> channels, counts;
    // Sixteen channels, 0 to 15, with counts 10 to 25.
    for (int c = 0; c < 16; ++c) {
        channels.push_back(c);
        counts.push_back(10 + c);
    }
    std::vector<Keyword> observation = {{"HDUCLASS", std::string("OGIP")}};
    for (const Keyword& k : std::vector<Keyword>{{"DATE-OBS", dateObs}, {"TIME-OBS", timeObs},
                                                 {"DATE-END", dateEnd}, {"TIME-END", timeEnd}})
        if (!std::get<std::string>(k.value).empty()) observation.push_back(k);
    observation.insert(observation.end(), {{"TSTART", tstart}, {"TSTOP", tstop},
                                           {"RA_PNT", raPnt}, {"DEC_PNT", decPnt}});
    if (exposure > 0) observation.push_back({"EXPOSURE", exposure});
    // The primary image holds the map as 32-bit floats (BITPIX -32). It is followed by the region
    // table and by the SPECTRUM table, which carries the observation keywords.
    FitsBuilder(dir + "/spectrum.pha")
        .image(naxis1, naxis2, map, mapHeader, -32)
        .table("REG00101",
               {{"X", "1D", {regionX}}, {"Y", "1D", {regionY}}, {"SHAPE", "16A", {}, {"CIRCLE"}},
                {"R", "1D", {regionRadius}}})
        .table("SPECTRUM", {{"CHANNEL", "1J", channels}, {"COUNTS", "1J", counts}}, observation);

    {
        FitsBuilder rmf(dir + "/rmf.fits");
        rmf.emptyPrimary();
        // The grid columns are written as 32-bit floats (1E), which is why centres rounds through
        // float. Each row gets an N_GRP of 1.
        std::vector<double> ones(energ_lo.size(), 1.0);
        // With eboundsFirst, an EBOUNDS table comes before the matrix extension, so the matrix is
        // no longer the first table after the primary.
        if (eboundsFirst)
            rmf.table("EBOUNDS", {{"CHANNEL", "1J", {0, 1}}, {"E_MIN", "1E", {0.1, 1}}, {"E_MAX", "1E", {1, 10}}});
        rmf.table(matrixExtension, {{"ENERG_LO", "1E", energ_lo, {}, "keV"},
                                    {"ENERG_HI", "1E", energ_hi, {}, "keV"},
                                    {"N_GRP", "1J", ones}});
    }
    curveFile(dir + "/mirror.fits", "EFFAREA", "AREA", mirrorA, mirrorB);
    curveFile(dir + "/filter.fits", "TRANSMISSION", "TRANSMIS", filterA, filterB);
    FitsBuilder(dir + "/vig.fits").emptyPrimary().table(
        "VIG_COEF", {{"PAR0", "1D", {par0}}, {"PAR1", "1D", {par1}}, {"PAR2", "1D", {par2}}});
    {
        // Each of psf's six rows becomes one table row, and its four entries fill the COEF0 to
        // COEF3 columns.
        std::vector<double> c[4];
        for (const auto& row : psf)
            for (int k = 0; k < 4; ++k) c[k].push_back(row[k]);
        FitsBuilder(dir + "/psf.fits").emptyPrimary().table(
            "PSF_COEF", {{"COEF0", "1D", c[0]}, {"COEF1", "1D", c[1]}, {"COEF2", "1D", c[2]}, {"COEF3", "1D", c[3]}});
    }
    {
        std::vector<double> area;
        // Area at each input bin centre. With the Scene grid, 0.2 to 12 keV in 59 bins, the first
        // bin, 0.2 to 0.4, gives 50 + 10 * 0.3 = 53.
        for (std::size_t i = 0; i < inarf_lo.size(); ++i)
            area.push_back(inarfA + inarfB * (inarf_lo[i] + inarf_hi[i]) / 2.0);
        FitsBuilder(dir + "/inarf.fits").emptyPrimary().table(
            "SPECRESP", {{"ENERG_LO", "1D", inarf_lo}, {"ENERG_HI", "1D", inarf_hi}, {"SPECRESP", "1D", area}});
    }

    // CALDB tree: each calibration file copied under data/, valid from MJD 57000.
    const std::string caldata = dir + "/caldb/data/velkanor/zor/bcf";
    mkdirs(caldata);
    mkdirs(dir + "/caldb/velkanor/zor");
    std::vector<std::string> files, names;
    const std::pair<const char*, const char*> products[] = {
        {"rmf.fits", "RESPMAT"}, {"mirror.fits", "EFFAREA"}, {"filter.fits", "FTRANS"},
        {"vig.fits", "VIG"},     {"psf.fits", "PSF"},        {"inarf.fits", "SPECRESP"}};
    // Each calibration file is copied byte for byte into the data directory and gets one index row
    // with its CAL_CNAM code. All rows share the directory and the reference time 57000.
    for (const auto& [file, code] : products) {
        writeText(caldata + "/" + file, readText(dir + "/" + file));
        files.push_back(file);
        names.push_back(code);
    }
    FitsBuilder(dir + "/caldb/velkanor/zor/caldb.indx")
        .emptyPrimary()
        .table("CIF", {{"CAL_DIR", "70A", {}, std::vector<std::string>(files.size(), "data/velkanor/zor/bcf")},
                       {"CAL_FILE", "40A", {}, files},
                       {"CAL_CNAM", "20A", {}, names},
                       {"REF_TIME", "1D", std::vector<double>(files.size(), 57000.0)}});
}

std::vector<double> Observation::centres() const {
    std::vector<double> e;
    for (std::size_t i = 0; i < energ_lo.size(); ++i)
        e.push_back((static_cast<double>(static_cast<float>(energ_hi[i])) +
                     static_cast<double>(static_cast<float>(energ_lo[i]))) / 2.0);
    return e;
}

// Takes the analytic fraction out to 11.5 and adds the share of the 11.5 to 12.5 annulus that
// falls inside. That share is estimated from the grid pixels whose rounded distance from the
// source is 12, counting those no farther than regionRadius.
double Observation::psfFraction() const {
    auto enclosed = [](double rho) { return 1.0 - std::pow(1.0 + (rho / 5.0) * (rho / 5.0), -0.5); };
    int inside = 0, all = 0;
    for (int dx = -20; dx <= 20; ++dx)
        for (int dy = -20; dy <= 20; ++dy) {
            const double r = std::sqrt(double(dx * dx + dy * dy));
            // Keeps only pixels with a distance in [11.5, 12.5), the ring that rounds to 12.
            if (std::floor(r + 0.5) != 12) continue;
            ++all;
            if (r <= regionRadius) ++inside;
        }
    return enclosed(11.5) + (enclosed(12.5) - enclosed(11.5)) * inside / all;
}
