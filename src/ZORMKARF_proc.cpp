#include "ZORMKARF_proc.h"

#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "curves.h"
#include "extended_steps.h"
#include "extended_weights.h"
#include "offset.h"
#include "region_profile.h"
#include "spectrum_keywords.h"
#include "psf.h"
#include "report.h"
#include "rmf.h"
#include "run_record.h"
#include "vignetting.h"
#include "writer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr const char* kFunction = "ZORMKARF_proc";

struct Step {
    int (*run)();
    const char* note;
};

// Runs one step; a failure gets the step's note (at chatter 2, 3, 4) and ends the run.
void noteFailure(const Step& step) { logNote(kFunction, concat("----------------", step.note, "----------------")); }

bool stepFails(const Step& step) {
    if (step.run() == 0) return false;
    noteFailure(step);
    return true;
}

// One product path: the header and row format of its per-bin table, the
// factors multiplied, left to right, into arf, and what each factor is.
struct ProductPath {
    const char* header;
    const char* row;
    std::vector<const std::vector<double>*> factors;
    std::vector<std::string> names;
};

ProductPath productPath(bool fromInputArf, bool withPsf) {
    const MkarfGlobal& g = mkarf_global;
    const MkarfParam& p = mkarf_param;
    const std::string mirror = concat("the mirror area of ", p.mirfile, " File");
    const std::string filter = concat("the filter transmission of ", p.transmfile, " File");
    const std::string inarf = concat("the input ARF ", p.inarffile);
    const std::string vignetting = "the vignetting factor";
    const std::string psf = concat("the PSF share of the region, from ", p.psffile, " File");
    if (!fromInputArf && withPsf)
        return {"   Energy \t\t Mirror \t\t Filter \t\t Vcorr \t\t\t Pcorr \t\t\t Arf",
                "   %0.4f \t\t %0.4f \t\t %0.4f \t\t %0.4f \t\t %0.4f \t\t %0.4f \t\t",
                {&g.mirror_area, &g.filter_trans, &g.vig_corr, &g.psf_corr},
                {mirror, filter, vignetting, psf}};
    if (!fromInputArf)
        return {"   Energy \t\t Mirror \t\t Filter \t\t Vcorr  \t\t\t Arf",
                "   %0.4f \t\t %0.4f \t\t %0.4f \t\t %0.4f \t\t %0.4f \t\t",
                {&g.mirror_area, &g.filter_trans, &g.vig_corr}, {mirror, filter, vignetting}};
    if (withPsf)
        return {"   Energy \t\t In Arf \t\t Vcorr \t\t\t Pcorr \t\t\t Arf",
                "   %0.4f \t\t %0.4f \t\t %0.4f \t\t %0.4f \t\t %0.4f \t\t",
                {&g.inarf, &g.vig_corr, &g.psf_corr}, {inarf, vignetting, psf}};
    return {"   Energy \t\t In Arf \t\t Vcorr \t\t\t Arf",
            "   %0.4f \t\t %0.4f \t\t %0.4f  \t\t %0.4f \t\t", {&g.inarf, &g.vig_corr},
            {inarf, vignetting}};
}

bool zeroInEveryBin(const std::vector<double>& values) {
    return !values.empty() && std::all_of(values.begin(), values.end(), [](double v) { return v == 0.0; });
}

// A vignetting factor of 0 in every bin puts the source beyond the angle at
// which the law is 0 at every energy: most often a position typed wrong.
// Such an ARF of zeros is refused.
int refuseSourceOutsideField(log4cpp::Category& log) {
    const MkarfGlobal& g = mkarf_global;
    const MkarfParam& p = mkarf_param;
    const bool extended = valueIs(p.extended, "Y");
    const std::string angle = extended ? "the weighted mean off-axis angle of the region, "
                                       : "the off-axis angle of the source, ";
    const std::string check =
        extended ? "" : concat(": check the detector position typed, RAWX ", rawx, " RAWY ", rawy);
    return failureReport(log, kFunction,
                         concat("Vignetting factor is 0 in every bin: ", angle, g.vig_angle,
                                " arcmin, lies beyond the ", g.vig_zero_angle,
                                " arcmin at which the vignetting law of ", p.vigfile,
                                " File is 0 at every energy of the grid; no ARF is written", check),
                         kMarkerMisc);
}

// An ARF of zeros for another reason is written (grids of responses and sums
// over pointings take such ARFs), with a warning naming what is zero.
void warnZeroArf(log4cpp::Category& log, const ProductPath& path) {
    if (!zeroInEveryBin(mkarf_global.arf)) return;
    std::string zero;
    int count = 0;
    for (std::size_t f = 0; f < path.factors.size(); ++f)
        if (zeroInEveryBin(*path.factors[f])) zero += concat(count++ ? " and " : "", path.names[f]);
    logLine(log, log4cpp::Priority::WARN, kFunction,
            concat("ARF is 0 in every bin: ",
                   count == 0 ? std::string("its factors are 0 in different bins")
                              : zero + (count == 1 ? " is" : " are") + " 0 in every bin"));
}

void computeArf(log4cpp::Category& log, const ProductPath& path) {
    MkarfGlobal& g = mkarf_global;
    const bool table = chatterAllows(Chatter::Detail);
    if (table) log.info(std::string(path.header));
    for (int i = 0; i < g.nrows; ++i) {
        double product = (*path.factors[0])[i];
        for (std::size_t f = 1; f < path.factors.size(); ++f) product = product * (*path.factors[f])[i];
        g.arf[i] = product;
        if (!table) continue;
        const auto& v = path.factors;
        switch (v.size()) {
            case 4: log.info(path.row, g.energy[i], (*v[0])[i], (*v[1])[i], (*v[2])[i], (*v[3])[i], product); break;
            case 3: log.info(path.row, g.energy[i], (*v[0])[i], (*v[1])[i], (*v[2])[i], product); break;
            default: log.info(path.row, g.energy[i], (*v[0])[i], (*v[1])[i], product); break;
        }
    }
}

// The bins line of the run record: the per-bin columns of the product, a
// factor the path does not use as null.
void recordBins(bool fromInputArf, bool withPsf) {
    if (!recordingBins()) return;
    const MkarfGlobal& g = mkarf_global;
    const std::size_t rows = static_cast<std::size_t>(std::max(g.nrows, 0));
    auto column = [&](const std::vector<double>& values, bool used) {
        if (!used) return std::string("null");
        return jsonNumbers(std::vector<double>(values.begin(), values.begin() + std::min(rows, values.size())));
    };
    RecordLine line("bins");
    line.members()
        .raw("energ_lo", column(g.energ_lo, true))
        .raw("energ_hi", column(g.energ_hi, true))
        .raw("energy", column(g.energy, true))
        .raw("mirror", column(g.mirror_area, !fromInputArf))
        .raw("filter", column(g.filter_trans, !fromInputArf))
        .raw("inarf", column(g.inarf, fromInputArf))
        .raw("vig_corr", column(g.vig_corr, true))
        .raw("psf_corr", column(g.psf_corr, withPsf))
        .raw("arf", column(g.arf, true));
    line.write();
}

// True when `text` is a whole decimal number: an optional sign, digits with
// an optional decimal point (or a point and digits), an optional exponent.
bool isDecimalNumber(const std::string& text) {
    std::size_t i = 0;
    auto digits = [&]() {
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i > start;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    bool mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa = digits() || mantissa;
    }
    if (!mantissa) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == text.size();
}

// The text read for a message: at most 64 characters, control characters
// and bytes above 0x7E as \xNN.
std::string shownText(const std::string& text) {
    constexpr std::size_t kShown = 64;
    std::string shown;
    for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7e) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return text.size() > kShown ? shown + "..." : shown;
}

// Reads one coordinate typed at the terminal: the next word of standard
// input, white space before it skipped, which must be a decimal number as a
// whole; it is taken as a single-precision number and rounded, halves away
// from zero. Returns "" with `out` set, or the text of the failure report.
std::string readCoordinate(const char* prompt, const char* axis, int& out) {
    std::fputs(prompt, stdout);
    std::fflush(stdout);
    const std::string failure = concat("Error Reading ", axis, " Value from standard input");
    int c = 0;
    while ((c = std::getchar()) != EOF && std::isspace(c)) {
    }
    std::string word;
    constexpr std::size_t kLongest = 4096;  // characters kept of a word
    bool cut = false;
    for (; c != EOF && !std::isspace(c); c = std::getchar()) {
        if (word.size() < kLongest) word += static_cast<char>(c);
        else cut = true;
    }
    if (word.empty()) return failure;
    if (cut) return concat(failure, ": '", shownText(word), "' is longer than ", kLongest, " characters");
    char* end = nullptr;
    const float value = std::strtof(word.c_str(), &end);
    if (!isDecimalNumber(word)) {
        // Text with no number in front of it at all, or that names none
        // (inf, nan), keeps the plain report.
        if (end == word.c_str() || (*end == '\0' && !std::isfinite(value))) return failure;
        return concat(failure, ": '", shownText(word), "' is not a decimal number");
    }
    const double rounded = std::round(static_cast<double>(value));
    if (!(std::fabs(rounded) <= 1.0e9)) return failure;
    out = static_cast<int>(rounded);
    return "";
}

// What the parameters refuse before the typed position is read: 0, or 1
// after the refusal.
int refuseCombinations(log4cpp::Category& log, bool extended) {
    const MkarfParam& p = mkarf_param;
    const bool withExposure = !valueIs(p.expofile, "NONE");
    if (!extended) {
        if (valueIs(p.psfflag, "N") && withExposure)
            return quietFailure(kFunction,
                                "An exposure map is used only with the PSF correction: give psfflag=Y or "
                                "expofile=NONE");
        return 0;
    }
    // The PSF share is that of a point source.
    if (valueIs(p.psfflag, "Y"))
        return failureReport(log, kFunction,
                             "The PSF correction (psfflag=Y) is that of a point source: an extended source "
                             "(extended=Y) takes psfflag=N",
                             kMarkerTask);
    if (withExposure && weightKindOf(p.weightmap) == WeightKind::Counts)
        return failureReport(log, kFunction,
                             "An exposure map is not used with weightmap=COUNTS: the counts are 0 where nothing "
                             "was exposed, so the loss cannot be known from them. Give weightmap=FLAT or a "
                             "surface-brightness image to include the exposure map, or expofile=NONE",
                             kMarkerTask);
    return 0;
}

// The steps up to the vignetting factors, for one kind of source.
int runGeometry(log4cpp::Category& log, bool extended) {
    MkarfGlobal& g = mkarf_global;
    if (!extended) {
        const Step steps[] = {
            {readPhaKeyWords, "readPhaKeyWords File function failed"},
            {readPhaFile, "readPha File function failed"},
            {readRmfFile, "readRmf File function failed"},
            {calculateOffset, "calculateOffset function failed"},
        };
        for (const Step& step : steps)
            if (stepFails(step)) return 1;
        if (g.vign_applied != 0.0) {
            g.vig_corr.assign(static_cast<std::size_t>(g.nrows), 1.0);
            return 0;
        }
        return stepFails({calculateVigCorr, "calculateVigCorr function failed"}) ? 1 : 0;
    }
    const Step steps[] = {
        {readPhaKeyWords, "readPhaKeyWords File function failed"},
        {readExtendedSource, "readPha File function failed"},
        {readRmfFile, "readRmf File function failed"},
        {calculateOffset, "calculateOffset function failed"},
        {noteTypedPositionUnused, "calculateOffset function failed"},
    };
    for (const Step& step : steps)
        if (stepFails(step)) return 1;
    const Step vignetting = g.vign_applied != 0.0
                                ? Step{extendedExposureOnly, "calculateVigCorr function failed"}
                                : Step{calculateExtendedVigCorr, "calculateVigCorr function failed"};
    return stepFails(vignetting) ? 1 : 0;
}

int runSteps(log4cpp::Category& log) {
    const MkarfParam& p = mkarf_param;
    displayParam(log4cpp::Category::getInstance("condisplay"));
    displayParam(log4cpp::Category::getInstance("filedisplay"));
    const bool extended = valueIs(p.extended, "Y");
    if (refuseCombinations(log, extended) != 0) return 1;
    if (readtable() != 0) return 1;
    if (runGeometry(log, extended) != 0) return 1;
    if (mkarf_global.vign_applied == 0.0 && zeroInEveryBin(mkarf_global.vig_corr))
        return refuseSourceOutsideField(log);

    const bool fromInputArf = !valueIs(p.inarffile, "NONE");
    if (fromInputArf) {
        if (stepFails({readInArfFile, "readInArf File function failed"})) return 1;
    } else if (stepFails({readMirFile, "readMir File function failed"}) ||
               stepFails({readTransmFile, "readTransm File function failed"})) {
        return 1;
    }

    const bool withPsf = valueIs(p.psfflag, "Y");
    if (withPsf && stepFails({calculatePsfCorr, "calculatePsfCorr function failed"})) return 1;

    const ProductPath path = productPath(fromInputArf, withPsf);
    computeArf(log, path);
    warnZeroArf(log, path);
    recordBins(fromInputArf, withPsf);
    // No output name: the writer has said why; the run ends with the warning
    // in place of the step's note.
    const Step write = {writeOutputFile, "writeOutputFile function failed"};
    const int written = write.run();
    if (written == kNoOutputName) {
        logWarning(kFunction, "Name of the Files are not as per VELKANOR mission");
        return 1;
    }
    if (written != 0) {
        noteFailure(write);
        return 1;
    }
    releaseBinArrays();
    return 0;
}

}  // namespace

int readtable() {
    for (const auto& [prompt, axis, field] : {std::make_tuple(" GIVE RAWX:    ", "RAWX", &rawx),
                                             std::make_tuple(" GIVE RAWY:    ", "RAWY", &rawy)}) {
        const std::string failure = readCoordinate(prompt, axis, *field);
        if (!failure.empty()) return failureReport("readtable", failure, kMarkerTask);
    }
    std::printf("%d  %d ", rawx, rawy);
    std::fflush(stdout);
    return 0;
}

int ZORMKARF_proc() {
    log4cpp::Category& log = log4cpp::Category::getInstance(kTaskCategory);
    try {
        return runSteps(log);
    } catch (const std::exception& error) {
        return failureReport(log, kFunction, concat("Run stopped by an unexpected error: ", error.what()),
                             kMarkerTask);
    } catch (...) {
        return failureReport(log, kFunction, "Run stopped by an unexpected error of unknown kind",
                             kMarkerTask);
    }
}
