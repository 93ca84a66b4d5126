// The extremes of the exposure map, scanned several pixels at a time.
#include "exposure_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The extremes as comparing the pixels one by one gives them.
Extremes oneByOne(const std::vector<float>& pixels) {
    Extremes e;
    for (float p : pixels) {
        if (p < e.minimum) e.minimum = p;
        if (p > e.maximum) e.maximum = p;
    }
    return e;
}

// Lengths around the vector widths, the extremes in the first, a middle and
// the last lane or the tail, NaN pixels anywhere (never an extreme), and
// values beyond the starting values or never reaching them.
TEST(ExposureExtremes, EqualTheScanOneByOne) {
    const float nan = std::nanf("");
    const float inf = INFINITY;
    struct Case {
        std::string what;
        std::vector<float> pixels;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"one", {3.5f}},
        {"all NaN", std::vector<float>(19, nan)},
        {"extremes in the tail", {5, 5, 5, 5, 5, 5, 5, 5, 5, 0.25f, 9}},
        {"extremes in the first lane", {0.5f, 7, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2}},
        {"NaN before and after the extremes", {nan, 2, nan, 6, 1, nan, 3, 4, nan, 8, nan}},
        {"below the starting minimum and above it", {2e6f, 3e6f, 1.5e6f, 2e6f, 2e6f, 2e6f, 2e6f, 2e6f, 2e6f}},
        {"all far below", {-5000, -4000, -3000, -2000, -2500, -3500, -4500, -1500, -1200}},
        {"infinities", {1, -inf, 2, 3, inf, 4, 5, 6, 7, 8}},
    };
    std::vector<float> ramp;
    for (int i = 0; i < 1000; ++i) ramp.push_back(i % 37 == 0 ? nan : static_cast<float>((i * 7919) % 1013) / 3);
    cases.push_back({"a thousand, NaN every 37th", ramp});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Extremes expected = oneByOne(c.pixels);
        Extremes e;
        scanExtremes(c.pixels.data(), c.pixels.size(), e);
        EXPECT_EQ(e.minimum, expected.minimum);
        EXPECT_EQ(e.maximum, expected.maximum);
    }
}

// The extremes carry over from one block of rows to the next.
TEST(ExposureExtremes, CarryOverFromBlockToBlock) {
    Extremes e;
    const std::vector<float> first{4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::vector<float> second{20, 30, 40, 50, 60, 70, 80, 90, 100};
    scanExtremes(first.data(), first.size(), e);
    scanExtremes(second.data(), second.size(), e);
    EXPECT_EQ(e.minimum, 4.0);
    EXPECT_EQ(e.maximum, 100.0);
}

}  // namespace
