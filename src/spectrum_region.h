// What both kinds of source read first from the spectrum and the exposure
// map: the exposure under the region box, the source position (into
// mkarf_global) and the region box of the spectrum's region map.
#ifndef ZOR_SPECTRUM_REGION_H
#define ZOR_SPECTRUM_REGION_H

#include "exposure_map.h"
#include "fitsfile.h"

#include <string>

// The function name the spectrum's reading reports under.
inline constexpr const char* kSpectrumStep = "readPhaFile";

// A failure report of the spectrum's reading; returns 1.
int spectrumFailure(const std::string& message);

struct SpectrumRegion {
    FitsFile file;  // the spectrum, open at its primary HDU (the region map)
    RegionBox box;
    SkyWindow window{Span{0, 0}, Span{0, 0}};  // the exposure under the box
    Extremes extremes;                         // of the whole exposure map
};

// Reads the exposure map (expofile; every cell 1 without one), then the
// spectrum's region position, its region box and CRPIX1/CRPIX2 (printed).
// With `windowed`, the exposure under the box is kept in region.window;
// without, no cell is. Sets src_x, src_y and vign_applied. Returns 0, or 1
// after its report (a source off the grid: a quietFailure).
int readSpectrumRegion(bool windowed, SpectrumRegion& region);

#endif
