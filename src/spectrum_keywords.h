// The step reading the spectrum's observation keywords.
#ifndef ZOR_SPECTRUM_KEYWORDS_H
#define ZOR_SPECTRUM_KEYWORDS_H

#include <fitsio.h>

#include <string>

// DATE-OBS/TIME-OBS, DATE-END/TIME-END, TSTART, TSTOP, RA_PNT and DEC_PNT
// from the SPECTRUM header (or the primary one) into mkarf_global. Returns 0,
// or 1 after it has reported its failure.
int readPhaKeyWords();

// REQUIRES: the file is at the header from which `name` was just read as a number.
// Why the value of `name` is no number although the library read one (it
// reads a logical T as 1 and a quoted '12.5' as 12.5), or "" when it is one;
// `shown` is set to the value as written (a text without its quotes).
std::string notANumber(fitsfile* file, const char* name, std::string& shown);

#endif
