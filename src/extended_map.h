// The extended source's region map, read from the spectrum's primary image,
// and where its optical axis lies and how large its pixels are.
#ifndef ZOR_EXTENDED_MAP_H
#define ZOR_EXTENDED_MAP_H

#include "extended.h"

#include "fitsfile.h"

#include <fitsio.h>

#include <string>

// REQUIRES: `file` is at the region map's HDU; the map (naxis1 x naxis2,
// both 0 or more) lies on the sky grid.
// Reads the map into `counts` and its OPTIC1/OPTIC2, WCS and CDELT1/CDELT2.
// Returns the CFITSIO status of the image read (0 when it was read); the
// keywords only decide which axis sources are there, and a logical or text
// value of OPTIC1, OPTIC2, CDELT1 or CDELT2 leaves its refusal in
// counts.refusal.
int readRegionCounts(fitsfile* file, long naxis1, long naxis2, double xOffset, double yOffset,
                     RegionCounts& counts);

// The same, but the pixels are left in the file: counts.rows reads them
// from it when they are needed, a stretch of rows at a time, and keeps it
// open (`file` is moved there). Returns the CFITSIO status of finding the
// image's type (0 when it was found).
int keepRegionCounts(FitsFile& file, long naxis1, long naxis2, double xOffset, double yOffset,
                     RegionCounts& counts);

// True when every pixel value of the current image, of `bitpix`, is a float
// exactly: floats and 8- or 16-bit integers, unscaled.
bool pixelsAreFloats(fitsfile* file, int bitpix);

// Where the optical axis lies: from opticx/opticy when both are 0 or more,
// else from OPTIC1/OPTIC2, else the pointing projected through the map's WCS
// (image pixel i at grid position firstX + i - 1). False, with `why` naming
// what the map lacks, when none of them gives one.
struct OpticalAxis {
    SkyPoint at;
    std::string source;  // where it came from, for the log
};
bool findOpticalAxis(const RegionCounts& counts, double opticx, double opticy, double raPnt, double decPnt,
                     OpticalAxis& axis, std::string& why);

// The size of one sky pixel in arcseconds: |CDELT2| when CDELT1 and CDELT2
// are equal in size (and neither 0), else the detector pixel of 4.122".
// `source` says which.
double pixelArcsec(const RegionCounts& counts, std::string& source);

#endif
