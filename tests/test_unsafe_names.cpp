// Names and files a run must not trust: inputs that are no regular file or
// whose name would make the library write, output names that are no plain
// file name or name an input, and signals that end a run while the ARF is
// being written. Each case runs the built binary on a small, good
// observation. A run ends with exit 1 and its report, or exit 0 and a valid
// ARF (or, for a signal, by that signal); every input is byte for byte what it
// was, and the run leaves no file but the ARF, the log and error.txt.
#include "fitsfile.h"
#include "observation.h"
#include "report_matcher.h"
#include "scene.h"
#include "workspace.h"

#include <dirent.h>
#include <fcntl.h>
#include <fitsio.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace {

// Every regular file below `root`, with its contents; directories and other
// kinds are listed with a mark of their kind.
void snapshot(const std::string& root, const std::string& prefix, std::map<std::string, std::string>& out) {
    DIR* d = opendir(root.c_str());
    if (!d) return;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = root + "/" + name;
        struct stat info {};
        lstat(path.c_str(), &info);
        if (S_ISDIR(info.st_mode)) {
            out[prefix + name + "/"] = "<dir>";
            snapshot(path, prefix + name + "/", out);
        } else if (S_ISREG(info.st_mode)) {
            out[prefix + name] = readText(path);
        } else {
            out[prefix + name] = "<other>";
        }
    }
    closedir(d);
}

std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    snapshot(root, "", out);
    return out;
}

void expectValidArf(const std::string& path, std::size_t bins) {
    expectChecksumsVerify(path);
    EXPECT_EQ(readColumn(path, "SPECRESP", "SPECRESP").size(), bins);
}

enum class Outcome {
    Report,   // exit 1 with the report given
    Warning,  // exit 1 with the driver's warning, no report
    Success,  // exit 0 and a valid ARF
};

struct Case {
    std::string name;
    std::function<void(Scene&)> prepare;
    Outcome outcome;
    // "function : message"; "@" stands for the data directory, "~" for the
    // workspace root, "#" for today's dated log file name without its suffix.
    std::string report = "";
    const char* marker = "ZORMISC";
    std::string arf = "out.arf";  // name of the ARF in the run directory, for a success
};

std::string expand(std::string text, char placeholder, const std::string& value) {
    for (std::size_t at = 0; (at = text.find(placeholder, at)) != std::string::npos; at += value.size())
        text.replace(at, 1, value);
    return text;
}

// The workspace root: the parent of the data directory.
std::string rootOf(const Scene& s) { return s.data.substr(0, s.data.rfind('/')); }

void runCase(const Case& c) {
    SCOPED_TRACE(c.name);
    Scene s;
    c.prepare(s);
    const std::string root = rootOf(s);
    const std::map<std::string, std::string> before = snapshot(root);
    const RunResult r = runProgram(s.options());
    ASSERT_FALSE(r.timedOut) << "no end within " << kSceneTimeout << " s";
    ASSERT_EQ(r.signal, 0) << "ended by signal " << r.signal << "\n" << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;

    // Every file there before is unchanged, but the property file the run
    // rewrites and the user parameter file that learns values (which stays
    // a parameter file, never an ARF); new are only the log, error.txt and a
    // successful run's ARF.
    std::map<std::string, std::string> after = snapshot(root);
    const std::string arfKey = "run/" + c.arf;
    for (const auto& [name, content] : after) {
        if (name.rfind("pfiles/", 0) == 0) {
            EXPECT_NE(content.rfind("SIMPLE  =", 0), 0u) << name << " is FITS";
        }
    }
    for (const auto& [name, content] : before) {
        if (name == "logprop/zormkarf.properties" || name == "pfiles/zormkarf.par" ||
            (c.outcome == Outcome::Success && name == arfKey))
            continue;
        const auto found = after.find(name);
        if (found == after.end())
            ADD_FAILURE() << name << " is gone";
        else
            EXPECT_TRUE(found->second == content) << name << " was changed";
    }
    std::set<std::string> allowed = {"logprop/zormkarf.properties", "run/error.txt"};
    if (c.outcome == Outcome::Success) allowed.insert(arfKey);
    for (const auto& [name, content] : after)
        if (!before.count(name) && !allowed.count(name) && name.rfind("logs/", 0) != 0 &&
            name.rfind("pfiles/", 0) != 0)
            ADD_FAILURE() << "new file " << name;

    switch (c.outcome) {
        case Outcome::Success:
            ASSERT_EQ(r.status, 0) << r.out;
            EXPECT_FALSE(fileExists(s.ws.inRun("error.txt")));
            expectValidArf(s.ws.inRun(c.arf), s.obs.energ_lo.size());
            return;
        case Outcome::Report: {
            EXPECT_EQ(r.status, 1) << r.out;
            const std::string report =
                expand(expand(expand(c.report, '#', s.ws.logFile("")), '@', s.data), '~', root);
            EXPECT_TRUE(hasRedReport(r.out, report)) << "expected " << report << "\nstdout:\n" << r.out;
            if (!before.count("run/error.txt")) {
                EXPECT_EQ(after["run/error.txt"], std::string(c.marker) + "\n");
            }
            return;
        }
        case Outcome::Warning:
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_NE(r.out.find("WARN|src.ZORMKARF|" + c.report + "\n"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("CRIT|"), std::string::npos) << r.out;
            EXPECT_FALSE(fileExists(s.ws.inRun("error.txt")));
            return;
    }
}

void makeFifo(const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path; }

// Rewrites the calibration index with one VIG row naming `calFile`.
void indexNaming(Scene& s, const std::string& calFile) {
    FitsBuilder(s.index())
        .emptyPrimary()
        .table("CIF", {{"CAL_DIR", "70A", {}, {"data/velkanor/zor/bcf"}},
                       {"CAL_FILE", "40A", {}, {calFile}},
                       {"CAL_CNAM", "20A", {}, {"VIG"}},
                       {"REF_TIME", "1D", {57000.0}}});
    s.set("vigfile=CALDB");
}

// A good ARF already in place under `name` in the run directory.
void arfInPlace(Scene& s, const std::string& name) { writeText(s.ws.inRun(name), readText(s.at("inarf.fits"))); }

}  // namespace

// Inputs that are no regular file, and input names that would write a file.
TEST(UnsafeNames, Inputs) {
    const std::vector<Case> cases = {
        {"spectrum is a pipe", [](Scene& s) { makeFifo(s.at("pipe.pha")); s.set("phafile=" + s.at("pipe.pha")); },
         Outcome::Report, "readPhaKeyWords : Error Opening @/pipe.pha File (not a regular file)"},
        {"response matrix is a device", [](Scene& s) { s.set("rmffile=/dev/zero"); }, Outcome::Report,
         "readRmfFile : Error Opening /dev/zero File (not a regular file)"},
        {"spectrum is standard input", [](Scene& s) { s.set("phafile=-"); }, Outcome::Report,
         "readPhaKeyWords : Error Opening - File (standard input is not read as a file)"},
        {"response matrix in the copy form",
         [](Scene& s) { s.set("rmffile=" + s.at("rmf.fits(") + s.ws.inRun("copy.fits") + ")"); }, Outcome::Report,
         "readRmfFile : Error Opening @/rmf.fits(~/run/copy.fits) File: an input is only read, and the "
         "(~/run/copy.fits) part of the name would write a file"},
        {"spectrum in the copy form", [](Scene& s) { s.set("phafile=" + s.at("spectrum.pha(copy.pha)")); },
         Outcome::Report,
         "readPhaKeyWords : Error Opening @/spectrum.pha(copy.pha) File: an input is only read, and the "
         "(copy.pha) part of the name would write a file"},
        {"mirror area with a leading !", [](Scene& s) { s.set("mirfile=!" + s.at("mirror.fits")); },
         Outcome::Report,
         "readMirFile : Error Opening !@/mirror.fits File: an input is only read, and a leading ! would replace "
         "a file"},
        {"exposure map is a pipe",
         [](Scene& s) {
             makeFifo(s.at("expo.fits"));
             s.set("psfflag=Y");
             s.set("expofile=" + s.at("expo.fits"));
         },
         Outcome::Report, "readPhaFile : Error Opening @/expo.fits File (not a regular file)"},
        {"PSF file is a pipe",
         [](Scene& s) {
             makeFifo(s.at("pipe.fits"));
             s.set("psfflag=Y");
             s.set("psffile=" + s.at("pipe.fits"));
         },
         Outcome::Report, "calculatePsfCorr : Error Opening @/pipe.fits File (not a regular file)"},
        {"an extension named in brackets still works", [](Scene& s) { s.set("rmffile=" + s.at("rmf.fits[MATRIX]")); },
         Outcome::Success},
        {"CALDB file name with a copy part is a plain name",
         [](Scene& s) {
             writeText(s.caldbFile("vig.fits(planted.fits)"), readText(s.caldbFile("vig.fits")));
             indexNaming(s, "vig.fits(planted.fits)");
         },
         Outcome::Success},
        {"CALDB file name with brackets is a plain name",
         [](Scene& s) {
             writeText(s.caldbFile("vig[1].fits"), readText(s.caldbFile("vig.fits")));
             indexNaming(s, "vig[1].fits");
         },
         Outcome::Success},
        {"CALDB file that is a pipe",
         [](Scene& s) {
             makeFifo(s.caldbFile("vig.pipe"));
             indexNaming(s, "vig.pipe");
         },
         Outcome::Report, "calculateVigCorr : Error Opening @/caldb/data/velkanor/zor/bcf/vig.pipe File (not a regular file)"},
        {"CALDB index is a pipe",
         [](Scene& s) {
             std::remove(s.index().c_str());
             makeFifo(s.index());
             s.set("rmffile=CALDB");
         },
         Outcome::Report, "GetCaldbFileName : Error Opening @/caldb/velkanor/zor/caldb.indx File (not a regular file)"},
    };
    for (const Case& c : cases) runCase(c);
}

// The logging template and log file, the parameter file and error.txt when
// they are no regular file.
TEST(UnsafeNames, FramingFiles) {
    const std::vector<Case> cases = {
        {"template is a directory",
         [](Scene& s) { mkdir((s.ws.dir("logprop") + "/original/dir.properties").c_str(), 0755);
             s.set("logpropfile=dir.properties"); },
         Outcome::Report, "ZORMKARF : Error Opening ~/logprop/original/dir.properties file", "ZORMKARF"},
        {"template is a pipe",
         [](Scene& s) {
             makeFifo(s.ws.dir("logprop") + "/original/pipe.properties");
             s.set("logpropfile=pipe.properties");
         },
         Outcome::Report, "ZORMKARF : Error Opening ~/logprop/original/pipe.properties file", "ZORMKARF"},
        {"log file is a pipe",
         [](Scene& s) {
             makeFifo(s.ws.logFile("_pipe.log"));
             s.set("logfile=_pipe.log");
         },
         Outcome::Report, "ZORMKARF : Error Opening #_pipe.log file: not a regular file", "ZORMKARF"},
        {"log file is a directory",
         [](Scene& s) {
             mkdir(s.ws.logFile("_dir.log").c_str(), 0755);
             s.set("logfile=_dir.log");
         },
         Outcome::Report, "ZORMKARF : Error Opening #_dir.log file: not a regular file", "ZORMKARF"},
        {"error.txt is a pipe",
         [](Scene& s) {
             makeFifo(s.ws.inRun("error.txt"));
             s.set("phafile=" + s.at("missing.pha"));
         },
         Outcome::Report, "readPhaKeyWords : Error Opening @/missing.pha File (no such file)"},
    };
    for (const Case& c : cases) runCase(c);
}

// logpropfile and logfile name files inside their directories: a name that
// could lead out of them is refused before anything is written, even where a
// file lies ready at the place it leads to.
TEST(UnsafeNames, LogNamesStayInTheirDirectories) {
    auto refused = [](const char* name, const std::string& value, const char* variable, const char* dir) {
        return "ZORMKARF : Value " + value + " of " + name + " Parameter is no file name inside the " + variable +
               " directory ~/" + dir + ": give a name without / that is not . or ..";
    };
    // A template where ../run/notes.txt, read from original/, leads to.
    auto planted = [](Scene& s) {
        mkdir((s.ws.dir("logprop") + "/run").c_str(), 0755);
        writeText(s.ws.dir("logprop") + "/run/notes.txt", kTestTemplate);
        writeText(s.ws.inRun("notes.txt"), "a user's notes\n");
    };
    const std::vector<Case> cases = {
        {"logpropfile leading up and over",
         [planted](Scene& s) {
             planted(s);
             s.set("logpropfile=../run/notes.txt");
         },
         Outcome::Report, refused("logpropfile", "../run/notes.txt", "ZORLOGPROPPATH", "logprop"), "ZORMKARF"},
        {"logpropfile in a subdirectory",
         [](Scene& s) {
             mkdir((s.ws.dir("logprop") + "/original/sub").c_str(), 0755);
             writeText(s.ws.dir("logprop") + "/original/sub/x.properties", kTestTemplate);
             mkdir((s.ws.dir("logprop") + "/sub").c_str(), 0755);
             s.set("logpropfile=sub/x.properties");
         },
         Outcome::Report, refused("logpropfile", "sub/x.properties", "ZORLOGPROPPATH", "logprop"), "ZORMKARF"},
        {"logpropfile .", [](Scene& s) { s.set("logpropfile=."); }, Outcome::Report,
         refused("logpropfile", ".", "ZORLOGPROPPATH", "logprop"), "ZORMKARF"},
        {"logpropfile ..", [](Scene& s) { s.set("logpropfile=.."); }, Outcome::Report,
         refused("logpropfile", "..", "ZORLOGPROPPATH", "logprop"), "ZORMKARF"},
        {"logfile leading up and over",
         [](Scene& s) {
             mkdir(s.ws.logFile("").c_str(), 0755);  // the directory the name leads through
             writeText(s.ws.inRun("notes.txt"), "a user's notes\n");
             s.set("logfile=/../../run/notes.txt");
         },
         Outcome::Report, refused("logfile", "/../../run/notes.txt", "ZORLOGPATH", "logs"), "ZORMKARF"},
        {"logfile ..", [](Scene& s) { s.set("logfile=.."); }, Outcome::Report,
         refused("logfile", "..", "ZORLOGPATH", "logs"), "ZORMKARF"},
        {"a log name of dots that stays inside", [](Scene& s) { s.set("logfile=..log"); }, Outcome::Success},
    };
    for (const Case& c : cases) runCase(c);
}

// Output names that the library would read as more than a file name.
TEST(UnsafeNames, OutputNames) {
    const std::string plain = "writeOutputFile : Output File name ";
    const std::vector<Case> cases = {
        {"leading ! with clobber N",
         [](Scene& s) {
             arfInPlace(s, "x_copy.arf");
             s.set("outfile=!x.arf");
             s.set("clobber=N");
         },
         Outcome::Report, plain + "!x.arf is not a plain file name: a leading ! would replace a file whatever "
                                  "clobber says"},
        {"leading ! with clobber Y",
         [](Scene& s) {
             arfInPlace(s, "x.arf");
             s.set("outfile=!x.arf");
         },
         Outcome::Report, plain + "!x.arf is not a plain file name: a leading ! would replace a file whatever "
                                  "clobber says"},
        {"template in parentheses",
         [](Scene& s) {
             arfInPlace(s, "tmpl.fits");
             s.set("outfile=new.arf(tmpl.fits)");
         },
         Outcome::Report, plain + "new.arf(tmpl.fits) is not a plain file name: (...) would name a template file"},
        {"brackets", [](Scene& s) { s.set("outfile=src[1].arf"); }, Outcome::Report,
         plain + "src[1].arf is not a plain file name: [...] would be read as a compression or filter "
                 "expression"},
        {"URL type prefix", [](Scene& s) { s.set("outfile=mem://x.arf"); }, Outcome::Report,
         plain + "mem://x.arf is not a plain file name: a URL type prefix names no plain file"},
        {"file URL prefix", [](Scene& s) { s.set("outfile=file://x.arf"); }, Outcome::Report,
         plain + "file://x.arf is not a plain file name: a URL type prefix names no plain file"},
        {"standard output", [](Scene& s) { s.set("outfile=-"); }, Outcome::Report,
         plain + "- is not a plain file name: a URL type prefix names no plain file"},
        {"no dot with clobber N keeps the driver's warning",
         [](Scene& s) {
             s.set("outfile=nodot");
             s.set("clobber=N");
         },
         Outcome::Warning, "ZORMKARF_proc : Name of the Files are not as per VELKANOR mission"},
        {"a plain name with clobber N", [](Scene& s) { s.set("clobber=N"); s.set("outfile=spec.arf"); },
         Outcome::Success, "", "ZORMISC", "spec_copy.arf"},
    };
    for (const Case& c : cases) runCase(c);
}

// An output that is the same file as an input of the run, however it is
// spelled, is refused and the input kept.
TEST(UnsafeNames, OutputIsAnInput) {
    const std::string same = "writeOutputFile : Output File ";
    const std::vector<Case> cases = {
        {"the spectrum", [](Scene& s) { s.set("outfile=" + s.at("spectrum.pha")); }, Outcome::Report,
         same + "@/spectrum.pha is the same file as the input @/spectrum.pha, which is not replaced"},
        {"the spectrum through a dot directory", [](Scene& s) { s.set("outfile=" + s.data + "/./spectrum.pha"); },
         Outcome::Report,
         same + "@/./spectrum.pha is the same file as the input @/spectrum.pha, which is not replaced"},
        {"the response matrix through a link",
         [](Scene& s) {
             ASSERT_EQ(symlink(s.at("rmf.fits").c_str(), s.ws.inRun("link.fits").c_str()), 0);
             s.set("outfile=link.fits");
         },
         Outcome::Report, same + "link.fits is the same file as the input @/rmf.fits, which is not replaced"},
        {"the filter through a hard link",
         [](Scene& s) {
             ASSERT_EQ(link(s.at("filter.fits").c_str(), s.ws.inRun("hard.fits").c_str()), 0);
             s.set("outfile=hard.fits");
         },
         Outcome::Report, same + "hard.fits is the same file as the input @/filter.fits, which is not replaced"},
        {"the input ARF",
         [](Scene& s) {
             s.set("inarffile=" + s.at("inarf.fits"));
             s.set("outfile=" + s.at("inarf.fits"));
         },
         Outcome::Report, same + "@/inarf.fits is the same file as the input @/inarf.fits, which is not replaced"},
        {"the exposure map",
         [](Scene& s) {
             FitsBuilder(s.at("expo.fits")).image(1000, 1000, std::vector<double>(1000000, 1.0), {}, -32);
             s.set("psfflag=Y");
             s.set("expofile=" + s.at("expo.fits"));
             s.set("outfile=" + s.at("expo.fits"));
         },
         Outcome::Report, same + "@/expo.fits is the same file as the input @/expo.fits, which is not replaced"},
        {"a calibration file found in the index",
         [](Scene& s) {
             s.set("vigfile=CALDB");
             s.set("outfile=" + s.caldbFile("vig.fits"));
         },
         Outcome::Report,
         same + "@/caldb/data/velkanor/zor/bcf/vig.fits is the same file as the input "
                "@/caldb/data/velkanor/zor/bcf/vig.fits, which is not replaced"},
        {"the calibration index",
         [](Scene& s) {
             s.set("rmffile=CALDB");
             s.set("outfile=" + s.index());
         },
         Outcome::Report,
         same + "@/caldb/velkanor/zor/caldb.indx is the same file as the input @/caldb/velkanor/zor/caldb.indx, "
                "which is not replaced"},
        {"the logging template",
         [](Scene& s) { s.set("outfile=" + s.ws.dir("logprop") + "/original/zormkarf.properties"); },
         Outcome::Report,
         same + "~/logprop/original/zormkarf.properties is the same file as the input "
                "~/logprop/original/zormkarf.properties, which is not replaced"},
        // The run's own files, also those that do not exist yet.
        {"the user parameter file",
         [](Scene& s) {
             writeText(s.ws.dir("pfiles/zormkarf.par"), readText(s.ws.dir("system/zormkarf.par")));
             s.set("outfile=" + s.ws.dir("pfiles/zormkarf.par"));
         },
         Outcome::Report,
         same + "~/pfiles/zormkarf.par is the same file as the user parameter file ~/pfiles/zormkarf.par, which "
                "is not replaced"},
        {"the user parameter file before it is made",
         [](Scene& s) { s.set("outfile=../pfiles/zormkarf.par"); }, Outcome::Report,
         same + "../pfiles/zormkarf.par is the same file as the user parameter file ~/pfiles/zormkarf.par, which "
                "is not replaced"},
        {"the system parameter file", [](Scene& s) { s.set("outfile=" + s.ws.dir("system/zormkarf.par")); },
         Outcome::Report,
         same + "~/system/zormkarf.par is the same file as the system parameter file ~/system/zormkarf.par, "
                "which is not replaced"},
        {"error.txt before a failure made it", [](Scene& s) { s.set("outfile=error.txt"); }, Outcome::Report,
         same + "error.txt is the same file as the failure marker file error.txt, which is not replaced"},
        {"the dated log file", [](Scene& s) { s.set("outfile=" + s.ws.logFile()); }, Outcome::Report,
         same + "#_zormkarf.log is the same file as the log file #_zormkarf.log, which is not replaced"},
        {"the logging property file",
         [](Scene& s) { s.set("outfile=" + s.ws.dir("logprop") + "/zormkarf.properties"); }, Outcome::Report,
         same + "~/logprop/zormkarf.properties is the same file as the logging property file "
                "~/logprop/zormkarf.properties, which is not replaced"},
    };
    for (const Case& c : cases) runCase(c);
}

namespace {

// The running task whose working directory is `dir`, or 0.
pid_t taskIn(const std::string& dir) {
    pid_t found = 0;
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* e = readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
            if (pid <= 0) continue;
            char cwd[4096];
            const ssize_t n = readlink(("/proc/" + std::string(e->d_name) + "/cwd").c_str(), cwd, sizeof cwd - 1);
            if (n > 0 && std::string(cwd, n) == dir) found = pid;
        }
        closedir(proc);
    }
    return found;
}

bool hasPartFile(const std::string& dir) {
    bool found = false;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) found = found || std::string(e->d_name).rfind(".part-", 0) == 0;
        closedir(d);
    }
    return found;
}

// Runs the task on a grid large enough that writing the ARF takes a while.
// As soon as the pending file appears the task is stopped; if the file is
// still there, `signal` is sent and the task continued, so the signal is
// taken while the file is pending. `sent` tells whether that happened.
RunResult runAndSignal(const Scene& s, int signal, bool& sent) {
    const int watch = inotify_init1(IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    inotify_add_watch(watch, s.ws.runDir().c_str(), IN_CREATE);
    RunResult result;
    std::thread runner([&] { result = runProgram(s.options()); });
    sent = false;
    bool seen = false;
    alignas(inotify_event) char buffer[4096];
    while (!seen) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(watch, &set);
        timeval wait{kSceneTimeout, 0};
        if (select(watch + 1, &set, nullptr, nullptr, &wait) <= 0) break;
        const ssize_t n = read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len && std::string(event->name).rfind(".part-", 0) == 0) seen = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (const pid_t pid = seen ? taskIn(s.ws.runDir()) : 0) {
        kill(pid, SIGSTOP);
        // Stopped once its state reads T.
        for (int i = 0; i < 1000; ++i) {
            const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
            const std::size_t paren = stat.rfind(')');
            if (paren == std::string::npos || stat.compare(paren + 2, 1, "T") == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (hasPartFile(s.ws.runDir())) sent = kill(pid, signal) == 0;
        kill(pid, SIGCONT);
    }
    runner.join();
    close(watch);
    return result;
}

}  // namespace

// A signal that ends the run while the ARF is written takes the pending file
// with it; the ARF in place stays as it was.
TEST(UnsafeNames, SignalsDuringTheWrite) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        Scene s;
        evenGrid(0.1, 15.0, 400000, s.obs.energ_lo, s.obs.energ_hi);
        s.obs.write(s.data);
        const std::string before = readText(s.at("inarf.fits"));
        writeText(s.ws.inRun("out.arf"), before);
        bool sent = false;
        const RunResult r = runAndSignal(s, signal, sent);
        ASSERT_TRUE(sent) << "the task was not stopped while its pending file existed\n" << r.out << r.err;
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.signal, signal) << r.out << r.err;
        EXPECT_EQ(entries(s.ws.runDir()), std::vector<std::string>{"out.arf"});
        EXPECT_TRUE(readText(s.ws.inRun("out.arf")) == before) << "the ARF in place was changed";
    }
}

// A file-size limit makes the write fail with its report, without the help of
// an ignored SIGXFSZ from outside, and leaves no pending file.
TEST(UnsafeNames, FileSizeLimit) {
    Scene s;
    evenGrid(0.1, 15.0, 20000, s.obs.energ_lo, s.obs.energ_hi);
    s.obs.write(s.data);
    const std::string before = readText(s.at("inarf.fits"));
    writeText(s.ws.inRun("out.arf"), before);
    RunOptions o = s.options();
    std::vector<std::string> args = {"--fsize=65536", ZORMKARF_BIN};
    args.insert(args.end(), o.args.begin(), o.args.end());
    o.program = "/usr/bin/prlimit";
    o.args = args;
    const RunResult r = runProgram(o);
    ASSERT_EQ(r.signal, 0) << "ended by signal " << r.signal;
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(hasRedReport(r.out, "writeOutputFile : Error writing col1 in out.arf File")) << r.out;
    EXPECT_EQ(entries(s.ws.runDir()), (std::vector<std::string>{"error.txt", "out.arf"}));
    EXPECT_TRUE(readText(s.ws.inRun("out.arf")) == before) << "the ARF in place was changed";
}
