// The processing driver: reads the typed position, then runs the steps
// declared in spectrum_keywords.h, region_profile.h, rmf.h, offset.h,
// vignetting.h, curves.h, psf.h and writer.h in their order. Each returns 0 on success or 1 after it has
// reported its failure.
#ifndef ZOR_ZORMKARF_PROC_H
#define ZOR_ZORMKARF_PROC_H

int ZORMKARF_proc();
// Reads the detector position (RAWX, RAWY) from standard input; 0, or 1
// when no number came.
int readtable();

#endif
