// The weights of an extended source's region pixels: w_p from the counts,
// flat or from a weight image, times e_p, the relative exposure (the formula
// in extended.h).
#ifndef ZOR_EXTENDED_WEIGHTS_H
#define ZOR_EXTENDED_WEIGHTS_H

#include "extended.h"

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
};

// REQUIRES: `counts` as readRegionCounts left it; with WeightKind::Image,
// `image` holds w_p of every map pixel (row by row, NaN where the image
// gives none, each other value 0 or more); `exposure` null for none.
// Puts w_p e_p into every inside pixel of `counts` and sum_p w_p into its
// weightTotal. The counts without an exposure map are left as they are (the
// average then weighs them as it always has).
WeightSummary weighRegion(RegionCounts& counts, WeightKind kind, const std::vector<double>& image,
                          const RelativeExposure* exposure);

#endif
