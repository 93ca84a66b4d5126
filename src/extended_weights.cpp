// Weighing the region pixels of an extended source.
#include "extended_weights.h"

#include <strings.h>

#include <algorithm>
#include <cmath>

WeightKind weightKindOf(const std::string& weightmap) {
    if (weightmap.empty() || strcasecmp(weightmap.c_str(), "COUNTS") == 0) return WeightKind::Counts;
    if (strcasecmp(weightmap.c_str(), "FLAT") == 0) return WeightKind::Flat;
    return WeightKind::Image;
}

namespace {

constexpr long kRowsPerRead = 64;  // map rows weighed at a time

// w_p of inside pixel i (map value v) as `kind` takes it, NaN when the image
// gives none.
double weightOf(WeightKind kind, double v, const ImageWeights* image, std::size_t i) {
    if (kind == WeightKind::Counts) return v;
    if (kind == WeightKind::Flat) return 1.0;
    return image->value(i);
}

// Turns a row of map values into w_p e_p of each inside pixel and -1 of each
// other one; `image` the row's image weights (Image only), `e` its e_p (null
// for 1 everywhere).
template <class T>
void weighRowOf(WeightKind kind, const T* image, const double* e, long width, double* row) {
    for (long c = 0; c < width; ++c) {
        const double v = row[c];
        if (!(v >= 0.0)) {
            row[c] = -1.0;
            continue;
        }
        double w = kind == WeightKind::Counts ? v : kind == WeightKind::Flat ? 1.0 : static_cast<double>(image[c]);
        if (std::isnan(w)) w = 0.0;
        row[c] = e ? w * e[c] : w;
    }
}

}  // namespace

bool weighRegion(RegionCounts& counts, WeightKind kind, std::shared_ptr<const ImageWeights> image,
                 std::shared_ptr<const RelativeExposure> exposure, WeightSummary& summary) {
    summary = WeightSummary{};
    if (kind == WeightKind::Counts && !exposure) return true;
    const long width = std::max(0L, counts.naxis1);
    const std::size_t cells = static_cast<std::size_t>(width);
    std::vector<double> values(static_cast<std::size_t>(std::min(counts.naxis2, kRowsPerRead)) * cells);
    std::vector<double> e(cells, 1.0);
    long double total = 0.0L, unexposed = 0.0L, exposed = 0.0L;
    for (long first = 0; first < counts.naxis2; first += kRowsPerRead) {
        const long last = std::min(counts.naxis2, first + kRowsPerRead);
        if (!readRegionRows(counts, first, last, values.data())) return false;
        for (long l = first; l < last; ++l) {
            const double* row = values.data() + static_cast<std::size_t>(l - first) * cells;
            if (exposure) exposure->row(l, width, e.data());
            for (long c = 0; c < width; ++c) {
                const double v = row[c];
                if (!(v >= 0.0)) continue;
                ++summary.regionPixels;
                double w = weightOf(kind, v, image.get(), static_cast<std::size_t>(l) * cells + static_cast<std::size_t>(c));
                if (std::isnan(w)) {
                    ++summary.weightless;
                    w = 0.0;
                }
                total += w;
                exposed += static_cast<long double>(w) * e[static_cast<std::size_t>(c)];
                if (e[static_cast<std::size_t>(c)] == 0.0) unexposed += w;
            }
        }
    }
    summary.total = static_cast<double>(total);
    counts.weightTotal = summary.total;
    if (total > 0.0L) {
        summary.unexposedShare = static_cast<double>(unexposed / total);
        summary.meanExposure = static_cast<double>(exposed / total);
    }
    // Each inside pixel becomes w_p e_p, each other one -1, as the average
    // reads the row.
    counts.weighRow = [kind, image, exposure, width](long l, double* row) {
        // Every e_p is set before it is read: nothing to fill it with first.
        std::unique_ptr<double[]> rowExposure;
        if (exposure) {
            rowExposure.reset(new double[static_cast<std::size_t>(width)]);
            exposure->row(l, width, rowExposure.get());
        }
        const std::size_t first = static_cast<std::size_t>(l) * static_cast<std::size_t>(width);
        if (kind != WeightKind::Image || !image->wide.empty()) {
            const double* wide = kind == WeightKind::Image ? image->wide.data() + first : nullptr;
            weighRowOf(kind, wide, rowExposure.get(), width, row);
        } else {
            weighRowOf(kind, image->narrow.data() + first, rowExposure.get(), width, row);
        }
    };
    return true;
}
