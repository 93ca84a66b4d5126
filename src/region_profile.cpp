// The region mask and the radial profile of a point source's extraction
// region, weighted by the exposure map; the step that reads them with the
// source position and the region box from the spectrum.
#include "region_profile.h"

#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "exposure_map.h"
#include "extended.h"
#include "fitsfile.h"
#include "inputfile.h"
#include "parallel.h"
#include "report.h"
#include "rings.h"

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

log4cpp::Category& taskLog() { return log4cpp::Category::getInstance(kTaskCategory); }

// `cause` completes an "Error Opening" message (see openInputFits).
FitsFile openReadOnly(const char* path, int& status, std::string& cause) {
    FitsFile file;
    status = openInputFits(file, path, InputName::Extended, cause);
    return file;
}

constexpr const char* kProfileFunction = "readPhaFile";

int profileFailure(const std::string& message) {
    return failureReport(kProfileFunction, message, kMarkerMisc);
}

void progress(log4cpp::Priority::Value priority, const std::string& text) {
    if (chatterAllows(Chatter::Progress)) logLine(taskLog(), priority, kProfileFunction, text);
}

void printReferencePixel() {
    auto format = [](const char* pattern, double value) {
        std::string text(static_cast<std::size_t>(std::snprintf(nullptr, 0, pattern, value)), '\0');
        std::snprintf(text.data(), text.size() + 1, pattern, value);
        return text;
    };
    std::cout << format("korvex= %f", crpix1) << format("%f", crpix2) << std::flush;
}

// Reads the region map a few rows at a time and marks its negative pixels as
// outside (-1) in W. Pixels flagged as undefined count as 0, i.e. inside.
int markOutside(fitsfile* file, const RegionBox& box, SkyWindow& window) {
    if (box.naxis1 <= 0) return 0;
    const long firstX = static_cast<long>(std::floor(box.xOffset));
    const long firstY = static_cast<long>(std::floor(box.yOffset));
    // As many rows at a time as the exposure map's reads hold, at most the map.
    const long rowsPerRead = std::max(1L, std::min(box.naxis2, kRowsPerRead * kGridSide / box.naxis1));
    const std::size_t cells = static_cast<std::size_t>(rowsPerRead * box.naxis1);
    std::vector<double> rows(cells);
    std::vector<char> undefined(cells);
    for (long l = 0; l < box.naxis2; l += rowsPerRead) {
        const long count = std::min(rowsPerRead, box.naxis2 - l);
        int status = 0;
        int anyUndefined = 0;
        if (ffgpf(file, TDOUBLE, static_cast<LONGLONG>(l) * box.naxis1 + 1, count * box.naxis1, rows.data(),
                  undefined.data(), &anyUndefined, &status) != 0)
            return profileFailure(concat("Error Reading Image in ", mkarf_param.phafile, " File"));
        for (long r = 0; r < count; ++r)
            for (long c = 0; c < box.naxis1; ++c) {
                const std::size_t i = static_cast<std::size_t>(r * box.naxis1 + c);
                const double value = undefined[i] ? 0.0 : rows[i];
                if (value < 0) window.markOutside(firstX + c, firstY + l + r);
            }
    }
    return 0;
}

// Builds radial_profile around (src_x, src_y) from W over the region box.
// A ring below max_radius that holds no grid position is a quietFailure.
//
// Every position of the square around the source counts in its ring; only
// those strictly inside the box add their W, in the order x, then y, so each
// ring's sum is formed in one fixed order whatever the number of threads
// that found the rings.
int buildRadialProfile(const RegionBox& box, const SkyWindow& window, double maximum) {
    MkarfGlobal& g = mkarf_global;
    const double sx = g.src_x;
    const double sy = g.src_y;
    const long xlo = static_cast<long>(box.xOffset);
    const long xhi = static_cast<long>(box.naxis1 + box.xOffset);
    const long ylo = static_cast<long>(box.yOffset);
    const long yhi = static_cast<long>(box.naxis2 + box.yOffset);

    double d = -1.0;
    const std::pair<long, long> corners[] = {{xlo, ylo}, {xlo, yhi}, {xhi, ylo}, {xhi, yhi}};
    for (const auto& [cx, cy] : corners) {
        const double distance = std::sqrt((sx - cx) * (sx - cx) + (sy - cy) * (sy - cy));
        if (distance > d) d = distance;
    }
    g.max_radius = std::floor(d);
    const long last = static_cast<long>(g.max_radius);

    unsigned threads = 1;
    std::string threadError;
    if (!threadsAsked(threads, threadError)) return profileFailure(threadError);
    const RingSquare square = squareAround(sx, sy, d, last);
    std::vector<std::uint64_t> count = ringPositions(square, threads);

    // The columns and rows of the square strictly inside the box.
    const long xInBegin = std::max(square.xBegin, xlo + 1);
    const long xInEnd = std::min(square.xEnd, xhi);
    const long yInBegin = std::max(square.yBegin, ylo + 1);
    const long height = std::max(0L, std::min(square.yEnd, yhi) - yInBegin);
    std::vector<double> dy2(static_cast<std::size_t>(height));
    for (long i = 0; i < height; ++i) {
        const double dy = sy - (yInBegin + i);
        dy2[static_cast<std::size_t>(i)] = dy * dy;
    }
    // W is taken a few columns at a time, as the window keeps it row by row.
    constexpr long kColumnsAtOnce = 16;
    std::vector<double> w(static_cast<std::size_t>(kColumnsAtOnce * height));
    std::vector<std::int32_t> ring(static_cast<std::size_t>(height));
    std::vector<double>& profile = g.radial_profile;
    profile.assign(static_cast<std::size_t>(last + 1), 0.0);
    for (long first = xInBegin; first < xInEnd && height > 0; first += kColumnsAtOnce) {
        const long columns = std::min(kColumnsAtOnce, xInEnd - first);
        window.relativeColumns(first, columns, yInBegin, height, maximum, w.data());
        for (long c = 0; c < columns; ++c) {
            const double dx = sx - (first + c);
            columnRings(dx * dx, dy2.data(), dy2.size(), static_cast<std::int32_t>(last + 1), ring.data());
            const double* column = w.data() + c * height;
            for (long i = 0; i < height; ++i) {
                const std::int32_t k = ring[static_cast<std::size_t>(i)];
                if (k <= last && column[i] > 0) profile[static_cast<std::size_t>(k)] += column[i];
            }
        }
    }

    // Counts are whole numbers far below 2^53, exact as doubles.
    auto positions = [&](long k) { return static_cast<double>(count[static_cast<std::size_t>(k)]); };
    if (count[0] == 0) count[0] = 1;
    for (long k = 0; k < last; ++k) {
        if (count[static_cast<std::size_t>(k)] == 0) {
            return quietFailure(kProfileFunction,
                                concat("No sky pixel lies on ring ", k, " of the region profile around ",
                                       sx, ", ", sy, ": check srcx, srcy and the region map of ",
                                       mkarf_param.phafile));
        }
        profile[static_cast<std::size_t>(k)] /= positions(k);
    }
    // The outermost ring is a fraction like the others; it may hold no
    // position at all, and then stays 0.
    if (count[static_cast<std::size_t>(last)] > 0)
        profile[static_cast<std::size_t>(last)] /= positions(last);
    return 0;
}

// The part of the grid that the spectrum's region box needs, read from its
// primary header before the exposure map so that only that part of the map
// is kept. The whole grid when the box cannot be read (the step then fails
// where the spectrum is read), none when it does not lie on the grid (the
// step then refuses it).
SkyWindow windowAhead(fitsfile* spectrum) {
    if (!spectrum) return SkyWindow();
    RegionBox box;
    int status = 0;
    int hduType = 0;
    ffmahd(spectrum, 1, &hduType, &status);
    ffgky(spectrum, TLONG, "NAXIS1", &box.naxis1, nullptr, &status);
    ffgky(spectrum, TLONG, "NAXIS2", &box.naxis2, nullptr, &status);
    ffgky(spectrum, TDOUBLE, "X-OFFSET", &box.xOffset, nullptr, &status);
    ffgky(spectrum, TDOUBLE, "Y-OFFSET", &box.yOffset, nullptr, &status);
    if (status != 0) {
        ffcmsg();
        return SkyWindow();
    }
    return box.onGrid() ? SkyWindow::of(box) : SkyWindow({0, 0}, {0, 0});
}

}  // namespace

int readPhaFile() {
    MkarfGlobal& g = mkarf_global;
    const char* phafile = mkarf_param.phafile;

    // The spectrum is opened ahead, quietly; a failure to open it is reported
    // in its place below, after the exposure map.
    int status = 0;
    std::string cause;
    FitsFile file = openReadOnly(phafile, status, cause);
    // An extended source keeps the region map's counts instead of a profile,
    // and so needs no window of the exposure.
    const bool extended = valueIs(mkarf_param.extended, "Y");
    SkyWindow window = extended ? SkyWindow({0, 0}, {0, 0}) : windowAhead(file.get());

    Extremes extremes;
    if (valueIs(mkarf_param.expofile, "NONE")) {
        g.vign_applied = 0.0;
        window.fill(1.0);
        extremes.minimum = 1.0;
        extremes.maximum = 1.0;
    } else if (readExposureMap(window, extremes) != 0) {
        return 1;
    }
    logExtremes(extremes);
    progress(log4cpp::Priority::INFO, concat("Reading PHA file:  ", phafile));

    status = 0;
    if (!file) file = openReadOnly(phafile, status, cause);
    if (!file) return profileFailure(concat("Error Opening ", phafile, " File", cause));
    if (ffmnhd(file.get(), ANY_HDU, const_cast<char*>("REG00101"), 0, &status) != 0)
        return profileFailure(concat("Error Moving REG00101 Extension in ", phafile, " File"));
    double regionX = 0.0;
    double regionY = 0.0;
    if (ffgcv(file.get(), TDOUBLE, 1, 1, 1, 1, nullptr, &regionX, nullptr, &status) != 0)
        return profileFailure(concat("Error Reading ", "X", "Column No.", "1", " in ", phafile, " File"));
    if (ffgcv(file.get(), TDOUBLE, 2, 1, 1, 1, nullptr, &regionY, nullptr, &status) != 0)
        return profileFailure(concat("Error Reading ", "Y", "Column No.", "2", " in ", phafile, " File"));

    int hduType = 0;
    if (ffmahd(file.get(), 1, &hduType, &status) != 0)
        return profileFailure(concat("Error Moving 1 HDU in ", phafile, " File"));
    RegionBox box;
    struct {
        const char* name;
        int type;
        void* value;
    } const keywords[] = {{"NAXIS1", TLONG, &box.naxis1},     {"NAXIS2", TLONG, &box.naxis2},
                          {"X-OFFSET", TDOUBLE, &box.xOffset}, {"Y-OFFSET", TDOUBLE, &box.yOffset},
                          {"CRPIX1", TDOUBLE, &crpix1},        {"CRPIX2", TDOUBLE, &crpix2}};
    for (const auto& k : keywords)
        if (ffgky(file.get(), k.type, k.name, k.value, nullptr, &status) != 0)
            return profileFailure(concat("Error Reading keyword ", k.name, " in", phafile, " File"));
    printReferencePixel();

    g.src_x = mkarf_param.srcx < 0 ? regionX : mkarf_param.srcx;
    g.src_y = mkarf_param.srcy < 0 ? regionY : mkarf_param.srcy;
    // A source off the sky grid (or not a number) ends the step without a
    // failure report; the reason goes to the log.
    auto onGrid = [](double v) { return v >= 0 && v <= kGridSide; };
    if (!onGrid(g.src_x) || !onGrid(g.src_y))
        return quietFailure(kProfileFunction,
                            concat("Source position ", g.src_x, ", ", g.src_y, " lies outside the ",
                                   kGridSide, " x ", kGridSide, " sky grid: give srcx and srcy from 0 to ",
                                   kGridSide, ", or a negative value to take them from the region of ",
                                   phafile));

    if (!box.onGrid())
        return profileFailure(concat("Region map of ", phafile, " File (NAXIS1 ", box.naxis1,
                                     ", NAXIS2 ", box.naxis2, ", X-OFFSET ", box.xOffset,
                                     ", Y-OFFSET ", box.yOffset, ") leaves the ", kGridSide,
                                     " x ", kGridSide, " sky grid"));
    if (extended) {
        if (readRegionCounts(file.get(), box.naxis1, box.naxis2, box.xOffset, box.yOffset, g.region) != 0)
            return profileFailure(concat("Error Reading Image in ", phafile, " File"));
    } else {
        // The box read now is the one read ahead, from the same open file.
        if (!window.covers(box))
            return profileFailure(concat("Region map of ", phafile, " File changed while it was read"));
        if (markOutside(file.get(), box, window) != 0) return 1;
        if (buildRadialProfile(box, window, extremes.maximum) != 0) return 1;
        const std::vector<double>& profile = g.radial_profile;
        if (!valueIs(mkarf_param.expofile, "NONE") &&
            std::none_of(profile.begin(), profile.end(), [](double v) { return v > 0; }))
            return profileFailure(concat("Exposure map in ", mkarf_param.expofile,
                                         " File holds no finite positive exposure inside the extraction "
                                         "region of ", phafile, " File"));
    }


    if (closeFits(file) != 0) return profileFailure(concat("Error Closing ", phafile, " File"));
    return 0;
}
