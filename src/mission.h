// Whether the spectrum and the calibration it is given are of one mission.
#ifndef ZOR_MISSION_H
#define ZOR_MISSION_H

#include "ZORMISC.h"

#include <fitsio.h>

#include <string>

// REQUIRES: `file` is open at an HDU.
// TELESCOP and INSTRUME of the current HDU, each taken from the primary
// header when the current one has none. The file is left at the current HDU.
Mission missionOf(fitsfile* file);

// REQUIRES: the spectrum's mission is in the working set (readPhaKeyWords).
// When `calibration` names a TELESCOP or INSTRUME that the spectrum names
// otherwise (letter case and trailing blanks aside), logs one WARN line of
// `function` naming both, the calibration `file` and `where` its mission
// was read; once in a run for each calibration mission. The run goes on.
void warnOtherMission(const char* function, const std::string& file, const Mission& calibration,
                      const char* where);

// REQUIRES: `file` is the calibration, open at the extension read.
// warnOtherMission() for the mission of a calibration: the CALDB index row's
// `fromIndex` when it names one, else the file's own header.
void warnOtherCalibrationMission(const char* function, const std::string& name, const Mission& fromIndex,
                                 fitsfile* file);

#endif
