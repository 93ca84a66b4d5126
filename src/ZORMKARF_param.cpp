#include "ZORMKARF_param.h"

#include "open_table.h"
#include "pil.h"
#include "record_field.h"
#include "report.h"
#include "run_record.h"
#include "task_parameters.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kFunction = "ReadParam";

// The report names the parameter; the library's detail, when it has one,
// says what the parameter needs (for example when prompting is off), else
// `why` does.
int readError(const char* name, const std::string& why = "") {
    const std::string detail = PILGetErrorDetail();
    return failureReport(kFunction, readFailure(name), kMarkerTask,
                         detail.empty() ? why : detail);
}

// A value that does not fit its field is refused rather than cut.
int tooLong(const char* name, std::size_t length, std::size_t allowed) {
    return failureReport(kFunction, lengthRefusal(name, length, allowed), kMarkerTask);
}

template <std::size_t N>
int storeValue(char (&field)[N], const char* name, const std::string& value) {
    return copyToField(field, value) ? 0 : tooLong(name, value.size(), N - 1);
}

// The values the run has read, name and text as used.
using ReadValues = std::vector<std::pair<std::string, std::string>>;

template <std::size_t N>
int readFileName(ReadValues& read, const char* name, char (&field)[N]) {
    char buffer[PIL_LINESIZE] = "";
    if (PILGetFname(name, buffer) != 0) return readError(name);
    if (storeValue(field, name, buffer) != 0) return 1;
    read.emplace_back(name, buffer);
    return 0;
}

template <std::size_t N>
int readString(ReadValues& read, const char* name, char (&field)[N]) {
    char buffer[PIL_LINESIZE] = "";
    if (PILGetString(name, buffer) != 0) return readError(name);
    if (storeValue(field, name, buffer) != 0) return 1;
    read.emplace_back(name, buffer);
    return 0;
}

// Reads a yes/no flag until it is valid. Each invalid value is warned about
// and asked for again; when the library cannot ask (prompting switched off,
// an unattended run) or the answer cannot be read (end of input), the read
// fails. The library keeps the word as given; only the task's field holds it
// as Y or N.
int readFlag(ReadValues& read, const char* name, char (&field)[kFlagSize]) {
    char buffer[PIL_LINESIZE] = "";
    if (PILGetString(name, buffer) != 0) return readError(name);
    const char* value = nullptr;
    while ((value = flagValue(buffer)) == nullptr) {
        const std::string refusal = flagRefusal(name, buffer);
        logWarning(kFunction, refusal);
        if (PILGetQueryMode() == 0 || PILGetUnattended() == 1 || PILSetReprompt(name, 1) != 0)
            return readError(name, refusal);
        if (PILGetString(name, buffer) != 0) return readError(name);
    }
    if (storeValue(field, name, value) != 0) return 1;
    read.emplace_back(name, value);
    return 0;
}

int readReal(ReadValues& read, const char* name, double& field) {
    if (PILGetReal(name, &field) != 0) return readError(name);
    if (const std::string refusal = finiteRefusal(name, field); !refusal.empty())
        return failureReport(kFunction, refusal, kMarkerTask);
    read.emplace_back(name, jsonNumber(field));
    return 0;
}

// A parameter file of an earlier version has no `extended`: its runs stay
// those of a point source, as they were.
int readExtended(ReadValues& read, MkarfParam& p) {
    char stored[PIL_LINESIZE] = "";
    if (PILGetAsString("extended", stored) == PIL_NOT_FOUND) return storeValue(p.extended, "extended", "N");
    if (readFlag(read, "extended", p.extended) != 0) return 1;
    if (!valueIs(p.extended, "Y")) return 0;
    if (readReal(read, "opticx", p.opticx) || readReal(read, "opticy", p.opticy)) return 1;
    // A parameter file without `weightmap` weighs by the counts, as before.
    if (PILGetAsString("weightmap", stored) == PIL_NOT_FOUND) return storeValue(p.weightmap, "weightmap", "COUNTS");
    return readString(read, "weightmap", p.weightmap);
}

int readInt(ReadValues& read, const char* name, int& field) {
    if (PILGetInt(name, &field) != 0) return readError(name);
    read.emplace_back(name, std::to_string(field));
    return 0;
}

// The library reads `mode` itself, for every parameter it may prompt for:
// the value it goes by is the stored text. A parameter file without one
// has none to record.
void readMode(ReadValues& read) {
    char stored[PIL_LINESIZE] = "";
    if (PILGetAsString("mode", stored) == 0) read.emplace_back("mode", stored);
}

// The values read, each under its name as the parameter file gives it, in
// the order of the file.
// REQUIRES: the library is open.
ReadValues inFileOrder(const ReadValues& read) {
    ReadValues ordered;
    for (const PILParamEntry& entry : openTableParameters()) {
        for (const auto& value : read)
            if (strcasecmp(value.first.c_str(), entry.name) == 0) ordered.emplace_back(entry.name, value.second);
    }
    return ordered;
}

// The parameters line of the run record: the copy the library chose at the
// run's first open and the values read.
void recordParameters(const ReadValues& read) {
    if (!recording()) return;
    RecordLine line("parameters");
    line.members()
        .text("file", mkarf_param.parfile)
        .text("copy", mkarf_param.parcopy)
        .raw("values", jsonTextMembers(read));
    line.write();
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

void logNote(const char* function, const std::string& text) {
    logGated(Chatter::Progress, log4cpp::Priority::ERROR, function, text);
    RecordLine line("note");
    line.members().text("function", function).text("message", text);
    line.write();
}

int quietFailure(const char* function, const std::string& why) {
    logNote(function, why);
    return 1;
}

int ReadParam(int argc, char** argv) {
    MkarfParam& p = mkarf_param;
    // A run's entry point has the library open already, with this command line.
    int parameters = 0;
    if (PILGetNumParameters(&parameters) != 0 && PILInit(argc, argv) != 0)
        return failureReport(kFunction, "Error Initializing PIL Library", kMarkerTask);
    // The entry point has read the two logging parameters.
    ReadValues r = {{"logpropfile", p.logpropfile}, {"logfile", p.logfile}};
    if (readFlag(r, "stemout", p.stemout) || readFileName(r, "phafile", p.phafile)) return 1;
    if (valueIs(p.stemout, "N") && readFileName(r, "outfile", p.outfile)) return 1;
    if (readFileName(r, "rmffile", p.rmffile) || readFileName(r, "inarffile", p.inarffile)) return 1;
    if (valueIs(p.inarffile, "NONE") &&
        (readFileName(r, "mirfile", p.mirfile) || readFileName(r, "transmfile", p.transmfile)))
        return 1;
    if (readFileName(r, "expofile", p.expofile) || readFlag(r, "psfflag", p.psfflag)) return 1;
    if (valueIs(p.psfflag, "Y") && readFileName(r, "psffile", p.psffile)) return 1;
    if (readExtended(r, p) != 0) return 1;
    if (readFileName(r, "vigfile", p.vigfile) || readReal(r, "srcx", p.srcx) ||
        readReal(r, "srcy", p.srcy) || readInt(r, "chatter", p.chatter))
        return 1;
    if (readFlag(r, "clobber", p.clobber) || readFlag(r, "history", p.history)) return 1;
    readMode(r);
    p.values_read = inFileOrder(r);
    recordParameters(p.values_read);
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
