// The step reading the spectrum's observation keywords.
#ifndef ZOR_SPECTRUM_KEYWORDS_H
#define ZOR_SPECTRUM_KEYWORDS_H

// DATE-OBS/TIME-OBS, DATE-END/TIME-END, TSTART, TSTOP, RA_PNT and DEC_PNT
// from the SPECTRUM header (or the primary one) into mkarf_global. Returns 0,
// or 1 after it has reported its failure.
int readPhaKeyWords();

#endif
