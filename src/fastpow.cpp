// log and exp after the classic fdlibm reductions and polynomials, written on
// GCC vector types so that one body serves every vector width.
#include "fastpow.h"

#include <cstdint>
#include <cstring>

// Fused multiply-adds would round differently from the separate operations,
// and a target with FMA would give other bits than one without.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#else
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

// log(1 + f) = f - f^2/2 + s (f^2/2 + R(s^2)), s = f / (2 + f).
constexpr double kLg1 = 6.666666666666735130e-01;
constexpr double kLg2 = 3.999999999940941908e-01;
constexpr double kLg3 = 2.857142874366239149e-01;
constexpr double kLg4 = 2.222219843214978396e-01;
constexpr double kLg5 = 1.818357216161805012e-01;
constexpr double kLg6 = 1.531383769920937332e-01;
constexpr double kLg7 = 1.479819860511658591e-01;
// exp(r) = 1 + 2r / (2 - c), c = r - r^2 P(r^2), |r| <= ln 2 / 2.
constexpr double kP1 = 1.66666666666666019037e-01;
constexpr double kP2 = -2.77777777770155933842e-03;
constexpr double kP3 = 6.61375632143793436117e-05;
constexpr double kP4 = -1.65339022054652515390e-06;
constexpr double kP5 = 4.13813679705723846039e-08;
// ln 2 in two parts; k x kLn2Hi is exact for |k| < 2^20.
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kInvLn2 = 1.44269504088896338700e+00;
constexpr double kSqrt2 = 1.41421356237309504880;
// 1.5 x 2^52: adding it rounds a number below 2^51 to a whole one, which
// then stands in the low bits of the sum.
constexpr double kRoundMagic = 6755399441055744.0;
// 2^52 + 1023: (2^52 + e) - kExponentBias is e - 1023, exactly.
constexpr double kExponentBias = 4503599627370496.0 + 1023.0;
constexpr std::uint64_t kMantissa = 0x000fffffffffffffULL;
constexpr std::uint64_t kOneBits = 0x3ff0000000000000ULL;
constexpr std::uint64_t kTwoPow52Bits = 0x4330000000000000ULL;

template <class D, class I>
inline __attribute__((always_inline)) void logOf(const D& x, D& out) {
    // x = 2^k m, m in [sqrt(2)/2, sqrt(2)); x >= 1, so the sign bit is clear.
    const I bits = reinterpret_cast<I>(x);
    D k = reinterpret_cast<D>((bits >> 52) | kTwoPow52Bits) - kExponentBias;
    D m = reinterpret_cast<D>((bits & kMantissa) | kOneBits);
    const auto high = m > kSqrt2;
    m = high ? m * 0.5 : m;
    k = high ? k + 1.0 : k;
    const D f = m - 1.0;
    const D s = f / (2.0 + f);
    const D z = s * s;
    const D w = z * z;
    const D t1 = w * (kLg2 + w * (kLg4 + w * kLg6));
    const D t2 = z * (kLg1 + w * (kLg3 + w * (kLg5 + w * kLg7)));
    const D r = t2 + t1;
    const D halfSquare = 0.5 * f * f;
    out = k * kLn2Hi - ((halfSquare - (s * (halfSquare + r) + k * kLn2Lo)) - f);
}

template <class D, class I>
inline __attribute__((always_inline)) void expOf(const D& y, D& out) {
    // y = k ln 2 + r; exp(y) = 2^k exp(r), 2^k added to the exponent bits.
    const D rounded = y * kInvLn2 + kRoundMagic;
    const D k = rounded - kRoundMagic;
    const D hi = y - k * kLn2Hi;
    const D lo = k * kLn2Lo;
    const D r = hi - lo;
    const D rr = r * r;
    const D c = r - rr * (kP1 + rr * (kP2 + rr * (kP3 + rr * (kP4 + rr * kP5))));
    const D e = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);
    const D magic = D{} + kRoundMagic;
    const I shift = reinterpret_cast<I>(rounded) - reinterpret_cast<I>(magic);
    out = reinterpret_cast<D>(reinterpret_cast<I>(e) + (shift << 52));
}

template <class D, class I>
inline __attribute__((always_inline)) void powerOf(const D& x, double exponent, D& out) {
    D log;
    logOf<D, I>(x, log);
    expOf<D, I>(exponent * log, out);
}

typedef double Double2 __attribute__((vector_size(16)));
typedef std::uint64_t Bits2 __attribute__((vector_size(16)));
typedef double Double4 __attribute__((vector_size(32)));
typedef std::uint64_t Bits4 __attribute__((vector_size(32)));
typedef double Double8 __attribute__((vector_size(64)));
typedef std::uint64_t Bits8 __attribute__((vector_size(64)));

template <class D, class I>
inline __attribute__((always_inline)) void powersOf(const double* base, double exponent, double* out,
                                                    std::size_t count) {
    constexpr std::size_t Width = sizeof(D) / sizeof(double);
    std::size_t i = 0;
    for (; i + Width <= count; i += Width) {
        D x, y;
        std::memcpy(&x, base + i, sizeof x);
        powerOf<D, I>(x, exponent, y);
        std::memcpy(out + i, &y, sizeof y);
    }
    if (i == count) return;
    // The last few, padded with ones.
    double tail[Width];
    for (std::size_t j = 0; j < Width; ++j) tail[j] = i + j < count ? base[i + j] : 1.0;
    D x, y;
    std::memcpy(&x, tail, sizeof x);
    powerOf<D, I>(x, exponent, y);
    std::memcpy(tail, &y, sizeof y);
    for (std::size_t j = 0; i + j < count; ++j) out[i + j] = tail[j];
}

// ((rho x inverse)^2 + 1)^exponent - 1) x scale, Width values at a time.
template <class D, class I>
inline __attribute__((always_inline)) void countsOf(const double* rho, const PowerCounts& c, double* out,
                                                    std::size_t count) {
    constexpr std::size_t Width = sizeof(D) / sizeof(double);
    auto one = [&](const D& r, D& y) {
        const D scaled = r * c.inverse;
        powerOf<D, I>(scaled * scaled + 1.0, c.exponent, y);
        y = (y - 1.0) * c.scale;
    };
    std::size_t i = 0;
    for (; i + Width <= count; i += Width) {
        D r, y;
        std::memcpy(&r, rho + i, sizeof r);
        one(r, y);
        std::memcpy(out + i, &y, sizeof y);
    }
    if (i == count) return;
    // The last few, padded with zeros (a base of 1).
    double tail[Width];
    for (std::size_t j = 0; j < Width; ++j) tail[j] = i + j < count ? rho[i + j] : 0.0;
    D r, y;
    std::memcpy(&r, tail, sizeof r);
    one(r, y);
    std::memcpy(tail, &y, sizeof y);
    for (std::size_t j = 0; i + j < count; ++j) out[i + j] = tail[j];
}

void powers2(const double* base, double exponent, double* out, std::size_t count) {
    powersOf<Double2, Bits2>(base, exponent, out, count);
}
void counts2(const double* rho, const PowerCounts& c, double* out, std::size_t count) {
    countsOf<Double2, Bits2>(rho, c, out, count);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void powers4(const double* base, double exponent, double* out,
                                             std::size_t count) {
    powersOf<Double4, Bits4>(base, exponent, out, count);
}
__attribute__((target("avx512f"))) void powers8(const double* base, double exponent, double* out,
                                                std::size_t count) {
    powersOf<Double8, Bits8>(base, exponent, out, count);
}
__attribute__((target("avx2"))) void counts4(const double* rho, const PowerCounts& c, double* out,
                                             std::size_t count) {
    countsOf<Double4, Bits4>(rho, c, out, count);
}
__attribute__((target("avx512f"))) void counts8(const double* rho, const PowerCounts& c, double* out,
                                                std::size_t count) {
    countsOf<Double8, Bits8>(rho, c, out, count);
}
#endif

int widestWidth() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f")) return 8;
    if (__builtin_cpu_supports("avx2")) return 4;
#endif
    return 2;
}

}  // namespace

void fastPowers(const double* base, double exponent, double* out, std::size_t count) {
    static const int width = widestWidth();
    fastPowersOfWidth(width, base, exponent, out, count);
}

void fastPowerCounts(const double* rho, const PowerCounts& c, double* out, std::size_t count) {
    static const int width = widestWidth();
    fastPowerCountsOfWidth(width, rho, c, out, count);
}

void fastPowerCountsOfWidth(int width, const double* rho, const PowerCounts& c, double* out,
                            std::size_t count) {
#if defined(__x86_64__)
    if (width == 8) return counts8(rho, c, out, count);
    if (width == 4) return counts4(rho, c, out, count);
#endif
    counts2(rho, c, out, count);
}

std::vector<int> fastPowerWidths() {
    std::vector<int> widths{2};
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) widths.push_back(4);
    if (__builtin_cpu_supports("avx512f")) widths.push_back(8);
#endif
    return widths;
}

void fastPowersOfWidth(int width, const double* base, double exponent, double* out,
                       std::size_t count) {
#if defined(__x86_64__)
    if (width == 8) return powers8(base, exponent, out, count);
    if (width == 4) return powers4(base, exponent, out, count);
#endif
    powers2(base, exponent, out, count);
}

#if !defined(__clang__)
#pragma GCC pop_options
#endif
