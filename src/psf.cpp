// Share of the PSF inside the extraction region, bin by bin: two King
// profiles integrated ring by ring over the region's radial profile.
#include "ZORMISC.h"
#include "mission.h"
#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "psf.h"
#include "fastpow.h"
#include "fits_table.h"
#include "parallel.h"
#include "record_field.h"
#include "report.h"

#include <fitsio.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kFunction = "calculatePsfCorr";
constexpr double kPi = 3.141592653589793;
constexpr int kParameters = 6;  // N1, rc1, beta1, N2, rc2, beta2: one table row each
constexpr int kTerms = 4;       // COEF0 + COEF1 theta + COEF2 E + COEF3 E theta
constexpr const char* kColumns[kTerms] = {"COEF0", "COEF1", "COEF2", "COEF3"};

using Parameters = std::array<double, kParameters>;
using Coefficients = std::array<std::array<double, kParameters>, kTerms>;  // [term][row]

log4cpp::Category& taskLog() { return log4cpp::Category::getInstance(kTaskCategory); }

void progress(const std::string& text) {
    if (chatterAllows(Chatter::Progress))
        logLine(taskLog(), log4cpp::Priority::INFO, kFunction, text);
}

int failure(const std::string& message) { return failureReport(kFunction, message, kMarkerMisc); }

int findCaldbFile(Mission& mission) {
    char date[25] = {};
    char time[25] = {};
    copyToField(date, fieldString(mkarf_global.date_obs));  // the copies are larger
    copyToField(time, fieldString(mkarf_global.time_obs));
    ZORMISC misc;
    if (misc.GetCaldbFileName(taskLog(), mkarf_param.psffile, "PSF", date, time, &mission) != 0) return 1;
    logLine(taskLog(), log4cpp::Priority::INFO, kFunction,
            concat("PSF File --> ", mkarf_param.psffile));
    return 0;
}

// Reads the six parameter rows of "PSF_COEF"; the file stays open in `table`.
int readCoefficients(FitsTable& table, Coefficients& coef, InputName nameKind, const Mission& indexMission) {
    const char* psffile = mkarf_param.psffile;
    const FitsTable::Opened opened = table.open(psffile, nameKind, {"PSF_COEF"});
    if (opened == FitsTable::Opened::NotOpened)
        return failure(concat("Error Opening ", psffile, " File", table.cause()));
    if (opened == FitsTable::Opened::NoExtension)
        return failure(concat("Error Moving PSF_COEF Extension in ", psffile, " File", table.cause()));
    warnOtherCalibrationMission(kFunction, psffile, indexMission, table.get());
    int columns[kTerms] = {};
    for (int t = 0; t < kTerms; ++t)
        if ((columns[t] = table.column(kColumns[t])) == 0)
            return failure(concat("Error Getting ", kColumns[t], " Column Name in ", psffile, " File"));
    long long rows = 0;
    if (!table.rows(rows))
        return failure(concat("Error Getting Total Number of Rows in ", psffile, " File"));
    progress(concat("No. of Records in psf File --> ", rows, " in Extension  --> ", "PSF_COEF"));
    // Rows past the sixth name no parameter of the model and are not read.
    if (rows < kParameters)
        return failure(concat("PSF_COEF Extension in ", psffile, " File has ", rows, " rows, ",
                              kParameters, " are needed"));

    for (int n = 1; n <= kParameters; ++n) {
        for (int t = 0; t < kTerms; ++t)
            if (!table.cell(columns[t], n, coef[t][n - 1]))
                return failure(concat("Error Reading ", kColumns[t], " Column No. ", columns[t],
                                      " in ", psffile, " File"));
        for (int t = 0; t < kTerms; ++t)
            if (!std::isfinite(coef[t][n - 1]))
                return failure(concat("Value ", coef[t][n - 1], " in Row ", n, " of ", kColumns[t],
                                      " Column No. ", columns[t], " in ", psffile,
                                      " File is not a finite number"));
        progress(concat("PARAMETER: ", n));
        for (int t = 0; t < kTerms; ++t) progress(concat(kColumns[t], ": ", coef[t][n - 1]));
    }
    return 0;
}

Parameters parametersAt(const Coefficients& coef, double energy, double theta) {
    Parameters p{};
    for (int k = 0; k < kParameters; ++k)
        p[k] = coef[0][k] + coef[1][k] * theta + coef[2][k] * energy + coef[3][k] * energy * theta;
    return p;
}

// Counts of one King component enclosed within radius rho.
double enclosed(double rho, double amplitude, double core, double slope) {
    const double scaled = rho / core;
    return (std::pow(scaled * scaled + 1, 1 - slope) - 1) * kPi * (core * core) * amplitude /
           (1 - slope);
}

double enclosedBoth(const Parameters& p, double rho) {
    return enclosed(rho, p[0], p[1], p[2]) + enclosed(rho, p[3], p[4], p[5]);
}

// A bound on the magnitude of one component's enclosed counts up to radius
// outerRho. With a slope of 1 or more the power lies in [0, 1] whatever the
// radius, so no count exceeds, in magnitude, the one with 1 in place of
// (power - 1): rounding keeps the order of magnitudes at every product. Only
// a smaller slope needs the outermost count itself.
double enclosedBound(double outerRho, double amplitude, double core, double slope) {
    if (slope >= 1) return std::fabs(kPi * (core * core) * amplitude / (1 - slope));
    return std::fabs(enclosed(outerRho, amplitude, core, slope));
}

// True when every enclosed count up to the outermost ring is finite and far
// from overflow. The enclosed counts grow in magnitude with the radius, so
// the outermost ring bounds them all; a ring with weight 0 then adds exactly
// (finite) x 0 to the sum, i.e. nothing, and its counts need not be computed.
bool zeroRingsCanBeSkipped(const Parameters& p, double outerRho) {
    for (double v : p)
        if (!std::isfinite(v)) return false;
    const double limit = DBL_MAX / 8;
    return enclosedBound(outerRho, p[0], p[1], p[2]) <= limit &&
           enclosedBound(outerRho, p[3], p[4], p[5]) <= limit;
}

// Sum over the rings r of [F(r + 1/2) - F(r - 1/2)] x weight[r], F(-1/2) = 0.
// `needed[r]` says whether F(r + 1/2) enters the sum: as ring r's outer edge
// or as ring r + 1's inner edge.
// `skippable` says whether any ring is not needed; when none is, there is
// nothing to skip and no bound to work out.
double ringSum(const Parameters& p, const double* weight, const std::vector<char>& needed,
               bool skippable) {
    const std::size_t rings = needed.size();
    const bool skip = skippable && zeroRingsCanBeSkipped(p, static_cast<double>(rings - 1) + 0.5);
    double sum = 0.0;
    double previous = 0.0;
    for (std::size_t r = 0; r < rings; ++r) {
        if (skip && !needed[r]) continue;
        const double f = enclosedBoth(p, static_cast<double>(r) + 0.5);
        sum = (f - previous) * weight[r] + sum;
        previous = f;
    }
    return sum;
}

// Total counts of the two King components.
double kingTotal(const Parameters& p) {
    return kPi * (p[4] * p[4]) * p[3] / (p[5] - 1) + kPi * (p[1] * p[1]) * p[0] / (p[2] - 1);
}

// Why the parameters of one bin describe no PSF with a finite, positive total,
// or "". Each component needs a slope above 1 (else its counts grow without
// bound), a core radius above 0 and an amplitude of at least 0.
std::string kingModelFault(const Parameters& p, double total) {
    static const char* const kNames[kParameters] = {"N1", "rc1", "beta1", "N2", "rc2", "beta2"};
    for (int k = 0; k < kParameters; ++k)
        if (!std::isfinite(p[k])) return concat(kNames[k], " is not a finite number");
    for (int first : {0, 3}) {
        if (!(p[first + 2] > 1)) return concat(kNames[first + 2], " is not above 1");
        if (!(p[first + 1] > 0)) return concat(kNames[first + 1], " is not above 0");
        if (p[first] < 0) return concat(kNames[first], " is negative");
    }
    if (!std::isfinite(total)) return "the total is not finite";
    if (total == 0) return "the total is 0";
    return "";
}

// A share of the PSF lies in [0, 1]; sums of rounded ring counts may stray
// from it by a few units in the last place.
bool fractionIsSound(double fraction) {
    constexpr double kMargin = 1e-9;
    return std::isfinite(fraction) && fraction >= -kMargin && fraction <= 1 + kMargin;
}

int refuseBin(std::size_t bin, double energy, const Parameters& p, const std::string& why) {
    return failure(concat("PSF Parameters N1 ", p[0], ", rc1 ", p[1], ", beta1 ", p[2], ", N2 ", p[3],
                          ", rc2 ", p[4], ", beta2 ", p[5], " of ", mkarf_param.psffile,
                          " File at ", energy, " keV (Energy Bin ", bin + 1, ") give ", why));
}

// REQUIRES: `total` is kingTotal(p).
// 0 when the bin's parameters make a PSF; 1 after the report.
int checkBinModel(std::size_t bin, double energy, const Parameters& p, double total) {
    const std::string fault = kingModelFault(p, total);
    if (fault.empty()) return 0;
    return refuseBin(bin, energy, p, concat("no finite, positive PSF total: ", fault));
}

// 0 when the bin's fraction is a share; 1 after the report.
int checkBinFraction(std::size_t bin, double energy, const Parameters& p, double fraction) {
    if (fractionIsSound(fraction)) return 0;
    return refuseBin(bin, energy, p, concat("a PSF fraction of ", fraction, ", outside 0 to 1"));
}

// The ring sums with fastPowers in place of std::pow, for parameters whose
// every power lies in its range: all finite, no core radius of 0, no slope
// of 1, and |(1 - slope) log((rho / core)^2 + 1)| within kFastPowLimit up to
// the outermost ring (the powers are monotonic in rho). Every count is then
// finite, so no ring needs to be looked at for NaN or infinity.
bool fastSumApplies(const Parameters& p, double outerRho) {
    for (double v : p)
        if (!std::isfinite(v)) return false;
    for (int j = 0; j < 2; ++j) {
        const double amplitude = p[3 * j], core = p[3 * j + 1], slope = p[3 * j + 2];
        if (core == 0 || slope == 1) return false;
        const double scaled = outerRho / core;
        const double base = scaled * scaled + 1;
        if (!(base <= DBL_MAX)) return false;
        // log(base) < (e + 1) ln 2 for base = m 2^e, m in [1, 2): that bound,
        // one below the limit, spares the logarithm of every bin but those
        // near the limit.
        std::uint64_t bits = 0;
        std::memcpy(&bits, &base, sizeof bits);
        const int e = static_cast<int>(bits >> 52) - 1023;  // base >= 1: a normal number
        const double bound = (e + 1) * 0.6931471805599453 * std::fabs(1 - slope);
        if (!(bound <= kFastPowLimit - 1) && !(std::fabs((1 - slope) * std::log(base)) <= kFastPowLimit))
            return false;
        if (!std::isfinite(enclosedBound(outerRho, amplitude, core, slope) * 4)) return false;
    }
    return true;
}

// Scratch space of one thread for fastRingSum: the enclosed counts of each
// component.
struct RingScratch {
    std::vector<double> first;
    std::vector<double> second;
};

// Counts of component j (0 or 1) enclosed within rho[r], into `out`.
void fastEnclosed(const Parameters& p, int j, const std::vector<double>& rho, double* out) {
    const double amplitude = p[3 * j], core = p[3 * j + 1], slope = p[3 * j + 2];
    const PowerCounts terms{1 / core, 1 - slope, kPi * (core * core) * amplitude / (1 - slope)};
    fastPowerCounts(rho.data(), terms, out, rho.size());
}

// Sum over r < rings of [F(r) - F(r - 1)] x weight[r], F(r) = one[r] + two[r]
// and F(-1) = 0, in four partial sums over every fourth r (the lanes of one
// vector, each rounded as one by one), added at the end.
__attribute__((target_clones("avx2", "default"))) double weightedDifferences(
    const double* one, const double* two, const double* weight, std::size_t rings) {
    typedef double Lanes __attribute__((vector_size(32)));
    Lanes partial = {(one[0] + two[0]) * weight[0], 0, 0, 0};
    std::size_t r = 1;
    for (; r + 4 <= rings; r += 4) {
        Lanes outerOne, outerTwo, innerOne, innerTwo, w;
        std::memcpy(&outerOne, one + r, sizeof outerOne);
        std::memcpy(&outerTwo, two + r, sizeof outerTwo);
        std::memcpy(&innerOne, one + r - 1, sizeof innerOne);
        std::memcpy(&innerTwo, two + r - 1, sizeof innerTwo);
        std::memcpy(&w, weight + r, sizeof w);
        partial += ((outerOne + outerTwo) - (innerOne + innerTwo)) * w;
    }
    for (std::size_t k = 0; r < rings; ++r, ++k)
        partial[k] += ((one[r] + two[r]) - (one[r - 1] + two[r - 1])) * weight[r];
    return (partial[0] + partial[1]) + (partial[2] + partial[3]);
}

// Sum over the rings r of [F(r + 1/2) - F(r - 1/2)] x weight[r], F(-1/2) = 0,
// as ringSum gives it, within a few units in the last place of each count,
// summed by weightedDifferences. Only the rings up to the last of weight other than 0 (`rings` of them) are worked out:
// the ones past it add (finite) x 0, nothing, to the sums. rho[r] is r + 1/2
// for those rings, then 0 up to a whole number of vectors.
// REQUIRES: fastSumApplies(p, outermost ring of the profile + 1/2);
// 1 <= rings <= rho.size(); weight[r] 0 for every ring of the profile from `rings` on.
double fastRingSum(const Parameters& p, const double* weight, const std::vector<double>& rho,
                   std::size_t rings, RingScratch& scratch) {
    scratch.first.resize(rho.size());
    scratch.second.resize(rho.size());
    fastEnclosed(p, 0, rho, scratch.first.data());
    fastEnclosed(p, 1, rho, scratch.second.data());
    return weightedDifferences(scratch.first.data(), scratch.second.data(), weight, rings);
}

// The parameters as a key of exact identity: the bits of each, with -0 as 0
// (the two compare equal, as the bins' parameters always have).
using ParameterKey = std::array<std::uint64_t, kParameters>;

ParameterKey keyOf(const Parameters& p) {
    ParameterKey key{};
    for (int k = 0; k < kParameters; ++k) {
        const double v = p[k] == 0 ? 0.0 : p[k];
        std::memcpy(&key[k], &v, sizeof v);
    }
    return key;
}

// Parameters that checkBinModel refuses, with its report: their ring sums
// would never be used and are not worked out.
bool degenerate(const Parameters& p) { return p[2] == 1 || p[5] == 1 || p[1] == 0 || p[4] == 0; }

}  // namespace

int calculatePsfCorr() {
    MkarfGlobal& g = mkarf_global;
    const bool fromCaldb = valueIs(mkarf_param.psffile, "CALDB");
    Mission indexMission;
    if (fromCaldb && findCaldbFile(indexMission) != 0) return 1;
    progress(concat("reading PSF file: ", mkarf_param.psffile));
    g.calibration_used.emplace_back("PSF", fieldString(mkarf_param.psffile));

    FitsTable table;
    Coefficients coef{};
    if (readCoefficients(table, coef, fromCaldb ? InputName::Plain : InputName::Extended, indexMission) != 0)
        return 1;
    progress(concat("Maximum radius considering for PSF correction: ", g.max_radius));

    // Rings 0 to max_radius, never past the profile's end.
    const double wanted = g.max_radius + 1;
    std::size_t rings = g.radial_profile.size();
    if (!(wanted >= 1))
        rings = 0;
    else if (wanted < static_cast<double>(rings))
        rings = static_cast<std::size_t>(wanted);
    const double* weight = g.radial_profile.data();
    std::vector<char> needed(rings, 0);
    bool skippable = false;
    std::size_t weighted = 1;  // rings up to the last of weight other than 0, at least one
    for (std::size_t r = 0; r < rings; ++r) {
        needed[r] = weight[r] != 0 || (r + 1 < rings && weight[r + 1] != 0);
        if (!needed[r]) skippable = true;
        if (weight[r] != 0) weighted = r + 1;
    }

    unsigned threads = 1;
    std::string threadError;
    if (!threadsAsked(threads, threadError)) return failure(threadError);

    // Each bin's ring sum, once for every distinct set of parameters, into
    // `sums` at the first bin that has it; bins are independent, so they run
    // on any number of threads in any order, with the same result. The powers
    // come from fastPowers where it applies, else from std::pow.
    const double theta = g.offset_arcmin;
    const std::size_t bins = std::min({static_cast<std::size_t>(std::max(g.nrows, 0)),
                                       g.energy.size(), g.psf_corr.size()});
    // A bin with the parameters of the one before takes its result (COEF2
    // and COEF3 of 0 give every bin the same); any other is summed, so a
    // repeat further back is summed again, to the same bits.
    std::vector<Parameters> parameters(bins);
    std::vector<std::size_t> firstWith(bins);
    std::vector<std::size_t> distinct;
    distinct.reserve(bins);
    ParameterKey previous{};
    for (std::size_t i = 0; i < bins; ++i) {
        parameters[i] = parametersAt(coef, g.energy[i], theta);
        const ParameterKey key = keyOf(parameters[i]);
        firstWith[i] = i > 0 && key == previous ? firstWith[i - 1] : i;
        previous = key;
        if (firstWith[i] == i && !degenerate(parameters[i])) distinct.push_back(i);
    }
    std::vector<double> sums(bins, 0.0);
    const double outerRho = static_cast<double>(rings) - 0.5;
    // The radii padded with zeros (powers of 1) to a whole number of the
    // widest vectors, so that no ring goes through fastPowerCounts' tail.
    std::vector<double> rho((weighted + 7) / 8 * 8, 0.0);
    for (std::size_t r = 0; r < weighted; ++r) rho[r] = static_cast<double>(r) + 0.5;
    threads = threadsForWork(distinct.size() * weighted * 2, threads);
    std::vector<RingScratch> scratch(
        std::min<std::size_t>(threads, std::max<std::size_t>(distinct.size(), 1)));
    if (rings > 0)
        parallelFor(distinct.size(), static_cast<unsigned>(scratch.size()),
                    [&](std::size_t n, unsigned worker) {
                        const std::size_t i = distinct[n];
                        const Parameters& p = parameters[i];
                        sums[i] = fastSumApplies(p, outerRho)
                                      ? fastRingSum(p, weight, rho, weighted, scratch[worker])
                                      : ringSum(p, weight, needed, skippable);
                    });

    for (std::size_t i = 0; i < bins; ++i) {
        const Parameters& p = parameters[i];
        if (firstWith[i] != i) {
            g.psf_corr[i] = g.psf_corr[firstWith[i]];
            continue;
        }
        const double total = kingTotal(p);
        if (checkBinModel(i, g.energy[i], p, total) != 0) return 1;
        g.psf_corr[i] = sums[i] / total;
        if (checkBinFraction(i, g.energy[i], p, g.psf_corr[i]) != 0) return 1;
    }

    std::vector<double>().swap(g.radial_profile);
    if (table.close() != 0)
        return failure(concat("Error Closing ", mkarf_param.psffile, " File"));
    return 0;
}
