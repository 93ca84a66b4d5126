// The processing driver and the steps it runs. Every step takes no arguments
// and returns 0 on success or 1 after it has reported its failure.
#ifndef ZOR_ZORMKARF_PROC_H
#define ZOR_ZORMKARF_PROC_H

#include <stdexcept>

// Raised by the writer when no output name can be formed from `outfile`
// (clobber "N" and a name without "."); the driver turns it into its warning.
struct OutputNameError : std::out_of_range {
    using std::out_of_range::out_of_range;
};

int ZORMKARF_proc();
// Reads the detector position from standard input; 0, or 1 when no number came.
int readtable();

int readPhaKeyWords();   // spectrum header keywords
int readPhaFile();       // exposure map and source region profile
int readRmfFile();       // energy grid
int calculateOffset();   // off-axis angle
int calculateVigCorr();  // vignetting factors
int readMirFile();       // mirror effective area
int readTransmFile();    // filter transmission
int readInArfFile();     // input ARF
int calculatePsfCorr();  // PSF fraction inside the region
int writeOutputFile();   // the ARF

#endif
