/*
 * Turns the example's Gregorian dates into day counts, MJD, mission seconds and text, and derives
 * the source's off-axis angle and regular grid edges from the constants of mission.h.
 */
#include "mission.h"

#include <cmath>
#include <cstdio>

namespace example {

namespace {

// Days since 1970-01-01 of a Gregorian date.
long daysFromCivil(const Date& date) {
    // Years count from March so that the leap day ends a year; 1970-01-01 gives y 1969, era 4,
    // yearOfEra 369, dayOfYear 306 and dayOfEra 135080, and 584388 + 135080 - 719468 = 0.
    const int y = date.year - (date.month <= 2 ? 1 : 0);
    // Subtracting 399 rounds negative years down to their 400-year era.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yearOfEra = y - era * 400;
    const long dayOfYear = (153L * (date.month + (date.month > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
    const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

constexpr long kMjdOfUnixEpoch = 40587;

}  // namespace

long mjd(const Date& date) { return daysFromCivil(date) + kMjdOfUnixEpoch; }

std::string isoDate(const Date& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
    return text;
}

std::string dateStamp(const Date& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", date.year, date.month, date.day);
    return text;
}

std::string clockTime(double secondsOfDay) {
    // Rounds to the nearest second; hours are not wrapped at 24.
    const long seconds = std::lround(secondsOfDay);
    char text[64];
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

double missionTime(const Date& date, double secondsOfDay) {
    // Whole days since MJD 55197 times 86400, with no leap seconds; 2023-05-14 at 08:30 gives 4881
    // days, 421749000 s.
    return static_cast<double>(mjd(date) - kMjdRef) * 86400.0 + secondsOfDay;
}

double offAxisArcmin() {
    // Source minus bore sight in RAW pixels: dx 103.37, dy 63.81, about 121.5 pixels or 8.35
    // arcmin.
    const double dx = kSourceX - kSkyMinusRawX - kBoresightRawX;
    const double dy = kSourceY - kSkyMinusRawY - kBoresightRawY;
    return std::sqrt(dx * dx + dy * dy) * kPixelArcsec / 60.0;
}

std::vector<double> gridEdges(long bins, double start, double step) {
    std::vector<double> edges(static_cast<std::size_t>(bins) + 1);
    // Each edge comes from its index rather than a running sum, so rounding does not build up;
    // 3300 bins from 0.1 by 0.003 end at 10.0.
    for (std::size_t i = 0; i < edges.size(); ++i) edges[i] = start + static_cast<double>(i) * step;
    return edges;
}

}  // namespace example
