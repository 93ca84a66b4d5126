/*
 * Tests the readers of tabulated calibration curves, of an input ARF and of CALDB index lookups,
 * all of which work on the shared globals mkarf_param and mkarf_global. Each fixture resets both
 * globals, points one file-name parameter at a FITS file that FitsBuilder writes under a temporary
 * directory, and sets an energy grid with setGrid before the reader runs. It then checks the
 * per-bin vector the reader filled, its return code (0 on success, 1 on failure) and the exact log
 * lines a LogCapture caught. Curves and CalibrationLookup are value-parameterised, so each TEST_P
 * runs once per reader described in their tables.
 */
#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "curves.h"
#include "rmf.h"
#include "vignetting.h"
#include "fixtures.h"
#include "chatter_table.h"
#include "logcapture.h"
#include "report_matcher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The field must hold at least kFileNameSize bytes; zeroing it first and copying at most
// kFileNameSize - 1 characters keeps it NUL-terminated, and longer text is cut short.
void setText(char* field, const std::string& text) {
    std::memset(field, 0, kFileNameSize);
    std::strncpy(field, text.c_str(), kFileNameSize - 1);
}

// The energy grid of a run, with its zeroed per-bin arrays.
void setGrid(const std::vector<double>& centres) {
    // energy and nrows are set before allocateBinArrays, which gives the per-bin arrays their
    // zeroed size; a test that checks an untouched vector, such as the seven zeros of the other
    // curve, relies on this.
    mkarf_global.energy = centres;
    mkarf_global.nrows = static_cast<int>(centres.size());
    allocateBinArrays();
}

// Tolerance is 1e-12 relative plus 1e-12 absolute: for an expected 40 it is 4.1e-11, and for an
// expected 0 it stays 1e-12; a size mismatch ends the check at once.
void expectNear(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(actual[k], expected[k], 1e-12 * (1.0 + std::abs(expected[k]))) << "bin " << k;
}

// The two readers of tabulated curves and what tells them apart.
struct CurveReader {
    // Function name, used in report prefixes, test names and PrintTo.
    const char* function;
    int (*run)();
    // Points into mkarf_param itself; the fixtures assign a fresh MkarfParam rather than replace
    // the object, so this address stays valid across tests.
    char* parameter;
    const char* extension;
    const char* valueColumn;
    // Member the reader fills; other names the vector the other reader fills, which must stay all
    // zeros.
    std::vector<double> MkarfGlobal::*target;
    std::vector<double> MkarfGlobal::*other;
    // Prefixes of the two progress lines; the file name and the record count are appended to them.
    const char* readingLine;
    const char* countLine;
};

// Lets gtest print a parameter by its function name.
void PrintTo(const CurveReader& reader, std::ostream* out) { *out << reader.function; }

// Mirror reader: EFFAREA extension with an AREA column, filling mirror_area.
const CurveReader kMirror{"readMirFile", readMirFile, mkarf_param.mirfile, "EFFAREA", "AREA",
                          &MkarfGlobal::mirror_area, &MkarfGlobal::filter_trans,
                          "reading MIRROR  file: ", "No. of Records in MIRROR File --> "};
// Filter reader: TRANSMISSION extension with a TRANSMIS column, filling filter_trans.
const CurveReader kFilter{"readTransmFile", readTransmFile, mkarf_param.transmfile,
                          "TRANSMISSION", "TRANSMIS", &MkarfGlobal::filter_trans,
                          &MkarfGlobal::mirror_area, "reading Input filter file: ",
                          "No. of Records in FILTER File --> "};

class Curves : public ::testing::TestWithParam<CurveReader> {
protected:
    // GetParam is usable in the constructor, so the reader's parameter already names curve.fits
    // when a test body starts; chatter 1 is the starting level.
    Curves() {
        mkarf_param = MkarfParam{};
        mkarf_global = MkarfGlobal{};
        mkarf_param.chatter = 1;
        setText(GetParam().parameter, "curve.fits");
    }
    const CurveReader& reader() const { return GetParam(); }
    // A curve table of the reader's kind, energies in eV.
    void writeCurve(const std::vector<double>& ev, const std::vector<double>& values,
                    const std::string& name = "curve.fits") const {
        // The ENERGY column carries the unit eV; the readers are expected to divide by 1000 to
        // match the keV grid.
        FitsBuilder(dir / name)
            .emptyPrimary()
            .table(reader().extension,
                   {{"ENERGY", "1D", ev, {}, "eV"}, {reader().valueColumn, "1D", values}});
    }
    // Reports take the form "function : message", the same form the log capture records.
    std::string report(const std::string& message) const {
        return std::string(reader().function) + " : " + message;
    }
    void expectReport(const std::string& message) const {
        expectLoggedReport(log, reader().function, message);
    }
    // Resolves the reader's pointer-to-member against the global, so the test reads the very
    // vector the reader wrote.
    std::vector<double>& target() const { return mkarf_global.*(reader().target); }

    // The tests write files as dir / name but pass bare names such as curve.fits and error.txt to
    // the readers and to remove.
    TempDir dir{true};
    LogCapture log;
};

// The name generator makes the test names end in readMirFile and readTransmFile.
INSTANTIATE_TEST_SUITE_P(MirrorAndFilter, Curves, ::testing::Values(kMirror, kFilter),
                         [](const auto& info) { return std::string(info.param.function); });

}  // namespace

TEST_P(Curves, MapsTheCurveOntoTheBinCentres) {
    // 1, 2, 3 keV with 10, 20, 40.
    writeCurve({1000.0, 2000.0, 3000.0}, {10.0, 20.0, 40.0});
    // Worked trace: 1.5 keV lies halfway between 10 and 20, giving 15, and 2.5 halfway between 20
    // and 40, giving 30; 0.5 and 3.5 lie outside and take the end values 10 and 40.
    setGrid({0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5});
    ASSERT_EQ(reader().run(), 0);
    expectNear(target(), {10.0, 10.0, 15.0, 20.0, 30.0, 40.0, 40.0});
    // The other reader's vector stays at seven zeros, so a reader touches only its own member.
    EXPECT_EQ(mkarf_global.*(reader().other), std::vector<double>(7, 0.0));
    EXPECT_FALSE(fileExists("error.txt"));
}

// Bins outside the table keep its end values, and one warning says how
// many and which range the table covers; bins at its ends lie inside. A
// table in no order covers the range between its least and greatest energy.
TEST_P(Curves, BinsOutsideTheTableAreCountedInOneWarning) {
    struct Case {
        const char* what;
        std::vector<double> ev;
        std::vector<double> grid;
        std::string warning;  // "" for none
    };
    // Shared tail of every expected warning; the range in front of it prints without trailing
    // zeros, as in "1.6 to 3".
    const std::string tail = " keV covered by " + std::string(reader().extension) + " Extension of curve.fits File: "
                             "they take the value at its nearer end";
    // In "below and above", 0.5 and 0.9 fall below 1 keV and 3.5 above 3 keV, while 1.0 and 3.0 at
    // the ends count as inside: 3 of 5. In "not ascending", the range 1 to 3 comes from the least
    // and greatest energy, so only 0.5 lies outside.
    const Case cases[] = {
        {"inside", {1000, 3000}, {1.0, 2.0, 3.0}, ""},
        {"below and above", {1000, 3000}, {0.5, 0.9, 1.0, 3.0, 3.5},
         "3 of 5 Energy Bins (2 below, 1 above) lie outside the 1 to 3" + tail},
        {"above only", {1600, 3000}, {2.0, 3.1}, "1 of 2 Energy Bins (0 below, 1 above) lie outside the 1.6 to 3" + tail},
        {"not ascending", {3000, 1000, 2000}, {0.5, 2.5}, "1 of 2 Energy Bins (1 below, 0 above) lie outside the 1 to 3" + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Values are all 1.0: only the warnings matter here, not the interpolated result.
        writeCurve(c.ev, std::vector<double>(c.ev.size(), 1.0));
        setGrid(c.grid);
        // Cleared per case so each case sees only its own warning.
        log.clear();
        ASSERT_EQ(reader().run(), 0);
        const std::vector<std::string> expected =
            c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{report(c.warning)};
        EXPECT_EQ(log.messages("WARN"), expected);
    }
}

TEST_P(Curves, TableEnergiesAreInElectronVolts) {
    // 1500 and 2500 eV become 1.5 and 2.5 keV, and 2.0 keV lies halfway, giving 50.
    writeCurve({1500.0, 2500.0}, {0.0, 100.0});
    setGrid({1.5, 2.0, 2.5});
    ASSERT_EQ(reader().run(), 0);
    expectNear(target(), {0.0, 50.0, 100.0});
}

TEST_P(Curves, SingleRowGivesEveryBinItsValue) {
    // With a single row there is nothing to interpolate: bins at 0.1 and 11 keV, far outside,
    // still get 0.75.
    writeCurve({2000.0}, {0.75});
    setGrid({0.1, 2.0, 11.0});
    ASSERT_EQ(reader().run(), 0);
    EXPECT_EQ(target(), (std::vector<double>{0.75, 0.75, 0.75}));
}

TEST_P(Curves, GzipCompressedTableIsReadBecauseTheFileIsOpenedReadOnly) {
    writeCurve({1000.0, 3000.0}, {10.0, 30.0}, "curve.fits.gz");
    // The parameter must follow the file name, because the fixture set it to curve.fits.
    setText(reader().parameter, "curve.fits.gz");
    setGrid({2.0});
    ASSERT_EQ(reader().run(), 0);
    expectNear(target(), {20.0});
}

TEST_P(Curves, TableWithoutRowsIsRefused) {
    // An empty table still has the right extension and columns, so the failure is the row count
    // alone.
    writeCurve({}, {});
    setGrid({1.0});
    EXPECT_EQ(reader().run(), 1);
    expectReport(std::string("No Records in ") + reader().extension +
                 " Extension of curve.fits File");
}

TEST_P(Curves, FailuresAreReportedWithTheirMessages) {
    const std::string value = reader().valueColumn;
    const std::string extension = reader().extension;
    struct Case {
        const char* what;
        std::vector<Column> columns;  // empty: no file at all
        std::string extname;
        std::string message;
    };
    // Messages are compared character for character, spacing included; the lower-case case fails
    // on ENERGY first, since that column is looked up before the value column, and the text cases
    // use 8A string columns where doubles are read.
    const std::vector<Case> cases = {
        {"no file", {}, "", "Error Opening curve.fits File (no such file)"},
        {"other extension", {{"ENERGY", "1D", {1000.0}}, {value, "1D", {1.0}}}, "CURVE",
         "Error Moving " + extension + " Extension in curve.fits File (no extension named " + extension + ")"},
        {"lower-case names", {{"energy", "1D", {1000.0}}, {"Area", "1D", {1.0}}}, extension,
         "Error Getting ENERGY Column Name in curve.fits File"},
        {"no value column", {{"ENERGY", "1D", {1000.0}}, {"VALUE", "1D", {1.0}}}, extension,
         "Error Getting " + value + "Column Name in curve.fits File"},
        {"text energies", {{"ENERGY", "8A", {}, {"1000"}}, {value, "1D", {1.0}}}, extension,
         "Error Reading ENERGColumn No.1 in curve.fits File"},
        {"text values", {{"ENERGY", "1D", {1000.0}}, {value, "8A", {}, {"1.0"}}}, extension,
         "Error Reading " + value + "Column No.2 in curve.fits File"},
    };
    setGrid({1.0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Files from the previous case are removed so a case with no columns really has no file to
        // open.
        std::remove("curve.fits");
        std::remove("error.txt");
        log.clear();
        if (!c.columns.empty()) FitsBuilder(dir / "curve.fits").emptyPrimary().table(c.extname, c.columns);
        EXPECT_EQ(reader().run(), 1);
        expectReport(c.message);
    }
}

TEST_P(Curves, ProgressLinesFollowTheChatterLevel) {
    writeCurve({1000.0, 2000.0, 3000.0}, {1.0, 2.0, 3.0});
    setGrid({1.0});
    // A three-row table makes the count line read 3; there are two spaces before the second arrow.
    const std::string reading = report(std::string(reader().readingLine) + "curve.fits");
    const std::string count = report(std::string(reader().countLine) + "3 in Extension  --> " +
                                     reader().extension);
    // The helper is given the chatter field and a callable that reruns the reader, and checks
    // which of the two lines appear at each level.
    expectLinesAtEachChatter(log, mkarf_param.chatter, [&] { return reader().run(); },
                             readingAndCountTable(reading, count));
}

TEST_P(Curves, ReadingLineComesOnlyAfterASuccessfulOpen) {
    mkarf_param.chatter = 2;
    setGrid({1.0});
    // With chatter 2 and no file, the open error is the only message, so the reading line is
    // logged only after the file opens.
    EXPECT_EQ(reader().run(), 1);
    EXPECT_EQ(log.messages(), std::vector<std::string>{report("Error Opening curve.fits File (no such file)")});
}

namespace {

class InputArf : public ::testing::Test {
protected:
    // Same reset as Curves, with the input ARF parameter pointing at in.arf.
    InputArf() {
        mkarf_param = MkarfParam{};
        mkarf_global = MkarfGlobal{};
        mkarf_param.chatter = 1;
        setText(mkarf_param.inarffile, "in.arf");
    }
    void writeArf(const std::vector<double>& lo, const std::vector<double>& hi,
                  const std::vector<double>& area, const std::string& name = "in.arf") const {
        // Edges are in keV, unlike the eV curve tables; SPECRESP names both the extension and the
        // area column.
        FitsBuilder(dir / name)
            .emptyPrimary()
            .table("SPECRESP", {{"ENERG_LO", "1D", lo, {}, "keV"},
                                {"ENERG_HI", "1D", hi, {}, "keV"},
                                {"SPECRESP", "1D", area, {}, "cm**2"}});
    }
    void expectReport(const std::string& message) const {
        expectLoggedReport(log, "readInArfFile", message);
    }

    TempDir dir{true};
    LogCapture log;
};

}  // namespace

TEST_F(InputArf, InterpolatesBetweenBinCentres) {
    // Bins 1-2 and 2-3 keV: centres 1.5 and 2.5.
    writeArf({1.0, 2.0}, {2.0, 3.0}, {100.0, 200.0});
    // Worked trace: centres are 1.5 and 2.5, so 2.0 gets 150, 2.5 gets 200 exactly, 1.2 below gets
    // 100 and 4.0 above gets 200.
    setGrid({1.2, 2.0, 2.5, 4.0});
    ASSERT_EQ(readInArfFile(), 0);
    expectNear(mkarf_global.inarf, {100.0, 150.0, 200.0, 200.0});
    EXPECT_EQ(mkarf_global.mirror_area, std::vector<double>(4, 0.0));
}

// The input ARF covers the range between its bin centres: outside it, as
// below 1.5 keV here, its end areas hold and a warning counts the bins.
TEST_F(InputArf, BinsOutsideItsCentresAreCountedInOneWarning) {
    writeArf({1.0, 2.0}, {2.0, 3.0}, {100.0, 200.0});
    setGrid({1.2, 2.0, 2.5, 4.0});
    ASSERT_EQ(readInArfFile(), 0);
    // Outside the centres means 1.2 below 1.5 and 4.0 above 2.5, even though 1.2 lies inside the
    // first bin's edges.
    EXPECT_EQ(log.messages("WARN"),
              std::vector<std::string>{"readInArfFile : 2 of 4 Energy Bins (1 below, 1 above) lie outside the 1.5 "
                                       "to 2.5 keV covered by SPECRESP Extension of in.arf File: they take the value "
                                       "at its nearer end"});
}

TEST_F(InputArf, ArfOnTheGridOfTheMatrixIsCopiedUnchanged) {
    // Irregular, contiguous single-precision bins and areas, as real files hold them.
    std::vector<double> lo, hi, area;
    double edge = 0.1;
    // Widths step through 0.01 to 0.028 keV with i % 7, and (i * 13) % 17 scatters the areas, so
    // no regular pattern hides an interpolation error.
    for (int i = 0; i < 60; ++i) {
        // Rounding through float makes each value exactly what the 1E columns store, so an exact
        // comparison of areas is possible.
        lo.push_back(static_cast<float>(edge));
        edge += 0.01 + 0.003 * (i % 7);
        hi.push_back(static_cast<float>(edge));
        area.push_back(static_cast<float>(50.0 + 7.31 * ((i * 13) % 17) + 0.001 * i));
    }
    FitsBuilder(dir / "grid.rmf")
        .emptyPrimary()
        .table("MATRIX", {{"ENERG_LO", "1E", lo}, {"ENERG_HI", "1E", hi}});
    FitsBuilder(dir / "in.arf")
        .emptyPrimary()
        .table("SPECRESP",
               {{"ENERG_LO", "1E", lo}, {"ENERG_HI", "1E", hi}, {"SPECRESP", "1E", area}});
    setText(mkarf_param.rmffile, "grid.rmf");
    // readRmfFile builds the grid from the matrix file in place of setGrid; readInArfFile must
    // come after it.
    ASSERT_EQ(readRmfFile(), 0);
    ASSERT_EQ(readInArfFile(), 0);
    // Exact equality: on its own grid the ARF's areas come back with no interpolation error.
    EXPECT_EQ(mkarf_global.inarf, area);
}

TEST_F(InputArf, SingleRowGivesEveryBinItsArea) {
    writeArf({1.0}, {2.0}, {42.0});
    setGrid({0.3, 1.5, 8.0});
    ASSERT_EQ(readInArfFile(), 0);
    EXPECT_EQ(mkarf_global.inarf, (std::vector<double>{42.0, 42.0, 42.0}));
}

TEST_F(InputArf, GzipCompressedArfIsReadBecauseTheFileIsOpenedReadOnly) {
    writeArf({1.0, 2.0}, {2.0, 3.0}, {100.0, 200.0}, "in.arf.gz");
    setText(mkarf_param.inarffile, "in.arf.gz");
    setGrid({2.0});
    ASSERT_EQ(readInArfFile(), 0);
    expectNear(mkarf_global.inarf, {150.0});
}

TEST_F(InputArf, ArfWithoutRowsIsRefused) {
    writeArf({}, {}, {});
    setGrid({1.0});
    EXPECT_EQ(readInArfFile(), 1);
    expectReport("No Records in SPECRESP Extension of in.arf File");
}

TEST_F(InputArf, FailuresAreReportedWithTheirMessages) {
    struct Case {
        const char* what;
        std::vector<Column> columns;  // empty: no file at all
        std::string extname;
        std::string message;
    };
    // Reusable good columns; each case drops or replaces one of them.
    const Column lo{"ENERG_LO", "1D", {1.0}}, hi{"ENERG_HI", "1D", {2.0}},
        area{"SPECRESP", "1D", {10.0}};
    // The column failures follow the reader's lookup order, lower edge, upper edge, area, and the
    // read failures give column numbers 1 to 3 in that order.
    const std::vector<Case> cases = {
        {"no file", {}, "", "Error Opening in.arf File (no such file)"},
        {"other extension", {lo, hi, area}, "EFFAREA",
         "Error Moving SPECRESP Extension in in.arf File (no extension named SPECRESP)"},
        {"no lower edge", {hi, area}, "SPECRESP",
         "Error Getting ENERG_LO Column Name in in.arf File"},
        {"no upper edge", {lo, area}, "SPECRESP",
         "Error Getting ENERG_HIColumn Name in in.arf File"},
        {"no area", {lo, hi, {"specresp", "1D", {10.0}}}, "SPECRESP",
         "Error Getting SPECRESPColumn Name in in.arf File"},
        {"text lower edge", {{"ENERG_LO", "8A", {}, {"1.0"}}, hi, area}, "SPECRESP",
         "Error Reading ENERG_LOColumn No.1 in in.arf File"},
        {"text upper edge", {lo, {"ENERG_HI", "8A", {}, {"2.0"}}, area}, "SPECRESP",
         "Error Reading ENERG_HIColumn No.2 in in.arf File"},
        {"text area", {lo, hi, {"SPECRESP", "8A", {}, {"10"}}}, "SPECRESP",
         "Error Reading SPECRESPColumn No.3 in in.arf File"},
    };
    setGrid({1.0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove("in.arf");
        std::remove("error.txt");
        log.clear();
        if (!c.columns.empty()) FitsBuilder(dir / "in.arf").emptyPrimary().table(c.extname, c.columns);
        EXPECT_EQ(readInArfFile(), 1);
        expectReport(c.message);
    }
}

TEST_F(InputArf, ProgressLinesFollowTheChatterLevel) {
    writeArf({1.0, 2.0}, {2.0, 3.0}, {100.0, 200.0});
    setGrid({1.0});
    const std::string reading = "readInArfFile : reading Input ARF file: in.arf";
    const std::string count =
        "readInArfFile : No. of Records in ARF File --> 2 in Extension  --> SPECRESP";
    expectLinesAtEachChatter(log, mkarf_param.chatter, [&] { return readInArfFile(); },
                             readingAndCountTable(reading, count));
}

// Every calibration reader asks the index for its file when its parameter
// reads CALDB in any letter case.
namespace {

// One index row: file name, its code name and its reference time in the same days as the MJD of
// the observation date.
struct IndexRow {
    std::string file;
    std::string code;
    double refTime;
};

// $CALDB/velkanor/zor/caldb.indx listing files under data/zor/bcf.
void writeIndex(const std::string& root, const std::vector<IndexRow>& rows) {
    // Every row gets data/zor/bcf as its directory, so all files named in the index live under
    // root/data/zor/bcf.
    std::filesystem::create_directories(root + "/velkanor/zor");
    std::filesystem::create_directories(root + "/data/zor/bcf");
    std::vector<std::string> dirs, files, codes;
    std::vector<double> times;
    for (const IndexRow& row : rows) {
        dirs.push_back("data/zor/bcf");
        files.push_back(row.file);
        codes.push_back(row.code);
        times.push_back(row.refTime);
    }
    FitsBuilder(root + "/velkanor/zor/caldb.indx")
        .emptyPrimary()
        .table("CIF", {{"CAL_DIR", "70A", {}, dirs},
                       {"CAL_FILE", "40A", {}, files},
                       {"CAL_CNAM", "20A", {}, codes},
                       {"REF_TIME", "1D", times}});
}

// One reader that looks files up through the index: its parameter, the code name it asks for and
// the prefix of the line it logs with the chosen path.
struct CalibrationReader {
    const char* function;
    int (*run)();
    char* parameter;
    const char* codeName;
    const char* lookupLine;
    // Writes a calibration file whose content marks it with `mark`.
    void (*write)(const std::string& path, double mark);
    // The mark the reader's result shows (grid bin 0 at 2 keV).
    double (*result)();
    // Maps a mark to the value result should return; identity except for the vignetting reader.
    double (*expected)(double mark);
};

void PrintTo(const CalibrationReader& reader, std::ostream* out) { *out << reader.function; }

double identity(double mark) { return mark; }

// Each writer builds the smallest file from which the mark can be read back at the single 2 keV
// bin.
const CalibrationReader kCalibrationReaders[] = {
    {"readRmfFile", readRmfFile, mkarf_param.rmffile, "RESPMAT", "RMF File --> ",
     [](const std::string& p, double mark) {
         // One bin from mark - 0.5 to mark + 0.5, so its centre, energy[0], is the mark itself.
         FitsBuilder(p).emptyPrimary().table(
             "MATRIX", {{"ENERG_LO", "1D", {mark - 0.5}}, {"ENERG_HI", "1D", {mark + 0.5}}});
     },
     [] { return mkarf_global.energy.at(0); }, identity},
    {"readMirFile", readMirFile, mkarf_param.mirfile, "EFFAREA", "MIRROR File --> ",
     [](const std::string& p, double mark) {
         // A single row, so every bin gets the mark whatever its energy.
         FitsBuilder(p).emptyPrimary().table("EFFAREA",
                                             {{"ENERGY", "1D", {1000.0}}, {"AREA", "1D", {mark}}});
     },
     [] { return mkarf_global.mirror_area.at(0); }, identity},
    {"readTransmFile", readTransmFile, mkarf_param.transmfile, "FTRANS", "FTrans File --> ",
     [](const std::string& p, double mark) {
         FitsBuilder(p).emptyPrimary().table(
             "TRANSMISSION", {{"ENERGY", "1D", {1000.0}}, {"TRANSMIS", "1D", {mark}}});
     },
     [] { return mkarf_global.filter_trans.at(0); }, identity},
    {"readInArfFile", readInArfFile, mkarf_param.inarffile, "SPECRESP", "Input ARF File --> ",
     [](const std::string& p, double mark) {
         FitsBuilder(p).emptyPrimary().table("SPECRESP", {{"ENERG_LO", "1D", {1.0}},
                                                          {"ENERG_HI", "1D", {2.0}},
                                                          {"SPECRESP", "1D", {mark}}});
     },
     [] { return mkarf_global.inarf.at(0); }, identity},
    // On axis at 2 keV with PAR1 1: 1 - θ² (PAR0 + PAR2); θ = 1 arcmin, PAR0 = mark / 100.
    {"calculateVigCorr", calculateVigCorr, mkarf_param.vigfile, "VIG", "VIG File --> ",
     [](const std::string& p, double mark) {
         // Worked trace for mark 3: PAR0 is 0.03, and with θ = 1 and PAR2 = 0 the correction is 1
         // - 1 × 0.03 = 0.97.
         FitsBuilder(p).emptyPrimary().table(
             "VIG_COEF", {{"PAR0", "1D", {mark / 100.0}}, {"PAR1", "1D", {1.0}}, {"PAR2", "1D", {0.0}}});
     },
     [] { return mkarf_global.vig_corr.at(0); }, [](double mark) { return 1.0 - mark / 100.0; }},
};

class CalibrationLookup : public ::testing::TestWithParam<CalibrationReader> {
protected:
    CalibrationLookup() {
        mkarf_param = MkarfParam{};
        mkarf_global = MkarfGlobal{};
        mkarf_param.chatter = 0;
        // Observation time for the validity choice; offset_arcmin feeds θ in the vignetting
        // correction.
        std::strcpy(mkarf_global.date_obs, "2016-03-15");  // MJD 57462
        std::strcpy(mkarf_global.time_obs, "00:00:00");
        mkarf_global.offset_arcmin = 1.0;
        setGrid({2.0});
        // The lookup finds the index under $CALDB, so each test points it at its own root.
        setenv("CALDB", root.c_str(), 1);
    }
    const CalibrationReader& reader() const { return GetParam(); }
    std::string calFile(const std::string& name) const { return root + "/data/zor/bcf/" + name; }

    TempDir dir{true};
    // Initialised from dir, which is declared first; members are built in declaration order, so
    // dir must stay above root.
    std::string root = dir / "caldb";
    LogCapture log;
};

INSTANTIATE_TEST_SUITE_P(Readers, CalibrationLookup, ::testing::ValuesIn(kCalibrationReaders),
                         [](const auto& info) { return std::string(info.param.function); });

}  // namespace

TEST_P(CalibrationLookup, UsesTheFileValidAtTheObservationAndKeepsItsPath) {
    // Expected choice for MJD 57462: old and valid both precede it and valid, the later, wins;
    // future is after it, and other, though nearer, has the wrong code.
    writeIndex(root, {{"old.fits", reader().codeName, 57000.0},
                      {"valid.fits", reader().codeName, 57400.0},
                      {"future.fits", reader().codeName, 57500.0},
                      {"other.fits", "OTHER", 57450.0}});
    // Mark 7 on every wrong file and 3 on the right one, so the result tells which file was read.
    for (const char* name : {"old.fits", "future.fits", "other.fits"}) reader().write(calFile(name), 7.0);
    reader().write(calFile("valid.fits"), 3.0);

    for (const char* spelling : {"CALDB", "caldb", "Caldb"}) {
        SCOPED_TRACE(spelling);
        // Set again on each pass because a successful run overwrites the parameter with the full
        // path.
        setText(reader().parameter, spelling);
        log.clear();
        ASSERT_EQ(reader().run(), 0);
        EXPECT_EQ(std::string(reader().parameter), calFile("valid.fits"));
        EXPECT_DOUBLE_EQ(reader().result(), reader().expected(3.0));
        // Logged at chatter 0 too.
        EXPECT_TRUE(log.contains(std::string(reader().function) + " : " + reader().lookupLine +
                                 calFile("valid.fits")));
    }
}

TEST_P(CalibrationLookup, FailedLookupEndsTheStepWithoutAReportOfItsOwn) {
    // Without CALDB the lookup fails; the step must return 1 and add no CRIT report of its own.
    unsetenv("CALDB");
    setText(reader().parameter, "CALDB");
    EXPECT_EQ(reader().run(), 1);
    for (const std::string& message : log.messages("CRIT"))
        EXPECT_EQ(message.rfind("GetCaldbFileName : ", 0), 0u) << message;
    EXPECT_EQ(log.messages("CRIT").size(), 1u);
    // The error file holds the single code ZORMISC, and the parameter keeps its CALDB text.
    EXPECT_EQ(readText("error.txt"), "ZORMISC\n");
    EXPECT_EQ(std::string(reader().parameter), "CALDB");
}

TEST_P(CalibrationLookup, NoValidFileIsTheLookupsFailure) {
    // The only candidate is valid from 57500, after the observation, so no file qualifies.
    writeIndex(root, {{"future.fits", reader().codeName, 57500.0}});
    setText(reader().parameter, "CALDB");
    EXPECT_EQ(reader().run(), 1);
    // The message names the code, the observation's date and time and the index path.
    EXPECT_EQ(log.messages("CRIT"),
              std::vector<std::string>{std::string("GetCaldbFileName : No CALDB File of ") +
                                       reader().codeName + " valid before " + mkarf_global.date_obs +
                                       " " + mkarf_global.time_obs + " in " + root +
                                       "/velkanor/zor/caldb.indx File"});
    EXPECT_EQ(readText("error.txt"), "ZORMISC\n");
    EXPECT_EQ(std::string(reader().parameter), "CALDB");
}
