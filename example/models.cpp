/*
 * Models the synthetic instrument and source: Gaussian redistribution of a photon over PI
 * channels, mirror area with two gold edges, filter transmission from carbon, oxygen and aluminium
 * optical depths, vignetting, a two-term PSF and an absorbed power-law spectrum. psfParameters
 * turns energy and off-axis angle into the six numbers that psfSurface and psfTotal read.
 */
#include "models.h"

#include "mission.h"

#include <algorithm>
#include <cmath>

namespace example {

namespace {

constexpr double kPairEnergy = 3.65e-3;  // keV per electron-hole pair
constexpr double kFano = 0.115;

double lineSigma(const ResponseModel& model, double energy) {
    // Sigma in keV from read noise in electrons plus Fano noise on the E / kPairEnergy pairs a
    // photon frees.
    return kPairEnergy * std::sqrt(model.readNoise * model.readNoise + kFano * energy / kPairEnergy);
}

double edgeDip(double energy, double edge, double depth, double recovery) {
    // One below the edge; at the edge the value drops to 1 - depth and recovers with an e-folding
    // width of `recovery` keV.
    return energy < edge ? 1.0 : 1.0 - depth * std::exp(-(energy - edge) / recovery);
}

// Optical depth of one element, from its depth at 1 keV, which lies above the
// element's edge when `oneKeVAboveEdge`.
double opticalDepth(double depthAt1keV, const Edge& edge, bool oneKeVAboveEdge, double energy) {
    double depth = depthAt1keV * std::pow(energy, -2.7);
    // The jump applies on the side of the edge away from 1 keV, so depthAt1keV stays the depth at
    // 1 keV.
    if (oneKeVAboveEdge && energy < edge.energy) depth /= edge.jump;
    if (!oneKeVAboveEdge && energy >= edge.energy) depth *= edge.jump;
    return depth;
}

constexpr double kPhotonIndex = 1.9;
constexpr double kNormAt1keV = 1.2e-3;  // photons / cm2 / s / keV
constexpr double kColumnDensity = 3.0e20;  // H atoms / cm2

double photoabsorptionCrossSection(double energy) { return 2.4e-22 * std::pow(energy, -8.0 / 3.0); }

}  // namespace

MatrixRow redistribution(const ResponseModel& model, double energy) {
    const double sigma = lineSigma(model, energy);
    // Only channels within 6 sigma are integrated, clamped to 0..kChannels-1; channel c spans c to
    // c + 1 channel widths.
    const long lo = std::max(0L, static_cast<long>(std::floor((energy - 6 * sigma) / kChannelWidth)));
    const long hi = std::min(kChannels - 1, static_cast<long>(std::floor((energy + 6 * sigma) / kChannelWidth)));
    std::vector<double> shares;
    for (long c = lo; c <= hi; ++c) {
        const double a = (c * kChannelWidth - energy) / (sigma * std::sqrt(2.0));
        const double b = ((c + 1) * kChannelWidth - energy) / (sigma * std::sqrt(2.0));
        shares.push_back(0.5 * (std::erf(b) - std::erf(a)));
    }
    // Leading and trailing shares under kMatrixThreshold are dropped, keeping at least one, and
    // firstChannel moves by the count dropped; small shares between kept ones remain.
    std::size_t first = 0, last = shares.size();
    while (first + 1 < last && shares[first] < kMatrixThreshold) ++first;
    while (last - 1 > first && shares[last - 1] < kMatrixThreshold) --last;
    MatrixRow row;
    row.firstChannel = lo + static_cast<long>(first);
    row.values.assign(shares.begin() + static_cast<long>(first), shares.begin() + static_cast<long>(last));
    return row;
}

double mirrorArea(const MirrorModel& m, double energy) {
    const double low = 1.0 - m.lowDepth * std::exp(-std::pow(energy / m.lowWidth, 2));
    const double high = 1.0 / (1.0 + std::pow(energy / m.cutoff, m.cutoffSlope));
    return m.scale * low * high * edgeDip(energy, kGoldM5, m.m5Depth, 0.4) *
           edgeDip(energy, kGoldM3, m.m3Depth, 0.3);
}

double filterTransmission(const FilterModel& f, double energy) {
    const double depth = opticalDepth(f.carbon, kCarbonK, true, energy) +
                         opticalDepth(f.oxygen, kOxygenK, true, energy) +
                         opticalDepth(f.aluminium, kAluminiumK, false, energy);
    return std::exp(-depth);
}

double vignetting(const VignettingModel& v, double energy, double thetaArcmin) {
    // 1000 * energy is the energy in eV; on axis the result is 1.
    return 1.0 - thetaArcmin * thetaArcmin * (std::pow(v.par1, 1000.0 * energy) * v.par0 + v.par2);
}

std::array<double, 6> psfParameters(const PsfModel& psf, double energy, double theta) {
    std::array<double, 6> p{};
    for (std::size_t k = 0; k < p.size(); ++k) {
        const auto& c = psf.coef[k];
        p[k] = c[0] + c[1] * theta + c[2] * energy + c[3] * energy * theta;
    }
    return p;
}

double psfSurface(const std::array<double, 6>& p, double r) {
    return p[0] * std::pow(1.0 + (r / p[1]) * (r / p[1]), -p[2]) +
           p[3] * std::pow(1.0 + (r / p[4]) * (r / p[4]), -p[5]);
}

double psfTotal(const std::array<double, 6>& p) {
    // Each term integrates over the plane to pi times core radius squared times amplitude / (slope
    // - 1), so both slopes must exceed 1.
    return kPi * p[1] * p[1] * p[0] / (p[2] - 1.0) + kPi * p[4] * p[4] * p[3] / (p[5] - 1.0);
}

double photonFlux(double energy) {
    // At 1 keV the absorption depth is 3.0e20 * 2.4e-22 = 0.072, so the flux is about 1.12e-3.
    return kNormAt1keV * std::pow(energy, -kPhotonIndex) *
           std::exp(-kColumnDensity * photoabsorptionCrossSection(energy));
}

}  // namespace example
