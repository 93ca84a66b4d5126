// The extended source's region map as the average takes it, read from the
// spectrum's primary image, and what its header says about the optical
// axis and the pixel size.
#include "extended_map.h"

#include "ZORMKARF_param.h"
#include "offset.h"
#include "report.h"
#include "spectrum_keywords.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr double kUnsetOptic = -999.0;  // what extractors write for an unknown axis

// A numeric keyword of the current header; false when it is missing or no
// number, with `lack` saying which. A logical or text value that the
// library would read as a number is none: with `refusal`, the first such
// value of the map is kept there, named with its keyword and the file.
bool numberKeyword(fitsfile* file, const char* name, double& value, std::string& lack,
                   std::string* refusal = nullptr) {
    int status = 0;
    if (ffgky(file, TDOUBLE, name, &value, nullptr, &status) == 0 && std::isfinite(value)) {
        std::string shown;
        const std::string reason = notANumber(file, name, shown);
        if (reason.empty()) return true;
        lack = concat("no number in ", name);
        if (refusal && refusal->empty())
            *refusal = concat("Value '", shown, "' of keyword ", name, " in ", mkarf_param.phafile, " File ",
                              reason);
        return false;
    }
    lack = status == KEY_NO_EXIST ? concat("no ", name) : concat("no number in ", name);
    ffcmsg();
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

// Only an RA/Dec WCS fits the pointing; CFITSIO itself looks at nothing but
// the projection code of CTYPE1.
void readWcs(fitsfile* file, RegionCounts& counts) {
    std::string ctype1, ctype2;
    const bool typed = textKeyword(file, "CTYPE1", ctype1) && textKeyword(file, "CTYPE2", ctype2);
    if (!typed || ctype1.compare(0, 4, "RA--") != 0 || ctype2.compare(0, 4, "DEC-") != 0) {
        counts.wcsLack = typed ? concat("no RA/Dec WCS (CTYPE1 '", ctype1, "', CTYPE2 '", ctype2, "')")
                               : std::string("no celestial WCS (no CTYPE1/CTYPE2)");
        return;
    }
    int status = 0;
    ffgics(file, &counts.xrval, &counts.yrval, &counts.xrpix, &counts.yrpix, &counts.xinc, &counts.yinc,
           &counts.rot, counts.projection, &status);
    // A CD matrix with skew is read as its nearest CDELT and CROTA2 form.
    if (status == APPROX_WCS_KEY) status = 0;
    ffcmsg();
    if (status != 0 || counts.xinc == 0.0 || counts.yinc == 0.0) {
        counts.wcsLack = concat("no usable celestial WCS (", ctype1, ", ", ctype2, ")");
        return;
    }
    counts.hasWcs = true;
}

void readCdelt(fitsfile* file, RegionCounts& counts) {
    std::string lack;
    const bool first = numberKeyword(file, "CDELT1", counts.cdelt1, lack, &counts.refusal);
    const bool second = numberKeyword(file, "CDELT2", counts.cdelt2, lack, &counts.refusal);
    counts.hasCdelt = first && second;
}

// True when every pixel value of the current image, of `bitpix`, is a float
// exactly: floats and 8- or 16-bit integers, unscaled.
bool keepsFloats(fitsfile* file, int bitpix) {
    double scale = 1.0, zero = 0.0;
    std::string lack;
    if (!numberKeyword(file, "BSCALE", scale, lack)) scale = 1.0;
    if (!numberKeyword(file, "BZERO", zero, lack)) zero = 0.0;
    if (scale != 1.0) return false;
    if (bitpix == FLOAT_IMG) return zero == 0.0;
    return (bitpix == BYTE_IMG || bitpix == SHORT_IMG) && zero == std::floor(zero) && std::fabs(zero) <= 65536.0;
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

}  // namespace

int readRegionCounts(fitsfile* file, long naxis1, long naxis2, double xOffset, double yOffset,
                     RegionCounts& counts) {
    counts = RegionCounts{};
    counts.naxis1 = naxis1;
    counts.naxis2 = naxis2;
    counts.firstX = static_cast<long>(std::floor(xOffset));
    counts.firstY = static_cast<long>(std::floor(yOffset));
    readOptic(file, counts);
    readWcs(file, counts);
    readCdelt(file, counts);

    const std::size_t cells = static_cast<std::size_t>(naxis1) * static_cast<std::size_t>(naxis2);
    if (cells == 0) return 0;
    int bitpix = 0;
    int status = 0;
    if (ffgidt(file, &bitpix, &status) != 0) return status;
    return keepsFloats(file, bitpix) ? readValues(file, cells, TFLOAT, bitpix > 0, counts.narrow)
                                     : readValues(file, cells, TDOUBLE, bitpix > 0, counts.wide);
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
    if (!counts.hasWcs) {
        why = concat(counts.opticLack, " and ", counts.wcsLack);
        return false;
    }
    char projection[sizeof counts.projection];
    std::memcpy(projection, counts.projection, sizeof projection);
    double x = 0.0, y = 0.0;
    int status = 0;
    ffxypx(raPnt, decPnt, counts.xrval, counts.yrval, counts.xrpix, counts.yrpix, counts.xinc, counts.yinc,
           counts.rot, projection, &x, &y, &status);
    ffcmsg();
    if (status != 0 || !std::isfinite(x) || !std::isfinite(y)) {
        why = concat(counts.opticLack, ", and RA_PNT ", raPnt, ", DEC_PNT ", decPnt,
                     " do not project through its ", projection, " WCS");
        return false;
    }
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
