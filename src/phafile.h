// Steps reading the source spectrum and its exposure map.
// Each step takes no arguments and returns 0 on success or 1 after it has
// reported its failure.
#ifndef ZOR_PHAFILE_H
#define ZOR_PHAFILE_H

int readPhaKeyWords();  // spectrum header keywords
// The exposure map, the source position and its region box; from them the
// region's radial profile (buildRadialProfile in phafile.cpp), or, for an
// extended source, the region map's counts (readRegionCounts, extended.h).
int readPhaFile();

#endif
