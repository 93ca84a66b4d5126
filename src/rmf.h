// The step reading the energy grid of the response matrix.
// Each step takes no arguments and returns 0 on success or 1 after it has
// reported its failure.
#ifndef ZOR_RMF_H
#define ZOR_RMF_H

int readRmfFile();  // energy grid

#endif
