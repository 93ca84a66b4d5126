// The step computing the vignetting factors.
// Each step takes no arguments and returns 0 on success or 1 after it has
// reported its failure.
#ifndef ZOR_VIGNETTING_H
#define ZOR_VIGNETTING_H

int calculateVigCorr();  // vignetting factor per energy bin

#endif
