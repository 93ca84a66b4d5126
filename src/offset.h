// The step placing the source off the optical axis.
// Each step takes no arguments and returns 0 on success or 1 after it has
// reported its failure.
#ifndef ZOR_OFFSET_H
#define ZOR_OFFSET_H

// One detector (RAW) pixel, in arcseconds.
inline constexpr double kDetectorPixelArcsec = 4.122;

int calculateOffset();  // off-axis angle

#endif
