// The fixed surroundings of the fuzz entry points: a private working
// directory (error.txt lands there), quiet logging, a complete valid
// observation written once, and snapshots of the process-wide records so
// that every input starts from the same state.
//
// Header-only so that the regression tests (tests/test_fuzz_regressions.cpp)
// run the very code the fuzz targets run.
#ifndef ZOR_FUZZ_BENCH_H
#define ZOR_FUZZ_BENCH_H

#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "offset.h"
#include "region_profile.h"
#include "spectrum_keywords.h"
#include "rmf.h"
#include "observation.h"

#include <fitsio.h>
#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zfuzz {

// What an entry point saw: the first broken promise ("" when none) and
// whether every step it ran succeeded.
struct Outcome {
    std::string finding;
    bool succeeded = true;
};

template <std::size_t N>
bool terminated(const char (&field)[N]) {
    return std::memchr(field, '\0', N) != nullptr;
}

template <std::size_t N>
void setText(char (&field)[N], const std::string& text) {
    if (text.size() >= N) throw std::length_error("fuzz bench: text longer than its field");
    std::memcpy(field, text.c_str(), text.size() + 1);
}

// Everything a task step reads or writes besides its files.
struct Records {
    MkarfParam param{};
    MkarfGlobal global{};
    int rawX = 0;
    int rawY = 0;
    double crpix1 = 0.0;
    double crpix2 = 0.0;

    static Records save() { return {mkarf_param, mkarf_global, rawx, rawy, ::crpix1, ::crpix2}; }
    void restore() const {
        mkarf_param = param;
        mkarf_global = global;
        rawx = rawX;
        rawy = rawY;
        ::crpix1 = crpix1;
        ::crpix2 = crpix2;
    }
};

// Every fixed-width text field of the two records still ends inside its
// field; "" or the name of the first one that does not.
inline std::string unterminatedField() {
    const MkarfParam& p = mkarf_param;
    const MkarfGlobal& g = mkarf_global;
    const std::pair<const char*, bool> fields[] = {
        {"logpropfile", terminated(p.logpropfile)}, {"logfile", terminated(p.logfile)},
        {"stemout", terminated(p.stemout)},         {"inarffile", terminated(p.inarffile)},
        {"outfile", terminated(p.outfile)},         {"rmffile", terminated(p.rmffile)},
        {"mirfile", terminated(p.mirfile)},         {"transmfile", terminated(p.transmfile)},
        {"expofile", terminated(p.expofile)},       {"psffile", terminated(p.psffile)},
        {"phafile", terminated(p.phafile)},         {"vigfile", terminated(p.vigfile)},
        {"psfflag", terminated(p.psfflag)},         {"clobber", terminated(p.clobber)},
        {"history", terminated(p.history)},         {"date_obs", terminated(g.date_obs)},
        {"time_obs", terminated(g.time_obs)},       {"date_end", terminated(g.date_end)},
        {"time_end", terminated(g.time_end)},       {"weightmap", terminated(p.weightmap)}};
    for (const auto& [name, ok] : fields)
        if (!ok) return name;
    return "";
}

// The fuzzing process's working directory and fixed inputs. Created on first
// use; removed when the process ends normally.
class Bench {
public:
    static Bench& get() {
        static Bench bench;
        return bench;
    }

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string errorTxt() const { return path("error.txt"); }
    std::string caldbRoot() const { return path("caldb"); }
    std::string caldbIndex() const { return path("caldb/velkanor/zor/caldb.indx"); }
    std::string userParFile() const { return path("pfiles/user/fuzzpar.par"); }
    const std::string& userParText() const { return userParText_; }

    // The records before the first step of a run (parameters set), and after
    // the steps that every calibration reader relies on: spectrum keywords,
    // region profile, energy grid and off-axis angle.
    const Records& fresh() const { return fresh_; }
    const Records& ready() const { return ready_; }

    // Writes one fuzz input as a file and returns its path.
    std::string writeInput(const std::uint8_t* data, std::size_t size,
                           const std::string& name = "input.fits") const {
        const std::string file = path(name);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        out.close();
        if (!out) throw std::runtime_error("fuzz bench: cannot write " + file);
        return file;
    }

    ~Bench() {
        std::error_code ignored;
        if (chdir("/") == 0) std::filesystem::remove_all(dir_, ignored);
    }

    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

private:
    Bench() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/zormkarf-fuzz-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) throw std::runtime_error("fuzz bench: mkdtemp failed");
        dir_ = buffer.data();
        if (chdir(dir_.c_str()) != 0) throw std::runtime_error("fuzz bench: cannot enter " + dir_);

        quietLogging();
        writeObservation();
        writeParameterFiles();
        setenv("CALDB", caldbRoot().c_str(), 1);
        setenv("PFILES", (path("pfiles/user") + ";" + path("pfiles/system")).c_str(), 1);
        unsetenv("PIL_EMPTY_STRING");

        prepareRecords();
        std::remove(errorTxt().c_str());
    }

    // No appender anywhere: every line is composed and dropped. The priority
    // lets every line through so that all logging code runs.
    static void quietLogging() {
        log4cpp::Category& root = log4cpp::Category::getRoot();
        root.removeAllAppenders();
        root.setPriority(log4cpp::Priority::DEBUG);
    }

    void writeObservation() const {
        Observation obs;
        evenGrid(0.1, 10.0, 40, obs.energ_lo, obs.energ_hi);
        evenGrid(0.05, 12.0, 30, obs.inarf_lo, obs.inarf_hi);
        obs.write(dir_);
    }

    void writeParameterFiles() {
        std::filesystem::create_directories(path("pfiles/user"));
        std::filesystem::create_directories(path("pfiles/system"));
        writeFile(path("pfiles/system/fuzzpar.par"), kSystemPar);
        // The user's copy, newer than the system one, holds learned values:
        // loading merges the two, and both pass through the command line.
        userParText_ = kUserPar;
        writeFile(userParFile(), userParText_);
        const auto system = std::filesystem::last_write_time(path("pfiles/system/fuzzpar.par"));
        std::filesystem::last_write_time(userParFile(), system + std::chrono::hours(1));
    }

    static void writeFile(const std::string& file, const std::string& text) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) throw std::runtime_error("fuzz bench: cannot write " + file);
    }

    void prepareRecords() {
        mkarf_param = MkarfParam{};
        mkarf_global = MkarfGlobal{};
        MkarfParam& p = mkarf_param;
        setText(p.logpropfile, "zormkarf.properties");
        setText(p.logfile, "_zormkarf.log");
        setText(p.stemout, "N");
        setText(p.outfile, path("out.arf"));
        setText(p.phafile, path("spectrum.pha"));
        setText(p.rmffile, path("rmf.fits"));
        setText(p.inarffile, path("inarf.fits"));
        setText(p.mirfile, path("mirror.fits"));
        setText(p.transmfile, path("filter.fits"));
        setText(p.expofile, "NONE");
        setText(p.psfflag, "Y");
        setText(p.psffile, path("psf.fits"));
        setText(p.vigfile, path("vig.fits"));
        p.srcx = -1;
        p.srcy = -1;
        p.chatter = 4;  // every progress and detail line is composed
        setText(p.clobber, "Y");
        setText(p.history, "Y");
        rawx = 400;  // about 9 arcmin off axis
        rawy = 380;
        fresh_ = Records::save();

        std::streambuf* console = std::cout.rdbuf(nullptr);  // the reference-pixel line
        const bool ok = readPhaKeyWords() == 0 && readPhaFile() == 0 && readRmfFile() == 0 &&
                        calculateOffset() == 0;
        std::cout.rdbuf(console);
        if (!ok) throw std::runtime_error("fuzz bench: the fixed observation does not read");
        ready_ = Records::save();
    }

    static constexpr const char* kSystemPar =
        "# Parameters of the command-line fuzz target.\n"
        "infile,f,a,\"in.fits\",,,\"Input file\"\n"
        "outfile,fw,ql,\"out.fits\",,,\"Output file\"\n"
        "chatter,i,h,2,0,5,\"Chatter level\"\n"
        "ratio,r,q,1.5,0.0,10.0,\"Ratio\"\n"
        "flag,b,h,yes,,,\"A flag\"\n"
        "\n"
        "colour,s,ql,\"red\",\"red|green|blue\",,\"Colour\"\n"
        "spaced name,s,a,\"\",,,\"A name with a blank\"\n"
        "$dollar,s,h,\"${HOME}/x\",,,\"Braced reference\"\n"
        "secret,s,h,\"x\",,,\"Hidden string\"\n"
        "list,*s,a,\"a b c\",,,\"List-structured\"\n"
        "cursor,gcur,a,\"\",,,\"Cursor\"\n"
        "broken line without fields\n"
        "mode,s,h,\"ql\",,,\"Mode of the file\"\n";
    static constexpr const char* kUserPar =
        "# Parameters of the command-line fuzz target.\n"
        "infile,f,a,\"learned.fits\",,,\"Input file\"\n"
        "outfile,fw,ql,\"out.fits\",,,\"Output file\"\n"
        "chatter,i,h,3,0,5,\"Chatter level\"\n"
        "ratio,r,q,2.5,0.0,10.0,\"Ratio\"\n"
        "flag,b,h,no,,,\"A flag\"\n"
        "\n"
        "colour,s,ql,\"blue\",\"red|green|blue\",,\"Colour\"\n"
        "spaced name,s,a,\"word\",,,\"A name with a blank\"\n"
        "$dollar,s,h,\"${HOME}/x\",,,\"Braced reference\"\n"
        "secret,s,h,\"y\",,,\"Hidden string\"\n"
        "list,*s,a,\"a b c\",,,\"List-structured\"\n"
        "cursor,gcur,a,\"\",,,\"Cursor\"\n"
        "broken line without fields\n"
        "mode,s,h,\"ql\",,,\"Mode of the file\"\n";

    std::string dir_;
    std::string userParText_;
    Records fresh_;
    Records ready_;
};

// Runs one task step on the records as they are and checks its contract:
// the result is 0 or 1, a success leaves no failure marker, no text field
// lost its terminator, and `onSuccess` finds the results consistent.
template <class Check>
std::string runStep(const char* name, int (*step)(), Check onSuccess, bool& succeeded) {
    const std::string errorTxt = Bench::get().errorTxt();
    std::remove(errorTxt.c_str());
    const int result = step();
    ffcmsg();  // CFITSIO's message stack is per process
    if (result != 0 && result != 1) return std::string(name) + " returned " + std::to_string(result);
    if (result == 0 && access(errorTxt.c_str(), F_OK) == 0)
        return std::string(name) + " returned 0 after writing a failure marker";
    const std::string field = unterminatedField();
    if (!field.empty()) return std::string(name) + " left the text field " + field + " unterminated";
    if (result != 0) {
        succeeded = false;
        return "";
    }
    const std::string inconsistent = onSuccess();
    return inconsistent.empty() ? "" : std::string(name) + ": " + inconsistent;
}

inline std::string noCheck() { return ""; }

// One value per energy bin.
inline std::string perBin(const char* array, const std::vector<double>& values) {
    const MkarfGlobal& g = mkarf_global;
    if (g.nrows < 0 || values.size() != static_cast<std::size_t>(g.nrows))
        return std::string(array) + " holds " + std::to_string(values.size()) + " values for " +
               std::to_string(g.nrows) + " bins";
    return "";
}

}  // namespace zfuzz

#endif
