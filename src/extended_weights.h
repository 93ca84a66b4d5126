// The weights of an extended source's region pixels: w_p from the counts,
// flat or from a weight image, times e_p, the relative exposure (the formula
// in extended.h).
#ifndef ZOR_EXTENDED_WEIGHTS_H
#define ZOR_EXTENDED_WEIGHTS_H

#include "extended.h"
#include "mapped_allocator.h"

#include <memory>

#include <string>
#include <vector>

enum class WeightKind { Counts, Flat, Image };

// COUNTS (or nothing) and FLAT in any letter case; anything else names a
// weight image.
WeightKind weightKindOf(const std::string& weightmap);

// What the weighing found, for the log.
struct WeightSummary {
    long long regionPixels = 0;     // pixels inside the region
    long long weightless = 0;       // of them: off the weight image or on an undefined pixel of it
    double total = 0.0;             // sum_p w_p
    double unexposedShare = 0.0;    // sum of w_p where e_p = 0, over total
    double meanExposure = 1.0;      // sum_p w_p e_p / total
};

// The relative exposure of region pixel (c, l); 1 everywhere without a map.
// e_p = E_p / Emax, E_p the map's pixel under the region pixel; 0 where E_p
// is not above 0 (NaN or undefined included).
class RelativeExposure {
public:
    virtual ~RelativeExposure() = default;
    virtual double at(long c, long l) const = 0;
    // e_p of the pixels 0 to count - 1 of row l into `e`: at(c, l) each.
    virtual void row(long l, long count, double* e) const {
        for (long c = 0; c < count; ++c) e[c] = at(c, l);
    }
};

// An image's w_p of every map pixel, row by row, NaN where it gives none: as
// floats when every pixel of the image is a float exactly, else as doubles
// (one of the two holds them, the other is empty).
struct ImageWeights {
    std::vector<float, MappedAllocator<float>> narrow;
    std::vector<double, MappedAllocator<double>> wide;
    std::size_t size() const { return wide.empty() ? narrow.size() : wide.size(); }
    double value(std::size_t i) const { return wide.empty() ? static_cast<double>(narrow[i]) : wide[i]; }
};

// REQUIRES: `counts` as readRegionCounts or keepRegionCounts left it; with
// WeightKind::Image, `image` holds w_p of every map pixel (each value NaN, 0
// or more); `exposure` null for none.
// Sums sum_p w_p into counts.weightTotal and has the average take w_p e_p
// for every inside pixel (counts.weighRow, which keeps `image` and
// `exposure`). The counts without an exposure map are left as they are (the
// average then weighs them as it always has). False when the map's values
// cannot be read (nothing is then set).
bool weighRegion(RegionCounts& counts, WeightKind kind, std::shared_ptr<const ImageWeights> image,
                 std::shared_ptr<const RelativeExposure> exposure, WeightSummary& summary);

#endif
