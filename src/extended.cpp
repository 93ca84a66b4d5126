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

// True when every pixel value of the current image, of `bitpix`, is a float
// exactly: floats and 8- or 16-bit integers, unscaled.
bool keepsFloats(fitsfile* file, int bitpix) {
    double scale = 1.0, zero = 0.0;
    std::string lack;
    if (!numberKeyword(file, "BSCALE", scale, lack)) scale = 1.0;
    if (!numberKeyword(file, "BZERO", zero, lack)) zero = 0.0;
    if (scale != 1.0) return false;
    if (bitpix == FLOAT_IMG) return zero == 0.0;
    return (bitpix == BYTE_IMG || bitpix == SHORT_IMG) && zero == std::floor(zero) && std::fabs(zero) <= 65536.0;
}

// Reads the whole image as `type` into `values`, undefined pixels as NaN:
// the pixels of a float image that are undefined are NaN already, so only
// an integer image has CFITSIO look for its BLANK. Returns the CFITSIO status.
template <class T, class Allocator>
int readValues(fitsfile* file, std::size_t cells, int type, bool integerPixels, std::vector<T, Allocator>& values) {
    values.resize(cells);
    T undefined = std::numeric_limits<T>::quiet_NaN();
    int status = 0;
    int anyUndefined = 0;
    ffgpv(file, type, 1, static_cast<LONGLONG>(cells), integerPixels ? &undefined : nullptr, values.data(),
          &anyUndefined, &status);
    return status;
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
    int bitpix = 0;
    int status = 0;
    if (ffgidt(file, &bitpix, &status) != 0) return status;
    return keepsFloats(file, bitpix) ? readValues(file, cells, TFLOAT, bitpix > 0, counts.narrow)
                                     : readValues(file, cells, TDOUBLE, bitpix > 0, counts.wide);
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

namespace {

// The slot of a squared angle t: the number of sorted limits (falling with
// the index) that lie above t, i.e. the leading run of bins that take t in.
// Found in a table over t with a fixed step: bucketOf is monotone in t, so a
// limit in a higher bucket than t's lies above t and one in a lower bucket
// lies below it, and only the limits in t's own bucket, mostly none or one,
// are compared with t. Infinite limits (bins that clip nothing) lead every
// run and take no part in the table.
class SlotTable {
public:
    explicit SlotTable(const std::vector<double>& limit) : limit_(limit) {
        const std::size_t bins = limit.size();
        std::size_t always = 0;
        while (always < bins && limit[always] == kInfinity) ++always;
        if (always == bins) return;  // every t lies below lowest()
        low_ = limit[bins - 1];
        const double high = limit[always];
        buckets_ = std::clamp<std::size_t>(4 * (bins - always), 1, std::size_t{1} << 16);
        perWidth_ = static_cast<double>(buckets_) / (high - low_);
        if (!std::isfinite(perWidth_)) perWidth_ = 0.0;  // limits (nearly) equal: one bucket
        // edge_[b]: the limits in bucket b or a higher one, and the infinite ones.
        edge_.assign(buckets_ + 1, 0);
        for (std::size_t i = always; i < bins; ++i) ++edge_[bucketOf(limit[i])];
        std::uint32_t above = static_cast<std::uint32_t>(always);
        for (std::size_t b = buckets_ + 1; b-- > 0;) {
            above += edge_[b];
            edge_[b] = above;
        }
    }

    std::size_t bins() const { return limit_.size(); }
    // Every t below it lies below every limit: slot bins().
    double lowest() const { return low_; }

    std::size_t operator()(double t) const {
        if (t < low_) return limit_.size();
        const std::size_t b = bucketOf(t);
        std::size_t first = edge_[b + 1], last = edge_[b];
        while (first < last) {
            const std::size_t half = first + (last - first) / 2;
            if (limit_[half] > t) first = half + 1;
            else last = half;
        }
        return first;
    }

private:
    // REQUIRES: t >= low_.
    std::size_t bucketOf(double t) const {
        const double scaled = (t - low_) * perWidth_;
        return scaled < static_cast<double>(buckets_) ? static_cast<std::size_t>(static_cast<std::int64_t>(scaled))
                                                      : buckets_ - 1;
    }

    const std::vector<double>& limit_;
    double low_ = kInfinity;
    double perWidth_ = 0.0;
    std::size_t buckets_ = 0;
    std::vector<std::uint32_t> edge_;
};

// What the pixels of a stretch of rows add up to, slot by slot.
struct PartSums {
    Slots slots;
    Partials partials;
    long long inside = 0;
    long double distanceSum = 0.0L;  // sum of w x the distance in pixels
    explicit PartSums(std::size_t count) : slots(count), partials(count) {}
    void add(const PartSums& other) {
        for (std::size_t s = 0; s < slots.weight.size(); ++s)
            slots.add(s, other.slots.weight[s], other.slots.weightedAngle2[s]);
        inside += other.inside;
        distanceSum += other.distanceSum;
    }
};

// Adds the map rows from lBegin up to lEnd into `sums`, each inside pixel
// weighing its value or, with `uniform`, 1.
template <class T>
void sumRows(const RegionCounts& counts, const T* values, long lBegin, long lEnd, SkyPoint axis,
             double arcminPerPixel, const SlotTable& slotOf, bool uniform, PartSums& sums) {
    const double scale2 = arcminPerPixel * arcminPerPixel;
    const std::size_t width = static_cast<std::size_t>(counts.naxis1);
    std::vector<double> dx2(width);
    std::size_t middle = 0;  // the first column not left of the axis
    for (std::size_t c = 0; c < width; ++c) {
        const double dx = static_cast<double>(counts.firstX + static_cast<long>(c)) - axis.x;
        dx2[c] = dx * dx;
        if (dx < 0.0) middle = c + 1;
    }
    const double low = slotOf.lowest();
    for (long l = lBegin; l < lEnd; ++l) {
        const double dy = static_cast<double>(counts.firstY + l) - axis.y;
        const double dy2 = dy * dy;
        const T* row = values + static_cast<std::size_t>(l) * width;
        // dx2 falls up to the middle and rises after it, and so does t: the
        // pixels no bin clips (t below every limit) lie in one stretch.
        auto unclipped = [&](std::size_t c) { return (dx2[c] + dy2) * scale2 < low; };
        std::size_t from = 0;  // the first one left of the middle
        for (std::size_t right = middle; from < right;) {
            const std::size_t half = from + (right - from) / 2;
            if (unclipped(half)) right = half;
            else from = half + 1;
        }
        std::size_t to = middle;  // past the last one from the middle on
        for (std::size_t right = width; to < right;) {
            const std::size_t half = to + (right - to) / 2;
            if (unclipped(half)) to = half + 1;
            else right = half;
        }

        double rowDistance = 0.0;
        auto clipped = [&](std::size_t c) {
            const double v = static_cast<double>(row[c]);
            if (!(v >= 0.0)) return;
            ++sums.inside;
            const double w = uniform ? 1.0 : v;
            if (!(w > 0.0)) return;
            const double distance2 = dx2[c] + dy2;
            const double t = distance2 * scale2;
            sums.partials.add(slotOf(t), w, w * t);
            rowDistance += w * std::sqrt(distance2);
        };
        for (std::size_t c = 0; c < from; ++c) clipped(c);
        for (std::size_t c = to; c < width; ++c) clipped(c);

        double w = 0.0, wAngle2 = 0.0;
        long long inside = 0;
        for (std::size_t c = from; c < to; ++c) {
            const double v = static_cast<double>(row[c]);
            if (!(v >= 0.0)) continue;
            ++inside;
            const double weight = uniform ? 1.0 : v;
            const double distance2 = dx2[c] + dy2;
            w += weight;
            wAngle2 += weight * (distance2 * scale2);
            rowDistance += weight * std::sqrt(distance2);
        }
        sums.inside += inside;
        sums.slots.add(slotOf.bins(), w, wAngle2);
        sums.distanceSum += rowDistance;
        if ((l + 1 - lBegin) % kRowsPerPartial == 0 || l + 1 == lEnd) sums.partials.moveInto(sums.slots);
    }
}

}  // namespace

// Every pixel's squared angle t decides the bins it takes part in: those of
// the sorted terms g whose limit (takingLimit) lies above t, a leading run of
// them as the limits fall with rising g. So each pixel adds to one slot, the
// length of its run, and a bin's sums are those of the slots past it. Most
// pixels of a map lie below every limit: per row they form one stretch,
// summed straight into the last slot; the others find their slot in a
// SlotTable.
//
// The sums are formed in doubles over a row (the stretch) or a few rows (the
// other slots) and only then added to their extended-precision totals.
VignettingAverage averageVignetting(const RegionCounts& counts, SkyPoint axis, double arcminPerPixel,
                                    const std::vector<double>& g, unsigned threads) {
    const std::size_t bins = g.size();
    std::vector<std::size_t> order(bins);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return g[a] < g[b]; });
    std::vector<double> limit(bins);
    for (std::size_t j = 0; j < bins; ++j) limit[j] = takingLimit(g[order[j]]);
    const SlotTable slotOf(limit);

    // Each thread takes a fixed stretch of rows, and the stretches' sums are
    // added in their order: the same thread count gives the same bits.
    const unsigned parts = static_cast<unsigned>(
        std::max(1L, std::min<long>(static_cast<long>(std::max(1u, threads)), counts.naxis2 / kRowsPerPartial)));
    auto sumMap = [&](bool uniform) {
        std::vector<PartSums> partSums(parts, PartSums(bins + 1));
        parallelFor(parts, parts, [&](std::size_t part, unsigned) {
            const long lBegin = static_cast<long>(part) * counts.naxis2 / static_cast<long>(parts);
            const long lEnd = static_cast<long>(part + 1) * counts.naxis2 / static_cast<long>(parts);
            if (counts.wide.empty())
                sumRows(counts, counts.narrow.data(), lBegin, lEnd, axis, arcminPerPixel, slotOf, uniform,
                        partSums[part]);
            else
                sumRows(counts, counts.wide.data(), lBegin, lEnd, axis, arcminPerPixel, slotOf, uniform,
                        partSums[part]);
        });
        for (unsigned part = 1; part < parts; ++part) partSums[0].add(partSums[part]);
        return std::move(partSums[0]);
    };
    PartSums sums = sumMap(false);

    VignettingAverage average;
    average.regionPixels = sums.inside;
    if (sums.inside == 0) return average;
    long double total = std::accumulate(sums.slots.weight.begin(), sums.slots.weight.end(), 0.0L);
    average.noCounts = total == 0.0L;
    if (average.noCounts) {
        sums = sumMap(true);
        total = static_cast<long double>(sums.inside);
    }
    const Slots& used = sums.slots;
    average.weightSum = static_cast<double>(total);
    const long double angles2 = std::accumulate(used.weightedAngle2.begin(), used.weightedAngle2.end(), 0.0L);
    average.finiteSums = std::isfinite(average.weightSum) && std::isfinite(static_cast<double>(angles2));
    average.meanAngle = static_cast<double>(sums.distanceSum * arcminPerPixel / total);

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
        logWarning(kFunction, concat("Region map of ", p.phafile,
                                     " File holds no counts inside the region: each of its ",
                                     average.regionPixels, " pixels weighs the same"));
    progress(concat("Region pixels: ", average.regionPixels, ", sum of weights: ", average.weightSum));
    progress(concat("Weighted mean off-axis angle in Arc Min: ", average.meanAngle));
    global.vig_corr = average.factors;
    return 0;
}
