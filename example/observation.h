// The files of the example observation.
#ifndef ZOR_EXAMPLE_OBSERVATION_H
#define ZOR_EXAMPLE_OBSERVATION_H

#include "mission.h"

#include <string>

namespace example {

// How the start and end are written: DATE-OBS and TIME-OBS (DATE-END,
// TIME-END), or the combined DATE-OBS = 'YYYY-MM-DDThh:mm:ss' without TIME-OBS.
enum class DateForm { Split, Combined };

// The spectrum, as an extractor writes it: the region map as primary image,
// then SPECTRUM, GTI and the extraction region. The counts are those of the
// example's observation whatever the span.
void writeSpectrum(const std::string& path, const Span& span = kObservation,
                   DateForm form = DateForm::Split);

// The exposure map of the observation, seconds per sky pixel, without vignetting.
void writeExposureMap(const std::string& path);

// The same map with a bad column and a chip gap of zero exposure through the
// extraction region.
void writeExposureMapWithGaps(const std::string& path);

}  // namespace example

#endif
