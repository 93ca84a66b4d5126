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

#include <string>

namespace {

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
    std::vector<double> rows(static_cast<std::size_t>(kRowsPerRead * kGridSide));
    for (long y = 0; y < kGridSide; y += kRowsPerRead) {
        const long count = std::min(kRowsPerRead, kGridSide - y);
        if (ffgpv(file.get(), TDOUBLE, static_cast<LONGLONG>(y * kGridSide + 1),
                  static_cast<LONGLONG>(count * kGridSide), nullptr, rows.data(), nullptr, &status) != 0)
            return spectrumFailure(imageError);
        for (long i = 0; i < count * kGridSide; ++i) {
            const double e = rows[static_cast<std::size_t>(i)];
            if (e < extremes.minimum) extremes.minimum = e;
            if (e > extremes.maximum) extremes.maximum = e;
        }
        for (long r = 0; r < count; ++r) window.takeRow(y + r, rows.data() + r * kGridSide);
    }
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
