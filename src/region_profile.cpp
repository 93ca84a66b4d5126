// The region mask and the radial profile of a point source's extraction
// region, weighted by the exposure map.
#include "region_profile.h"

#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "parallel.h"
#include "report.h"
#include "rings.h"
#include "spectrum_region.h"

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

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
            return spectrumFailure(concat("Error Reading Image in ", mkarf_param.phafile, " File"));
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
    if (!threadsAsked(threads, threadError)) return spectrumFailure(threadError);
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
            return quietFailure(kSpectrumStep,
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

}  // namespace

int readPhaFile() {
    SpectrumRegion region;
    if (readSpectrumRegion(true, region) != 0) return 1;
    if (markOutside(region.file.get(), region.box, region.window) != 0) return 1;
    if (buildRadialProfile(region.box, region.window, region.extremes.maximum) != 0) return 1;
    const std::vector<double>& profile = mkarf_global.radial_profile;
    if (!valueIs(mkarf_param.expofile, "NONE") &&
        std::none_of(profile.begin(), profile.end(), [](double v) { return v > 0; }))
        return spectrumFailure(concat("Exposure map in ", mkarf_param.expofile,
                                     " File holds no finite positive exposure inside the extraction "
                                     "region of ", mkarf_param.phafile, " File"));
    if (closeFits(region.file) != 0)
        return spectrumFailure(concat("Error Closing ", mkarf_param.phafile, " File"));
    return 0;
}
