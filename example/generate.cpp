// zormkarf-example: writes the bundled example of zormkarf, a synthetic
// observation with the ZOR camera of VELKANOR and the CALDB tree that goes with it.
//
//   zormkarf-example OUT
//
// writes OUT/spectrum.pha, OUT/expmap.fits, OUT/caldb/velkanor/zor/caldb.indx and
// the calibration files it lists under OUT/caldb/data/velkanor/zor/. Every number
// is made up (example/README.md says how); the output is byte for byte the same on
// every run.

#include "../misc/fitsfile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Used for the Box-Muller angle in Sequence::poisson, the King-profile plane integral and the
// region area in BACKSCAL.
constexpr double kPi = 3.141592653589793;

// ---------------------------------------------------------------------------
// Dates

struct Date {
    int year, month, day;
};

// Days since 1970-01-01 of a Gregorian date.
long daysFromCivil(const Date& date) {
    // Moves January and February to the end of the previous year, so a computed year runs from
    // March to February and any leap day falls last. Month 1 then becomes offset 10 in the
    // dayOfYear formula.
    const int y = date.year - (date.month <= 2 ? 1 : 0);
    // Eras of 400 years, each 146097 days long. The y - 399 branch makes the division round toward
    // minus infinity for negative years.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yearOfEra = y - era * 400;
    // Days since 1 March. (153 m + 2) / 5 gives the running total of the alternating 31- and
    // 30-day months, with m = 0 for March; January has m = 10, which gives 306.
    const long dayOfYear = (153L * (date.month + (date.month > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
    const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // The constant moves day zero to 1970-01-01. Tracing 1970-01-01: y = 1969, era = 4, yearOfEra
    // = 369, dayOfYear = 306, dayOfEra = 135080, and 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

// MJD of 1970-01-01. It makes mjd({2010, 1, 1}) = 14610 + 40587 = 55197, which is the mission
// reference kMjdRef.
constexpr long kMjdOfUnixEpoch = 40587;

long mjd(const Date& date) { return daysFromCivil(date) + kMjdOfUnixEpoch; }

// YYYY-MM-DD, as written to DATE-OBS, CVSD0001 and the CAL_VSD column of the index. The 16-byte
// buffer holds any four-digit year.
std::string isoDate(const Date& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
    return text;
}

// For example, {2022, 1, 1} becomes 20220101, which is the date part of the names built by
// fileFor.
std::string dateStamp(const Date& date) {  // YYYYMMDD, as in calibration file names
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", date.year, date.month, date.day);
    return text;
}

// ---------------------------------------------------------------------------
// The synthetic instrument and observation

constexpr char kTelescope[] = "VELKANOR";
constexpr char kInstrument[] = "ZOR";
constexpr char kFilter[] = "THIN";

// Mission time counts seconds from 2010-01-01 00:00:00 TT (MJD 55197).
constexpr long kMjdRef = 55197;

// Whole days since the reference day times 86400, plus the time of day. For the observation start,
// MJD 60078 - 55197 = 4881 days, and 4881 * 86400 + 30600 = 421749000 s.
double missionTime(const Date& date, double secondsOfDay) {
    return static_cast<double>(mjd(date) - kMjdRef) * 86400.0 + secondsOfDay;
}

// Start and end fall on the same day, so DATE-END repeats DATE-OBS. TSTOP - TSTART = 72600 - 30600
// = 42000 s.
const Date kObservationDate{2023, 5, 14};
constexpr char kTimeObs[] = "08:30:00";
constexpr double kStartSeconds = 8 * 3600.0 + 30 * 60.0;
constexpr char kTimeEnd[] = "20:10:00";
constexpr double kEndSeconds = 20 * 3600.0 + 10 * 60.0;
// Used both as the EXPOSURE keyword and in the expected source counts. writeGoodTimes splits it
// evenly over kOrbits intervals, so the GTI lengths add up to it, up to rounding.
constexpr double kExposure = 39216.0;  // seconds of good time: 7 orbits of 5602.2857 s
constexpr int kOrbits = 7;
// Spacing between the starts of successive good-time intervals. Each interval lasts kExposure /
// kOrbits = 5602.29 s, which leaves gaps of about 398 s; the seventh ends 41602.29 s after TSTART,
// inside the 42000 s span.
constexpr double kOrbitSpacing = 6000.0;

// Sky coordinates of the pointing. skyWcs writes them as CRVAL at the reference pixel of the
// optical axis.
constexpr double kRaPointing = 150.1163;
constexpr double kDecPointing = 2.2058;

// Detector (RAW) and sky pixels are both 4.122 arcsec; the bore sight lies at RAW
// (297, 286) and on the sky at (500, 500), with no roll, so sky = RAW + (203, 214).
constexpr double kPixelArcsec = 4.122;
constexpr double kBoresightRawX = 297.0, kBoresightRawY = 286.0;
constexpr double kSkyMinusRawX = 203.0, kSkyMinusRawY = 214.0;
// Equals boresight plus offset: (297 + 203, 286 + 214) = (500, 500). The exposure map is centred
// here.
constexpr double kAxisSkyX = 500.0, kAxisSkyY = 500.0;
// Side of the square sky image. It is also the full-sky area in BACKSCAL.
constexpr long kSkySize = 1000;

// The source and its circular extraction region, in sky pixels.
constexpr double kSourceX = 603.37, kSourceY = 563.81;
// The circle spans sky X 553.37..653.37 and Y 513.81..613.81. It therefore lies wholly inside the
// map, which covers X 544..663 and Y 504..623.
constexpr double kRegionRadius = 50.0;
constexpr long kMapSize = 120;
// Map pixel (c, l) is sky pixel (544 + c, 504 + l). insideRegion, writeRegionMap and the X-OFFSET
// and Y-OFFSET keywords all rely on this.
constexpr long kMapOffsetX = 544, kMapOffsetY = 504;  // sky pixel of map pixel (0, 0)

// Distance of the source from the boresight. The source is taken back to RAW by subtracting the
// sky offset. Here dx = 603.37 - 203 - 297 = 103.37 and dy = 63.81, so 121.48 px * 4.122 / 60
// gives about 8.35 arcmin.
double offAxisArcmin() {
    const double dx = kSourceX - kSkyMinusRawX - kBoresightRawX;
    const double dy = kSourceY - kSkyMinusRawY - kBoresightRawY;
    return std::sqrt(dx * dx + dy * dy) * kPixelArcsec / 60.0;
}

// Spectral channels: 1024 PI channels of 10 eV from 0 keV.
constexpr long kChannels = 1024;
// Channel c covers [c, c + 1) * 10 eV. redistribution, writeChannelBounds and the 1024-channel
// arrays all assume this.
constexpr double kChannelWidth = 0.010;  // keV

// Response energy grid: 3300 bins of 3 eV from 0.1 to 10.0 keV.
constexpr long kEnergyBins = 3300;
constexpr double kGridStart = 0.1, kGridStep = 0.003;  // keV

// Input ARF grid: 495 bins of 20 eV over the same range.
constexpr long kArfBins = 495;
// 495 * 0.020 = 9.9 keV, so this grid also ends at 10.0 keV.
constexpr double kArfStep = 0.020;

// Returns bins + 1 edges. Each edge is computed from start by multiplication, so rounding does not
// build up along the grid as repeated addition would.
std::vector<double> gridEdges(long bins, double start, double step) {
    std::vector<double> edges(static_cast<std::size_t>(bins) + 1);
    for (std::size_t i = 0; i < edges.size(); ++i) edges[i] = start + static_cast<double>(i) * step;
    return edges;
}

// ---- response matrix: a Gaussian line of silicon CCD width ----
struct ResponseModel {
    double readNoise;  // electrons rms; grows with radiation damage
};

constexpr double kPairEnergy = 3.65e-3;  // keV per electron-hole pair
constexpr double kFano = 0.115;
// Channel shares below this are trimmed from both ends of each matrix row. writeMatrix records the
// value as LO_THRES.
constexpr double kMatrixThreshold = 1.0e-6;

// Gaussian width in keV. Read noise and Fano noise are added in quadrature, counted in electrons,
// then converted with the pair energy. At 1 keV with 6.5 e: 42.25 + 0.115 / 0.00365 = 73.76, whose
// root is 8.59, times 0.00365 gives 0.031 keV.
double lineSigma(const ResponseModel& model, double energy) {
    return kPairEnergy * std::sqrt(model.readNoise * model.readNoise + kFano * energy / kPairEnergy);
}

// One channel group of a matrix row: values[k] is the share of the line that falls in channel
// firstChannel + k.
struct MatrixRow {
    long firstChannel = 0;
    std::vector<double> values;
};

// Share of a line at `energy` falling in each channel, one channel group.
MatrixRow redistribution(const ResponseModel& model, double energy) {
    const double sigma = lineSigma(model, energy);
    // Takes the channels within 6 sigma of the line, clamped to 0..kChannels - 1. At 1 keV, where
    // sigma is 0.031, this is floor(81.2) = 81 to floor(118.8) = 118. Near 10 keV the upper limit
    // passes 1023 and is clamped, so the shares there add up to slightly less than one.
    const long lo = std::max(0L, static_cast<long>(std::floor((energy - 6 * sigma) / kChannelWidth)));
    const long hi = std::min(kChannels - 1, static_cast<long>(std::floor((energy + 6 * sigma) / kChannelWidth)));
    std::vector<double> shares;
    for (long c = lo; c <= hi; ++c) {
        // Each share is the Gaussian integral over the channel: half the difference of the error
        // function at the channel's two edges.
        const double a = (c * kChannelWidth - energy) / (sigma * std::sqrt(2.0));
        const double b = ((c + 1) * kChannelWidth - energy) / (sigma * std::sqrt(2.0));
        shares.push_back(0.5 * (std::erf(b) - std::erf(a)));
    }
    // Drops leading and trailing shares below kMatrixThreshold. Both loops stop when one element
    // is left, so a non-empty row keeps at least one value.
    std::size_t first = 0, last = shares.size();
    while (first + 1 < last && shares[first] < kMatrixThreshold) ++first;
    while (last - 1 > first && shares[last - 1] < kMatrixThreshold) --last;
    MatrixRow row;
    // The first kept channel, in absolute numbering. writeMatrix stores it as F_CHAN.
    row.firstChannel = lo + static_cast<long>(first);
    row.values.assign(shares.begin() + static_cast<long>(first), shares.begin() + static_cast<long>(last));
    return row;
}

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

// A multiplicative dip. It is 1 below the edge and 1 - depth exactly at it, then recovers toward 1
// with an e-folding of `recovery` keV. This jump is why curveEnergies adds a point just below each
// edge.
double edgeDip(double energy, double edge, double depth, double recovery) {
    return energy < edge ? 1.0 : 1.0 - depth * std::exp(-(energy - edge) / recovery);
}

// Product of three things: a low-energy deficit that fades over lowWidth, a roll-off that reaches
// half at cutoff, and the two gold edge dips. For version 2 at 1 keV, low = 1 - 0.55 exp(-1.93) =
// 0.920 and high = 1 / (1 + 0.294^2.5) = 0.955, with no dips, giving about 395 * 0.920 * 0.955 =
// 347 cm2.
double mirrorArea(const MirrorModel& m, double energy) {
    const double low = 1.0 - m.lowDepth * std::exp(-std::pow(energy / m.lowWidth, 2));
    const double high = 1.0 / (1.0 + std::pow(energy / m.cutoff, m.cutoffSlope));
    return m.scale * low * high * edgeDip(energy, kGoldM5, m.m5Depth, 0.4) *
           edgeDip(energy, kGoldM3, m.m3Depth, 0.3);
}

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
// Edge energies in keV. The same values are passed to curveEnergies for the filter curve.
constexpr Edge kCarbonK{0.2842, 20.0}, kOxygenK{0.5431, 15.0}, kAluminiumK{1.5596, 11.0};

// Optical depth of one element, from its depth at 1 keV, which lies above the
// element's edge when `oneKeVAboveEdge`.
double opticalDepth(double depthAt1keV, const Edge& edge, bool oneKeVAboveEdge, double energy) {
    // Each depth scales as E^-2.7 from its value at 1 keV. The jump then corrects for the side of
    // the edge that 1 keV does not lie on.
    double depth = depthAt1keV * std::pow(energy, -2.7);
    // Carbon and oxygen: 1 keV lies above their edges, so below an edge the depth is smaller by
    // the jump factor.
    if (oneKeVAboveEdge && energy < edge.energy) depth /= edge.jump;
    // Aluminium: 1 keV lies below its edge at 1.5596 keV, so at and above the edge the depth grows
    // by the jump factor.
    if (!oneKeVAboveEdge && energy >= edge.energy) depth *= edge.jump;
    return depth;
}

// Transmission is exp(-total depth). For version 2 at 1 keV the depth is 0.025 + 0.020 + 0.040 =
// 0.085, and exp(-0.085) = 0.918.
double filterTransmission(const FilterModel& f, double energy) {
    const double depth = opticalDepth(f.carbon, kCarbonK, true, energy) +
                         opticalDepth(f.oxygen, kOxygenK, true, energy) +
                         opticalDepth(f.aluminium, kAluminiumK, false, energy);
    return std::exp(-depth);
}

// ---- vignetting: factor = 1 - theta^2 (PAR1^(1000 E) PAR0 + PAR2) ----
struct VignettingModel {
    double par0, par1, par2;
};

// Energy in keV times 1000 makes the exponent match the eV form in the file header. For version 2
// at 1 keV and 8.35 arcmin: 0.9997^1000 = 0.741, times -4.0e-4, plus 1.2e-3, gives 9.04e-4; times
// 69.7 gives 0.063, so the factor is 0.937.
double vignetting(const VignettingModel& v, double energy, double thetaArcmin) {
    return 1.0 - thetaArcmin * thetaArcmin * (std::pow(v.par1, 1000.0 * energy) * v.par0 + v.par2);
}

// ---- PSF: two King profiles; each parameter p = C0 + C1 theta + C2 E + C3 E theta ----
using PsfRow = std::array<double, 4>;  // COEF0 .. COEF3
struct PsfModel {
    std::array<PsfRow, 6> coef;  // rows N1, rc1, beta1, N2, rc2, beta2
};

// Names the rows of PsfModel::coef in order. writePsf writes them as the PARAM column, so the two
// must stay aligned.
constexpr std::array<const char*, 6> kPsfParameterNames{"N1", "RC1", "BETA1", "N2", "RC2", "BETA2"};

// Evaluates each of the six parameters linearly in energy (keV) and off-axis angle (arcmin), plus
// the E theta cross term.
std::array<double, 6> psfParameters(const PsfModel& psf, double energy, double theta) {
    std::array<double, 6> p{};
    for (std::size_t k = 0; k < p.size(); ++k) {
        const auto& c = psf.coef[k];
        p[k] = c[0] + c[1] * theta + c[2] * energy + c[3] * energy * theta;
    }
    return p;
}

// Surface brightness at radius r in sky pixels: the sum of two King profiles of the form N (1 + (r
// / rc)^2)^-beta.
double psfSurface(const std::array<double, 6>& p, double r) {
    return p[0] * std::pow(1.0 + (r / p[1]) * (r / p[1]), -p[2]) +
           p[3] * std::pow(1.0 + (r / p[4]) * (r / p[4]), -p[5]);
}

// Integral of psfSurface over the whole plane, pi rc^2 N / (beta - 1) per profile. It is finite
// only for beta > 1. For version 2 at 1.5 keV and 8.35 arcmin, beta1 = 1.718 and beta2 = 1.474.
double psfTotal(const std::array<double, 6>& p) {
    return kPi * p[1] * p[1] * p[0] / (p[2] - 1.0) + kPi * p[4] * p[4] * p[3] / (p[5] - 1.0);
}

// ---- the source: an absorbed power law ----
constexpr double kPhotonIndex = 1.9;
constexpr double kNormAt1keV = 1.2e-3;  // photons / cm2 / s / keV
constexpr double kColumnDensity = 3.0e20;  // H atoms / cm2
constexpr double kBackgroundPerPixel = 0.02;  // counts over the exposure

// Cross section per H atom in cm2, falling as E^-8/3. At 1 keV, times 3.0e20 atoms, it gives an
// optical depth of 0.072.
double photoabsorptionCrossSection(double energy) { return 2.4e-22 * std::pow(energy, -8.0 / 3.0); }

// Power law times exp(-N_H sigma). At 1 keV this is 1.2e-3 * exp(-0.072) = 1.12e-3 photons / cm2 /
// s / keV.
double photonFlux(double energy) {
    return kNormAt1keV * std::pow(energy, -kPhotonIndex) *
           std::exp(-kColumnDensity * photoabsorptionCrossSection(energy));
}

// ---------------------------------------------------------------------------
// Calibration versions

struct Calibration {
    std::string codeName;
    std::string extension;  // extension the file holds
    std::string calClass;   // BCF basic or CPF product file
    std::string directory;  // relative to the CALDB root
    std::string fileName;
    // Extension of the file that holds the dataset, counted from 1 after the primary HDU. Only the
    // EBOUNDS rows set it to 2.
    int extensionNumber = 1;
    // Start of validity. It is written as CVSD0001 and CAL_VSD, and as an MJD in REF_TIME.
    Date validFrom;
    int quality = 0;  // 0 good, 5 superseded
    std::string added;  // date the row was entered
    // Becomes CBD10001 and the first CAL_CBD cell, for example FILTER(THIN), THETA(0)arcmin or
    // NONE.
    std::string boundary;
    std::string description;
};

// Start of every CAL_DIR, relative to the CALDB root. entry appends a subdirectory such as
// cpf/rmf.
const std::string kDataDir = "data/velkanor/zor";

// For example, fileFor("rmf", {2022, 1, 1}, 2, "rmf") gives zorrmf20220101v002.rmf. snprintf
// truncates anything longer than the 80-byte buffer.
std::string fileFor(const char* stem, const Date& validFrom, int version, const char* suffix) {
    char text[80];
    std::snprintf(text, sizeof text, "zor%s%sv%03d.%s", stem, dateStamp(validFrom).c_str(), version,
                  suffix);
    return text;
}

struct ResponseVersion {
    int version;
    Date validFrom;
    ResponseModel model;
    std::string added;
};
// Each response version writes one RMF file with two index rows.
const std::vector<ResponseVersion> kResponses{
    {1, {2018, 1, 1}, {5.0}, "2017-11-20"},
    {2, {2022, 1, 1}, {6.5}, "2022-02-10"},
    {3, {2024, 1, 1}, {8.0}, "2024-01-20"},
};

struct MirrorVersion {
    int version;
    Date validFrom;
    MirrorModel model;
    std::string added;
};
const std::vector<MirrorVersion> kMirrors{
    {1, {2018, 1, 1}, {410.0, 0.55, 0.70, 3.5, 2.5, 0.15, 0.06}, "2017-11-20"},
    {2, {2021, 1, 1}, {395.0, 0.55, 0.72, 3.4, 2.5, 0.17, 0.06}, "2021-02-15"},
    {3, {2024, 1, 1}, {386.0, 0.56, 0.72, 3.4, 2.5, 0.17, 0.07}, "2024-01-20"},
};

struct FilterVersion {
    int version;
    Date validFrom;
    FilterModel model;
    int quality;
    std::string added;
    std::string description;
};
// Versions 1 and 2 share a start date but differ in aluminium depth and quality. Version 1 carries
// quality 5 into CAL_QUAL.
const std::vector<FilterVersion> kFilters{
    {1, {2018, 1, 1}, {0.025, 0.020, 0.046}, 5, "2017-11-20", "Thin filter transmission (superseded)"},
    {2, {2018, 1, 1}, {0.025, 0.020, 0.040}, 0, "2018-03-02", "Thin filter transmission"},
    {3, {2024, 7, 1}, {0.038, 0.021, 0.040}, 0, "2024-07-15", "Thin filter transmission with contamination"},
};

struct VignettingVersion {
    int version;
    Date validFrom;
    VignettingModel model;
    std::string added;
};
const std::vector<VignettingVersion> kVignettings{
    {1, {2018, 1, 1}, {-3.6e-4, 0.99972, 1.15e-3}, "2017-11-20"},
    {2, {2023, 1, 1}, {-4.0e-4, 0.99970, 1.20e-3}, "2023-02-01"},
    {3, {2024, 1, 1}, {-4.2e-4, 0.99968, 1.22e-3}, "2024-01-20"},
};

struct PsfVersion {
    int version;
    Date validFrom;
    PsfModel model;
    std::string added;
};
const std::vector<PsfVersion> kPsfs{
    {1, {2018, 1, 1},
     PsfModel{{PsfRow{1.0, 0.0, 0.0, 0.0}, PsfRow{2.1, 0.045, 0.030, 0.0010},
               PsfRow{1.72, 0.004, -0.012, 0.0002}, PsfRow{0.028, 0.0, 0.0035, 0.0},
               PsfRow{7.2, 0.080, 0.200, 0.0}, PsfRow{1.46, 0.002, 0.005, 0.0}}},
     "2017-11-20"},
    {2, {2022, 1, 1},
     PsfModel{{PsfRow{1.0, 0.0, 0.0, 0.0}, PsfRow{2.2, 0.045, 0.030, 0.0010},
               PsfRow{1.70, 0.004, -0.012, 0.0002}, PsfRow{0.030, 0.0, 0.0035, 0.0},
               PsfRow{7.5, 0.080, 0.200, 0.0}, PsfRow{1.45, 0.002, 0.005, 0.0}}},
     "2022-02-10"},
    {3, {2024, 7, 1},
     PsfModel{{PsfRow{1.0, 0.0, 0.0, 0.0}, PsfRow{2.3, 0.047, 0.032, 0.0010},
               PsfRow{1.68, 0.004, -0.012, 0.0002}, PsfRow{0.032, 0.0, 0.0036, 0.0},
               PsfRow{7.8, 0.082, 0.200, 0.0}, PsfRow{1.45, 0.002, 0.005, 0.0}}},
     "2024-07-15"},
};

// Each input ARF is the on-axis product of a mirror and a filter version.
struct ArfVersion {
    int version;
    Date validFrom;
    std::size_t mirror, filter;  // indices into kMirrors, kFilters
    std::string added;
};
// Version 3 starts in 2025 and combines the third mirror with the third filter. writeCaldb uses
// these indices with [] on kMirrors and kFilters, so they must stay in range.
const std::vector<ArfVersion> kArfs{
    {1, {2018, 1, 1}, 0, 1, "2018-03-02"},
    {2, {2021, 1, 1}, 1, 1, "2021-02-15"},
    {3, {2025, 1, 1}, 2, 2, "2025-01-10"},
};

// The versions valid at the observation, used to make the spectrum.
const ResponseModel& observedResponse() { return kResponses[1].model; }
// Index 1 in each table is the version whose validity starts last on or before 2023-05-14. That
// means response and PSF from 2022, mirror from 2021, vignetting from 2023, and the quality-0
// filter of 2018 rather than its superseded twin.
const MirrorModel& observedMirror() { return kMirrors[1].model; }
const FilterModel& observedFilter() { return kFilters[1].model; }
const VignettingModel& observedVignetting() { return kVignettings[1].model; }
const PsfModel& observedPsf() { return kPsfs[1].model; }

// ---------------------------------------------------------------------------
// A fixed pseudo-random sequence (splitmix64), the same on every run.

class Sequence {
public:
    explicit Sequence(std::uint64_t seed) : state_(seed) {}
    // Takes the top 53 bits and scales them by 2^-53, giving a double in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
    // Each call uses a varying number of draws. Any change in the order or number of calls
    // therefore changes every later value.
    long poisson(double mean) {
        // A mean of zero or less returns 0 without using a draw.
        if (mean <= 0.0) return 0;
        // For small means, multiplies uniforms until the product drops to e^-mean; the number of
        // factors before that is Poisson distributed. Each factor 1 - uniform() lies in (0, 1], so
        // no factor is zero.
        if (mean < 50.0) {
            const double limit = std::exp(-mean);
            long k = -1;
            double product = 1.0;
            do {
                ++k;
                product *= 1.0 - uniform();
            } while (product > limit);
            return k;
        }
        // For larger means, uses a normal approximation with one Box-Muller variate. u lies in (0,
        // 1], so log(u) is finite; the result is rounded and floored at 0.
        const double u = 1.0 - uniform(), v = uniform();
        const double normal = std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * kPi * v);
        return std::max(0L, std::lround(mean + std::sqrt(mean) * normal));
    }

private:
    // One splitmix64 step: add a fixed increment to the state, then scramble the result. The seed
    // alone fixes the whole sequence.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::uint64_t state_;
};

// ---------------------------------------------------------------------------
// FITS writing

struct ColumnSpec {
    const char* name;
    // The TFORM code, such as 1J, 1D, 16A, 630A70 or PE(n).
    const char* form;
    const char* unit;
};

class FitsWriter {
public:
    // The leading ! tells CFITSIO to overwrite an existing file of that name. The handle is stored
    // in file_ before the status is checked, so it is held even when creation fails.
    explicit FitsWriter(const std::string& path) : path_(path) {
        fitsfile* raw = nullptr;
        int status = 0;
        ffinit(&raw, ("!" + path).c_str(), &status);
        file_.reset(raw);
        check(status, "cannot create the file");
    }

    // A primary HDU with no data. Files that begin with it have their tables numbered as
    // extensions 1, 2 and so on.
    void emptyPrimary() {
        int status = 0;
        ffcrim(file_.get(), BYTE_IMG, 0, nullptr, &status);
        check(status, "cannot create the primary HDU");
    }

    // Creates an image HDU and writes every pixel in one call from element 1, so pixels must hold
    // naxis1 * naxis2 values. The reference is non-const because the CFITSIO call takes a
    // non-const pointer.
    void floatImage(long naxis1, long naxis2, std::vector<float>& pixels) {
        int status = 0;
        long axes[2] = {naxis1, naxis2};
        ffcrim(file_.get(), FLOAT_IMG, 2, axes, &status);
        ffppr(file_.get(), TFLOAT, 1, static_cast<LONGLONG>(pixels.size()), pixels.data(), &status);
        check(status, "cannot write the image");
    }

    // Creates a binary table with zero rows; later column writes extend it. The new table becomes
    // the current HDU, so keywords and columns written afterwards land in it until the next table
    // or image.
    void table(const char* extname, const std::vector<ColumnSpec>& columns) {
        std::vector<char*> names, forms, units;
        for (const ColumnSpec& c : columns) {
            // CFITSIO takes char** arrays. The ColumnSpec strings only need to live until the call
            // returns.
            names.push_back(const_cast<char*>(c.name));
            forms.push_back(const_cast<char*>(c.form));
            units.push_back(const_cast<char*>(c.unit));
        }
        int status = 0;
        ffcrtb(file_.get(), BINARY_TBL, 0, static_cast<int>(columns.size()), names.data(),
               forms.data(), units.data(), extname, &status);
        check(status, std::string("cannot create the table ") + extname);
    }

    // The ffuky* calls update a keyword already in the current header, or append it if it is
    // absent.
    void text(const char* key, const std::string& value, const char* comment) {
        int status = 0;
        ffukys(file_.get(), key, value.c_str(), comment, &status);
        check(status, std::string("cannot write ") + key);
    }
    void real(const char* key, double value, const char* comment) {
        int status = 0;
        // Negative decimals select G-style formatting with 15 significant digits.
        ffukyd(file_.get(), key, value, -15, comment, &status);
        check(status, std::string("cannot write ") + key);
    }
    void integer(const char* key, long value, const char* comment) {
        int status = 0;
        ffukyj(file_.get(), key, value, comment, &status);
        check(status, std::string("cannot write ") + key);
    }
    void logical(const char* key, bool value, const char* comment) {
        int status = 0;
        ffukyl(file_.get(), key, value ? 1 : 0, comment, &status);
        check(status, std::string("cannot write ") + key);
    }
    void comment(const std::string& text) {
        int status = 0;
        ffpcom(file_.get(), text.c_str(), &status);
        check(status, "cannot write a COMMENT");
    }

    // A whole column, from row 1.
    void column(int colnum, std::vector<double> values) {
        int status = 0;
        // Writes values.size() elements from row 1, element 1. CFITSIO converts the doubles to the
        // column's TFORM, so integer columns such as CHANNEL, COUNTS and N_GRP take them too.
        ffpcl(file_.get(), TDOUBLE, colnum, 1, 1, static_cast<LONGLONG>(values.size()), values.data(),
              &status);
        check(status, "cannot write column " + std::to_string(colnum));
    }
    void column(int colnum, const std::vector<std::string>& values) {
        std::vector<char*> cells;
        // The c_str pointers are read during the call, while values is unchanged.
        for (const std::string& v : values) cells.push_back(const_cast<char*>(v.c_str()));
        int status = 0;
        ffpcls(file_.get(), colnum, 1, 1, static_cast<LONGLONG>(cells.size()), cells.data(), &status);
        check(status, "cannot write column " + std::to_string(colnum));
    }
    // One cell of a vector or variable-length column.
    void cell(int colnum, long row, std::vector<double> values) {
        int status = 0;
        // For a vector column the values fill the row from element 1. For a PE(n) column their
        // count sets that row's length.
        ffpcl(file_.get(), TDOUBLE, colnum, row, 1, static_cast<LONGLONG>(values.size()),
              values.data(), &status);
        check(status, "cannot write row " + std::to_string(row) + " of column " + std::to_string(colnum));
    }
    // Used for CAL_CBD, where one row holds nine fixed-width strings.
    void cell(int colnum, long row, const std::vector<std::string>& values) {
        std::vector<char*> cells;
        for (const std::string& v : values) cells.push_back(const_cast<char*>(v.c_str()));
        int status = 0;
        ffpcls(file_.get(), colnum, row, 1, static_cast<LONGLONG>(cells.size()), cells.data(), &status);
        check(status, "cannot write row " + std::to_string(row) + " of column " + std::to_string(colnum));
    }

    // Passes the status closeFits returns through check, so a nonzero status becomes an exception.
    void close() { check(closeFits(file_), "cannot close the file"); }

private:
    // Turns a nonzero CFITSIO status into an exception naming the file, the step and CFITSIO's
    // text for the code. A status of zero returns at once.
    void check(int status, const std::string& what) const {
        if (status == 0) return;
        char text[FLEN_STATUS] = "";
        ffgerr(status, text);
        throw std::runtime_error(path_ + ": " + what + " (" + text + ")");
    }

    FitsFile file_;
    std::string path_;
};

// The primary header of every file says what the data are.
void sayItIsSynthetic(FitsWriter& out, const std::vector<std::string>& description) {
    // Must come after the primary HDU is created, since keywords go to the current HDU. Every
    // caller runs it right after emptyPrimary or its first image.
    out.text("TELESCOP", kTelescope, "Mission name");
    out.text("INSTRUME", kInstrument, "Instrument name");
    out.text("ORIGIN", "zormkarf example", "Origin of the file");
    out.text("CREATOR", "zormkarf-example", "Program that wrote the file");
    out.comment("SYNTHETIC DATA, made up by zormkarf-example for the bundled example of");
    out.comment("zormkarf: not an observation or calibration of any real instrument.");
    for (const std::string& line : description) out.comment(line);
}

// Pass a null class2 to leave out HDUCLAS2.
void ogipClass(FitsWriter& out, const char* class1, const char* class2, const char* version) {
    out.text("HDUCLASS", "OGIP", "Format conforms to OGIP standard");
    out.text("HDUCLAS1", class1, "");
    if (class2) out.text("HDUCLAS2", class2, "");
    out.text("HDUVERS", version, "Version of format");
}

// The keywords a CALDB file carries for its dataset.
void caldbKeywords(FitsWriter& out, const Calibration& cal) {
    // Suffix 0001 marks the first dataset of the header; each HDU here carries exactly one.
    // Validity starts at midnight of validFrom.
    out.text("CCLS0001", cal.calClass, "Dataset is a calibration file");
    out.text("CDTP0001", "DATA", "Calibration file contains data");
    out.text("CCNM0001", cal.codeName, "Type of calibration data");
    out.text("CBD10001", cal.boundary, "Parameter boundary");
    out.text("CVSD0001", isoDate(cal.validFrom), "UTC date when file should first be used");
    out.text("CVST0001", "00:00:00", "UTC time when file should first be used");
    out.text("CDES0001", cal.description, "Description");
}

// Shared by the region map, the SPECTRUM header and the exposure map. TSTART is 421749000 s and
// TELAPSE is 42000 s.
void observationTime(FitsWriter& out) {
    const double start = missionTime(kObservationDate, kStartSeconds);
    const double stop = missionTime(kObservationDate, kEndSeconds);
    out.text("DATE-OBS", isoDate(kObservationDate), "Start date of observation");
    out.text("TIME-OBS", kTimeObs, "Start time of observation");
    out.text("DATE-END", isoDate(kObservationDate), "End date of observation");
    out.text("TIME-END", kTimeEnd, "End time of observation");
    out.text("TIMESYS", "TT", "Time system");
    out.integer("MJDREFI", kMjdRef, "MJD reference day (2010-01-01)");
    out.real("MJDREFF", 0.0, "MJD reference (fraction of day)");
    out.text("TIMEUNIT", "s", "Unit of time keywords");
    out.real("TSTART", start, "Start time");
    out.real("TSTOP", stop, "Stop time");
    out.real("TELAPSE", stop - start, "Elapsed time");
    out.real("EXPOSURE", kExposure, "Exposure time");
}

void pointing(FitsWriter& out) {
    out.text("OBJECT", "SYNTH J1000+0212", "Name of the (invented) target");
    out.real("RA_PNT", kRaPointing, "[deg] RA of the pointing");
    out.real("DEC_PNT", kDecPointing, "[deg] Dec of the pointing");
    out.text("RADESYS", "FK5", "Celestial coordinate system");
    out.real("EQUINOX", 2000.0, "Equinox of the coordinates");
}

// Tangent projection with the pointing at (crpix1, crpix2). CDELT1 is negative so RA grows to the
// left; one pixel is 4.122 / 3600 = 0.001145 deg.
void skyWcs(FitsWriter& out, double crpix1, double crpix2) {
    const double degreesPerPixel = kPixelArcsec / 3600.0;
    out.text("CTYPE1", "RA---TAN", "Projection of axis 1");
    out.real("CRPIX1", crpix1, "X axis reference pixel");
    out.real("CRVAL1", kRaPointing, "Coordinate of X reference pixel");
    out.real("CDELT1", -degreesPerPixel, "X axis increment");
    out.text("CUNIT1", "deg", "");
    out.text("CTYPE2", "DEC--TAN", "Projection of axis 2");
    out.real("CRPIX2", crpix2, "Y axis reference pixel");
    out.real("CRVAL2", kDecPointing, "Coordinate of Y reference pixel");
    out.real("CDELT2", degreesPerPixel, "Y axis increment");
    out.text("CUNIT2", "deg", "");
}

// ---------------------------------------------------------------------------
// The spectrum

struct Observed {
    std::vector<float> regionMap;  // kMapSize x kMapSize counts, -1 outside the region
    std::vector<double> counts;    // per channel
    // Sum of the region map. drawChannels draws exactly this many events, so the two TOTCTS
    // keywords agree.
    long total = 0;
};

// Map pixel (column, line) is sky pixel (544 + column, 504 + line). It counts as inside when that
// pixel is at most 50 pixels from the source.
bool insideRegion(long column, long line) {
    const double dx = static_cast<double>(kMapOffsetX + column) - kSourceX;
    const double dy = static_cast<double>(kMapOffsetY + line) - kSourceY;
    return dx * dx + dy * dy <= kRegionRadius * kRegionRadius;
}

// Counts expected in each channel from the source, over the whole sky.
std::vector<double> foldedSource() {
    // Full-sky counts: neither the region nor the PSF enters here. drawRegionMap and drawChannels
    // apply the region share later.
    const std::vector<double> edges = gridEdges(kEnergyBins, kGridStart, kGridStep);
    const double theta = offAxisArcmin();
    std::vector<double> channels(kChannels, 0.0);
    for (long i = 0; i < kEnergyBins; ++i) {
        const double lo = edges[static_cast<std::size_t>(i)], hi = edges[static_cast<std::size_t>(i) + 1];
        // Each bin is evaluated at its midpoint. The area is mirror times filter times vignetting
        // at the source's fixed off-axis angle.
        const double e = 0.5 * (lo + hi);
        const double area = mirrorArea(observedMirror(), e) * filterTransmission(observedFilter(), e) *
                            vignetting(observedVignetting(), e, theta);
        // Expected photons in the bin: flux density times bin width times area times exposure.
        const double photons = photonFlux(e) * (hi - lo) * area * kExposure;
        const MatrixRow row = redistribution(observedResponse(), e);
        // redistribution keeps every row inside channels 0..1023, so the index stays within
        // channels.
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
    // One PSF shape, taken at 1.5 keV and the source's off-axis angle, spreads counts of every
    // energy.
    const auto psf = psfParameters(observedPsf(), 1.5, offAxisArcmin());
    const double psfNorm = psfTotal(psf);
    // Every pixel starts at -1, the outside marker. Only pixels inside the circle are overwritten.
    observed.regionMap.assign(static_cast<std::size_t>(kMapSize * kMapSize), -1.0f);
    RegionExpectation expected;
    for (long line = 0; line < kMapSize; ++line) {
        for (long column = 0; column < kMapSize; ++column) {
            if (!insideRegion(column, line)) continue;
            const double r = std::hypot(kMapOffsetX + column - kSourceX, kMapOffsetY + line - kSourceY);
            // Expected source counts in this pixel: the total times the PSF surface at the pixel
            // centre, over the plane integral. Summed over the circle, this gives the enclosed
            // share of the total.
            const double sourceMean = sourceTotal * psfSurface(psf, r) / psfNorm;
            expected.source += sourceMean;
            // Roughly pi * 50^2 = 7854 pixels lie inside, so the background expectation is near
            // 7854 * 0.02 = 157 counts.
            expected.background += kBackgroundPerPixel;
            // One Poisson draw per inside pixel, row by row. This order fixes where in the
            // sequence drawChannels continues.
            const long n = sequence.poisson(sourceMean + kBackgroundPerPixel);
            observed.regionMap[static_cast<std::size_t>(line * kMapSize + column)] = static_cast<float>(n);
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
        // Background is spread evenly over channels 10..1023, which is 1014 channels, and is zero
        // below them.
        const double background = c >= 10 ? expected.background / static_cast<double>(kChannels - 10) : 0.0;
        // Source part: the folded spectrum, rescaled so it sums to the source counts expected
        // inside the region.
        running += source[static_cast<std::size_t>(c)] / sourceTotal * expected.source + background;
        cumulative[static_cast<std::size_t>(c)] = running;
    }
    observed.counts.assign(kChannels, 0.0);
    for (long event = 0; event < observed.total; ++event) {
        // u is uniform on [0, running). upper_bound returns the first channel whose running sum
        // exceeds u, so each channel is picked in proportion to its share.
        const double u = sequence.uniform() * running;
        const auto channel = std::upper_bound(cumulative.begin(), cumulative.end(), u) - cumulative.begin();
        // Clamps the result to the last channel in case upper_bound returns the end.
        observed.counts[static_cast<std::size_t>(std::min<long>(channel, kChannels - 1))] += 1.0;
    }
}

// The map must be drawn first, since it fixes observed.total; the channels then continue the same
// sequence. Swapping the two steps changes every count written.
Observed observe() {
    const std::vector<double> source = foldedSource();
    double sourceTotal = 0.0;
    for (double c : source) sourceTotal += c;
    // A fixed seed, so every run draws the same counts.
    Sequence sequence(20230514);
    Observed observed;
    const RegionExpectation expected = drawRegionMap(sequence, sourceTotal, observed);
    drawChannels(sequence, source, sourceTotal, expected, observed);
    return observed;
}

// Primary HDU: the region map, as extractors write it.
void writeRegionMap(FitsWriter& out, Observed& observed) {
    // The image is created first, so it becomes the primary HDU and the keywords below go into its
    // header.
    out.floatImage(kMapSize, kMapSize, observed.regionMap);
    sayItIsSynthetic(out, {"Spectrum of an invented point source. The primary image is the region",
                           "map: counts per sky pixel inside the extraction circle, -1 outside."});
    out.text("HDUCLASS", "OGIP", "Format conforms to OGIP standard");
    out.text("HDUCLAS1", "IMAGE", "Extension contains an image");
    out.text("HDUCLAS2", "WMAP", "Extension contains a weighted map");
    out.text("HDUNAME", "WMAP", "");
    out.integer("WMREBIN", 1, "Weighted map rebinning");
    out.integer("X-OFFSET", kMapOffsetX, "First sky X pixel of the map");
    out.integer("Y-OFFSET", kMapOffsetY, "First sky Y pixel of the map");
    // Shifts the full-sky reference pixel by offset - 1, since map pixel 1 is sky pixel 544 on X
    // and 504 on Y. That gives 500.5 - 543 = -42.5 for X and 500.5 - 503 = -2.5 for Y, reference
    // pixels outside the map.
    skyWcs(out, kAxisSkyX + 0.5 - (kMapOffsetX - 1), kAxisSkyY + 0.5 - (kMapOffsetY - 1));
    // The alternate WCS P maps map pixel 1 to sky pixel 544 on X and 504 on Y, one to one.
    out.text("WCSNAMEP", "PHYSICAL", "");
    out.text("CTYPE1P", "X", "Sky X pixel");
    out.real("CRPIX1P", 1.0, "");
    out.real("CRVAL1P", static_cast<double>(kMapOffsetX), "");
    out.real("CDELT1P", 1.0, "");
    out.text("CTYPE2P", "Y", "Sky Y pixel");
    out.real("CRPIX2P", 1.0, "");
    out.real("CRVAL2P", static_cast<double>(kMapOffsetY), "");
    out.real("CDELT2P", 1.0, "");
    out.integer("TOTCTS", observed.total, "Total counts in the map");
    observationTime(out);
    pointing(out);
}

void writeSpectrumTable(FitsWriter& out, const Observed& observed) {
    out.table("SPECTRUM", {{"CHANNEL", "1J", ""}, {"COUNTS", "1J", "count"}});
    std::vector<double> channels(kChannels);
    // Channels are numbered 0..1023, matching TLMIN1 and TLMAX1.
    for (long c = 0; c < kChannels; ++c) channels[static_cast<std::size_t>(c)] = static_cast<double>(c);
    out.column(1, channels);
    out.column(2, observed.counts);
    out.integer("TLMIN1", 0, "Lowest legal channel number");
    out.integer("TLMAX1", kChannels - 1, "Highest legal channel number");
    out.text("TELESCOP", kTelescope, "Mission name");
    out.text("INSTRUME", kInstrument, "Instrument name");
    out.text("FILTER", kFilter, "Filter in use");
    ogipClass(out, "SPECTRUM", "TOTAL", "1.2.1");
    out.text("HDUCLAS3", "COUNT", "PHA data stored as counts");
    out.text("CHANTYPE", "PI", "Channel type");
    out.integer("DETCHANS", kChannels, "Total number of possible channels");
    out.logical("POISSERR", true, "Poissonian errors to be assumed");
    out.integer("STAT_ERR", 0, "No statistical error specified");
    out.integer("SYS_ERR", 0, "No systematic error specified");
    out.integer("GROUPING", 0, "No grouping of the data has been defined");
    out.integer("QUALITY", 0, "No data quality information specified");
    out.real("AREASCAL", 1.0, "Area scaling factor");
    // Region area over the full sky image: pi * 50^2 / 1000^2 = 0.00785.
    out.real("BACKSCAL", kPi * kRegionRadius * kRegionRadius / (kSkySize * kSkySize), "Region area / sky area");
    out.real("CORRSCAL", 1.0, "Correction file scaling factor");
    out.text("BACKFILE", "none", "Associated background file");
    out.text("CORRFILE", "none", "Associated correction file");
    out.text("RESPFILE", "none", "Associated response matrix");
    out.text("ANCRFILE", "none", "Associated ancillary response");
    out.integer("TOTCTS", observed.total, "Total counts in the spectrum");
    observationTime(out);
    pointing(out);
}

// One stretch of good time per orbit.
void writeGoodTimes(FitsWriter& out) {
    // Intervals start every 6000 s from TSTART and each lasts kExposure / 7, so their lengths add
    // up to EXPOSURE up to rounding.
    const double start = missionTime(kObservationDate, kStartSeconds);
    std::vector<double> starts, stops;
    for (int orbit = 0; orbit < kOrbits; ++orbit) {
        starts.push_back(start + orbit * kOrbitSpacing);
        stops.push_back(starts.back() + kExposure / kOrbits);
    }
    out.table("GTI", {{"START", "1D", "s"}, {"STOP", "1D", "s"}});
    out.column(1, starts);
    out.column(2, stops);
    out.text("HDUCLASS", "OGIP", "Format conforms to OGIP standard");
    out.text("HDUCLAS1", "GTI", "Extension contains good time intervals");
    out.text("HDUCLAS2", "STANDARD", "");
    out.text("TELESCOP", kTelescope, "Mission name");
    out.text("INSTRUME", kInstrument, "Instrument name");
    out.integer("MJDREFI", kMjdRef, "MJD reference day (2010-01-01)");
    out.real("MJDREFF", 0.0, "MJD reference (fraction of day)");
    out.text("TIMESYS", "TT", "Time system");
    out.text("TIMEUNIT", "s", "Unit of time keywords");
}

// The extraction circle; the task reads X and Y as columns 1 and 2.
void writeRegion(FitsWriter& out) {
    out.table("REG00101", {{"X", "1D", "pixel"},
                           {"Y", "1D", "pixel"},
                           {"SHAPE", "16A", ""},
                           {"R", "1D", "pixel"},
                           {"ROTANG", "1D", "degree"},
                           {"COMPONENT", "1I", ""}});
    out.column(1, std::vector<double>{kSourceX});
    out.column(2, std::vector<double>{kSourceY});
    out.column(3, std::vector<std::string>{"CIRCLE"});
    out.column(4, std::vector<double>{kRegionRadius});
    out.column(5, std::vector<double>{0.0});
    // COMPONENT is 1I; CFITSIO converts the double 1.0 to an integer as it writes.
    out.column(6, std::vector<double>{1.0});
    out.text("HDUCLASS", "ASC", "Region extension");
    out.text("HDUCLAS1", "REGION", "Region extension");
    out.text("HDUCLAS2", "STANDARD", "Region extension");
    out.text("HDUVERS", "1.0.0", "");
    out.text("MTYPE1", "SKY", "");
    out.text("MFORM1", "X,Y", "");
    out.text("TELESCOP", kTelescope, "Mission name");
    out.text("INSTRUME", kInstrument, "Instrument name");
}

void writeSpectrum(const std::string& path) {
    // The observation is simulated before the file is opened, so an exception here leaves no
    // spectrum file behind.
    Observed observed = observe();
    FitsWriter out(path);
    // HDU order: the region map as primary, then SPECTRUM, GTI and REG00101 as extensions 1 to 3.
    writeRegionMap(out, observed);
    writeSpectrumTable(out, observed);
    writeGoodTimes(out);
    writeRegion(out);
    out.close();
}

// ---------------------------------------------------------------------------
// The exposure map: flat in the middle, falling smoothly toward the edges.

void writeExposureMap(const std::string& path) {
    // Seconds per sky pixel: kExposure at the axis, times 1 / (1 + (r / 560)^8). That is 0.99 of
    // full at r = 300, 0.71 at r = 500 on the image edge, and half at r = 560.
    std::vector<float> pixels(static_cast<std::size_t>(kSkySize * kSkySize));
    for (long y = 0; y < kSkySize; ++y) {
        for (long x = 0; x < kSkySize; ++x) {
            const double r = std::hypot(x - kAxisSkyX, y - kAxisSkyY);
            pixels[static_cast<std::size_t>(y * kSkySize + x)] =
                static_cast<float>(kExposure / (1.0 + std::pow(r / 560.0, 8)));
        }
    }
    FitsWriter out(path);
    out.floatImage(kSkySize, kSkySize, pixels);
    sayItIsSynthetic(out, {"Exposure map of the example observation, seconds per sky pixel,",
                           "without vignetting."});
    out.text("HDUCLASS", "OGIP", "Format conforms to OGIP standard");
    out.text("HDUCLAS1", "IMAGE", "Extension contains an image");
    out.text("HDUCLAS2", "EXPOSURE", "Exposure map");
    out.text("BUNIT", "s", "Unit of the pixel values");
    out.logical("VIGNAPP", false, "Vignetting not applied");
    // The reference pixel is 500.5 on both axes, with no map offset.
    skyWcs(out, kAxisSkyX + 0.5, kAxisSkyY + 0.5);
    observationTime(out);
    pointing(out);
    out.close();
}

// ---------------------------------------------------------------------------
// Calibration files

void writeMatrix(FitsWriter& out, const ResponseModel& model, const Calibration& cal) {
    // Uses the same grid and midpoints as foldedSource. The file for version 2, the observed
    // response, therefore holds exactly the rows the spectrum was folded with.
    const std::vector<double> edges = gridEdges(kEnergyBins, kGridStart, kGridStep);
    std::vector<MatrixRow> rows;
    std::size_t widest = 0;
    long elements = 0;
    for (long i = 0; i < kEnergyBins; ++i) {
        const double e = 0.5 * (edges[static_cast<std::size_t>(i)] + edges[static_cast<std::size_t>(i) + 1]);
        rows.push_back(redistribution(model, e));
        widest = std::max(widest, rows.back().values.size());
        elements += static_cast<long>(rows.back().values.size());
    }
    // A variable-length double column, declared with the longest row as its maximum length.
    const std::string matrixForm = "PE(" + std::to_string(widest) + ")";
    out.table("MATRIX", {{"ENERG_LO", "1E", "keV"},
                         {"ENERG_HI", "1E", "keV"},
                         {"N_GRP", "1I", ""},
                         {"F_CHAN", "1J", ""},
                         {"N_CHAN", "1J", ""},
                         {"MATRIX", matrixForm.c_str(), ""}});
    // ENERG_LO is every edge but the last; ENERG_HI is every edge but the first.
    out.column(1, std::vector<double>(edges.begin(), edges.end() - 1));
    out.column(2, std::vector<double>(edges.begin() + 1, edges.end()));
    // One channel group per row, since redistribution returns a single contiguous block.
    std::vector<double> groups(rows.size(), 1.0), first, count;
    for (const MatrixRow& row : rows) {
        first.push_back(static_cast<double>(row.firstChannel));
        count.push_back(static_cast<double>(row.values.size()));
    }
    out.column(3, groups);
    out.column(4, first);
    out.column(5, count);
    // Each MATRIX row is written on its own, with 1-based row numbers, and its length becomes the
    // row's array length.
    for (std::size_t i = 0; i < rows.size(); ++i) out.cell(6, static_cast<long>(i) + 1, rows[i].values);
    out.text("TELESCOP", kTelescope, "Mission name");
    out.text("INSTRUME", kInstrument, "Instrument name");
    out.text("FILTER", "NONE", "Filter");
    ogipClass(out, "RESPONSE", "RSP_MATRIX", "1.3.0");
    out.text("HDUCLAS3", "REDIST", "Photon redistribution matrix only");
    out.text("CHANTYPE", "PI", "Channel type");
    out.integer("DETCHANS", kChannels, "Total number of detector channels");
    // F_CHAN, column 4, counts channels from 0.
    out.integer("TLMIN4", 0, "First channel in the response");
    out.integer("TLMAX4", kChannels - 1, "Last channel in the response");
    out.real("LO_THRES", kMatrixThreshold, "Lower threshold of the stored elements");
    out.integer("NUMGRP", static_cast<long>(rows.size()), "Total number of channel groups");
    out.integer("NUMELT", elements, "Total number of response elements");
    out.real("READNOIS", model.readNoise, "[electron] read noise of the line model");
    // The CALDB keywords go last, into the MATRIX header, which is still the current HDU.
    caldbKeywords(out, cal);
}

void writeChannelBounds(FitsWriter& out, const Calibration& cal) {
    out.table("EBOUNDS", {{"CHANNEL", "1J", ""}, {"E_MIN", "1E", "keV"}, {"E_MAX", "1E", "keV"}});
    std::vector<double> channel, lo, hi;
    for (long c = 0; c < kChannels; ++c) {
        channel.push_back(static_cast<double>(c));
        // The same 10 eV channel edges that redistribution integrates over.
        lo.push_back(c * kChannelWidth);
        hi.push_back((c + 1) * kChannelWidth);
    }
    out.column(1, channel);
    out.column(2, lo);
    out.column(3, hi);
    out.text("TELESCOP", kTelescope, "Mission name");
    out.text("INSTRUME", kInstrument, "Instrument name");
    out.text("FILTER", "NONE", "Filter");
    ogipClass(out, "RESPONSE", "EBOUNDS", "1.2.0");
    out.text("CHANTYPE", "PI", "Channel type");
    out.integer("DETCHANS", kChannels, "Total number of detector channels");
    caldbKeywords(out, cal);
}

// One file holding two datasets: MATRIX is extension 1 and EBOUNDS extension 2. This is why
// writeCaldb gives the EBOUNDS row extension number 2.
void writeResponse(const std::string& path, const ResponseModel& model, const Calibration& matrixCal,
                   const Calibration& eboundsCal) {
    FitsWriter out(path);
    out.emptyPrimary();
    sayItIsSynthetic(out, {"Redistribution matrix: Gaussian lines of silicon CCD width."});
    writeMatrix(out, model, matrixCal);
    writeChannelBounds(out, eboundsCal);
    out.close();
}

// Energies (eV) of a tabulated curve: every 10 eV from 100 eV to 10 keV, plus a
// point just below each edge so that interpolation keeps the edge sharp.
std::vector<double> curveEnergies(const std::vector<double>& edgesKeV) {
    // First 991 grid points from 100 to 10000 eV, then two points per edge; for 2.206 keV these
    // are 2205.95 and 2206 eV.
    std::vector<double> energies;
    for (int e = 100; e <= 10000; e += 10) energies.push_back(e);
    for (double edge : edgesKeV) {
        energies.push_back(edge * 1000.0 - 0.05);
        energies.push_back(edge * 1000.0);
    }
    // Sorting merges the edge points into the grid; unique then drops exact repeats, such as an
    // edge that falls on the 10 eV grid.
    std::sort(energies.begin(), energies.end());
    energies.erase(std::unique(energies.begin(), energies.end()), energies.end());
    return energies;
}

// Curve maps an energy in keV to the tabulated value. The ENERGY column is in eV, hence the
// division by 1000 in the loop.
template <typename Curve>
void writeCurve(const std::string& path, const Calibration& cal, const char* valueColumn,
                const char* unit, const std::vector<double>& edgesKeV, Curve curve,
                const std::string& what) {
    const std::vector<double> energies = curveEnergies(edgesKeV);
    std::vector<double> values;
    for (double e : energies) values.push_back(curve(e / 1000.0));
    FitsWriter out(path);
    out.emptyPrimary();
    sayItIsSynthetic(out, {what});
    // The extension name comes from the dataset: EFFAREA or TRANSMISSION.
    out.table(cal.extension.c_str(), {{"ENERGY", "1E", "eV"}, {valueColumn, "1E", unit}});
    out.column(1, energies);
    out.column(2, values);
    out.text("TELESCOP", kTelescope, "Mission name");
    out.text("INSTRUME", kInstrument, "Instrument name");
    // Only the filter curve names the THIN filter; the mirror area is written with NONE.
    out.text("FILTER", cal.codeName == "FTRANS" ? kFilter : "NONE", "Filter");
    ogipClass(out, "RESPONSE", cal.codeName == "FTRANS" ? "FTRANS" : "EFF_AREA", "1.0.0");
    caldbKeywords(out, cal);
    out.close();
}

void writeVignetting(const std::string& path, const Calibration& cal, const VignettingModel& model) {
    FitsWriter out(path);
    out.emptyPrimary();
    sayItIsSynthetic(out, {"Vignetting: factor = 1 - theta^2 (PAR1^(E/eV) PAR0 + PAR2),",
                           "theta in arcmin."});
    // A single row of three coefficients. PAR0 and PAR2 are per arcmin squared and PAR1 has no
    // unit.
    out.table("VIG_COEF", {{"PAR0", "1D", "arcmin**(-2)"}, {"PAR1", "1D", ""}, {"PAR2", "1D", "arcmin**(-2)"}});
    out.column(1, std::vector<double>{model.par0});
    out.column(2, std::vector<double>{model.par1});
    out.column(3, std::vector<double>{model.par2});
    out.text("TELESCOP", kTelescope, "Mission name");
    out.text("INSTRUME", kInstrument, "Instrument name");
    ogipClass(out, "RESPONSE", "VIGNET", "1.0.0");
    caldbKeywords(out, cal);
    out.close();
}

void writePsf(const std::string& path, const Calibration& cal, const PsfModel& model) {
    FitsWriter out(path);
    out.emptyPrimary();
    sayItIsSynthetic(out, {"PSF: two King profiles, each parameter p = COEF0 + COEF1 theta",
                           "+ COEF2 E + COEF3 E theta (theta in arcmin, E in keV); rows N1, RC1,",
                           "BETA1, N2, RC2, BETA2; core radii in sky pixels."});
    out.table("PSF_COEF",
              {{"COEF0", "1D", ""}, {"COEF1", "1D", ""}, {"COEF2", "1D", ""}, {"COEF3", "1D", ""}, {"PARAM", "8A", ""}});
    // Transposes coef: column COEFk holds element k of each of the six rows. Table row i is then
    // the parameter named kPsfParameterNames[i].
    for (int k = 0; k < 4; ++k) {
        std::vector<double> values;
        for (const auto& row : model.coef) values.push_back(row[static_cast<std::size_t>(k)]);
        out.column(k + 1, values);
    }
    out.column(5, std::vector<std::string>(kPsfParameterNames.begin(), kPsfParameterNames.end()));
    out.text("TELESCOP", kTelescope, "Mission name");
    out.text("INSTRUME", kInstrument, "Instrument name");
    ogipClass(out, "RESPONSE", "PSF", "1.0.0");
    caldbKeywords(out, cal);
    out.close();
}

void writeInputArf(const std::string& path, const Calibration& cal, const MirrorModel& mirror,
                   const FilterModel& filter) {
    // Bins of 20 eV from 0.1 to 10.0 keV, each valued at its midpoint. No vignetting is applied,
    // since this ARF is on-axis.
    const std::vector<double> edges = gridEdges(kArfBins, kGridStart, kArfStep);
    std::vector<double> area;
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        const double e = 0.5 * (edges[i] + edges[i + 1]);
        area.push_back(mirrorArea(mirror, e) * filterTransmission(filter, e));
    }
    FitsWriter out(path);
    out.emptyPrimary();
    sayItIsSynthetic(out, {"On-axis ancillary response: mirror area times filter transmission."});
    out.table("SPECRESP", {{"ENERG_LO", "1E", "keV"}, {"ENERG_HI", "1E", "keV"}, {"SPECRESP", "1E", "cm**2"}});
    out.column(1, std::vector<double>(edges.begin(), edges.end() - 1));
    out.column(2, std::vector<double>(edges.begin() + 1, edges.end()));
    out.column(3, area);
    out.text("TELESCOP", kTelescope, "Mission name");
    out.text("INSTRUME", kInstrument, "Instrument name");
    out.text("FILTER", kFilter, "Filter");
    ogipClass(out, "RESPONSE", "SPECRESP", "1.1.0");
    caldbKeywords(out, cal);
    out.close();
}

// ---------------------------------------------------------------------------
// The CALDB tree

Calibration entry(const char* codeName, const char* extension, const char* calClass, const char* subdir,
                  const std::string& fileName, const Date& validFrom, const std::string& added,
                  const char* boundary, const std::string& description) {
    // quality and extensionNumber keep their defaults, 0 and 1, unless the caller sets them
    // afterwards.
    Calibration cal;
    cal.codeName = codeName;
    cal.extension = extension;
    cal.calClass = calClass;
    cal.directory = kDataDir + "/" + subdir;
    cal.fileName = fileName;
    cal.validFrom = validFrom;
    cal.added = added;
    cal.boundary = boundary;
    cal.description = description;
    return cal;
}

// CAL_CBD is declared 630A70: nine strings of 70 characters each, which matches this count.
constexpr std::size_t kBoundaryCells = 9;

// Rows are taken by value, so the sort works on a copy. The sort compares the added strings, which
// are ISO dates and so order like dates. stable_sort keeps the writeCaldb order among equal dates,
// such as each MATRIX row before its EBOUNDS row.
void writeIndex(const std::string& path, std::vector<Calibration> rows) {
    // Rows in the order they were entered, as a CALDB index grows.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Calibration& a, const Calibration& b) { return a.added < b.added; });
    FitsWriter out(path);
    out.emptyPrimary();
    sayItIsSynthetic(out, {"Calibration index of the example CALDB."});
    // This order fixes the column numbers, 1 to 18, used by the writes below.
    out.table("CIF", {{"TELESCOP", "10A", ""}, {"INSTRUME", "10A", ""}, {"DETNAM", "20A", ""},
                      {"FILTER", "10A", ""},   {"CAL_DEV", "20A", ""},  {"CAL_DIR", "70A", ""},
                      {"CAL_FILE", "40A", ""}, {"CAL_CLAS", "3A", ""},  {"CAL_DTYP", "4A", ""},
                      {"CAL_CNAM", "20A", ""}, {"CAL_CBD", "630A70", ""}, {"CAL_XNO", "1I", ""},
                      {"CAL_VSD", "10A", ""},  {"CAL_VST", "8A", ""},   {"REF_TIME", "1D", "d"},
                      {"CAL_QUAL", "1I", ""},  {"CAL_DATE", "10A", ""}, {"CAL_DESC", "70A", ""}});
    std::vector<std::string> telescope, instrument, detnam, filter, device, dir, file, calClass, type,
        codeName, start, startTime, added, description;
    std::vector<double> xno, refTime, quality;
    for (const Calibration& cal : rows) {
        telescope.push_back(kTelescope);
        instrument.push_back(kInstrument);
        detnam.push_back("NONE");
        // Only the filter transmission and ARF rows name the THIN filter.
        filter.push_back(cal.codeName == "FTRANS" || cal.codeName == "SPECRESP" ? kFilter : "NONE");
        device.push_back("ONLINE");
        dir.push_back(cal.directory);
        file.push_back(cal.fileName);
        calClass.push_back(cal.calClass);
        type.push_back("DATA");
        codeName.push_back(cal.codeName);
        xno.push_back(cal.extensionNumber);
        start.push_back(isoDate(cal.validFrom));
        startTime.push_back("00:00:00");
        // REF_TIME is the MJD at which validity starts; 2018-01-01 gives 58119.
        refTime.push_back(static_cast<double>(mjd(cal.validFrom)));
        quality.push_back(cal.quality);
        added.push_back(cal.added);
        description.push_back(cal.description);
    }
    out.column(1, telescope);
    out.column(2, instrument);
    out.column(3, detnam);
    out.column(4, filter);
    out.column(5, device);
    out.column(6, dir);
    out.column(7, file);
    out.column(8, calClass);
    out.column(9, type);
    out.column(10, codeName);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Every row fills all nine cells: its own boundary first, NONE in the rest.
        std::vector<std::string> boundary(kBoundaryCells, "NONE");
        boundary[0] = rows[i].boundary;
        out.cell(11, static_cast<long>(i) + 1, boundary);
    }
    out.column(12, xno);
    out.column(13, start);
    out.column(14, startTime);
    out.column(15, refTime);
    out.column(16, quality);
    out.column(17, added);
    out.column(18, description);
    out.text("CIFVERSN", "1.1", "Version of CIF format");
    out.text("CALDBVER", "zor20250110", "CALDB version");
    out.close();
}

// Writes each dataset file while building its index row, then writes the index. It returns every
// path in the order written, with the index last.
std::vector<std::string> writeCaldb(const fs::path& root) {
    std::vector<Calibration> index;
    std::vector<std::string> written;
    // Creates the dataset's directory under root, records the full path, and returns it for the
    // writer.
    auto place = [&](const Calibration& cal) {
        const fs::path dir = root / cal.directory;
        fs::create_directories(dir);
        written.push_back((dir / cal.fileName).string());
        return written.back();
    };

    for (const ResponseVersion& v : kResponses) {
        // The MATRIX and EBOUNDS rows both point at this one file name, at extensions 1 and 2.
        const std::string name = fileFor("rmf", v.validFrom, v.version, "rmf");
        Calibration matrix = entry("RESPMAT", "MATRIX", "CPF", "cpf/rmf", name, v.validFrom, v.added,
                                   "NONE", "Redistribution matrix, thin filter, all grades");
        Calibration ebounds = entry("EBOUNDS", "EBOUNDS", "CPF", "cpf/rmf", name, v.validFrom, v.added,
                                    "NONE", "Channel energy bounds");
        ebounds.extensionNumber = 2;
        writeResponse(place(matrix), v.model, matrix, ebounds);
        index.push_back(matrix);
        index.push_back(ebounds);
    }
    for (const MirrorVersion& v : kMirrors) {
        Calibration cal = entry("EFFAREA", "EFFAREA", "BCF", "bcf/effarea",
                                fileFor("effarea", v.validFrom, v.version, "fits"), v.validFrom, v.added,
                                "THETA(0)arcmin", "Mirror on-axis effective area");
        // A local copy that the lambda captures by reference. writeCurve calls the lambda before
        // it returns.
        const MirrorModel model = v.model;
        // The gold edges are passed so the tabulated area keeps its steps.
        writeCurve(place(cal), cal, "AREA", "cm**2", {kGoldM5, kGoldM3},
                   [&](double e) { return mirrorArea(model, e); }, "Mirror on-axis effective area.");
        index.push_back(cal);
    }
    for (const FilterVersion& v : kFilters) {
        Calibration cal = entry("FTRANS", "TRANSMISSION", "BCF", "bcf/ftrans",
                                fileFor("ftrans", v.validFrom, v.version, "fits"), v.validFrom, v.added,
                                "FILTER(THIN)", v.description);
        // Filter rows are the only ones whose quality can differ from 0; version 1 passes 5 to
        // CAL_QUAL.
        cal.quality = v.quality;
        const FilterModel model = v.model;
        writeCurve(place(cal), cal, "TRANSMIS", "", {kCarbonK.energy, kOxygenK.energy, kAluminiumK.energy},
                   [&](double e) { return filterTransmission(model, e); }, "Filter transmission.");
        index.push_back(cal);
    }
    for (const VignettingVersion& v : kVignettings) {
        Calibration cal = entry("VIG", "VIG_COEF", "BCF", "bcf/vign", fileFor("vign", v.validFrom, v.version, "fits"),
                                v.validFrom, v.added, "NONE", "Vignetting coefficients");
        writeVignetting(place(cal), cal, v.model);
        index.push_back(cal);
    }
    for (const PsfVersion& v : kPsfs) {
        Calibration cal = entry("PSF", "PSF_COEF", "BCF", "bcf/psf", fileFor("psf", v.validFrom, v.version, "fits"),
                                v.validFrom, v.added, "NONE", "PSF King profile coefficients");
        writePsf(place(cal), cal, v.model);
        index.push_back(cal);
    }
    for (const ArfVersion& v : kArfs) {
        Calibration cal = entry("SPECRESP", "SPECRESP", "CPF", "cpf/arf", fileFor("arf", v.validFrom, v.version, "arf"),
                                v.validFrom, v.added, "THETA(0)arcmin", "On-axis ancillary response");
        // Builds the ARF from the same mirror and filter models as the files it combines, picked
        // by the indices in kArfs.
        writeInputArf(place(cal), cal, kMirrors[v.mirror].model, kFilters[v.filter].model);
        index.push_back(cal);
    }

    // The index sits under velkanor/zor beside the data tree, and its CAL_DIR entries are relative
    // to root.
    const fs::path indexDir = root / "velkanor" / "zor";
    fs::create_directories(indexDir);
    written.push_back((indexDir / "caldb.indx").string());
    // writeIndex receives 21 rows: two per response version and one for each other version.
    writeIndex(written.back(), index);
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    // An empty argument is rejected too. Exit status 2 means bad usage; 1 means a failure while
    // writing.
    if (argc != 2 || argv[1][0] == '\0') {
        std::cerr << "usage: zormkarf-example OUT\n"
                     "writes the synthetic example observation and its CALDB tree into OUT\n";
        return 2;
    }
    try {
        const fs::path out = argv[1];
        // Creates the output directory if it is missing. FitsWriter overwrites files that already
        // have the same names.
        fs::create_directories(out);
        std::vector<std::string> written;
        written.push_back((out / "spectrum.pha").string());
        writeSpectrum(written.back());
        written.push_back((out / "expmap.fits").string());
        writeExposureMap(written.back());
        for (const std::string& path : writeCaldb(out / "caldb")) written.push_back(path);
        // Paths are printed only once every file has been written. After an exception nothing is
        // printed, though files written earlier stay on disk.
        for (const std::string& path : written) std::cout << "wrote " << path << '\n';
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "zormkarf-example: " << error.what() << '\n';
        return 1;
    }
}
