// Sixteen pipeline runs at once, sharing the parameter directories, the log
// directories, the logging template and the calibration database, each in its
// own working directory and on its own source. Each run must write the ARF
// that the same run writes alone, the shared parameter file must stay whole,
// and the shared dated log file must hold every line of every run.
#include "fitsfile.h"
#include "observation.h"
#include "pil.h"
#include "workspace.h"

#include <fitsio.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

namespace {

constexpr int kRuns = 16;
constexpr int kTimeout = 600;  // seconds for all runs together

// One run's source and options.
struct Source {
    std::string data;   // its observation directory
    std::string input;  // the position typed at the prompts
    std::vector<std::string> args;
};

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Observations of different sources; the calibration files all come from
// the CALDB tree of the first one, and a quarter of the runs share one
// exposure map.
std::vector<Source> makeSources(const TempDir& root) {
    std::vector<Source> sources;
    const std::string expo = root / "expo.fits";
    std::vector<double> exposure(1000000);
    for (std::size_t i = 0; i < exposure.size(); ++i) exposure[i] = 500.0 + double(i % 1000) * 0.25;
    FitsBuilder(expo).image(1000, 1000, exposure, {}, -32);
    for (int i = 0; i < kRuns; ++i) {
        Observation obs;
        evenGrid(0.3, 10.0, 60 + 7 * i, obs.energ_lo, obs.energ_hi);
        evenGrid(0.2, 12.0, 59, obs.inarf_lo, obs.inarf_hi);
        obs.regionX = 300 + 37 * i + 0.25;
        obs.regionY = 700 - 23 * i;
        obs.regionRadius = 8 + i % 5;
        obs.xOffset = std::floor(obs.regionX) - 20;
        obs.yOffset = obs.regionY - 20;
        obs.raPnt = 10.0 + i;
        Source s;
        s.data = root / ("obs" + std::to_string(i));
        mkdir(s.data.c_str(), 0755);
        obs.write(s.data);
        s.input = std::to_string(297 + 13 * i) + " " + std::to_string(286 - 11 * i) + "\n";
        const bool psf = i % 2 == 0;
        s.args = {"phafile=" + s.data + "/spectrum.pha", "outfile=out.arf", "rmffile=CALDB", "vigfile=CALDB",
                  "inarffile=" + std::string(i % 4 == 1 ? "CALDB" : "NONE"), "mirfile=CALDB", "transmfile=CALDB",
                  "psfflag=" + std::string(psf ? "Y" : "N"), "psffile=CALDB",
                  "expofile=" + (i % 4 == 0 ? expo : std::string("NONE")),
                  "srcx=" + std::string(i % 3 == 0 ? "-1" : std::to_string(obs.regionX - 1.5)),
                  "chatter=" + std::string(i % 2 ? "3" : "2"), "clobber=Y"};
        sources.push_back(s);
    }
    return sources;
}

struct Outcome {
    int status = -1;
    std::string out;
};

std::map<std::string, std::string> environment(const Workspace& ws, const std::string& caldb) {
    return {{"PFILES", ws.dir("pfiles") + ";" + ws.dir("system")},
            {"ZORLOGPATH", ws.dir("logs")},
            {"ZORLOGPROPPATH", ws.dir("logprop")},
            {"CALDB", caldb},
            {"TZ", "UTC"}};
}

void backdate(const std::string& path) {
    const timespec past[2] = {{1577836800, 0}, {1577836800, 0}};  // 2020-01-01
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), past, 0), 0) << path;
}

std::string runDir(const Workspace& ws, int i) { return ws.dir("run" + std::to_string(i)); }

// One run to start: its working directory, words and terminal input.
struct Launch {
    std::string dir;
    std::vector<std::string> args;
    std::string input;
};

// Starts the runs at the same moment from one shell: each waits for a go
// file, then runs in its own directory with its output kept there.
std::vector<Outcome> runTogether(const Workspace& ws, const std::vector<Launch>& launches,
                                 const std::string& caldb) {
    const std::string go = ws.dir("go");
    std::remove(go.c_str());
    std::string script;
    for (const Launch& l : launches) {
        mkdir(l.dir.c_str(), 0755);
        writeText(l.dir + "/input", l.input);
        std::remove((l.dir + "/status").c_str());
        std::string command = quoted(ZORMKARF_BIN);
        for (const std::string& a : l.args) command += " " + quoted(a);
        script += "(while [ ! -e " + quoted(go) + " ]; do sleep 0.01; done; cd " + quoted(l.dir) + " && " +
                  command + " <input >stdout 2>stderr; echo $? >status) &\n";
    }
    script += "sleep 0.3; : >" + quoted(go) + "; wait\n";
    RunOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", script};
    options.env = environment(ws, caldb);
    options.unset = {"PIL_EMPTY_STRING"};
    options.timeoutSeconds = kTimeout;
    const RunResult shell = runProgram(options);
    EXPECT_FALSE(shell.timedOut) << "the runs did not end within " << kTimeout << " s";

    std::vector<Outcome> outcomes;
    for (const Launch& l : launches) {
        const std::string status = readText(l.dir + "/status");
        outcomes.push_back({status.empty() ? -1 : std::atoi(status.c_str()),
                            readText(l.dir + "/stdout") + readText(l.dir + "/stderr")});
    }
    return outcomes;
}

Outcome runAlone(const Workspace& ws, const Source& source, int i, const std::string& caldb) {
    const std::string dir = runDir(ws, i);
    mkdir(dir.c_str(), 0755);
    RunOptions options;
    options.args = source.args;
    options.input = source.input;
    options.cwd = dir;
    options.env = environment(ws, caldb);
    options.unset = {"PIL_EMPTY_STRING"};
    options.timeoutSeconds = kTimeout;
    const RunResult r = runProgram(options);
    return {r.status, r.out + r.err};
}

// The lines of the dated log file with the workspace's root written as "@".
std::multiset<std::string> logLines(const Workspace& ws) {
    const std::string root = ws.dir("");
    std::multiset<std::string> out;
    for (std::string line : lines(readText(ws.logFile()))) {
        for (std::size_t at; (at = line.find(root)) != std::string::npos;) line.replace(at, root.size(), "@/");
        out.insert(line);
    }
    return out;
}

// Each line of the user's parameter file is the system file's line, or for a
// learned parameter a line of the same name; the library loads it and reads
// back what the runs left there.
void expectParameterFileWhole(const Workspace& ws, const std::vector<Source>& sources) {
    const std::vector<std::string> user = lines(readText(ws.dir("pfiles/zormkarf.par")));
    const std::vector<std::string> system = lines(readText(ws.dir("system/zormkarf.par")));
    ASSERT_EQ(user.size(), system.size());
    for (std::size_t i = 0; i < user.size(); ++i) {
        if (user[i] == system[i]) continue;
        const std::string name = system[i].substr(0, system[i].find(',') + 1);
        EXPECT_TRUE(name == "phafile," || name == "outfile,") << "line " << i + 1 << ": " << user[i];
        EXPECT_EQ(user[i].rfind(name, 0), 0u) << "line " << i + 1 << ": " << user[i];
    }

    std::set<std::string> spectra;
    for (const Source& s : sources) spectra.insert(s.data + "/spectrum.pha");
    setenv("PFILES", ws.dir("pfiles").c_str(), 1);
    char program[] = "zormkarf";
    char* argv[] = {program, nullptr};
    ASSERT_EQ(PILInit(1, argv), 0);
    // The learned values, as the table stores them (a read would prompt).
    int count = 0;
    ASSERT_EQ(PILGetNumParameters(&count), 0);
    EXPECT_EQ(count, int(system.size()));
    std::map<std::string, std::string> values;
    for (int k = 0; k < count; ++k) {
        PILParamEntry entry{};
        int minmax = 0;
        char min[PIL_LINESIZE], max[PIL_LINESIZE];
        ASSERT_EQ(PILGetParameter(k, &entry, &minmax, min, max), 0) << "line " << k + 1;
        if (entry.name && entry.value) values[entry.name] = entry.value;
    }
    EXPECT_EQ(spectra.count(values["phafile"]), 1u) << values["phafile"];
    EXPECT_EQ(values["outfile"], "out.arf");
    char text[PIL_LINESIZE] = "";
    EXPECT_EQ(PILGetFname("rmffile", text), 0);
    EXPECT_STREQ(text, "CALDB");
    int chatter = 0;
    EXPECT_EQ(PILGetInt("chatter", &chatter), 0);
    EXPECT_EQ(chatter, 2);
    PILClose(1);
}

}  // namespace

TEST(Concurrency, SixteenRunsAtOnceEachWriteTheArfOfARunAlone) {
    TempDir data;
    const std::vector<Source> sources = makeSources(data);
    const std::string caldb = sources[0].data + "/caldb";

    Workspace alone;
    for (int i = 0; i < kRuns; ++i) {
        const Outcome o = runAlone(alone, sources[i], i, caldb);
        ASSERT_EQ(o.status, 0) << "run " << i << " alone:\n" << o.out;
    }

    // A pipeline's user parameter file exists from its earlier runs and is
    // newer than the system file.
    Workspace shared;
    backdate(shared.dir("system/zormkarf.par"));
    writeText(shared.dir("pfiles/zormkarf.par"), readText(shared.dir("system/zormkarf.par")));
    std::vector<Launch> launches;
    for (int i = 0; i < kRuns; ++i) launches.push_back({runDir(shared, i), sources[i].args, sources[i].input});
    const std::vector<Outcome> outcomes = runTogether(shared, launches, caldb);
    std::set<std::string> distinct;
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        EXPECT_EQ(outcomes[i].status, 0) << outcomes[i].out;
        EXPECT_FALSE(fileExists(runDir(shared, i) + "/error.txt"));
        const std::string mine = runDir(shared, i) + "/out.arf";
        const std::string lone = runDir(alone, i) + "/out.arf";
        ASSERT_TRUE(fileExists(mine));
        EXPECT_TRUE(withoutCards(readText(mine), kChecksumCards) == withoutCards(readText(lone), kChecksumCards))
            << "differs from the ARF of the run alone";
        expectChecksumsVerify(mine);
        distinct.insert(withoutCards(readText(lone), kChecksumCards));
    }
    // Every source gives an ARF of its own: the comparison is not between copies.
    EXPECT_EQ(distinct.size(), std::size_t(kRuns));

    expectParameterFileWhole(shared, sources);

    // Same lines, as many times each, as the sixteen runs alone wrote.
    const std::multiset<std::string> together = logLines(shared);
    const std::multiset<std::string> apart = logLines(alone);
    EXPECT_EQ(together.size(), apart.size());
    RecordProperty("log_lines", static_cast<int>(together.size()));
    std::vector<std::string> missing, extra;
    std::set_difference(apart.begin(), apart.end(), together.begin(), together.end(), std::back_inserter(missing));
    std::set_difference(together.begin(), together.end(), apart.begin(), apart.end(), std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << missing.size() << " lines lost, the first: " << missing.front();
    EXPECT_TRUE(extra.empty()) << extra.size() << " lines not written by any run alone, the first: " << extra.front();
}

// The first runs of a pipeline find no user parameter file, or one of the
// same second as the system file, and each copies the system file over it
// while the others read it. Every run must still read its parameters (a copy
// made in place would let a run read a short file: a few runs in a hundred
// failed with "Error Reading logpropfile Parameter").
TEST(Concurrency, FirstRunsTogetherAllReadTheirParameters) {
    Workspace ws;
    const std::string user = ws.dir("pfiles/zormkarf.par");
    const std::string system = ws.dir("system/zormkarf.par");
    std::vector<Launch> launches;
    for (int i = 0; i < kRuns; ++i)
        // psfflag N with an exposure map: the driver stops after the parameter tables.
        launches.push_back({runDir(ws, i), {"phafile=src" + std::to_string(i) + ".pha", "outfile=out.arf",
                                            "psfflag=N", "expofile=expo.fits"}, ""});
    int failed = 0;
    for (int round = 0; round < 5; ++round) {
        std::remove(user.c_str());
        writeText(system, readText(system));  // the system file of this very second
        const std::vector<Outcome> outcomes = runTogether(ws, launches, ws.dir("caldb"));
        for (int i = 0; i < kRuns; ++i) {
            const bool tableShown = outcomes[i].out.find("INFO|condisplay|PHA File\t\t: src" + std::to_string(i) +
                                                         ".pha\n") != std::string::npos;
            if (!tableShown && failed++ < 3) ADD_FAILURE() << "round " << round << ", run " << i << ":\n" << outcomes[i].out;
        }
    }
    EXPECT_EQ(failed, 0);
}
