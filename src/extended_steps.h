// The steps of an extended source's run that differ from a point source's
// (the driver runs them in place of those): the region map with its weights
// and exposure, the note of the offset step, and the vignetting averaged
// over the region (extended.h states the formula and the frame).
// Each returns 0, or 1 after it has reported its failure.
#ifndef ZOR_EXTENDED_STEPS_H
#define ZOR_EXTENDED_STEPS_H

#include <vector>

// Reads the exposure map (FLAT or image weights only), the source position
// and region box, the region map, and the weights, into mkarf_global.region
// and mkarf_global.weights. Reports as readPhaFile.
int readExtendedSource();

// The offset step's note that the detector position typed is not used.
int noteTypedPositionUnused();

// The vignetting law's energy terms g averaged over the region: finds the
// optical axis and the pixel size, averages, logs, and fills vig_corr.
// Reports as calculateVigCorr.
int extendedVigCorr(const std::vector<double>& g);

// With an exposure map that carries the vignetting (VIGNAPP = T): one
// factor, sum_p w_p e_p / sum_p w_p, for every bin.
int extendedExposureOnly();

#endif
