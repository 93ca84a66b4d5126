// The calibration files of the example CALDB, each tabulating one model.
#ifndef ZOR_EXAMPLE_CALIBRATION_H
#define ZOR_EXAMPLE_CALIBRATION_H

#include "mission.h"
#include "models.h"

#include <string>

namespace example {

// One dataset of the CALDB: a row of the index, and the keywords its file carries.
struct Calibration {
    std::string codeName;
    std::string extension;  // extension the file holds
    std::string calClass;   // BCF basic or CPF product file
    std::string directory;  // relative to the CALDB root
    std::string fileName;
    int extensionNumber = 1;
    Date validFrom;
    int quality = 0;  // 0 good, 5 superseded
    std::string added;  // date the row was entered
    std::string boundary;
    std::string description;
};

// The response matrix file: MATRIX (`matrixCal`), then EBOUNDS (`eboundsCal`).
void writeResponse(const std::string& path, const ResponseModel& model, const Calibration& matrixCal,
                   const Calibration& eboundsCal);
void writeMirrorArea(const std::string& path, const Calibration& cal, const MirrorModel& model);
void writeFilterTransmission(const std::string& path, const Calibration& cal, const FilterModel& model);
void writeVignetting(const std::string& path, const Calibration& cal, const VignettingModel& model);
void writePsf(const std::string& path, const Calibration& cal, const PsfModel& model);
// The on-axis input ARF of a mirror and a filter.
void writeInputArf(const std::string& path, const Calibration& cal, const MirrorModel& mirror,
                   const FilterModel& filter);

}  // namespace example

#endif
