// The run record: what whole runs append to the file ZORMKARF_RECORD names,
// one JSON object per line, and that a run without it is unchanged.
#include "fixtures.h"
#include "json_value.h"
#include "scene.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The outcome of one recorded run: the process result, and the record file parsed as one JSON
// value per line.
struct RecordedRun {
    RunResult result;
    std::vector<JsonValue> lines;

    // The lines of one kind, in order.
    std::vector<JsonValue> of(const std::string& kind) const {
        std::vector<JsonValue> found;
        for (const JsonValue& line : lines)
            if (line["kind"].text == kind) found.push_back(line);
        return found;
    }
    // Returns the single line of a kind and fails the test when there are zero or several. The
    // result refers to a shared static vector, so each call overwrites what earlier references
    // point at; use each result before calling only again. When there is no match, an empty
    // default value is returned, so the caller reads nulls instead of crashing.
    const JsonValue& only(const std::string& kind) const {
        static std::vector<JsonValue> keep;
        keep = of(kind);
        EXPECT_EQ(keep.size(), 1u) << kind;
        if (keep.empty()) keep.emplace_back();
        return keep.front();
    }
    // Every line's kind in file order, for comparing whole sequences at once.
    std::vector<std::string> kinds() const {
        std::vector<std::string> all;
        for (const JsonValue& line : lines) all.push_back(line["kind"].text);
        return all;
    }
};

// The record goes in the scene's workspace, so each scene has its own file unless a test sets
// ZORMKARF_RECORD itself.
std::string recordPath(const Scene& scene) { return scene.ws.dir("record.jsonl"); }

// Sets the variable before running and reads the file afterwards, so for a fresh scene the record
// holds only this run's lines.
RecordedRun runRecorded(Scene& scene) {
    scene.env["ZORMKARF_RECORD"] = recordPath(scene);
    RecordedRun run;
    run.result = scene.run();
    run.lines = parseJsonLines(readText(recordPath(scene)));
    return run;
}

// host starts all zero and gethostname may use at most size − 1 bytes, so the last byte stays a
// terminator even when the name is cut short.
std::string hostName() {
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    return host;
}

// Every line: "kind" first, "run" second, the same run id throughout, of
// the form host:pid:YYYY-MM-DDThh:mm:ss.ffffffZ.
void expectOneRun(const RecordedRun& run) {
    // Every later check indexes lines, so an empty record stops here.
    ASSERT_FALSE(run.lines.empty());
    const std::string id = run.lines.front()["run"].text;
    for (const JsonValue& line : run.lines) {
        ASSERT_GE(line.keys().size(), 2u);
        EXPECT_EQ(line.keys()[0], "kind");
        EXPECT_EQ(line.keys()[1], "run");
        EXPECT_EQ(line["run"].text, id);
    }
    // The id is host:pid:stamp. After the host prefix, the first colon ends the pid, because the
    // stamp's own colons come later. For "h:4242:2016-03-15T01:02:03.000000Z" the pid is 4242.
    const std::string prefix = hostName() + ":";
    ASSERT_EQ(id.rfind(prefix, 0), 0u) << id;
    const std::string rest = id.substr(prefix.size());
    const std::size_t colon = rest.find(':');
    ASSERT_NE(colon, std::string::npos) << id;
    EXPECT_GT(std::stol(rest.substr(0, colon)), 0) << id;
    const std::string stamp = rest.substr(colon + 1);
    // The stamp is 27 characters: 10 of date, T, 8 of time, a dot, 6 fractional digits and Z. That
    // puts T at index 10 and the dot at index 19.
    ASSERT_EQ(stamp.size(), 27u) << id;
    EXPECT_EQ(stamp[10], 'T');
    EXPECT_EQ(stamp[19], '.');
    EXPECT_EQ(stamp.back(), 'Z');
    EXPECT_EQ(run.lines.front()["kind"].text, "start");
    // The record opens with start and closes with end, and end's status equals the process exit
    // status.
    EXPECT_EQ(run.lines.back()["kind"].text, "end");
    EXPECT_EQ(run.lines.back()["status"].number, run.result.status);
}

// A line's members after kind and run.
std::vector<std::string> fields(const JsonValue& line) {
    std::vector<std::string> keys = line.keys();
    // Assumes at least two keys, which expectOneRun checks for every line.
    keys.erase(keys.begin(), keys.begin() + 2);
    return keys;
}

}  // namespace

// Two lookups give two calibration lines, in the order the run reads them: RESPMAT for the RMF,
// then VIG.
TEST(RunRecord, SuccessfulRunRecordsItsParametersCalibrationAndArf) {
    Scene scene;
    scene.set("rmffile=CALDB");
    scene.set("vigfile=caldb");
    const RecordedRun run = runRecorded(scene);
    ASSERT_EQ(run.result.status, 0) << run.result.out;
    expectOneRun(run);
    EXPECT_EQ(run.kinds(), (std::vector<std::string>{"start", "parameters", "calibration", "calibration",
                                                       "arf", "end"}));

    // start lives in only's shared static, so it is used here before the next call to only
    // replaces it.
    const JsonValue& start = run.only("start");
    EXPECT_EQ(fields(start), (std::vector<std::string>{"schema", "version"}));
    EXPECT_EQ(start["schema"].number, 1);
    EXPECT_EQ(start["version"].text, std::string("zormkarf ") + ZORMKARF_VERSION_TEXT);

    // The first run finds no user copy: the library takes the system copy.
    const JsonValue& parameters = run.only("parameters");
    EXPECT_EQ(fields(parameters), (std::vector<std::string>{"file", "copy", "values"}));
    // The system copy lies in the workspace's system directory.
    EXPECT_EQ(parameters["file"].text, scene.ws.dir("system") + "/zormkarf.par");
    EXPECT_EQ(parameters["copy"].text, "system");
    const JsonValue& values = parameters["values"];
    // Every parameter read, in the order of the file: not outfile's
    // neighbours the run skips (psffile without PSF, the optical axis of an
    // extended source).
    EXPECT_EQ(values.keys(), (std::vector<std::string>{"phafile", "outfile", "logpropfile", "logfile", "stemout",
                                                        "rmffile", "inarffile", "mirfile", "transmfile",
                                                        "expofile", "psfflag", "extended", "vigfile", "srcx",
                                                        "srcy", "chatter", "clobber", "history", "mode"}));
    // srcx -1 and the other values are compared as text.
    const std::pair<const char*, std::string> used[] = {
        {"phafile", scene.at("spectrum.pha")}, {"outfile", "out.arf"}, {"logpropfile", "zormkarf.properties"},
        {"logfile", "_zormkarf.log"}, {"stemout", "N"}, {"rmffile", "CALDB"}, {"vigfile", "caldb"},
        {"srcx", "-1"}, {"chatter", "2"}, {"clobber", "Y"}, {"history", "Y"}, {"mode", "ql"}};
    for (const auto& [name, value] : used) EXPECT_EQ(values[name].text, value) << name;

    const std::vector<JsonValue> calibration = run.of("calibration");
    ASSERT_EQ(calibration.size(), 2u);
    // Each calibration line records the code, the file found, the index searched and the instant,
    // which is DATE-OBS and TIME-OBS joined by T.
    const std::pair<const char*, const char*> found[] = {{"RESPMAT", "rmf.fits"}, {"VIG", "vig.fits"}};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(fields(calibration[i]), (std::vector<std::string>{"code", "file", "index", "instant"}));
        EXPECT_EQ(calibration[i]["code"].text, found[i].first);
        EXPECT_EQ(calibration[i]["file"].text, scene.caldbFile(found[i].second));
        EXPECT_EQ(calibration[i]["index"].text, scene.index());
        EXPECT_EQ(calibration[i]["instant"].text, "2016-03-15T01:02:03");
    }

    const JsonValue& arf = run.only("arf");
    EXPECT_EQ(fields(arf), (std::vector<std::string>{"path", "rows", "energ_lo", "energ_hi", "peak", "checksum"}));
    EXPECT_EQ(arf["path"].text, "out.arf");
    EXPECT_EQ(arf["rows"].number, scene.bins);
    // The edges are compared after rounding to float, the precision in which the ARF columns are
    // compared elsewhere.
    EXPECT_EQ(static_cast<float>(arf["energ_lo"].number), static_cast<float>(0.3));
    EXPECT_EQ(static_cast<float>(arf["energ_hi"].number), static_cast<float>(10.0));
    const std::vector<double> area = readColumn(scene.arf(), "SPECRESP", "SPECRESP");
    // peak is the largest value of the written SPECRESP column.
    EXPECT_EQ(static_cast<float>(arf["peak"].number), static_cast<float>(*std::max_element(area.begin(), area.end())));
    // The checksum equals the ARF's CHECKSUM keyword, which the FITS checksum convention writes as
    // 16 characters.
    EXPECT_EQ(arf["checksum"].text, readKeyword(scene.arf(), "SPECRESP", "CHECKSUM"));
    EXPECT_EQ(arf["checksum"].text.size(), 16u);
}

// The record changes nothing else: the same terminal output, log and ARF.
TEST(RunRecord, WithoutTheVariableNothingChanges) {
    // Two scenes with the same settings; chatter 3 puts the per-bin table into the output too.
    // Only one scene sets the record variable.
    Scene plain, recorded;
    for (Scene* scene : {&plain, &recorded}) {
        scene->set("rmffile=CALDB");
        scene->set("chatter=3");
    }
    const RunResult without = plain.run();
    const RecordedRun with = runRecorded(recorded);
    ASSERT_EQ(without.status, 0) << without.out;
    ASSERT_EQ(with.result.status, 0) << with.result.out;
    // Each workspace's own directory appears in paths in the output and log. Replacing it with WS/
    // makes the two runs' text comparable.
    auto ownPaths = [](std::string text, const Scene& scene) {
        for (std::size_t at; (at = text.find(scene.ws.dir(""))) != std::string::npos;)
            text.replace(at, scene.ws.dir("").size(), "WS/");
        return text;
    };
    EXPECT_EQ(ownPaths(with.result.out, recorded), ownPaths(without.out, plain));
    EXPECT_EQ(with.result.err, without.err);
    EXPECT_EQ(ownPaths(readText(recorded.ws.logFile()), recorded), ownPaths(readText(plain.ws.logFile()), plain));
    EXPECT_EQ(readColumn(recorded.arf(), "SPECRESP", "SPECRESP"), readColumn(plain.arf(), "SPECRESP", "SPECRESP"));
    // The plain run must leave no record file in its workspace.
    EXPECT_FALSE(fileExists(recordPath(plain)));
}

// With ZORMKARF_RECORD_BINS the per-bin columns, at any chatter; a factor
// that the run's path does not use is null.
TEST(RunRecord, BinsOfEachPathAtAnyChatter) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        bool inputArf, psf;
    } cases[] = {
        {"mirror and filter, chatter 1", {"chatter=1"}, false, false},
        {"input ARF with PSF, chatter 0", {"chatter=0", "inarffile=INARF", "psfflag=Y"}, true, true},
    };
    // Neither case uses chatter 3, so the bins line is shown not to depend on the printed table.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        for (std::string word : c.words) {
            // The input ARF's path depends on the scene, so this word is rewritten here before
            // being set.
            if (word == "inarffile=INARF") word = "inarffile=" + scene.at("inarf.fits");
            scene.set(word);
        }
        // This variable adds the bins line; the successful run in the first test, which lacks it,
        // records no such kind.
        scene.env["ZORMKARF_RECORD_BINS"] = "1";
        const RecordedRun run = runRecorded(scene);
        ASSERT_EQ(run.result.status, 0) << run.result.out;
        const JsonValue& bins = run.only("bins");
        EXPECT_EQ(fields(bins), (std::vector<std::string>{"energ_lo", "energ_hi", "energy", "mirror", "filter",
                                                           "inarf", "vig_corr", "psf_corr", "arf"}));
        // Factors off the path are null rather than zero: mirror and filter on the input-ARF path,
        // inarf on the other path, and psf_corr without PSF.
        EXPECT_EQ(bins["mirror"].isNull(), c.inputArf);
        EXPECT_EQ(bins["filter"].isNull(), c.inputArf);
        EXPECT_EQ(bins["inarf"].isNull(), !c.inputArf);
        EXPECT_EQ(bins["psf_corr"].isNull(), !c.psf);
        const std::vector<double> lo = bins["energ_lo"].numbers(), hi = bins["energ_hi"].numbers();
        const std::vector<double> energy = bins["energy"].numbers(), vig = bins["vig_corr"].numbers();
        const std::vector<double> area = bins["arf"].numbers();
        const std::vector<double> written = readColumn(scene.arf(), "SPECRESP", "SPECRESP");
        ASSERT_EQ(area.size(), scene.bins);
        ASSERT_EQ(written.size(), scene.bins);
        for (std::size_t i = 0; i < scene.bins; ++i) {
            EXPECT_NEAR(energy[i], (lo[i] + hi[i]) / 2, 1e-6) << i;
            // Rebuilds each bin's area from its recorded factors, the same product the ARF uses,
            // and expects agreement to a relative 1e-9.
            double product = vig[i];
            if (c.inputArf) product *= bins["inarf"][i].number;
            else product *= bins["mirror"][i].number * bins["filter"][i].number;
            if (c.psf) product *= bins["psf_corr"][i].number;
            EXPECT_NEAR(area[i], product, 1e-9 * product) << i;
            // The recorded area, rounded to float, equals the written column, which ties the
            // record to the file.
            EXPECT_EQ(static_cast<float>(area[i]), static_cast<float>(written[i])) << i;
        }
    }
}

// Failures without a report leave a note (the driver's and the step's own),
// whatever the chatter; with a report, a failure line and the driver's note.
TEST(RunRecord, FailuresSilentAndReported) {
    // One expected line between parameters and end: its kind, the function named, and the start of
    // its message.
    struct Line {
        const char* kind;
        const char* function;
        std::string message;  // its start
    };
    // The driver's note for a failed step: the step's text between two runs of 16 dashes.
    auto note = [](const char* step) { return std::string("----------------") + step + "----------------"; };
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::map<std::string, std::string> env;
        std::vector<Line> expected;  // after start and parameters, before end
    } cases[] = {
        {"exposure map without PSF correction",
         {"expofile=map.fits", "chatter=0"},
         {},
         {{"note", "ZORMKARF_proc",
           "An exposure map is used only with the PSF correction: give psfflag=Y or expofile=NONE"}}},
        {"source off the sky grid",
         {"srcx=5000"},
         {},
         {{"note", "readPhaFile", "Source position 5000, "},
          {"note", "ZORMKARF_proc", note("readPha File function failed")}}},
        {"no output name",
         {"clobber=N", "outfile=noext"},
         {},
         {{"note", "writeOutputFile",
           "Output name 'noext' has no '.', before which clobber=N puts _copy: give a name such as noext.arf, "
           "or clobber=Y"},
          {"warning", "ZORMKARF_proc", "Name of the Files are not as per VELKANOR mission"}}},
        {"missing spectrum",
         {"phafile=missing.pha"},
         {},
         {{"failure", "readPhaKeyWords", "Error Opening missing.pha File"},
          {"note", "ZORMKARF_proc", note("readPhaKeyWords File function failed")}}},
        {"calibration lookup without CALDB",
         {"rmffile=CALDB", "chatter=1"},
         {{"CALDB", ""}},
         {{"failure", "GetCaldbFileName", "CALDB Path not set"},
          {"note", "ZORMKARF_proc", note("readRmf File function failed")}}},
    };
    // A fresh scene per case; env entries are applied after the words, and the CALDB case sets
    // that variable to the empty string.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        for (const std::string& word : c.words) scene.set(word);
        for (const auto& [name, value] : c.env) scene.env[name] = value;
        const RecordedRun run = runRecorded(scene);
        EXPECT_EQ(run.result.status, 1) << run.result.out;
        expectOneRun(run);
        // Each failing run has exactly start, parameters, the expected lines and end, so the count
        // is the expected lines plus three.
        ASSERT_EQ(run.lines.size(), c.expected.size() + 3) << readText(recordPath(scene));
        EXPECT_EQ(run.lines[1]["kind"].text, "parameters");
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const JsonValue& line = run.lines[i + 2];
            const Line& want = c.expected[i];
            EXPECT_EQ(line["kind"].text, want.kind) << i;
            EXPECT_EQ(line["function"].text, want.function) << i;
            // Messages are compared only by their start.
            EXPECT_EQ(line["message"].text.rfind(want.message, 0), 0u) << line["message"].text;
            // Failure lines carry the marker ZORMISC and a reason; notes and warnings carry only
            // function and message.
            if (line["kind"].text == "failure") {
                EXPECT_EQ(fields(line), (std::vector<std::string>{"function", "message", "marker", "reason"}));
                EXPECT_EQ(line["marker"].text, "ZORMISC");
            } else {
                EXPECT_EQ(fields(line), (std::vector<std::string>{"function", "message"}));
            }
        }
        // No failing run records an ARF line.
        EXPECT_TRUE(run.of("arf").empty());
    }
}

// The record is opened first: a failure before logging and the parameter
// library are up has its line, with the library's reason, as has a
// parameter that cannot be read.
TEST(RunRecord, FailuresBeforeTheRunIsUp) {
    {
        SCOPED_TRACE("no parameter file");
        Scene scene;
        scene.env["PFILES"] = scene.ws.dir("logs");  // holds no parameter file
        const RecordedRun run = runRecorded(scene);
        EXPECT_EQ(run.result.status, 1);
        expectOneRun(run);
        // The failure comes before any parameters line.
        ASSERT_EQ(run.kinds(), (std::vector<std::string>{"start", "failure", "end"}));
        const JsonValue& failure = run.lines[1];
        EXPECT_EQ(failure["function"].text, "ZORMKARF");
        EXPECT_EQ(failure["message"].text, "Error Initializing PIL Library");
        // Failures this early carry the marker ZORMKARF, not ZORMISC.
        EXPECT_EQ(failure["marker"].text, "ZORMKARF");
        // The reason is the line the run shows after its report.
        ASSERT_FALSE(failure["reason"].isNull());
        EXPECT_NE(failure["reason"].text.find("no parameter file zormkarf.par"), std::string::npos)
            << failure["reason"].text;
        // \x1b[0m is the ANSI reset sequence, and the reason is printed right after it.
        EXPECT_NE(run.result.out.find("\x1b[0mZORMKARF : " + failure["reason"].text + "\n"), std::string::npos)
            << run.result.out;
    }
    {
        SCOPED_TRACE("a value that cannot be read, unattended");
        Scene scene;
        scene.set("chatter=many");
        // ZORNOQUERY=1 makes the run unattended, so an unreadable value fails instead of being
        // asked for again.
        scene.env["ZORNOQUERY"] = "1";
        const RecordedRun run = runRecorded(scene);
        EXPECT_EQ(run.result.status, 1);
        ASSERT_EQ(run.kinds(), (std::vector<std::string>{"start", "failure", "end"}));
        const JsonValue& failure = run.lines[1];
        EXPECT_EQ(failure["function"].text, "ReadParam");
        EXPECT_EQ(failure["message"].text, "Error Reading chatter Parameter");
        // The reason quotes the refused value.
        EXPECT_NE(failure["reason"].text.find("'many'"), std::string::npos) << failure["reason"].text;
        EXPECT_NE(run.result.out.find("CRIT|src.ZORMKARF|ReadParam : " + failure["reason"].text + "\n"),
                  std::string::npos)
            << run.result.out;
    }
    {
        SCOPED_TRACE("a yes/no value refused, unattended");
        Scene scene;
        scene.set("psfflag=ja");
        scene.env["ZORNOQUERY"] = "1";
        const RecordedRun run = runRecorded(scene);
        ASSERT_EQ(run.kinds(), (std::vector<std::string>{"start", "warning", "failure", "end"}));
        EXPECT_EQ(run.lines[1]["message"].text, "ja is not valid value for psfflag Parameter");
        EXPECT_EQ(run.lines[2]["message"].text, "Error Reading psfflag Parameter");
        // The failure's reason is the warning's message.
        EXPECT_EQ(run.lines[2]["reason"].text, run.lines[1]["message"].text);
    }
    {
        SCOPED_TRACE("a report without reason");
        Scene scene;
        // An empty ZORLOGPATH fails the run, and that failure has no reason: the field is null.
        scene.env["ZORLOGPATH"] = "";
        const RecordedRun run = runRecorded(scene);
        ASSERT_EQ(run.kinds(), (std::vector<std::string>{"start", "failure", "end"}));
        EXPECT_EQ(run.lines[1]["message"].text, "ZORLOGPATH Path not set");
        EXPECT_TRUE(run.lines[1]["reason"].isNull());
    }
}

// A record that cannot be opened ends the run before anything else.
TEST(RunRecord, RecordThatCannotBeOpenedFailsTheRun) {
    // The record path lies under a directory that does not exist, so opening it fails.
    Scene scene;
    const std::string record = scene.ws.dir("no-such-dir") + "/record.jsonl";
    scene.env["ZORMKARF_RECORD"] = record;
    const RunResult r = scene.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("src.ZORMKARF.ZORMKARF : Error Opening " + record +
                         " record file (ZORMKARF_RECORD): No such file or directory"),
              std::string::npos)
        << r.out;
    // The position prompt never appears, and neither a log file nor an ARF is left; error.txt
    // holds ZORMKARF instead of ZORMISC.
    EXPECT_EQ(r.out.find("GIVE RAWX"), std::string::npos);
    EXPECT_FALSE(fileExists(scene.arf()));
    EXPECT_FALSE(fileExists(scene.ws.logFile()));
    EXPECT_EQ(scene.ws.errorTxt(), "ZORMKARF\n");
}

// Each WARN line of the log is a warning line with the same text.
TEST(RunRecord, WarningsAsLogged) {
    // DATE-END is moved before DATE-OBS; write must be called again for the change to reach the
    // files.
    Scene scene;
    scene.obs.dateEnd = "2016-03-14";
    scene.write();
    const RecordedRun run = runRecorded(scene);
    ASSERT_EQ(run.result.status, 0) << run.result.out;
    const JsonValue& warning = run.only("warning");
    EXPECT_EQ(warning["function"].text, "readPhaKeyWords");
    // The message shows the end as date and time joined by T, and the run still succeeds.
    EXPECT_EQ(warning["message"].text.rfind("DATE-END 2016-03-14T04:05:06 lies before DATE-OBS", 0), 0u)
        << warning["message"].text;
    // The same text appears after the WARN prefix in the output.
    EXPECT_NE(run.result.out.find("WARN|src.ZORMKARF|readPhaKeyWords : " + warning["message"].text + "\n"),
              std::string::npos)
        << run.result.out;
}

// Runs appending to one file, one after the other and at the same time: each
// run's lines whole, in its own order, under its own id.
TEST(RunRecord, RunsShareOneFile) {
    // A directory shared by all four scenes, so every run appends to one record file.
    TempDir shared;
    const std::string record = shared / "record.jsonl";
    constexpr int kRuns = 4;
    std::vector<Scene> scenes(kRuns);
    for (Scene& scene : scenes) {
        scene.env["ZORMKARF_RECORD"] = record;
        scene.env["ZORMKARF_RECORD_BINS"] = "1";  // long lines
    }
    // The first two runs go one after the other; the last two run in threads at the same time.
    ASSERT_EQ(scenes[0].run().status, 0);
    ASSERT_EQ(scenes[1].run().status, 0);
    std::vector<std::thread> together;
    std::vector<int> status(kRuns, -1);
    // Each thread writes only its own status slot and uses its own scene, both captured by
    // reference; join waits before the statuses are read.
    for (int i = 2; i < kRuns; ++i) together.emplace_back([&, i] { status[i] = scenes[i].run().status; });
    for (std::thread& t : together) t.join();
    for (int i = 2; i < kRuns; ++i) ASSERT_EQ(status[i], 0);

    // A line torn by concurrent appends would break a run's sequence of kinds checked below.
    const std::vector<JsonValue> all = parseJsonLines(readText(record));
    std::vector<std::string> order;  // run ids in the order of their start lines
    std::map<std::string, std::vector<std::string>> kinds;
    for (const JsonValue& line : all) {
        if (line["kind"].text == "start") order.push_back(line["run"].text);
        kinds[line["run"].text].push_back(line["kind"].text);
    }
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kRuns));
    // The set's size equals the list's only when no two runs share an id.
    EXPECT_EQ(std::set<std::string>(order.begin(), order.end()).size(), order.size());
    // Every run records the same five kinds in this order, with no calibration line, however the
    // lines interleave.
    for (const std::string& id : order)
        EXPECT_EQ(kinds[id], (std::vector<std::string>{"start", "parameters", "bins", "arf", "end"})) << id;
    // The first two ran one after the other: all of the first before the second.
    EXPECT_EQ(all[4]["kind"].text, "end");
    // The first run has five lines, at indices 0 to 4, so its end must sit at index 4, ahead of
    // anything from the second run.
    EXPECT_EQ(all[4]["run"].text, order[0]);
}
