// Reading the exposure map of expofile.
#include "exposure_map.h"

#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "inputfile.h"
#include "fitsfile.h"
#include "report.h"
#include "spectrum_region.h"

#include <fitsio.h>
#include <strings.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace {

__attribute__((target_clones("avx2", "default"))) void scanInLanes(const float* pixels, std::size_t count,
                                                                   Extremes& extremes) {
    // Each lane keeps the extremes of its share as the comparisons one by
    // one would (a NaN compares false and changes nothing); the lanes'
    // extremes are then compared the same way.
    typedef float Lanes __attribute__((vector_size(32)));
    constexpr std::size_t kLanes = sizeof(Lanes) / sizeof(float);
    const float low0 = static_cast<float>(extremes.minimum), high0 = static_cast<float>(extremes.maximum);
    Lanes low = {low0, low0, low0, low0, low0, low0, low0, low0};
    Lanes high = {high0, high0, high0, high0, high0, high0, high0, high0};
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        Lanes v;
        std::memcpy(&v, pixels + i, sizeof v);
        low = v < low ? v : low;
        high = v > high ? v : high;
    }
    float least = low0, largest = high0;
    for (std::size_t k = 0; k < kLanes; ++k) {
        if (low[k] < least) least = low[k];
        if (high[k] > largest) largest = high[k];
    }
    for (; i < count; ++i) {
        if (pixels[i] < least) least = pixels[i];
        if (pixels[i] > largest) largest = pixels[i];
    }
    extremes.minimum = least;
    extremes.maximum = largest;
}

}  // namespace

void scanExtremes(const float* pixels, std::size_t count, Extremes& extremes) {
    scanInLanes(pixels, count, extremes);
}

namespace {

// True when the image's pixels are 32-bit floats read as they are stored:
// BITPIX -32 without scaling.
bool floatPixels(fitsfile* file) {
    int status = 0;
    int bitpix = 0;
    double scale = 1.0, zero = 0.0;
    ffgidt(file, &bitpix, &status);
    if (status != 0 || bitpix != FLOAT_IMG) return false;
    for (auto [name, value] : {std::pair<const char*, double*>{"BSCALE", &scale}, {"BZERO", &zero}}) {
        int keyStatus = 0;
        if (ffgky(file, TDOUBLE, name, value, nullptr, &keyStatus) != 0 && keyStatus != KEY_NO_EXIST) return false;
    }
    ffcmsg();
    return scale == 1.0 && zero == 0.0;
}

void takeExtremes(const float* pixels, std::size_t count, Extremes& extremes) {
    scanExtremes(pixels, count, extremes);
}

void takeExtremes(const double* pixels, std::size_t count, Extremes& extremes) {
    for (std::size_t i = 0; i < count; ++i) {
        if (pixels[i] < extremes.minimum) extremes.minimum = pixels[i];
        if (pixels[i] > extremes.maximum) extremes.maximum = pixels[i];
    }
}

// The pixels of the map read kRowsPerRead rows at a time as T (TFLOAT or
// TDOUBLE), each block taken into the extremes and the window.
template <class T>
bool readRows(fitsfile* file, int type, SkyWindow& window, Extremes& extremes) {
    // Each block is read whole before it is used: nothing to fill it with first.
    const std::unique_ptr<T[]> block(new T[static_cast<std::size_t>(kRowsPerRead * kGridSide)]);
    T* rows = block.get();
    int status = 0;
    for (long y = 0; y < kGridSide; y += kRowsPerRead) {
        const long count = std::min(kRowsPerRead, kGridSide - y);
        if (ffgpv(file, type, static_cast<LONGLONG>(y * kGridSide + 1), static_cast<LONGLONG>(count * kGridSide),
                  nullptr, rows, nullptr, &status) != 0)
            return false;
        takeExtremes(rows, static_cast<std::size_t>(count * kGridSide), extremes);
        for (long r = 0; r < count; ++r) window.takeRow(y + r, rows + r * kGridSide);
    }
    return true;
}

std::string imageShape(int naxis, const long* axes) {
    if (naxis <= 0) return "empty";
    std::string shape;
    for (int i = 0; i < naxis; ++i) shape += concat(i ? " x " : "", axes[i]);
    return shape + " pixels";
}

}  // namespace

int readExposureMap(SkyWindow& window, Extremes& extremes) {
    const char* expofile = mkarf_param.expofile;
    logGated(Chatter::Progress, log4cpp::Priority::INFO, kSpectrumStep, concat("Reading Exposure file:  ", expofile));
    int status = 0;
    std::string cause;
    FitsFile file;
    status = openInputFits(file, expofile, InputName::Extended, cause);
    if (!file) return spectrumFailure(concat("Error Opening ", expofile, " File", cause));
    int hduType = 0;
    if (ffmahd(file.get(), 1, &hduType, &status) != 0)
        return spectrumFailure(concat("Error Moving Primary HDU in ", expofile, " File"));

    char vignapp[FLEN_VALUE] = "";
    ffgky(file.get(), TSTRING, "VIGNAPP", vignapp, nullptr, &status);
    if (status == KEY_NO_EXIST) {
        status = 0;
        vignapp[0] = '\0';
        ffcmsg();
    }
    if (status == 0 && strcasecmp(vignapp, "T") == 0) {
        logGated(Chatter::Progress, log4cpp::Priority::ERROR, kSpectrumStep, "Vignetting already applied ");
        mkarf_global.vign_applied = 1.0;
    }
    // Any other failure of the VIGNAPP read stays in the status and fails here.
    const std::string imageError = concat("Error Reading Image in ", expofile);
    int naxis = 0;
    long axes[9] = {};
    ffgidm(file.get(), &naxis, &status);
    ffgisz(file.get(), 9, axes, &status);
    if (status != 0) return spectrumFailure(imageError);
    if (naxis != 2 || axes[0] != kGridSide || axes[1] != kGridSide)
        return spectrumFailure(concat("Exposure map image in ", expofile, " File is ",
                                     imageShape(std::min(naxis, 9), axes), ", the sky grid needs ",
                                     kGridSide, " x ", kGridSide));
    const bool read = floatPixels(file.get()) ? readRows<float>(file.get(), TFLOAT, window, extremes)
                                              : readRows<double>(file.get(), TDOUBLE, window, extremes);
    if (!read) return spectrumFailure(imageError);
    // An infinite maximum would leave no relative exposure anywhere (the
    // maximum is +infinity exactly when a pixel is). NaN pixels, like
    // undefined ones, carry no exposure and are kept.
    if (std::isinf(extremes.maximum))
        return spectrumFailure(concat("Exposure map in ", expofile, " File holds an infinite value"));
    // Relative exposure is exposure over the maximum: without a positive
    // maximum no pixel has any (NaN pixels are never the maximum).
    if (!(extremes.maximum > 0))
        return spectrumFailure(concat("Exposure map in ", expofile,
                                     " File holds no finite positive exposure"));
    if (closeFits(file) != 0) return spectrumFailure(concat("Error Closing ", expofile, " File"));
    return 0;
}

void logExtremes(const Extremes& extremes) {
    logGated(Chatter::Progress, log4cpp::Priority::INFO, kSpectrumStep, concat("Minimum Exposure:  ", extremes.minimum));
    logGated(Chatter::Progress, log4cpp::Priority::INFO, kSpectrumStep, concat("Maximum Exposure:  ", extremes.maximum));
}
