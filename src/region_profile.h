// The point source's reading of the spectrum: the exposure map, the source
// position and the region box (spectrum_region.h), and from them the
// region's radial profile.
#ifndef ZOR_REGION_PROFILE_H
#define ZOR_REGION_PROFILE_H

// Returns 0, or 1 after it has reported its failure.
int readPhaFile();

#endif
