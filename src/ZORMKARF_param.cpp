#include "ZORMKARF_param.h"

#include "pil.h"
#include "record_field.h"
#include "report.h"
#include "task_parameters.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr const char* kFunction = "ReadParam";

// The report names the parameter; the library's detail, when it has one,
// says what the parameter needs (for example when prompting is off).
int readError(const char* name) {
    failureReport(kFunction, concat("Error Reading ", name, " Parameter"), kMarkerTask);
    if (const char* detail = PILGetErrorDetail(); *detail)
        logLine(log4cpp::Category::getInstance(kTaskCategory), log4cpp::Priority::CRIT, kFunction, detail);
    return 1;
}

// A value that does not fit its field is refused rather than cut.
int tooLong(const char* name, std::size_t length, std::size_t allowed) {
    return failureReport(kFunction,
                         concat("Value of ", name, " Parameter is ", length,
                                " characters long, longer than the ", allowed, " allowed"),
                         kMarkerTask);
}

template <std::size_t N>
int storeValue(char (&field)[N], const char* name, const std::string& value) {
    return copyToField(field, value) ? 0 : tooLong(name, value.size(), N - 1);
}

template <std::size_t N>
int readFileName(const char* name, char (&field)[N]) {
    char buffer[PIL_LINESIZE] = "";
    if (PILGetFname(name, buffer) != 0) return readError(name);
    return storeValue(field, name, buffer);
}

template <std::size_t N>
int readString(const char* name, char (&field)[N]) {
    char buffer[PIL_LINESIZE] = "";
    if (PILGetString(name, buffer) != 0) return readError(name);
    return storeValue(field, name, buffer);
}

// Reads a yes/no flag until it is valid. Each invalid value is warned about
// and asked for again; when the library cannot ask (prompting switched off,
// an unattended run) or the answer cannot be read (end of input), the read
// fails. The library keeps the word as given; only the task's field holds it
// as Y or N.
int readFlag(const char* name, char (&field)[kFlagSize]) {
    char buffer[PIL_LINESIZE] = "";
    if (PILGetString(name, buffer) != 0) return readError(name);
    const char* value = nullptr;
    while ((value = flagValue(buffer)) == nullptr) {
        logLine(log4cpp::Category::getInstance(kTaskCategory), log4cpp::Priority::WARN, kFunction,
                concat(buffer, " is not valid value for ", name, " Parameter"));
        if (PILGetQueryMode() == 0 || PILGetUnattended() == 1 || PILSetReprompt(name, 1) != 0)
            return readError(name);
        if (PILGetString(name, buffer) != 0) return readError(name);
    }
    return storeValue(field, name, value);
}

int readReal(const char* name, double& field) {
    return PILGetReal(name, &field) != 0 ? readError(name) : 0;
}

// A parameter file of an earlier version has no `extended`: its runs stay
// those of a point source, as they were.
int readExtended(MkarfParam& p) {
    char stored[PIL_LINESIZE] = "";
    if (PILGetAsString("extended", stored) == PIL_NOT_FOUND) return storeValue(p.extended, "extended", "N");
    if (readFlag("extended", p.extended) != 0) return 1;
    if (!valueIs(p.extended, "Y")) return 0;
    if (readReal("opticx", p.opticx) || readReal("opticy", p.opticy)) return 1;
    // A parameter file without `weightmap` weighs by the counts, as before.
    if (PILGetAsString("weightmap", stored) == PIL_NOT_FOUND) return storeValue(p.weightmap, "weightmap", "COUNTS");
    return readString("weightmap", p.weightmap);
}

int readInt(const char* name, int& field) {
    return PILGetInt(name, &field) != 0 ? readError(name) : 0;
}

const char* envOrEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

bool valueIs(const char* value, const char* word) { return strcasecmp(value, word) == 0; }

bool chatterAllows(Chatter gate) {
    const int c = mkarf_param.chatter;
    switch (gate) {
        case Chatter::Progress: return c == 2 || c == 3 || c == 4;
        case Chatter::Detail: return c == 3 || c == 4;
        case Chatter::Boresight: return c == 2 || c == 4;
        case Chatter::Final: return c == 0;
    }
    return false;
}

void logGated(Chatter gate, log4cpp::Priority::Value priority, const char* function,
              const std::string& text) {
    if (chatterAllows(gate))
        logLine(log4cpp::Category::getInstance(kTaskCategory), priority, function, text);
}

int quietFailure(const char* function, const std::string& why) {
    logGated(Chatter::Progress, log4cpp::Priority::ERROR, function, why);
    return 1;
}

int ReadParam(int argc, char** argv) {
    MkarfParam& p = mkarf_param;
    if (PILInit(argc, argv) != 0)
        return failureReport(kFunction, "Error Initializing PIL Library", kMarkerTask);
    if (readFlag("stemout", p.stemout) || readFileName("phafile", p.phafile)) return 1;
    if (valueIs(p.stemout, "N") && readFileName("outfile", p.outfile)) return 1;
    if (readFileName("rmffile", p.rmffile) || readFileName("inarffile", p.inarffile)) return 1;
    if (valueIs(p.inarffile, "NONE") &&
        (readFileName("mirfile", p.mirfile) || readFileName("transmfile", p.transmfile)))
        return 1;
    if (readFileName("expofile", p.expofile) || readFlag("psfflag", p.psfflag)) return 1;
    if (valueIs(p.psfflag, "Y") && readFileName("psffile", p.psffile)) return 1;
    if (readExtended(p) != 0) return 1;
    if (readFileName("vigfile", p.vigfile) || readReal("srcx", p.srcx) ||
        readReal("srcy", p.srcy) || readInt("chatter", p.chatter))
        return 1;
    if (readFlag("clobber", p.clobber) || readFlag("history", p.history)) return 1;
    PILClose(0);
    return 0;
}

int displayParam(log4cpp::Category& category) {
    const MkarfParam& p = mkarf_param;
    auto line = [&](const std::string& text) { category.info(text); };
    const std::string dashes(59, '-');
    line(dashes);
    line(concat("              ", "ZORMKARF", " PARAMETERS           "));
    line(dashes);
    line(concat("PHA File\t\t: ", p.phafile));
    line(concat("Output File\t\t: ", p.outfile));
    line(concat("Input ARF File\t\t: ", p.inarffile));
    line(concat("Response File\t\t: ", p.rmffile));
    if (valueIs(p.inarffile, "NONE")) {
        line(concat("Mirror File\t\t: ", p.mirfile));
        line(concat("FTrans File\t\t: ", p.transmfile));
    }
    line(concat("Exposure File\t\t: ", p.expofile));
    line(concat("PSF correction\t\t: ", p.psfflag));
    if (valueIs(p.psfflag, "Y")) line(concat("PSF File\t\t: ", p.psffile));
    if (valueIs(p.extended, "Y")) {
        line(concat("Extended source\t\t: ", p.extended));
        line(concat("Optical axis X\t\t: ", p.opticx));
        line(concat("Optical axis Y\t\t: ", p.opticy));
        line(concat("Weight map\t\t: ", p.weightmap));
    }
    line(concat("Vignetting File\t\t: ", p.vigfile));
    line(concat("SrcX Value\t\t: ", p.srcx));
    line(concat("SrcY Value\t\t: ", p.srcy));
    line(concat("Log Properties File\t: ", envOrEmpty("ZORLOGPROPPATH"), "/", p.logpropfile));
    line(concat("Log File\t\t: ", envOrEmpty("ZORLOGPATH"), "/", p.logfile));
    line(concat("Chatter\t\t\t: ", p.chatter));
    line(concat("Clobber\t\t\t: ", p.clobber));
    line(concat("History\t\t\t: ", p.history));
    line(std::string(58, '-'));
    return 0;
}
