// The physical models of the invented instrument and source. Every calibration
// file of the example tabulates one of them; the spectrum is drawn from them all.
#ifndef ZOR_EXAMPLE_MODELS_H
#define ZOR_EXAMPLE_MODELS_H

#include <array>
#include <vector>

namespace example {

// ---- response matrix: a Gaussian line of silicon CCD width ----
struct ResponseModel {
    double readNoise;  // electrons rms; grows with radiation damage
};

constexpr double kMatrixThreshold = 1.0e-6;  // smaller shares at the ends of a row are dropped

struct MatrixRow {
    long firstChannel = 0;
    std::vector<double> values;
};

// Share of a line at `energy` falling in each channel, one channel group.
MatrixRow redistribution(const ResponseModel& model, double energy);

// ---- mirror effective area (cm2): a gold-coated Wolter-I shell set ----
struct MirrorModel {
    double scale;        // cm2
    double lowDepth;     // share of the area missing at the lowest energies
    double lowWidth;     // keV over which it is recovered
    double cutoff;       // keV where the reflectivity has fallen to half
    double cutoffSlope;  // steepness of that fall
    double m5Depth;      // dips at the gold M5 and M3 edges
    double m3Depth;
};

constexpr double kGoldM5 = 2.206, kGoldM3 = 2.743;  // keV

double mirrorArea(const MirrorModel& m, double energy);

// ---- optical blocking filter: polyimide with aluminium ----
struct FilterModel {
    double carbon;     // optical depths at 1 keV (carbon and oxygen above their
    double oxygen;     // K edges, aluminium below its K edge)
    double aluminium;
};

struct Edge {
    double energy;  // keV
    double jump;    // ratio of the optical depth above the edge to below it
};
constexpr Edge kCarbonK{0.2842, 20.0}, kOxygenK{0.5431, 15.0}, kAluminiumK{1.5596, 11.0};

double filterTransmission(const FilterModel& f, double energy);

// ---- vignetting: factor = 1 - theta^2 (PAR1^(1000 E) PAR0 + PAR2) ----
struct VignettingModel {
    double par0, par1, par2;
};

double vignetting(const VignettingModel& v, double energy, double thetaArcmin);

// ---- PSF: two King profiles; each parameter p = C0 + C1 theta + C2 E + C3 E theta ----
using PsfRow = std::array<double, 4>;  // COEF0 .. COEF3
struct PsfModel {
    std::array<PsfRow, 6> coef;  // rows N1, rc1, beta1, N2, rc2, beta2
};

constexpr std::array<const char*, 6> kPsfParameterNames{"N1", "RC1", "BETA1", "N2", "RC2", "BETA2"};

std::array<double, 6> psfParameters(const PsfModel& psf, double energy, double theta);
// Surface brightness at `r` sky pixels from the centre, and its integral over the plane.
double psfSurface(const std::array<double, 6>& p, double r);
double psfTotal(const std::array<double, 6>& p);

// ---- the source: an absorbed power law ----
constexpr double kBackgroundPerPixel = 0.02;  // counts over the exposure

double photonFlux(double energy);  // photons / cm2 / s / keV

}  // namespace example

#endif
