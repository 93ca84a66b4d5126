// The ARF's own history: the card texts of its records, and what whole runs
// write into it on each path.
#include "arf_history.h"
#include "fixtures.h"
#include "scene.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

using Records = std::vector<std::pair<std::string, std::string>>;

// Printable ASCII passes through unchanged, quotes, '&' and '~' included, while each byte outside
// it becomes \x and two upper-case hex digits, one escape per byte, so the two bytes C3 A9 give
// two escapes.
TEST(CardText, BytesOutsidePrintableAsciiAreWrittenInHex) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain/path.pha[1] it's \"quoted\" & ~", "plain/path.pha[1] it's \"quoted\" & ~"},
        {"caf\xc3\xa9", "caf\\xC3\\xA9"},
        {std::string("tab\there\nnul") + '\0' + "\x7f", "tab\\x09here\\x0Anul\\x00\\x7F"},
        {"", ""}};
    for (const auto& [given, written] : cases) EXPECT_EQ(cardText(given), written) << given;
}

TEST(HistoryRecord, ShortEmptyAndContinuedValues) {
    // "phafile = " takes 10 of the 72 columns: 62 are left for a value on
    // one card, 61 and the '&' on a card that continues.
    const std::string fits62(62, 'x');
    // One character too many for a single card: it splits into 61 'y's plus '&', then a second
    // card holding the remaining two.
    const std::string over(63, 'y');
    struct Case {
        std::string value;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"spec.pha", {"phafile = spec.pha"}},
        {"", {"phafile ="}},
        {"it's \"q\"", {"phafile = it's \"q\""}},
        {fits62, {"phafile = " + fits62}},
        {over, {"phafile = " + over.substr(0, 61) + "&", "phafile = yy"}},
        {"\xc3\xa9", {"phafile = \\xC3\\xA9"}},
    };
    for (const Case& c : cases) EXPECT_EQ(historyRecord("phafile", c.value), c.texts) << c.value;
}

TEST(HistoryRecord, LongValuesReadBackWhole) {
    // Values up to the longest file name, with blanks and '&' where the
    // cards break.
    for (const std::string& label : {std::string("rmffile"), std::string("calibration RESPMAT")}) {
        // The lengths sit around the one- and two-card limits for a 10-column prefix: 62 fit on
        // one card, and 61 plus 62 fit on two. The longer label shifts those limits, so the same
        // lengths probe other positions for it.
        for (std::size_t length : {60u, 61u, 62u, 63u, 121u, 122u, 123u, 500u, 1024u}) {
            std::string value;
            // The repeating pattern "ab &/" puts blanks and '&' at many offsets, so some of them
            // fall where a card breaks.
            for (std::size_t i = 0; i < length; ++i) value += "ab &/"[i % 5];
            SCOPED_TRACE(label + " " + std::to_string(length));
            const std::vector<std::string> texts = historyRecord(label, value);
            for (std::size_t i = 0; i < texts.size(); ++i) {
                // Each card stays within kHistoryText, starts with the label and " = ", and every
                // card except the last ends with '&'. Reading the cards back must then give a
                // single record with the value whole, blanks included.
                EXPECT_LE(texts[i].size(), kHistoryText) << texts[i];
                EXPECT_EQ(texts[i].rfind(label + " = ", 0), 0u) << texts[i];
                if (i + 1 < texts.size()) {
                    EXPECT_EQ(texts[i].back(), '&') << texts[i];
                }
            }
            EXPECT_EQ(historyRecords(texts), (Records{{label, value}}));
        }
    }
}

namespace {

// The parameters in the order of the task's parameter file, and the values
// a scene's run reads when its words do not give them.
const char* const kFileOrder[] = {"phafile", "outfile",  "logpropfile", "logfile", "stemout", "rmffile",
                                  "inarffile", "mirfile", "transmfile", "expofile", "psfflag", "psffile",
                                  "extended", "opticx",  "opticy",      "weightmap", "vigfile", "srcx",
                                  "srcy",    "chatter",  "clobber",     "history", "mode"};
// Values for parameters that a scene's words may leave out. A parameter read with neither a
// default nor a word makes values.at throw in parameterRecords.
const std::map<std::string, std::string> kDefaults = {
    {"logpropfile", "zormkarf.properties"}, {"logfile", "_zormkarf.log"}, {"stemout", "N"},
    {"extended", "N"},  {"opticx", "-1"},   {"opticy", "-1"},   {"weightmap", "COUNTS"},
    {"srcx", "-1"},     {"srcy", "-1"},     {"history", "Y"},   {"mode", "ql"}};

// The records of the parameters named in `read`, with the scene's values.
Records parameterRecords(const Scene& scene, const std::set<std::string>& read) {
    std::map<std::string, std::string> values = kDefaults;
    // Each word is split at its first '='. A later word for the same name replaces an earlier one.
    for (const std::string& word : scene.args) values[word.substr(0, word.find('='))] = word.substr(word.find('=') + 1);
    Records records;
    for (const char* name : kFileOrder)
        if (read.count(name)) records.emplace_back(name, values.at(name));
    return records;
}

// The history of a run: the program, then its records.
Records historyOf(const std::string& arf) {
    // Header 2 is the same one namesAfterKeywords reads as SPECRESP.
    return historyRecords(historyTexts(headerCards(arf, 2)));
}

// The names of the SPECRESP header's cards after DEC_PNT.
std::vector<std::string> namesAfterKeywords(const std::string& arf) {
    const std::vector<std::string> all = cardNames(headerCards(arf, 2));
    // EXPECT_NE rather than ASSERT lets the helper still return a value. Without DEC_PNT it
    // returns an empty list, which the caller's size check then rejects.
    const auto dec = std::find(all.begin(), all.end(), "DEC_PNT");
    EXPECT_NE(dec, all.end());
    return dec == all.end() ? std::vector<std::string>{} : std::vector<std::string>(dec + 1, all.end());
}

// The parameters a point-source run without a PSF reads. psffile, opticx, opticy and weightmap are
// absent; cases add them through alsoRead and drop others through unread.
const std::set<std::string> kPointRead = {"phafile", "outfile",  "logpropfile", "logfile",  "stemout",
                                          "rmffile", "inarffile", "mirfile",    "transmfile", "expofile",
                                          "psfflag", "extended", "vigfile",     "srcx",     "srcy",
                                          "chatter", "clobber",  "history",     "mode"};

}  // namespace

TEST(ArfHistory, EachPathListsItsParametersAndTheCalibrationFilesItOpened) {
    struct Case {
        const char* what;
        std::vector<std::string> words;
        std::vector<std::string> unread;  // of the point source's parameters
        std::vector<std::string> alsoRead;
        // Code names and files, as the scene names them: "@name" for the
        // copy in the CALDB tree.
        std::vector<std::pair<std::string, std::string>> calibration;
    };
    const Case cases[] = {
        {"mirror and filter curves, files named",
         {},
         {},
         {},
         {{"RESPMAT", "rmf.fits"}, {"VIG", "vig.fits"}, {"EFFAREA", "mirror.fits"}, {"FTRANS", "filter.fits"}}},
        {"CALDB for all, with the PSF",
         {"rmffile=CALDB", "mirfile=caldb", "transmfile=CALDB", "vigfile=CALDB", "psfflag=Y", "psffile=CALDB"},
         {},
         {"psffile"},
         {{"RESPMAT", "@rmf.fits"},
          {"VIG", "@vig.fits"},
          {"EFFAREA", "@mirror.fits"},
          {"FTRANS", "@filter.fits"},
          {"PSF", "@psf.fits"}}},
        {"input ARF",
         {"inarffile=@inarf.fits"},
         {"mirfile", "transmfile"},
         {},
         {{"RESPMAT", "rmf.fits"}, {"VIG", "vig.fits"}, {"SPECRESP", "inarf.fits"}}},
        {"input ARF from CALDB",
         {"inarffile=CALDB"},
         {"mirfile", "transmfile"},
         {},
         {{"RESPMAT", "rmf.fits"}, {"VIG", "vig.fits"}, {"SPECRESP", "@inarf.fits"}}},
        {"extended source",
         {"extended=Y", "opticx=500", "opticy=500"},
         {},
         {"opticx", "opticy", "weightmap"},
         {{"RESPMAT", "rmf.fits"}, {"VIG", "vig.fits"}, {"EFFAREA", "mirror.fits"}, {"FTRANS", "filter.fits"}}},
        {"extended source on an exposure map with the vignetting applied",
         {"extended=Y", "opticx=500", "opticy=500", "weightmap=FLAT", "expofile=@expo.fits"},
         {},
         {"opticx", "opticy", "weightmap"},
         {{"RESPMAT", "rmf.fits"}, {"EFFAREA", "mirror.fits"}, {"FTRANS", "filter.fits"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        // Every case gets the same 1000 by 1000 exposure map filled with 100 and marked VIGNAPP,
        // though only the last case names it.
        FitsBuilder(scene.at("expo.fits"))
            .image(1000, 1000, std::vector<double>(1000 * 1000, 100.0), {{"VIGNAPP", true}}, FLOAT_IMG);
        for (std::string word : c.words) {
            // A word containing "=@name" gets the scene's full path for that file:
            // "inarffile=@inarf.fits" becomes "inarffile=" followed by scene.at("inarf.fits").
            if (const std::size_t at = word.find("=@"); at != std::string::npos)
                word = word.substr(0, at + 1) + scene.at(word.substr(at + 2));
            scene.set(word);
        }
        const RunResult r = scene.run();
        ASSERT_EQ(r.status, 0) << r.out;

        std::set<std::string> read = kPointRead;
        for (const std::string& name : c.unread) read.erase(name);
        read.insert(c.alsoRead.begin(), c.alsoRead.end());
        // The expected history is the program line with an empty value, then the read parameters
        // in parameter-file order, then the calibration files in the case's order.
        Records expected = {{std::string("zormkarf ") + ZORMKARF_VERSION_TEXT, ""}};
        for (const auto& record : parameterRecords(scene, read)) expected.push_back(record);
        for (const auto& [code, file] : c.calibration)
            expected.emplace_back("calibration " + code,
                                  file[0] == '@' ? scene.caldbFile(file.substr(1)) : scene.at(file));
        EXPECT_EQ(historyOf(scene.arf()), expected);

        const std::vector<std::string> names = namesAfterKeywords(scene.arf());
        // CREATOR and PHAFILE must open the list and CHECKSUM and DATASUM must close it, so at
        // least four names are needed before the two slices below.
        ASSERT_GE(names.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 2),
                  (std::vector<std::string>{"CREATOR", "PHAFILE"}));
        EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
                  (std::vector<std::string>{"CHECKSUM", "DATASUM"}));
        EXPECT_EQ(readKeyword(scene.arf(), "SPECRESP", "CREATOR"), std::string("zormkarf ") + ZORMKARF_VERSION_TEXT);
        EXPECT_EQ(readKeyword(scene.arf(), "SPECRESP", "PHAFILE"), scene.at("spectrum.pha"));
        expectChecksumsVerify(scene.arf());
    }
}

TEST(ArfHistory, RunsWithTheSameInputsWriteTheSameHeadersButTheChecksums) {
    Scene scene;
    scene.set("rmffile=CALDB");
    ASSERT_EQ(scene.run().status, 0);
    const std::string first = readText(scene.arf());
    ASSERT_EQ(scene.run().status, 0);
    const std::string second = readText(scene.arf());
    // Only the checksum cards are dropped before comparing, so the data, the history and every
    // other card must match byte for byte between the two runs.
    EXPECT_TRUE(withoutCards(first, kChecksumCards) == withoutCards(second, kChecksumCards));
}

TEST(ArfHistory, HistoryNWritesTheArfWithoutItsHistory) {
    Scene scene;
    ASSERT_EQ(scene.run().status, 0);
    const std::string with = readText(scene.arf());
    // The lower-case n is expected to act like N.
    scene.set("history=n");
    const RunResult r = scene.run();
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(namesAfterKeywords(scene.arf()), (std::vector<std::string>{"CHECKSUM", "DATASUM"}));
    // The data and every other card are those of the run with its history.
    EXPECT_TRUE(withoutCards(readText(scene.arf()), kChecksumCards) == withoutCards(with, kRunCards));
}
