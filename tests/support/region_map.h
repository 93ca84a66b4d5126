// Region maps of an extended source built in memory for the tests of its
// average and its weights.
#ifndef ZOR_TEST_REGION_MAP_H
#define ZOR_TEST_REGION_MAP_H

#include "extended.h"

#include <vector>

// A map of naxis1 x naxis2 pixels from grid position (firstX, firstY); the
// values as readRegionCounts keeps them (NaN for undefined).
inline RegionCounts mapOf(long naxis1, long naxis2, long firstX, long firstY,
                          const std::vector<double>& values) {
    RegionCounts m;
    m.naxis1 = naxis1;
    m.naxis2 = naxis2;
    m.firstX = firstX;
    m.firstY = firstY;
    m.wide.assign(values.begin(), values.end());
    return m;
}

#endif
