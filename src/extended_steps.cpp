// The steps of an extended source's run: its reading, the offset step's
// note, and the vignetting averaged over its region.
#include "extended_steps.h"

#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "extended.h"
#include "extended_map.h"
#include "extended_weights.h"
#include "fitsfile.h"
#include "parallel.h"
#include "report.h"
#include "spectrum_region.h"
#include "spectrum_keywords.h"
#include "weight_image.h"

#include <fitsio.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// Name under which both vignetting steps, extendedExposureOnly and extendedVigCorr, log and
// report.
constexpr const char* kFunction = "calculateVigCorr";

// Progress lines go through logGated at the Progress chatter level, so they appear only when the
// chatter allows them.
void progress(const char* function, const std::string& text) {
    logGated(Chatter::Progress, log4cpp::Priority::INFO, function, text);
}

void warn(const char* function, const std::string& text) { logWarning(function, text); }

// e_p of the region pixels from the exposure map kept under the box (the
// window, which it keeps).
class WindowExposure : public RelativeExposure {
public:
    // Takes over the exposure window; firstX and firstY place region pixel (0, 0) on the sky grid,
    // and maximum is the Emax each exposure is divided by.
    WindowExposure(SkyWindow window, const RegionCounts& counts, double maximum)
        : window_(std::move(window)), firstX_(counts.firstX), firstY_(counts.firstY), maximum_(maximum) {}
    // Region pixel (c, l) reads the window at grid position (firstX + c, firstY + l).
    double at(long c, long l) const override { return relative(window_.exposure(firstX_ + c, firstY_ + l)); }
    void row(long l, long count, double* e) const override {
        for (long c = 0; c < count; ++c) e[c] = relative(window_.exposure(firstX_ + c, firstY_ + l));
    }

private:
    // NaN, zero and negative exposures all give 0, since the comparison fails for NaN; e.g. 500
    // under a maximum of 1000 gives 0.5.
    double relative(double e) const { return e > 0.0 ? e / maximum_ : 0.0; }
    SkyWindow window_;
    long firstX_;
    long firstY_;
    double maximum_;
};

// EXPOSURE of the spectrum (its SPECTRUM header, else the primary one);
// false when neither holds it as a number.
bool spectrumExposure(fitsfile* file, double& exposure) {
    // Status is reset on each pass, so a failed move to SPECTRUM does not block the try on the
    // primary header.
    int status = 0;
    int hduType = 0;
    // The first pass moves to the SPECTRUM extension by name, the second to HDU 1.
    for (bool spectrum : {true, false}) {
        status = 0;
        if (spectrum ? ffmnhd(file, ANY_HDU, const_cast<char*>("SPECTRUM"), 0, &status) != 0
                     : ffmahd(file, 1, &hduType, &status) != 0)
            continue;
        const NumericKeyword read = readNumericKeyword(file, "EXPOSURE");
        exposure = read.value;
        // A header that holds EXPOSURE as a number, or refuses its value, ends the search; a
        // refusal returns false without trying the primary header.
        if (read.kind == KeywordValue::Number || isRefusal(read)) return read.kind == KeywordValue::Number;
    }
    // Clears the CFITSIO error messages that the failed moves or reads left behind.
    ffcmsg();
    return false;
}

// Closes the region map's file and lets go of what its weighing kept (the
// exposure window, an image's weights) once the average is done with them.
void releaseRegion() {
    // Resetting rows lets go of the file that keepRegionCounts kept open, and clearing weighRow
    // drops the image weights and exposure window its function holds.
    RegionCounts& counts = mkarf_global.region;
    counts.rows.reset();
    counts.weighRow = nullptr;
}

// Text naming the weights for the log; the trailing empty return covers a value outside the three
// kinds.
std::string weightSource(WeightKind kind) {
    switch (kind) {
        case WeightKind::Counts: return "the counts of the region map";
        case WeightKind::Flat: return "FLAT: every region pixel weighs the same";
        case WeightKind::Image: return concat("the image ", mkarf_param.weightmap);
    }
    return "";
}

}  // namespace

int readExtendedSource() {
    const MkarfParam& p = mkarf_param;
    MkarfGlobal& g = mkarf_global;
    // An exposure map is used unless expofile is NONE.
    const bool withExposure = !valueIs(p.expofile, "NONE");
    SpectrumRegion region;
    if (readSpectrumRegion(withExposure, region) != 0) return 1;
    const RegionBox& box = region.box;
    // EXPOSURE of the spectrum, read while the file is still at hand: the
    // map's reader keeps it at the map.
    double stated = 0.0;
    // Read before the map's reader takes the file over.
    const bool hasStated = withExposure && spectrumExposure(region.file.get(), stated);
    int status = 0, hduType = 0;
    // spectrumExposure can leave the file on the SPECTRUM extension, so it goes back to HDU 1,
    // where the region map lies.
    if (withExposure && ffmahd(region.file.get(), 1, &hduType, &status) != 0)
        return spectrumFailure(concat("Error Moving 1 HDU in ", p.phafile, " File"));
    RegionCounts& counts = g.region;
    // The map's pixels stay in the file, read a stretch of rows at a time
    // where they are used.
    if (keepRegionCounts(region.file, box.naxis1, box.naxis2, box.xOffset, box.yOffset, counts) != 0)
        return spectrumFailure(concat("Error Reading Image in ", p.phafile, " File"));
    // A logical or text value of OPTIC1, OPTIC2, CDELT1 or CDELT2 fails the step.
    if (!counts.refusal.empty()) return spectrumFailure(counts.refusal);

    // Empty or COUNTS, and FLAT, in any case; any other value is a weight image's name.
    const WeightKind kind = weightKindOf(p.weightmap);
    std::shared_ptr<ImageWeights> image;
    if (kind == WeightKind::Image) {
        ImageSample sample = sampleWeightImage(p.weightmap, counts, p.phafile);
        if (!sample.refusal.empty()) return spectrumFailure(sample.refusal);
        if (sample.finer)
            warn(kSpectrumStep, concat("Pixels of the weight image ", p.weightmap, " (", sample.imagePixelDeg * 3600.0,
                                       " arcsec) are more than twice finer than those of the region map (",
                                       sample.mapPixelDeg * 3600.0, " arcsec): each region pixel takes the one "
                                       "image pixel under its centre"));
        // Shared, because the weighing function in counts.weighRow keeps the weights until
        // releaseRegion.
        image = std::make_shared<ImageWeights>(std::move(sample.weights));
    }
    std::shared_ptr<WindowExposure> exposure;
    if (withExposure) {
        // Emax, the value every e_p is divided by; region.window is given up to the
        // WindowExposure.
        const double maximum = region.extremes.maximum;
        exposure = std::make_shared<WindowExposure>(std::move(region.window), counts, maximum);
        // E.g. EXPOSURE 10000 and a largest exposure of 10150 differ by 150, above 1 % (100), so
        // the warning is given.
        if (hasStated && std::fabs(maximum - stated) > 0.01 * std::fabs(stated))
            warn(kSpectrumStep, concat("Largest exposure ", maximum, " of the exposure map in ", p.expofile,
                                       " File differs from EXPOSURE ", stated, " of ", p.phafile,
                                       " File by more than 1 %"));
    }
    // With counts weights and no exposure map, weighRegion returns at once and leaves the summary
    // at its defaults.
    if (!weighRegion(counts, kind, image, exposure, g.weights))
        return spectrumFailure(concat("Error Reading Image in ", p.phafile, " File"));
    // Counts weights are neither logged nor checked here, with an exposure map or without one.
    if (kind == WeightKind::Counts) return 0;

    const WeightSummary& w = g.weights;
    progress(kSpectrumStep, concat("Extended source weights: ", weightSource(kind)));
    if (w.weightless > 0)
        progress(kSpectrumStep, concat(w.weightless, " of the ", w.regionPixels, " region pixels lie off the weight "
                                       "image or on undefined pixels of it: they weigh nothing"));
    if (withExposure)
        progress(kSpectrumStep, concat("Region pixels: ", w.regionPixels, ", share of the weight on unexposed "
                                       "pixels: ", w.unexposedShare, ", exposure-weighted mean: ",
                                       w.meanExposure));
    // A total that is zero, negative or NaN fails; an empty region passes this check.
    if (w.regionPixels > 0 && !(w.total > 0.0))
        return spectrumFailure(concat("Weights of the extended source (", weightSource(kind),
                                      ") hold no positive weight inside the region of ", p.phafile, " File"));
    // Only reached with a positive total, so meanExposure here is the computed one, not its
    // default of 1.
    if (withExposure && w.regionPixels > 0 && !(w.meanExposure > 0.0))
        return spectrumFailure(concat("Exposure map in ", p.expofile,
                                      " File holds no finite positive exposure inside the region of ", p.phafile,
                                      " File"));
    return 0;
}

int noteTypedPositionUnused() {
    progress("calculateOffset", "Extended source: the detector position typed is not used");
    return 0;
}

int extendedExposureOnly() {
    MkarfGlobal& g = mkarf_global;
    // Only the mean exposure is needed from here on, so the map's file and weights are let go
    // first.
    releaseRegion();
    // One equal factor for each of the nrows bins.
    g.vig_corr.assign(static_cast<std::size_t>(g.nrows), g.weights.meanExposure);
    progress(kFunction, concat("Vignetting already applied in the exposure map: one factor ", g.weights.meanExposure,
                               " for every bin, the energy dependence of the vignetting law is not in the ARF"));
    return 0;
}

int extendedVigCorr(const std::vector<double>& g) {
    const MkarfParam& p = mkarf_param;
    MkarfGlobal& global = mkarf_global;
    const RegionCounts& counts = global.region;
    log4cpp::Category& log = log4cpp::Category::getInstance(kTaskCategory);
    // This local progress shadows the one above and logs straight to the task's category, under
    // the Progress chatter gate.
    auto progress = [&](const std::string& text) {
        if (chatterAllows(Chatter::Progress)) logLine(log, log4cpp::Priority::INFO, kFunction, text);
    };

    OpticalAxis axis;
    std::string why;
    // Tried in order: opticx and opticy, then OPTIC1 and OPTIC2, then the pointing through the
    // map's WCS.
    if (!findOpticalAxis(counts, p.opticx, p.opticy, global.ra_pnt, global.dec_pnt, axis, why))
        return failureReport(kFunction,
                             concat("No optical axis for the extended source: opticx and opticy are not both "
                                    "0 or more, and the region map of ",
                                    p.phafile, " File has ", why),
                             kMarkerMisc);
    std::string sizeSource;
    const double arcsec = pixelArcsec(counts, sizeSource);
    // E.g. the detector default of 4.122 arcsec gives about 0.0687 arcmin per pixel.
    const double arcminPerPixel = arcsec / 60.0;
    progress(concat("Extended source: optical axis at sky ", axis.at.x, ", ", axis.at.y, " (from ",
                    axis.source, ")"));
    progress(concat("Pixel size ", arcsec, " arcsec (", sizeSource, ")"));
    // A non-finite largest squared angle fails the step before the costlier averaging starts.
    if (!std::isfinite(largestSquaredAngle(counts, axis.at, arcminPerPixel)))
        return failureReport(kFunction,
                             concat("Optical axis at sky ", axis.at.x, ", ", axis.at.y,
                                    " lies too far from the region map of ", p.phafile,
                                    " File for off-axis angles"),
                             kMarkerMisc);

    // Starts at 1; threadsAsked can change it or refuse the request.
    unsigned threads = 1;
    std::string threadError;
    if (!threadsAsked(threads, threadError)) return failureReport(kFunction, threadError, kMarkerMisc);
    const VignettingAverage average = averageVignetting(counts, axis.at, arcminPerPixel, g, threads);
    // Released straight after the average, so every return below it finds the region already let
    // go.
    releaseRegion();
    // The map's rows could not be read during the average.
    if (average.unread)
        return failureReport(kFunction, concat("Error Reading Image in ", p.phafile, " File"), kMarkerMisc);
    if (average.regionPixels == 0)
        return failureReport(kFunction,
                             concat("Region map of ", p.phafile,
                                    " File has no pixel inside the region: no extended-source ARF"),
                             kMarkerMisc);
    if (!average.finiteSums)
        return failureReport(kFunction,
                             concat("Counts of the region map of ", p.phafile, " File add up to no finite sum"),
                             kMarkerMisc);
    // A region with no counts does not fail: every pixel then weighs the same, and a warning says
    // so.
    if (average.noCounts)
        logWarning(kFunction, concat("Region map of ", p.phafile,
                                     " File holds no counts inside the region: each of its ",
                                     average.regionPixels, " pixels weighs the same"));
    progress(concat("Region pixels: ", average.regionPixels, ", sum of weights: ", average.weightSum));
    progress(concat("Weighted mean off-axis angle in Arc Min: ", average.meanAngle));
    // One factor per bin, from the average; vig_angle keeps the weighted mean off-axis angle in
    // arcminutes.
    global.vig_corr = average.factors;
    global.vig_angle = average.meanAngle;
    return 0;
}
