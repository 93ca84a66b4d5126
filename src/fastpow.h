// Many powers of one exponent, several at a time on the vector unit.
#ifndef ZOR_FASTPOW_H
#define ZOR_FASTPOW_H

#include <cstddef>
#include <vector>

// The largest |exponent x log(base)| fastPowers takes: its results stay
// normal numbers, far from overflow.
inline constexpr double kFastPowLimit = 700.0;

// out[i] = base[i]^exponent as exp(exponent x log(base[i])), each within a
// few units in the last place of the correctly rounded power (relative error
// below 2^-52 (1 + |exponent x log(base[i])|)). The same inputs give the same
// bits on every machine and with every vector width: the sequence of IEEE
// operations per element is fixed and no product is fused into an addition.
// REQUIRES: every base[i] in [1, DBL_MAX]; |exponent x log(base[i])| <=
// kFastPowLimit; out and base hold `count` values (they may be the same array).
void fastPowers(const double* base, double exponent, double* out, std::size_t count);

// The terms of fastPowerCounts.
struct PowerCounts {
    double inverse = 1.0;
    double exponent = 0.0;
    double scale = 1.0;
};

// out[i] = (((rho[i] x c.inverse)^2 + 1)^c.exponent - 1) x c.scale: the
// products, sums and differences as written, one rounding each, and the
// power as fastPowers gives it, so the same bits as those steps one at a
// time, without passes of their own over the values.
// REQUIRES: every base (rho[i] x c.inverse)^2 + 1 and c.exponent as
// fastPowers requires them; rho and out hold `count` values (they may be
// the same array).
void fastPowerCounts(const double* rho, const PowerCounts& c, double* out, std::size_t count);

// The vector widths (elements at a time) this machine can run, narrowest
// first, and fastPowers and fastPowerCounts on one of them, for tests of
// their agreement.
std::vector<int> fastPowerWidths();
// REQUIRES: width is one of fastPowerWidths().
void fastPowersOfWidth(int width, const double* base, double exponent, double* out,
                       std::size_t count);
void fastPowerCountsOfWidth(int width, const double* rho, const PowerCounts& c, double* out,
                            std::size_t count);

#endif
