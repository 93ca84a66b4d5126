// The vignetting of an extended source, averaged over the counts of the
// region map.
#include "extended.h"

#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "offset.h"
#include "parallel.h"
#include "report.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>

namespace {

constexpr const char* kFunction = "calculateVigCorr";
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kUnsetOptic = -999.0;  // what extractors write for an unknown axis
constexpr long kValuesPerRead = 32000;   // region map values read at a time

// A numeric keyword of the current header; false when it is missing or no
// number, with `lack` saying which.
bool numberKeyword(fitsfile* file, const char* name, double& value, std::string& lack) {
    int status = 0;
    if (ffgky(file, TDOUBLE, name, &value, nullptr, &status) == 0 && std::isfinite(value)) return true;
    lack = status == KEY_NO_EXIST ? concat("no ", name) : concat("no number in ", name);
    ffcmsg();
    return false;
}

bool textKeyword(fitsfile* file, const char* name, std::string& value) {
    char text[FLEN_VALUE] = "";
    int status = 0;
    const bool read = ffgky(file, TSTRING, name, text, nullptr, &status) == 0;
    if (!read) ffcmsg();
    value = text;
    return read;
}

void readOptic(fitsfile* file, RegionCounts& counts) {
    std::string lack;
    if (!numberKeyword(file, "OPTIC1", counts.optic1, lack) ||
        !numberKeyword(file, "OPTIC2", counts.optic2, lack)) {
        counts.opticLack = lack;
        return;
    }
    if (counts.optic1 == kUnsetOptic || counts.optic2 == kUnsetOptic) {
        counts.opticLack = concat("OPTIC1 ", counts.optic1, " and OPTIC2 ", counts.optic2, " (unset)");
        return;
    }
    counts.hasOptic = true;
}

// Only an RA/Dec WCS fits the pointing; CFITSIO itself looks at nothing but
// the projection code of CTYPE1.
void readWcs(fitsfile* file, RegionCounts& counts) {
    std::string ctype1, ctype2;
    const bool typed = textKeyword(file, "CTYPE1", ctype1) && textKeyword(file, "CTYPE2", ctype2);
    if (!typed || ctype1.compare(0, 4, "RA--") != 0 || ctype2.compare(0, 4, "DEC-") != 0) {
        counts.wcsLack = typed ? concat("no RA/Dec WCS (CTYPE1 '", ctype1, "', CTYPE2 '", ctype2, "')")
                               : std::string("no celestial WCS (no CTYPE1/CTYPE2)");
        return;
    }
    int status = 0;
    ffgics(file, &counts.xrval, &counts.yrval, &counts.xrpix, &counts.yrpix, &counts.xinc, &counts.yinc,
           &counts.rot, counts.projection, &status);
    // A CD matrix with skew is read as its nearest CDELT and CROTA2 form.
    if (status == APPROX_WCS_KEY) status = 0;
    ffcmsg();
    if (status != 0 || counts.xinc == 0.0 || counts.yinc == 0.0) {
        counts.wcsLack = concat("no usable celestial WCS (", ctype1, ", ", ctype2, ")");
        return;
    }
    counts.hasWcs = true;
}

void readCdelt(fitsfile* file, RegionCounts& counts) {
    std::string lack;
    counts.hasCdelt = numberKeyword(file, "CDELT1", counts.cdelt1, lack) &&
                      numberKeyword(file, "CDELT2", counts.cdelt2, lack);
}

// The smallest squared angle t with t * g >= 1 as the machine rounds the
// product: an angle takes part in the bin of g exactly when it lies below.
// REQUIRES: g finite.
double takingLimit(double g) {
    if (!(g > 0.0)) return kInfinity;  // no angle is clipped
    double u = std::min(1.0 / g, DBL_MAX);
    if (u * g < 1.0) {
        while (u * g < 1.0) {
            if (u == DBL_MAX) return kInfinity;
            u = std::nextafter(u, kInfinity);
        }
        return u;
    }
    for (double below = std::nextafter(u, 0.0); u > 0.0 && below * g >= 1.0; below = std::nextafter(u, 0.0))
        u = below;
    return u;
}

// Sums of the pixels that take part in the same bins, kept in extended
// precision so that the factors stay within a few units of 1e-16 whatever
// the number of pixels.
struct Slots {
    std::vector<long double> weight;
    std::vector<long double> weightedAngle2;  // sum of w x theta^2
    explicit Slots(std::size_t count) : weight(count, 0.0L), weightedAngle2(count, 0.0L) {}
    void add(std::size_t slot, double w, double wAngle2) {
        weight[slot] += w;
        weightedAngle2[slot] += wAngle2;
    }
};

// The sums of a few map rows per slot, in doubles: kRowsPerPartial rows of
// at most 1000 pixels keep each well inside 1e-12 of its exact value.
constexpr long kRowsPerPartial = 8;

struct Partials {
    std::vector<double> weight;
    std::vector<double> weightedAngle2;
    std::vector<std::size_t> touched;  // the slots holding sums, each once
    explicit Partials(std::size_t count) : weight(count, 0.0), weightedAngle2(count, 0.0) {}
    // REQUIRES: w > 0.
    void add(std::size_t slot, double w, double wAngle2) {
        if (weight[slot] == 0.0) touched.push_back(slot);
        weight[slot] += w;
        weightedAngle2[slot] += wAngle2;
    }
    void moveInto(Slots& totals) {
        for (std::size_t s : touched) {
            totals.add(s, weight[s], weightedAngle2[s]);
            weight[s] = weightedAngle2[s] = 0.0;
        }
        touched.clear();
    }
};

// True when every pixel value of the current image is a float exactly:
// floats and 8- or 16-bit integers, unscaled.
bool keepsFloats(fitsfile* file) {
    int bitpix = 0;
    int status = 0;
    ffgidt(file, &bitpix, &status);
    double scale = 1.0, zero = 0.0;
    std::string lack;
    if (!numberKeyword(file, "BSCALE", scale, lack)) scale = 1.0;
    if (!numberKeyword(file, "BZERO", zero, lack)) zero = 0.0;
    if (status != 0 || scale != 1.0) {
        ffcmsg();
        return false;
    }
    if (bitpix == FLOAT_IMG) return zero == 0.0;
    return (bitpix == BYTE_IMG || bitpix == SHORT_IMG) && zero == std::floor(zero) && std::fabs(zero) <= 65536.0;
}

// Reads the image a few rows at a time as `type` into `values`, outside and
// undefined pixels as NaN. Returns the CFITSIO status.
template <class T, class Allocator>
int readValues(fitsfile* file, long naxis1, long naxis2, int type, std::vector<T, Allocator>& values) {
    values.resize(static_cast<std::size_t>(naxis1) * static_cast<std::size_t>(naxis2));
    const long rowsPerRead = std::max(1L, std::min(naxis2, kValuesPerRead / naxis1));
    std::vector<char> undefined(static_cast<std::size_t>(rowsPerRead * naxis1));
    for (long l = 0; l < naxis2; l += rowsPerRead) {
        const long count = std::min(rowsPerRead, naxis2 - l) * naxis1;
        T* row = values.data() + static_cast<std::size_t>(l) * static_cast<std::size_t>(naxis1);
        int status = 0;
        int anyUndefined = 0;
        if (ffgpf(file, type, static_cast<LONGLONG>(l) * naxis1 + 1, count, row, undefined.data(), &anyUndefined,
                  &status) != 0)
            return status;
        for (long i = 0; i < count; ++i)
            if (undefined[static_cast<std::size_t>(i)] || !(row[i] >= 0)) row[i] = std::numeric_limits<T>::quiet_NaN();
    }
    return 0;
}

}  // namespace

int readRegionCounts(fitsfile* file, long naxis1, long naxis2, double xOffset, double yOffset,
                     RegionCounts& counts) {
    counts = RegionCounts{};
    counts.naxis1 = naxis1;
    counts.naxis2 = naxis2;
    counts.firstX = static_cast<long>(std::floor(xOffset));
    counts.firstY = static_cast<long>(std::floor(yOffset));
    readOptic(file, counts);
    readWcs(file, counts);
    readCdelt(file, counts);

    const std::size_t cells = static_cast<std::size_t>(naxis1) * static_cast<std::size_t>(naxis2);
    if (cells == 0) return 0;
    return keepsFloats(file) ? readValues(file, naxis1, naxis2, TFLOAT, counts.narrow)
                             : readValues(file, naxis1, naxis2, TDOUBLE, counts.wide);
}

bool findOpticalAxis(const RegionCounts& counts, double opticx, double opticy, double raPnt, double decPnt,
                     OpticalAxis& axis, std::string& why) {
    if (opticx >= 0.0 && opticy >= 0.0) {
        axis = {{opticx, opticy}, "opticx, opticy"};
        return true;
    }
    if (counts.hasOptic) {
        axis = {{counts.optic1, counts.optic2}, "OPTIC1, OPTIC2 of the region map"};
        return true;
    }
    if (!counts.hasWcs) {
        why = concat(counts.opticLack, " and ", counts.wcsLack);
        return false;
    }
    char projection[sizeof counts.projection];
    std::memcpy(projection, counts.projection, sizeof projection);
    double x = 0.0, y = 0.0;
    int status = 0;
    ffxypx(raPnt, decPnt, counts.xrval, counts.yrval, counts.xrpix, counts.yrpix, counts.xinc, counts.yinc,
           counts.rot, projection, &x, &y, &status);
    ffcmsg();
    if (status != 0 || !std::isfinite(x) || !std::isfinite(y)) {
        why = concat(counts.opticLack, ", and RA_PNT ", raPnt, ", DEC_PNT ", decPnt,
                     " do not project through its ", projection, " WCS");
        return false;
    }
    // Image pixel i (from 1) lies at grid position firstX + i - 1.
    axis = {{static_cast<double>(counts.firstX) + x - 1.0, static_cast<double>(counts.firstY) + y - 1.0},
            "RA_PNT, DEC_PNT through the region map's WCS"};
    return true;
}

double pixelArcsec(const RegionCounts& counts, std::string& source) {
    if (counts.hasCdelt && counts.cdelt2 != 0.0 && std::fabs(counts.cdelt1) == std::fabs(counts.cdelt2)) {
        source = "CDELT2 of the region map";
        return std::fabs(counts.cdelt2) * 3600.0;
    }
    source = counts.hasCdelt ? "the detector pixel: CDELT1 and CDELT2 of the region map differ in size"
                             : "the detector pixel: no CDELT1 and CDELT2 in the region map";
    return kDetectorPixelArcsec;
}

double largestSquaredAngle(const RegionCounts& counts, SkyPoint axis, double arcminPerPixel) {
    const double scale2 = arcminPerPixel * arcminPerPixel;
    double largest = 0.0;
    for (long c : {0L, std::max(0L, counts.naxis1 - 1)})
        for (long l : {0L, std::max(0L, counts.naxis2 - 1)}) {
            const double dx = static_cast<double>(counts.firstX + c) - axis.x;
            const double dy = static_cast<double>(counts.firstY + l) - axis.y;
            largest = std::max(largest, (dx * dx + dy * dy) * scale2);
        }
    return largest;
}

// What the pixels of the map add up to, slot by slot.
struct PixelSums {
    Slots weighted;
    Slots uniform;  // the pixels holding 0, each weighing 1
    Partials weightedRows;
    Partials uniformRows;
    long long inside = 0;
    long double angleSum = 0.0L;         // sum of w x theta
    long double uniformAngleSum = 0.0L;  // sum of theta over the pixels holding 0
    explicit PixelSums(std::size_t slots)
        : weighted(slots), uniform(slots), weightedRows(slots), uniformRows(slots) {}
    void add(const PixelSums& other) {
        for (std::size_t s = 0; s < weighted.weight.size(); ++s) {
            weighted.weight[s] += other.weighted.weight[s];
            weighted.weightedAngle2[s] += other.weighted.weightedAngle2[s];
            uniform.weight[s] += other.uniform.weight[s];
            uniform.weightedAngle2[s] += other.uniform.weightedAngle2[s];
        }
        inside += other.inside;
        angleSum += other.angleSum;
        uniformAngleSum += other.uniformAngleSum;
    }
};

// Adds the map rows from lBegin up to lEnd into `sums`.
template <class T, class SlotOf>
void sumRows(const RegionCounts& counts, const T* values, long lBegin, long lEnd, SkyPoint axis,
             double arcminPerPixel, const SlotOf& slotOf, PixelSums& sums) {
    const double scale2 = arcminPerPixel * arcminPerPixel;
    const std::size_t unclipped = sums.weighted.weight.size() - 1;
    std::vector<double> dx2(static_cast<std::size_t>(counts.naxis1));
    for (long c = 0; c < counts.naxis1; ++c) {
        const double dx = static_cast<double>(counts.firstX + c) - axis.x;
        dx2[static_cast<std::size_t>(c)] = dx * dx;
    }
    for (long l = lBegin; l < lEnd; ++l) {
        const double dy = static_cast<double>(counts.firstY + l) - axis.y;
        const double dy2 = dy * dy;
        const T* row = values + static_cast<std::size_t>(l) * dx2.size();
        double rowAngle = 0.0, rowUniformAngle = 0.0;
        double unclippedW = 0.0, unclippedWT = 0.0;  // the pixels of the last slot, no bin clipping them
        for (std::size_t c = 0; c < dx2.size(); ++c) {
            const double w = static_cast<double>(row[c]);
            if (!(w >= 0.0)) continue;
            ++sums.inside;
            const double distance2 = dx2[c] + dy2;
            const double t = distance2 * scale2;
            const std::size_t slot = slotOf(t);
            const double theta = std::sqrt(distance2) * arcminPerPixel;
            if (w > 0.0) {
                if (slot == unclipped) {
                    unclippedW += w;
                    unclippedWT += w * t;
                } else {
                    sums.weightedRows.add(slot, w, w * t);
                }
                rowAngle += w * theta;
            } else {
                sums.uniformRows.add(slot, 1.0, t);
                rowUniformAngle += theta;
            }
        }
        if (unclippedW > 0.0) sums.weightedRows.add(unclipped, unclippedW, unclippedWT);
        sums.angleSum += rowAngle;
        sums.uniformAngleSum += rowUniformAngle;
        if ((l + 1 - lBegin) % kRowsPerPartial == 0 || l + 1 == lEnd) {
            sums.weightedRows.moveInto(sums.weighted);
            sums.uniformRows.moveInto(sums.uniform);
        }
    }

}

// Every pixel's squared angle t decides the bins it takes part in: those of
// the sorted terms g whose limit (takingLimit) lies above t, a leading run of
// them as the limits fall with rising g. So each pixel adds to one slot, the
// length of its run, and a bin's sums are those of the slots past it. The
// run length is found through buckets of t: a bucket whose stretch of t
// holds no limit gives it at once, the others by bisection over the few
// limits inside.
//
// The slots' sums are formed in doubles over a few rows at a time and only
// then added to their extended-precision totals.
VignettingAverage averageVignetting(const RegionCounts& counts, SkyPoint axis, double arcminPerPixel,
                                    const std::vector<double>& g, unsigned threads) {
    const std::size_t bins = g.size();
    std::vector<std::size_t> order(bins);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return g[a] < g[b]; });
    std::vector<double> limit(bins);
    for (std::size_t j = 0; j < bins; ++j) limit[j] = takingLimit(g[order[j]]);
    auto runLength = [&](std::size_t from, std::size_t to, double t) {
        return static_cast<std::size_t>(
            std::partition_point(limit.begin() + static_cast<std::ptrdiff_t>(from),
                                 limit.begin() + static_cast<std::ptrdiff_t>(to), [t](double u) { return u > t; }) -
            limit.begin());
    };

    // Bucket b holds the t from b x width up to (not including) (b + 1) x
    // width; the last one all t from its start on. bucketRun[b] is the run
    // length at the start of bucket b.
    const double top = largestSquaredAngle(counts, axis, arcminPerPixel);
    const std::size_t buckets = std::clamp<std::size_t>(16 * bins, 1024, std::size_t{1} << 16);
    const double width = top > 0.0 ? top / static_cast<double>(buckets) : 1.0;
    const double perWidth = 1.0 / width;
    auto start = [&](std::size_t b) { return static_cast<double>(b) * width; };
    // The run length falls as t rises: one sweep over buckets and limits.
    std::vector<std::uint32_t> bucketRun(buckets + 1);
    for (std::size_t b = 0, run = bins; b < buckets; ++b) {
        while (run > 0 && !(limit[run - 1] > start(b))) --run;
        bucketRun[b] = static_cast<std::uint32_t>(run);
    }
    bucketRun[buckets] = 0;  // no limit lies above every t
    // Most pixels of a map lie below every limit (no bin clips them) or, far
    // out, above all of them.
    const double smallest = bins > 0 ? limit[bins - 1] : 0.0;
    const double largest = bins > 0 ? limit[0] : 0.0;
    auto slotOf = [&](double t) {
        if (t < smallest) return bins;
        if (t >= largest) return std::size_t{0};
        std::size_t b = std::min(static_cast<std::size_t>(t * perWidth), buckets - 1);
        while (b > 0 && t < start(b)) --b;
        while (b + 1 < buckets && t >= start(b + 1)) ++b;
        const std::size_t first = bucketRun[b + 1];
        const std::size_t last = bucketRun[b];
        return first == last ? first : runLength(first, last, t);
    };

    // Each thread takes a fixed stretch of rows, and the stretches' sums are
    // added in their order: the same thread count gives the same bits.
    const unsigned parts = static_cast<unsigned>(
        std::max(1L, std::min<long>(static_cast<long>(std::max(1u, threads)), counts.naxis2 / kRowsPerPartial)));
    std::vector<PixelSums> partSums(parts, PixelSums(bins + 1));
    parallelFor(parts, parts, [&](std::size_t part, unsigned) {
        const long lBegin = static_cast<long>(part) * counts.naxis2 / static_cast<long>(parts);
        const long lEnd = static_cast<long>(part + 1) * counts.naxis2 / static_cast<long>(parts);
        if (counts.wide.empty())
            sumRows(counts, counts.narrow.data(), lBegin, lEnd, axis, arcminPerPixel, slotOf, partSums[part]);
        else
            sumRows(counts, counts.wide.data(), lBegin, lEnd, axis, arcminPerPixel, slotOf, partSums[part]);
    });
    PixelSums& sums = partSums[0];
    for (unsigned part = 1; part < parts; ++part) sums.add(partSums[part]);
    long long inside = sums.inside;
    long double angleSum = sums.angleSum;
    const Slots& weighted = sums.weighted;
    const Slots& uniform = sums.uniform;

    VignettingAverage average;
    average.regionPixels = inside;
    if (inside == 0) return average;
    long double total = std::accumulate(weighted.weight.begin(), weighted.weight.end(), 0.0L);
    average.noCounts = total == 0.0L;
    const Slots& used = average.noCounts ? uniform : weighted;
    if (average.noCounts) {
        total = static_cast<long double>(inside);
        angleSum = sums.uniformAngleSum;
    }
    average.weightSum = static_cast<double>(total);
    const long double angles2 = std::accumulate(used.weightedAngle2.begin(), used.weightedAngle2.end(), 0.0L);
    average.finiteSums = std::isfinite(average.weightSum) && std::isfinite(static_cast<double>(angles2));
    average.meanAngle = static_cast<double>(angleSum / total);

    // Sorted bin j takes the slots above j.
    average.factors.assign(bins, 0.0);
    long double weight = 0.0L;
    long double weightedAngle2 = 0.0L;
    for (std::size_t j = bins; j-- > 0;) {
        weight += used.weight[j + 1];
        weightedAngle2 += used.weightedAngle2[j + 1];
        const long double factor = (weight - static_cast<long double>(g[order[j]]) * weightedAngle2) / total;
        average.factors[order[j]] = factor > 0.0L ? static_cast<double>(factor) : 0.0;
    }
    return average;
}

int extendedVigCorr(const std::vector<double>& g) {
    const MkarfParam& p = mkarf_param;
    MkarfGlobal& global = mkarf_global;
    const RegionCounts& counts = global.region;
    log4cpp::Category& log = log4cpp::Category::getInstance(kTaskCategory);
    auto progress = [&](const std::string& text) {
        if (chatterAllows(Chatter::Progress)) logLine(log, log4cpp::Priority::INFO, kFunction, text);
    };

    OpticalAxis axis;
    std::string why;
    if (!findOpticalAxis(counts, p.opticx, p.opticy, global.ra_pnt, global.dec_pnt, axis, why))
        return failureReport(kFunction,
                             concat("No optical axis for the extended source: opticx and opticy are not both "
                                    "0 or more, and the region map of ",
                                    p.phafile, " File has ", why),
                             kMarkerMisc);
    std::string sizeSource;
    const double arcsec = pixelArcsec(counts, sizeSource);
    const double arcminPerPixel = arcsec / 60.0;
    progress(concat("Extended source: optical axis at sky ", axis.at.x, ", ", axis.at.y, " (from ",
                    axis.source, ")"));
    progress(concat("Pixel size ", arcsec, " arcsec (", sizeSource, ")"));
    if (!std::isfinite(largestSquaredAngle(counts, axis.at, arcminPerPixel)))
        return failureReport(kFunction,
                             concat("Optical axis at sky ", axis.at.x, ", ", axis.at.y,
                                    " lies too far from the region map of ", p.phafile,
                                    " File for off-axis angles"),
                             kMarkerMisc);

    unsigned threads = 1;
    std::string threadError;
    if (!threadsAsked(threads, threadError)) return failureReport(kFunction, threadError, kMarkerMisc);
    const VignettingAverage average = averageVignetting(counts, axis.at, arcminPerPixel, g, threads);
    if (average.regionPixels == 0)
        return failureReport(kFunction,
                             concat("Region map of ", p.phafile,
                                    " File has no pixel inside the region: no extended-source ARF"),
                             kMarkerMisc);
    if (!average.finiteSums)
        return failureReport(kFunction,
                             concat("Counts of the region map of ", p.phafile, " File add up to no finite sum"),
                             kMarkerMisc);
    if (average.noCounts)
        logLine(log, log4cpp::Priority::WARN, kFunction,
                concat("Region map of ", p.phafile, " File holds no counts inside the region: each of its ",
                       average.regionPixels, " pixels weighs the same"));
    progress(concat("Region pixels: ", average.regionPixels, ", sum of weights: ", average.weightSum));
    progress(concat("Weighted mean off-axis angle in Arc Min: ", average.meanAngle));
    global.vig_corr = average.factors;
    return 0;
}
