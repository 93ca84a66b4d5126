// Faults of the machine a run meets: an output directory it cannot write, a
// full disk, a calibration file it cannot read, an error.txt it cannot write,
// read-only parameter directories. Each gives the documented failure, and an
// ARF that was in place before the run is still there, byte for byte.
//
// The tests run as root, whom permission bits do not stop. Read-only places
// are made with a read-only bind mount in a private mount namespace, a full
// disk with a small tmpfs there, and unreadable files by running the task
// without the capabilities that let root pass permission checks. Where the
// machine allows none of these, the case is skipped and says why; a file-size
// limit stands in for the full disk everywhere.
#include "observation.h"
#include "report_matcher.h"
#include "scene.h"
#include "workspace.h"

#include <dirent.h>
#include <fcntl.h>
#include <fitsio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

namespace {

const char* kDropDacCapabilities[] = {"--inh-caps=-dac_override,-dac_read_search",
                                      "--bounding-set=-dac_override,-dac_read_search"};

// Runs the task under `wrapper`: a program and its words, put in front of the
// task and the task's own words.
RunResult runWrapped(RunOptions options, const std::vector<std::string>& wrapper) {
    std::vector<std::string> args(wrapper.begin() + 1, wrapper.end());
    args.push_back(ZORMKARF_BIN);
    args.insert(args.end(), options.args.begin(), options.args.end());
    options.program = wrapper.front();
    options.args = args;
    return runProgram(options);
}

// The exit status by which a wrapper's script says that it could not prepare
// the fault (the task itself exits with 0 or 1).
constexpr int kSetupFailed = 97;

// The task with `dir` mounted read-only in a private mount namespace.
std::vector<std::string> readOnlyMount(const std::string& dir) {
    return {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
            "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" || exit 97; shift; exec \"$@\"", "sh",
            dir};
}

// The task without the capabilities that let root read and write anything.
std::vector<std::string> withoutDacOverride() {
    return {"/usr/bin/setpriv", kDropDacCapabilities[0], kDropDacCapabilities[1], "--"};
}

bool probe(const std::vector<std::string>& command) {
    RunOptions o;
    o.program = command.front();
    o.args.assign(command.begin() + 1, command.end());
    o.timeoutSeconds = 30;
    return runProgram(o).status == 0;
}

// Whether a private mount namespace with bind and tmpfs mounts can be had.
bool mountsAvailable() {
    static const bool available = [] {
        TempDir dir;
        return probe({"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                      "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && ! touch \"$1/x\" 2>/dev/null "
                      "&& mount -t tmpfs -o size=64k tmpfs \"$1\"",
                      "sh", dir.path()});
    }();
    return available;
}

// Whether a process without those capabilities is refused a file of mode 000.
bool capabilityDropAvailable() {
    static const bool available = [] {
        TempDir dir;
        writeText(dir / "closed", "x");
        chmod((dir / "closed").c_str(), 0);
        return probe({"/usr/bin/setpriv", kDropDacCapabilities[0], kDropDacCapabilities[1], "--", "/bin/sh", "-c",
                      "! cat \"$1\" 2>/dev/null", "sh", dir / "closed"});
    }();
    return available;
}

#define REQUIRE_MOUNTS()                                                                                   \
    if (!mountsAvailable())                                                                                \
    GTEST_SKIP() << "no private mount namespace with bind and tmpfs mounts here (unshare -m, mount): the " \
                    "read-only and full-disk cases need one"
#define REQUIRE_CAPABILITY_DROP()                                                                 \
    if (!capabilityDropAvailable())                                                               \
    GTEST_SKIP() << "cannot run the task without CAP_DAC_OVERRIDE (setpriv): as root, permission " \
                    "bits alone make nothing unreadable"

// A good ARF, written by an undamaged run, to stand in the output's place.
std::string goodArf() {
    Scene s;
    const RunResult r = runProgram(s.options());
    EXPECT_EQ(r.status, 0) << r.out;
    return readText(s.ws.inRun("out.arf"));
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The run failed with the report in red: the logged CRIT line, or the
// fallback line while logging is not configured.
void expectReport(const RunResult& r, const std::string& report) {
    ASSERT_FALSE(r.timedOut);
    ASSERT_NE(r.status, kSetupFailed) << "the fault could not be prepared:\n" << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(hasRedReport(r.out, report)) << "expected " << report << "\nstdout:\n" << r.out;
}

void expectSuccess(const RunResult& r, const std::string& arf, std::size_t bins) {
    ASSERT_FALSE(r.timedOut);
    ASSERT_NE(r.status, kSetupFailed) << "the fault could not be prepared:\n" << r.err;
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readColumn(arf, "SPECRESP", "SPECRESP").size(), bins);
}

}  // namespace

TEST(Faults, OutputDirectoryNotWritable) {
    const std::string good = goodArf();
    struct Case {
        const char* name;
        bool (*available)();
        std::function<std::vector<std::string>(const std::string& dir)> wrapper;
    } cases[] = {
        {"read-only mount", mountsAvailable, readOnlyMount},
        {"no write permission", capabilityDropAvailable,
         [](const std::string& dir) {
             chmod(dir.c_str(), 0555);
             return withoutDacOverride();
         }},
        {"a plain file as directory", [] { return true; }, nullptr},
    };
    int ran = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.available()) continue;
        ++ran;
        Scene s;
        std::string dir = s.ws.dir("out");
        mkdir(dir.c_str(), 0755);
        if (!c.wrapper) {
            writeText(dir + "/plain", "a file, not a directory\n");
            dir += "/plain";
        } else {
            writeText(dir + "/out.arf", good);
        }
        s.set("outfile=" + dir + "/out.arf");
        const RunResult r =
            c.wrapper ? runWrapped(s.options(), c.wrapper(dir)) : runProgram(s.options());
        expectReport(r, "writeOutputFile : Error creating file " + dir + "/out.arf File");
        EXPECT_EQ(s.ws.errorTxt(), "ZORMISC\n");
        if (c.wrapper) {
            EXPECT_TRUE(readText(dir + "/out.arf") == good) << "the ARF in place was changed";
            EXPECT_EQ(entries(dir), std::vector<std::string>{"out.arf"});
        }
    }
    if (ran < 3) GTEST_SKIP() << "ran " << ran << " of 3 cases: no mount namespace or no capability drop here";
}

namespace {

// A grid whose ARF (12 bytes a row) is far larger than 64 KiB.
void largeGrid(Scene& s) {
    evenGrid(0.1, 15.0, 20000, s.obs.energ_lo, s.obs.energ_hi);
    s.obs.write(s.data);
}

}  // namespace

// The disk fills while the ARF is written: the run fails, and the ARF that was
// there before is the only file left in the directory.
TEST(Faults, OutputDiskFull) {
    REQUIRE_MOUNTS();
    const std::string good = goodArf();
    Scene s;
    largeGrid(s);
    const std::string disk = s.ws.dir("disk");
    const std::string stage = s.ws.dir("stage");
    mkdir(disk.c_str(), 0755);
    mkdir(stage.c_str(), 0755);
    writeText(stage + "/before.arf", good);
    s.set("outfile=" + disk + "/out.arf");
    // The tmpfs lives only as long as the namespace: what is left on it is
    // copied out before the namespace ends.
    const RunResult r = runWrapped(
        s.options(), {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                      "mount -t tmpfs -o size=64k tmpfs \"$1\" && cp \"$2/before.arf\" \"$1/out.arf\" || exit 97; "
                      "d=$1; s=$2; shift 2; \"$@\"; rc=$?; cp \"$d/out.arf\" \"$s/after.arf\"; ls -A \"$d\" >\"$s/left\"; "
                      "exit $rc",
                      "sh", disk, stage});
    expectReport(r, "writeOutputFile : Error writing col1 in " + disk + "/out.arf File");
    EXPECT_EQ(s.ws.errorTxt(), "ZORMISC\n");
    EXPECT_TRUE(readText(stage + "/after.arf") == good) << "the ARF in place was changed";
    EXPECT_EQ(readText(stage + "/left"), "out.arf\n");
}

// Without a mount namespace a file-size limit makes the same write fail, on
// every machine (the signal of the limit is ignored, so writes just fail).
TEST(Faults, OutputWriteFailsAtAFileSizeLimit) {
    const std::string good = goodArf();
    Scene s;
    largeGrid(s);
    writeText(s.ws.inRun("out.arf"), good);
    const RunResult r = runWrapped(s.options(), {"/bin/sh", "-c", "trap '' XFSZ; exec /usr/bin/prlimit --fsize=65536 \"$@\"",
                                                 "sh"});
    expectReport(r, "writeOutputFile : Error writing col1 in out.arf File");
    EXPECT_EQ(s.ws.errorTxt(), "ZORMISC\n");
    EXPECT_TRUE(readText(s.ws.inRun("out.arf")) == good) << "the ARF in place was changed";
    EXPECT_EQ(entries(s.ws.runDir()), (std::vector<std::string>{"error.txt", "out.arf"}));
}

TEST(Faults, UnreadableCalibrationFile) {
    REQUIRE_CAPABILITY_DROP();
    const std::string good = goodArf();
    struct Case {
        const char* name;
        const char* file;  // under the data directory, made unreadable
        std::vector<std::string> words;
        std::string report;  // "@" stands for the data directory
    } cases[] = {
        {"vignetting file", "vig.fits", {}, "calculateVigCorr : Error Opening @/vig.fits File (permission denied)"},
        {"mirror area", "mirror.fits", {}, "readMirFile : Error Opening @/mirror.fits File (permission denied)"},
        {"response matrix found in the CALDB", "caldb/data/velkanor/zor/bcf/rmf.fits", {"rmffile=CALDB"},
         "readRmfFile : Error Opening @/caldb/data/velkanor/zor/bcf/rmf.fits File (permission denied)"},
        {"CALDB index", "caldb/velkanor/zor/caldb.indx", {"vigfile=CALDB"},
         "GetCaldbFileName : Error Opening @/caldb/velkanor/zor/caldb.indx File (permission denied)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        for (const std::string& w : c.words) s.set(w);
        ASSERT_EQ(chmod(s.at(c.file).c_str(), 0), 0);
        writeText(s.ws.inRun("out.arf"), good);
        std::string report = c.report;
        report.replace(report.find('@'), 1, s.data);
        expectReport(runWrapped(s.options(), withoutDacOverride()), report);
        EXPECT_EQ(s.ws.errorTxt(), "ZORMISC\n");
        EXPECT_TRUE(readText(s.ws.inRun("out.arf")) == good) << "the ARF in place was changed";
    }
}

// A failure to write error.txt goes unnoticed: the run reports and fails all
// the same, and a run that succeeds never touches the file.
TEST(Faults, ErrorTxtNotWritable) {
    const std::string good = goodArf();
    {
        SCOPED_TRACE("error.txt is a directory");
        Scene s;
        mkdir(s.ws.inRun("error.txt").c_str(), 0755);
        writeText(s.ws.inRun("out.arf"), good);
        s.set("phafile=" + s.at("missing.pha"));
        expectReport(runProgram(s.options()),
                     "readPhaKeyWords : Error Opening " + s.at("missing.pha") + " File (no such file)");
        EXPECT_TRUE(isDirectory(s.ws.inRun("error.txt")));
        EXPECT_TRUE(entries(s.ws.inRun("error.txt")).empty());
        EXPECT_TRUE(readText(s.ws.inRun("out.arf")) == good) << "the ARF in place was changed";

        s.set("phafile=" + s.at("spectrum.pha"));
        expectSuccess(runProgram(s.options()), s.ws.inRun("out.arf"), s.obs.energ_lo.size());
    }
    if (!capabilityDropAvailable()) GTEST_SKIP() << "cannot run the task without CAP_DAC_OVERRIDE (setpriv)";
    {
        SCOPED_TRACE("error.txt read-only");
        Scene s;
        writeText(s.ws.inRun("error.txt"), "EARLIER\n");
        chmod(s.ws.inRun("error.txt").c_str(), 0444);
        s.set("rmffile=" + s.at("missing.fits"));
        expectReport(runWrapped(s.options(), withoutDacOverride()),
                     "readRmfFile : Error Opening " + s.at("missing.fits") + " File (no such file)");
        EXPECT_EQ(s.ws.errorTxt(), "EARLIER\n");
    }
}

// The user parameter directory is written back on every run; the system one
// only read.
TEST(Faults, ParameterDirectoriesReadOnly) {
    REQUIRE_MOUNTS();
    const std::string good = goodArf();
    const std::string pilInit = "ZORMKARF : Error Initializing PIL Library";
    // A user file newer than the system file, as an earlier run leaves it.
    auto earlierRun = [](Scene& s) {
        const std::string system = s.ws.dir("system/zormkarf.par");
        const timespec past[2] = {{1577836800, 0}, {1577836800, 0}};
        utimensat(AT_FDCWD, system.c_str(), past, 0);
        writeText(s.ws.dir("pfiles/zormkarf.par"), readText(system));
    };
    {
        SCOPED_TRACE("system directory on a read-only mount");
        Scene s;
        earlierRun(s);
        expectSuccess(runWrapped(s.options(), readOnlyMount(s.ws.dir("system"))), s.ws.inRun("out.arf"),
                      s.obs.energ_lo.size());
        EXPECT_NE(readText(s.ws.dir("pfiles/zormkarf.par")).find("phafile,f,ql,\"" + s.at("spectrum.pha")),
                  std::string::npos);
    }
    {
        // The library opens the user file for writing, ten tries a second apart.
        SCOPED_TRACE("user directory on a read-only mount, with its file");
        Scene s;
        earlierRun(s);
        const std::string before = readText(s.ws.dir("pfiles/zormkarf.par"));
        writeText(s.ws.inRun("out.arf"), good);
        expectReport(runWrapped(s.options(), readOnlyMount(s.ws.dir("pfiles"))), pilInit);
        EXPECT_EQ(s.ws.errorTxt(), "ZORMKARF\n");
        EXPECT_EQ(readText(s.ws.dir("pfiles/zormkarf.par")), before);
        EXPECT_TRUE(readText(s.ws.inRun("out.arf")) == good) << "the ARF in place was changed";
    }
    {
        SCOPED_TRACE("user directory on a read-only mount, no file yet");
        Scene s;
        writeText(s.ws.inRun("out.arf"), good);
        expectReport(runWrapped(s.options(), readOnlyMount(s.ws.dir("pfiles"))), pilInit);
        EXPECT_EQ(s.ws.errorTxt(), "ZORMKARF\n");
        EXPECT_TRUE(entries(s.ws.dir("pfiles")).empty());
        EXPECT_TRUE(readText(s.ws.inRun("out.arf")) == good) << "the ARF in place was changed";
    }
    if (!capabilityDropAvailable()) GTEST_SKIP() << "cannot run the task without CAP_DAC_OVERRIDE (setpriv)";
    {
        // The file itself stays writable; the learned values cannot be saved,
        // which the library passes over in silence.
        SCOPED_TRACE("user directory without write permission, with its file");
        Scene s;
        earlierRun(s);
        const std::string before = readText(s.ws.dir("pfiles/zormkarf.par"));
        chmod(s.ws.dir("pfiles").c_str(), 0555);
        expectSuccess(runWrapped(s.options(), withoutDacOverride()), s.ws.inRun("out.arf"), s.obs.energ_lo.size());
        EXPECT_EQ(readText(s.ws.dir("pfiles/zormkarf.par")), before);
        EXPECT_EQ(entries(s.ws.dir("pfiles")), std::vector<std::string>{"zormkarf.par"});
    }
}
