// The weights of an extended source's region pixels: flat, from an image and
// from the counts, times the relative exposure, checked through the average
// against the sum as it is defined, pixel by pixel and bin by bin.
#include "extended.h"
#include "extended_weights.h"
#include "region_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

// NaN marks undefined pixels in the counts and image vectors. A NaN map value fails `>= 0`, so it
// is treated as outside the region, the same as -1.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The pixel-to-angle scale. Both directFactor and averageVignetting receive this same value, so
// the reference sum and the code under test square offsets on the same scale.
const double kPixel = 4.122 / 60.0;

// e_p from a function of the map pixel.
class ExposureOf : public RelativeExposure {
public:
    explicit ExposureOf(std::function<double(long, long)> e) : e_(std::move(e)) {}
    double at(long c, long l) const override { return e_(c, l); }

private:
    std::function<double(long, long)> e_;
};

// The weighing of `m` and its summary; the map's values are always at hand.
WeightSummary weigh(RegionCounts& m, WeightKind kind, const std::vector<double>& image,
                    std::shared_ptr<const RelativeExposure> exposure) {
    // The image values go in as the weights' wide array. Flat and Counts callers pass an empty
    // image.
    auto weights = std::make_shared<ImageWeights>();
    weights->wide.assign(image.begin(), image.end());
    WeightSummary summary;
    // EXPECT rather than ASSERT: a false return is recorded, and the summary is still returned for
    // the caller's own checks.
    EXPECT_TRUE(weighRegion(m, kind, weights, std::move(exposure), summary));
    return summary;
}

// sum_p w_p e_p max(0, 1 - theta_p^2 g) / sum_p w_p over the pixels inside
// (map value 0 or more); `weight` gives w_p of pixel i.
double directFactor(const RegionCounts& m, const std::function<double(std::size_t)>& weight,
                    const std::function<double(long, long)>& exposure, SkyPoint axis, double g) {
    double numerator = 0, denominator = 0;
    for (long l = 0; l < m.naxis2; ++l)
        for (long c = 0; c < m.naxis1; ++c) {
            // Row-major index, with the column varying fastest, matching how the test vectors are
            // laid out.
            const std::size_t i = static_cast<std::size_t>(l * m.naxis1 + c);
            if (!(m.value(i) >= 0)) continue;
            const double w = weight(i);
            const double dx = m.firstX + c - axis.x, dy = m.firstY + l - axis.y;
            const double theta2 = (dx * dx + dy * dy) * kPixel * kPixel;
            // Terms are clipped at zero, so pixels with theta^2 g above 1 add weight to the
            // denominator but nothing to the numerator.
            numerator += w * exposure(c, l) * std::max(0.0, 1.0 - theta2 * g);
            denominator += w;
        }
    return numerator / denominator;
}

// g covers a negative value (each term exceeds 1), zero (no clipping), 0.3, and 40 values growing
// by a factor of 1.3 from 1e-4 to about 2.8. Together they reach from no clipped pixels to many.
std::vector<double> terms() {
    std::vector<double> g = {-1e-3, 0.0, 0.3};
    for (int i = 0; i < 40; ++i) g.push_back(1e-4 * std::pow(1.3, i));
    return g;
}

}  // namespace

// The two keywords match in any case, and an empty value selects counts. Anything else, including
// "FLAT " with a trailing space or a path, is read as an image name.
TEST(ExtendedWeights, WeightKindFromTheParameter) {
    const struct {
        const char* value;
        WeightKind kind;
    } cases[] = {{"COUNTS", WeightKind::Counts}, {"counts", WeightKind::Counts}, {"", WeightKind::Counts},
                 {"Flat", WeightKind::Flat},     {"FLAT", WeightKind::Flat},     {"./flat", WeightKind::Image},
                 {"model.fits[1]", WeightKind::Image}, {"FLAT ", WeightKind::Image}};
    for (const auto& c : cases) EXPECT_EQ(weightKindOf(c.value), c.kind) << "'" << c.value << "'";
}

TEST(ExtendedWeights, EveryWeightWithAndWithoutExposureEqualsTheDirectSum) {
    // The fixed seed makes the random map the same on every run.
    std::mt19937_64 random(29);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const long n1 = 37, n2 = 23;
    std::vector<double> counts(static_cast<std::size_t>(n1 * n2)), image(counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const double u = unit(random);
        // Each pixel is chosen by u: below 0.2 it is outside (-1), from 0.2 to 0.25 it is NaN, and
        // otherwise it holds an integer count from 0 to 29.
        counts[i] = u < 0.2 ? -1.0 : u < 0.25 ? kNaN : std::floor(unit(random) * 30.0);
        image[i] = unit(random) < 0.1 ? kNaN : unit(random) * 5.0;
    }
    std::vector<double> exposure(counts.size());
    // About 15% of pixels are unexposed (0). The rest lie in [0.2, 1).
    for (double& e : exposure) e = unit(random) < 0.15 ? 0.0 : 0.2 + 0.8 * unit(random);
    auto exposureAt = [&](long c, long l) { return exposure[static_cast<std::size_t>(l * n1 + c)]; };
    auto none = [](long, long) { return 1.0; };
    const auto mapExposure = std::make_shared<ExposureOf>(exposureAt);
    const SkyPoint axis{412.5, 377.0};

    struct Case {
        const char* what;
        WeightKind kind;
        std::shared_ptr<const RelativeExposure> exposure;
        std::function<double(std::size_t)> weight;
        std::function<double(long, long)> e;
    };
    const std::vector<Case> cases = {
        {"flat", WeightKind::Flat, nullptr, [](std::size_t) { return 1.0; }, none},
        {"flat with exposure", WeightKind::Flat, mapExposure, [](std::size_t) { return 1.0; }, exposureAt},
        {"image, undefined pixels weighing nothing", WeightKind::Image, nullptr,
         [&](std::size_t i) { return std::isnan(image[i]) ? 0.0 : image[i]; }, none},
        {"image with exposure", WeightKind::Image, mapExposure,
         [&](std::size_t i) { return std::isnan(image[i]) ? 0.0 : image[i]; }, exposureAt},
        {"counts", WeightKind::Counts, nullptr, [&](std::size_t i) { return counts[i]; }, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The map is rebuilt for each case because weigh changes m. `read` keeps the unweighed
        // values that directFactor uses to decide which pixels are inside.
        RegionCounts m = mapOf(n1, n2, 400, 360, counts);
        const RegionCounts read = m;
        const WeightSummary summary = weigh(m, c.kind, image, c.exposure);
        const VignettingAverage average = averageVignetting(m, axis, kPixel, terms(), 3);
        ASSERT_EQ(average.factors.size(), terms().size());
        for (std::size_t k = 0; k < terms().size(); ++k)
            EXPECT_NEAR(average.factors[k], directFactor(read, c.weight, c.e, axis, terms()[k]), 1e-12)
                << "g " << terms()[k];
        // The counts case is checked only through the factors; its summary is not compared.
        if (c.kind == WeightKind::Counts) continue;
        double total = 0, unexposed = 0, exposed = 0;
        long long inside = 0;
        for (long l = 0; l < n2; ++l)
            for (long col = 0; col < n1; ++col) {
                const std::size_t i = static_cast<std::size_t>(l * n1 + col);
                if (!(counts[i] >= 0)) continue;
                ++inside;
                const double w = c.weight(i);
                total += w;
                exposed += w * c.e(col, l);
                if (c.e(col, l) == 0.0) unexposed += w;
            }
        EXPECT_EQ(summary.regionPixels, inside);
        // The tolerance is relative, because total grows with the image weights, up to 5 per
        // pixel.
        EXPECT_NEAR(summary.total, total, 1e-9 * total);
        EXPECT_NEAR(summary.meanExposure, exposed / total, 1e-12);
        EXPECT_NEAR(summary.unexposedShare, unexposed / total, 1e-12);
    }
}

TEST(ExtendedWeights, BadColumnThroughAFlatRegionLowersTheFactorByExactlyItsShare) {
    // A 20 x 10 region with 4 pixels outside; column 7 unexposed holds 9 of
    // the 196 inside pixels. With no clipping (g = 0) the factor is the
    // exposed share; at any g the loss is that column's own terms.
    std::vector<double> v(200, 1.0);
    // Flattened indices 0, 7 and 19 lie in row 0 and index 180 is row 9, column 0, leaving 196
    // inside. Column 7 loses only its row-0 pixel, so it has 9 inside, and 196 - 9 = 187 exposed.
    v[7] = v[0] = v[19] = v[180] = -1.0;
    const SkyPoint axis{500.0, 500.0};
    const std::vector<double> g = {0.0, 2e-3, 5e-2};

    RegionCounts flat = mapOf(20, 10, 300, 600, v);
    // The same region with flat weights and no exposure gives the baseline factors.
    weigh(flat, WeightKind::Flat, {}, nullptr);
    const VignettingAverage full = averageVignetting(flat, axis, kPixel, g);

    RegionCounts withColumn = mapOf(20, 10, 300, 600, v);
    const auto badColumn = std::make_shared<ExposureOf>([](long c, long) { return c == 7 ? 0.0 : 1.0; });
    const WeightSummary summary = weigh(withColumn, WeightKind::Flat, {}, badColumn);
    const VignettingAverage lowered = averageVignetting(withColumn, axis, kPixel, g);

    // At g = 0 each inside pixel contributes its exposure, 1 or 0, so the factor is 187 / 196.
    EXPECT_DOUBLE_EQ(lowered.factors[0], 187.0 / 196.0);
    EXPECT_DOUBLE_EQ(summary.unexposedShare, 9.0 / 196.0);
    EXPECT_DOUBLE_EQ(summary.meanExposure, 187.0 / 196.0);
    for (std::size_t k = 0; k < g.size(); ++k) {
        double column = 0.0;
        // The loop starts at row 1 because row 0 of column 7 is outside.
        for (long l = 1; l < 10; ++l) {
            const double dx = 307 - axis.x, dy = 600 + l - axis.y;
            column += std::max(0.0, 1.0 - (dx * dx + dy * dy) * kPixel * kPixel * g[k]);
        }
        EXPECT_NEAR(full.factors[k] - lowered.factors[k], column / 196.0, 1e-14) << g[k];
    }
}

TEST(ExtendedWeights, CountsWithoutExposureAverageAsTheyAlwaysHave) {
    // Bit for bit the counts' own average, its fallback to equal weights for
    // a region without counts included.
    for (const std::vector<double>& v : {std::vector<double>{0.0, 4.0, -1.0, kNaN, 2.0, 7.0},
                                         std::vector<double>{0.0, 0.0, -1.0, kNaN, 0.0, 0.0}}) {
        // The second map has no positive count, so it exercises the equal-weight fallback and the
        // noCounts flag.
        const RegionCounts read = mapOf(3, 2, 10, 10, v);
        RegionCounts weighed = read;
        weigh(weighed, WeightKind::Counts, {}, nullptr);
        // The map before weighing gives the reference average.
        const VignettingAverage before = averageVignetting(read, {30, 5}, kPixel, terms());
        const VignettingAverage after = averageVignetting(weighed, {30, 5}, kPixel, terms());
        // EXPECT_EQ on the vectors demands identical values, not near ones.
        EXPECT_EQ(after.factors, before.factors);
        EXPECT_EQ(after.noCounts, before.noCounts);
    }
}

TEST(ExtendedWeights, AnUnexposedRegionGivesFactorsOfZeroNotNaN) {
    // The weights sum to 4 and every e_p is zero, so the direct sum is 0 / 4 = 0. The region has
    // weight, so noCounts is expected to stay false.
    RegionCounts m = mapOf(2, 2, 100, 100, {1.0, 1.0, 1.0, 1.0});
    const auto nothing = std::make_shared<ExposureOf>([](long, long) { return 0.0; });
    const WeightSummary summary = weigh(m, WeightKind::Flat, {}, nothing);
    const VignettingAverage average = averageVignetting(m, {100, 100}, kPixel, {0.0, 1e-3});
    EXPECT_EQ(summary.unexposedShare, 1.0);
    EXPECT_EQ(summary.meanExposure, 0.0);
    EXPECT_FALSE(average.noCounts);
    EXPECT_EQ(average.factors, (std::vector<double>{0.0, 0.0}));
}
