// Weighing the region pixels of an extended source.
#include "extended_weights.h"

#include <strings.h>

#include <cmath>

WeightKind weightKindOf(const std::string& weightmap) {
    if (weightmap.empty() || strcasecmp(weightmap.c_str(), "COUNTS") == 0) return WeightKind::Counts;
    if (strcasecmp(weightmap.c_str(), "FLAT") == 0) return WeightKind::Flat;
    return WeightKind::Image;
}

WeightSummary weighRegion(RegionCounts& counts, WeightKind kind, const std::vector<double>& image,
                          const RelativeExposure* exposure) {
    WeightSummary summary;
    if (kind == WeightKind::Counts && !exposure) return summary;
    const std::size_t cells = counts.size();
    // The weighed values replace the counts, as doubles, whatever the map held.
    std::vector<double, MappedAllocator<double>> weighed(cells);
    long double total = 0.0L, unexposed = 0.0L, exposed = 0.0L;
    for (long l = 0; l < counts.naxis2; ++l)
        for (long c = 0; c < counts.naxis1; ++c) {
            const std::size_t i = static_cast<std::size_t>(l) * static_cast<std::size_t>(counts.naxis1) +
                                  static_cast<std::size_t>(c);
            const double v = counts.value(i);
            if (!(v >= 0.0)) {
                weighed[i] = -1.0;
                continue;
            }
            ++summary.regionPixels;
            double w = kind == WeightKind::Counts ? v : 1.0;
            if (kind == WeightKind::Image) {
                w = image[i];
                if (std::isnan(w)) {
                    ++summary.weightless;
                    w = 0.0;
                }
            }
            const double e = exposure ? exposure->at(c, l) : 1.0;
            weighed[i] = w * e;
            total += w;
            exposed += static_cast<long double>(w) * e;
            if (e == 0.0) unexposed += w;
        }
    counts.wide.swap(weighed);
    std::vector<float, MappedAllocator<float>>().swap(counts.narrow);
    summary.total = static_cast<double>(total);
    counts.weightTotal = summary.total;
    if (total > 0.0L) {
        summary.unexposedShare = static_cast<double>(unexposed / total);
        summary.meanExposure = static_cast<double>(exposed / total);
    }
    return summary;
}
