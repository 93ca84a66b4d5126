/*
 * Simulates the example observation's counts. The source spectrum is folded through the
 * calibration versions valid at the observation to get the expected counts per channel. Poisson
 * counts are then drawn for each sky pixel of the extraction circle, from the PSF-spread source
 * plus a flat background. Each counted event is finally given a channel by inverse-CDF sampling.
 * One Sequence with a fixed seed feeds both draws in turn, so the results repeat exactly; any
 * change in the order or number of draws changes every later value.
 */
#include "observed_counts.h"

#include "mission.h"
#include "models.h"
#include "sequence.h"
#include "versions.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace example {

namespace {

bool insideRegion(long column, long line) {
    // Map column and line start at 0 and are shifted by the map offsets into sky pixels; pixels on
    // the circle itself count as inside.
    const double dx = static_cast<double>(kMapOffsetX + column) - kSourceX;
    const double dy = static_cast<double>(kMapOffsetY + line) - kSourceY;
    return dx * dx + dy * dy <= kRegionRadius * kRegionRadius;
}

// Counts expected in each channel from the source, over the whole sky.
std::vector<double> foldedSource() {
    // kEnergyBins + 1 edges bound the energy bins; each bin is evaluated at its midpoint.
    const std::vector<double> edges = gridEdges(kEnergyBins, kGridStart, kGridStep);
    const double theta = offAxisArcmin();
    std::vector<double> channels(kChannels, 0.0);
    for (long i = 0; i < kEnergyBins; ++i) {
        const double lo = edges[static_cast<std::size_t>(i)], hi = edges[static_cast<std::size_t>(i) + 1];
        const double e = 0.5 * (lo + hi);
        const double area = mirrorArea(observedMirror(), e) * filterTransmission(observedFilter(), e) *
                            vignetting(observedVignetting(), e, theta);
        // Photons in the bin: flux density times bin width, effective area and exposure.
        const double photons = photonFlux(e) * (hi - lo) * area * kExposure;
        const MatrixRow row = redistribution(observedResponse(), e);
        // Each redistribution row adds its shares starting at firstChannel; the rows must lie
        // within kChannels.
        for (std::size_t k = 0; k < row.values.size(); ++k)
            channels[static_cast<std::size_t>(row.firstChannel) + k] += photons * row.values[k];
    }
    return channels;
}

struct RegionExpectation {
    double source = 0.0, background = 0.0;  // counts expected inside the region
};

// The region map holds the counts of each sky pixel: the source counts spread
// with the PSF at 1.5 keV, plus a flat background.
RegionExpectation drawRegionMap(Sequence& sequence, double sourceTotal, Observed& observed) {
    const auto psf = psfParameters(observedPsf(), 1.5, offAxisArcmin());
    // Dividing the surface brightness by the integral over the plane turns it into a fraction of
    // the source counts per pixel.
    const double psfNorm = psfTotal(psf);
    observed.regionMap.assign(static_cast<std::size_t>(kMapSize * kMapSize), -1.0);
    RegionExpectation expected;
    for (long line = 0; line < kMapSize; ++line) {
        for (long column = 0; column < kMapSize; ++column) {
            if (!insideRegion(column, line)) continue;
            const double r = std::hypot(kMapOffsetX + column - kSourceX, kMapOffsetY + line - kSourceY);
            const double sourceMean = sourceTotal * psfSurface(psf, r) / psfNorm;
            expected.source += sourceMean;
            expected.background += kBackgroundPerPixel;
            // One draw per region pixel, from the source mean plus the flat background.
            const long n = sequence.poisson(sourceMean + kBackgroundPerPixel);
            observed.regionMap[static_cast<std::size_t>(line * kMapSize + column)] = static_cast<double>(n);
            observed.total += n;
        }
    }
    return expected;
}

// Each event of the map gets a channel drawn from the expected spectrum of the
// region: the folded source and a background flat above channel 10.
void drawChannels(Sequence& sequence, const std::vector<double>& source, double sourceTotal,
                  const RegionExpectation& expected, Observed& observed) {
    std::vector<double> cumulative(kChannels);
    double running = 0.0;
    for (long c = 0; c < kChannels; ++c) {
        // The background is spread evenly over channels 10 and up, and is zero below them.
        const double background = c >= 10 ? expected.background / static_cast<double>(kChannels - 10) : 0.0;
        // The folded source shape is rescaled so that it sums to the source counts expected inside
        // the region.
        running += source[static_cast<std::size_t>(c)] / sourceTotal * expected.source + background;
        cumulative[static_cast<std::size_t>(c)] = running;
    }
    observed.counts.assign(kChannels, 0.0);
    for (long event = 0; event < observed.total; ++event) {
        const double u = sequence.uniform() * running;
        // Inverse CDF: upper_bound finds the first cumulative value above u. With cumulative {1,
        // 3, 6} and u = 2.5, it picks channel 1; the min keeps the index within range.
        const auto channel = std::upper_bound(cumulative.begin(), cumulative.end(), u) - cumulative.begin();
        observed.counts[static_cast<std::size_t>(std::min<long>(channel, kChannels - 1))] += 1.0;
    }
}

}  // namespace

Observed observe() {
    const std::vector<double> source = foldedSource();
    double sourceTotal = 0.0;
    for (double c : source) sourceTotal += c;
    // The fixed seed makes every run draw the same map and channels.
    Sequence sequence(20230514);
    Observed observed;
    const RegionExpectation expected = drawRegionMap(sequence, sourceTotal, observed);
    drawChannels(sequence, source, sourceTotal, expected, observed);
    return observed;
}

}  // namespace example
