// The vignetting of an extended source: the vignetting law averaged over the
// counts of the spectrum's region map.
#ifndef ZOR_EXTENDED_H
#define ZOR_EXTENDED_H

#include "mapped_allocator.h"
#include "sky_wcs.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Rows of a region map's values that are read when they are needed instead
// of being held: rows lBegin to lEnd - 1, naxis1 values a row, into
// `values`, as RegionCounts would hold them. False when they cannot be read.
// Safe to call from several threads at once.
class RegionRows {
public:
    virtual ~RegionRows() = default;
    virtual bool read(long lBegin, long lEnd, double* values) const = 0;
};

// The region map as the average takes it: its pixel (c, l) lies at grid
// position (firstX + c, firstY + l); and what its header says about the
// optical axis and the pixel size.
struct RegionCounts {
    long naxis1 = 0;
    long naxis2 = 0;
    long firstX = 0;  // floor(X-OFFSET)
    long firstY = 0;  // floor(Y-OFFSET)
    // Row by row, naxis1 values a row: 0 or more inside the region, negative
    // outside it, NaN where undefined. As read, the map's counts; weighed,
    // w_p e_p of every pixel inside (extended_weights.h). As
    // floats when the map's pixels are floats or 8- or 16-bit integers (so
    // exactly), else as doubles: one of the two holds them, the other is
    // empty. A large map is filled right after it is made, so it is mapped.
    std::vector<float, MappedAllocator<float>> narrow;
    std::vector<double, MappedAllocator<double>> wide;
    std::size_t size() const { return wide.empty() ? narrow.size() : wide.size(); }
    double value(std::size_t i) const { return wide.empty() ? static_cast<double>(narrow[i]) : wide[i]; }
    // When set, the values are read from here a stretch of rows at a time
    // and neither vector holds them.
    std::shared_ptr<const RegionRows> rows;
    // When set, what a row of the values holds as read becomes what the
    // average weighs (w_p e_p, see extended_weights.h) on its way there.
    std::function<void(long l, double* row)> weighRow;

    // OPTIC1/OPTIC2, on the sky grid, when both are numbers other than -999.
    bool hasOptic = false;
    double optic1 = 0.0;
    double optic2 = 0.0;
    std::string opticLack;  // why not, when not

    // The celestial WCS of the map's image pixels, as WCSLIB reads it, when
    // the map has one.
    std::shared_ptr<const SkyWcs> wcs;
    std::string wcsLack;  // why not, when not

    // CDELT1 and CDELT2 in degrees, when both are numbers.
    bool hasCdelt = false;
    double cdelt1 = 0.0;
    double cdelt2 = 0.0;

    // A refusal of one of the keywords above: a logical or text value where
    // a number belongs, naming keyword, value and file.
    std::string refusal;

    // sum_p w_p over the region, when the values hold w_p e_p; negative while
    // they hold the counts themselves (their sum is then the denominator,
    // and a region without counts weighs every pixel the same).
    double weightTotal = -1.0;
};

// A position on the sky grid.
struct SkyPoint {
    double x = 0.0;
    double y = 0.0;
};

struct VignettingAverage {
    std::vector<double> factors;  // one per energy term, in their order
    long long regionPixels = 0;   // pixels inside the region
    double weightSum = 0.0;       // the sum of the weights
    bool finiteSums = true;       // that sum and the sum of w theta^2 are finite doubles
    bool noCounts = false;        // counts: no pixel inside held any, each weighed 1
    double meanAngle = 0.0;       // weighted mean off-axis angle, arcmin
    bool unread = false;          // the values could not be read: no factors
};

// Rows lBegin to lEnd - 1 of the values into `values` (naxis1 a row), from
// counts.rows or the vectors, each row then through counts.weighRow. False
// when they cannot be read.
// REQUIRES: 0 <= lBegin <= lEnd <= counts.naxis2; `values` holds that many rows.
bool readRegionRows(const RegionCounts& counts, long lBegin, long lEnd, double* values);

// For every energy term g[k]: sum over the pixels p of
// v_p max(0, 1 - theta_p^2 g[k]) / W, with theta_p the distance of p from
// `axis` times `arcminPerPixel`, v_p the map value where it is above 0, the
// others weighing nothing, and W the map's weightTotal or, while that is
// negative, the sum of v_p (and with no v_p above 0, v_p = 1 for every
// pixel inside).
// Each factor lies within a few units of 1e-16 of that sum; the pixels with
// theta_p^2 g[k] < 1 are exactly those the direct sum counts. The cost is
// one pass over the map plus the bins sorted once, not pixels x bins.
// With no pixel inside the region, regionPixels is 0 and there are no factors.
// The rows are summed in blocks of fixed size, added in their order, and the
// blocks shared out over `threads` threads: every thread count gives the
// same bits. The values are read (readRegionRows) a few rows at a time by
// the thread that sums them: what the average holds does not grow with the
// map. readRegionRows and counts.weighRow are called from several threads.
// REQUIRES: counts holds or reads naxis1 x naxis2 values; every g[k] finite;
// the squared angle of every map pixel finite.
VignettingAverage averageVignetting(const RegionCounts& counts, SkyPoint axis, double arcminPerPixel,
                                    const std::vector<double>& g, unsigned threads = 1);

// The squared off-axis angle, in arcmin^2, of the map pixel farthest from
// `axis` (a box corner).
double largestSquaredAngle(const RegionCounts& counts, SkyPoint axis, double arcminPerPixel);

#endif
