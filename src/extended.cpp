// The vignetting of an extended source, averaged over the weighed pixels of
// the region map (the formula in extended.h).
#include "extended.h"

#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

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
constexpr long kRowsPerBlock = 8 * kRowsPerPartial;  // rows whose sums one thread forms at a time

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

}  // namespace

bool readRegionRows(const RegionCounts& counts, long lBegin, long lEnd, double* values) {
    const std::size_t width = static_cast<std::size_t>(std::max(0L, counts.naxis1));
    if (counts.rows) {
        if (!counts.rows->read(lBegin, lEnd, values)) return false;
    } else {
        const std::size_t from = static_cast<std::size_t>(lBegin) * width;
        const std::size_t to = static_cast<std::size_t>(lEnd) * width;
        if (counts.wide.empty())
            std::copy(counts.narrow.begin() + static_cast<std::ptrdiff_t>(from),
                      counts.narrow.begin() + static_cast<std::ptrdiff_t>(to), values);
        else
            std::copy(counts.wide.begin() + static_cast<std::ptrdiff_t>(from),
                      counts.wide.begin() + static_cast<std::ptrdiff_t>(to), values);
    }
    if (counts.weighRow)
        for (long l = lBegin; l < lEnd; ++l) counts.weighRow(l, values + static_cast<std::size_t>(l - lBegin) * width);
    return true;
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
    // Back to no sums (the partials are empty after every stretch of rows).
    void clear() {
        std::fill(slots.weight.begin(), slots.weight.end(), 0.0L);
        std::fill(slots.weightedAngle2.begin(), slots.weightedAngle2.end(), 0.0L);
        inside = 0;
        distanceSum = 0.0L;
    }
    void add(const PartSums& other) {
        for (std::size_t s = 0; s < slots.weight.size(); ++s)
            slots.add(s, other.slots.weight[s], other.slots.weightedAngle2[s]);
        inside += other.inside;
        distanceSum += other.distanceSum;
    }
};

// Adds the map rows from lBegin up to lEnd, `values` holding them from row
// lBegin on, into `sums`, each inside pixel weighing its value or, with
// `uniform`, 1.
void sumRows(const RegionCounts& counts, const double* values, long lBegin, long lEnd, SkyPoint axis,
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
        const double* row = values + static_cast<std::size_t>(l - lBegin) * width;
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
            const double v = row[c];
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
            const double v = row[c];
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

    // The rows are summed in blocks of kRowsPerBlock, whatever the thread
    // count, and the blocks' sums added in their order: the same bits on any
    // number of threads. As many blocks as there are threads are summed at a
    // time, each thread reading its block's rows kRowsPerPartial at a time.
    const long blocks = std::max(1L, (counts.naxis2 + kRowsPerBlock - 1) / kRowsPerBlock);
    const unsigned workers = static_cast<unsigned>(std::min<long>(std::max(1u, threads), blocks));
    const std::size_t width = static_cast<std::size_t>(std::max(0L, counts.naxis1));
    std::vector<std::vector<double>> rowsRead(workers);
    std::atomic<bool> unreadRows{false};
    auto sumMap = [&](bool uniform) {
        PartSums total(bins + 1);
        std::vector<PartSums> partSums(workers, PartSums(bins + 1));
        for (long first = 0; first < blocks && !unreadRows; first += workers) {
            const long count = std::min<long>(workers, blocks - first);
            parallelFor(static_cast<std::size_t>(count), static_cast<unsigned>(count), [&](std::size_t i, unsigned worker) {
                std::vector<double>& values = rowsRead[worker];
                values.resize(static_cast<std::size_t>(kRowsPerPartial) * width);
                partSums[i].clear();
                const long lBegin = (first + static_cast<long>(i)) * kRowsPerBlock;
                const long lEnd = std::min(counts.naxis2, lBegin + kRowsPerBlock);
                for (long l = lBegin; l < lEnd && !unreadRows; l += kRowsPerPartial) {
                    const long last = std::min(lEnd, l + kRowsPerPartial);
                    if (!readRegionRows(counts, l, last, values.data())) unreadRows = true;
                    else sumRows(counts, values.data(), l, last, axis, arcminPerPixel, slotOf, uniform, partSums[i]);
                }
            });
            for (long i = 0; i < count; ++i) total.add(partSums[static_cast<std::size_t>(i)]);
        }
        return total;
    };
    PartSums sums = sumMap(false);

    VignettingAverage average;
    average.unread = unreadRows;
    if (average.unread) return average;
    average.regionPixels = sums.inside;
    if (sums.inside == 0) return average;
    long double weighed = std::accumulate(sums.slots.weight.begin(), sums.slots.weight.end(), 0.0L);
    const bool ownTotal = counts.weightTotal >= 0.0;
    average.noCounts = !ownTotal && weighed == 0.0L;
    if (average.noCounts) {
        sums = sumMap(true);
        average.unread = unreadRows;
        if (average.unread) return average;
        weighed = static_cast<long double>(sums.inside);
    }
    // The denominator: the weight of the whole region, exposed or not.
    const long double total = ownTotal ? static_cast<long double>(counts.weightTotal) : weighed;
    const Slots& used = sums.slots;
    average.weightSum = static_cast<double>(total);
    const long double angles2 = std::accumulate(used.weightedAngle2.begin(), used.weightedAngle2.end(), 0.0L);
    average.finiteSums = std::isfinite(average.weightSum) && std::isfinite(static_cast<double>(weighed)) &&
                         std::isfinite(static_cast<double>(angles2));
    // Over the weights the sums hold; none (an unexposed region) gives no angle.
    average.meanAngle = weighed > 0.0L ? static_cast<double>(sums.distanceSum * arcminPerPixel / weighed) : 0.0;

    // Sorted bin j takes the slots above j.
    average.factors.assign(bins, 0.0);
    long double weight = 0.0L;
    long double weightedAngle2 = 0.0L;
    for (std::size_t j = bins; j-- > 0;) {
        weight += used.weight[j + 1];
        weightedAngle2 += used.weightedAngle2[j + 1];
        const long double factor =
            total > 0.0L ? (weight - static_cast<long double>(g[order[j]]) * weightedAngle2) / total : 0.0L;
        average.factors[order[j]] = factor > 0.0L ? static_cast<double>(factor) : 0.0;
    }
    return average;
}
