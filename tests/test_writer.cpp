/*
 * Tests writeOutputFile, which writes the bins and areas in mkarf_global to an ARF. The ARF is an
 * empty primary HDU plus a SPECRESP binary table of single-precision columns, followed by
 * observation keywords, optional history and checksums in both HDUs. The fixture resets both
 * globals and sets three bins, observation times and pointing, with clobber Y and outfile spec.arf
 * as defaults that tests change through setParam. Each test calls writeOutputFile, reads the
 * result back through the FITS helpers or CFITSIO, and checks the directory listing so that only
 * the expected files remain.
 */
#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "writer.h"
#include "fixtures.h"
#include "chatter_table.h"
#include "logcapture.h"
#include "record_field.h"
#include "report_matcher.h"
#include "run.h"

#include <fitsio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Returns the first card of that name or nullptr, so for repeated names such as HISTORY only the
// first is seen.
const HeaderCard* find(const std::vector<HeaderCard>& all, const std::string& name) {
    for (const HeaderCard& c : all)
        if (c.name == name) return &c;
    return nullptr;
}

// Lists only the direct entries of the directory, not their contents; tests compare the whole set
// to show that no temporary or partial file was left.
std::set<std::string> entries(const std::string& directory) {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        out.insert(entry.path().filename().string());
    return out;
}

class Writer : public ::testing::Test {
protected:
    // The three bins are contiguous: each ENERG_HI equals the next ENERG_LO.
    Writer() {
        mkarf_param = MkarfParam{};
        mkarf_global = MkarfGlobal{};
        mkarf_param.chatter = 1;
        setParam(mkarf_param.clobber, "Y");
        setParam(mkarf_param.outfile, "spec.arf");
        MkarfGlobal& g = mkarf_global;
        g.nrows = 3;
        g.energ_lo = {0.1, 0.2, 0.35};
        g.energ_hi = {0.2, 0.35, 0.5};
        g.arf = {12.5, 100.1, 3.0e-3};
        std::strcpy(g.date_obs, "2016-03-15");
        std::strcpy(g.time_obs, "01:02:03.5");
        std::strcpy(g.date_end, "2016-03-16");
        std::strcpy(g.time_end, "23:59:59");
        g.tstart = 195613323.5;
        g.tstop = 195786000.25;
        g.ra_pnt = 187.27791;
        g.dec_pnt = -2.05239;
    }
    // Zeroes the whole array before copying, so a shorter value keeps no bytes of a longer earlier
    // one. A failed copy ends only this helper, as any gtest ASSERT in a void function does.
    template <std::size_t N>
    static void setParam(char (&field)[N], const std::string& text) {
        std::memset(field, 0, N);
        ASSERT_TRUE(copyToField(field, text)) << text;
    }
    void expectReport(const std::string& message) const {
        expectLoggedReport(log, "writeOutputFile", message);
    }

    TempDir dir{true};
    LogCapture log;
};

std::vector<double> asFloats(const std::vector<double>& values) {
    std::vector<double> out;
    for (double v : values) out.push_back(static_cast<float>(v));
    return out;
}

}  // namespace

TEST_F(Writer, WritesTheBinsAsSinglePrecisionColumns) {
    ASSERT_EQ(writeOutputFile(), 0);
    const MkarfGlobal& g = mkarf_global;
    EXPECT_EQ(readColumn("spec.arf", "SPECRESP", "ENERG_LO"), asFloats(g.energ_lo));
    EXPECT_EQ(readColumn("spec.arf", "SPECRESP", "ENERG_HI"), asFloats(g.energ_hi));
    EXPECT_EQ(readColumn("spec.arf", "SPECRESP", "SPECRESP"), asFloats(g.arf));

    const auto header = headerCards("spec.arf", 2);
    // TFORM and TUNIT values are quoted strings padded to eight characters, as FITS writes short
    // strings.
    const std::vector<std::pair<std::string, std::string>> structure = {
        {"XTENSION", "'BINTABLE'"}, {"NAXIS2", "3"},          {"TFIELDS", "3"},
        {"TTYPE1", "'ENERG_LO'"},   {"TFORM1", "'1E      '"}, {"TUNIT1", "'keV     '"},
        {"TTYPE2", "'ENERG_HI'"},   {"TFORM2", "'1E      '"}, {"TUNIT2", "'keV     '"},
        {"TTYPE3", "'SPECRESP'"},   {"TFORM3", "'1E      '"}, {"TUNIT3", "'cm**2   '"},
        {"EXTNAME", "'SPECRESP'"}};
    for (const auto& [name, value] : structure) {
        const HeaderCard* card = find(header, name);
        ASSERT_NE(card, nullptr) << name;
        EXPECT_EQ(card->value, value) << name;
    }
    // A successful write leaves no error report and logs nothing at CRIT.
    EXPECT_FALSE(fileExists("error.txt"));
    EXPECT_TRUE(log.messages("CRIT").empty());
}

TEST_F(Writer, ExtensionCarriesTheTenKeywordsThenTheChecksums) {
    ASSERT_EQ(writeOutputFile(), 0);
    const auto header = headerCards("spec.arf", 2);
    const auto all = cardNames(header);
    const auto extname = std::find(all.begin(), all.end(), "EXTNAME");
    ASSERT_NE(extname, all.end());
    // Nothing but the ten keywords and the checksums follows the table structure.
    const std::vector<std::string> after(extname + 1, all.end());
    EXPECT_EQ(after, (std::vector<std::string>{"TELESCOP", "INSTRUME", "DATE-OBS", "TIME-OBS",
                                               "DATE-END", "TIME-END", "TSTART", "TSTOP",
                                               "RA_PNT", "DEC_PNT", "CHECKSUM", "DATASUM"}));
    struct Expected {
        const char* name;
        std::string value;
        const char* comment;
    };
    const std::vector<Expected> texts = {{"TELESCOP", "VELKANOR", "Mission Name"},
                                         {"INSTRUME", "ZOR", "Instrument Name"},
                                         {"DATE-OBS", "2016-03-15", "observation start date"},
                                         {"TIME-OBS", "01:02:03.5", "observation start time"},
                                         {"DATE-END", "2016-03-16", "observation end date"},
                                         {"TIME-END", "23:59:59", "observation end time"}};
    for (const Expected& e : texts) {
        EXPECT_EQ(readKeyword("spec.arf", "SPECRESP", e.name), e.value) << e.name;
        EXPECT_EQ(find(header, e.name)->comment, e.comment) << e.name;
    }
    struct Number {
        const char* name;
        double value;
        const char* comment;
    };
    const MkarfGlobal& g = mkarf_global;
    for (const Number& n : {Number{"TSTART", g.tstart, "start time"}, Number{"TSTOP", g.tstop, "end time"},
                            Number{"RA_PNT", g.ra_pnt, "RA Object"},
                            Number{"DEC_PNT", g.dec_pnt, "DEC Object"}}) {
        // Exact equality means the card's text must carry enough digits to give back the same
        // double, e.g. 195786000.25.
        EXPECT_EQ(std::stod(find(header, n.name)->value), n.value) << n.name;
        EXPECT_EQ(find(header, n.name)->comment, n.comment) << n.name;
    }
}

TEST_F(Writer, BothHeadersCarryChecksumsThatVerify) {
    ASSERT_EQ(writeOutputFile(), 0);
    fitsfile* file = nullptr;
    int status = 0, hdus = 0;
    ASSERT_EQ(fits_open_file(&file, "spec.arf", READONLY, &status), 0);
    fits_get_num_hdus(file, &hdus, &status);
    EXPECT_EQ(hdus, 2);
    // Both the primary HDU and the table must carry checksums that match their content, so editing
    // a header after the sums are written would fail here.
    for (int hdu = 1; hdu <= hdus; ++hdu) {
        int dataOk = 0, hduOk = 0;
        fits_movabs_hdu(file, hdu, nullptr, &status);
        fits_verify_chksum(file, &dataOk, &hduOk, &status);
        EXPECT_EQ(dataOk, 1) << "DATASUM of HDU " << hdu;
        EXPECT_EQ(hduOk, 1) << "CHECKSUM of HDU " << hdu;
    }
    long naxis = -1;
    fits_movabs_hdu(file, 1, nullptr, &status);
    fits_read_key(file, TLONG, "NAXIS", &naxis, nullptr, &status);
    // The primary HDU holds no image.
    EXPECT_EQ(naxis, 0);
    fits_close_file(file, &status);
    EXPECT_EQ(status, 0);

    const auto primary = cardNames(headerCards("spec.arf", 1));
    ASSERT_GE(primary.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(primary.end() - 2, primary.end()),
              (std::vector<std::string>{"CHECKSUM", "DATASUM"}));
}

TEST_F(Writer, OutputPassesFitsverifyWithoutErrors) {
    // Runs fitsverify on a three-row table and on an empty one, so a table with NAXIS2 = 0 must be
    // valid too.
    for (int rows : {3, 0}) {
        SCOPED_TRACE(rows);
        mkarf_global.nrows = rows;
        ASSERT_EQ(writeOutputFile(), 0);
        RunOptions options;
        options.program = "/usr/bin/fitsverify";
        options.args = {"spec.arf"};
        const RunResult result = runProgram(options);
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_NE(result.out.find("0 error(s)"), std::string::npos) << result.out;
    }
}

// The history a run of ReadParam and the readers would leave behind.
void setHistory(const char* flag) {
    // Sets the history flag and the records that become HISTORY cards: each values_read pair in
    // order, then each calibration_used pair.
    std::strcpy(mkarf_param.history, flag);
    std::strcpy(mkarf_param.phafile, "obs/spec.pha[SPECTRUM]");
    mkarf_param.values_read = {{"phafile", "obs/spec.pha[SPECTRUM]"}, {"outfile", "spec.arf"},
                               {"chatter", "2"}, {"history", flag}};
    mkarf_global.calibration_used = {{"RESPMAT", "/cal/rmf.fits"}, {"VIG", "vig.fits[1]"}};
}

TEST_F(Writer, HistoryYCarriesCreatorPhafileAndTheRecordsBeforeTheChecksums) {
    setHistory("Y");
    ASSERT_EQ(writeOutputFile(), 0);
    const auto header = headerCards("spec.arf", 2);
    const auto all = cardNames(header);
    const auto dec = std::find(all.begin(), all.end(), "DEC_PNT");
    ASSERT_NE(dec, all.end());
    // Seven HISTORY cards: one for the program, four for values_read and two for calibration_used;
    // CHECKSUM and DATASUM stay last.
    EXPECT_EQ(std::vector<std::string>(dec + 1, all.end()),
              (std::vector<std::string>{"CREATOR", "PHAFILE", "HISTORY", "HISTORY", "HISTORY", "HISTORY",
                                        "HISTORY", "HISTORY", "HISTORY", "CHECKSUM", "DATASUM"}));
    EXPECT_EQ(readKeyword("spec.arf", "SPECRESP", "CREATOR"), std::string("zormkarf ") + ZORMKARF_VERSION_TEXT);
    EXPECT_EQ(readKeyword("spec.arf", "SPECRESP", "PHAFILE"), "obs/spec.pha[SPECTRUM]");
    EXPECT_EQ(historyTexts(header),
              (std::vector<std::string>{std::string("zormkarf ") + ZORMKARF_VERSION_TEXT,
                                        "phafile = obs/spec.pha[SPECTRUM]", "outfile = spec.arf", "chatter = 2",
                                        "history = Y", "calibration RESPMAT = /cal/rmf.fits",
                                        "calibration VIG = vig.fits[1]"}));
    // Only the extension carries them.
    for (const char* name : {"CREATOR", "PHAFILE", "HISTORY"})
        EXPECT_EQ(find(headerCards("spec.arf", 1), name), nullptr) << name;
    expectChecksumsVerify("spec.arf");
}

// With history N, none of CREATOR, PHAFILE or HISTORY is written, so both headers must match, card
// for card, a file built here with plain CFITSIO calls.
TEST_F(Writer, HistoryNWritesTheHeaderOfAFileBuiltWithoutIt) {
    setHistory("N");
    ASSERT_EQ(writeOutputFile(), 0);
    // The same table and keywords written here, step by step.
    const MkarfGlobal& g = mkarf_global;
    int status = 0;
    fitsfile* file = nullptr;
    // The leading '!' lets CFITSIO overwrite an existing reference.fits.
    fits_create_file(&file, "!reference.fits", &status);
    char* names[] = {const_cast<char*>("ENERG_LO"), const_cast<char*>("ENERG_HI"), const_cast<char*>("SPECRESP")};
    char* forms[] = {const_cast<char*>("1E"), const_cast<char*>("1E"), const_cast<char*>("1E")};
    char* units[] = {const_cast<char*>("keV"), const_cast<char*>("keV"), const_cast<char*>("cm**2")};
    // The file is new and empty, so CFITSIO creates the empty primary HDU before appending this
    // table.
    fits_create_tbl(file, BINARY_TBL, g.nrows, 3, names, forms, units, "SPECRESP", &status);
    const std::pair<const char*, const char*> texts[] = {
        {"TELESCOP", "VELKANOR"},    {"INSTRUME", "ZOR"},          {"DATE-OBS", "2016-03-15"},
        {"TIME-OBS", "01:02:03.5"}, {"DATE-END", "2016-03-16"}, {"TIME-END", "23:59:59"}};
    const char* textComments[] = {"Mission Name",           "Instrument Name",      "observation start date",
                                  "observation start time", "observation end date", "observation end time"};
    for (std::size_t k = 0; k < std::size(texts); ++k)
        fits_write_key(file, TSTRING, texts[k].first, const_cast<char*>(texts[k].second), textComments[k], &status);
    const std::pair<const char*, double> numbers[] = {
        {"TSTART", 195613323.5}, {"TSTOP", 195786000.25}, {"RA_PNT", 187.27791}, {"DEC_PNT", -2.05239}};
    const char* numberComments[] = {"start time", "end time", "RA Object", "DEC Object"};
    for (std::size_t k = 0; k < std::size(numbers); ++k) {
        double value = numbers[k].second;
        fits_write_key(file, TDOUBLE, numbers[k].first, &value, numberComments[k], &status);
    }
    // Checksums are written last in each HDU, after every other card, matching the order the first
    // file is held to.
    for (int hdu = 1; hdu <= 2; ++hdu) {
        fits_movabs_hdu(file, hdu, nullptr, &status);
        fits_write_chksum(file, &status);
    }
    fits_close_file(file, &status);
    ASSERT_EQ(status, 0);

    for (int hdu = 1; hdu <= 2; ++hdu) {
        SCOPED_TRACE(hdu);
        const auto written = headerCards("spec.arf", hdu);
        const auto reference = headerCards("reference.fits", hdu);
        ASSERT_EQ(cardNames(written), cardNames(reference));
        for (std::size_t i = 0; i < written.size(); ++i) {
            // Checksum values are left out of the comparison; their names and positions are still
            // compared through cardNames.
            if (written[i].name == "CHECKSUM" || written[i].name == "DATASUM") continue;
            EXPECT_EQ(written[i].value, reference[i].value) << written[i].name;
            EXPECT_EQ(written[i].comment, reference[i].comment) << written[i].name;
        }
    }
}

TEST_F(Writer, LongValuesContinueAndEveryHistoryTextFitsItsCard) {
    // A spectrum's name of 150 characters, a quote and bytes outside
    // printable ASCII among them; a parameter value of 200 characters.
    const std::string longName = "obs/" + std::string(120, 'p') + "/it's caf\xc3\xa9\t" + std::string(14, 'q') + ".pha";
    const std::string longValue = std::string(100, 'a') + " & " + std::string(97, 'b');
    setHistory("Y");
    std::strcpy(mkarf_param.phafile, longName.c_str());
    mkarf_param.values_read = {{"phafile", longName}, {"rmffile", longValue}, {"outfile", ""}};
    mkarf_global.calibration_used = {};
    ASSERT_EQ(writeOutputFile(), 0);

    // Bytes outside printable ASCII are written as \xHH in upper-case hex: the tab becomes \x09
    // and é's two bytes become \xC3\xA9, while the quote is kept as it is.
    const std::string readable = "obs/" + std::string(120, 'p') + "/it's caf\\xC3\\xA9\\x09" + std::string(14, 'q') + ".pha";
    fitsfile* file = nullptr;
    int status = 0;
    char* phafile = nullptr;
    fits_open_file(&file, "spec.arf", READONLY, &status);
    fits_movnam_hdu(file, BINARY_TBL, const_cast<char*>("SPECRESP"), 0, &status);
    // fits_read_key_longstr joins the continued cards, so the whole value is compared; LONGSTRN
    // announces that convention.
    fits_read_key_longstr(file, "PHAFILE", &phafile, nullptr, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(std::string(phafile), readable);
    fits_free_memory(phafile, &status);
    fits_close_file(file, &status);
    EXPECT_EQ(readKeyword("spec.arf", "SPECRESP", "LONGSTRN"), "OGIP 1.0");

    const std::vector<std::string> texts = historyTexts(headerCards("spec.arf", 2));
    // No history text may exceed 72 characters, so long records are split over several cards.
    for (const std::string& text : texts) EXPECT_LE(text.size(), 72u) << text;
    EXPECT_EQ(texts.size(), 1u + 3u + 4u + 1u);  // the program, 3 + 4 cards of the long values, outfile
    // An empty value leaves the card as "outfile =" with nothing after the sign.
    EXPECT_EQ(texts.back(), "outfile =");
    // historyRecords joins the split cards back together, showing that nothing is lost in the
    // splitting.
    EXPECT_EQ(historyRecords(texts),
              (std::vector<std::pair<std::string, std::string>>{{std::string("zormkarf ") + ZORMKARF_VERSION_TEXT, ""},
                                                                {"phafile", readable},
                                                                {"rmffile", longValue},
                                                                {"outfile", ""}}));

    RunOptions options;
    options.program = "/usr/bin/fitsverify";
    options.args = {"spec.arf"};
    const RunResult result = runProgram(options);
    // Unlike the plain fitsverify test, warnings must be zero as well.
    EXPECT_NE(result.out.find("0 warning(s) and 0 error(s)"), std::string::npos) << result.out;
}

TEST_F(Writer, OutputNameFollowsClobber) {
    struct Case {
        const char* clobber;
        const char* outfile;
        const char* written;  // relative to the working directory
    };
    // Clobber N inserts _copy before the last '.' of the whole path, in either letter case. In
    // ../spec that dot is the first character, which gives ._copy./spec, a file in the directory
    // created below. Clobber Y keeps the name.
    const std::vector<Case> cases = {
        {"N", "spec.arf", "spec_copy.arf"},
        {"n", "spec.old.arf", "spec.old_copy.arf"},
        // The last "." may stand in the directory part.
        {"N", "../spec", "._copy./spec"},
        {"Y", "spec.arf", "spec.arf"},
        {"y", "sub/spec.pha.arf", "sub/spec.pha.arf"},
    };
    std::filesystem::create_directory("._copy.");
    std::filesystem::create_directory("sub");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outfile);
        setParam(mkarf_param.clobber, c.clobber);
        setParam(mkarf_param.outfile, c.outfile);
        ASSERT_EQ(writeOutputFile(), 0);
        EXPECT_EQ(readColumn(c.written, "SPECRESP", "SPECRESP"), asFloats(mkarf_global.arf));
    }
    // Nothing else was left behind.
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"spec_copy.arf", "spec.old_copy.arf",
                                                          "._copy.", "spec.arf", "sub"}));
    EXPECT_EQ(entries(dir / "._copy."), std::set<std::string>{"spec"});
    EXPECT_EQ(entries(dir / "sub"), std::set<std::string>{"spec.pha.arf"});
}

TEST_F(Writer, ClobberNLeavesTheNamedFileAlone) {
    writeText("spec.arf", "the original");
    setParam(mkarf_param.clobber, "N");
    ASSERT_EQ(writeOutputFile(), 0);
    EXPECT_EQ(readText("spec.arf"), "the original");
    EXPECT_EQ(readColumn("spec_copy.arf", "SPECRESP", "ENERG_LO"), asFloats(mkarf_global.energ_lo));
}

// The _copy name already exists, so creation fails with 1, the earlier copy keeps its content and
// only error.txt is added.
TEST_F(Writer, ClobberNWithAnExistingCopyFailsAtCreation) {
    writeText("spec_copy.arf", "an earlier copy");
    setParam(mkarf_param.clobber, "N");
    EXPECT_EQ(writeOutputFile(), 1);
    expectReport("Error creating file spec_copy.arf File");
    EXPECT_EQ(readText("spec_copy.arf"), "an earlier copy");
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"spec_copy.arf", "error.txt"}));
}

// Clobber Y replaces the earlier file in place, leaving no copy or leftover beside it.
TEST_F(Writer, ClobberYReplacesAnExistingFile) {
    writeText("spec.arf", "an earlier run");
    ASSERT_EQ(writeOutputFile(), 0);
    EXPECT_EQ(readColumn("spec.arf", "SPECRESP", "SPECRESP"), asFloats(mkarf_global.arf));
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"spec.arf"});
}

// A write that fails after the file was created leaves neither a partial ARF
// nor a temporary file, and the file it would have replaced is intact.
TEST_F(Writer, FailedWriteKeepsThePreviousFileAndLeavesNothingBehind) {
    struct Case {
        const char* what;
        // The captureless lambdas in the table convert to this plain function pointer.
        void (*spoil)(MkarfGlobal&);
        std::string message;
    };
    // A negative row count fails when the table is created. A vector shorter than nrows fails the
    // write of its own column, numbered col1 to col3 in table order.
    const std::vector<Case> cases = {
        {"negative row count", [](MkarfGlobal& g) { g.nrows = -1; },
         "Error creating table in  spec.arf File"},
        {"short lower edges", [](MkarfGlobal& g) { g.energ_lo.pop_back(); },
         "Error writing col1 in spec.arf File"},
        {"short upper edges", [](MkarfGlobal& g) { g.energ_hi.clear(); },
         "Error writing col2 in spec.arf File"},
        {"short areas", [](MkarfGlobal& g) { g.arf.resize(1); },
         "Error writing col3 in spec.arf File"},
    };
    // Each case restores the good globals before spoiling one field, so only that one fault is
    // present.
    const MkarfGlobal good = mkarf_global;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeText("spec.arf", "the previous ARF");
        std::remove("error.txt");
        log.clear();
        mkarf_global = good;
        c.spoil(mkarf_global);
        EXPECT_EQ(writeOutputFile(), 1);
        expectReport(c.message);
        EXPECT_EQ(readText("spec.arf"), "the previous ARF");
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"spec.arf", "error.txt"}));
    }
}

TEST_F(Writer, NameWithoutADotGivesNoNameAndWritesNothing) {
    struct Case {
        const char* outfile;
        const char* reason;  // logged before the driver's warning
    } cases[] = {{"spec", "writeOutputFile : Output name 'spec' has no '.', before which clobber=N puts "
                          "_copy: give a name such as spec.arf, or clobber=Y"},
                 {"", "writeOutputFile : No output name given: give outfile=name.arf, or stemout=Y"}};
    setParam(mkarf_param.clobber, "N");
    mkarf_param.chatter = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outfile);
        log.clear();
        setParam(mkarf_param.outfile, c.outfile);
        // kNoOutputName is returned instead of 1, nothing at all is created, not even error.txt,
        // and the reason is logged at ERROR.
        EXPECT_EQ(writeOutputFile(), kNoOutputName);
        EXPECT_TRUE(entries(dir.path()).empty());
        EXPECT_EQ(log.messages("ERROR"), std::vector<std::string>{c.reason});
    }
}

// stemout Y: the spectrum's file name, without its directory and with its
// last extension replaced by .arf, in the working directory; the clobber
// rule applies to that name as to a given one.
TEST_F(Writer, StemoutDerivesTheNameFromTheSpectrum) {
    // The directory is dropped even when it holds dots or spaces. Only the last extension is
    // replaced, so src.grp.pha gives src.grp.arf, and a name without a dot gets .arf appended.
    // .hidden keeps its leading dot as part of the name. The progress line shows the derived name
    // before clobber N adds _copy.
    struct Case {
        const char* phafile;
        const char* clobber;
        const char* named;    // in the progress line
        const char* written;  // after the clobber rule
    } cases[] = {{"spec.pha", "Y", "spec.arf", "spec.arf"},
                 {"/data/obs 7/src.pi", "Y", "src.arf", "src.arf"},
                 {"../obs.v2/src.grp.pha", "Y", "src.grp.arf", "src.grp.arf"},
                 {"spectrum", "Y", "spectrum.arf", "spectrum.arf"},
                 {"dir.d/spectrum", "N", "spectrum.arf", "spectrum_copy.arf"},
                 {".hidden", "Y", ".hidden.arf", ".hidden.arf"},
                 {"spec.pha", "N", "spec.arf", "spec_copy.arf"}};
    setParam(mkarf_param.stemout, "Y");
    setParam(mkarf_param.outfile, "");
    mkarf_param.chatter = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phafile);
        // Removing the expected output first makes each case create its file anew, so clobber N
        // writes the _copy name instead of failing on a copy left by an earlier case.
        std::filesystem::remove_all(dir.path() + "/" + c.written);
        log.clear();
        setParam(mkarf_param.phafile, c.phafile);
        setParam(mkarf_param.clobber, c.clobber);
        ASSERT_EQ(writeOutputFile(), 0);
        EXPECT_EQ(readColumn(c.written, "SPECRESP", "SPECRESP"), asFloats(mkarf_global.arf));
        EXPECT_EQ(log.messages("INFO"),
                  std::vector<std::string>{std::string("writeOutputFile : writing output file: ") + c.named});
    }
}

TEST_F(Writer, UncreatableNamesFailAtCreation) {
    struct Case {
        const char* clobber;
        const char* outfile;
        std::string message;
    };
    std::filesystem::create_directory("taken.arf");
    // taken.arf is a directory, so even clobber Y cannot create it. An empty outfile with clobber
    // Y is tried as a file name and fails, whereas with clobber N the name check returns
    // kNoOutputName.
    const std::vector<Case> cases = {
        {"Y", "missing/spec.arf", "Error creating file missing/spec.arf File"},
        {"N", "missing/spec.arf", "Error creating file missing/spec_copy.arf File"},
        {"Y", "", "Error creating file  File"},
        {"Y", "taken.arf", "Error creating file taken.arf File"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outfile);
        std::remove("error.txt");
        log.clear();
        setParam(mkarf_param.clobber, c.clobber);
        setParam(mkarf_param.outfile, c.outfile);
        EXPECT_EQ(writeOutputFile(), 1);
        expectReport(c.message);
        // No missing/ directory is made for the output.
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"taken.arf", "error.txt"}));
    }
}

TEST_F(Writer, FinalNameIsPrintedAtChatterZeroOnly) {
    struct Case {
        int chatter;
        const char* clobber;
        std::string out;
    };
    // Only chatter 0 prints the final name on stdout; with clobber Y the name carries the '!'
    // prefix, and with N it is the _copy name.
    const std::vector<Case> cases = {
        {0, "N", "final_outfile --> spec_copy.arf\n"}, {0, "Y", "final_outfile --> !spec.arf\n"},
        {1, "Y", ""}, {2, "N", ""}, {3, "Y", ""}, {4, "N", ""}, {5, "Y", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chatter);
        // Removing the copy lets each clobber N case create it again instead of failing on the one
        // before.
        std::remove("spec_copy.arf");
        mkarf_param.chatter = c.chatter;
        setParam(mkarf_param.clobber, c.clobber);
        testing::internal::CaptureStdout();
        const int result = writeOutputFile();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(result, 0);
    }
}

TEST_F(Writer, ProgressLineFollowsTheChatterLevel) {
    expectLinesAtEachChatter(log, mkarf_param.chatter, [] { return writeOutputFile(); },
                             shownFrom2To4({"writeOutputFile : writing output file: spec.arf"}));
}

TEST_F(Writer, GzipNameGivesACompressedFile) {
    setParam(mkarf_param.outfile, "spec.arf.gz");
    ASSERT_EQ(writeOutputFile(), 0);
    const std::string bytes = readText("spec.arf.gz");
    ASSERT_GE(bytes.size(), 2u);
    // The first two bytes must be the gzip signature 0x1f 0x8b, so the .gz name yields a
    // compressed file, not a plain one under that name.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x8b);
    EXPECT_EQ(readColumn("spec.arf.gz", "SPECRESP", "SPECRESP"), asFloats(mkarf_global.arf));
}

TEST_F(Writer, FinishedFileHasTheModeOfANewlyCreatedFile) {
    // Under umask 022 a file created with the usual 0666 gets 0644. The umask is restored before
    // any assertion, so a failure cannot leave it changed.
    const mode_t previous = umask(022);
    const int result = writeOutputFile();
    umask(previous);
    ASSERT_EQ(result, 0);
    struct stat info;
    ASSERT_EQ(stat("spec.arf", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}
