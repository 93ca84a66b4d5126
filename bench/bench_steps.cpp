// zormkarf-bench: Google Benchmark cases of the task's steps on two
// observations, the bundled example and the worst case.
//
//   ZORMKARF_BENCH_DATA=DIR zormkarf-bench [--benchmark_filter=...]
//
// DIR/example holds what zormkarf-example writes, DIR/worst what
// zormkarf-bench-worst writes. Without ZORMKARF_BENCH_DATA both are written
// into a temporary directory by the programs beside this one.
//
//   zormkarf-bench --once=CASE
//
// runs the steps of CASE (example or worst) once each, in the driver's order,
// in this fresh process, and prints for each a line "STEP WALL_MS CPU_MS":
// the steps' cost in a run, with every first touch of memory and files that
// repeated cases do not see.
//
// Cases, each as CASE/NAME:
//   step/STEP          one step of the run as the driver calls it, in the
//                      state the steps before it leave (all of them together
//                      give the share of each step in a run)
//   exposureMapRead    the 1000 x 1000 exposure map read as readPhaFile reads it
//   radialProfile      readPhaFile without exposure map: the profile over the sky grid
//   psfRingSums        calculatePsfCorr: the ring sums of every energy bin, on
//                      one thread (std::pow) and on two (the vectorised power)
//   mapCurveOnGrid     the mirror curve mapped onto the energy grid
// and, once:
//   extendedAverage    the vignetting law averaged over worst/extended.pha, a
//                      998 x 998 region map, in 4096 bins, on one and two threads
#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "curves.h"
#include "extended.h"
#include "extended_map.h"
#include "offset.h"
#include "region_profile.h"
#include "spectrum_keywords.h"
#include "psf.h"
#include "rmf.h"
#include "vignetting.h"
#include "writer.h"
#include "fitsfile.h"
#include "interpolate.h"
#include "report.h"

#include <benchmark/benchmark.h>
#include <fitsio.h>
#include <log4cpp/Category.hh>
#include <log4cpp/FileAppender.hh>
#include <log4cpp/PatternLayout.hh>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One observation and the parameters of its run.
struct Case {
    std::string name;
    std::string phafile, expofile, rmffile, mirfile, transmfile, vigfile, psffile;
    std::string caldb;  // CALDB root, or empty
    int rawX = 0, rawY = 0;
};

Case exampleCase(const std::string& dir) {
    // As the demo runs it, with the exposure map and the PSF correction added.
    return {"example", dir + "/spectrum.pha", dir + "/expmap.fits", "CALDB", "CALDB", "CALDB", "CALDB",
            "CALDB", dir + "/caldb", 400, 350};
}

Case worstCase(const std::string& dir) {
    // The source is on the sky grid's corner (0, 0), i.e. RAW (-203, -214).
    return {"worst", dir + "/spectrum.pha", dir + "/expmap.fits", dir + "/rmf.fits",
            dir + "/mirror.fits", dir + "/filter.fits", dir + "/vig.fits", dir + "/psf.fits", "", -203, -214};
}

template <std::size_t N>
void setField(char (&field)[N], const std::string& value) {
    if (value.size() >= N) throw std::runtime_error("parameter value too long: " + value);
    std::memcpy(field, value.c_str(), value.size() + 1);
}

std::string outputDir;

// The parameters of a run of `c`, as ReadParam would leave them; file
// parameters that a CALDB lookup overwrote read "CALDB" again.
void setParameters(const Case& c) {
    MkarfParam& p = mkarf_param;
    setField(p.phafile, c.phafile);
    setField(p.expofile, c.expofile);
    setField(p.rmffile, c.rmffile);
    setField(p.mirfile, c.mirfile);
    setField(p.transmfile, c.transmfile);
    setField(p.vigfile, c.vigfile);
    setField(p.psffile, c.psffile);
    setField(p.inarffile, "NONE");
    setField(p.outfile, outputDir + "/" + c.name + ".arf");
    setField(p.psfflag, "Y");
    setField(p.clobber, "Y");
    p.srcx = -1;
    p.srcy = -1;
    p.chatter = 2;
    if (c.caldb.empty())
        unsetenv("CALDB");
    else
        setenv("CALDB", c.caldb.c_str(), 1);
    rawx = c.rawX;
    rawy = c.rawY;
}

// Standard output is silenced while steps run (the reference-pixel line).
class Silence {
public:
    Silence() : saved_(std::cout.rdbuf(&sink_)) {}
    ~Silence() { std::cout.rdbuf(saved_); }

private:
    struct Sink : std::streambuf {
        int overflow(int c) override { return c; }
    } sink_;
    std::streambuf* saved_;
};

struct Step {
    const char* name;
    int (*run)();
};

// The driver's order on the mirror-and-filter path with PSF correction.
const Step kSteps[] = {{"readPhaKeyWords", readPhaKeyWords}, {"readPhaFile", readPhaFile},
                       {"readRmfFile", readRmfFile},         {"calculateOffset", calculateOffset},
                       {"calculateVigCorr", calculateVigCorr}, {"readMirFile", readMirFile},
                       {"readTransmFile", readTransmFile},   {"calculatePsfCorr", calculatePsfCorr},
                       {"computeArf", nullptr},              {"writeOutputFile", writeOutputFile}};

// The driver's product of the factors, which is no step of its own.
int computeArf() {
    MkarfGlobal& g = mkarf_global;
    for (int i = 0; i < g.nrows; ++i)
        g.arf[i] = g.mirror_area[i] * g.filter_trans[i] * g.vig_corr[i] * g.psf_corr[i];
    return 0;
}

// The working set after all steps up to (not including) `upTo`, and the
// radial profile, which the PSF step releases.
void runUpTo(const Case& c, const std::string& upTo, std::vector<double>& profile) {
    setParameters(c);
    Silence quiet;
    for (const Step& step : kSteps) {
        if (upTo == step.name) return;
        const int status = step.run ? step.run() : computeArf();
        if (status != 0) throw std::runtime_error(c.name + ": " + step.name + " failed");
        if (std::strcmp(step.name, "readPhaFile") == 0) profile = mkarf_global.radial_profile;
    }
}

void benchStep(benchmark::State& state, const Case& c, const Step& step) {
    std::vector<double> profile;
    try {
        runUpTo(c, step.name, profile);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    const bool restoreProfile = std::strcmp(step.name, "calculatePsfCorr") == 0;
    Silence quiet;
    for (auto _ : state) {
        state.PauseTiming();
        setParameters(c);
        if (restoreProfile) mkarf_global.radial_profile = profile;
        state.ResumeTiming();
        if ((step.run ? step.run() : computeArf()) != 0) {
            state.SkipWithError("step failed");
            break;
        }
    }
}

// The exposure map read as readPhaFile reads it: 32 rows at a time.
void benchExposureMap(benchmark::State& state, const Case& c) {
    constexpr long kSide = 1000;
    constexpr long kRows = 32;
    std::vector<double> rows(static_cast<std::size_t>(kRows * kSide));
    for (auto _ : state) {
        int status = 0;
        fitsfile* raw = nullptr;
        ffopen(&raw, c.expofile.c_str(), READONLY, &status);
        FitsFile file(raw);
        ffmahd(file.get(), 1, nullptr, &status);
        for (long y = 0; y < kSide && status == 0; y += kRows)
            ffgpv(file.get(), TDOUBLE, y * kSide + 1, std::min(kRows, kSide - y) * kSide, nullptr,
                  rows.data(), nullptr, &status);
        if (status != 0 || closeFits(file) != 0) {
            state.SkipWithError("cannot read the exposure map");
            break;
        }
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSide * kSide * 4);
}

void benchRadialProfile(benchmark::State& state, const Case& c) {
    Case flat = c;
    flat.expofile = "NONE";
    setParameters(flat);
    Silence quiet;
    for (auto _ : state) {
        if (readPhaFile() != 0) {
            state.SkipWithError("readPhaFile failed");
            break;
        }
    }
    state.counters["max_radius"] = mkarf_global.max_radius;
}

const Step& stepNamed(const char* name) {
    for (const Step& step : kSteps)
        if (std::strcmp(step.name, name) == 0) return step;
    throw std::logic_error(std::string("no step ") + name);
}

// state.range(0): ZORMKARF_THREADS.
void benchPsf(benchmark::State& state, const Case& c) {
    setenv("ZORMKARF_THREADS", std::to_string(state.range(0)).c_str(), 1);
    benchStep(state, c, stepNamed("calculatePsfCorr"));
    unsetenv("ZORMKARF_THREADS");
    state.counters["threads"] = static_cast<double>(state.range(0));
    state.counters["rings"] = mkarf_global.max_radius + 1;
    state.counters["bins"] = mkarf_global.nrows;
}

// The mirror table as readMirFile holds it, mapped onto the energy grid.
void benchMapCurve(benchmark::State& state, const Case& c) {
    std::vector<double> profile;
    try {
        runUpTo(c, "readMirFile", profile);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    if (readMirFile() != 0) {
        state.SkipWithError("readMirFile failed");
        return;
    }
    // readMirFile has replaced a CALDB parameter with the file it found.
    int status = 0;
    fitsfile* raw = nullptr;
    ffopen(&raw, mkarf_param.mirfile, READONLY, &status);
    FitsFile file(raw);
    ffmnhd(file.get(), ANY_HDU, const_cast<char*>("EFFAREA"), 0, &status);
    long rows = 0;
    ffgnrw(file.get(), &rows, &status);
    std::vector<double> energy(static_cast<std::size_t>(rows)), area(static_cast<std::size_t>(rows));
    ffgcv(file.get(), TDOUBLE, 1, 1, 1, rows, nullptr, energy.data(), nullptr, &status);
    ffgcv(file.get(), TDOUBLE, 2, 1, 1, rows, nullptr, area.data(), nullptr, &status);
    if (status != 0) {
        state.SkipWithError("cannot read the mirror table");
        return;
    }
    for (double& e : energy) e /= 1000.0;
    std::vector<double> out;
    for (auto _ : state) {
        mapCurveOnGrid(energy, area, mkarf_global.energy, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["table"] = static_cast<double>(rows);
    state.counters["bins"] = static_cast<double>(mkarf_global.energy.size());
}

// The extended source's average alone, on the map as readPhaFile keeps it
// and the energy terms of the bench's clipping vignetting law.
void benchExtendedAverage(benchmark::State& state, const std::string& dir) {
    int status = 0;
    fitsfile* raw = nullptr;
    ffopen(&raw, (dir + "/extended.pha").c_str(), READONLY, &status);
    FitsFile file(raw);
    long naxis1 = 0, naxis2 = 0;
    ffgky(file.get(), TLONG, "NAXIS1", &naxis1, nullptr, &status);
    ffgky(file.get(), TLONG, "NAXIS2", &naxis2, nullptr, &status);
    RegionCounts counts;
    if (status != 0 || readRegionCounts(file.get(), naxis1, naxis2, 1.0, 1.0, counts) != 0) {
        state.SkipWithError("cannot read extended.pha");
        return;
    }
    std::vector<double> g(4096);
    for (std::size_t k = 0; k < g.size(); ++k)
        g[k] = std::pow(0.9997, 1000.0 * (0.1 + 0.0025 * (k + 0.5))) * -4.0e-4 + 1.2e-3;
    const SkyPoint axis{500.5, 500.5};
    for (auto _ : state) {
        VignettingAverage average =
            averageVignetting(counts, axis, 4.122 / 60.0, g, static_cast<unsigned>(state.range(0)));
        benchmark::DoNotOptimize(average.factors.data());
    }
    state.counters["pixels"] = static_cast<double>(counts.size());
    state.counters["bins"] = static_cast<double>(g.size());
}

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// One pass over the steps of `c`, each timed on its own.
int runOnce(const Case& c) {
    setParameters(c);
    std::vector<std::string> lines;
    {
        Silence quiet;
        for (const Step& step : kSteps) {
            const auto wallStart = std::chrono::steady_clock::now();
            const double cpuStart = cpuSeconds();
            const int status = step.run ? step.run() : computeArf();
            const double cpu = cpuSeconds() - cpuStart;
            const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallStart;
            if (status != 0) {
                std::cerr << "zormkarf-bench: " << c.name << ": " << step.name << " failed\n";
                return 1;
            }
            char line[160];
            std::snprintf(line, sizeof line, "%s %.4f %.4f", step.name, wall.count() * 1e3, cpu * 1e3);
            lines.push_back(line);
        }
    }
    for (const std::string& line : lines) std::cout << line << '\n';
    return 0;
}

std::string selfDir() {
    return fs::read_symlink("/proc/self/exe").parent_path().string();
}

void runOrThrow(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Where the two observations are, written first when none were given.
std::string prepareData(bool& temporary) {
    if (const char* given = std::getenv("ZORMKARF_BENCH_DATA"); given && *given) {
        temporary = false;
        return given;
    }
    char pattern[] = "/tmp/zormkarf-bench-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("cannot create a temporary directory");
    const std::string dir = pattern;
    const std::string bin = selfDir();
    runOrThrow("'" + bin + "/zormkarf-example' '" + dir + "/example' > /dev/null");
    runOrThrow("'" + bin + "/zormkarf-bench-worst' '" + dir + "/worst'");
    temporary = true;
    return dir;
}

void configureLogging() {
    // Log lines are formatted as in a run and written nowhere.
    auto* appender = new log4cpp::FileAppender("null", "/dev/null");
    auto* layout = new log4cpp::PatternLayout();
    layout->setConversionPattern("[%d{%Y-%m-%d %H:%M:%S}] : [%p] : %c : %m%n");
    appender->setLayout(layout);
    log4cpp::Category& task = log4cpp::Category::getInstance(kTaskCategory);
    task.setPriority(log4cpp::Priority::INFO);
    task.addAppender(appender);
    useLoggingReports();
}

}  // namespace

int main(int argc, char** argv) {
    std::string once;
    if (argc == 2 && std::strncmp(argv[1], "--once=", 7) == 0) once = argv[1] + 7;
    if (once.empty()) benchmark::Initialize(&argc, argv);
    if (once.empty() && benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bool temporary = false;
    std::string data;
    try {
        data = prepareData(temporary);
    } catch (const std::exception& error) {
        std::cerr << "zormkarf-bench: " << error.what() << '\n';
        return 1;
    }
    char pattern[] = "/tmp/zormkarf-bench-out-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    outputDir = pattern;
    configureLogging();

    static const std::vector<Case> cases = {exampleCase(data + "/example"), worstCase(data + "/worst")};
    if (!once.empty()) {
        int status = 2;
        for (const Case& c : cases)
            if (c.name == once) status = runOnce(c);
        if (status == 2) std::cerr << "zormkarf-bench: no case " << once << '\n';
        std::error_code ignored;
        fs::remove_all(outputDir, ignored);
        if (temporary) fs::remove_all(data, ignored);
        return status;
    }
    for (const Case& c : cases) {
        const std::string prefix = c.name + "/";
        benchmark::RegisterBenchmark((prefix + "exposureMapRead").c_str(), benchExposureMap, c)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((prefix + "radialProfile").c_str(), benchRadialProfile, c)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((prefix + "psfRingSums").c_str(), benchPsf, c)
            ->Unit(benchmark::kMillisecond)
            ->ArgName("threads")
            ->Arg(1)
            ->Arg(2)
            ->UseRealTime();
        benchmark::RegisterBenchmark((prefix + "mapCurveOnGrid").c_str(), benchMapCurve, c)
            ->Unit(benchmark::kMicrosecond);
        for (const Step& step : kSteps)
            benchmark::RegisterBenchmark((prefix + "step/" + step.name).c_str(), benchStep, c, step)
                ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("extendedAverage", benchExtendedAverage, data + "/worst")
        ->Unit(benchmark::kMillisecond)
        ->ArgName("threads")
        ->Arg(1)
        ->Arg(2)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::error_code ignored;
    fs::remove_all(outputDir, ignored);
    if (temporary) fs::remove_all(data, ignored);
    return 0;
}
