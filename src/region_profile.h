// The step reading the spectrum's region: the exposure map, the source
// position and the region box; from them the region's radial profile, or,
// for an extended source, the region map's counts (readRegionCounts,
// extended.h).
#ifndef ZOR_REGION_PROFILE_H
#define ZOR_REGION_PROFILE_H

// Returns 0, or 1 after it has reported its failure.
int readPhaFile();

#endif
