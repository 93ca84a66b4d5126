// The vignetting of an extended source: the vignetting law averaged over the
// counts of the spectrum's region map.
#ifndef ZOR_EXTENDED_H
#define ZOR_EXTENDED_H

#include "mapped_allocator.h"

#include <fitsio.h>

#include <string>
#include <vector>

// The region map as an extended source needs it, kept by readPhaFile: its
// pixel (c, l) lies at grid position (firstX + c, firstY + l), and what its
// header says about the optical axis and the pixel size.
struct RegionCounts {
    long naxis1 = 0;
    long naxis2 = 0;
    long firstX = 0;  // floor(X-OFFSET)
    long firstY = 0;  // floor(Y-OFFSET)
    // Row by row, naxis1 values a row, as the map holds them: 0 or more
    // inside the region, negative outside it, NaN where undefined. As
    // floats when the map's pixels are floats or 8- or 16-bit integers (so
    // exactly), else as doubles: one of the two holds them, the other is
    // empty. A large map is filled right after it is made, so it is mapped.
    std::vector<float, MappedAllocator<float>> narrow;
    std::vector<double, MappedAllocator<double>> wide;
    std::size_t size() const { return wide.empty() ? narrow.size() : wide.size(); }
    double value(std::size_t i) const { return wide.empty() ? static_cast<double>(narrow[i]) : wide[i]; }

    // OPTIC1/OPTIC2, on the sky grid, when both are numbers other than -999.
    bool hasOptic = false;
    double optic1 = 0.0;
    double optic2 = 0.0;
    std::string opticLack;  // why not, when not

    // The celestial WCS of the map's image pixels, as CFITSIO reads it, when
    // the map has an RA/Dec one.
    bool hasWcs = false;
    double xrval = 0.0, yrval = 0.0, xrpix = 0.0, yrpix = 0.0, xinc = 0.0, yinc = 0.0, rot = 0.0;
    char projection[5] = "";
    std::string wcsLack;  // why not, when not

    // CDELT1 and CDELT2 in degrees, when both are numbers.
    bool hasCdelt = false;
    double cdelt1 = 0.0;
    double cdelt2 = 0.0;
};

// REQUIRES: `file` is at the region map's HDU; the map (naxis1 x naxis2,
// both 0 or more) lies on the sky grid.
// Reads the map into `counts` and the keywords above from its header. Returns
// the CFITSIO status of the image read (0 when it was read); the keywords
// only decide which axis sources are there.
int readRegionCounts(fitsfile* file, long naxis1, long naxis2, double xOffset, double yOffset,
                     RegionCounts& counts);

// A position on the sky grid.
struct SkyPoint {
    double x = 0.0;
    double y = 0.0;
};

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

struct VignettingAverage {
    std::vector<double> factors;  // one per energy term, in their order
    long long regionPixels = 0;   // pixels inside the region
    double weightSum = 0.0;       // the sum of the weights
    bool finiteSums = true;       // that sum and the sum of w theta^2 are finite doubles
    bool noCounts = false;        // no pixel inside held counts: each weighed 1
    double meanAngle = 0.0;       // weighted mean off-axis angle, arcmin
};

// For every energy term g[k]: sum over the pixels p of
// w_p max(0, 1 - theta_p^2 g[k]) / sum of w_p, with theta_p the distance of
// p from `axis` times `arcminPerPixel`, w_p the map value where it is above
// 0 (or 1 for every inside pixel when none is), the others weighing nothing.
// Each factor lies within a few units of 1e-16 of that sum; the pixels with
// theta_p^2 g[k] < 1 are exactly those the direct sum counts. The cost is
// one pass over the map plus the bins sorted once, not pixels x bins.
// With no pixel inside the region, regionPixels is 0 and there are no factors.
// The rows are shared out over `threads` threads; the same thread count gives
// the same bits, another may move a factor by a unit in its last place.
// REQUIRES: counts holds naxis1 x naxis2 values; every g[k] finite;
// the squared angle of every map pixel finite.
VignettingAverage averageVignetting(const RegionCounts& counts, SkyPoint axis, double arcminPerPixel,
                                    const std::vector<double>& g, unsigned threads = 1);

// The squared off-axis angle, in arcmin^2, of the map pixel farthest from
// `axis` (a box corner).
double largestSquaredAngle(const RegionCounts& counts, SkyPoint axis, double arcminPerPixel);

// The vignetting step of an extended source: takes the energy terms of the
// law, finds the optical axis and the pixel size, averages, logs, and fills
// vig_corr. 0, or 1 after the failure report.
int extendedVigCorr(const std::vector<double>& g);

#endif
