// The files of the example observation.
#ifndef ZOR_EXAMPLE_OBSERVATION_H
#define ZOR_EXAMPLE_OBSERVATION_H

#include <string>

namespace example {

// The spectrum, as an extractor writes it: the region map as primary image,
// then SPECTRUM, GTI and the extraction region.
void writeSpectrum(const std::string& path);

// The exposure map of the observation, seconds per sky pixel, without vignetting.
void writeExposureMap(const std::string& path);

}  // namespace example

#endif
