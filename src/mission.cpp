/*
 * Reads the TELESCOP and INSTRUME of a FITS header, and warns when a calibration file names a
 * different mission from the spectrum. missionOf falls back to the primary header when the current
 * HDU lacks a keyword. warnOtherMission compares the spectrum's mission with the calibration's and
 * keeps a list of the missions already warned about in the working set.
 * warnOtherCalibrationMission takes the calibration's mission from its index row when the row has
 * one, and otherwise from the file.
 */
#include "mission.h"

#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "fitsfile.h"
#include "report.h"

#include <algorithm>

Mission missionOf(fitsfile* file) {
    Mission mission;
    int here = 0;
    // The current HDU number, with 1 meaning the primary header.
    ffghdn(file, &here);
    for (auto [name, value] : {std::make_pair("TELESCOP", &mission.telescope),
                               std::make_pair("INSTRUME", &mission.instrument)}) {
        // A keyword found here, or a current HDU that is already the primary, needs no second
        // read.
        if (readTextKeyword(file, name, *value) || here == 1) continue;
        int status = 0, type = 0;
        // Status is reset for each keyword, so a failed move does not stop the next one, and the
        // second move restores the caller's HDU.
        ffmahd(file, 1, &type, &status);
        readTextKeyword(file, name, *value);
        ffmahd(file, here, &type, &status);
    }
    return mission;
}

namespace {

bool differ(const std::string& spectrum, const std::string& calibration) {
    return !spectrum.empty() && !calibration.empty() && !valueIs(spectrum.c_str(), calibration.c_str());
}

std::string shown(const std::string& value) { return value.empty() ? std::string("(none)") : value; }

}  // namespace

void warnOtherMission(const char* function, const std::string& file, const Mission& calibration,
                      const char* where) {
    MkarfGlobal& g = mkarf_global;
    const Mission& spectrum = g.mission;
    // An empty value on either side never counts as a difference, so a calibration that names
    // neither keyword raises no warning.
    if (!differ(spectrum.telescope, calibration.telescope) && !differ(spectrum.instrument, calibration.instrument))
        return;
    const auto same = [&](const Mission& m) {
        return valueIs(m.telescope.c_str(), calibration.telescope.c_str()) &&
               valueIs(m.instrument.c_str(), calibration.instrument.c_str());
    };
    // Warned missions are matched by value, so the same calibration mission read from two files
    // warns only once.
    if (std::any_of(g.missions_warned.begin(), g.missions_warned.end(), same)) return;
    g.missions_warned.push_back(calibration);
    logWarning(function,
            concat("Spectrum ", mkarf_param.phafile, " File is of TELESCOP ", shown(spectrum.telescope),
                   ", INSTRUME ", shown(spectrum.instrument), "; calibration ", file, " File is of TELESCOP ",
                   shown(calibration.telescope), ", INSTRUME ", shown(calibration.instrument), " (", where,
                   ")"));
}

void warnOtherCalibrationMission(const char* function, const std::string& name, const Mission& fromIndex,
                                 fitsfile* file) {
    if (!fromIndex.telescope.empty() || !fromIndex.instrument.empty())
        warnOtherMission(function, name, fromIndex, "its CALDB index row");
    else
        warnOtherMission(function, name, missionOf(file), "its header");
}
