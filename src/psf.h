// The step computing the PSF fraction inside the source region.
// Each step takes no arguments and returns 0 on success or 1 after it has
// reported its failure.
#ifndef ZOR_PSF_H
#define ZOR_PSF_H

int calculatePsfCorr();  // PSF fraction per energy bin

#endif
