// The fuzz entry points: each takes one input, runs it through the code
// under test and reports the first broken promise it saw. Memory errors and
// undefined behaviour are the sanitizers' to report; these checks catch what
// they cannot see (results out of contract, fields overrun inside a record,
// a parameter file changed by a run that discards its changes).
//
// Header-only so that tests/test_fuzz_regressions.cpp feeds its inputs to
// the very same code.
#ifndef ZOR_FUZZ_ENTRIES_H
#define ZOR_FUZZ_ENTRIES_H

#include "ZORMISC.h"
#include "ZORMKARF_global.h"
#include "ZORMKARF_proc.h"
#include "bench.h"
#include "curves.h"
#include "extended.h"
#include "extended_map.h"
#include "extended_steps.h"
#include "sky_wcs.h"
#include "spectrum_region.h"
#include "weight_image.h"
#include "obsdate.h"
#include "region_profile.h"
#include "spectrum_keywords.h"
#include "inputfile.h"
#include "pil.h"
#include "access.h"
#include "files.h"
#include "format.h"
#include "psf.h"
#include "report.h"
#include "rmf.h"
#include "sky_wcs.h"
#include "row_request.h"
#include "vignetting.h"

#include <fitsio.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace zfuzz {

// ------------------------------------------------------- parameter library

// 0, or one of the library's codes -3000 to -3039.
inline bool libraryCode(int code) { return code == 0 || (code <= -3000 && code >= -3039); }

inline std::string describe(const char* what, int code) {
    return std::string(what) + " returned " + std::to_string(code);
}

// The line kind that goes with each parser result.
inline int kindOfResult(int code) {
    switch (code) {
        case PIL_OK: return pil::PIL_KIND_PARAM;
        case PIL_LINE_BLANK: return pil::PIL_KIND_BLANK;
        case PIL_LINE_COMMENT: return pil::PIL_KIND_COMMENT;
        case PIL_BAD_NAME:
        case PIL_BAD_TYPE:
        case PIL_BAD_MODE: return pil::PIL_KIND_BAD;
        case PIL_LINE_TOO_FEW: return pil::PIL_KIND_SHORT;
        default: return -1;
    }
}

inline std::string fieldsOf(const pil::ParamRecord& e) {
    std::ostringstream out;
    for (const auto* field : {&e.name, &e.type, &e.mode, &e.value, &e.min, &e.max, &e.prompt})
        out << '[' << (*field ? **field : std::string("<absent>")) << ']';
    return out.str();
}

inline bool sameFields(const pil::ParamRecord& a, const pil::ParamRecord& b) {
    return a.name == b.name && a.type == b.type && a.mode == b.mode && a.value == b.value &&
           a.min == b.min && a.max == b.max && a.prompt == b.prompt;
}

// The parser's promises about one entry, given the result it returned.
inline std::string checkEntry(const std::string& text, int code, const pil::ParamRecord& entry,
                              const std::string& copy) {
    using namespace pil;
    const int kind = kindOfResult(code);
    if (kind < 0) return describe("PIL_parse_line", code) + ", no result of the line kinds";
    if (static_cast<int>(entry.kind) != kind)
        return "PIL_parse_line returned " + std::to_string(code) + " for an entry of kind " +
               std::to_string(entry.kind);
    // The line ends at the first newline or carriage return, cut at 1999 characters.
    const std::string line = text.substr(0, std::min(text.find_first_of("\r\n"), kMaxText));
    if (!entry.line || *entry.line != line || copy != line)
        return "the entry's line is not the text read";
    if (kind == PIL_KIND_BLANK && !line.empty()) return "a line with text is blank";
    if (kind == PIL_KIND_COMMENT && line[0] != '#') return "a line not starting with # is a comment";
    const bool hasFields = entry.name || entry.type || entry.mode || entry.value || entry.min ||
                           entry.max || entry.prompt;
    if (kind != PIL_KIND_PARAM) return hasFields ? "an entry of kind " + std::to_string(kind) + " has fields" : "";

    if (!(entry.name && entry.type && entry.mode && entry.value && entry.min && entry.max && entry.prompt))
        return "a parameter entry lacks a field: " + fieldsOf(entry);
    if (PIL_check_name(*entry.name) != PIL_OK) return "a parameter entry has a bad name";
    if (entry.type_code < PIL_TYPE_BOOL || entry.type_code > PIL_TYPE_G)
        return "a parameter entry has type code " + std::to_string(entry.type_code);
    if (entry.mode_bits & ~0x0Fu) return "a parameter entry has mode bits " + std::to_string(entry.mode_bits);
    for (const auto* field : {&entry.name, &entry.type, &entry.mode, &entry.value, &entry.min, &entry.max, &entry.prompt})
        if ((*field)->size() > kMaxText) return "a field is longer than 1999 characters";
    return "";
}

// The rebuilt line of a parameter entry reads back as the same fields,
// unless it had to be cut.
inline std::string checkRebuild(const pil::ParamRecord& entry) {
    using namespace pil;
    const std::string rebuilt = PIL_build_line(entry);
    if (rebuilt.size() > kMaxText) return "a rebuilt line is longer than 1999 characters";
    if (rebuilt.size() == kMaxText) return "";
    PILParamTable table;
    table.path = "fuzz.par";
    pil::ParamRecord again;
    std::string copy;
    const int code = PIL_parse_line(table, rebuilt, 1, again, 0, {}, copy);
    if (code != PIL_OK || !sameFields(entry, again))
        return "the rebuilt line \"" + rebuilt + "\" reads back (" + std::to_string(code) + ") as " +
               fieldsOf(again) + ", not as " + fieldsOf(entry);
    return "";
}

// What the library derives from one entry: the resolved value, its typed
// conversion, the range or enumeration and the prompt.
inline std::string checkDerived(const pil::ParamRecord& entry) {
    using namespace pil;
    PILParamTable table;
    table.path = "fuzz.par";
    table.entries.push_back(entry);
    std::string resolved;
    int code = PIL_indir2string(table, 0, resolved, *entry.value);
    if (code != PIL_OK) return describe("PIL_indir2string", code);
    if (resolved.size() > kMaxText) return "a resolved value is longer than 1999 characters";
    PILValue value;
    code = PIL_string2value(resolved, entry.type_code, value);
    if (!libraryCode(code)) return describe("PIL_string2value", code);
    PILValue min, max;
    std::vector<PILValue> list;
    int count = 0;
    code = PIL_get_enum_range(table, 0, min, max, list, count);
    if (!libraryCode(code)) return describe("PIL_get_enum_range", code);
    if (code == PIL_OK && count >= 0 && static_cast<std::size_t>(count) != list.size())
        return "an enumeration of " + std::to_string(list.size()) + " items counts " + std::to_string(count);
    PIL_compose_prompt(table, 0);
    return "";
}

// Bytes -> one parameter-file line -> an entry; its rebuilt line must read
// back the same.
inline Outcome parameterLine(const std::uint8_t* data, std::size_t size) {
    using namespace pil;
    const std::string text(reinterpret_cast<const char*>(data), size);
    PILParamTable table;
    table.path = "fuzz.par";
    pil::ParamRecord entry;
    std::string copy;
    const int code = PIL_parse_line(table, text, 1, entry, 0, {}, copy);
    Outcome out;
    out.succeeded = code == PIL_OK;
    out.finding = checkEntry(text, code, entry, copy);
    if (out.finding.empty() && code == PIL_OK) out.finding = checkRebuild(entry);
    if (out.finding.empty() && code == PIL_OK) out.finding = checkDerived(entry);
    return out;
}

// Bytes -> a whole parameter file -> a loaded table. A line is never split:
// the table has no more entries than the file has lines, no entry but a
// comment is longer than a line may be, and a comment is kept whole.
inline Outcome parameterFile(const std::uint8_t* data, std::size_t size) {
    using namespace pil;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Outcome out;
    // A file of one NUL byte is waited on for seconds by design; it would
    // only slow the fuzzer down.
    if (text == std::string(1, '\0')) return out;
    const std::string path = Bench::get().writeInput(data, size, "fuzzfile.par");
    PILParamTable table;
    const int code = PIL_pfile_open(path, 0, {}, 0, 1, table);
    out.succeeded = code == PIL_OK;
    if (!libraryCode(code)) {
        out.finding = describe("PIL_pfile_open", code);
        return out;
    }
    if (code != PIL_OK) return out;
    std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    if (!text.empty() && text.back() != '\n') ++lines;
    if (table.entries.size() > lines)
        return Outcome{std::to_string(table.entries.size()) + " entries from " + std::to_string(lines) +
                                 " lines: a line was split"};
    for (const pil::ParamRecord& entry : table.entries) {
        const std::string& line = *entry.line;
        if (line.find_first_of("\r\n") != std::string::npos)
            return Outcome{"an entry's line holds a line end"};
        if (entry.kind != PIL_KIND_COMMENT && line.size() > kMaxText)
            return Outcome{"an entry's line of " + std::to_string(line.size()) + " characters"};
        if (entry.kind == PIL_KIND_COMMENT && text.find(line) == std::string::npos)
            return Outcome{"a comment was not kept whole"};
    }
    return out;
}

inline std::string readWhole(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The command-line words of an input: one per line, each up to its first
// NUL byte; a first byte 0x01 selects the lenient-only command-line mode and
// is not a word.
struct CommandLine {
    int argMode = 0;
    std::vector<std::string> words{"fuzzpar"};
};

inline CommandLine splitCommandLine(const std::uint8_t* data, std::size_t size) {
    CommandLine line;
    std::string text(reinterpret_cast<const char*>(data), size);
    if (!text.empty() && text[0] == '\x01') {
        line.argMode = 1;
        text.erase(0, 1);
    }
    if (!text.empty() && text.back() == '\n') text.pop_back();  // a text file's last newline
    if (text.empty()) return line;
    std::size_t at = 0;
    while (true) {
        const std::size_t end = text.find('\n', at);
        const std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        line.words.push_back(word.substr(0, word.find('\0')));  // what argv carries of it
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return line;
}

// Reads every parameter of the open table once, typed and as text.
inline std::string readEveryParameter() {
    // Buffers exactly as large as the interface promises to need.
    std::vector<char> text(PIL_LINESIZE);
    int integer = 0;
    double real = 0.0;
    float real4 = 0.0f;
    const std::pair<const char*, int> reads[] = {
        {"infile", PILGetFname("infile", text.data())},
        {"outfile", PILGetFname("outfile", text.data())},
        {"chatter", PILGetInt("chatter", &integer)},
        {"ratio", PILGetReal("ratio", &real)},
        {"ratio", PILGetReal4("ratio", &real4)},
        {"flag", PILGetBool("flag", &integer)},
        {"colour", PILGetString("colour", text.data())},
        {"spaced name", PILGetString("spaced name", text.data())},
        {"$dollar", PILGetString("$dollar", text.data())},
        {"secret", PILGetDOL("secret", text.data())},
        {"list", PILGetString("list", text.data())},
        {"mode", PILGetString("mode", text.data())},
    };
    for (const auto& [name, code] : reads)
        if (!libraryCode(code)) return describe(name, code);

    int lines = 0;
    if (const int code = PILGetNumParameters(&lines)) return describe("PILGetNumParameters", code);
    std::vector<double> min(PIL_LINESIZE / sizeof(double)), max(PIL_LINESIZE / sizeof(double));
    for (int i = 0; i < lines; ++i) {
        PILParamEntry entry{};
        int minmax = 0;
        const int code = PILGetParameter(i, &entry, &minmax, min.data(), max.data());
        if (!libraryCode(code)) return describe("PILGetParameter", code);
        if (code != 0 || entry.kind != 0 || !entry.name) continue;
        const std::string name = entry.name;  // the read may rebuild the table's texts
        const int read = PILGetAsString(name.c_str(), text.data());
        if (!libraryCode(read)) return describe("PILGetAsString", read);
        if (std::memchr(text.data(), '\0', text.size()) == nullptr)
            return "PILGetAsString(" + name + ") left its text unterminated";
    }
    return "";
}

// When every word is name=value for a parameter of the table (its exact
// name), no parameter named twice and no value starting with white space,
// both passes agree on what each parameter gets: the value itself.
inline std::string checkAssignments(const std::vector<std::string>& words) {
    std::vector<std::pair<std::string, std::string>> stored;  // name, value as held
    int lines = 0;
    PILGetNumParameters(&lines);
    std::vector<double> min(PIL_LINESIZE / sizeof(double)), max(PIL_LINESIZE / sizeof(double));
    for (int i = 0; i < lines; ++i) {
        PILParamEntry entry{};
        int minmax = 0;
        if (PILGetParameter(i, &entry, &minmax, min.data(), max.data()) == 0 && entry.kind == 0)
            stored.emplace_back(entry.name, entry.value);
    }
    auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    std::vector<std::pair<std::size_t, std::string>> given;  // index in stored, value
    std::vector<std::string> named;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::size_t equal = words[i].find('=');
        if (equal == std::string::npos) return "";
        const std::string name = words[i].substr(0, equal), value = words[i].substr(equal + 1);
        const auto found = std::find_if(stored.begin(), stored.end(),
                                        [&](const auto& entry) { return entry.first == name; });
        if (found == stored.end()) return "";
        if (!value.empty() && std::strchr(" \t\n\v\f\r", value[0])) return "";
        if (std::find(named.begin(), named.end(), lower(name)) != named.end()) return "";
        named.push_back(lower(name));
        given.emplace_back(static_cast<std::size_t>(found - stored.begin()), value.substr(0, pil::kMaxText));
    }
    for (const auto& [index, value] : given)
        if (stored[index].second != value)
            return "the command line gave " + stored[index].first + " the value \"" + value +
                   "\" but it holds \"" + stored[index].second + "\"";
    return "";
}

// Bytes -> command-line words -> PILInit on a fixed parameter file (the
// strict pass per line, the lenient pass per file, user and system copies
// merged) -> typed reads without prompting -> PILVerifyCmdLine -> PILClose(1),
// which must leave the parameter file as it was.
inline Outcome commandLine(const std::uint8_t* data, std::size_t size) {
    Bench& bench = Bench::get();
    CommandLine line = splitCommandLine(data, size);
    std::vector<char*> argv;
    for (std::string& word : line.words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(line.words.size());

    Outcome out;
    PILSetCmndArgMode(line.argMode);
    PILOverrideQueryMode(0);  // a prompt would wait for the terminal
    const int init = PILInit(argc, argv.data());
    if (!libraryCode(init)) {
        out.finding = describe("PILInit", init);
    } else if (init != 0) {
        out.succeeded = false;
        if (const int close = PILClose(1); close != PIL_BAD_ARG)
            out.finding = "PILInit failed with " + std::to_string(init) +
                          " but left a table open (PILClose gave " + std::to_string(close) + ")";
    } else {
        out.finding = checkAssignments(line.words);
        if (out.finding.empty()) out.finding = readEveryParameter();
        if (out.finding.empty())
            if (const int verify = PILVerifyCmdLine(); !libraryCode(verify))
                out.finding = describe("PILVerifyCmdLine", verify);
        if (const int close = PILClose(1); close != 0 && out.finding.empty())
            out.finding = describe("PILClose(1)", close);
    }
    PILSetCmndArgMode(0);
    if (out.finding.empty() && readWhole(bench.userParFile()) != bench.userParText())
        out.finding = "a run closed with PILClose(1) changed the parameter file";
    return out;
}

// ------------------------------------------------------------- task steps

template <std::size_t N>
Outcome stepOnInput(const std::uint8_t* data, std::size_t size, const Records& start,
                    char (&parameter)[N], const char* name, int (*step)(),
                    std::string (*onSuccess)()) {
    const std::string file = Bench::get().writeInput(data, size);
    start.restore();
    setText(parameter, file);
    Outcome out;
    out.finding = runStep(name, step, onSuccess, out.succeeded);
    return out;
}

inline std::string profileConsistent() {
    const MkarfGlobal& g = mkarf_global;
    auto onGrid = [](double v) { return v >= 0 && v <= 1000; };
    if (!onGrid(g.src_x) || !onGrid(g.src_y)) return "the source lies off the sky grid";
    if (!(g.max_radius >= 0) || g.max_radius != std::floor(g.max_radius))
        return "max_radius is " + std::to_string(g.max_radius);
    if (g.radial_profile.size() != static_cast<std::size_t>(g.max_radius) + 1)
        return "radial_profile holds " + std::to_string(g.radial_profile.size()) +
               " entries for max_radius " + std::to_string(g.max_radius);
    // Without an exposure map every entry is the covered share of a ring.
    for (std::size_t k = 0; k < g.radial_profile.size(); ++k)
        if (!(g.radial_profile[k] >= 0 && g.radial_profile[k] <= 1))
            return "radial_profile[" + std::to_string(k) + "] = " + std::to_string(g.radial_profile[k]) +
                   " is no fraction";
    return "";
}

// The observation dates and times as read: real ones, in the split form.
inline std::string datesReal() {
    const MkarfGlobal& g = mkarf_global;
    for (const auto& [date, time] : {std::pair<const char*, const char*>{g.date_obs, g.time_obs},
                                     {g.date_end, g.time_end}}) {
        ObsDate parsed;
        if (!parseObsDate(date, parsed).empty() || parsed.combined || parsed.date != date)
            return std::string("the date '") + date + "' was stored";
        if (!checkObsTime(time).empty()) return std::string("the time '") + time + "' was stored";
    }
    return "";
}

// Energy terms of the vignetting law for the extended source's pass: the
// first clips nothing, the last much of any map.
inline const std::vector<double>& extendedTerms() {
    static const std::vector<double> terms = {0.0, 1e-4, 1e-3, 2.5e-2};
    return terms;
}

// The spectrum read as an extended source's, then the average over its
// region map, the optical axis and pixel size taken from its header.
inline int extendedSpectrum() { return readExtendedSource() != 0 ? 1 : extendedVigCorr(extendedTerms()); }

// Terms of 0 or more give factors from 0 to 1, and a term of 0 exactly 1.
inline std::string extendedConsistent() {
    const std::vector<double>& factors = mkarf_global.vig_corr;
    if (factors.size() != extendedTerms().size())
        return "vig_corr holds " + std::to_string(factors.size()) + " factors for " +
               std::to_string(extendedTerms().size()) + " terms";
    for (std::size_t k = 0; k < factors.size(); ++k)
        if (!(factors[k] >= 0 && factors[k] <= 1))
            return "vig_corr[" + std::to_string(k) + "] = " + std::to_string(factors[k]) + " is no factor";
    if (factors[0] != 1.0) return "a term of 0 gives the factor " + std::to_string(factors[0]);
    return "";
}

inline std::vector<double>& weighImage() {
    static std::vector<double> weights;
    return weights;
}

// A 30 x 20 region map on a TAN grid about the pointing of the example, every
// pixel inside, for the input read as a weight image.
inline const RegionCounts& weighedRegion() {
    static const RegionCounts counts = [] {
        RegionCounts m;
        m.naxis1 = 30;
        m.naxis2 = 20;
        m.narrow.assign(600, 1.0f);
        std::string header;
        auto card = [&](const std::string& text) { header += text + std::string(80 - text.size(), ' '); };
        for (const char* text : {"CTYPE1  = 'RA---TAN'", "CTYPE2  = 'DEC--TAN'", "CRVAL1  = 83.633",
                                 "CRVAL2  = 22.0145", "CRPIX1  = 15.5", "CRPIX2  = 10.5", "CDELT1  = -0.001145",
                                 "CDELT2  = 0.001145"})
            card(text);
        card("END");
        auto wcs = std::make_shared<SkyWcs>();
        std::string why;
        if (SkyWcs::parse(header, *wcs, why)) m.wcs = std::move(wcs);
        return m;
    }();
    return counts;
}

// The input as the weight image of that region: a refusal is reported as
// the extended source's reading reports it.
inline int weightImageStep() {
    const ImageSample sample = sampleWeightImage(mkarf_param.weightmap, weighedRegion(), "region.pha");
    if (!sample.refusal.empty()) return spectrumFailure(sample.refusal);
    weighImage().resize(sample.weights.size());
    for (std::size_t i = 0; i < sample.weights.size(); ++i) weighImage()[i] = sample.weights.value(i);
    return 0;
}

// Every region pixel weighs a finite value of 0 or more, or nothing (NaN).
inline std::string weightsConsistent() {
    if (weighImage().size() != weighedRegion().size())
        return "weights for " + std::to_string(weighImage().size()) + " of the 600 pixels";
    for (double w : weighImage())
        if (!(std::isnan(w) || (std::isfinite(w) && w >= 0))) return "a weight of " + std::to_string(w);
    return "";
}

// The spectrum: observation keywords, then region map and profile, then the
// region map as an extended source's, then the input as a weight image.
inline Outcome spectrum(const std::uint8_t* data, std::size_t size) {
    Bench& bench = Bench::get();
    Outcome keywords = stepOnInput(data, size, bench.fresh(), mkarf_param.phafile,
                                   "readPhaKeyWords", readPhaKeyWords, datesReal);
    if (!keywords.finding.empty()) return keywords;
    Outcome profile = stepOnInput(data, size, bench.fresh(), mkarf_param.phafile, "readPhaFile",
                                  readPhaFile, profileConsistent);
    if (!profile.finding.empty()) return profile;
    Records asExtended = bench.fresh();
    setText(asExtended.param.extended, "Y");
    asExtended.param.opticx = asExtended.param.opticy = -1.0;
    // A good spectrum need not give an optical axis: that pass only looks for findings.
    Outcome extended = stepOnInput(data, size, asExtended, mkarf_param.phafile, "readPhaFile (extended)",
                                   extendedSpectrum, extendedConsistent);
    if (!extended.finding.empty()) return extended;
    Outcome weights = stepOnInput(data, size, bench.fresh(), mkarf_param.weightmap, "weight image",
                                  weightImageStep, weightsConsistent);
    weights.succeeded = profile.succeeded && keywords.succeeded;
    return weights;
}

inline std::string gridConsistent() {
    const MkarfGlobal& g = mkarf_global;
    for (const auto& [name, values] :
         {std::pair<const char*, const std::vector<double>*>{"energ_lo", &g.energ_lo},
          {"energ_hi", &g.energ_hi}, {"energy", &g.energy}, {"inarf", &g.inarf},
          {"mirror_area", &g.mirror_area}, {"filter_trans", &g.filter_trans},
          {"vig_corr", &g.vig_corr}, {"psf_corr", &g.psf_corr}, {"arf", &g.arf}})
        if (std::string wrong = perBin(name, *values); !wrong.empty()) return wrong;
    for (std::size_t k = 0; k < g.energy.size(); ++k) {
        const double mid = (g.energ_hi[k] + g.energ_lo[k]) / 2.0;
        if (!(g.energy[k] == mid || (std::isnan(mid) && std::isnan(g.energy[k]))))
            return "energy[" + std::to_string(k) + "] is not the bin centre";
    }
    return "";
}

inline Outcome responseMatrix(const std::uint8_t* data, std::size_t size) {
    return stepOnInput(data, size, Bench::get().ready(), mkarf_param.rmffile, "readRmfFile",
                       readRmfFile, gridConsistent);
}

// The same table as mirror area and as filter transmission.
inline Outcome mirrorOrFilter(const std::uint8_t* data, std::size_t size) {
    Bench& bench = Bench::get();
    Outcome mirror = stepOnInput(data, size, bench.ready(), mkarf_param.mirfile, "readMirFile",
                                 readMirFile, [] { return perBin("mirror_area", mkarf_global.mirror_area); });
    if (!mirror.finding.empty()) return mirror;
    Outcome filter = stepOnInput(data, size, bench.ready(), mkarf_param.transmfile, "readTransmFile",
                                 readTransmFile, [] { return perBin("filter_trans", mkarf_global.filter_trans); });
    filter.succeeded = filter.succeeded || mirror.succeeded;  // a seed is one or the other
    return filter;
}

inline Outcome inputArf(const std::uint8_t* data, std::size_t size) {
    return stepOnInput(data, size, Bench::get().ready(), mkarf_param.inarffile, "readInArfFile",
                       readInArfFile, [] { return perBin("inarf", mkarf_global.inarf); });
}

inline Outcome vignetting(const std::uint8_t* data, std::size_t size) {
    return stepOnInput(data, size, Bench::get().ready(), mkarf_param.vigfile, "calculateVigCorr",
                       calculateVigCorr, [] {
                           const std::vector<double>& v = mkarf_global.vig_corr;
                           if (std::string wrong = perBin("vig_corr", v); !wrong.empty()) return wrong;
                           for (std::size_t k = 0; k < v.size(); ++k)
                               if (v[k] < 0) return "vig_corr[" + std::to_string(k) + "] is negative";
                           return std::string();
                       });
}

inline Outcome psfTable(const std::uint8_t* data, std::size_t size) {
    return stepOnInput(data, size, Bench::get().ready(), mkarf_param.psffile, "calculatePsfCorr",
                       calculatePsfCorr, [] {
                           const std::vector<double>& share = mkarf_global.psf_corr;
                           if (std::string wrong = perBin("psf_corr", share); !wrong.empty()) return wrong;
                           // A step that succeeds gives every bin a share of the PSF.
                           for (std::size_t k = 0; k < share.size(); ++k)
                               if (!(share[k] >= -1e-9 && share[k] <= 1 + 1e-9))
                                   return "psf_corr[" + std::to_string(k) + "] is " + std::to_string(share[k]);
                           return std::string();
                       });
}

// The CALDB index: every code name looked up in it, each into a buffer of
// exactly the 1025 bytes the callers have.
inline Outcome caldbIndex(const std::uint8_t* data, std::size_t size) {
    Bench& bench = Bench::get();
    std::ofstream(bench.caldbIndex(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    bench.fresh().restore();
    log4cpp::Category& log = log4cpp::Category::getInstance(kTaskCategory);
    const std::string prefix = bench.caldbRoot() + "/";
    Outcome out;
    for (const char* code : {"RESPMAT", "EFFAREA", "FTRANS", "SPECRESP", "VIG", "PSF"}) {
        std::vector<char> fileName(kFileNameSize, '\0');
        std::memcpy(fileName.data(), "CALDB", 6);
        const std::string errorTxt = bench.errorTxt();
        std::remove(errorTxt.c_str());
        ZORMISC misc;
        const int result = misc.GetCaldbFileName(log, fileName.data(), code, "2016-03-15", "01:02:03");
        ffcmsg();
        const std::string call = std::string("GetCaldbFileName(") + code + ")";
        if (result != 0 && result != 1) {
            out.finding = describe(call.c_str(), result);
        } else if (std::memchr(fileName.data(), '\0', fileName.size()) == nullptr) {
            out.finding = call + " left the file name unterminated";
        } else if (result == 0 && access(errorTxt.c_str(), F_OK) == 0) {
            out.finding = call + " returned 0 after writing a failure marker";
        } else if (result == 1 && access(errorTxt.c_str(), F_OK) != 0) {
            out.finding = call + " returned 1 without a failure marker";
        } else if (result == 1 && std::strcmp(fileName.data(), "CALDB") != 0) {
            out.finding = call + " failed but changed the file name to " + fileName.data();
        } else if (result == 0 && fileName[0] == '\0') {
            out.finding = call + " returned 0 with an empty file name";
        } else if (result == 0 && fileName[0] != '\0' && std::string(fileName.data()).rfind(prefix, 0) != 0) {
            out.finding = call + " found " + fileName.data() + ", outside the CALDB root";
        }
        if (!out.finding.empty()) return out;
        out.succeeded = out.succeeded && result == 0;
    }
    return out;
}

// ---------------------------------------------------------------- position

// The position as stored: each of the first two words of the input a whole
// decimal number, read as a float and rounded as the task does.
inline std::string positionAsTyped(const std::string& input) {
    static const std::regex decimal(R"([+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?)");
    std::istringstream words(input);
    std::string word[2];
    words >> word[0] >> word[1];
    const int stored[2] = {rawx, rawy};
    for (int i = 0; i < 2; ++i) {
        const char* axis = i == 0 ? "RAWX" : "RAWY";
        if (!std::regex_match(word[i], decimal))
            return std::string(axis) + " was taken from '" + word[i] + "', no decimal number";
        const double typed = std::round(static_cast<double>(std::strtof(word[i].c_str(), nullptr)));
        if (typed != stored[i])
            return std::string(axis) + " is " + std::to_string(stored[i]) + " for '" + word[i] + "'";
    }
    return "";
}

// The bytes as standard input -> readtable.
inline Outcome position(const std::uint8_t* data, std::size_t size) {
    const std::string file = Bench::get().writeInput(data, size);
    Outcome out;
    if (!std::freopen(file.c_str(), "r", stdin)) {
        out.finding = "the input cannot be made standard input";
        return out;
    }
    rawx = rawy = 0;
    static std::string input;
    input.assign(reinterpret_cast<const char*>(data), size);
    out.finding = runStep("readtable", readtable, [] { return positionAsTyped(input); }, out.succeeded);
    return out;
}

// ---------------------------------------------------------------- sky WCS

inline bool finitePosition(PixelPosition p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// A map's promises: at() gives a finite position or says it has none, and
// row() gives the same, NaN where at() has none.
inline std::string mapConsistent(const PixelMap& map) {
    std::vector<PixelPosition> row;
    const PixelBox& box = map.box();
    for (long y = box.y0; y < box.y0 + box.height; ++y) {
        map.row(y, row);
        for (long x = box.x0; x < box.x0 + box.width; ++x) {
            PixelPosition one;
            const bool given = map.at(x, y, one);
            const PixelPosition inRow = row[static_cast<std::size_t>(x - box.x0)];
            if (given != finitePosition(one)) return "at() says it has a position that is not finite";
            if (given != finitePosition(inRow)) return "row() and at() disagree on a pixel having a position";
            if (given && (one.x != inRow.x || one.y != inRow.y)) return "row() and at() give other positions";
        }
    }
    return "";
}

// The WCS of the input's first HDU: a refusal gives a reason; a WCS read
// gives finite positions wherever it reports one, and a box of its pixels
// maps onto itself and onto a galactic image as promised.
inline std::string skyWcsConsistent(fitsfile* file, bool& succeeded) {
    SkyWcs wcs;
    std::string why;
    succeeded = SkyWcs::read(file, wcs, why);
    if (!succeeded) return why.empty() || wcs.valid() ? "a refused WCS without a reason" : "";
    if (!wcs.valid()) return "a WCS read is not valid";
    SkyPosition sky;
    PixelPosition pixel;
    if (wcs.toWorld(wcs.referencePixel(), sky) && !(std::isfinite(sky.lon) && std::isfinite(sky.lat)))
        return "the reference pixel's sky position is not finite";
    if (wcs.toPixel(sky, pixel) && !finitePosition(pixel)) return "a pixel given is not finite";
    double size = 0;
    if (wcs.pixelSizeDegAt({1, 1}, size) && !(size >= 0 && std::isfinite(size)))
        return "the pixel size is not a finite size";
    const PixelBox box{1, 1, 9, 9};
    PixelMap map;
    if (!PixelMap::build(wcs, wcs, box, map, why)) return "the map of an image onto itself is refused: " + why;
    std::string broken = mapConsistent(map);
    if (!broken.empty()) return broken;
    static const std::string kGalactic = [] {
        std::string cards;
        for (const char* card : {"CTYPE1  = 'GLON-TAN'", "CTYPE2  = 'GLAT-TAN'", "CRVAL1  = 236.0",
                                 "CRVAL2  = 42.0", "CDELT1  = -0.001", "CDELT2  = 0.001", "END"}) {
            std::string record = card;
            record.resize(80, ' ');
            cards += record;
        }
        return cards;
    }();
    SkyWcs galactic;
    if (!SkyWcs::parse(kGalactic, galactic, why)) return "the galactic image is refused: " + why;
    if (PixelMap::build(wcs, galactic, box, map, why)) return mapConsistent(map);
    return why.empty() ? "a map refused without a reason" : "";
}

// The bytes as an image whose celestial WCS is read.
inline Outcome skyWcs(const std::uint8_t* data, std::size_t size) {
    const std::string name = Bench::get().writeInput(data, size);
    Outcome out;
    FitsFile file;
    std::string cause;
    if (openInputFits(file, name.c_str(), InputName::Plain, cause) != 0) {
        ffcmsg();
        out.succeeded = false;
        return out;
    }
    out.finding = skyWcsConsistent(file.get(), out.succeeded);
    ffcmsg();
    return out;
}


// ------------------------------------------------------ row server requests

inline std::string requestField(const std::string& value) { return std::to_string(value.size()) + ":" + value; }

inline std::string requestList(const std::vector<std::string>& values) {
    std::string out = requestField(std::to_string(values.size()));
    for (const auto& value : values) out += requestField(value);
    return out;
}

// A taken run written again as a request (its UMASK in plain octal).
inline std::string encodedRun(const RunRequest& run) {
    char mask[8];
    std::snprintf(mask, sizeof mask, "%o", static_cast<unsigned>(run.mask));
    std::string out = requestField("run") + requestField(run.id) + requestField(run.cwd) +
                      requestField(run.output) + requestField(run.input) + requestField(mask) +
                      requestList(run.argv) + requestList(run.env) + requestList(run.dirs) +
                      requestField(std::to_string(run.copies.size()));
    for (const auto& copy : run.copies) out += requestField(copy.first) + requestField(copy.second);
    return out;
}

inline bool sameRun(const RunRequest& a, const RunRequest& b) {
    return a.id == b.id && a.cwd == b.cwd && a.output == b.output && a.input == b.input && a.mask == b.mask &&
           a.argv == b.argv && a.env == b.env && a.dirs == b.dirs && a.copies == b.copies;
}

// What a taken run promises the server: every field as row_server.h says.
inline std::string runOutOfContract(const RunRequest& run) {
    auto noNul = [](const std::string& text) { return text.find('\0') == std::string::npos; };
    if (!usableId(run.id)) return "a run with the unusable ID '" + run.id + "' was taken";
    if (run.cwd.empty() || run.output.empty() || !noNul(run.cwd) || !noNul(run.output))
        return "a run with an empty CWD or OUTPUT or a NUL in one was taken";
    if (run.mask > 0777) return "a run with umask " + std::to_string(run.mask) + " was taken";
    if (run.argv.empty()) return "a run without ARGV was taken";
    for (const auto& word : run.argv)
        if (!noNul(word)) return "an argument with a NUL was taken";
    for (const auto& entry : run.env)
        if (entry.find('=') == std::string::npos || entry[0] == '=' || !noNul(entry))
            return "the environment entry '" + entry + "' was taken";
    for (const auto& dir : run.dirs)
        if (dir.empty() || !noNul(dir)) return "an empty DIR or one with a NUL was taken";
    for (const auto& copy : run.copies)
        if (copy.first.empty() || copy.second.empty() || !noNul(copy.first) || !noNul(copy.second))
            return "an empty FROM or TO or one with a NUL was taken";
    return "";
}

// What is wrong with a taken run: out of contract, or read as another run
// once written again as a run request of its own.
inline std::string takenRunProblem(const RunRequest& run) {
    if (std::string finding = runOutOfContract(run); !finding.empty()) return finding;
    const std::string written = encodedRun(run);
    std::size_t writtenAt = 0;
    Request again;
    std::string problem;
    if (readRequest(written, writtenAt, again, problem) != Frame::Taken || !again.refusal.empty() ||
        !sameRun(again.run, run))
        return "a taken run written again reads as another";
    return "";
}

// The bytes as the row server's input -> readRequest, request after request.
// Succeeds when every request is taken and none refused.
inline Outcome rowRequest(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    Outcome out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t before = at;
        Request request;
        std::string problem;
        const Frame frame = readRequest(input, at, request, problem);
        if (frame == Frame::Malformed || frame == Frame::Incomplete) {
            if (at != before) out.finding = "the read moved on over a request it did not take";
            else if (frame == Frame::Malformed && problem.empty()) out.finding = "a malformed request without a reason";
            out.succeeded = out.succeeded && frame == Frame::Incomplete && at == input.size();
            return out;
        }
        if (at <= before || at > input.size()) {
            out.finding = "a request taken from " + std::to_string(before) + " ended at " + std::to_string(at);
            return out;
        }
        // A request is complete in its own bytes: no look beyond them.
        const std::string own = input.substr(before, at - before);
        std::size_t ownAt = 0;
        Request again;
        if (readRequest(own, ownAt, again, problem) != Frame::Taken || ownAt != own.size() ||
            again.refusal != request.refusal || again.refusals != request.refusals) {
            out.finding = "a request read differently from its own bytes";
            return out;
        }
        if (!request.refusal.empty()) {
            out.succeeded = false;
            continue;
        }
        if (request.kind == Request::Run) {
            out.finding = takenRunProblem(request.run);
        } else if (request.kind == Request::Runs) {
            if (request.refusals.size() != request.runs.size())
                out.finding = "a runs request with " + std::to_string(request.runs.size()) + " runs and " +
                              std::to_string(request.refusals.size()) + " refusals";
            for (std::size_t i = 0; out.finding.empty() && i < request.runs.size(); ++i) {
                if (request.refusals[i].empty()) out.finding = takenRunProblem(request.runs[i]);
                else out.succeeded = false;
            }
        } else if (request.kind == Request::Kill) {
            if (!usableId(request.run.id) || request.signal < 1 || request.signal >= NSIG)
                out.finding = "a kill of '" + request.run.id + "' with signal " + std::to_string(request.signal) +
                              " was taken";
        }
        if (!out.finding.empty()) return out;
    }
}

}  // namespace zfuzz

#endif
