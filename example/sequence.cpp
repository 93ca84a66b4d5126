/*
 * Draws Poisson deviates from the uniform stream: below a mean of 50 by multiplying uniforms, and
 * from 50 up by rounding a Box–Muller normal.
 */
#include "sequence.h"

#include "mission.h"

#include <algorithm>
#include <cmath>

namespace example {

long Sequence::poisson(double mean) {
    if (mean <= 0.0) return 0;
    if (mean < 50.0) {
        const double limit = std::exp(-mean);
        long k = -1;
        double product = 1.0;
        do {
            ++k;
            // Using 1 - uniform keeps each factor in (0, 1]; k counts the factors taken before the
            // product first reaches exp(-mean).
            product *= 1.0 - uniform();
        } while (product > limit);
        return k;
    }
    const double u = 1.0 - uniform(), v = uniform();
    const double normal = std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * kPi * v);
    // The rounded normal can come out negative, so it is clamped to 0.
    return std::max(0L, std::lround(mean + std::sqrt(mean) * normal));
}

std::uint64_t Sequence::next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

}  // namespace example
