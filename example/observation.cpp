/*
 * Writes the FITS files of the example observation: a spectrum file and two exposure maps. The
 * spectrum file holds four HDUs in a fixed order: the region map as the primary image, then the
 * SPECTRUM, GTI and region tables. The helpers here add keyword groups to whichever HDU the
 * FitsWriter created last, so each HDU must be created (image or emptyTable) before its keywords
 * and columns are written. The counts come from observe(), which gives the same numbers on every
 * call, so the span and date form change only the time keywords.
 */
#include "observation.h"

#include "fits_writer.h"
#include "keywords.h"
#include "mission.h"
#include "observed_counts.h"

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace example {

namespace {

// Both ends are turned into mission seconds; Combined joins date and clock with a 'T' and writes
// no TIME-OBS or TIME-END. The defaults are what writeMap relies on.
void observationTime(FitsWriter& out, const Span& span = kObservation, DateForm form = DateForm::Split) {
    const double start = missionTime(span.startDate, span.startSeconds);
    const double stop = missionTime(span.endDate, span.endSeconds);
    if (form == DateForm::Combined) {
        out.text("DATE-OBS", isoDate(span.startDate) + "T" + clockTime(span.startSeconds),
                 "Start of observation");
        out.text("DATE-END", isoDate(span.endDate) + "T" + clockTime(span.endSeconds), "End of observation");
    } else {
        out.text("DATE-OBS", isoDate(span.startDate), "Start date of observation");
        out.text("TIME-OBS", clockTime(span.startSeconds), "Start time of observation");
        out.text("DATE-END", isoDate(span.endDate), "End date of observation");
        out.text("TIME-END", clockTime(span.endSeconds), "End time of observation");
    }
    out.text("TIMESYS", "TT", "Time system");
    out.integer("MJDREFI", kMjdRef, "MJD reference day (2010-01-01)");
    out.real("MJDREFF", 0.0, "MJD reference (fraction of day)");
    out.text("TIMEUNIT", "s", "Unit of time keywords");
    out.real("TSTART", start, "Start time");
    out.real("TSTOP", stop, "Stop time");
    // TELAPSE follows the span, but EXPOSURE is always the fixed kExposure, so a longer span does
    // not add exposure.
    out.real("TELAPSE", stop - start, "Elapsed time");
    out.real("EXPOSURE", kExposure, "Exposure time");
}

void pointing(FitsWriter& out) {
    out.text("OBJECT", "SYNTH J1000+0212", "Name of the (invented) target");
    out.real("RA_PNT", kRaPointing, "[deg] RA of the pointing");
    out.real("DEC_PNT", kDecPointing, "[deg] Dec of the pointing");
    out.text("RADESYS", "FK5", "Celestial coordinate system");
    out.real("EQUINOX", 2000.0, "Equinox of the coordinates");
}

void skyWcs(FitsWriter& out, double crpix1, double crpix2) {
    // kPixelArcsec / 3600 turns the pixel size from arcseconds into degrees; CDELT1 is negated so
    // that RA grows toward lower pixel numbers.
    const double degreesPerPixel = kPixelArcsec / 3600.0;
    out.text("CTYPE1", "RA---TAN", "Projection of axis 1");
    out.real("CRPIX1", crpix1, "X axis reference pixel");
    out.real("CRVAL1", kRaPointing, "Coordinate of X reference pixel");
    out.real("CDELT1", -degreesPerPixel, "X axis increment");
    out.text("CUNIT1", "deg", "");
    out.text("CTYPE2", "DEC--TAN", "Projection of axis 2");
    out.real("CRPIX2", crpix2, "Y axis reference pixel");
    out.real("CRVAL2", kDecPointing, "Coordinate of Y reference pixel");
    out.real("CDELT2", degreesPerPixel, "Y axis increment");
    out.text("CUNIT2", "deg", "");
}

// A square float image as primary HDU: the synthetic-data header, then the
// OGIP classes of an image of kind `class2`.
void primaryImage(FitsWriter& out, long size, const std::vector<double>& pixels,
                  const std::vector<std::string>& description, const char* class2,
                  const char* class2Comment) {
    // The empty keyword list defers every keyword to the calls below, which land in this new HDU;
    // FLOAT_IMG stores the pixels as 32-bit floats.
    out.image(size, size, pixels, {}, FLOAT_IMG);
    sayItIsSynthetic(out, description);
    out.text("HDUCLASS", "OGIP", "Format conforms to OGIP standard");
    out.text("HDUCLAS1", "IMAGE", "Extension contains an image");
    out.text("HDUCLAS2", class2, class2Comment);
}

// Primary HDU: the region map, as extractors write it.
void writeRegionMap(FitsWriter& out, const Observed& observed, const Span& span, DateForm form) {
    primaryImage(out, kMapSize, observed.regionMap,
                 {"Spectrum of an invented point source. The primary image is the region",
                  "map: counts per sky pixel inside the extraction circle, -1 outside."},
                 "WMAP", "Extension contains a weighted map");
    // The extension-style HDUNAME and the WMREBIN and offset keywords sit in the primary header.
    out.text("HDUNAME", "WMAP", "");
    out.integer("WMREBIN", 1, "Weighted map rebinning");
    out.integer("X-OFFSET", kMapOffsetX, "First sky X pixel of the map");
    out.integer("Y-OFFSET", kMapOffsetY, "First sky Y pixel of the map");
    // Map pixel 1 is sky pixel kMapOffsetX, so the map's reference pixel is the sky one shifted by
    // kMapOffsetX - 1; with an offset of 101, CRPIX1 = kAxisSkyX + 0.5 - 100, and with an offset
    // of 1 it equals the full-sky value used by writeMap.
    skyWcs(out, kAxisSkyX + 0.5 - (kMapOffsetX - 1), kAxisSkyY + 0.5 - (kMapOffsetY - 1));
    // The P-suffixed alternate system maps map pixel 1 back to sky pixel kMapOffsetX with a step
    // of 1, giving sky X and Y for any map pixel.
    out.text("WCSNAMEP", "PHYSICAL", "");
    out.text("CTYPE1P", "X", "Sky X pixel");
    out.real("CRPIX1P", 1.0, "");
    out.real("CRVAL1P", static_cast<double>(kMapOffsetX), "");
    out.real("CDELT1P", 1.0, "");
    out.text("CTYPE2P", "Y", "Sky Y pixel");
    out.real("CRPIX2P", 1.0, "");
    out.real("CRVAL2P", static_cast<double>(kMapOffsetY), "");
    out.real("CDELT2P", 1.0, "");
    // The total is the sum of all map pixels; the same number of events is spread over the
    // channels, so both TOTCTS values agree.
    out.integer("TOTCTS", observed.total, "Total counts in the map");
    observationTime(out, span, form);
    pointing(out);
}

void writeSpectrumTable(FitsWriter& out, const Observed& observed, const Span& span, DateForm form) {
    // Column numbers in the column calls below are 1-based and follow the order of this list.
    out.emptyTable("SPECTRUM", {{"CHANNEL", "1J", ""}, {"COUNTS", "1J", "count"}});
    std::vector<double> channels(kChannels);
    // Channels are numbered from 0; the doubles are converted to the 1J integer type when they are
    // written.
    for (long c = 0; c < kChannels; ++c) channels[static_cast<std::size_t>(c)] = static_cast<double>(c);
    out.column(1, channels);
    out.column(2, observed.counts);
    // These limits match the 0-based numbering above: 0 to kChannels - 1.
    out.integer("TLMIN1", 0, "Lowest legal channel number");
    out.integer("TLMAX1", kChannels - 1, "Highest legal channel number");
    missionKeywords(out);
    out.text("FILTER", kFilter, "Filter in use");
    ogipClass(out, "SPECTRUM", "TOTAL", "1.2.1");
    out.text("HDUCLAS3", "COUNT", "PHA data stored as counts");
    out.text("CHANTYPE", "PI", "Channel type");
    out.integer("DETCHANS", kChannels, "Total number of possible channels");
    out.logical("POISSERR", true, "Poissonian errors to be assumed");
    out.integer("STAT_ERR", 0, "No statistical error specified");
    out.integer("SYS_ERR", 0, "No systematic error specified");
    out.integer("GROUPING", 0, "No grouping of the data has been defined");
    out.integer("QUALITY", 0, "No data quality information specified");
    out.real("AREASCAL", 1.0, "Area scaling factor");
    // The extraction circle's area over the full kSkySize by kSkySize sky, both in sky pixels.
    out.real("BACKSCAL", kPi * kRegionRadius * kRegionRadius / (kSkySize * kSkySize), "Region area / sky area");
    out.real("CORRSCAL", 1.0, "Correction file scaling factor");
    out.text("BACKFILE", "none", "Associated background file");
    out.text("CORRFILE", "none", "Associated correction file");
    out.text("RESPFILE", "none", "Associated response matrix");
    out.text("ANCRFILE", "none", "Associated ancillary response");
    out.integer("TOTCTS", observed.total, "Total counts in the spectrum");
    // Written after the columns, these still go into the SPECTRUM header, because no other HDU has
    // been created since.
    observationTime(out, span, form);
    pointing(out);
}

// One stretch of good time per orbit.
void writeGoodTimes(FitsWriter& out, const Span& span) {
    // Good times run from the span's start, whatever its end.
    const double start = missionTime(span.startDate, span.startSeconds);
    std::vector<double> starts, stops;
    for (int orbit = 0; orbit < kOrbits; ++orbit) {
        // Each orbit starts kOrbitSpacing seconds after the one before and lasts kExposure /
        // kOrbits, so the intervals add up to kExposure; with kOrbits = 2, each of the two lasts
        // half the exposure.
        starts.push_back(start + orbit * kOrbitSpacing);
        stops.push_back(starts.back() + kExposure / kOrbits);
    }
    out.emptyTable("GTI", {{"START", "1D", "s"}, {"STOP", "1D", "s"}});
    out.column(1, starts);
    out.column(2, stops);
    out.text("HDUCLASS", "OGIP", "Format conforms to OGIP standard");
    out.text("HDUCLAS1", "GTI", "Extension contains good time intervals");
    out.text("HDUCLAS2", "STANDARD", "");
    missionKeywords(out);
    out.integer("MJDREFI", kMjdRef, "MJD reference day (2010-01-01)");
    out.real("MJDREFF", 0.0, "MJD reference (fraction of day)");
    out.text("TIMESYS", "TT", "Time system");
    out.text("TIMEUNIT", "s", "Unit of time keywords");
}

// The extraction circle; the task reads X and Y as columns 1 and 2.
void writeRegion(FitsWriter& out) {
    // One row describes the circle; SHAPE holds up to 16 characters, and COMPONENT is a 16-bit
    // integer filled from a double.
    out.emptyTable("REG00101", {{"X", "1D", "pixel"},
                                {"Y", "1D", "pixel"},
                                {"SHAPE", "16A", ""},
                                {"R", "1D", "pixel"},
                                {"ROTANG", "1D", "degree"},
                                {"COMPONENT", "1I", ""}});
    out.column(1, std::vector<double>{kSourceX});
    out.column(2, std::vector<double>{kSourceY});
    // A string vector takes the overload that writes text cells.
    out.column(3, std::vector<std::string>{"CIRCLE"});
    out.column(4, std::vector<double>{kRegionRadius});
    out.column(5, std::vector<double>{0.0});
    out.column(6, std::vector<double>{1.0});
    out.text("HDUCLASS", "ASC", "Region extension");
    out.text("HDUCLAS1", "REGION", "Region extension");
    out.text("HDUCLAS2", "STANDARD", "Region extension");
    out.text("HDUVERS", "1.0.0", "");
    out.text("MTYPE1", "SKY", "");
    out.text("MFORM1", "X,Y", "");
    missionKeywords(out);
}

}  // namespace

// The HDUs must be written in this order: only the first, made by image, becomes the primary. The
// explicit close turns a failure to close into an exception, where the destructor would only log
// it.
void writeSpectrum(const std::string& path, const Span& span, DateForm form) {
    const Observed observed = observe();
    FitsWriter out(path);
    writeRegionMap(out, observed, span, form);
    writeSpectrumTable(out, observed, span, form);
    writeGoodTimes(out, span);
    writeRegion(out);
    out.close();
}

namespace {

// Flat in the middle, falling smoothly toward the edges; each value rounded to
// the float it is stored as. With gaps, the bad column and the chip gap hold 0.
void writeMap(const std::string& path, bool gaps) {
    // Row-major sky image indexed y * kSkySize + x, with x and y starting at 0.
    std::vector<double> pixels(static_cast<std::size_t>(kSkySize * kSkySize));
    for (long y = 0; y < kSkySize; ++y) {
        for (long x = 0; x < kSkySize; ++x) {
            // Distance in sky pixels from the optical axis, which sets the exposure fall-off
            // below.
            const double r = std::hypot(x - kAxisSkyX, y - kAxisSkyY);
            const bool lost =
                gaps && (x == kBadColumnSkyX || (y >= kChipGapSkyY && y < kChipGapSkyY + kChipGapRows));
            // At the axis the value is kExposure; at r = 560 it is half; at r = 280 it is
            // kExposure * 256 / 257, since (0.5)^8 = 1/256. The float cast makes the double equal
            // the value the file stores.
            pixels[static_cast<std::size_t>(y * kSkySize + x)] =
                lost ? 0.0 : static_cast<float>(kExposure / (1.0 + std::pow(r / 560.0, 8)));
        }
    }
    FitsWriter out(path);
    std::vector<std::string> comments = {"Exposure map of the example observation, seconds per sky pixel,",
                                         "without vignetting."};
    if (gaps) comments.push_back("A bad column and a chip gap cross the extraction region.");
    primaryImage(out, kSkySize, pixels, comments, "EXPOSURE", "Exposure map");
    out.text("BUNIT", "s", "Unit of the pixel values");
    out.logical("VIGNAPP", false, "Vignetting not applied");
    // The full-sky map keeps the axis at CRPIX = kAxisSkyX + 0.5, the reference that
    // writeRegionMap shifts by its offset.
    skyWcs(out, kAxisSkyX + 0.5, kAxisSkyY + 0.5);
    // Uses the default span and the split date form.
    observationTime(out);
    pointing(out);
    out.close();
}

}  // namespace

// The map without any zero-exposure pixels.
void writeExposureMap(const std::string& path) { writeMap(path, false); }

// The same map with the bad column and the chip gap set to 0.
void writeExposureMapWithGaps(const std::string& path) { writeMap(path, true); }

}  // namespace example
