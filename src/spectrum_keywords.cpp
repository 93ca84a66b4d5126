// The spectrum's observation keywords: dates and times of the observation,
// its start and stop times and the pointing.
#include "spectrum_keywords.h"

#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "fits_table.h"
#include "fitsfile.h"
#include "inputfile.h"
#include "mission.h"
#include "obsdate.h"
#include "record_field.h"
#include "report.h"

#include <fitsio.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* kKeywordsFunction = "readPhaKeyWords";

int keywordFailure(const std::string& message) {
    return failureReport(kKeywordsFunction, message, kMarkerMisc);
}

// `reason` follows the message (see keywordReason()).
int readFailure(const char* keyword, const std::string& reason) {
    return keywordFailure(concat("Error Reading keyword ", keyword, " in", mkarf_param.phafile, " File", reason));
}

// Reads a text keyword from the SPECTRUM header (HDU number `spectrumHdu`),
// or from the primary header when SPECTRUM has none of that name. Returns
// the CFITSIO status of the read.
int readText(fitsfile* file, int spectrumHdu, const char* name, char* value) {
    int status = 0;
    int hduType = 0;
    ffmahd(file, spectrumHdu, &hduType, &status);
    if (ffgky(file, TSTRING, name, value, nullptr, &status) != KEY_NO_EXIST) return status;
    status = 0;
    ffcmsg();
    ffmahd(file, 1, &hduType, &status);
    return ffgky(file, TSTRING, name, value, nullptr, &status);
}

// A numeric keyword, from the same headers in the same order.
NumericKeyword readNumber(fitsfile* file, int spectrumHdu, const char* name) {
    int status = 0;
    int hduType = 0;
    ffmahd(file, spectrumHdu, &hduType, &status);
    const NumericKeyword read = readNumericKeyword(file, name);
    if (read.kind != KeywordValue::Missing) return read;
    ffmahd(file, 1, &hduType, &status);
    return readNumericKeyword(file, name);
}

std::string refusal(const char* keyword, const std::string& value, const std::string& reason) {
    return concat("Value '", value, "' of keyword ", keyword, " in ", mkarf_param.phafile, " File ",
                  reason);
}

// One date keyword and its time keyword (DATE-OBS with TIME-OBS, DATE-END
// with TIME-END) into their fields. A date that carries its time makes the
// time keyword unnecessary, and it is then not read.
template <std::size_t D, std::size_t T>
int readDateAndTime(fitsfile* file, int spectrumHdu, const char* dateKeyword,
                    const char* timeKeyword, char (&date)[D], char (&time)[T]) {
    char value[FLEN_VALUE] = "";
    if (const int status = readText(file, spectrumHdu, dateKeyword, value); status != 0)
        return readFailure(dateKeyword, textKeywordReason(status));
    ObsDate parsed;
    const std::string reason = parseObsDate(value, parsed);
    if (!reason.empty()) return keywordFailure(refusal(dateKeyword, value, reason));
    static_assert(D > 10, "a date field holds YYYY-MM-DD");
    if (parsed.combined) {
        if (!copyToField(time, parsed.time))
            return keywordFailure(concat(refusal(dateKeyword, value, "has a time of "),
                                         parsed.time.size(), " characters, more than the ", T - 1,
                                         " its field holds"));
        copyToField(date, parsed.date);  // YYYY-MM-DD always fits, see above
        return 0;
    }
    copyToField(date, parsed.date);

    if (const int status = readText(file, spectrumHdu, timeKeyword, value); status != 0)
        return readFailure(timeKeyword, textKeywordReason(status));
    const std::string text = withoutTrailingBlanks(value);
    // A time too long for its field is refused for its length before its form.
    const std::string timeReason = text.size() < T ? checkObsTime(text) : std::string();
    if (!timeReason.empty()) return keywordFailure(refusal(timeKeyword, value, timeReason));
    if (!copyToField(time, text))
        return keywordFailure(concat(refusal(timeKeyword, value, "has "), text.size(),
                                     " characters, more than the ", T - 1, " its field holds"));
    return 0;
}

struct NumberKeyword {
    const char* name;
    double* field;
};

// The end of the observation before its start is warned about; the run goes on.
void warnEndBeforeStart(const MkarfGlobal& g) {
    auto warn = [](const std::string& text) {
        logWarning(kKeywordsFunction, text);
    };
    if (compareObsInstants(g.date_end, g.time_end, g.date_obs, g.time_obs) < 0)
        warn(concat("DATE-END ", g.date_end, "T", g.time_end, " lies before DATE-OBS ", g.date_obs,
                    "T", g.time_obs, " in ", mkarf_param.phafile, " File"));
    if (g.tstop < g.tstart) {
        auto exact = [](double value) {
            char text[32];
            std::snprintf(text, sizeof text, "%.15g", value);
            return std::string(text);
        };
        warn(concat("TSTOP ", exact(g.tstop), " lies before TSTART ", exact(g.tstart), " in ",
                    mkarf_param.phafile, " File"));
    }
}

}  // namespace

int readPhaKeyWords() {
    const char* phafile = mkarf_param.phafile;
    MkarfGlobal& g = mkarf_global;
    FitsTable file;
    const FitsTable::Opened opened = file.open(phafile, InputName::Extended, {"SPECTRUM"});
    if (opened == FitsTable::Opened::NotOpened)
        return keywordFailure(concat("Error Opening ", phafile, " File", file.cause()));
    if (opened == FitsTable::Opened::NoExtension)
        return keywordFailure(concat("Error Moving SPECTRUM Extension in ", phafile, " File", file.cause()));
    int spectrumHdu = 0;
    ffghdn(file.get(), &spectrumHdu);

    if (readDateAndTime(file.get(), spectrumHdu, "DATE-OBS", "TIME-OBS", g.date_obs, g.time_obs) != 0 ||
        readDateAndTime(file.get(), spectrumHdu, "DATE-END", "TIME-END", g.date_end, g.time_end) != 0)
        return 1;
    const NumberKeyword numbers[] = {{"TSTART", &g.tstart},
                                     {"TSTOP", &g.tstop},
                                     {"RA_PNT", &g.ra_pnt},
                                     {"DEC_PNT", &g.dec_pnt}};
    for (const NumberKeyword& k : numbers) {
        const NumericKeyword read = readNumber(file.get(), spectrumHdu, k.name);
        if (read.kind != KeywordValue::Number) return keywordFailure(keywordFailureMessage(k.name, read, phafile));
        *k.field = read.value;
    }
    int hduType = 0, status = 0;
    ffmahd(file.get(), spectrumHdu, &hduType, &status);
    g.mission = missionOf(file.get());
    g.missions_warned.clear();

    if (file.close() != 0) return keywordFailure(concat("Error Closing ", phafile, " File"));
    warnEndBeforeStart(g);
    return 0;
}
