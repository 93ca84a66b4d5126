// The exposure map on the 1000 x 1000 sky grid: the part of it under the
// spectrum's region box, and its extremes.
#ifndef ZOR_EXPOSURE_MAP_H
#define ZOR_EXPOSURE_MAP_H

#include "mapped_allocator.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <vector>

constexpr long kGridSide = 1000;    // pixels along each axis of the sky grid
constexpr long kRowsPerRead = 32;  // exposure map rows read at a time

// The region box: where the region map lies on the sky grid.
struct RegionBox {
    long naxis1 = 0;
    long naxis2 = 0;
    double xOffset = 0.0;
    double yOffset = 0.0;

    // Every pixel of the map, (floor(offset) + index), lies on the grid, and
    // so does the box up to offset + NAXIS.
    bool onGrid() const {
        auto fits = [](double offset, long length) {
            return length >= 0 && std::floor(offset) >= 0 && offset + length <= kGridSide;
        };
        return fits(xOffset, naxis1) && fits(yOffset, naxis2);
    }
};

// The grid positions the step needs along one axis of a box on the grid: the
// map's pixels, floor(offset) to floor(offset) + length - 1, and those
// strictly inside the box, below (offset + length) truncated, which the
// rounding of that sum can push one past the map's last pixel.
struct Span {
    long begin;
    long end;  // exclusive
};

inline Span spanOf(double offset, long length) {
    const long first = static_cast<long>(std::floor(offset));
    const long inside = static_cast<long>(offset + length);
    return {std::max(0L, first), std::min(kGridSide, std::max(first + length, inside))};
}

// The exposure map under the region box, indexed by grid position: cell
// (x, y) holds E[y][x] of the map, from which W[x][y] of the algorithm is
// worked out where the profile reads it, by the same division by the maximum.
// The profile reads no other cell of W, so no other cell is kept; without a
// box known in advance the window is the whole grid. The values are kept as
// floats while each of them is one exactly (as the pixels of a 32-bit float
// map are), as doubles from the first one that is not. A cell outside the
// region holds NaN, whose W, like that of a NaN pixel, is never above 0.
class SkyWindow {
public:
    // The whole grid.
    SkyWindow() : SkyWindow({0, kGridSide}, {0, kGridSide}) {}
    SkyWindow(Span x, Span y)
        : x_(x), y_(y),
          narrow_(static_cast<std::size_t>(std::max(0L, x.end - x.begin) * std::max(0L, y.end - y.begin))) {}

    // The window of a box on the grid.
    static SkyWindow of(const RegionBox& box) {
        return SkyWindow(spanOf(box.xOffset, box.naxis1), spanOf(box.yOffset, box.naxis2));
    }

    // True when every cell that the box needs lies in the window.
    bool covers(const RegionBox& box) const {
        const Span x = spanOf(box.xOffset, box.naxis1);
        const Span y = spanOf(box.yOffset, box.naxis2);
        return x_.begin <= x.begin && x.end <= x_.end && y_.begin <= y.begin && y.end <= y_.end;
    }

    // Keeps the window's part of exposure map row y (kGridSide values).
    // Every cell is set by takeRow or fill before it is read: the window
    // is not filled with anything when it is made.
    void takeRow(long y, const double* row) {
        if (y < y_.begin || y >= y_.end) return;
        for (long x = x_.begin; x < x_.end; ++x) set(index(x, y), row[x]);
    }
    void takeRow(long y, const float* row) {
        if (y < y_.begin || y >= y_.end || x_.begin >= x_.end) return;
        if (wide_.empty()) {
            std::copy(row + x_.begin, row + x_.end, narrow_.begin() + static_cast<std::ptrdiff_t>(index(x_.begin, y)));
            return;
        }
        for (long x = x_.begin; x < x_.end; ++x) wide_[index(x, y)] = row[x];
    }

    void fill(double value) {
        const std::size_t cells = std::max(narrow_.size(), wide_.size());
        for (std::size_t i = 0; i < cells; ++i) set(i, value);
    }

    void markOutside(long x, long y) { set(index(x, y), std::nan("")); }

    // The exposure map's pixel (x + 1, y + 1), in FITS numbering, as read.
    // REQUIRES: (x, y) lies in the window.
    double exposure(long x, long y) const {
        const std::size_t i = index(x, y);
        return wide_.empty() ? static_cast<double>(narrow_[i]) : wide_[i];
    }

    // W[x][y]: E / Emax off the grid's first row and column, 0 on them.
    double relative(long x, long y, double maximum) const {
        return (x == 0 || y == 0) ? 0.0 : exposure(x, y) / maximum;
    }

    // W of `columns` columns from x and `height` rows from y, column by column
    // into out (out[c * height + i] is W[x + c][y + i]), read row by row.
    void relativeColumns(long x, long columns, long y, long height, double maximum, double* out) const {
        for (long i = 0; i < height; ++i)
            for (long c = 0; c < columns; ++c) out[c * height + i] = relative(x + c, y + i, maximum);
    }

private:
    std::size_t index(long x, long y) const {
        return static_cast<std::size_t>((y - y_.begin) * (x_.end - x_.begin) + (x - x_.begin));
    }

    static bool fitsFloat(double e) {
        if (std::isnan(e) || std::isinf(e)) return true;
        return std::fabs(e) <= FLT_MAX && static_cast<double>(static_cast<float>(e)) == e;
    }

    void set(std::size_t i, double e) {
        if (wide_.empty()) {
            if (fitsFloat(e)) {
                narrow_[i] = static_cast<float>(e);
                return;
            }
            wide_.assign(narrow_.begin(), narrow_.end());
            std::vector<float, MappedAllocator<float>>().swap(narrow_);
        }
        wide_[i] = e;
    }

    Span x_;
    Span y_;
    std::vector<float, MappedAllocator<float>> narrow_;
    std::vector<double, MappedAllocator<double>> wide_;
};

// Extremes of the exposure map: the least and the largest pixel below and
// above these starting values; NaN pixels are never either.
struct Extremes {
    double minimum = 1000000.0;
    double maximum = -1000.0;
};

// Takes `count` pixels into the extremes, several at a time where the CPU
// allows; the result is that of comparing them one by one.
// REQUIRES: extremes' values are floats (as the starting values are).
void scanExtremes(const float* pixels, std::size_t count, Extremes& extremes);

// Reads the exposure map of expofile a few rows at a time (as 32-bit floats
// when its pixels are, else as doubles), keeps the window's part of it and
// scans all of it for its extremes; sets
// vign_applied from VIGNAPP. Returns 0, or 1 after it has reported its
// failure (as readPhaFile).
int readExposureMap(SkyWindow& window, Extremes& extremes);

// The progress lines with the extremes, as readPhaFile writes them.
void logExtremes(const Extremes& extremes);

#endif
