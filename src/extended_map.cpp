// The extended source's region map as the average takes it, read from the
// spectrum's primary image, and what its header says about the optical
// axis and the pixel size.
#include "extended_map.h"

#include "ZORMKARF_param.h"
#include "offset.h"
#include "report.h"
#include "fitsfile.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <limits>

namespace {

constexpr double kUnsetOptic = -999.0;  // what extractors write for an unknown axis

// A numeric keyword of the current header; false when it is missing or no
// number, with `lack` saying which. A logical or text value that the
// library would read as a number is none: with `refusal`, the first such
// value of the map is kept there, named with its keyword and the file.
bool numberKeyword(fitsfile* file, const char* name, double& value, std::string& lack,
                   std::string* refusal = nullptr) {
    const NumericKeyword read = readNumericKeyword(file, name);
    if (read.kind == KeywordValue::Number) {
        value = read.value;
        return true;
    }
    lack = read.kind == KeywordValue::Missing ? concat("no ", name) : concat("no number in ", name);
    if (isRefusal(read) && refusal && refusal->empty())
        *refusal = keywordFailureMessage(name, read, mkarf_param.phafile);
    return false;
}

bool textKeyword(fitsfile* file, const char* name, std::string& value) {
    char text[FLEN_VALUE] = "";
    int status = 0;
    const bool read = ffgky(file, TSTRING, name, text, nullptr, &status) == 0;
    if (!read) ffcmsg();
    value = text;
    return read;
}

void readOptic(fitsfile* file, RegionCounts& counts) {
    std::string lack;
    if (!numberKeyword(file, "OPTIC1", counts.optic1, lack, &counts.refusal) ||
        !numberKeyword(file, "OPTIC2", counts.optic2, lack, &counts.refusal)) {
        counts.opticLack = lack;
        return;
    }
    if (counts.optic1 == kUnsetOptic || counts.optic2 == kUnsetOptic) {
        counts.opticLack = concat("OPTIC1 ", counts.optic1, " and OPTIC2 ", counts.optic2, " (unset)");
        return;
    }
    counts.hasOptic = true;
}

// The map's celestial WCS through WCSLIB: every form of the rotation (PC,
// CD, CROTA) and every projection.
void readWcs(fitsfile* file, RegionCounts& counts) {
    std::string ctype1, ctype2;
    if (!textKeyword(file, "CTYPE1", ctype1) || !textKeyword(file, "CTYPE2", ctype2)) {
        counts.wcsLack = "no celestial WCS (no CTYPE1/CTYPE2)";
        return;
    }
    auto wcs = std::make_shared<SkyWcs>();
    std::string why;
    if (!SkyWcs::read(file, *wcs, why)) {
        counts.wcsLack = concat("no usable celestial WCS (", why, ")");
        return;
    }
    counts.wcs = std::move(wcs);
}

void readCdelt(fitsfile* file, RegionCounts& counts) {
    std::string lack;
    const bool first = numberKeyword(file, "CDELT1", counts.cdelt1, lack, &counts.refusal);
    const bool second = numberKeyword(file, "CDELT2", counts.cdelt2, lack, &counts.refusal);
    counts.hasCdelt = first && second;
}

// Reads the whole image as `type` into `values`, undefined pixels as NaN:
// the pixels of a float image that are undefined are NaN already, so only
// an integer image has CFITSIO look for its BLANK. Returns the CFITSIO status.
template <class T, class Allocator>
int readValues(fitsfile* file, std::size_t cells, int type, bool integerPixels, std::vector<T, Allocator>& values) {
    values.resize(cells);
    T undefined = std::numeric_limits<T>::quiet_NaN();
    int status = 0;
    int anyUndefined = 0;
    ffgpv(file, type, 1, static_cast<LONGLONG>(cells), integerPixels ? &undefined : nullptr, values.data(),
          &anyUndefined, &status);
    return status;
}

// The pixels of the map read from its open file when they are needed, as
// readValues would read them as doubles.
class FileRows : public RegionRows {
public:
    FileRows(FitsFile file, long naxis1, bool integerPixels)
        : file_(std::move(file)), naxis1_(naxis1), integerPixels_(integerPixels) {}
    bool read(long lBegin, long lEnd, double* values) const override {
        const LONGLONG first = static_cast<LONGLONG>(lBegin) * naxis1_ + 1;
        const LONGLONG count = static_cast<LONGLONG>(lEnd - lBegin) * naxis1_;
        if (count <= 0) return true;
        double undefined = std::numeric_limits<double>::quiet_NaN();
        int status = 0, anyUndefined = 0;
        const std::lock_guard<std::mutex> one(reading_);  // one file, one reader at a time
        if (ffgpv(file_.get(), TDOUBLE, first, count, integerPixels_ ? &undefined : nullptr, values,
                  &anyUndefined, &status) != 0) {
            ffcmsg();
            return false;
        }
        return true;
    }

private:
    FitsFile file_;
    long naxis1_;
    bool integerPixels_;
    mutable std::mutex reading_;
};

// The keywords of the map and where its pixels lie on the grid.
void readMapHeader(fitsfile* file, long naxis1, long naxis2, double xOffset, double yOffset,
                   RegionCounts& counts) {
    counts = RegionCounts{};
    counts.naxis1 = naxis1;
    counts.naxis2 = naxis2;
    counts.firstX = static_cast<long>(std::floor(xOffset));
    counts.firstY = static_cast<long>(std::floor(yOffset));
    readOptic(file, counts);
    readWcs(file, counts);
    readCdelt(file, counts);
}

}  // namespace

bool pixelsAreFloats(fitsfile* file, int bitpix) {
    double scale = 1.0, zero = 0.0;
    std::string lack;
    if (!numberKeyword(file, "BSCALE", scale, lack)) scale = 1.0;
    if (!numberKeyword(file, "BZERO", zero, lack)) zero = 0.0;
    if (scale != 1.0) return false;
    if (bitpix == FLOAT_IMG) return zero == 0.0;
    return (bitpix == BYTE_IMG || bitpix == SHORT_IMG) && zero == std::floor(zero) && std::fabs(zero) <= 65536.0;
}

int readRegionCounts(fitsfile* file, long naxis1, long naxis2, double xOffset, double yOffset,
                     RegionCounts& counts) {
    readMapHeader(file, naxis1, naxis2, xOffset, yOffset, counts);
    const std::size_t cells = static_cast<std::size_t>(naxis1) * static_cast<std::size_t>(naxis2);
    if (cells == 0) return 0;
    int bitpix = 0;
    int status = 0;
    if (ffgidt(file, &bitpix, &status) != 0) return status;
    return pixelsAreFloats(file, bitpix) ? readValues(file, cells, TFLOAT, bitpix > 0, counts.narrow)
                                     : readValues(file, cells, TDOUBLE, bitpix > 0, counts.wide);
}

int keepRegionCounts(FitsFile& file, long naxis1, long naxis2, double xOffset, double yOffset,
                     RegionCounts& counts) {
    readMapHeader(file.get(), naxis1, naxis2, xOffset, yOffset, counts);
    int bitpix = 0;
    int status = 0;
    if (ffgidt(file.get(), &bitpix, &status) != 0) return status;
    counts.rows = std::make_shared<FileRows>(std::move(file), naxis1, bitpix > 0);
    return 0;
}

bool findOpticalAxis(const RegionCounts& counts, double opticx, double opticy, double raPnt, double decPnt,
                     OpticalAxis& axis, std::string& why) {
    if (opticx >= 0.0 && opticy >= 0.0) {
        axis = {{opticx, opticy}, "opticx, opticy"};
        return true;
    }
    if (counts.hasOptic) {
        axis = {{counts.optic1, counts.optic2}, "OPTIC1, OPTIC2 of the region map"};
        return true;
    }
    if (!counts.wcs) {
        why = concat(counts.opticLack, " and ", counts.wcsLack);
        return false;
    }
    // The pointing is taken as ICRS, or as the map's own frame when that is
    // an equatorial one.
    const SkyWcs& wcs = *counts.wcs;
    SkyPosition pointing{raPnt, decPnt};
    if (wcs.frame().system != CelestialFrame::System::Equatorial) {
        FrameRotation rotation;
        std::string frameWhy;
        if (!FrameRotation::between(CelestialFrame::equatorial("ICRS", 0.0), wcs.frame(), rotation, frameWhy)) {
            why = concat(counts.opticLack, ", and RA_PNT, DEC_PNT cannot be taken to its frame: ", frameWhy);
            return false;
        }
        pointing = rotation.apply(pointing);
    }
    PixelPosition pixel;
    if (!std::isfinite(raPnt) || !std::isfinite(decPnt) || !wcs.toPixel(pointing, pixel) ||
        !std::isfinite(pixel.x) || !std::isfinite(pixel.y)) {
        why = concat(counts.opticLack, ", and RA_PNT ", raPnt, ", DEC_PNT ", decPnt, " do not project through its ",
                     wcs.projection(), " WCS");
        return false;
    }
    const double x = pixel.x, y = pixel.y;
    // Image pixel i (from 1) lies at grid position firstX + i - 1.
    axis = {{static_cast<double>(counts.firstX) + x - 1.0, static_cast<double>(counts.firstY) + y - 1.0},
            "RA_PNT, DEC_PNT through the region map's WCS"};
    return true;
}

double pixelArcsec(const RegionCounts& counts, std::string& source) {
    if (counts.hasCdelt && counts.cdelt2 != 0.0 && std::fabs(counts.cdelt1) == std::fabs(counts.cdelt2)) {
        source = "CDELT2 of the region map";
        return std::fabs(counts.cdelt2) * 3600.0;
    }
    source = counts.hasCdelt ? "the detector pixel: CDELT1 and CDELT2 of the region map differ in size"
                             : "the detector pixel: no CDELT1 and CDELT2 in the region map";
    return kDetectorPixelArcsec;
}
