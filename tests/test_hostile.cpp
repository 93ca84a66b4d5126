// Hostile inputs end to end. Each case damages one input of a small, good
// observation and runs the built binary on it. Whatever the input, a run keeps
// to the task's contract: exit 0 with a complete, valid ARF, or exit 1 with a
// failure report (red colour, CRIT line, marker in error.txt); never a signal,
// a hang or a sanitizer finding, and an ARF that was in place before a failed
// run is still there, byte for byte.
#include "fitsfile.h"
#include "observation.h"
#include "report_matcher.h"
#include "scene.h"
#include "workspace.h"

#include <fitsio.h>
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>

namespace {

// The angle of a source 500 pixels off axis, converted with the same 4.122 / 60 factor that
// typedAngle uses: 500 * 4.122 / 60 = 34.35 arcmin. The position 597, 686 that several cases type
// lies hypot(300, 400) = 500 pixels from 297, 286. vignetting() and psfReport() evaluate their
// laws at this one angle.
constexpr double kTheta = 500.0 * 4.122 / 60.0;  // its off-axis angle, arcmin
// Written into cells, headers and maps. Streamed with operator<<, these print as nan, inf and
// -inf, and the NonFiniteNumbers case names and expected reports take their text from that
// streaming.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// ------------------------------------------------------------ FITS damage

// Opens a FITS file at the named extension, or at the primary HDU for "".
FitsFile openAt(const std::string& path, int mode, const std::string& extname) {
    int status = 0;
    fitsfile* raw = nullptr;
    // CFITSIO reports a failed open through its status. The raw handle is wrapped in FitsFile only
    // after a successful open, and before the HDU move that can throw.
    if (fits_open_file(&raw, path.c_str(), mode, &status) != 0) throw std::runtime_error("cannot open " + path);
    FitsFile file(raw);
    // An empty name selects HDU 1, the primary. Otherwise CFITSIO searches every HDU type for a
    // matching EXTNAME, and an EXTVER of 0 matches any.
    if (extname.empty())
        fits_movabs_hdu(raw, 1, nullptr, &status);
    else
        fits_movnam_hdu(raw, ANY_HDU, const_cast<char*>(extname.c_str()), 0, &status);
    // Both move calls share one status, so a failure of either ends here. For the primary, the
    // message names an empty extension.
    if (status) throw std::runtime_error("no HDU " + extname + " in " + path);
    return file;
}

// Writes one cell of a numeric column.
void setCell(const std::string& path, const std::string& extname, const std::string& column, long row,
             double value) {
    // The column is looked up by exact case. A wrong name leaves status nonzero, and by CFITSIO's
    // convention the write call then does nothing, so the throw below fires.
    FitsFile f = openAt(path, READWRITE, extname);
    int status = 0, number = 0;
    fits_get_colnum(f.get(), CASESEN, const_cast<char*>(column.c_str()), &number, &status);
    // Writes one element, element 1 of row `row`, passed as TDOUBLE. CFITSIO converts it to the
    // column's stored type, so a NaN or an infinity goes into a floating column as given.
    fits_write_col(f.get(), TDOUBLE, number, row, 1, 1, &value, &status);
    // Because of ||, closeFits runs only when the write succeeded. A nonzero return from closeFits
    // also throws, so a failure that shows only at close is still reported.
    if (status || closeFits(f)) throw std::runtime_error("cannot write " + column + " of " + path);
}

// Replaces (or adds) a header card verbatim, e.g. to give a keyword the value NaN.
void setCard(const std::string& path, const std::string& extname, const std::string& keyword,
             const std::string& value) {
    FitsFile f = openAt(path, READWRITE, extname);
    char card[FLEN_CARD];
    // Pads the keyword to 8 columns, adds "= " and right-aligns the value in 20 columns. The value
    // is copied verbatim, so for TSTART with NaN the card is "TSTART  = " followed by 17 blanks
    // and NaN. A quoted value such as 'nan' becomes a string card.
    std::snprintf(card, sizeof card, "%-8s= %20s", keyword.c_str(), value.c_str());
    int status = 0;
    // fits_update_card replaces the first card of this keyword, or appends the card if the HDU has
    // none, so setCard also adds missing keywords.
    fits_update_card(f.get(), const_cast<char*>(keyword.c_str()), card, &status);
    if (status || closeFits(f)) throw std::runtime_error("cannot set " + keyword + " in " + path);
}

// Byte offset of the data of an HDU (after its header).
long long dataStart(const std::string& path, const std::string& extname) {
    FitsFile f = openAt(path, READONLY, extname);
    LONGLONG head = 0, data = 0, end = 0;
    int status = 0;
    // Yields the byte addresses of the header start, the data start and the data end of the
    // current HDU. Only the data start is returned, so cutAt(path, dataStart(...) + n) cuts n
    // bytes into that HDU's data.
    fits_get_hduaddrll(f.get(), &head, &data, &end, &status);
    return data;
}

// POSIX truncate sets the file to exactly `bytes` bytes. The cases use it to end a file inside a
// header, or partway through a table or image.
void cutAt(const std::string& path, long long bytes) {
    if (truncate(path.c_str(), bytes) != 0) throw std::runtime_error("cannot truncate " + path);
}

// An image extension carrying the extension name where a table is expected.
void imageNamed(const std::string& path, const std::string& extname) {
    // Rewrites the whole file as an empty primary plus one 8 x 8 image of 64 ones carrying the
    // table's EXTNAME. The move by name succeeds, and the expected WrongStructure reports show the
    // readers failing at their first column lookup.
    FitsBuilder(path).emptyPrimary().image(8, 8, std::vector<double>(64, 1.0),
                                           {{"EXTNAME", extname}});
}

// Filled vectors for FitsBuilder tables and images. For example, column(6, 0) gives six zeros, and
// texts(2, "0.9") gives the two cells of a text column.
std::vector<double> column(std::size_t n, double value) { return std::vector<double>(n, value); }
std::vector<std::string> texts(std::size_t n, const std::string& value) {
    return std::vector<std::string>(n, value);
}

// ------------------------------------------------------------------ scene

// Replaces the pixels of the spectrum's region map.
void setRegionMap(const Scene& s, const std::vector<double>& pixels) {
    // The region map is the spectrum's primary HDU. `pixels` is written from element 1 and must
    // cover naxis1 * naxis2 values, which each caller sizes it to.
    FitsFile f = openAt(s.at("spectrum.pha"), READWRITE, "");
    int status = 0;
    // The const_cast only meets CFITSIO's non-const parameter type. The count is the vector's
    // size, so a shorter vector would leave the rest of the map as it was.
    fits_write_img(f.get(), TDOUBLE, 1, pixels.size(), const_cast<double*>(pixels.data()), &status);
    if (status || closeFits(f)) throw std::runtime_error("cannot write the region map");
}

// -------------------------------------------------------------- contract

enum class Outcome {
    Success,   // exit 0 and a complete, valid ARF
    Report,    // exit 1 with the failure report given
    // For Silent, runCase requires that no CRIT line appears and no error.txt exists. It also
    // looks for `report` as an ERROR line of the task, matched verbatim without placeholder
    // expansion.
    Silent,    // exit 1 without report or marker, as the task specifies for this input;
               // the driver's step-failure note follows
};

// One scenario for runCase. `damage` edits a fresh Scene before the run, `outcome` picks which of
// the three sets of checks apply, and the remaining members have defaults, so a case written in
// braces may stop after `outcome`.
struct Case {
    // Passed to SCOPED_TRACE, so every failed expectation of a case names it.
    std::string name;
    std::function<void(Scene&)> damage;
    Outcome outcome;
    // "function : message"; "@" stands for the data directory, "%" for the CALDB
    // root. For a silent failure, the driver's note.
    std::string report = "";
    // The exact content of error.txt without its newline, checked only for Report. Cases whose
    // refusal comes from parameter handling pass "ZORMKARF" here.
    const char* marker = "ZORMISC";
    std::function<void(const Scene&)> check = nullptr;  // more checks of a successful run
    // Warnings a successful run logs, "function : message" with the placeholders above.
    std::function<std::vector<std::string>(const Scene&)> warnings = nullptr;
};

// Replaces every occurrence of one placeholder character with `value`. The search resumes after
// the inserted text, so a value holding the placeholder is not expanded again. For example,
// expand("@/a @/b", '@', "/d") finds '@' at 0 and then at 5, giving "/d/a /d/b".
std::string expand(std::string text, char placeholder, const std::string& value) {
    for (std::size_t at = 0; (at = text.find(placeholder, at)) != std::string::npos; at += value.size())
        text.replace(at, 1, value);
    return text;
}

// Lists the names in `dir` that begin with ".part-". runCase expects none after any run, whether
// it succeeded or failed. A directory that cannot be opened yields an empty list.
std::vector<std::string> partFiles(const std::string& dir) {
    std::vector<std::string> found;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(d))
            if (std::string(entry->d_name).rfind(".part-", 0) == 0) found.push_back(entry->d_name);
        closedir(d);
    }
    return found;
}

// Every HDU's checksums verify, fitsverify finds nothing, and the table holds
// `bins` rows of finite values.
void expectValidArf(const std::string& path, std::size_t bins) {
    FitsFile file = openAt(path, READONLY, "");
    int status = 0, hdus = 0;
    fits_get_num_hdus(file.get(), &hdus, &status);
    // A valid ARF has exactly two HDUs, the primary and the SPECRESP table read below.
    EXPECT_EQ(hdus, 2);
    for (int h = 1; h <= hdus; ++h) {
        int dataok = 0, hduok = 0;
        fits_movabs_hdu(file.get(), h, nullptr, &status);
        // fits_verify_chksum sets 1 for a correct checksum, 0 when the keyword is absent and -1
        // when it is wrong. Requiring 1 in both flags means an HDU without CHECKSUM or DATASUM
        // fails too.
        fits_verify_chksum(file.get(), &dataok, &hduok, &status);
        EXPECT_EQ(dataok, 1) << "HDU " << h;
        EXPECT_EQ(hduok, 1) << "HDU " << h;
    }
    // status accumulates over every move and every verification, so this one check covers all of
    // them.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(closeFits(file), 0);
    // Each column must have `bins` rows, all of them finite. The inner loop stops at the first bad
    // row, so a column full of NaN adds one failure, not thousands.
    for (const char* name : {"ENERG_LO", "ENERG_HI", "SPECRESP"}) {
        const std::vector<double> values = readColumn(path, "SPECRESP", name);
        EXPECT_EQ(values.size(), bins) << name;
        for (std::size_t i = 0; i < values.size(); ++i)
            if (!std::isfinite(values[i])) {
                ADD_FAILURE() << name << " row " << i + 1 << " is " << values[i];
                break;
            }
    }
    // Runs the external fitsverify with -q and -e, a quiet run that reports only errors, and
    // requires its output to begin with "verification OK". The last member of the RunOptions
    // initialiser is the program path, as TheRunnerEndsARunThatHangs sets by name.
    const RunResult verify = runProgram({{"-q", "-e", path}, "", "", {}, {}, "/usr/bin/fitsverify"});
    EXPECT_EQ(verify.out.rfind("verification OK", 0), 0u) << verify.out << verify.err;
}

// Every file under `dir` with its bytes.
std::map<std::string, std::string> filesUnder(const std::string& dir) {
    // Maps each regular file's path to its bytes, walking subdirectories too. Errors go into
    // `error` and turn the iterator into the end iterator instead of throwing, so a missing
    // directory gives an empty map.
    std::map<std::string, std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file()) files[it->path().string()] = readText(it->path().string());
    return files;
}

// Sorted names of the entries directly in `dir`. Unlike filesUnder, this throws if `dir` cannot be
// read.
std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs one case and checks it against the contract. `goodArf` is the ARF every case finds in
// place, and `systemPar`, when not empty, is the text of the system parameter file.
void runCase(const Case& c, const std::string& goodArf, const std::string& systemPar = "") {
    SCOPED_TRACE(c.name);
    // Each case starts from its own fresh scene, so the damage of one case never reaches another.
    Scene s(systemPar);
    c.damage(s);
    // The undamaged ARF is put at the output path after the damage, so it is there whatever files
    // the damage rebuilt. A failed run must leave these exact bytes, and a successful run must
    // replace them.
    writeText(s.arf(), goodArf);
    // The snapshot is taken after the damage and before the run, so only changes the program makes
    // are seen in the comparison below.
    const std::map<std::string, std::string> inputs = filesUnder(s.data);
    const RunResult r = s.run();

    // The inputs are read only, and the run leaves nothing but the ARF, the
    // failure marker and the log.
    EXPECT_TRUE(filesUnder(s.data) == inputs) << "an input was changed, added or removed";
    // Only out.arf and error.txt may remain in the run directory. Whether error.txt may exist is
    // decided per outcome below.
    for (const std::string& name : namesIn(s.ws.runDir()))
        EXPECT_TRUE(name == "out.arf" || name == "error.txt") << "new file " << name;

    // These are ASSERTs because after a hang or a signal the outcome checks mean nothing.
    // kSceneTimeout is the limit the runner enforces; TheRunnerEndsARunThatHangs tests that
    // mechanism.
    ASSERT_FALSE(r.timedOut) << "no end within " << kSceneTimeout << " s";
    ASSERT_EQ(r.signal, 0) << "ended by signal " << r.signal << "\n" << r.err;
    // Sanitizer and undefined-behaviour reports go to stderr. Either text fails the case even when
    // the exit status is right.
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    EXPECT_EQ(partFiles(s.ws.runDir()), std::vector<std::string>{});

    switch (c.outcome) {
        case Outcome::Success:
            ASSERT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(r.out.find("CRIT|"), std::string::npos) << r.out;
            EXPECT_FALSE(fileExists(s.ws.inRun("error.txt")));
            // The ARF must pass the structural checks first. `check` then compares values, and
            // `warnings` looks for log lines.
            expectValidArf(s.arf(), s.bins);
            if (c.check) c.check(s);
            if (c.warnings)
                for (const std::string& warning : c.warnings(s)) {
                    // Each expected warning must appear as a whole log line. It gets the
                    // WARN|src.ZORMKARF| prefix and a newline, with @ expanded to the scene's data
                    // directory and % to its CALDB environment value.
                    const std::string line =
                        "WARN|src.ZORMKARF|" + expand(expand(warning, '@', s.data), '%', s.env.at("CALDB")) + "\n";
                    EXPECT_NE(r.out.find(line), std::string::npos) << "expected " << line << "stdout:\n" << r.out;
                }
            // A successful run returns here, before the byte comparison at the end, because it has
            // replaced the ARF that was put in place.
            return;
        case Outcome::Report: {
            EXPECT_EQ(r.status, 1) << r.out;
            // Expanded the same way as the warnings. hasRedReport then checks that stdout carries
            // this text as the coloured failure report, and error.txt must hold exactly the marker
            // and a newline.
            const std::string report = expand(expand(c.report, '@', s.data), '%', s.env.at("CALDB"));
            EXPECT_TRUE(hasRedReport(r.out, report)) << "expected " << report << "\nstdout:\n" << r.out;
            EXPECT_EQ(s.ws.errorTxt(), std::string(c.marker) + "\n");
            break;
        }
        case Outcome::Silent:
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_EQ(r.out.find("CRIT|"), std::string::npos) << r.out;
            // Matched as given, without @ or % expansion, so a Silent note must not rely on either
            // placeholder.
            EXPECT_NE(r.out.find("ERROR|src.ZORMKARF|" + c.report + "\n"), std::string::npos) << r.out;
            EXPECT_FALSE(fileExists(s.ws.inRun("error.txt")));
            break;
    }
    // Reached only for Report and Silent. The ARF written before the run must be untouched, byte
    // for byte.
    EXPECT_TRUE(readText(s.arf()) == goodArf) << "the ARF in place before the run was changed";
}

// The ARF of the undamaged observation: the file every case finds in place.
std::string goodArf() {
    // One run of the undamaged scene. If the baseline itself fails, the EXPECTs here show it
    // before any case runs.
    Scene s;
    const RunResult r = s.run();
    EXPECT_EQ(r.status, 0) << r.out;
    expectValidArf(s.arf(), s.bins);
    return readText(s.arf());
}

void runCases(const std::vector<Case>& cases) {
    const std::string good = goodArf();
    // An empty baseline would make the byte comparison in runCase meaningless. The ASSERT leaves
    // runCases before any case runs.
    ASSERT_FALSE(good.empty());
    for (const Case& c : cases) runCase(c, good);
}

// The factor 1 - theta^2 (PAR0 + PAR2) at kTheta, with no energy term. With PAR0 1e-4 and PAR2 0,
// as the vig.fits reports show, it is 1 - 34.35^2 * 1e-4 ≈ 1 - 0.118 = 0.882.
double vignetting(const Observation& obs) { return 1.0 - kTheta * kTheta * (obs.par0 + obs.par2); }

// The SPECRESP column of the mirror-and-filter path, times `psf`.
void expectMirrorFilterArf(const Scene& s, double psf, std::size_t stride = 1) {
    const std::vector<double> area = readColumn(s.arf(), "SPECRESP", "SPECRESP");
    const std::vector<double> e = s.obs.centres();
    ASSERT_EQ(area.size(), e.size());
    // vignetting() has no energy term, so one factor serves every bin.
    const double vig = vignetting(s.obs);
    // `stride` thins the check for large grids. With stride 997 over 100000 bins, bins 0, 997, ...
    // up to 99700 are checked, 101 in all.
    for (std::size_t i = 0; i < e.size(); i += stride) {
        // The product is rounded through float because the value is compared with the contents of
        // a 32-bit float column. A relative tolerance of 2e-7 lies above the float rounding error
        // of about 6e-8.
        const double expected = double(float(s.obs.mirror(e[i]) * s.obs.filter(e[i]) * vig * psf));
        EXPECT_NEAR(area[i], expected, 2e-7 * expected) << "bin " << i;
    }
}

// Sets psfflag=Y. The cases that damage psf.fits, and the exposure-map cases, call this so that
// the file is used.
void withPsf(Scene& s) { s.set("psfflag=Y"); }

// Writes the image first, then enables the PSF and points expofile at it. Because the file already
// exists under that name, damage steps can overwrite or cut expo.fits afterwards.
void withExposure(Scene& s, long naxis1, long naxis2, const std::vector<double>& pixels) {
    FitsBuilder(s.at("expo.fits")).image(naxis1, naxis2, pixels, {}, -32);
    withPsf(s);
    s.set("expofile=" + s.at("expo.fits"));
}

// 200 lines of plain text naming the ARF columns, 39 bytes each, 7800 bytes in all. The file opens
// as a file but has no FITS header, so the readers report "not a FITS file".
void notFits(const std::string& path) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "ENERG_LO ENERG_HI SPECRESP 1.0 2.0 3.0\n";
    writeText(path, text);
}

}  // namespace

// Files that are no FITS at all, or are cut short, empty or directories.
TEST(Hostile, BrokenFiles) {
    // Returns a damage step that cuts the named input to 1000 bytes. The expected reports describe
    // this as ending inside the first header.
    auto headerCut = [](const char* file) {
        return [file](Scene& s) { cutAt(s.at(file), 1000); };
    };
    std::vector<Case> cases = {
        {"spectrum not FITS", [](Scene& s) { notFits(s.at("spectrum.pha")); }, Outcome::Report,
         "readPhaKeyWords : Error Opening @/spectrum.pha File (not a FITS file)"},
        {"spectrum of zero bytes", [](Scene& s) { writeText(s.at("spectrum.pha"), ""); }, Outcome::Report,
         "readPhaKeyWords : Error Opening @/spectrum.pha File (an empty file)"},
        {"spectrum is a directory", [](Scene& s) { s.set("phafile=" + s.data); }, Outcome::Report,
         "readPhaKeyWords : Error Opening @ File (a directory)"},
        {"spectrum cut in its header", headerCut("spectrum.pha"), Outcome::Report,
         "readPhaKeyWords : Error Opening @/spectrum.pha File (the file ends inside its first header)"},
        {"spectrum cut in the region map",
         [](Scene& s) { cutAt(s.at("spectrum.pha"), dataStart(s.at("spectrum.pha"), "") + 100); },
         Outcome::Report,
         "readPhaKeyWords : Error Moving SPECTRUM Extension in @/spectrum.pha File (the file ends inside HDU 1)"},
        {"response matrix not FITS", [](Scene& s) { notFits(s.at("rmf.fits")); }, Outcome::Report,
         "readRmfFile : Error Opening @/rmf.fits File (not a FITS file)"},
        {"response matrix of zero bytes", [](Scene& s) { writeText(s.at("rmf.fits"), ""); },
         Outcome::Report, "readRmfFile : Error Opening @/rmf.fits File (an empty file)"},
        {"response matrix is a directory", [](Scene& s) { s.set("rmffile=" + s.at("caldb")); },
         Outcome::Report, "readRmfFile : Error Opening @/caldb File (a directory)"},
        {"response matrix cut in its header", headerCut("rmf.fits"), Outcome::Report,
         "readRmfFile : Error Opening @/rmf.fits File (the file ends inside its first header)"},
        {"response matrix cut in its data",
         [](Scene& s) { cutAt(s.at("rmf.fits"), dataStart(s.at("rmf.fits"), "MATRIX") + 600); },
         Outcome::Report, "readRmfFile : Error Reading ENERG_LOColumn No.1 in @/rmf.fits File"},
        {"mirror area not FITS", [](Scene& s) { notFits(s.at("mirror.fits")); }, Outcome::Report,
         "readMirFile : Error Opening @/mirror.fits File (not a FITS file)"},
        {"mirror area cut in its data",
         [](Scene& s) { cutAt(s.at("mirror.fits"), dataStart(s.at("mirror.fits"), "EFFAREA") + 3000); },
         Outcome::Report, "readMirFile : Error Reading ENERGColumn No.1 in @/mirror.fits File"},
        {"filter transmission of zero bytes", [](Scene& s) { writeText(s.at("filter.fits"), ""); },
         Outcome::Report, "readTransmFile : Error Opening @/filter.fits File (an empty file)"},
        {"input ARF cut in its extension's header",
         [](Scene& s) {
             // The cut file is also made the input ARF. The expected report says HDU 2 cannot be
             // read, so 4000 bytes keep the primary and end inside the second header.
             cutAt(s.at("inarf.fits"), 4000);
             s.set("inarffile=" + s.at("inarf.fits"));
         },
         Outcome::Report,
         "readInArfFile : Error Moving SPECRESP Extension in @/inarf.fits File (HDU 2 cannot be read)"},
        {"vignetting file is a directory", [](Scene& s) { s.set("vigfile=" + s.data + "/"); },
         Outcome::Report, "calculateVigCorr : Error Opening @/ File (a directory)"},
        {"PSF file not FITS",
         [](Scene& s) {
             notFits(s.at("psf.fits"));
             // The case expects calculatePsfCorr to fail, so the PSF correction must be on for the
             // damaged file to be read.
             withPsf(s);
         },
         Outcome::Report, "calculatePsfCorr : Error Opening @/psf.fits File (not a FITS file)"},
        {"exposure map not FITS",
         [](Scene& s) {
             // withExposure first writes a sound 1000 x 1000 map and sets expofile. The next line
             // then overwrites that same file with text.
             withExposure(s, 1000, 1000, column(1000000, 1.0));
             notFits(s.at("expo.fits"));
         },
         Outcome::Report, "readPhaFile : Error Opening @/expo.fits File (not a FITS file)"},
        {"exposure map cut in its data",
         [](Scene& s) {
             withExposure(s, 1000, 1000, column(1000000, 1.0));
             // Cuts 2000000 bytes into the data of the one-million-pixel image, so the image read
             // fails partway.
             cutAt(s.at("expo.fits"), dataStart(s.at("expo.fits"), "") + 2000000);
         },
         Outcome::Report, "readPhaFile : Error Reading Image in @/expo.fits"},
        {"CALDB index not FITS",
         [](Scene& s) {
             notFits(s.index());
             // The index is consulted only when a file parameter says CALDB. Here that parameter
             // is the response matrix.
             s.set("rmffile=CALDB");
         },
         Outcome::Report,
         "GetCaldbFileName : Error Opening @/caldb/velkanor/zor/caldb.indx File (not a FITS file)"},
        {"CALDB index cut in its data",
         [](Scene& s) {
             // Cuts 100 bytes into the CIF table data. vigfile=CALDB makes the vignetting lookup
             // read the index.
             cutAt(s.index(), dataStart(s.index(), "CIF") + 100);
             s.set("vigfile=CALDB");
         },
         Outcome::Report,
         "GetCaldbFileName : Error Reading CAL_DIR Column No. 1 in @/caldb/velkanor/zor/caldb.indx File"},
    };
    // Each case runs against the same baseline ARF, computed once at the start of runCases.
    runCases(cases);
}

// HDUs and columns of the wrong kind, and tables without rows.
TEST(Hostile, WrongStructure) {
    std::vector<Case> cases = {
        {"image named MATRIX", [](Scene& s) { imageNamed(s.at("rmf.fits"), "MATRIX"); }, Outcome::Report,
         "readRmfFile : Error Getting ENERG_LO Column Name in @/rmf.fits File"},
        {"image named EFFAREA", [](Scene& s) { imageNamed(s.at("mirror.fits"), "EFFAREA"); }, Outcome::Report,
         "readMirFile : Error Getting ENERGY Column Name in @/mirror.fits File"},
        {"image named VIG_COEF", [](Scene& s) { imageNamed(s.at("vig.fits"), "VIG_COEF"); }, Outcome::Report,
         "calculateVigCorr : Error Getting PAR0 Column Name in @/vig.fits File"},
        {"image named PSF_COEF",
         [](Scene& s) {
             imageNamed(s.at("psf.fits"), "PSF_COEF");
             withPsf(s);
         },
         Outcome::Report, "calculatePsfCorr : Error Getting COEF0 Column Name in @/psf.fits File"},
        {"image named CIF",
         [](Scene& s) {
             imageNamed(s.index(), "CIF");
             // Written in lower case, yet the expected GetCaldbFileName report shows this value
             // also goes through the index.
             s.set("mirfile=caldb");
         },
         Outcome::Report,
         "GetCaldbFileName : Error Getting CAL_DIR Column Name in @/caldb/velkanor/zor/caldb.indx File"},
        {"region extension is an image",
         [](Scene& s) {
             // The spectrum rebuilt with REG00101 as an image behind the region map.
             const Observation& o = s.obs;
             // Rebuilt from scratch because the region extension's type must change. The file
             // becomes the region map as primary, then a 4 x 4 image named REG00101 where a table
             // with X and Y is read, then a one-row SPECTRUM table with the keywords the readers
             // need.
             FitsBuilder(s.at("spectrum.pha"))
                 .image(o.naxis1, o.naxis2, column(std::size_t(o.naxis1 * o.naxis2), 1.0),
                        {{"X-OFFSET", o.xOffset}, {"Y-OFFSET", o.yOffset}, {"CRPIX1", 1.0}, {"CRPIX2", 1.0}})
                 .image(4, 4, column(16, 1.0), {{"EXTNAME", std::string("REG00101")}})
                 .table("SPECTRUM", {{"CHANNEL", "1J", {1}}},
                        {{"DATE-OBS", o.dateObs}, {"TIME-OBS", o.timeObs}, {"DATE-END", o.dateEnd},
                         {"TIME-END", o.timeEnd}, {"TSTART", o.tstart}, {"TSTOP", o.tstop},
                         {"RA_PNT", o.raPnt}, {"DEC_PNT", o.decPnt}});
         },
         Outcome::Report, "readPhaFile : Error Reading XColumn No.1 in @/spectrum.pha File"},
        {"ENERG_LO holds strings",
         [](Scene& s) {
             // ENERG_LO is a 12-character text column with the same n rows as ENERG_HI, so only
             // its type is wrong.
             const std::size_t n = s.obs.energ_lo.size();
             FitsBuilder(s.at("rmf.fits")).emptyPrimary().table(
                 "MATRIX", {{"ENERG_LO", "12A", {}, texts(n, "0.5")}, {"ENERG_HI", "1E", s.obs.energ_hi}});
         },
         Outcome::Report, "readRmfFile : Error Reading ENERG_LOColumn No.1 in @/rmf.fits File"},
        {"TRANSMIS holds strings",
         [](Scene& s) {
             FitsBuilder(s.at("filter.fits")).emptyPrimary().table(
                 "TRANSMISSION", {{"ENERGY", "1D", {100, 20000}}, {"TRANSMIS", "8A", {}, texts(2, "0.9")}});
         },
         Outcome::Report, "readTransmFile : Error Reading TRANSMISColumn No.2 in @/filter.fits File"},
        {"SPECRESP of the input ARF holds strings",
         [](Scene& s) {
             FitsBuilder(s.at("inarf.fits")).emptyPrimary().table(
                 "SPECRESP", {{"ENERG_LO", "1E", {0.1, 1.0}}, {"ENERG_HI", "1E", {1.0, 20.0}},
                              {"SPECRESP", "10A", {}, texts(2, "100")}});
             s.set("inarffile=" + s.at("inarf.fits"));
         },
         Outcome::Report, "readInArfFile : Error Reading SPECRESPColumn No.3 in @/inarf.fits File"},
        {"PAR1 holds strings",
         [](Scene& s) {
             FitsBuilder(s.at("vig.fits")).emptyPrimary().table(
                 "VIG_COEF", {{"PAR0", "1D", {1e-4}}, {"PAR1", "4A", {}, {"1.0"}}, {"PAR2", "1D", {0}}});
         },
         Outcome::Report, "calculateVigCorr : Error Reading PAR1 Column No. 2 in @/vig.fits File"},
        {"COEF2 holds strings",
         [](Scene& s) {
             FitsBuilder(s.at("psf.fits")).emptyPrimary().table(
                 "PSF_COEF", {{"COEF0", "1D", column(6, 1)}, {"COEF1", "1D", column(6, 0)},
                              {"COEF2", "4A", {}, texts(6, "0")}, {"COEF3", "1D", column(6, 0)}});
             withPsf(s);
         },
         Outcome::Report, "calculatePsfCorr : Error Reading COEF2 Column No. 3 in @/psf.fits File"},
        {"REF_TIME holds strings",
         [](Scene& s) {
             FitsBuilder(s.index()).emptyPrimary().table(
                 "CIF", {{"CAL_DIR", "70A", {}, {"data/velkanor/zor/bcf"}}, {"CAL_FILE", "40A", {}, {"rmf.fits"}},
                         {"CAL_CNAM", "20A", {}, {"RESPMAT"}}, {"REF_TIME", "12A", {}, {"57000.0"}}});
             s.set("rmffile=CALDB");
         },
         Outcome::Report,
         "GetCaldbFileName : Error Reading REF_TIME Column No. 4 in @/caldb/velkanor/zor/caldb.indx File"},
        {"CALDB index without CAL_FILE",
         [](Scene& s) {
             FitsBuilder(s.index()).emptyPrimary().table(
                 "CIF", {{"CAL_DIR", "70A", {}, {"data/velkanor/zor/bcf"}}, {"CAL_CNAM", "20A", {}, {"VIG"}},
                         {"REF_TIME", "1D", {57000.0}}});
             s.set("vigfile=CALDB");
         },
         Outcome::Report,
         "GetCaldbFileName : Error Getting CAL_FILE Column Name in @/caldb/velkanor/zor/caldb.indx File"},
        {"CALDB index without REF_TIME",
         [](Scene& s) {
             FitsBuilder(s.index()).emptyPrimary().table(
                 "CIF", {{"CAL_DIR", "70A", {}, {"data/velkanor/zor/bcf"}}, {"CAL_FILE", "40A", {}, {"vig.fits"}},
                         {"CAL_CNAM", "20A", {}, {"VIG"}}});
             s.set("vigfile=CALDB");
         },
         Outcome::Report,
         "GetCaldbFileName : Error Getting REF_TIME Column Name in @/caldb/velkanor/zor/caldb.indx File"},
        {"MATRIX without rows",
         [](Scene& s) {
             s.obs.energ_lo.clear();
             s.obs.energ_hi.clear();
             // write() rebuilds the scene's files from the cleared grid. Unlike the other tables
             // without rows, a MATRIX without rows is expected to succeed.
             s.write();
         },
         Outcome::Success},
        {"EFFAREA without rows",
         [](Scene& s) {
             FitsBuilder(s.at("mirror.fits")).emptyPrimary().table("EFFAREA", {{"ENERGY", "1D", {}}, {"AREA", "1D", {}}});
         },
         Outcome::Report, "readMirFile : No Records in EFFAREA Extension of @/mirror.fits File"},
        {"input ARF without rows",
         [](Scene& s) {
             FitsBuilder(s.at("inarf.fits")).emptyPrimary().table(
                 "SPECRESP", {{"ENERG_LO", "1E", {}}, {"ENERG_HI", "1E", {}}, {"SPECRESP", "1E", {}}});
             s.set("inarffile=" + s.at("inarf.fits"));
         },
         Outcome::Report, "readInArfFile : No Records in SPECRESP Extension of @/inarf.fits File"},
        {"VIG_COEF without rows",
         [](Scene& s) {
             // Per the expected message, an empty VIG_COEF fails when PAR0 is read, not with a "No
             // Records" report as EFFAREA and the input ARF do.
             FitsBuilder(s.at("vig.fits")).emptyPrimary().table(
                 "VIG_COEF", {{"PAR0", "1D", {}}, {"PAR1", "1D", {}}, {"PAR2", "1D", {}}});
         },
         Outcome::Report, "calculateVigCorr : Error Reading PAR0 Column No. 1 in @/vig.fits File"},
        {"REG00101 without rows",
         [](Scene& s) {
             const Observation& o = s.obs;
             FitsBuilder(s.at("spectrum.pha"))
                 .image(o.naxis1, o.naxis2, column(std::size_t(o.naxis1 * o.naxis2), 1.0),
                        {{"X-OFFSET", o.xOffset}, {"Y-OFFSET", o.yOffset}, {"CRPIX1", 1.0}, {"CRPIX2", 1.0}})
                 .table("REG00101", {{"X", "1D", {}}, {"Y", "1D", {}}})
                 .table("SPECTRUM", {{"CHANNEL", "1J", {1}}},
                        {{"DATE-OBS", o.dateObs}, {"TIME-OBS", o.timeObs}, {"DATE-END", o.dateEnd},
                         {"TIME-END", o.timeEnd}, {"TSTART", o.tstart}, {"TSTOP", o.tstop},
                         {"RA_PNT", o.raPnt}, {"DEC_PNT", o.decPnt}});
         },
         Outcome::Report, "readPhaFile : Error Reading XColumn No.1 in @/spectrum.pha File"},
        {"CALDB index without rows",
         [](Scene& s) {
             // With no rows, no file can match, so the lookup reports that no response matrix is
             // valid before the observation's start.
             FitsBuilder(s.index()).emptyPrimary().table(
                 "CIF", {{"CAL_DIR", "70A", {}, {}}, {"CAL_FILE", "40A", {}, {}}, {"CAL_CNAM", "20A", {}, {}},
                         {"REF_TIME", "1D", {}}});
             s.set("rmffile=CALDB");
         },
         Outcome::Report,
         "GetCaldbFileName : No CALDB File of RESPMAT valid before 2016-03-15 01:02:03 in "
         "%/velkanor/zor/caldb.indx File"},
        {"PSF table of 3 rows",
         [](Scene& s) {
             // Three rows where the reader needs six. The report states both counts.
             FitsBuilder(s.at("psf.fits")).emptyPrimary().table(
                 "PSF_COEF", {{"COEF0", "1D", {1, 5, 1.5}}, {"COEF1", "1D", column(3, 0)},
                              {"COEF2", "1D", column(3, 0)}, {"COEF3", "1D", column(3, 0)}});
             withPsf(s);
         },
         Outcome::Report, "calculatePsfCorr : PSF_COEF Extension in @/psf.fits File has 3 rows, 6 are needed"},
        {"PSF table of 10 rows, NaN past the sixth",
         [](Scene& s) {
             // Four column vectors built from the fixture's PSF rows, then extended with four rows
             // of NaN each. The reader must use only the first six rows: the run is expected to
             // succeed, with the area equal to mirror × filter × vignetting × psfFraction().
             std::vector<double> c[4];
             for (const auto& row : s.obs.psf)
                 for (int k = 0; k < 4; ++k) c[k].push_back(row[k]);
             for (int extra = 0; extra < 4; ++extra)
                 for (int k = 0; k < 4; ++k) c[k].push_back(kNaN);
             FitsBuilder(s.at("psf.fits")).emptyPrimary().table(
                 "PSF_COEF", {{"COEF0", "1D", c[0]}, {"COEF1", "1D", c[1]}, {"COEF2", "1D", c[2]}, {"COEF3", "1D", c[3]}});
             withPsf(s);
         },
         Outcome::Success, "", "", [](const Scene& s) { expectMirrorFilterArf(s, s.obs.psfFraction()); }},
    };
    runCases(cases);
}

// NaN and infinite values in every numeric column and keyword the task reads.
TEST(Hostile, NonFiniteNumbers) {
    // The driver's note when the region centre is not on the sky grid. The Silent outcome looks
    // for it as an ERROR line.
    const char* kOffTheGrid = "ZORMKARF_proc : ----------------readPha File function failed----------------";
    // One numeric table cell to spoil. `function` and `label` spell the report exactly as the
    // reader words it.
    struct Cell {
        const char* file;
        const char* extension;
        const char* column;
        long row;
        const char* function;
        const char* label;  // the column as messages name it
        // Extra setup that makes the run read the damaged file at all, such as setting inarffile
        // or psfflag.
        std::function<void(Scene&)> use = nullptr;
    };
    auto useInputArf = [](Scene& s) { s.set("inarffile=" + s.at("inarf.fits")); };
    const Cell cells[] = {
        {"rmf.fits", "MATRIX", "ENERG_LO", 7, "readRmfFile", "ENERG_LO Column No. 1"},
        {"rmf.fits", "MATRIX", "ENERG_HI", 120, "readRmfFile", "ENERG_HI Column No. 2"},
        {"mirror.fits", "EFFAREA", "ENERGY", 3, "readMirFile", "ENERGY Column No. 1"},
        {"mirror.fits", "EFFAREA", "AREA", 40, "readMirFile", "AREA Column No. 2"},
        {"filter.fits", "TRANSMISSION", "ENERGY", 400, "readTransmFile", "ENERGY Column No. 1"},
        {"filter.fits", "TRANSMISSION", "TRANSMIS", 1, "readTransmFile", "TRANSMIS Column No. 2"},
        {"inarf.fits", "SPECRESP", "ENERG_LO", 1, "readInArfFile", "ENERG_LO Column No. 1", useInputArf},
        {"inarf.fits", "SPECRESP", "ENERG_HI", 30, "readInArfFile", "ENERG_HI Column No. 2", useInputArf},
        {"inarf.fits", "SPECRESP", "SPECRESP", 59, "readInArfFile", "SPECRESP Column No. 3", useInputArf},
        {"vig.fits", "VIG_COEF", "PAR0", 1, "calculateVigCorr", "PAR0 Column No. 1"},
        {"vig.fits", "VIG_COEF", "PAR1", 1, "calculateVigCorr", "PAR1 Column No. 2"},
        {"vig.fits", "VIG_COEF", "PAR2", 1, "calculateVigCorr", "PAR2 Column No. 3"},
        {"psf.fits", "PSF_COEF", "COEF0", 1, "calculatePsfCorr", "COEF0 Column No. 1", withPsf},
        {"psf.fits", "PSF_COEF", "COEF1", 2, "calculatePsfCorr", "COEF1 Column No. 2", withPsf},
        {"psf.fits", "PSF_COEF", "COEF2", 5, "calculatePsfCorr", "COEF2 Column No. 3", withPsf},
        {"psf.fits", "PSF_COEF", "COEF3", 6, "calculatePsfCorr", "COEF3 Column No. 4", withPsf},
    };
    std::vector<Case> cases;
    for (const Cell& cell : cells) {
        // Each of the 16 cells is tried with NaN, +inf and -inf, giving 48 cases.
        for (double value : {kNaN, kInf, -kInf}) {
            std::ostringstream text;
            // The case name and the expected report use the same streamed text: nan, inf or -inf.
            text << value;
            cases.push_back({std::string(cell.file) + " " + cell.column + " " + text.str(),
                             [cell, value](Scene& s) {
                                 setCell(s.at(cell.file), cell.extension, cell.column, cell.row, value);
                                 if (cell.use) cell.use(s);
                             },
                             Outcome::Report,
                             std::string(cell.function) + " : Value " + text.str() + " in Row " +
                                 std::to_string(cell.row) + " of " + cell.label + " in @/" + cell.file +
                                 " File is not a finite number"});
        }
    }
    // The library refuses every keyword value that is no finite number,
    // quoted or not.
    for (const char* keyword : {"TSTART", "TSTOP", "RA_PNT", "DEC_PNT"})
        for (const char* value : {"NaN", "Inf", "-Infinity", "'nan'", "1E999"})
            cases.push_back({std::string("keyword ") + keyword + " " + value,
                             [keyword, value](Scene& s) { setCard(s.at("spectrum.pha"), "SPECTRUM", keyword, value); },
                             Outcome::Report,
                             std::string("readPhaKeyWords : Error Reading keyword ") + keyword +
                                 " in@/spectrum.pha File (keyword value is not a number)"});
    // These four keywords are written to the primary header, where the region map's keywords live.
    // readPhaFile, not readPhaKeyWords, reports them.
    for (const char* keyword : {"X-OFFSET", "Y-OFFSET", "CRPIX1", "CRPIX2"})
        cases.push_back({std::string("keyword ") + keyword + " NaN",
                         [keyword](Scene& s) { setCard(s.at("spectrum.pha"), "", keyword, "NaN"); },
                         Outcome::Report,
                         std::string("readPhaFile : Error Reading keyword ") + keyword +
                             " in@/spectrum.pha File (keyword value is not a number)"});
    // Cases whose outcome or report does not follow the table pattern above.
    const std::vector<Case> more = {
        // A source that is not on the sky grid ends the step without a report.
        {"region centre X NaN", [](Scene& s) { setCell(s.at("spectrum.pha"), "REG00101", "X", 1, kNaN); },
         Outcome::Silent, kOffTheGrid},
        {"region centre Y minus infinity",
         [](Scene& s) { setCell(s.at("spectrum.pha"), "REG00101", "Y", 1, -kInf); }, Outcome::Silent, kOffTheGrid},
        // The parameter library reads nan and inf as numbers; the task refuses
        // them, as it does a word that is no number.
        {"srcx NaN", [](Scene& s) { s.set("srcx=nan"); }, Outcome::Report,
         "ReadParam : Value nan of srcx Parameter is not a finite number", "ZORMKARF"},
        {"srcy infinite", [](Scene& s) { s.set("srcy=inf"); }, Outcome::Report,
         "ReadParam : Value inf of srcy Parameter is not a finite number", "ZORMKARF"},
        {"opticx NaN",
         [](Scene& s) {
             // opticx and opticy are set together with extended=Y, the mode in which these cases
             // have them read.
             s.set("extended=Y");
             s.set("opticx=nan");
         },
         Outcome::Report, "ReadParam : Value nan of opticx Parameter is not a finite number", "ZORMKARF"},
        {"opticy minus infinity",
         [](Scene& s) {
             s.set("extended=Y");
             s.set("opticy=-inf");
         },
         Outcome::Report, "ReadParam : Value -inf of opticy Parameter is not a finite number", "ZORMKARF"},
        {"region map pixels NaN (undefined, inside)",
         [](Scene& s) { setRegionMap(s, std::vector<double>(std::size_t(s.obs.naxis1 * s.obs.naxis2), kNaN)); },
         Outcome::Success},
        {"region map pixels infinite",
         [](Scene& s) {
             // Every pixel is -inf except the first, which is +inf, so both signs appear in one
             // map. Unlike an infinite exposure pixel, an infinite region map is expected to
             // succeed.
             std::vector<double> map(std::size_t(s.obs.naxis1 * s.obs.naxis2), -kInf);
             map[0] = kInf;
             setRegionMap(s, map);
         },
         Outcome::Success},
        {"exposure map with NaN pixels (no exposure there)",
         [](Scene& s) {
             std::vector<double> pixels(1000000, 2.0);
             // Every seventh pixel of a map of 2.0, starting at index 0, becomes NaN: 142858
             // pixels with no exposure. The run is still expected to succeed.
             for (std::size_t i = 0; i < pixels.size(); i += 7) pixels[i] = kNaN;
             withExposure(s, 1000, 1000, pixels);
         },
         Outcome::Success},
        {"exposure map with an infinite pixel",
         [](Scene& s) {
             std::vector<double> pixels(1000000, 2.0);
             // A single infinite pixel at index 500 * 1000 + 500 = 500500, in the middle of the
             // map, is enough for a refusal.
             pixels[500 * 1000 + 500] = kInf;
             withExposure(s, 1000, 1000, pixels);
         },
         Outcome::Report, "readPhaFile : Exposure map in @/expo.fits File holds an infinite value"},
        {"REF_TIME NaN (row never chosen)",
         [](Scene& s) {
             // NaN in the first REF_TIME makes that row unusable. With rmffile=CALDB, the lookup
             // then reports that no response matrix is valid.
             setCell(s.index(), "CIF", "REF_TIME", 1, kNaN);
             s.set("rmffile=CALDB");
         },
         Outcome::Report,
         "GetCaldbFileName : No CALDB File of RESPMAT valid before 2016-03-15 01:02:03 in "
         "%/velkanor/zor/caldb.indx File"},
        {"vignetting coefficients that overflow on axis",
         [](Scene& s) {
             // PAR1 becomes 10, and the source is typed at 297 286, where typedAngle gives an
             // angle of 0. The report expects no finite vignetting factor at the first bin's
             // energy.
             setCell(s.at("vig.fits"), "VIG_COEF", "PAR1", 1, 10.0);
             s.input = "297 286\n";
         },
         Outcome::Report,
         "calculateVigCorr : Coefficients PAR0 0.0001, PAR1 10, PAR2 0 of @/vig.fits File give no finite "
         "vignetting factor at 0.340417 keV"},
        {"PSF coefficients that overflow",
         [](Scene& s) {
             // The first two COEF0 rows become 1e300. The expected report shows them as N1 and rc1
             // at the first bin, with a total that is not finite.
             setCell(s.at("psf.fits"), "PSF_COEF", "COEF0", 1, 1e300);
             setCell(s.at("psf.fits"), "PSF_COEF", "COEF0", 2, 1e300);
             withPsf(s);
         },
         Outcome::Report,
         "calculatePsfCorr : PSF Parameters N1 1e+300, rc1 1e+300, beta1 1.5, N2 0, rc2 1, beta2 2 of "
         "@/psf.fits File at 0.340417 keV (Energy Bin 1) give no finite, positive PSF total: the total is "
         "not finite"},
        {"effective area beyond the range of the ARF's floats",
         [](Scene& s) {
             // Mirror area and filter transmission are both 1e30 everywhere, and PAR0 becomes 0,
             // so with PAR2 0 the vignetting is 1. Their product 1e60 exceeds the float maximum of
             // about 3.4e38, and writeOutputFile must refuse it.
             FitsBuilder(s.at("mirror.fits")).emptyPrimary().table(
                 "EFFAREA", {{"ENERGY", "1D", {100, 20000}}, {"AREA", "1D", {1e30, 1e30}}});
             FitsBuilder(s.at("filter.fits")).emptyPrimary().table(
                 "TRANSMISSION", {{"ENERGY", "1D", {100, 20000}}, {"TRANSMIS", "1D", {1e30, 1e30}}});
             setCell(s.at("vig.fits"), "VIG_COEF", "PAR0", 1, 0.0);
         },
         Outcome::Report,
         "writeOutputFile : Value 1e+60 of SPECRESP in Row 1 does not fit the 32-bit float column of out.arf File"},
    };
    // The table-driven cases and these special cases share one baseline and one runCases call.
    cases.insert(cases.end(), more.begin(), more.end());
    runCases(cases);
}

// Values of the wrong kind: number keywords that are logical or text, an end
// before the start, exposure maps without exposure, positions that are no
// number as a whole, and a start a fraction of a second after a
// calibration's.
TEST(Hostile, ValuesOfTheWrongKind) {
    // Returns a damage step that writes `value` verbatim into the SPECTRUM header. A quoted value
    // becomes a text card, and T becomes a logical card.
    auto keyword = [](const char* name, const char* value) {
        return [=](Scene& s) { setCard(s.at("spectrum.pha"), "SPECTRUM", name, value); };
    };
    // Builds the expected report naming the value without its quotes and its kind, for example
    // typed("RA_PNT", "83.633", "a text string").
    auto typed = [](const char* name, const char* value, const char* kind) {
        return std::string("readPhaKeyWords : Value '") + value + "' of keyword " + name +
               " in @/spectrum.pha File is " + kind + ", not a number";
    };
    // Replaces the standard input from which the task reads the detector position, RAWX and then
    // RAWY.
    auto position = [](const char* input) {
        return [=](Scene& s) { s.input = input; };
    };
    // Builds the readtable report for an axis whose typed word is not wholly a decimal number.
    auto notDecimal = [](const char* axis, const char* text) {
        return std::string("readtable : Error Reading ") + axis + " Value from standard input: '" + text +
               "' is not a decimal number";
    };
    // The start at 00:00:00.5 on the day from which every calibration file is valid.
    auto startAfterCalibration = [](const std::string& date, const std::string& time) {
        // Rewrites the spectrum with the given start, sets the REF_TIME of all six CIF rows to one
        // value, and routes the vignetting file through CALDB. By the comment above, that value is
        // the start day of every calibration file, so a start half a second into that day must
        // still find a valid file.
        return [=](Scene& s) {
            s.obs.dateObs = date;
            s.obs.timeObs = time;
            s.write();
            for (long row = 1; row <= 6; ++row) setCell(s.index(), "CIF", "REF_TIME", row, 57462.0);
            s.set("vigfile=CALDB");
        };
    };
    // Both the combined and the split input must end as the same split DATE-OBS and TIME-OBS in
    // the ARF, with the half second kept.
    auto keptAsGiven = [](const Scene& s) {
        EXPECT_EQ(readKeyword(s.arf(), "SPECRESP", "DATE-OBS"), "2016-03-15");
        EXPECT_EQ(readKeyword(s.arf(), "SPECRESP", "TIME-OBS"), "00:00:00.5");
    };
    // The shared start of the no-exposure report. The out-of-region case appends where the
    // exposure is lacking.
    const std::string noExposure = "readPhaFile : Exposure map in @/expo.fits File holds no finite positive exposure";
    const std::vector<Case> cases = {
        {"TSTART logical", keyword("TSTART", "T"), Outcome::Report, typed("TSTART", "T", "a logical value")},
        {"DEC_PNT logical", keyword("DEC_PNT", "T"), Outcome::Report, typed("DEC_PNT", "T", "a logical value")},
        {"RA_PNT a quoted number", keyword("RA_PNT", "'83.633'"), Outcome::Report,
         typed("RA_PNT", "83.633", "a text string")},
        {"DATE-END before DATE-OBS",
         [](Scene& s) {
             // An end before the start is only warned about. The run succeeds, and the warning
             // names both combined times.
             s.obs.dateEnd = "2016-03-14";
             s.write();
         },
         Outcome::Success, "", "", nullptr,
         [](const Scene&) {
             return std::vector<std::string>{"readPhaKeyWords : DATE-END 2016-03-14T04:05:06 lies before DATE-OBS "
                                             "2016-03-15T01:02:03 in @/spectrum.pha File"};
         }},
        {"TSTOP before TSTART", keyword("TSTOP", "195786122.5"), Outcome::Success, "", "", nullptr,
         [](const Scene&) {
             // TSTOP is set half a second below TSTART. The warning prints TSTART with six
             // significant digits, as 195786123.
             return std::vector<std::string>{
                 "readPhaKeyWords : TSTOP 195786122.5 lies before TSTART 195786123 in @/spectrum.pha File"};
         }},
        {"exposure map of NaN only", [](Scene& s) { withExposure(s, 1000, 1000, column(1000000, kNaN)); },
         Outcome::Report, noExposure},
        {"exposure map of zeros", [](Scene& s) { withExposure(s, 1000, 1000, column(1000000, 0.0)); },
         Outcome::Report, noExposure},
        {"exposure only outside the region",
         [](Scene& s) {
             // The map is all NaN except for one pixel of 5 at row 10, column 10. The expected
             // report places that pixel outside the extraction region.
             std::vector<double> pixels(1000000, kNaN);
             pixels[10 * 1000 + 10] = 5.0;
             withExposure(s, 1000, 1000, pixels);
         },
         Outcome::Report, noExposure + " inside the extraction region of @/spectrum.pha File"},
        {"RAWX with letters in it", position("3x0y\n"), Outcome::Report, notDecimal("RAWX", "3x0y"), "ZORMKARF"},
        {"RAWX with letters after it", position("400abc\n"), Outcome::Report, notDecimal("RAWX", "400abc"),
         "ZORMKARF"},
        {"RAWY with letters after it", position("597 686abc\n"), Outcome::Report, notDecimal("RAWY", "686abc"),
         "ZORMKARF"},
        {"RAWY in hexadecimal", position("597\n0x2AE\n"), Outcome::Report, notDecimal("RAWY", "0x2AE"), "ZORMKARF"},
        {"RAWX and RAWY with sign, point and exponent", position("+597.0\n6.86e2"), Outcome::Success},
        {"DATE-OBS a fraction of a second after the calibration, combined",
         startAfterCalibration("2016-03-15T00:00:00.5", ""), Outcome::Success, "", "", keptAsGiven},
        {"DATE-OBS a fraction of a second after the calibration, split",
         startAfterCalibration("2016-03-15", "00:00:00.5"), Outcome::Success, "", "", keptAsGiven},
    };
    // Covers keyword types, time order, exposure maps, typed positions and the half-second start
    // in one baseline run.
    runCases(cases);
}

// ------------------------------------------------------ unsound results

namespace {

// The text the task logs for a double: six significant digits.
std::string shown(double value) {
    // Default stream formatting gives six significant digits, for example 0.34041666 as 0.340417
    // and 1e300 as 1e+300. This matches the numbers the expected reports contain.
    std::ostringstream out;
    out << value;
    return out.str();
}

// The PSF parameter row `row` made to vary with energy: p = at + slope E.
void psfRow(Scene& s, int row, double at, double slope) {
    // Replaces one PSF row with {at, 0, slope, 0}: a constant, no angle term, a slope per keV and
    // no mixed term. write() rebuilds the files before withPsf turns the correction on.
    s.obs.psf[static_cast<std::size_t>(row)] = {at, 0, slope, 0};
    s.write();
    withPsf(s);
}

// The report of the first bin whose PSF parameters fail, the fixture's
// parameters but for row `row` = at + slope E.
std::string psfReport(const Scene& s, int row, double at, double slope, const std::string& fault) {
    const std::vector<double> e = s.obs.centres();
    for (std::size_t i = 0; i < e.size(); ++i) {
        double p[6];
        for (int k = 0; k < 6; ++k) {
            const auto& c = s.obs.psf[static_cast<std::size_t>(k)];
            // Each parameter is p_k = c0 + c1 theta + c2 E + c3 E theta, evaluated at kTheta and
            // the bin centre E.
            p[k] = c[0] + c[1] * kTheta + c[2] * e[i] + c[3] * e[i] * kTheta;
        }
        // The damaged row is written in the same four-term form, with its zero angle and mixed
        // terms.
        p[row] = at + 0 * kTheta + slope * e[i] + 0 * e[i] * kTheta;
        // Indices follow the report's order: 0 N1, 1 rc1, 2 beta1, 3 N2, 4 rc2, 5 beta2. A bin
        // fails if a beta is not above 1, an rc is not above 0, an N is negative, or both N are 0.
        // The !(x > y) form also counts NaN as failing.
        const bool bad = !(p[2] > 1) || !(p[1] > 0) || p[0] < 0 || !(p[5] > 1) || !(p[4] > 0) || p[3] < 0 ||
                         (p[0] == 0 && p[3] == 0);
        if (!bad) continue;
        // The first failing bin gives the expected report, for example Energy Bin 1 at 0.340417
        // keV, with `fault` naming the broken condition.
        return "calculatePsfCorr : PSF Parameters N1 " + shown(p[0]) + ", rc1 " + shown(p[1]) + ", beta1 " +
               shown(p[2]) + ", N2 " + shown(p[3]) + ", rc2 " + shown(p[4]) + ", beta2 " + shown(p[5]) +
               " of @/psf.fits File at " + shown(e[i]) + " keV (Energy Bin " + std::to_string(i + 1) +
               ") give no finite, positive PSF total: " + fault;
    }
    // This text matches no report, so a case whose damage leaves every bin sound fails.
    return "no bin fails";
}

// The warning of a curve tabulated from lo to hi keV.
std::string rangeWarning(const Scene& s, const std::string& function, double lo, double hi,
                         const std::string& extension, const std::string& file) {
    // Counts the bin centres below lo and above hi. With a mirror curve of 2 to 8 keV, every
    // centre under 2 counts as below and every centre over 8 as above.
    std::size_t below = 0, above = 0;
    for (double e : s.obs.centres()) {
        below += e < lo;
        above += e > hi;
    }
    // lo and hi are printed with shown(), so the table energies 500 and 20000, passed as 0.5 and
    // 20 keV, appear as 0.5 and 20.
    return function + " : " + std::to_string(below + above) + " of " + std::to_string(s.bins) +
           " Energy Bins (" + std::to_string(below) + " below, " + std::to_string(above) +
           " above) lie outside the " + shown(lo) + " to " + shown(hi) + " keV covered by " + extension +
           " Extension of @/" + file + " File: they take the value at its nearer end";
}

// A header card of one input rewritten in its raw bytes.
std::function<void(Scene&)> card(const std::string& file, const std::string& keyword, const std::string& value,
                                 int occurrence, std::function<void(Scene&)> use = nullptr) {
    // Returns a damage step that rewrites the `occurrence`-th card of `keyword` in the raw file.
    // "caldb.indx" resolves to the scene's index, and any other name to a file in the data
    // directory. `use` then makes the run read that file.
    return [=](Scene& s) {
        replaceCard(file == "caldb.indx" ? s.index() : s.at(file), keyword, value, occurrence);
        if (use) use(s);
    };
}

}  // namespace

// PSF parameters and areas that give no sound ARF, calibration curves that
// do not cover the grid, header claims the readers must not trust, and a
// CALDB index without a valid file.
TEST(Hostile, UnsoundResults) {
    // Makes the run read inarf.fits as its input ARF.
    auto inputArf = [](Scene& s) { s.set("inarffile=" + s.at("inarf.fits")); };
    // Points the run at a sound 1000 x 1000 exposure map of ones, with the PSF correction on.
    auto exposure = [](Scene& s) { withExposure(s, 1000, 1000, column(1000000, 1.0)); };
    std::vector<Case> cases = {
        {"PSF slope falling below 1 past the calibrated energies",
         [](Scene& s) { psfRow(s, 2, 1.5, -0.1); }, Outcome::Report, "beta1 is not above 1"},
        {"PSF core radius of 0", [](Scene& s) { psfRow(s, 1, 0, 0); }, Outcome::Report, "rc1 is not above 0"},
        {"PSF amplitude turning negative", [](Scene& s) { psfRow(s, 3, 0.5, -0.2); }, Outcome::Report,
         "N2 is negative"},
        {"PSF without counts", [](Scene& s) { psfRow(s, 0, 0, 0); }, Outcome::Report, "the total is 0"},
        {"negative mirror area",
         [](Scene& s) {
             // A constant area of -10 from 50 to 20000. The report, left as "negative" here, is
             // filled in below from the scene's filter and vignetting.
             FitsBuilder(s.at("mirror.fits")).emptyPrimary().table(
                 "EFFAREA", {{"ENERGY", "1D", {50, 20000}}, {"AREA", "1D", {-10, -10}}});
         },
         Outcome::Report, "negative"},
        {"mirror and filter curves narrower than the grid",
         [](Scene& s) {
             // Both curves are narrower than the grid: the mirror curve at both ends, the filter
             // curve only at the low end. Each gives one range warning, and the run succeeds.
             FitsBuilder(s.at("mirror.fits")).emptyPrimary().table(
                 "EFFAREA", {{"ENERGY", "1D", {2000, 8000}}, {"AREA", "1D", {140, 260}}});
             FitsBuilder(s.at("filter.fits")).emptyPrimary().table(
                 "TRANSMISSION", {{"ENERGY", "1D", {500, 20000}}, {"TRANSMIS", "1D", {0.52, 1.3}}});
         },
         Outcome::Success, "", "", nullptr,
         [](const Scene& s) {
             return std::vector<std::string>{rangeWarning(s, "readMirFile", 2, 8, "EFFAREA", "mirror.fits"),
                                             rangeWarning(s, "readTransmFile", 0.5, 20, "TRANSMISSION",
                                                          "filter.fits")};
         }},
        {"input ARF narrower than the grid",
         [](Scene& s) {
             // The input ARF gets 20 bins from 1.6 to 8.0 keV. The warning's limits are its first
             // and last bin centres, not its edges.
             evenGrid(1.6, 8.0, 20, s.obs.inarf_lo, s.obs.inarf_hi);
             s.write();
             s.set("inarffile=" + s.at("inarf.fits"));
         },
         Outcome::Success, "", "", nullptr,
         [](const Scene& s) {
             // If the 20 bins are equal, each is 0.32 keV wide, and the centres are 1.6 + 0.16 =
             // 1.76 and 8.0 - 0.16 = 7.84.
             const double lo = (s.obs.inarf_lo.front() + s.obs.inarf_hi.front()) / 2.0;
             const double hi = (s.obs.inarf_lo.back() + s.obs.inarf_hi.back()) / 2.0;
             return std::vector<std::string>{rangeWarning(s, "readInArfFile", lo, hi, "SPECRESP", "inarf.fits")};
         }},
        {"CALDB index with only later files",
         [](Scene& s) {
             // Every REF_TIME becomes 58000, above the 57462 that the passing cases use. No VIG
             // file is then valid before the observation's start.
             for (long row = 1; row <= 6; ++row) setCell(s.index(), "CIF", "REF_TIME", row, 58000.0);
             s.set("vigfile=CALDB");
         },
         Outcome::Report,
         "GetCaldbFileName : No CALDB File of VIG valid before 2016-03-15 01:02:03 in %/velkanor/zor/caldb.indx File"},
    };
    // The PSF cases' reports, worked out on their own scenes.
    for (Case& c : cases) {
        // Only the cases named PSF... carry a bare fault text in `report`. Each one's damage is
        // replayed on a scratch scene, the row that differs from a default Observation is found,
        // and psfReport builds the full expected text.
        if (c.name.rfind("PSF", 0) != 0) continue;
        const std::string fault = c.report;
        Scene s;
        c.damage(s);
        int row = 0;
        double at = 0, slope = 0;
        for (int k = 0; k < 6; ++k)
            if (s.obs.psf[static_cast<std::size_t>(k)] != Observation().psf[static_cast<std::size_t>(k)]) {
                row = k;
                // psfRow writes {at, 0, slope, 0}, so columns 0 and 2 give back at and slope.
                at = s.obs.psf[static_cast<std::size_t>(k)][0];
                slope = s.obs.psf[static_cast<std::size_t>(k)][2];
            }
        c.report = psfReport(s, row, at, slope, fault);
    }
    for (Case& c : cases) {
        // The "negative" placeholder becomes the row 1 report: -10 times the filter transmission
        // at the first bin centre times the vignetting, printed with six digits.
        if (c.report != "negative") continue;
        Scene s;
        const double first = s.obs.centres().front();
        c.report = "writeOutputFile : Value " + shown(-10.0 * s.obs.filter(first) * vignetting(s.obs)) +
                   " of SPECRESP in Row 1 is negative: no effective area for out.arf File";
    }

    // Declared table sizes past the file's end fail as reading past it would.
    struct Table {
        const char* file;
        int occurrence;  // of NAXIS2 in the file
        const char* report;
        std::function<void(Scene&)> use;
    };
    const Table tables[] = {
        {"rmf.fits", 1, "readRmfFile : Error Reading ENERG_LOColumn No.1 in @/rmf.fits File", nullptr},
        {"mirror.fits", 1, "readMirFile : Error Reading ENERGColumn No.1 in @/mirror.fits File", nullptr},
        {"filter.fits", 1, "readTransmFile : Error Reading ENERGColumn No.1 in @/filter.fits File", nullptr},
        {"inarf.fits", 1, "readInArfFile : Error Reading ENERG_LOColumn No.1 in @/inarf.fits File", inputArf},
        {"caldb.indx", 1,
         "GetCaldbFileName : Error Reading CAL_DIR Column No. 1 in %/velkanor/zor/caldb.indx File",
         [](Scene& s) { s.set("mirfile=CALDB"); }},
    };
    // Two row counts per table: 10^9 fits in a signed 32-bit integer, while 4294967296 (2^32) does
    // not.
    for (const Table& t : tables)
        for (const char* rows : {"1000000000", "4294967296"}) {
            std::string report = t.report;
            // The grid's row count is 32 bits wide; a larger one is refused first.
            if (std::string(t.file) == "rmf.fits" && std::string(rows) == "4294967296")
                report = "readRmfFile : Too Many Rows (4294967296) in MATRIX Extension of @/rmf.fits File";
            // 5 tables × 2 counts give 10 cases.
            cases.push_back({std::string(t.file) + " claiming " + rows + " rows",
                             card(t.file, "NAXIS2", rows, t.occurrence, t.use), Outcome::Report, report});
        }
    cases.push_back({"CALDB index with a CAL_DIR column of 10^9 characters",
                     [](Scene& s) {
                         // The row width follows the column's, as CFITSIO requires.
                         replaceCard(s.index(), "TFORM1", "'1000000000A'");
                         // The widths follow the index's columns: CAL_DIR now 10^9, CAL_FILE 40,
                         // CAL_CNAM 20 and an 8-byte REF_TIME. The header stays self-consistent
                         // while the data are far shorter than it declares.
                         replaceCard(s.index(), "NAXIS1", std::to_string(1000000000 + 40 + 20 + 8));
                         s.set("vigfile=CALDB");
                     },
                     Outcome::Report,
                     "GetCaldbFileName : Error Reading CAL_DIR Column No. 1 in %/velkanor/zor/caldb.indx File"});

    // Header claims CFITSIO acts on before checking them: every reader
    // refuses the file at its open.
    struct Reader {
        // One reader to be given header cards that CFITSIO acts on before checking them.
        const char* file;
        int table;  // occurrence of TTYPE1 and TFIELDS of the table that carries the damage
        const char* function;
        std::function<void(Scene&)> use;
    };
    const Reader readers[] = {
        {"spectrum.pha", 2, "readPhaKeyWords", nullptr},
        {"rmf.fits", 1, "readRmfFile", nullptr},
        {"mirror.fits", 1, "readMirFile", nullptr},
        {"filter.fits", 1, "readTransmFile", nullptr},
        {"inarf.fits", 1, "readInArfFile", inputArf},
        {"vig.fits", 1, "calculateVigCorr", nullptr},
        {"psf.fits", 1, "calculatePsfCorr", withPsf},
        {"caldb.indx", 1, "GetCaldbFileName", [](Scene& s) { s.set("rmffile=CALDB"); }},
    };
    for (const Reader& r : readers) {
        // The CALDB index is spelt from the CALDB root (%), every other file from the data
        // directory (@).
        const std::string path = std::string(r.file) == "caldb.indx" ? "%/velkanor/zor/caldb.indx" : "@/" + std::string(r.file);
        const std::string report = std::string(r.function) + " : Error Opening " + path + " File";
        // HDUs count from 1 with the primary first, so the table at occurrence n is HDU n + 1. The
        // spectrum's second table is HDU 3.
        const std::string hdu = " (HDU " + std::to_string(r.table + 1);
        // Seventy T characters written unquoted as the column name. 8 readers × 2 kinds of damage
        // give 16 cases.
        cases.push_back({std::string(r.file) + " with an unquoted column name of 70 characters",
                         card(r.file, "TTYPE1", std::string(70, 'T'), r.table, r.use), Outcome::Report,
                         report + hdu + " holds a column name of 70 characters)"});
        cases.push_back({std::string(r.file) + " declaring 100000 fields",
                         card(r.file, "TFIELDS", "100000", r.table, r.use), Outcome::Report,
                         report + hdu + " declares 100000 fields)"});
    }
    cases.push_back({"exposure map behind a table of 100000 fields",
                     [exposure](Scene& s) {
                         exposure(s);
                         // A one-column, zero-row table named EXTRA is appended after the sound
                         // image, and its TFIELDS is then raised. The map itself stays readable,
                         // and the report names HDU 2, the appended table.
                         FitsFile f = openAt(s.at("expo.fits"), READWRITE, "");
                         int status = 0;
                         const char* names[] = {"A"};
                         const char* forms[] = {"1J"};
                         // A binary table with 0 rows and one 1J column named A. CFITSIO appends
                         // it as a new HDU at the end of the file.
                         fits_create_tbl(f.get(), BINARY_TBL, 0, 1, const_cast<char**>(names),
                                         const_cast<char**>(forms), nullptr, "EXTRA", &status);
                         if (status || closeFits(f)) throw std::runtime_error("cannot extend the exposure map");
                         replaceCard(s.at("expo.fits"), "TFIELDS", "100000", 1);
                     },
                     Outcome::Report, "readPhaFile : Error Opening @/expo.fits File (HDU 2 declares 100000 fields)"});
    runCases(cases);
}

// Sizes at and past what the task's grids, tables and fields hold.
namespace {

// The off-axis angle, in arcmin, of a detector position typed.
double typedAngle(double rawx, double rawy) {
    // The distance in pixels from 297, 286, converted to arcmin by 4.122 / 60. For example, 2000,
    // 2000 gives hypot(1703, 1714) ≈ 2416 pixels, about 166 arcmin.
    return std::hypot(rawx - 297.0, rawy - 286.0) * 4.122 / 60.0;
}

// The refusal of an ARF of zeros from a source beyond the angle at which the
// law of the scene's vignetting file (PAR1 1: 1 - theta^2 PAR0) is 0 at every energy.
std::string outsideTheField(const Scene& s, const std::string& angle, double theta, const std::string& check) {
    // The limit angle is 1 / sqrt(PAR0 + PAR2), where 1 - theta^2 (PAR0 + PAR2) reaches 0. With
    // PAR0 1e-4 and PAR2 0 it is 100 arcmin.
    return "ZORMKARF_proc : Vignetting factor is 0 in every bin: " + angle + shown(theta) + " arcmin, lies beyond the " +
           shown(1.0 / std::sqrt(s.obs.par0 + s.obs.par2)) + " arcmin at which the vignetting law of @/vig.fits File "
           "is 0 at every energy of the grid; no ARF is written" + check;
}

void curveOf(const std::string& path, const char* extname, const char* column, const std::vector<double>& energy,
             const std::vector<double>& value) {
    // Replaces the file with a two-column table: ENERGY plus the named value column, under
    // `extname`.
    FitsBuilder(path).emptyPrimary().table(extname, {{"ENERGY", "1D", energy}, {column, "1D", value}});
}

}  // namespace

// A source beyond the angle at which the vignetting is 0 at every energy
// (most often a position typed wrong) gives no ARF of zeros: the run is
// refused. An ARF of zeros for another reason is written, with a warning.
TEST(Hostile, ArfOfZeros) {
    auto typed = [](double x, double y) {
        // Types the position as two shown() numbers, so 1e9 becomes "1e+09". The refusal is
        // therefore given its RAWX spelling, 1000000000, separately.
        return [x, y](Scene& s) { s.input = shown(x) + " " + shown(y) + "\n"; };
    };
    auto typedRefusal = [](double x, double y, const char* rawx, const char* rawy) {
        return [=](const Scene& s) {
            // The expected refusal for a typed position: its angle from typedAngle, then the hint
            // naming the typed RAWX and RAWY.
            return outsideTheField(s, "the off-axis angle of the source, ", typedAngle(x, y),
                                   std::string(": check the detector position typed, RAWX ") + rawx + " RAWY " + rawy);
        };
    };
    struct ZeroCase {
        Case c;
        // Empty for the cases that succeed. A set refusal replaces the case's report before it
        // runs.
        std::function<std::string(const Scene&)> refusal;  // for a refused run
    };
    // "just inside the angle" types 297 1741: 1455 pixels from 297, 286, which is 1455 * 4.122 /
    // 60 ≈ 99.96 arcmin, just under the 100 arcmin limit of the scene's vignetting law.
    const std::vector<ZeroCase> cases = {
        {{"a sky position typed", typed(2000, 2000), Outcome::Report}, typedRefusal(2000, 2000, "2000", "2000")},
        {{"a negative position", typed(-5000, 350), Outcome::Report}, typedRefusal(-5000, 350, "-5000", "350")},
        {{"a position of 1e9", typed(1e9, 350), Outcome::Report}, typedRefusal(1e9, 350, "1000000000", "350")},
        {{"just inside the angle", [](Scene& s) { s.input = "297 1741\n"; }, Outcome::Success}, nullptr},
        {{"an extended region wholly beyond it",
          [](Scene& s) {
              // Extended mode with the optic axis at 5000, 5000, so every region pixel lies beyond
              // the limit angle.
              s.set("extended=Y");
              s.set("opticx=5000");
              s.set("opticy=5000");
          },
          Outcome::Report},
         [](const Scene& s) {
             // Every pixel inside the region weighs 1.
             double sum = 0.0;
             // Averages the distance from 5000, 5000 over the region's pixels. A pixel's sky
             // position is the map offset plus its column or line, and it is inside when it lies
             // within regionRadius of the region centre.
             int pixels = 0;
             for (long l = 0; l < s.obs.naxis2; ++l)
                 for (long c = 0; c < s.obs.naxis1; ++c) {
                     const double x = s.obs.xOffset + c, y = s.obs.yOffset + l;
                     if (std::hypot(x - s.obs.regionX, y - s.obs.regionY) > s.obs.regionRadius) continue;
                     sum += std::hypot(x - 5000.0, y - 5000.0);
                     ++pixels;
                 }
             // The mean pixel distance, converted to arcmin as typedAngle does.
             return outsideTheField(s, "the weighted mean off-axis angle of the region, ",
                                    sum / pixels * 4.122 / 60.0, "");
         }},
        {{"filter closed",
          [](Scene& s) { curveOf(s.at("filter.fits"), "TRANSMISSION", "TRANSMIS", {50, 20000}, {0, 0}); },
          Outcome::Success, "", "ZORMISC", nullptr,
          [](const Scene&) {
              // A closed filter yields an ARF of zeros that is written, with this warning, and not
              // refused.
              return std::vector<std::string>{
                  "ZORMKARF_proc : ARF is 0 in every bin: the filter transmission of @/filter.fits File is 0 in every bin"};
          }},
         nullptr},
        {{"mirror and filter of zeros",
          [](Scene& s) {
              curveOf(s.at("mirror.fits"), "EFFAREA", "AREA", {50, 20000}, {0, 0});
              curveOf(s.at("filter.fits"), "TRANSMISSION", "TRANSMIS", {50, 20000}, {0, 0});
          },
          Outcome::Success, "", "ZORMISC", nullptr,
          [](const Scene&) {
              return std::vector<std::string>{"ZORMKARF_proc : ARF is 0 in every bin: the mirror area of @/mirror.fits "
                                              "File and the filter transmission of @/filter.fits File are 0 in every bin"};
          }},
         nullptr},
        {{"mirror and filter each 0 over half the grid",
          [](Scene& s) {
              // The mirror is 0 up to 5000 and 100 from 5000.001, while the filter is 1 below and
              // 0 above. Each factor is nonzero somewhere, yet their product is 0 in every bin.
              curveOf(s.at("mirror.fits"), "EFFAREA", "AREA", {50, 5000, 5000.001, 20000}, {0, 0, 100, 100});
              curveOf(s.at("filter.fits"), "TRANSMISSION", "TRANSMIS", {50, 5000, 5000.001, 20000}, {1, 1, 0, 0});
          },
          Outcome::Success, "", "ZORMISC", nullptr,
          [](const Scene&) {
              return std::vector<std::string>{"ZORMKARF_proc : ARF is 0 in every bin: its factors are 0 in different bins"};
          }},
         nullptr},
        {{"input ARF of zeros",
          [](Scene& s) {
              FitsBuilder(s.at("inarf.fits")).emptyPrimary().table(
                  "SPECRESP", {{"ENERG_LO", "1D", {0.1, 5.0}}, {"ENERG_HI", "1D", {5.0, 20.0}}, {"SPECRESP", "1D", {0, 0}}});
              s.set("inarffile=" + s.at("inarf.fits"));
          },
          Outcome::Success, "", "ZORMISC", nullptr,
          [](const Scene& s) {
              // Built from s.at, so the expected text holds the literal path. The @ expansion
              // leaves it as it is.
              return std::vector<std::string>{"ZORMKARF_proc : ARF is 0 in every bin: the input ARF " + s.at("inarf.fits") +
                                              " is 0 in every bin"};
          }},
         nullptr},
    };
    // Reports depend on the scene's geometry, so each refusal is worked out from a fresh probe
    // scene before runCase builds its own.
    const std::string good = goodArf();
    for (const ZeroCase& z : cases) {
        Case c = z.c;
        if (z.refusal) {
            // The angles depend on the scene: the report is worked out from it.
            Scene probe;
            c.report = z.refusal(probe);
        }
        runCase(c, good);
    }
}

// A spectrum of another mission than its calibration is warned about, once
// for each calibration mission, naming both; the run goes on and the ARF is
// the task's own as ever.
TEST(Hostile, SpectrumAndCalibrationOfOtherMissions) {
    // Returns a damage step that writes TELESCOP and INSTRUME, quoted, into the chosen header of
    // one file.
    auto mission = [](const std::string& file, const std::string& extname, const std::string& telescope,
                      const std::string& instrument) {
        return [=](Scene& s) {
            setCard(s.at(file), extname, "TELESCOP", "'" + telescope + "'");
            setCard(s.at(file), extname, "INSTRUME", "'" + instrument + "'");
        };
    };
    // Chains damage steps, applied in the order given.
    auto both = [](std::vector<std::function<void(Scene&)>> steps) {
        return [steps](Scene& s) {
            for (const auto& step : steps) step(s);
        };
    };
    // The spectrum's SPECTRUM header is set to another mission than the calibration's.
    const auto swift = mission("spectrum.pha", "SPECTRUM", "SWIFT", "XRT");
    // A calibration file's primary header is set to the example mission.
    const auto example = [&](const std::string& file) { return mission(file, "", "VELKANOR", "ZOR"); };
    // Rebuilds the CALDB index with six rows, one per calibration kind, each with TELESCOP and
    // INSTRUME columns for the example mission. The response matrix is then routed through CALDB.
    const auto indexOfMission = [](Scene& s) {
        FitsBuilder(s.index()).emptyPrimary().table(
            "CIF", {{"TELESCOP", "10A", {}, texts(6, "VELKANOR")},
                    {"INSTRUME", "10A", {}, texts(6, "ZOR")},
                    {"CAL_DIR", "70A", {}, texts(6, "data/velkanor/zor/bcf")},
                    {"CAL_FILE", "40A", {}, {"rmf.fits", "mirror.fits", "filter.fits", "vig.fits", "psf.fits", "inarf.fits"}},
                    {"CAL_CNAM", "20A", {}, {"RESPMAT", "EFFAREA", "FTRANS", "VIG", "PSF", "SPECRESP"}},
                    {"REF_TIME", "1D", column(6, 57000.0)}});
        s.set("rmffile=CALDB");
    };
    // The shared start of every expected warning about the other mission's spectrum.
    const std::string swiftOn = "Spectrum @/spectrum.pha File is of TELESCOP SWIFT, INSTRUME XRT; calibration ";
    struct MissionCase {
        const char* what;
        std::function<void(Scene&)> damage;
        std::vector<std::string> warnings;  // "@" the data directory, "%" the CALDB root
    };
    // The first four cases expect no warning: missions that match apart from letter case and
    // trailing blanks, and either side lacking the keywords.
    const MissionCase cases[] = {
        {"one mission", both({mission("spectrum.pha", "SPECTRUM", "VELKANOR", "ZOR"), example("rmf.fits")}), {}},
        {"letter case and trailing blanks aside",
         both({mission("spectrum.pha", "SPECTRUM", "velkanor", "zor  "), example("rmf.fits")}), {}},
        {"calibration without mission keywords", swift, {}},
        {"a spectrum without mission keywords", example("rmf.fits"), {}},
        {"another mission's spectrum on the example's calibration",
         both({swift, example("rmf.fits"), example("mirror.fits"), example("filter.fits"), example("vig.fits")}),
         {"readRmfFile : " + swiftOn + "@/rmf.fits File is of TELESCOP VELKANOR, INSTRUME ZOR (its header)"}},
        {"the spectrum's mission from its primary header",
         both({mission("spectrum.pha", "", "SWIFT", "XRT"), example("vig.fits")}),
         {"calculateVigCorr : " + swiftOn + "@/vig.fits File is of TELESCOP VELKANOR, INSTRUME ZOR (its header)"}},
        {"calibration of two missions",
         both({swift, mission("rmf.fits", "MATRIX", "NuSTAR", "FPMA"), example("vig.fits"), example("mirror.fits")}),
         {"readRmfFile : " + swiftOn + "@/rmf.fits File is of TELESCOP NuSTAR, INSTRUME FPMA (its header)",
          "calculateVigCorr : " + swiftOn + "@/vig.fits File is of TELESCOP VELKANOR, INSTRUME ZOR (its header)"}},
        {"the instrument alone differs",
         both({mission("spectrum.pha", "SPECTRUM", "VELKANOR", "XRT"), example("filter.fits")}),
         {"readTransmFile : Spectrum @/spectrum.pha File is of TELESCOP VELKANOR, INSTRUME XRT; calibration "
          "@/filter.fits File is of TELESCOP VELKANOR, INSTRUME ZOR (its header)"}},
        // The index row says which mission a file found there is of, whatever its header says.
        {"the CALDB index row's mission",
         both({swift, indexOfMission, [](Scene& s) {
                   // The CALDB copy of rmf.fits gets the spectrum's mission in its header, yet the
                   // expected warning names the mission of the index row.
                   setCard(s.caldbFile("rmf.fits"), "", "TELESCOP", "'SWIFT'");
                   setCard(s.caldbFile("rmf.fits"), "", "INSTRUME", "'XRT'");
               }}),
         {"readRmfFile : " + swiftOn +
          "%/data/velkanor/zor/bcf/rmf.fits File is of TELESCOP VELKANOR, INSTRUME ZOR (its CALDB index row)"}},
    };
    const std::string marker = "File is of TELESCOP";
    // Unlike runCase, every run here must succeed. Only the inputs, the ARF and the mission
    // warnings are checked.
    for (const MissionCase& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        c.damage(s);
        const std::map<std::string, std::string> inputs = filesUnder(s.data);
        const RunResult r = s.run();
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(filesUnder(s.data) == inputs) << "an input was changed, added or removed";
        expectValidArf(s.arf(), s.bins);
        // The ARF carries the example mission, whatever the spectrum's headers say.
        EXPECT_EQ(readKeyword(s.arf(), "SPECRESP", "TELESCOP"), "VELKANOR");
        EXPECT_EQ(readKeyword(s.arf(), "SPECRESP", "INSTRUME"), "ZOR");
        std::vector<std::string> warned;
        std::istringstream lines(r.out);
        // Collects in order only this task's WARN lines that contain the marker, with the prefix
        // stripped. Extra, repeated or reordered warnings therefore fail the comparison below.
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("WARN|src.ZORMKARF|", 0) == 0 && line.find(marker) != std::string::npos)
                warned.push_back(line.substr(std::string("WARN|src.ZORMKARF|").size()));
        std::vector<std::string> expected;
        // Expected warnings are expanded with this scene's data directory and CALDB root.
        for (const std::string& w : c.warnings) expected.push_back(expand(expand(w, '@', s.data), '%', s.env.at("CALDB")));
        EXPECT_EQ(warned, expected);
    }
}

TEST(Hostile, SizesAndGeometry) {
    // A CALDB root `length` characters long, holding a copy of the fixture's tree.
    auto longCaldb = [](Scene& s, std::size_t length) {
        // Builds a root exactly `length` characters long. It adds 100-character segments ("/" plus
        // 99 d) while one more still leaves room, then a final segment that pads to length. With a
        // 30-character start and length 1001, the segments stop at 930, and "/" plus 70 e ends at
        // 1001.
        std::string root = s.ws.dir("c");
        while (root.size() + 101 < length) root += "/" + std::string(99, 'd');
        root += "/" + std::string(length - root.size() - 1, 'e');
        std::filesystem::create_directories(root);
        // Copies the fixture's CALDB tree under the long root, so only the path length differs.
        std::filesystem::copy(s.at("caldb"), root, std::filesystem::copy_options::recursive);
        // The scene's CALDB now points at the long root, and rmffile=CALDB makes the lookup build
        // its paths under it.
        s.env["CALDB"] = root;
        s.set("rmffile=CALDB");
    };
    // The index adds 24 characters to the root and the response matrix path 31. Length 1001 gives
    // a 1025-character index path, 1000 gives a 1031-character file path, and 993 gives 1017 and
    // 1024, which just fit the 1024 allowed.
    std::vector<Case> cases = {
        {"response matrix of 100000 rows",
         [](Scene& s) {
             // A grid of 100000 bins. expectMirrorFilterArf checks every 997th bin.
             evenGrid(0.1, 15.0, 100000, s.obs.energ_lo, s.obs.energ_hi);
             s.write();
         },
         Outcome::Success, "", "", [](const Scene& s) { expectMirrorFilterArf(s, 1.0, 997); }},
        {"region map larger than the grid",
         [](Scene& s) {
             // A 1200 x 1100 map from offset 0 exceeds the 1000 x 1000 sky grid on both axes.
             s.obs.naxis1 = 1200;
             s.obs.naxis2 = 1100;
             s.obs.xOffset = 0;
             s.obs.yOffset = 0;
             s.write();
         },
         Outcome::Report,
         "readPhaFile : Region map of @/spectrum.pha File (NAXIS1 1200, NAXIS2 1100, X-OFFSET 0, Y-OFFSET 0) "
         "leaves the 1000 x 1000 sky grid"},
        {"region map with negative offsets",
         [](Scene& s) {
             // Negative offsets put the map's start before the grid, even though the region centre
             // lies on it.
             s.obs.xOffset = -10;
             s.obs.yOffset = -0.5;
             s.obs.regionX = s.obs.regionY = 10;
             s.write();
         },
         Outcome::Report,
         "readPhaFile : Region map of @/spectrum.pha File (NAXIS1 40, NAXIS2 40, X-OFFSET -10, Y-OFFSET -0.5) "
         "leaves the 1000 x 1000 sky grid"},
        {"region box partly off the grid",
         [](Scene& s) {
             // A 40-pixel-wide map starting at 980 reaches 1020, past the grid's 1000.
             s.obs.xOffset = 980;
             s.obs.regionX = 990;
             s.write();
         },
         Outcome::Report,
         "readPhaFile : Region map of @/spectrum.pha File (NAXIS1 40, NAXIS2 40, X-OFFSET 980, Y-OFFSET 480) "
         "leaves the 1000 x 1000 sky grid"},
        {"region box touching the far edges",
         [](Scene& s) {
             // A 40 x 40 map from 960 ends exactly at the far edges and is accepted. The PSF
             // correction is applied there as well.
             s.obs.xOffset = s.obs.yOffset = 960;
             s.obs.regionX = s.obs.regionY = 980;
             s.write();
             withPsf(s);
         },
         Outcome::Success},
        {"exposure map of 500 x 500",
         [](Scene& s) { withExposure(s, 500, 500, column(250000, 1.0)); }, Outcome::Report,
         "readPhaFile : Exposure map image in @/expo.fits File is 500 x 500 pixels, the sky grid needs 1000 x 1000"},
        {"exposure map of 1000 x 1001",
         [](Scene& s) { withExposure(s, 1000, 1001, column(1001000, 1.0)); }, Outcome::Report,
         "readPhaFile : Exposure map image in @/expo.fits File is 1000 x 1001 pixels, the sky grid needs 1000 x 1000"},
        {"exposure map with an empty primary HDU",
         [](Scene& s) {
             // withExposure sets the parameters and writes an empty image. The file is then
             // rebuilt with the data in an image extension behind an empty primary, and the report
             // says the map is empty.
             withExposure(s, 1000, 1000, {});
             FitsBuilder(s.at("expo.fits")).emptyPrimary().image(1000, 1000, column(1000000, 1.0));
         },
         Outcome::Report,
         "readPhaFile : Exposure map image in @/expo.fits File is empty, the sky grid needs 1000 x 1000"},
        {"CALDB index path longer than its field",
         [longCaldb](Scene& s) { longCaldb(s, 1001); }, Outcome::Report,
         "GetCaldbFileName : CALDB Index File path is 1025 characters long, more than the 1024 allowed: "
         "%/velkanor/zor/caldb.indx"},
        {"CALDB file path longer than its field",
         [longCaldb](Scene& s) { longCaldb(s, 1000); }, Outcome::Report,
         "GetCaldbFileName : CALDB File path is 1031 characters long, more than the 1024 allowed: "
         "%/data/velkanor/zor/bcf/rmf.fits"},
        {"CALDB paths that just fit",
         [longCaldb](Scene& s) { longCaldb(s, 993); }, Outcome::Success},
    };
    runCases(cases);
}

namespace {

// The refusal when the parameter library cannot start, for example on a parameter file line too
// long or a command line it rejects.
const char* kPilInit = "ZORMKARF : Error Initializing PIL Library";
// The refusal when the history parameter cannot be read after the library has started.
const char* kHistory = "ReadParam : Error Reading history Parameter";

// The project's parameter file from the source tree. withLine edits a copy of it, and the cases
// pass that copy as the system parameter file.
std::string projectPar() { return readText(std::string(ZORMKARF_SOURCE_DIR) + "/par/zormkarf.par"); }

// The project's parameter file with the line of `name` replaced.
std::string withLine(const std::string& name, const std::string& line) {
    // Matches a line by `name` followed by a comma at its start, so "history" does not match a
    // line for "historyx". Every line, edited or not, ends with a newline.
    std::string out;
    for (const std::string& given : lines(projectPar()))
        out += (given.rfind(name + ",", 0) == 0 ? line : given) + "\n";
    return out;
}

}  // namespace

// Parameter files and command lines past the library's 2000-byte lines.
TEST(Hostile, ParameterFilesAndCommandLines) {
    // A one-byte string holding NUL. Concatenated as a std::string it stays in the text, whereas a
    // "\0" inside a string literal would end the C string there.
    const std::string nul(1, '\0');
    struct ParCase {
        Case c;
        std::string systemPar;
    };
    // 2500 bytes, past the library's 2000-byte line limit named above.
    const std::string longText(2500, 'x');
    std::vector<ParCase> cases = {
        {{"comment line of 3000 bytes", [](Scene&) {}, Outcome::Success}, "#" + std::string(2999, 'c') + "\n" + projectPar()},
        // A line longer than the library's line limit is never split: the load fails.
        {{"prompt of 2500 bytes", [](Scene&) {}, Outcome::Report, kPilInit, "ZORMKARF"},
         withLine("rmffile", "rmffile,f,h,\"CALDB\",,,\"" + longText + "\"")},
        {{"hidden value of 2500 bytes", [](Scene&) {}, Outcome::Report, kPilInit, "ZORMKARF"},
         withLine("rmffile", "rmffile,f,h,\"" + longText + "\",,,\"Response\"")},
        {{"NUL byte in a comment", [](Scene&) {}, Outcome::Success}, "# a" + nul + "b\n" + projectPar()},
        {{"NUL byte in a value", [](Scene&) {}, Outcome::Report, kHistory, "ZORMKARF"},
         withLine("history", "history,s,h,\"Y" + nul + "N\",,,\"History\"")},
        {{"NUL byte in a name", [](Scene&) {}, Outcome::Report, kHistory, "ZORMKARF"},
         withLine("history", "hist" + nul + "ory,s,h,\"Y\",,,\"History\"")},
        {{"bytes above 0x7E in a comment and a prompt", [](Scene&) {}, Outcome::Success},
         "# caf\xc3\xa9 \xff\xfe\n" + withLine("rmffile", "rmffile,f,h,\"CALDB\",,,\"R\xe9ponse \x80\x9f\"")},
        {{"bytes above 0x7E in a value", [](Scene&) {}, Outcome::Report, kHistory, "ZORMKARF"},
         withLine("history", "history,s,h,\"\xd9\",,,\"History\"")},
        {{"bytes above 0x7E in a name", [](Scene&) {}, Outcome::Report, kHistory, "ZORMKARF"},
         withLine("history", "hist\xf6ry,s,h,\"Y\",,,\"History\"")},
    };
    // Appends `count` command-line words, each produced from its index.
    auto words = [](Scene& s, std::size_t count, const std::function<std::string(std::size_t)>& word) {
        for (std::size_t i = 0; i < count; ++i) s.args.push_back(word(i));
    };
    // Words no parameter takes, and two words for one parameter, fail the
    // library's start.
    const std::vector<Case> commandLines = {
        {"10000 words naming no parameter",
         [words](Scene& s) { words(s, 10000, [](std::size_t i) { return "nosuch" + std::to_string(i) + "=1"; }); },
         Outcome::Report, kPilInit, "ZORMKARF"},
        {"10000 positional words",
         [words](Scene& s) { words(s, 10000, [](std::size_t i) { return "word" + std::to_string(i); }); },
         Outcome::Report, kPilInit, "ZORMKARF"},
        {"10000 words for one parameter",
         [words](Scene& s) { words(s, 10000, [](std::size_t) { return std::string("chatter=2"); }); },
         Outcome::Report, kPilInit, "ZORMKARF"},
        {"10000 words of 20 bytes",
         [words](Scene& s) { words(s, 10000, [](std::size_t) { return std::string(20, '='); }); },
         Outcome::Report, kPilInit, "ZORMKARF"},
        // The library keeps 1999 bytes of a word. (A hidden parameter, which is
        // not written back: see LearnedValueTooLongForALine below.)
        {"a word of 100000 bytes", [](Scene& s) { s.set("rmffile=" + std::string(100000, 'r')); },
         Outcome::Report,
         "ReadParam : Value of rmffile Parameter is longer than the 1024 allowed: at least 1999 characters, as many "
         "as the parameter library takes",
         "ZORMKARF"},
        {"a file name of 1024 characters, the most its field holds",
         [](Scene& s) { s.set("phafile=/" + std::string(1023, 'n')); }, Outcome::Report,
         "readPhaKeyWords : Error Opening /" + std::string(1023, 'n') + " File (a name too long for the file system)"},
        {"a file name of 1025 characters", [](Scene& s) { s.set("phafile=/" + std::string(1024, 'n')); },
         Outcome::Report, "ReadParam : Value of phafile Parameter is 1025 characters long, longer than the 1024 allowed",
         "ZORMKARF"},
        {"user parameter file with a line of 3000 bytes and a NUL",
         [](Scene& s) {
             // A user parameter file with a 3000-byte comment, control bytes and a NUL ahead of
             // the project's parameters. Both its times are set 60 s ahead, so it is newer than
             // the system file and the run is expected to take it and succeed.
             const std::string user = s.ws.dir("pfiles/zormkarf.par");
             writeText(user, "#" + std::string(2999, 'u') + "\n# \x01\x7f" + std::string(1, '\0') + "\n" + projectPar());
             const std::time_t later = std::time(nullptr) + 60;
             const timespec times[2] = {{later, 0}, {later, 0}};
             utimensat(AT_FDCWD, user.c_str(), times, 0);
         },
         Outcome::Success},
    };
    // Command-line cases pass an empty system parameter text, so runCase builds the scene's
    // default.
    for (const Case& c : commandLines) cases.push_back({c, ""});

    // One baseline for both kinds of case. Each ParCase gives runCase its own system parameter
    // text.
    const std::string good = goodArf();
    for (const ParCase& p : cases) runCase(p.c, good, p.systemPar);
}

// A learned value too long for a line of the parameter file must not break
// the file: cut inside its quoted value, the line would no longer parse, and
// once the user file is newer than the system file every later start would
// fail with "Error Initializing PIL Library".
TEST(Hostile, LearnedValueTooLongForALineLeavesTheParameterFileReadable) {
    Scene s;
    const timespec past[2] = {{1577836800, 0}, {1577836800, 0}};  // the system file of an earlier day
    // Both times of the system file are set to a fixed past value, so a user file written by the
    // run is newer than it.
    ASSERT_EQ(utimensat(AT_FDCWD, s.ws.dir("system/zormkarf.par").c_str(), past, 0), 0);
    // "/" plus 1989 p gives a 1990-character phafile, longer than the 1024 allowed, so this run is
    // refused. The value is meant to be too long for a line of the parameter file.
    s.set("phafile=/" + std::string(1989, 'p'));
    const RunResult refused = s.run();
    EXPECT_EQ(refused.status, 1);

    // With a valid spectrum, the next run must start and write a sound ARF. A broken line left in
    // the user file would make the library's start fail here.
    s.set("phafile=" + s.at("spectrum.pha"));
    const RunResult next = s.run();
    ASSERT_EQ(next.status, 0) << next.out;
    expectValidArf(s.arf(), s.bins);
}

// The runner's timeout, on which every case above relies to turn a hang into
// a failure: the child and what it started are killed, also when the child
// has closed its output first.
TEST(Hostile, TheRunnerEndsARunThatHangs) {
    // Two ways to hang: a background sleep that outlives the shell's foreground sleep, and a
    // script that closes its output before sleeping, so the end of output cannot mark the end of
    // the run.
    for (const char* script : {"sleep 60 & sleep 60", "exec >/dev/null 2>&1; sleep 60"}) {
        SCOPED_TRACE(script);
        RunOptions options;
        options.program = "/bin/sh";
        options.args = {"-c", script};
        // With a 1-second limit, the runner must report timedOut, SIGKILL as the signal and status
        // -1. This is the encoding runCase reads through r.timedOut and r.signal.
        options.timeoutSeconds = 1;
        const RunResult r = runProgram(options);
        EXPECT_TRUE(r.timedOut);
        EXPECT_EQ(r.signal, SIGKILL);
        EXPECT_EQ(r.status, -1);
    }
}
