// The exposure map under the region box, the source position and the
// region box, read for either kind of source.
#include "spectrum_region.h"

#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "inputfile.h"
#include "report.h"

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

// `cause` completes an "Error Opening" message (see openInputFits).
FitsFile openReadOnly(const char* path, int& status, std::string& cause) {
    FitsFile file;
    status = openInputFits(file, path, InputName::Extended, cause);
    return file;
}

void printReferencePixel() {
    auto format = [](const char* pattern, double value) {
        std::string text(static_cast<std::size_t>(std::snprintf(nullptr, 0, pattern, value)), '\0');
        std::snprintf(text.data(), text.size() + 1, pattern, value);
        return text;
    };
    std::cout << format("korvex= %f", crpix1) << format("%f", crpix2) << std::flush;
}

// The keywords of the region box and the reference pixel, in the order read.
struct BoxKeyword {
    const char* name;
    bool whole;
    double value = 0.0;
};

// REQUIRES: `file` is at the region map's header.
// Reads the box keywords, the first four (the box) or all six; null, or
// the keyword that gave no number, with `read` saying why.
const char* readBoxKeywords(fitsfile* file, std::size_t count, RegionBox& box, double* reference,
                            NumericKeyword& read) {
    BoxKeyword keywords[] = {{"NAXIS1", true},    {"NAXIS2", true},  {"X-OFFSET", false},
                             {"Y-OFFSET", false}, {"CRPIX1", false}, {"CRPIX2", false}};
    for (std::size_t k = 0; k < count; ++k) {
        read = readNumericKeyword(file, keywords[k].name, keywords[k].whole);
        if (read.kind != KeywordValue::Number) return keywords[k].name;
        keywords[k].value = read.value;
    }
    box.naxis1 = static_cast<long>(keywords[0].value);
    box.naxis2 = static_cast<long>(keywords[1].value);
    box.xOffset = keywords[2].value;
    box.yOffset = keywords[3].value;
    if (count == 6) {
        reference[0] = keywords[4].value;
        reference[1] = keywords[5].value;
    }
    return nullptr;
}

// The part of the grid that the spectrum's region box needs, read from its
// primary header before the exposure map so that only that part of the map
// is kept. The whole grid when the box cannot be read (the step then fails
// where the spectrum is read), none when it does not lie on the grid (the
// step then refuses it).
SkyWindow windowAhead(fitsfile* spectrum) {
    if (!spectrum) return SkyWindow();
    RegionBox box;
    int status = 0;
    int hduType = 0;
    ffmahd(spectrum, 1, &hduType, &status);
    NumericKeyword read;
    if (status != 0 || readBoxKeywords(spectrum, 4, box, nullptr, read) != nullptr) {
        ffcmsg();
        return SkyWindow();
    }
    return box.onGrid() ? SkyWindow::of(box) : SkyWindow({0, 0}, {0, 0});
}

}  // namespace

int spectrumFailure(const std::string& message) {
    return failureReport(kSpectrumStep, message, kMarkerMisc);
}

int readSpectrumRegion(bool windowed, SpectrumRegion& region) {
    MkarfGlobal& g = mkarf_global;
    const char* phafile = mkarf_param.phafile;

    // The spectrum is opened ahead, quietly; a failure to open it is reported
    // in its place below, after the exposure map.
    int status = 0;
    std::string cause;
    FitsFile& file = region.file;
    file = openReadOnly(phafile, status, cause);
    if (windowed) region.window = windowAhead(file.get());
    SkyWindow& window = region.window;
    Extremes& extremes = region.extremes;
    if (valueIs(mkarf_param.expofile, "NONE")) {
        g.vign_applied = 0.0;
        window.fill(1.0);
        extremes.minimum = 1.0;
        extremes.maximum = 1.0;
    } else if (readExposureMap(window, extremes) != 0) {
        return 1;
    }
    logExtremes(extremes);
    logGated(Chatter::Progress, log4cpp::Priority::INFO, kSpectrumStep, concat("Reading PHA file:  ", phafile));

    status = 0;
    if (!file) file = openReadOnly(phafile, status, cause);
    if (!file) return spectrumFailure(concat("Error Opening ", phafile, " File", cause));
    if (ffmnhd(file.get(), ANY_HDU, const_cast<char*>("REG00101"), 0, &status) != 0) {
        ffcmsg();
        std::string reason = extensionFailureReason(file.get(), {"REG00101"});
        if (reason == " (no extension named REG00101)")
            reason.insert(reason.size() - 1, ": the spectrum has no extraction region");
        return spectrumFailure(concat("Error Moving REG00101 Extension in ", phafile, " File", reason));
    }
    double regionX = 0.0;
    double regionY = 0.0;
    if (ffgcv(file.get(), TDOUBLE, 1, 1, 1, 1, nullptr, &regionX, nullptr, &status) != 0)
        return spectrumFailure(concat("Error Reading ", "X", "Column No.", "1", " in ", phafile, " File"));
    if (ffgcv(file.get(), TDOUBLE, 2, 1, 1, 1, nullptr, &regionY, nullptr, &status) != 0)
        return spectrumFailure(concat("Error Reading ", "Y", "Column No.", "2", " in ", phafile, " File"));

    int hduType = 0;
    if (ffmahd(file.get(), 1, &hduType, &status) != 0)
        return spectrumFailure(concat("Error Moving 1 HDU in ", phafile, " File"));
    RegionBox& box = region.box;
    double reference[2] = {};
    NumericKeyword read;
    if (const char* failed = readBoxKeywords(file.get(), 6, box, reference, read))
        return spectrumFailure(keywordFailureMessage(failed, read, phafile));
    crpix1 = reference[0];
    crpix2 = reference[1];
    printReferencePixel();
    // A map of more planes than one would be read as its first plane.
    int naxis = 0;
    long axes[9] = {};
    if (ffgidm(file.get(), &naxis, &status) == 0 && ffgisz(file.get(), 9, axes, &status) == 0)
        for (int i = 2; i < std::min(naxis, 9); ++i)
            if (axes[i] > 1)
                return spectrumFailure(concat("Region map of ", phafile, " File has NAXIS ", naxis, " (NAXIS", i + 1,
                                              " ", axes[i], "): a region map has two axes"));
    status = 0;
    ffcmsg();

    g.src_x = mkarf_param.srcx < 0 ? regionX : mkarf_param.srcx;
    g.src_y = mkarf_param.srcy < 0 ? regionY : mkarf_param.srcy;
    // A source off the sky grid (or not a number) ends the step without a
    // failure report; the reason goes to the log.
    auto onGrid = [](double v) { return v >= 0 && v <= kGridSide; };
    if (!onGrid(g.src_x) || !onGrid(g.src_y))
        return quietFailure(kSpectrumStep,
                            concat("Source position ", g.src_x, ", ", g.src_y, " lies outside the ",
                                   kGridSide, " x ", kGridSide, " sky grid: give srcx and srcy from 0 to ",
                                   kGridSide, ", or a negative value to take them from the region of ",
                                   phafile));

    if (!box.onGrid())
        return spectrumFailure(concat("Region map of ", phafile, " File (NAXIS1 ", box.naxis1,
                                      ", NAXIS2 ", box.naxis2, ", X-OFFSET ", box.xOffset,
                                      ", Y-OFFSET ", box.yOffset, ") leaves the ", kGridSide,
                                      " x ", kGridSide, " sky grid"));
    // The box read now is the one read ahead, from the same open file.
    if (windowed && !window.covers(box))
        return spectrumFailure(concat("Region map of ", phafile, " File changed while it was read"));
    return 0;
}
