// Steps reading calibration curves onto the energy grid.
// Each step takes no arguments and returns 0 on success or 1 after it has
// reported its failure.
#ifndef ZOR_CURVES_H
#define ZOR_CURVES_H

int readMirFile();     // mirror effective area
int readTransmFile();  // filter transmission
int readInArfFile();   // input ARF, in place of the two above

#endif
