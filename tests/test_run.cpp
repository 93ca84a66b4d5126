// Whole runs of zormkarf on small observations: the ARF written, its
// keywords and checksums, the per-bin tables and the CALDB path.
#include "observation.h"
#include "workspace.h"

#include <fitsio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>

namespace {

// Off-axis angle of the detector position 597, 686: 500 pixels of 4.122".
constexpr double kTheta = 500.0 * 4.122 / 60.0;
// Given to the run as its standard input, where it answers the request for a source position; go
// uses it as the default input, and tests that call ws.run themselves pass it directly.
const char* kPosition = "597 686\n";

struct TaskRun {
    Workspace ws;
    Observation obs;
    std::string data;

    // data is computed from ws in the initializer list. This works only because ws is declared
    // before data and so is constructed first; reordering the fields would read an unbuilt
    // workspace.
    TaskRun() : data(ws.dir("obs")) {
        // Created before anything is written, because every input path in args lies under data.
        mkdir(data.c_str(), 0755);
        // The RMF's energy edges. The first test expects the ARF's ENERG_LO and ENERG_HI columns
        // to equal these after rounding to float, so this grid sets the ARF's row count.
        evenGrid(0.3, 10.0, 120, obs.energ_lo, obs.energ_hi);
        // The input ARF gets edges of its own, differing in range and count from the RMF's; only
        // runs with inarffile set read them.
        evenGrid(0.2, 12.0, 59, obs.inarf_lo, obs.inarf_hi);
    }

    // The run's name=value words; an extra word replaces the default of its name
    // (the library refuses two words for one parameter).
    std::vector<std::string> args(const std::vector<std::string>& extra) const {
        // The defaults select the mirror-and-filter path: no input ARF, no exposure map and no PSF
        // correction. Every calibration file is named directly under data, so no CALDB lookup
        // happens unless a test asks for one.
        std::vector<std::string> a = {"phafile=" + data + "/spectrum.pha", "outfile=out.arf",
                                      "rmffile=" + data + "/rmf.fits",     "mirfile=" + data + "/mirror.fits",
                                      "transmfile=" + data + "/filter.fits", "vigfile=" + data + "/vig.fits",
                                      "psffile=" + data + "/psf.fits",     "inarffile=NONE",
                                      "expofile=NONE",                     "psfflag=N",
                                      "clobber=Y",                         "chatter=2"};
        // Each extra word replaces the default of the same name or is appended. For "chatter=3"
        // the name is "chatter=", which turns "chatter=2" into "chatter=3". "stemout=Y" matches no
        // default and goes at the end.
        for (const std::string& word : extra) {
            // The name keeps its '=' so that a prefix match cannot catch a longer parameter name
            // that merely starts with the same letters.
            const std::string name = word.substr(0, word.find('=') + 1);
            bool replaced = false;
            for (std::string& given : a)
                if (given.compare(0, name.size(), name) == 0) given = word, replaced = true;
            if (!replaced) a.push_back(word);
        }
        return a;
    }

    // Writes the observation first, so edits to obs since the last call reach disk, then runs with
    // CALDB pointing into data. Because clobber=Y is the default, repeated calls in one test
    // overwrite out.arf.
    RunResult go(const std::vector<std::string>& extra = {}, const std::string& input = kPosition) {
        obs.write(data);
        return ws.run(args(extra), input, {{"CALDB", data + "/caldb"}});
    }

    // outfile is the relative name out.arf, so the ARF lands in the run's own directory, not
    // beside the inputs.
    std::string arf() const { return ws.inRun("out.arf"); }

    // The factor the tests expect: 1 − θ²·(par1·par0 + par2) at the fixed off-axis angle, which is
    // 500 × 4.122 / 60 ≈ 34.35 arcminutes. pow with exponent 1 leaves par1 unchanged.
    double vignetting() const { return 1.0 - kTheta * kTheta * (std::pow(obs.par1, 1.0) * obs.par0 + obs.par2); }
};

// Compares element by element within 2e-7 of each expected value plus 1e-12. An expected 100 may
// differ by 2e-5, and an expected zero still has a small margin. The failing bin's index goes into
// the message.
void expectColumnNear(const std::vector<double>& actual, const std::vector<double>& expected) {
    // An ASSERT here returns only from this helper, so a size mismatch skips the element loop but
    // not the rest of the calling test.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 2e-7 * std::fabs(expected[i]) + 1e-12) << "bin " << i;
}

// Runs the external fitsverify program on the file. Success means exit status 0 and output that
// begins with "verification OK".
void expectFitsverifyClean(const std::string& path) {
    const RunResult r = runProgram({{"-q", "-e", path}, "", "", {}, {}, "/usr/bin/fitsverify"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // rfind from position 0 is a starts-with test: it can match only at the beginning of the
    // output.
    EXPECT_EQ(r.out.rfind("verification OK", 0), 0u) << r.out;
}

}  // namespace

// The default path: each bin's area is mirror × filter × the single vignetting factor, evaluated
// at the bin centre.
TEST(Run, MirrorAndFilterPathWritesTheExpectedArf) {
    TaskRun run;
    const RunResult r = run.go();
    ASSERT_EQ(r.status, 0) << r.out;
    // A successful run leaves no error.txt; failing runs write their marker there, as errorTxt
    // shows in later tests.
    EXPECT_FALSE(fileExists(run.ws.inRun("error.txt")));

    std::vector<double> expected, lo, hi;
    const double vig = run.vignetting();
    for (double e : run.obs.centres()) expected.push_back(run.obs.mirror(e) * run.obs.filter(e) * vig);
    for (std::size_t i = 0; i < run.obs.energ_lo.size(); ++i) {
        // Rounding the edges through float makes the exact comparison below hold only if the ARF
        // stores them in single precision.
        lo.push_back(static_cast<float>(run.obs.energ_lo[i]));
        hi.push_back(static_cast<float>(run.obs.energ_hi[i]));
    }
    EXPECT_EQ(readColumn(run.arf(), "SPECRESP", "ENERG_LO"), lo);
    EXPECT_EQ(readColumn(run.arf(), "SPECRESP", "ENERG_HI"), hi);
    expectColumnNear(readColumn(run.arf(), "SPECRESP", "SPECRESP"), expected);

    const std::pair<const char*, std::string> keywords[] = {
        {"TELESCOP", "VELKANOR"}, {"INSTRUME", "ZOR"}, {"DATE-OBS", "2016-03-15"}, {"TIME-OBS", "01:02:03"},
        {"DATE-END", "2016-03-16"}, {"TIME-END", "04:05:06"}};
    // These text keywords must carry the observation's header values into the SPECRESP extension.
    for (const auto& [name, value] : keywords) EXPECT_EQ(readKeyword(run.arf(), "SPECRESP", name), value) << name;
    const std::pair<const char*, double> numbers[] = {
        {"TSTART", run.obs.tstart}, {"TSTOP", run.obs.tstop}, {"RA_PNT", run.obs.raPnt}, {"DEC_PNT", run.obs.decPnt}};
    // The numeric keywords are read back as text and parsed, then compared to within a few units
    // in the last place.
    for (const auto& [name, value] : numbers)
        EXPECT_DOUBLE_EQ(std::stod(readKeyword(run.arf(), "SPECRESP", name)), value) << name;

    // Both the checksum keywords and fitsverify must accept the written file.
    expectChecksumsVerify(run.arf());
    expectFitsverifyClean(run.arf());
}

// Runs once with every file named directly, then again with CALDB lookups spelled caldb, CALDB and
// Caldb, all of which are accepted. The ARF must be identical bit for bit, and each lookup must
// log the file it chose.
TEST(Run, CaldbLookupsGiveTheSameArf) {
    TaskRun run;
    ASSERT_EQ(run.go().status, 0);
    const std::vector<double> direct = readColumn(run.arf(), "SPECRESP", "SPECRESP");
    // This second go overwrites out.arf, which clobber=Y allows, so the column read next comes
    // from the looked-up run.
    const RunResult r = run.go({"rmffile=caldb", "mirfile=CALDB", "transmfile=Caldb", "vigfile=CALDB"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readColumn(run.arf(), "SPECRESP", "SPECRESP"), direct);
    // The directory where the run finds calibration files under the CALDB root that go sets.
    const std::string bcf = run.data + "/caldb/data/velkanor/zor/bcf/";
    for (const std::string& line : {"readRmfFile : RMF File --> " + bcf + "rmf.fits",
                                    "readMirFile : MIRROR File --> " + bcf + "mirror.fits",
                                    "readTransmFile : FTrans File --> " + bcf + "filter.fits",
                                    "calculateVigCorr : VIG File --> " + bcf + "vig.fits"})
        EXPECT_GE(findLine(lines(r.out), "INFO|src.ZORMKARF|" + line), 0) << line << "\n" << r.out;
}

// Real-world layouts: the matrix sits in an extension named "SPECRESP MATRIX" with EBOUNDS before
// it, and every input is read-only.
TEST(Run, RealWorldStructuresAndReadOnlyInputs) {
    TaskRun run;
    run.obs.matrixExtension = "SPECRESP MATRIX";
    run.obs.eboundsFirst = true;
    // Written here rather than through go, because go would write the files again after chmod has
    // made them read-only.
    run.obs.write(run.data);
    for (const char* f : {"spectrum.pha", "rmf.fits", "mirror.fits", "filter.fits", "vig.fits"})
        chmod((run.data + "/" + f).c_str(), 0444);
    // No CALDB is passed, since every file is named directly.
    const RunResult r = run.ws.run(run.args({}), kPosition);
    ASSERT_EQ(r.status, 0) << r.out;
    // Only the row count is checked: one ARF row per RMF bin, whatever the extension order.
    EXPECT_EQ(readColumn(run.arf(), "SPECRESP", "SPECRESP").size(), run.obs.energ_lo.size());
}

TEST(Run, PerBinTableAtChatterThree) {
    TaskRun run;
    run.obs.energ_lo = {1.0, 2.0};
    run.obs.energ_hi = {2.0, 3.0};
    const RunResult r = run.go({"chatter=3"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> out = lines(r.out);
    // This path's header has two blanks after Vcorr; the other paths' headers differ, as the case
    // table further down lists.
    const int header = findLine(out, "INFO|src.ZORMKARF|   Energy \t\t Mirror \t\t Filter \t\t Vcorr  \t\t\t Arf");
    ASSERT_GE(header, 0) << r.out;
    const double vig = run.vignetting();
    for (int i = 0; i < 2; ++i) {
        const double e = 1.5 + i, m = run.obs.mirror(e), f = run.obs.filter(e);
        char row[256];
        std::snprintf(row, sizeof row, "   %0.4f \t\t %0.4f \t\t %0.4f \t\t %0.4f \t\t %0.4f \t\t", e, m, f, vig,
                      m * f * vig);
        // The rows follow the header directly, in bin order, and are compared as whole lines.
        EXPECT_EQ(out[header + 1 + i], std::string("INFO|src.ZORMKARF|") + row);
    }
}

// The final output name appears at chatter 0 and not at chatter 1. The leading '!' is CFITSIO's
// mark for overwriting an existing file, matching clobber=Y.
TEST(Run, FinalNameAtChatterZeroOnly) {
    TaskRun run;
    RunResult r = run.go({"chatter=0"});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("final_outfile --> !out.arf\n"), std::string::npos) << r.out;
    // On the second run only the absence of the line is checked, not the run's status.
    r = run.go({"chatter=1"});
    EXPECT_EQ(r.out.find("final_outfile"), std::string::npos);
}

namespace {

// Builds one per-bin line: the first value after three blanks, each further value after " \t\t ",
// then a final " \t\t". For {1.5, 2, 3} that gives "   1.5000 \t\t 2.0000 \t\t 3.0000 \t\t" after
// the log prefix.
std::string tableRow(const std::vector<double>& values) {
    std::string row = "INFO|src.ZORMKARF|";
    char cell[64];
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::snprintf(cell, sizeof cell, i == 0 ? "   %0.4f" : " \t\t %0.4f", values[i]);
        row += cell;
    }
    return row + " \t\t";
}

}  // namespace

// Each of the four product paths, with or without an input ARF and with or without PSF correction,
// is checked both in its printed table and in the written column.
TEST(Run, EveryProductPathWithItsPerBinTable) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* header;
        bool inputArf, psf;
    } cases[] = {
        {"mirror, filter, psf", {"psfflag=Y"},
         "   Energy \t\t Mirror \t\t Filter \t\t Vcorr \t\t\t Pcorr \t\t\t Arf", false, true},
        {"mirror, filter", {}, "   Energy \t\t Mirror \t\t Filter \t\t Vcorr  \t\t\t Arf", false, false},
        {"input arf, psf", {"psfflag=Y", "inarffile=IN"}, "   Energy \t\t In Arf \t\t Vcorr \t\t\t Pcorr \t\t\t Arf",
         true, true},
        {"input arf", {"inarffile=IN"}, "   Energy \t\t In Arf \t\t Vcorr \t\t\t Arf", true, false},
    };
    // A fresh TaskRun per case keeps one case's files from feeding the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskRun run;
        // The third bin, 4–6, is twice as wide as the others, so its centre of 5.0 does not follow
        // the even step of the first two.
        run.obs.energ_lo = {1.0, 2.0, 4.0};
        run.obs.energ_hi = {2.0, 3.0, 6.0};
        std::vector<std::string> args = c.args;
        // Rewrites inarffile=IN to the inarf.fits under this run's data directory, a path that is
        // not known when the case table is built.
        for (std::string& a : args)
            if (a == "inarffile=IN") a = "inarffile=" + run.data + "/inarf.fits";
        // chatter=3 is added to every case, because the per-bin table read below needs it.
        args.push_back("chatter=3");
        const RunResult r = run.go(args);
        ASSERT_EQ(r.status, 0) << r.out;

        // pc is the PSF fraction that the PSF cases multiply in; the other cases leave it out.
        const double vig = run.vignetting(), pc = run.obs.psfFraction();
        const std::vector<std::string> out = lines(r.out);
        const int header = findLine(out, std::string("INFO|src.ZORMKARF|") + c.header);
        ASSERT_GE(header, 0) << r.out;
        std::vector<double> expected;
        const std::vector<double> centres = run.obs.centres();
        for (std::size_t i = 0; i < centres.size(); ++i) {
            const double e = centres[i];
            std::vector<double> row = {e};
            if (c.inputArf) {
                // The input ARF's value is linear in energy: inarfA + inarfB·e at the bin centre.
                row.push_back(run.obs.inarfA + run.obs.inarfB * e);
            } else {
                row.push_back(run.obs.mirror(e));
                row.push_back(run.obs.filter(e));
            }
            row.push_back(vig);
            if (c.psf) row.push_back(pc);
            double arf = 1.0;
            // The ARF is the product of every factor after the energy; starting at k = 1 skips
            // row[0]. For mirror 0.5, filter 0.8 and vig 0.9 the product is 0.36.
            for (std::size_t k = 1; k < row.size(); ++k) arf *= row[k];
            row.push_back(arf);
            expected.push_back(arf);
            std::string text = tableRow(row);
            // The row format of the input-ARF path without PSF has two blanks
            // after its third value.
            if (c.inputArf && !c.psf) {
                char buffer[256];
                // Here row holds energy, input ARF, vignetting and ARF, and the extra blank
                // follows the vignetting value.
                std::snprintf(buffer, sizeof buffer, "   %0.4f \t\t %0.4f \t\t %0.4f  \t\t %0.4f \t\t", row[0], row[1],
                              row[2], row[3]);
                text = std::string("INFO|src.ZORMKARF|") + buffer;
            }
            // Whole lines are compared, so any difference in spacing fails.
            EXPECT_EQ(out[header + 1 + i], text);
        }
        // The written column must hold the same products as the printed table.
        expectColumnNear(readColumn(run.arf(), "SPECRESP", "SPECRESP"), expected);
    }
}

// An exposure map with VIGNAPP true takes the place of the vignetting factor. The expected area is
// mirror × filter × PSF fraction, with no vignetting term.
TEST(Run, VignettedExposureMapReplacesTheVignettingFactor) {
    TaskRun run;
    run.obs.energ_lo = {1.0, 2.0};
    run.obs.energ_hi = {2.0, 3.0};
    run.obs.write(run.data);
    // A 1000 × 1000 image with every pixel 250, stored with BITPIX −32, with VIGNAPP set true in
    // its header.
    FitsBuilder(run.data + "/expo.fits")
        .image(1000, 1000, std::vector<double>(1000000, 250.0), {{"VIGNAPP", true}}, -32);
    // psfflag=Y accompanies the map, because a map without the PSF correction is refused, as a
    // record test shows. No CALDB is passed.
    const RunResult r = run.ws.run(run.args({"psfflag=Y", "expofile=" + run.data + "/expo.fits"}), kPosition);
    ASSERT_EQ(r.status, 0) << r.out;
    const double pc = run.obs.psfFraction();
    std::vector<double> expected;
    for (double e : run.obs.centres()) expected.push_back(run.obs.mirror(e) * run.obs.filter(e) * pc);
    expectColumnNear(readColumn(run.arf(), "SPECRESP", "SPECRESP"), expected);
    // The run still ends with status 0, even though this line is logged at ERROR level.
    EXPECT_GE(findLine(lines(r.out), "ERROR|src.ZORMKARF|readPhaFile : Vignetting already applied "), 0) << r.out;
}

// The header layout of current extractors: DATE-OBS and DATE-END carry the
// time, there is no TIME-OBS or TIME-END. The VIG rows of the index bracket
// the start, 2016-01-02 16:12:05 (MJD 57389.675058): 16:12:00 is the latest
// before it, 16:12:08.64 lies after it, and the start of that day (which a
// date read without its time would give) comes after neither.
TEST(Run, CombinedDateFormSelectsTheCalibrationOfThatInstant) {
    TaskRun run;
    run.obs.energ_lo = {1.0, 2.0};
    run.obs.energ_hi = {2.0, 3.0};
    // The combined form carries the time inside DATE-OBS and DATE-END, and the separate time
    // fields are emptied.
    run.obs.dateObs = "2016-01-02T16:12:05";
    run.obs.timeObs = "";
    run.obs.dateEnd = "2016-01-02T21:08:54.5";
    run.obs.timeEnd = "";
    run.obs.write(run.data);
    const std::string bcf = run.data + "/caldb/data/velkanor/zor/bcf/";
    struct Row {
        const char* file;
        double refTime;
        double par0;
    };
    // Only vig_chosen carries the observation's par0, so the expected ARF, built from
    // run.vignetting(), matches only if that file is picked. The other two carry par0 values that
    // would change the area.
    const Row rows[] = {{"vig_after.fits", 57389.6751, 5.0e-4},
                        {"vig_chosen.fits", 57389.675, run.obs.par0},
                        {"vig_day.fits", 57389.0, 3.0e-4}};
    std::vector<std::string> files, names, dirs;
    std::vector<double> refTimes;
    for (const Row& row : rows) {
        // Each VIG file holds a single row of PAR0, PAR1 and PAR2 in a VIG_COEF table.
        FitsBuilder(bcf + row.file).emptyPrimary().table(
            "VIG_COEF", {{"PAR0", "1D", {row.par0}}, {"PAR1", "1D", {run.obs.par1}}, {"PAR2", "1D", {run.obs.par2}}});
        files.push_back(row.file);
        names.push_back("VIG");
        dirs.push_back("data/velkanor/zor/bcf");
        refTimes.push_back(row.refTime);
    }
    // The index lists only the three VIG rows, each with its directory relative to the CALDB root,
    // its file, its code and its reference time.
    FitsBuilder(run.data + "/caldb/velkanor/zor/caldb.indx")
        .emptyPrimary()
        .table("CIF", {{"CAL_DIR", "70A", {}, dirs}, {"CAL_FILE", "40A", {}, files},
                       {"CAL_CNAM", "20A", {}, names}, {"REF_TIME", "1D", refTimes}});

    // ws.run is called directly so the observation is not written again after the index was built;
    // only vigfile goes through the CALDB.
    const RunResult r = run.ws.run(run.args({"vigfile=CALDB"}), kPosition, {{"CALDB", run.data + "/caldb"}});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> out = lines(r.out);
    EXPECT_GE(findLine(out, "INFO|src.ZORMKARF|calculateVigCorr : VIG File --> " + bcf + "vig_chosen.fits"), 0)
        << r.out;
    std::vector<double> expected;
    for (double e : run.obs.centres()) expected.push_back(run.obs.mirror(e) * run.obs.filter(e) * run.vignetting());
    expectColumnNear(readColumn(run.arf(), "SPECRESP", "SPECRESP"), expected);

    // The output splits the combined forms back into separate DATE and TIME keywords, keeping the
    // end's fraction of a second.
    const std::pair<const char*, std::string> keywords[] = {
        {"DATE-OBS", "2016-01-02"}, {"TIME-OBS", "16:12:05"}, {"DATE-END", "2016-01-02"}, {"TIME-END", "21:08:54.5"}};
    for (const auto& [name, value] : keywords) EXPECT_EQ(readKeyword(run.arf(), "SPECRESP", name), value) << name;
    expectChecksumsVerify(run.arf());
    expectFitsverifyClean(run.arf());
}

// A date that is no date ends the run at the keywords: no ARF is written.
TEST(Run, DateThatIsNoDateWritesNoArf) {
    // Status 1 and the marker ZORMISC in error.txt accompany the missing ARF.
    TaskRun run;
    run.obs.dateObs = "9999-99-99";
    const RunResult r = run.go();
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fileExists(run.arf()));
    // The report's line follows the prompts and the red colour on its line.
    EXPECT_NE(r.out.find("CRIT|src.ZORMKARF|readPhaKeyWords : Value '9999-99-99' of keyword DATE-OBS in " + run.data +
                         "/spectrum.pha File is not a real date: month 99 is not 1 to 12\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(run.ws.errorTxt(), "ZORMISC\n");
}

// stemout Y names the ARF after the spectrum, in the working directory, with
// the same clobber rule and the same ARF as a named output.
TEST(Run, StemoutNamesTheArfAfterTheSpectrum) {
    // The first go writes out.arf under its given name; its column is what both stemout runs must
    // reproduce.
    TaskRun run;
    ASSERT_EQ(run.go().status, 0);
    const std::vector<double> named = readColumn(run.arf(), "SPECRESP", "SPECRESP");
    struct Case {
        const char* clobber;
        const char* written;
    } cases[] = {{"Y", "spectrum.arf"}, {"N", "spectrum_copy.arf"}};
    // Order matters here: the Y case writes spectrum.arf, so the N case finds that name taken and
    // writes spectrum_copy.arf instead.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clobber);
        // outfile=ignored.arf is given to show that stemout overrides it.
        const RunResult r = run.go({"stemout=Y", "outfile=ignored.arf", std::string("clobber=") + c.clobber});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(readColumn(run.ws.inRun(c.written), "SPECRESP", "SPECRESP"), named);
        // The log names spectrum.arf in both cases, even when the file written is
        // spectrum_copy.arf.
        EXPECT_NE(r.out.find("INFO|src.ZORMKARF|writeOutputFile : writing output file: spectrum.arf\n"),
                  std::string::npos)
            << r.out;
        // The table shows no output name: none was read.
        EXPECT_NE(r.out.find("INFO|condisplay|Output File\t\t: \n"), std::string::npos) << r.out;
        EXPECT_FALSE(fileExists(run.ws.inRun("ignored.arf")));
        EXPECT_FALSE(fileExists(run.data + "/spectrum.arf"));  // not beside the spectrum
    }
    // clobber N never replaces: a second run finds spectrum_copy.arf taken.
    const std::string before = readText(run.ws.inRun("spectrum_copy.arf"));
    // This third run fails with status 1, logs a creation error, and leaves the earlier copy byte
    // for byte as it was.
    const RunResult again = run.go({"stemout=Y", "clobber=N"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.out.find("CRIT|src.ZORMKARF|writeOutputFile : Error creating file spectrum_copy.arf File\n"),
              std::string::npos)
        << again.out;
    EXPECT_EQ(readText(run.ws.inRun("spectrum_copy.arf")), before);
    EXPECT_EQ(run.ws.errorTxt(), "ZORMISC\n");
}
