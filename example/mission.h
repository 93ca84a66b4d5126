// The invented mission of the example: dates and mission time, the instrument,
// the observation and the energy grids.
#ifndef ZOR_EXAMPLE_MISSION_H
#define ZOR_EXAMPLE_MISSION_H

#include <string>
#include <vector>

namespace example {

constexpr double kPi = 3.141592653589793;

struct Date {
    int year, month, day;
};

long mjd(const Date& date);
std::string isoDate(const Date& date);    // YYYY-MM-DD
std::string dateStamp(const Date& date);  // YYYYMMDD, as in calibration file names

// ---- the synthetic instrument and observation ----

constexpr char kTelescope[] = "VELKANOR";
constexpr char kInstrument[] = "ZOR";
constexpr char kFilter[] = "THIN";

// Mission time counts seconds from 2010-01-01 00:00:00 TT (MJD 55197).
constexpr long kMjdRef = 55197;

double missionTime(const Date& date, double secondsOfDay);

// When an observation ran: the day and second of day of its start and end.
struct Span {
    Date startDate;
    double startSeconds;
    Date endDate;
    double endSeconds;
};

std::string clockTime(double secondsOfDay);  // hh:mm:ss

const Date kObservationDate{2023, 5, 14};
constexpr double kStartSeconds = 8 * 3600.0 + 30 * 60.0;
constexpr double kEndSeconds = 20 * 3600.0 + 10 * 60.0;
const Span kObservation{kObservationDate, kStartSeconds, kObservationDate, kEndSeconds};
// A later pointing at the same source, as long, from 2024-03-03 22:03:20 to
// 2024-03-04 09:43:20: its spectrum carries the dates in the combined form.
const Span kLaterObservation{{2024, 3, 3}, 22 * 3600.0 + 3 * 60.0 + 20.0, {2024, 3, 4},
                             9 * 3600.0 + 43 * 60.0 + 20.0};
constexpr double kExposure = 39216.0;  // seconds of good time: 7 orbits of 5602.2857 s
constexpr int kOrbits = 7;
constexpr double kOrbitSpacing = 6000.0;

constexpr double kRaPointing = 150.1163;
constexpr double kDecPointing = 2.2058;

// Detector (RAW) and sky pixels are both 4.122 arcsec; the bore sight lies at RAW
// (297, 286) and on the sky at (500, 500), with no roll, so sky = RAW + (203, 214).
constexpr double kPixelArcsec = 4.122;
constexpr double kBoresightRawX = 297.0, kBoresightRawY = 286.0;
constexpr double kSkyMinusRawX = 203.0, kSkyMinusRawY = 214.0;
constexpr double kAxisSkyX = 500.0, kAxisSkyY = 500.0;
constexpr long kSkySize = 1000;

// The source and its circular extraction region, in sky pixels.
constexpr double kSourceX = 603.37, kSourceY = 563.81;
constexpr double kRegionRadius = 50.0;
constexpr long kMapSize = 120;
constexpr long kMapOffsetX = 544, kMapOffsetY = 504;  // sky pixel of map pixel (0, 0)

// Losses of the second exposure map, both through the region: a bad column at
// sky x 590 and a chip gap, sky rows 575 to 580, with no exposure.
constexpr long kBadColumnSkyX = 590;
constexpr long kChipGapSkyY = 575, kChipGapRows = 6;

// Distance of the source from the bore sight.
double offAxisArcmin();

// Spectral channels: 1024 PI channels of 10 eV from 0 keV.
constexpr long kChannels = 1024;
constexpr double kChannelWidth = 0.010;  // keV

// Response energy grid: 3300 bins of 3 eV from 0.1 to 10.0 keV.
constexpr long kEnergyBins = 3300;
constexpr double kGridStart = 0.1, kGridStep = 0.003;  // keV

// Input ARF grid: 495 bins of 20 eV over the same range.
constexpr long kArfBins = 495;
constexpr double kArfStep = 0.020;

// The bins + 1 edges of a regular grid.
std::vector<double> gridEdges(long bins, double start, double step);

}  // namespace example

#endif
