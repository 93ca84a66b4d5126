// Powers of one exponent on the vector unit, against std::pow.
#include "fastpow.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Bases from 1 to 1e12, spread evenly in log(base - 1), and the edges of the
// reduction: 1 and its neighbour, the powers of 2 and their neighbours, the
// two sides of sqrt(2) times a power of 2.
std::vector<double> bases() {
    std::vector<double> out{1.0, std::nextafter(1.0, 2.0), std::sqrt(2.0), std::nextafter(std::sqrt(2.0), 0.0),
                            std::nextafter(std::sqrt(2.0), 2.0), 1e12};
    for (int e = 1; e < 40; ++e) {
        const double two = std::ldexp(1.0, e);
        out.insert(out.end(), {two, std::nextafter(two, 0.0), std::nextafter(two, DBL_MAX),
                               std::sqrt(2.0) * two, std::nextafter(std::sqrt(2.0) * two, 0.0)});
    }
    std::mt19937_64 random(17);
    std::uniform_real_distribution<double> exponent10(-15, 12);
    for (int i = 0; i < 20000; ++i) out.push_back(1 + std::pow(10.0, exponent10(random)));
    return out;
}

// The error allowed: that of std::pow (half a unit) plus the rounding of
// exponent x log(base), carried into the result.
double allowedRelativeError(double base, double exponent) {
    return DBL_EPSILON * (1 + std::fabs(exponent * std::log(base)));
}

TEST(FastPowers, AgreeWithStdPowToTheLastFewBits) {
    const std::vector<double> x = bases();
    // Slopes of King profiles (exponent 1 - beta), a rising power and large ones.
    for (double exponent : {-0.5, -0.7, -0.45, -1.23456789, -2.5, -0.0101, 0.3, 1.0, 2.0, -25.0}) {
        SCOPED_TRACE(exponent);
        std::vector<double> out(x.size());
        fastPowers(x.data(), exponent, out.data(), x.size());
        int worse = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (!(std::fabs(exponent * std::log(x[i])) <= kFastPowLimit)) continue;
            const double exact = std::pow(x[i], exponent);
            if (!(std::fabs(out[i] - exact) <= allowedRelativeError(x[i], exponent) * exact) && worse++ < 5)
                ADD_FAILURE() << "base " << x[i] << ": " << out[i] << " against " << exact;
        }
    }
}

// Results up to the limit of |exponent x log(base)| stay normal and accurate.
TEST(FastPowers, HoldUpToTheLimitOfTheExponent) {
    const std::vector<double> exponents{-1.0, 1.0, -2.5, 3.0};
    for (double exponent : exponents) {
        const double base = std::exp(kFastPowLimit / std::fabs(exponent)) * (1 - 1e-15);
        double out = 0;
        fastPowers(&base, exponent, &out, 1);
        const double exact = std::pow(base, exponent);
        EXPECT_NEAR(out, exact, allowedRelativeError(base, exponent) * exact) << exponent;
        EXPECT_TRUE(std::isnormal(out));
    }
    const double top = DBL_MAX;
    double out = 0;
    fastPowers(&top, -0.01, &out, 1);
    EXPECT_NEAR(out, std::pow(top, -0.01), allowedRelativeError(top, -0.01) * out);
}

// Every vector width gives the same bits, for every length (the last few
// values go through a padded vector), and in place as into another array.
TEST(FastPowers, EveryWidthGivesTheSameBits) {
    const std::vector<int> widths = fastPowerWidths();
    ASSERT_FALSE(widths.empty());
    std::vector<double> x = bases();
    x.resize(4099);
    std::vector<double> first(x.size());
    fastPowersOfWidth(widths.front(), x.data(), -0.6180339887, first.data(), x.size());
    for (int width : widths) {
        SCOPED_TRACE(width);
        for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{7},
                                  std::size_t{9}, x.size()}) {
            std::vector<double> out(count + 1, -1.0);
            fastPowersOfWidth(width, x.data(), -0.6180339887, out.data(), count);
            EXPECT_EQ(std::memcmp(out.data(), first.data(), count * sizeof(double)), 0) << count;
            EXPECT_EQ(out[count], -1.0) << "written past the end, count " << count;
        }
        std::vector<double> inPlace = x;
        fastPowersOfWidth(width, inPlace.data(), -0.6180339887, inPlace.data(), inPlace.size());
        EXPECT_EQ(std::memcmp(inPlace.data(), first.data(), x.size() * sizeof(double)), 0);
    }
}

// The fused counts are the separate steps, bit for bit, at every width and
// length: the ring sums of the PSF correction depend on it.
TEST(FastPowerCounts, EqualTheStepsOneAtATimeAtEveryWidth) {
    std::vector<double> rho(1421);
    for (std::size_t r = 0; r < rho.size(); ++r) rho[r] = static_cast<double>(r) + 0.5;
    struct Case {
        double core, slope, scale;
    };
    for (const Case& c : {Case{2.2, 1.7, 13.5}, Case{7.5, 1.45, -0.2}, Case{0.3, 3.9, 1e-6}}) {
        const PowerCounts terms{1 / c.core, 1 - c.slope, c.scale};
        std::vector<double> expected(rho.size());
        for (std::size_t r = 0; r < rho.size(); ++r) {
            const double scaled = rho[r] * terms.inverse;
            expected[r] = scaled * scaled + 1;
        }
        fastPowers(expected.data(), terms.exponent, expected.data(), expected.size());
        for (double& value : expected) value = (value - 1) * terms.scale;
        for (int width : fastPowerWidths()) {
            SCOPED_TRACE(std::to_string(c.core) + " at width " + std::to_string(width));
            for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{53},
                                      rho.size()}) {
                std::vector<double> out(count + 1, -1.0);
                fastPowerCountsOfWidth(width, rho.data(), terms, out.data(), count);
                EXPECT_EQ(std::memcmp(out.data(), expected.data(), count * sizeof(double)), 0) << count;
                EXPECT_EQ(out[count], -1.0) << "written past the end, count " << count;
            }
        }
    }
}

}  // namespace
