#include "rings.h"

#include "parallel.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

void ringsOneByOne(double dx2, const double* dy2, std::size_t count, std::int32_t cap,
                   std::int32_t* ring) {
    const double top = cap;
    for (std::size_t i = 0; i < count; ++i)
        ring[i] = static_cast<std::int32_t>(std::min(std::sqrt(dx2 + dy2[i]) + 0.5, top));
}

// The vector forms take the same steps: a correctly rounded square root, the
// addition of 0.5, the minimum with cap and truncation, lane by lane.
#if defined(__x86_64__)
__attribute__((target("avx2"))) void rings4(double dx2, const double* dy2, std::size_t count,
                                            std::int32_t cap, std::int32_t* ring) {
    const __m256d across = _mm256_set1_pd(dx2);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d top = _mm256_set1_pd(cap);
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d squared = _mm256_add_pd(across, _mm256_loadu_pd(dy2 + i));
        const __m256d rounded = _mm256_min_pd(_mm256_add_pd(_mm256_sqrt_pd(squared), half), top);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ring + i), _mm256_cvttpd_epi32(rounded));
    }
    ringsOneByOne(dx2, dy2 + i, count - i, cap, ring + i);
}

__attribute__((target("avx512f"))) void rings8(double dx2, const double* dy2, std::size_t count,
                                               std::int32_t cap, std::int32_t* ring) {
    const __m512d across = _mm512_set1_pd(dx2);
    const __m512d half = _mm512_set1_pd(0.5);
    const __m512d top = _mm512_set1_pd(cap);
    // Every lane, in the masked forms: the unmasked ones leave GCC 12 warning
    // of the undefined vector they merge into.
    const __mmask8 all = 0xFF;
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m512d squared = _mm512_add_pd(across, _mm512_loadu_pd(dy2 + i));
        const __m512d rounded =
            _mm512_maskz_min_pd(all, _mm512_add_pd(_mm512_maskz_sqrt_pd(all, squared), half), top);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ring + i), _mm512_maskz_cvttpd_epi32(all, rounded));
    }
    ringsOneByOne(dx2, dy2 + i, count - i, cap, ring + i);
}
#endif

using ColumnRings = void (*)(double, const double*, std::size_t, std::int32_t, std::int32_t*);

ColumnRings widest() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f")) return rings8;
    if (__builtin_cpu_supports("avx2")) return rings4;
#endif
    return ringsOneByOne;
}

// Columns handed to a thread at a time.
constexpr long kColumnsPerItem = 16;

// Positions are counted in kTallies interleaved tallies, so that a run of
// positions on one ring does not wait on the count of the one before; a
// thread's tally stays far below 2^32 (the square holds under 2^24 positions).
constexpr std::size_t kTallies = 4;

struct Scratch {
    std::vector<std::int32_t> ring;
    // Slot k of tally t at k * kTallies + t; one ring more than the last:
    // the positions past it.
    std::vector<std::uint32_t> tallies;
};

}  // namespace

void columnRings(double dx2, const double* dy2, std::size_t count, std::int32_t cap,
                 std::int32_t* ring) {
    static const ColumnRings chosen = widest();
    chosen(dx2, dy2, count, cap, ring);
}

std::vector<int> columnRingWidths() {
    std::vector<int> widths{1};
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) widths.push_back(4);
    if (__builtin_cpu_supports("avx512f")) widths.push_back(8);
#endif
    return widths;
}

void columnRingsOfWidth(int width, double dx2, const double* dy2, std::size_t count,
                        std::int32_t cap, std::int32_t* ring) {
#if defined(__x86_64__)
    if (width == 8) return rings8(dx2, dy2, count, cap, ring);
    if (width == 4) return rings4(dx2, dy2, count, cap, ring);
#endif
    ringsOneByOne(dx2, dy2, count, cap, ring);
}

RingSquare squareAround(double sourceX, double sourceY, double reach, long lastRing) {
    RingSquare square;
    square.sourceX = sourceX;
    square.sourceY = sourceY;
    square.xBegin = static_cast<long>(std::floor(sourceX - reach));
    square.xEnd = static_cast<long>(std::floor(sourceX + reach));
    square.yBegin = static_cast<long>(std::floor(sourceY - reach));
    square.yEnd = static_cast<long>(std::floor(sourceY + reach));
    square.lastRing = lastRing;
    return square;
}

// Each column is worked out on its own, so the counts do not depend on which
// thread takes it; the counts of the threads are whole numbers and add up to
// the same totals in any order.
//
// Along a column the distance grows with |dy|, so the positions on rings up
// to the last one lie in one stretch around the source's row: the stretch
// within a half-height h, (last + 1.5)^2 = dx^2 + h^2, and one row more on
// either side is worked out. Every position beyond it is more than
// last + 1.5 away, far past what rounding can bring back to the last ring.
std::vector<std::uint64_t> ringPositions(const RingSquare& square, unsigned threads) {
    const long last = square.lastRing;
    const std::size_t slots = static_cast<std::size_t>(last) + 2;
    const long height = std::max(0L, square.yEnd - square.yBegin);
    std::vector<double> dy2(static_cast<std::size_t>(height));
    for (long y = square.yBegin; y < square.yEnd; ++y) {
        const double dy = square.sourceY - y;
        dy2[static_cast<std::size_t>(y - square.yBegin)] = dy * dy;
    }

    const long columns = std::max(0L, square.xEnd - square.xBegin);
    const std::size_t items = static_cast<std::size_t>((columns + kColumnsPerItem - 1) / kColumnsPerItem);
    threads = threadsForWork(static_cast<std::size_t>(columns) * static_cast<std::size_t>(height), threads);
    std::vector<Scratch> scratch(std::min<std::size_t>(threads, std::max<std::size_t>(items, 1)));
    for (Scratch& s : scratch) {
        s.ring.resize(static_cast<std::size_t>(height));
        s.tallies.assign(slots * kTallies, 0);
    }
    const double reach = static_cast<double>(last) + 1.5;

    auto column = [&](long x, Scratch& s) {
        const double dx = square.sourceX - x;
        const double dx2 = dx * dx;
        if (dx2 > reach * reach) return;
        const double h = std::sqrt(reach * reach - dx2);
        const long from = std::max(square.yBegin, static_cast<long>(std::floor(square.sourceY - h)) - 1);
        const long to = std::min(square.yEnd, static_cast<long>(std::ceil(square.sourceY + h)) + 2);
        if (from >= to) return;
        const std::size_t n = static_cast<std::size_t>(to - from);
        std::int32_t* ring = s.ring.data();
        columnRings(dx2, dy2.data() + (from - square.yBegin), n, static_cast<std::int32_t>(last + 1), ring);
        std::uint32_t* tallies = s.tallies.data();
        for (std::size_t i = 0; i < n; ++i) ++tallies[static_cast<std::size_t>(ring[i]) * kTallies + i % kTallies];
    };
    parallelFor(items, static_cast<unsigned>(scratch.size()), [&](std::size_t item, unsigned worker) {
        const long first = square.xBegin + static_cast<long>(item) * kColumnsPerItem;
        const long end = std::min(square.xEnd, first + kColumnsPerItem);
        for (long x = first; x < end; ++x) column(x, scratch[worker]);
    });

    std::vector<std::uint64_t> positions(static_cast<std::size_t>(last) + 1, 0);
    for (const Scratch& s : scratch)
        for (std::size_t k = 0; k < positions.size(); ++k)
            for (std::size_t t = 0; t < kTallies; ++t) positions[k] += s.tallies[k * kTallies + t];
    return positions;
}
