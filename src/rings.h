// The rings of grid positions around a source, for the region's radial
// profile: the ring of a position at distance r from the source is
// floor(r + 0.5). How many positions of the square around the source lie on
// each ring, worked out on several threads with the same result for any
// thread count, and the ring of each position of a column.
#ifndef ZOR_RINGS_H
#define ZOR_RINGS_H

#include <cstddef>
#include <cstdint>
#include <vector>

// The square of grid positions around a source, ends exclusive, and the
// last ring counted.
struct RingSquare {
    double sourceX = 0.0;
    double sourceY = 0.0;
    long xBegin = 0, xEnd = 0, yBegin = 0, yEnd = 0;
    long lastRing = 0;
};

// The square around (sourceX, sourceY) that reaches `reach` on every side:
// columns floor(sourceX - reach) to floor(sourceX + reach), the last one
// left out, and the same for the rows.
RingSquare squareAround(double sourceX, double sourceY, double reach, long lastRing);

// Per ring, 0 to lastRing, the positions of the square on it. The ring of
// (x, y) is floor(sqrt(dx^2 + dy^2) + 0.5) with dx = sourceX - x and
// dy = sourceY - y, in double arithmetic as written (columnRings gives it).
// REQUIRES: lastRing >= 0; sourceX and sourceY finite; threads >= 1.
std::vector<std::uint64_t> ringPositions(const RingSquare& square, unsigned threads);

// ring[i] = min(floor(sqrt(dx2 + dy2[i]) + 0.5), cap): the value of the
// formula with std::sqrt, several positions at a time where the CPU allows.
// REQUIRES: dx2 + dy2[i] >= 0 and finite; cap >= 0; ring and dy2 hold `count`.
void columnRings(double dx2, const double* dy2, std::size_t count, std::int32_t cap,
                 std::int32_t* ring);

// The vector widths this machine can run columnRings on, narrowest first, and
// columnRings on one of them, for tests of their agreement.
std::vector<int> columnRingWidths();
// REQUIRES: width is one of columnRingWidths().
void columnRingsOfWidth(int width, double dx2, const double* dy2, std::size_t count,
                        std::int32_t cap, std::int32_t* ring);

#endif
