// An extended source's weight image: the surface brightness under the centre
// of each region-map pixel, found through both images' celestial WCS.
#ifndef ZOR_WEIGHT_IMAGE_H
#define ZOR_WEIGHT_IMAGE_H

#include "extended.h"
#include "extended_weights.h"

#include <string>
#include <vector>

// What sampling the image gave, for the log and the refusals.
struct ImageSample {
    ImageWeights weights;          // w_p of every map pixel, row by row; NaN where none
    bool finer = false;            // the image's pixels more than twice finer than the map's
    double imagePixelDeg = 0.0;    // pixel sizes at the reference points
    double mapPixelDeg = 0.0;
    std::string refusal;           // why the image cannot weigh the region, when it cannot
};

// REQUIRES: counts holds or reads the region map as read (its values decide
// which pixels are inside).
// Opens `name` (CFITSIO's extended file-name syntax), reads its celestial
// WCS and the part of its image under the map's pixel centres, and gives every
// pixel inside the region the value of the image pixel under its centre
// (through a PixelMap, within 0.01 image pixel): NaN off the image and on
// undefined pixels. A negative value is refused naming the file and the
// first such pixel; so is an image or a map without a celestial WCS.
ImageSample sampleWeightImage(const std::string& name, const RegionCounts& counts, const std::string& mapFile);

#endif
