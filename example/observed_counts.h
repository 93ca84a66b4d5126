// The counts of the example observation: the source folded through the
// calibration valid at the time, drawn with a fixed seed.
#ifndef ZOR_EXAMPLE_OBSERVED_COUNTS_H
#define ZOR_EXAMPLE_OBSERVED_COUNTS_H

#include <vector>

namespace example {

struct Observed {
    std::vector<double> regionMap;  // kMapSize x kMapSize counts, -1 outside the region
    std::vector<double> counts;     // per channel
    long total = 0;
};

Observed observe();

}  // namespace example

#endif
