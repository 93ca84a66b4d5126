// Sampling a weight image under the region map's pixel centres.
#include "weight_image.h"

#include "fitsfile.h"
#include "inputfile.h"
#include "report.h"
#include "sky_wcs.h"

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The image pixel (FITS numbering) under a position: the one whose centre
// lies within half a pixel of it.
long pixelUnder(double position) { return static_cast<long>(std::floor(position + 0.5)); }

bool inside(const RegionCounts& counts, long c, long l) {
    return counts.value(static_cast<std::size_t>(l) * static_cast<std::size_t>(counts.naxis1) +
                        static_cast<std::size_t>(c)) >= 0.0;
}

}  // namespace

ImageSample sampleWeightImage(const std::string& name, const RegionCounts& counts, const std::string& mapFile) {
    ImageSample sample;
    if (!counts.wcs) {
        sample.refusal = concat("Region map of ", mapFile, " File has ", counts.wcsLack, ": weightmap=", name,
                                " needs the map's celestial WCS");
        return sample;
    }
    FitsFile file;
    std::string cause;
    if (openInputFits(file, name.c_str(), InputName::Extended, cause) != 0) {
        sample.refusal = concat("Error Opening ", name, " File", cause);
        return sample;
    }
    int status = 0, naxis = 0;
    long axes[9] = {};
    ffgidm(file.get(), &naxis, &status);
    ffgisz(file.get(), 9, axes, &status);
    bool planes = false;
    for (int i = 2; i < std::min(naxis, 9); ++i) planes = planes || axes[i] > 1;
    if (status != 0 || naxis < 2 || planes) {
        ffcmsg();
        sample.refusal = concat("Weight image ", name, " is no 2-D image (NAXIS ", naxis, ")");
        return sample;
    }
    SkyWcs wcs;
    std::string why;
    if (!SkyWcs::read(file.get(), wcs, why)) {
        sample.refusal = concat("Weight image ", name, " has no usable celestial WCS: ", why);
        return sample;
    }
    PixelMap map;
    if (!PixelMap::build(*counts.wcs, wcs, PixelBox{1, 1, counts.naxis1, counts.naxis2}, map, why)) {
        sample.refusal = concat("Weight image ", name, " and the region map of ", mapFile, " File: ", why);
        return sample;
    }
    sample.imagePixelDeg = wcs.referencePixelSizeDeg();
    sample.mapPixelDeg = counts.wcs->referencePixelSizeDeg();
    sample.finer = 2.0 * sample.imagePixelDeg < sample.mapPixelDeg;

    // The image pixels under the region's pixels: their bounding box first,
    // then only that part of the image is read.
    const long width = axes[0], height = axes[1];
    long x0 = width + 1, x1 = 0, y0 = height + 1, y1 = 0;
    std::vector<PixelPosition> row;
    for (long l = 0; l < counts.naxis2; ++l) {
        map.row(l + 1, row);
        for (long c = 0; c < counts.naxis1; ++c) {
            if (!inside(counts, c, l) || std::isnan(row[static_cast<std::size_t>(c)].x)) continue;
            const long x = pixelUnder(row[static_cast<std::size_t>(c)].x);
            const long y = pixelUnder(row[static_cast<std::size_t>(c)].y);
            if (x < 1 || x > width || y < 1 || y > height) continue;
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
    }
    sample.weights.assign(counts.size(), kNaN);
    if (x1 < x0) return sample;  // no region pixel falls on the image
    const long boxWidth = x1 - x0 + 1;
    std::vector<double> part(static_cast<std::size_t>(boxWidth * (y1 - y0 + 1)));
    long first[2] = {x0, y0}, last[2] = {x1, y1}, step[2] = {1, 1};
    double undefined = kNaN;
    int anyUndefined = 0;
    if (ffgsv(file.get(), TDOUBLE, first, last, step, &undefined, part.data(), &anyUndefined, &status) != 0) {
        ffcmsg();
        sample.refusal = concat("Error Reading Image in ", name, " File");
        return sample;
    }
    for (long l = 0; l < counts.naxis2; ++l) {
        map.row(l + 1, row);
        for (long c = 0; c < counts.naxis1; ++c) {
            if (!inside(counts, c, l) || std::isnan(row[static_cast<std::size_t>(c)].x)) continue;
            const long x = pixelUnder(row[static_cast<std::size_t>(c)].x);
            const long y = pixelUnder(row[static_cast<std::size_t>(c)].y);
            if (x < x0 || x > x1 || y < y0 || y > y1) continue;
            const double w = part[static_cast<std::size_t>((y - y0) * boxWidth + (x - x0))];
            if (w < 0.0) {
                sample.refusal = concat("Weight image ", name, " holds the negative value ", w, " at pixel ", x, ", ",
                                        y, ", under the region of ", mapFile, ": a surface brightness is 0 or more");
                return sample;
            }
            if (std::isfinite(w))
                sample.weights[static_cast<std::size_t>(l) * static_cast<std::size_t>(counts.naxis1) +
                               static_cast<std::size_t>(c)] = w;
        }
    }
    return sample;
}
