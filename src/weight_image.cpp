// Sampling a weight image under the region map's pixel centres.
#include "weight_image.h"

#include "extended_map.h"
#include "fitsfile.h"
#include "inputfile.h"
#include "report.h"
#include "sky_wcs.h"

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The image pixel (FITS numbering) under a position: the one whose centre
// lies within half a pixel of it.
long pixelUnder(double position) { return static_cast<long>(std::floor(position + 0.5)); }

// pixelUnder of a position along an axis of `length` pixels, 0 before the
// first and length + 1 past the last (a position of any size).
long pixelAlong(double position, long length) {
    if (!(position >= 0.5)) return 0;
    if (position >= static_cast<double>(length) + 0.5) return length + 1;
    return pixelUnder(position);
}

constexpr long kRowsPerRead = 64;  // map rows taken at a time

// Calls pixel(c, l, position) for every pixel inside the region whose centre
// has a position in the image, a stretch of map rows at a time. False when
// the map's rows cannot be read; stops, true, when `pixel` returns false.
template <class Pixel>
bool forInsidePixels(const RegionCounts& counts, const PixelMap& map, Pixel pixel) {
    const std::size_t width = static_cast<std::size_t>(std::max(0L, counts.naxis1));
    std::vector<double> values(static_cast<std::size_t>(std::min(counts.naxis2, kRowsPerRead)) * width);
    std::vector<PixelPosition> row;
    for (long first = 0; first < counts.naxis2; first += kRowsPerRead) {
        const long last = std::min(counts.naxis2, first + kRowsPerRead);
        if (!readRegionRows(counts, first, last, values.data())) return false;
        for (long l = first; l < last; ++l) {
            const double* inside = values.data() + static_cast<std::size_t>(l - first) * width;
            map.row(l + 1, row);
            for (std::size_t c = 0; c < width; ++c) {
                if (!(inside[c] >= 0.0) || std::isnan(row[c].x)) continue;
                if (!pixel(static_cast<long>(c), l, row[c])) return true;
            }
        }
    }
    return true;
}

// Reads the box of the image into `part` as T, undefined pixels as NaN.
template <class T>
int readPart(fitsfile* file, int type, long* first, long* last, T* part) {
    long step[2] = {1, 1};
    T undefined = std::numeric_limits<T>::quiet_NaN();
    int anyUndefined = 0, status = 0;
    return ffgsv(file, type, first, last, step, &undefined, part, &anyUndefined, &status);
}

// Gives every inside pixel of the region the image pixel under its centre,
// from the box (x0, y0) to (x1, y1) of the image held in `part`; false, with
// the refusal, on a negative value.
template <class T, class Out>
bool samplePart(const RegionCounts& counts, const PixelMap& map, const T* part, long x0, long y0,
                long x1, long y1, const std::string& name, const std::string& mapFile, Out& weights,
                std::string& refusal, bool& read) {
    const long boxWidth = x1 - x0 + 1;
    read = forInsidePixels(counts, map, [&](long c, long l, PixelPosition at) {
        const long x = pixelUnder(at.x);
        const long y = pixelUnder(at.y);
        if (x < x0 || x > x1 || y < y0 || y > y1) return true;
        const T w = part[static_cast<std::size_t>((y - y0) * boxWidth + (x - x0))];
        if (w < 0) {
            refusal = concat("Weight image ", name, " holds the negative value ", static_cast<double>(w), " at pixel ",
                             x, ", ", y, ", under the region of ", mapFile, ": a surface brightness is 0 or more");
            return false;
        }
        if (std::isfinite(w))
            weights[static_cast<std::size_t>(l) * static_cast<std::size_t>(counts.naxis1) +
                    static_cast<std::size_t>(c)] = w;
        return true;
    });
    return refusal.empty();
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

    // The image pixels under the map's pixels: their bounding box first
    // (where the map's pixel centres reach on the image), then only that part
    // of the image is read.
    const long width = axes[0], height = axes[1];
    long x0 = width + 1, x1 = 0, y0 = height + 1, y1 = 0;
    double xMin = 0.0, xMax = 0.0, yMin = 0.0, yMax = 0.0;
    if (map.reach(xMin, xMax, yMin, yMax)) {
        x0 = std::max(1L, pixelAlong(xMin, width));
        x1 = std::min(width, pixelAlong(xMax, width));
        y0 = std::max(1L, pixelAlong(yMin, height));
        y1 = std::min(height, pixelAlong(yMax, height));
        if (y1 < y0) x1 = 0;
    }
    const std::size_t cells = static_cast<std::size_t>(std::max(0L, counts.naxis1)) *
                              static_cast<std::size_t>(std::max(0L, counts.naxis2));
    int bitpix = 0;
    status = 0;
    const bool narrow = ffgidt(file.get(), &bitpix, &status) == 0 && pixelsAreFloats(file.get(), bitpix);
    ffcmsg();
    if (narrow)
        sample.weights.narrow.assign(cells, std::numeric_limits<float>::quiet_NaN());
    else
        sample.weights.wide.assign(cells, kNaN);
    if (x1 < x0) return sample;  // no map pixel falls on the image
    const std::size_t partCells = static_cast<std::size_t>((x1 - x0 + 1) * (y1 - y0 + 1));
    long first[2] = {x0, y0}, last[2] = {x1, y1};
    bool read = true;
    auto sampleAs = [&](auto zero, int type, auto& weights) {
        // Read whole before it is used: nothing to fill it with first.
        const std::unique_ptr<decltype(zero)[]> part(new decltype(zero)[partCells]);
        if (readPart(file.get(), type, first, last, part.get()) != 0) {
            ffcmsg();
            sample.refusal = concat("Error Reading Image in ", name, " File");
            return;
        }
        samplePart(counts, map, part.get(), x0, y0, x1, y1, name, mapFile, weights, sample.refusal, read);
    };
    if (narrow)
        sampleAs(0.0f, TFLOAT, sample.weights.narrow);
    else
        sampleAs(0.0, TDOUBLE, sample.weights.wide);
    if (!read) sample.refusal = concat("Error Reading Image in ", mapFile, " File");
    return sample;
}
