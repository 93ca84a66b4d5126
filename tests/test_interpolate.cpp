/*
 * Checks mapCurveOnGrid, which fills an output vector with the table (x, v) read at each grid
 * energy, against byRule, a direct statement of the mapping rule. Fixed cases pin down clamping, a
 * single point, empty inputs, unordered and repeated points and NaN energies with worked numbers.
 * Two sweeps then compare every output bit for bit with byRule, one over tables of every kind and
 * one over seeded random tables. Each result comes through mapped(), which hands over a non-empty
 * vector so that leftover content shows in the sizes and values checked.
 */
#include "interpolate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// Used both as table points and as grid energies, so the rule is exercised where ordinary
// comparisons fail or divide infinities.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The mapping rule written out directly: clamp below the first and above the
// last point, otherwise interpolate on the smallest m with x[m] >= e.
double byRule(const std::vector<double>& x, const std::vector<double>& v, double e) {
    const std::size_t n = x.size();
    // The caller passes a non-empty table, since x[0] is read at once; <= makes e equal to the
    // first point clamp as well. A NaN e fails this test, the next one and every >= in the loop,
    // and so falls through to NaN.
    if (e <= x[0]) return v[0];
    if (e > x[n - 1]) return v[n - 1];
    for (std::size_t m = 1; m < n; ++m) {
        if (x[m] >= e) {
            // For a table without NaN, in any order, x[m-1] < e <= x[m] holds here: earlier points
            // lie below e by the choice of m, and x[0] does by the first clamp. The divisor is
            // therefore positive even with repeated points. Example: x = 1, 2, 3 and e = 2.5 give
            // m = 2, t = 0.5 and 20 + 20 * 0.5 = 30.
            const double t = (e - x[m - 1]) / (x[m] - x[m - 1]);
            return (v[m] - v[m - 1]) * t + v[m - 1];
        }
    }
    // Reached only when no point lies at or above e, for example when e is NaN, or when the last
    // point is NaN and no earlier point reaches e.
    return kNaN;
}

bool sameValue(double a, double b) {
    // Any NaN matches any NaN whatever its bits; otherwise memcmp compares the bits, so 0.0 and
    // -0.0 count as different, unlike ==.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::vector<double> mapped(const std::vector<double>& x, const std::vector<double>& v,
                           const std::vector<double>& grid) {
    // The stale -7.0 would show as an extra element or a wrong first value if the function kept or
    // appended to what the vector held.
    std::vector<double> out{-7.0};  // stale content must not survive
    mapCurveOnGrid(x, v, grid, out);
    return out;
}

}  // namespace

TEST(MapCurveOnGrid, InterpolatesInsideAndClampsOutside) {
    // 1, 2, 3 keV with 10, 20, 40.
    const auto out = mapped({1.0, 2.0, 3.0}, {10.0, 20.0, 40.0},
                            {0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5});
    // 1.5 gives m = 1, t = 0.5 and 10 + 10 * 0.5 = 15; 2.5 gives 20 + 20 * 0.5 = 30. The value 1.0
    // clamps through <=, and 3.5 clamps to the last value.
    const std::vector<double> expected{10.0, 10.0, 15.0, 20.0, 30.0, 40.0, 40.0};
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_DOUBLE_EQ(out[k], expected[k]) << k;
}

TEST(MapCurveOnGrid, SinglePointGivesItsValueEverywhere) {
    // With one point every energy is either at or below it or above it, so one of the two clamps
    // applies and no bracket is ever formed.
    const auto out = mapped({2.0}, {7.5}, {0.1, 2.0, 9.0});
    EXPECT_EQ(out, (std::vector<double>{7.5, 7.5, 7.5}));
}

TEST(MapCurveOnGrid, EmptyGridGivesEmptyResult) {
    EXPECT_TRUE(mapped({1.0, 2.0}, {1.0, 2.0}, {}).empty());
}

TEST(MapCurveOnGrid, EmptyTableGivesNaN) {
    // The output still has one element per grid energy, each NaN.
    const auto out = mapped({}, {}, {1.0, 2.0});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[1]));
}

TEST(MapCurveOnGrid, UnorderedTableIsReadOnlyInsideItself) {
    // x = 1, 3, 2: for 1.5 and 2.0 the first point at or above is 3 (index 1).
    const auto out = mapped({1.0, 3.0, 2.0}, {10.0, 30.0, 20.0}, {0.5, 1.5, 2.0, 2.5});
    EXPECT_DOUBLE_EQ(out[0], 10.0);
    // 1.5 gives m = 1 because 3 >= 1.5, so t = (1.5 - 1) / (3 - 1) = 0.25; 2.0 likewise gives t =
    // 0.5.
    EXPECT_DOUBLE_EQ(out[1], 10.0 + 20.0 * 0.25);
    EXPECT_DOUBLE_EQ(out[2], 10.0 + 20.0 * 0.5);
    EXPECT_DOUBLE_EQ(out[3], 20.0);  // above the last point (2.0)
}

TEST(MapCurveOnGrid, RepeatedEnergiesNeverDivideByZero) {
    const auto out = mapped({1.0, 2.0, 2.0, 3.0}, {10.0, 20.0, 99.0, 40.0}, {2.0, 2.5});
    EXPECT_DOUBLE_EQ(out[0], 20.0);   // bracket 1..2, t = 1
    EXPECT_DOUBLE_EQ(out[1], 69.5);   // bracket 2..3 from the repeated point: 99 + (40 - 99) / 2
}

TEST(MapCurveOnGrid, NaNEnergyMapsToNaN) {
    // A NaN energy matches no clamp and no bracket, so its output is NaN.
    const auto out = mapped({1.0, 2.0}, {1.0, 2.0}, {kNaN});
    EXPECT_TRUE(std::isnan(out[0]));
}

// Every kind of table (ascending, repeated points, descending, unordered,
// NaN, infinities) gives bit for bit what the rule gives.
TEST(MapCurveOnGrid, AgreesWithTheRuleForEveryKindOfTable) {
    struct Case {
        const char* what;
        std::vector<double> x;
        std::vector<double> v;
    };
    const std::vector<Case> cases = {
        {"ascending", {0.1, 0.5, 0.9, 2.0, 7.5, 12.0}, {1.0, -3.0, 8.0, 2.5, 0.0, 4.0}},
        {"repeated", {1.0, 1.0, 2.0, 2.0, 2.0, 3.0}, {5.0, 6.0, 7.0, 8.0, 9.0, 10.0}},
        {"descending", {9.0, 7.0, 5.0, 3.0, 1.0}, {1.0, 2.0, 3.0, 4.0, 5.0}},
        {"unordered", {2.0, 8.0, 1.0, 6.0, 3.0, 9.0}, {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}},
        {"nan inside", {1.0, 2.0, kNaN, 4.0, 5.0}, {1.0, 2.0, 3.0, 4.0, 5.0}},
        {"nan last", {1.0, 2.0, kNaN}, {1.0, 2.0, 3.0}},
        {"nan first", {kNaN, 2.0, 3.0}, {1.0, 2.0, 3.0}},
        {"infinite ends", {-kInf, 0.0, 1.0, kInf}, {1.0, 2.0, 3.0, 4.0}},
        {"single", {4.0}, {2.0}},
    };
    // The grid holds NaN, both infinities, the points below and at zero, a 0.25 sweep past the
    // largest point, and every table point, so that each exact hit on x[m] >= e with equality is
    // tried.
    std::vector<double> grid{kNaN, -kInf, kInf, -1.0, 0.0};
    for (double e = 0.05; e < 13.0; e += 0.25) grid.push_back(e);
    for (const Case& c : cases)
        for (double point : c.x) grid.push_back(point);

    for (const Case& c : cases) {
        const auto out = mapped(c.x, c.v, grid);
        ASSERT_EQ(out.size(), grid.size()) << c.what;
        for (std::size_t k = 0; k < grid.size(); ++k)
            EXPECT_TRUE(sameValue(out[k], byRule(c.x, c.v, grid[k])))
                << c.what << " at e = " << grid[k] << ": " << out[k];
    }
}

TEST(MapCurveOnGrid, AgreesWithTheRuleOnLargeRandomTables) {
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> energy(0.0, 15.0), value(0.0, 500.0);
    for (int trial = 0; trial < 20; ++trial) {
        // Table sizes run 1, 38, 75 and so on up to 704; the fixed seed keeps every run the same.
        const std::size_t n = 1 + trial * 37;
        std::vector<double> x(n), v(n), grid(300);
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = energy(random);
            v[i] = value(random);
        }
        if (trial % 2 == 0) std::sort(x.begin(), x.end());  // odd trials stay unordered
        // Copying the neighbour of a sorted table leaves two equal points side by side; trial 0
        // has one point and is skipped by n > 3.
        if (trial % 4 == 0 && n > 3) x[n / 2] = x[n / 2 - 1];  // a repeated point
        // Grid energies share the table's range, so most fall inside a bracket rather than on a
        // clamp.
        for (double& e : grid) e = energy(random);
        const auto out = mapped(x, v, grid);
        for (std::size_t k = 0; k < grid.size(); ++k)
            ASSERT_TRUE(sameValue(out[k], byRule(x, v, grid[k])))
                << "trial " << trial << " at e = " << grid[k];
    }
}
