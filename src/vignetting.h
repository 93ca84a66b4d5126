// The step computing the vignetting factors.
// Each step takes no arguments and returns 0 on success or 1 after it has
// reported its failure.
#ifndef ZOR_VIGNETTING_H
#define ZOR_VIGNETTING_H

int calculateVigCorr();          // vignetting factor per energy bin at the source's angle
int calculateExtendedVigCorr();  // the same averaged over an extended source (extended_steps.h)

#endif
