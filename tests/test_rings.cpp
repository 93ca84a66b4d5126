// Rings of grid positions around a source: the vector forms against the
// formula, and the counts on any number of threads against a plain count.
#include "rings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// The ring of a squared distance as the profile defines it.
std::int32_t ringOf(double squared, std::int32_t cap) {
    const long ring = static_cast<long>(std::sqrt(squared) + 0.5);
    return static_cast<std::int32_t>(std::min<long>(ring, cap));
}

TEST(ColumnRings, HalfPixelDistancesRoundUp) {
    // 0.25 is (0.5)^2: 0.5 + 0.5 is exactly 1; a little less stays on ring 0.
    const std::vector<double> dy2{0.0, 0.2499, 0.25, 2.25, 6.0, 1e6};
    const std::vector<std::int32_t> expected{0, 0, 1, 2, 2, 9};
    for (int width : columnRingWidths()) {
        SCOPED_TRACE(width);
        std::vector<std::int32_t> ring(dy2.size(), -1);
        columnRingsOfWidth(width, 0.0, dy2.data(), dy2.size(), 9, ring.data());
        EXPECT_EQ(ring, expected);
    }
}

// Every width gives the formula's ring at the edges of the rings (squares of
// k - 0.5 and their neighbours), for counts that leave every tail length.
TEST(ColumnRings, EveryWidthAgreesWithTheFormulaAtTheRingEdges) {
    std::vector<double> dy2;
    for (int k = 1; k <= 2100; ++k) {
        const double edge = (k - 0.5) * (k - 0.5);
        dy2.insert(dy2.end(), {std::nextafter(edge, 0.0), edge, std::nextafter(edge, 1e300)});
    }
    for (double dx2 : {0.0, 0.16, 2.25, 1e6 + 0.09}) {
        for (std::size_t count : {dy2.size(), dy2.size() - 1, dy2.size() - 3, std::size_t{7}, std::size_t{0}}) {
            std::vector<std::int32_t> expected(count);
            for (std::size_t i = 0; i < count; ++i) expected[i] = ringOf(dx2 + dy2[i], 1415);
            for (int width : columnRingWidths()) {
                SCOPED_TRACE(::testing::Message() << "width " << width << ", dx2 " << dx2 << ", " << count);
                std::vector<std::int32_t> ring(count, -1);
                columnRingsOfWidth(width, dx2, dy2.data(), count, 1415, ring.data());
                EXPECT_EQ(ring, expected);
            }
        }
    }
}

// The positions of each ring, counted one by one.
std::vector<std::uint64_t> countedOneByOne(const RingSquare& s) {
    std::vector<std::uint64_t> positions(static_cast<std::size_t>(s.lastRing) + 1, 0);
    for (long x = s.xBegin; x < s.xEnd; ++x)
        for (long y = s.yBegin; y < s.yEnd; ++y) {
            const double dx = s.sourceX - x;
            const double dy = s.sourceY - y;
            const long k = static_cast<long>(std::sqrt(dx * dx + dy * dy) + 0.5);
            if (k <= s.lastRing) ++positions[static_cast<std::size_t>(k)];
        }
    return positions;
}

TEST(RingPositions, FourPositionsAroundAGridPoint) {
    // Columns and rows -1 and 0: (0, 0) on ring 0; (-1, 0), (0, -1) at 1 and
    // (-1, -1) at 1.41 on ring 1.
    EXPECT_EQ(ringPositions(squareAround(0, 0, 1, 1), 1), (std::vector<std::uint64_t>{1, 3}));
}

TEST(RingPositions, SameCountsOnAnyNumberOfThreadsAsOneByOne) {
    struct Case {
        const char* what;
        RingSquare square;
    };
    const Case cases[] = {
        {"source on a grid corner, the farthest corner of the grid", squareAround(0, 0, 1414.2, 1414)},
        {"source between pixels", squareAround(500.37, 411.81, 97.4, 97)},
        {"source on a pixel corner", squareAround(500.5, 500.5, 20.5, 20)},
        {"last ring far inside the square", squareAround(250.25, 750.75, 300, 12)},
        {"square narrower than a column block", squareAround(10.2, 10.7, 3.3, 3)},
        {"no position at all", squareAround(7.5, 7.5, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint64_t> expected = countedOneByOne(c.square);
        for (unsigned threads : {1u, 2u, 3u, 8u}) {
            SCOPED_TRACE(threads);
            EXPECT_EQ(ringPositions(c.square, threads), expected);
        }
    }
}

}  // namespace
