// The step writing the ARF.
#ifndef ZOR_WRITER_H
#define ZOR_WRITER_H

// Writes the ARF; 0 on success, 1 after it has reported its failure, or
// kNoOutputName.
int writeOutputFile();

// Returned by writeOutputFile, in place of 1, when no output name can be
// formed from `outfile` (clobber "N" and a name without "."): the reason is
// logged, nothing is written, and the driver adds its own warning.
inline constexpr int kNoOutputName = 2;

#endif
