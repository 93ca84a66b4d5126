// The calibration lookup: observation MJD, row selection in the CALDB index,
// path limits and failure reports.
#include "ZORMISC.h"
#include "fixtures.h"
#include "logcapture.h"
#include "report_matcher.h"
#include "report.h"

#include <gtest/gtest.h>
#include <log4cpp/Category.hh>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

// One index row. quality reaches the file only when the layout asks for a CAL_QUAL column.
struct IndexRow {
    std::string dir;
    std::string file;
    std::string codeName;
    double refTime;
    double quality = 0;
};

// The default layout writes TELESCOP, CAL_DIR, CAL_FILE, CAL_CNAM and REF_TIME with upper-case
// names and a numeric REF_TIME, and no quality column.
struct IndexLayout {
    bool quality = false;     // a CAL_QUAL column
    bool lowerCase = false;   // column names in lower case
    std::string omit = "";    // a column left out
    bool refTimeAsText = false;  // REF_TIME written as a text column
};

std::string indexPath(const std::string& caldb) { return caldb + "/velkanor/zor/caldb.indx"; }

// Writes caldb/velkanor/zor/caldb.indx with a CIF table; an extra leading
// column shifts the column numbers as in real indices.
void writeIndex(const std::string& caldb, const std::vector<IndexRow>& rows,
                const IndexLayout& layout = {}) {
    std::filesystem::create_directories(caldb + "/velkanor/zor");
    std::vector<std::string> telescop, dirs, files, names, refText;
    std::vector<double> refs, quals;
    // Every row gets TELESCOP "VELKANOR" and the text "soon", which is used only when
    // refTimeAsText replaces the numeric REF_TIME.
    for (const IndexRow& r : rows) {
        telescop.push_back("VELKANOR");
        dirs.push_back(r.dir);
        files.push_back(r.file);
        names.push_back(r.codeName);
        refs.push_back(r.refTime);
        refText.push_back("soon");
        quals.push_back(r.quality);
    }
    // Only the columns passed through name() change case, so TELESCOP stays upper case in every
    // layout.
    auto name = [&](std::string n) {
        if (layout.lowerCase)
            for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return n;
    };
    // TELESCOP leads the table, so with nothing omitted REF_TIME is column 5 and an added CAL_QUAL
    // is column 6.
    std::vector<Column> columns{{"TELESCOP", "10A", {}, telescop}};
    // omit is compared with the upper-case name, so it works the same whether or not lowerCase is
    // set.
    if (layout.omit != "CAL_DIR") columns.push_back({name("CAL_DIR"), "70A", {}, dirs});
    if (layout.omit != "CAL_FILE") columns.push_back({name("CAL_FILE"), "40A", {}, files});
    if (layout.omit != "CAL_CNAM") columns.push_back({name("CAL_CNAM"), "20A", {}, names});
    if (layout.omit != "REF_TIME") {
        if (layout.refTimeAsText)
            columns.push_back({name("REF_TIME"), "8A", {}, refText});
        else
            columns.push_back({name("REF_TIME"), "1D", refs});
    }
    if (layout.quality) columns.push_back({name("CAL_QUAL"), "1I", quals});
    FitsBuilder(indexPath(caldb)).emptyPrimary().table("CIF", columns);
}

log4cpp::Category& task() { return log4cpp::Category::getInstance(kTaskCategory); }

// One lookup with a caller buffer that starts as "CALDB".
struct Lookup {
    int status;
    std::string fileName;
};

Lookup lookup(const char* codeName, const char* date, const char* time) {
    // 1025 bytes hold a 1024-character path and its NUL. The "CALDB" start lets tests check that a
    // failed lookup leaves the buffer untouched.
    char fileName[1025] = "CALDB";
    ZORMISC misc;
    const int status = misc.GetCaldbFileName(task(), fileName, codeName, date, time);
    // The returned string is copied from the buffer up to its first NUL.
    return {status, fileName};
}

class Caldb : public ::testing::Test {
protected:
    void SetUp() override {
        // CALDB points into the temporary tree before the directory exists; tests that need it
        // create it through writeIndex or create_directories.
        setenv("CALDB", caldb.c_str(), 1);
        setenv("CLICOLOR_FORCE", "1", 1);  // captured reports keep their colour
    }
    std::string chosen(const std::string& dir, const std::string& file) const {
        return caldb + "/" + dir + "/" + file;
    }
    std::vector<std::string> foundLines() const {
        std::vector<std::string> found;
        // Only INFO lines with this prefix count; the lookup logs one each time a row beats the
        // best so far.
        for (const std::string& m : log.messages("INFO"))
            if (m.rfind("GetCaldbFileName : Found CALDB File --> ", 0) == 0) found.push_back(m);
        return found;
    }
    std::string criticalOnly() const {
        // Exactly one CRIT message is expected. An empty string comes back when there is none, so
        // the caller's comparison still runs and fails visibly.
        const auto crit = log.messages("CRIT");
        EXPECT_EQ(crit.size(), 1u);
        return crit.empty() ? "" : crit.front();
    }

    // work must stay declared before caldb, because caldb is built from work's path.
    TempDir work{true};
    std::string caldb = work / "caldb";
    LogCapture log;
};

// ------------------------------------------------------------------ MJD

// The expected MJD is 55197 + S / 86400, with S, the seconds since
// 2010-01-01 00:00:00, counted by hand as days and seconds.
struct MjdCase {
    const char* date;
    const char* time;
    long days;
    long seconds;
    double fraction = 0.0;  // of a second
    double mjd() const {
        // For days 1 and seconds 43200: 55197 + 129600 / 86400 = 55197 + 1.5 = 55198.5.
        return 55197.0 + (static_cast<double>(days * 86400 + seconds) + fraction) / 86400.0;
    }
};

// Lets gtest print a parameter as its date and time in failure messages.
void PrintTo(const MjdCase& c, std::ostream* out) { *out << c.date << ' ' << c.time; }

class CaldbMjd : public Caldb, public ::testing::WithParamInterface<MjdCase> {};

// A row at exactly the observation MJD never qualifies; one a second earlier
// does and beats an older one. So the lookup picks "second" exactly when the
// MJD it computes lies in (expected - 1 s, expected].
TEST_P(CaldbMjd, ObservationTimeIsTheMjdOfTheCalendarDate) {
    const double mjd = GetParam().mjd();
    // The row a day earlier qualifies but is older. The row at the MJD never qualifies. The row
    // one second earlier wins only if the computed MJD is within a second at or below the expected
    // one.
    writeIndex(caldb, {{"old", "a.fits", "VIG", mjd - 1.0},
                       {"equal", "b.fits", "VIG", mjd},
                       {"second", "c.fits", "VIG", mjd - 1.0 / 86400.0}});
    const Lookup result = lookup("VIG", GetParam().date, GetParam().time);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.fileName, chosen("second", "c.fits"));
}

INSTANTIATE_TEST_SUITE_P(
    Dates, CaldbMjd,
    ::testing::Values(
        MjdCase{"2010-01-02", "12:00:00", 1, 12 * 3600},  // 55198.5
        // 2010 to 2015: 6 x 365 + 1 (2012) days, then 31 + 29 + 14 days in 2016
        MjdCase{"2016-03-15", "00:00:00", 6 * 365 + 1 + 31 + 29 + 14, 0},  // 57462
        // the fraction of a second counts, in the split and the combined form
        MjdCase{"2016-03-15", "12:30:45.678", 2265, 12 * 3600 + 30 * 60 + 45, 0.678},
        MjdCase{"2016-03-15T12:30:45.678", "", 2265, 12 * 3600 + 30 * 60 + 45, 0.678},
        MjdCase{"2016-03-15T23:59:59", "", 2265, 86399},
        MjdCase{"2012-03-01", "00:00:00", 365 + 365 + 31 + 29, 0},
        // day 32 of January is 1 February, month 13 is January of the next year
        MjdCase{"2010-01-32", "00:00:00", 31, 0},
        MjdCase{"2010-13-01", "00:00:00", 365, 0},
        // hour 25 carries into the next day; blanks and commas also separate
        MjdCase{"2010,01,01", "25 00 00", 0, 25 * 3600},
        // missing time fields count as 0
        MjdCase{"2010-01-03", "06:30", 2, 6 * 3600 + 30 * 60}));

// A file valid from a whole second is the one of an observation that starts
// a fraction of a second later, however the start is written.
TEST_F(Caldb, FractionOfASecondPastTheReferenceTimeCounts) {
    // 57462 is the MJD worked out for this date in the Dates cases above.
    const double midnight = 57462.0;  // 2016-03-15 00:00:00
    // 45045 seconds after midnight, about 0.52135 of a day.
    const double afternoon = midnight + (12 * 3600 + 30 * 60 + 45) / 86400.0;
    struct Case {
        const char* date;
        const char* time;
        double refTime;
    };
    const Case cases[] = {
        {"2016-03-15", "00:00:00.5", midnight},
        {"2016-03-15T00:00:00.5", "", midnight},
        {"2016-03-15T00:00:00.001", "", midnight},
        {"2016-03-15", "12:30:45.678", afternoon},
        {"2016-03-15T12:30:45.678", "12:30:45", afternoon},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " " + c.time);
        writeIndex(caldb, {{"old", "a.fits", "VIG", 57000}, {"new", "b.fits", "VIG", c.refTime}});
        const Lookup result = lookup("VIG", c.date, c.time);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.fileName, chosen("new", "b.fits"));
    }
}

TEST(CaldbMjdExamples, SpecExamplesAreTheDaysCountedAbove) {
    // Both sums are exact in binary floating point, so exact equality with the stated MJDs holds.
    EXPECT_EQ((MjdCase{"", "", 1, 12 * 3600}.mjd()), 55198.5);
    EXPECT_EQ((MjdCase{"", "", 6 * 365 + 1 + 31 + 29 + 14, 0}.mjd()), 57462.0);
}

// -------------------------------------------------------------- selection

TEST_F(Caldb, LatestEarlierReferenceTimeWinsInEitherOrder) {
    // With 57000 first, each row improves on the best in turn, giving two Found lines. With 57400
    // first, the older row never beats it, giving one.
    for (bool newerFirst : {false, true}) {
        SCOPED_TRACE(newerFirst ? "57400 first" : "57000 first");
        std::vector<IndexRow> rows{{"v1", "vig1.fits", "VIG", 57000},
                                   {"v2", "vig2.fits", "VIG", 57400}};
        if (newerFirst) std::swap(rows[0], rows[1]);
        writeIndex(caldb, rows);
        log.clear();
        const Lookup result = lookup("VIG", "2016-03-15", "00:00:00");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.fileName, chosen("v2", "vig2.fits"));
        // each improvement is logged; the last line names the result
        const auto found = foundLines();
        ASSERT_EQ(found.size(), newerFirst ? 1u : 2u);
        EXPECT_EQ(found.back(), "GetCaldbFileName : Found CALDB File --> " + chosen("v2", "vig2.fits"));
    }
}

TEST_F(Caldb, LogsTheStartAndTheIndexPath) {
    writeIndex(caldb, {{"v1", "vig1.fits", "VIG", 57000}});
    lookup("VIG", "2016-03-15", "00:00:00");
    const auto info = log.messages("INFO");
    ASSERT_GE(info.size(), 3u);
    EXPECT_EQ(info[0], "GetCaldbFileName : Start Extracting Calibration Information ");
    EXPECT_EQ(info[1], "GetCaldbFileName : Found CALDB Index File --> " + indexPath(caldb));
    // Every message of the lookup goes to the task's category passed in, kTaskCategory.
    for (const LogRecord& r : log.records()) EXPECT_EQ(r.category, kTaskCategory);
}

TEST_F(Caldb, FirstOfEqualReferenceTimesWins) {
    // A later row with an equal reference time does not replace the current best, so the first one
    // stays.
    writeIndex(caldb, {{"first", "a.fits", "PSF", 57000}, {"second", "b.fits", "PSF", 57000}});
    EXPECT_EQ(lookup("PSF", "2016-03-15", "00:00:00").fileName, chosen("first", "a.fits"));
}

TEST_F(Caldb, OtherCodeNamesAreIgnored) {
    // The newer PSF and VIGNET rows must not match VIG, not even as a prefix.
    writeIndex(caldb, {{"vig", "vig.fits", "VIG", 57000},
                       {"psf", "psf.fits", "PSF", 57461},
                       {"vig", "vignet.fits", "VIGNET", 57461}});
    EXPECT_EQ(lookup("VIG", "2016-03-15", "00:00:00").fileName, chosen("vig", "vig.fits"));
}

// When no row qualifies (equal or later reference times only, no row of the
// code name, only superseded rows, no rows at all) the lookup fails with a
// report naming the code name, the observation and the index, and leaves the
// caller's buffer as it was.
TEST_F(Caldb, NoQualifyingRowFailsNamingCodeNameObservationAndIndex) {
    struct Case {
        const char* name;
        std::vector<IndexRow> rows;
        bool quality;
    };
    const Case cases[] = {
        {"equal and later",
         {{"equal", "a.fits", "VIG", MjdCase{"", "", 2265, 0, 0.5}.mjd()}, {"later", "b.fits", "VIG", 57500}},
         false},
        {"other code names only", {{"psf", "psf.fits", "PSF", 57000}, {"v", "v.fits", "VIGNET", 57000}}, false},
        {"superseded only", {{"vig", "v002.fits", "VIG", 51910, 5}}, true},
        {"no rows", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexLayout layout;
        layout.quality = c.quality;
        writeIndex(caldb, c.rows, layout);
        log.clear();
        // The lookup appends a "ZORMISC" line to error.txt in the current directory; removing the
        // file first lets each case expect a single line.
        std::remove("error.txt");
        const Lookup result = lookup("VIG", "2016-03-15", "00:00:00.5");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.fileName, "CALDB");
        EXPECT_TRUE(foundLines().empty());
        EXPECT_EQ(criticalOnly(), "GetCaldbFileName : No CALDB File of VIG valid before 2016-03-15 "
                                  "00:00:00.5 in " + indexPath(caldb) + " File");
        EXPECT_EQ(readText("error.txt"), "ZORMISC\n");
    }
}

TEST_F(Caldb, CodeNamesAndColumnNamesMatchWithoutCase) {
    IndexLayout lower;
    lower.lowerCase = true;
    writeIndex(caldb, {{"low", "vig.fits", "vig", 57000}}, lower);
    const Lookup result = lookup("VIG", "2016-03-15", "00:00:00");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.fileName, chosen("low", "vig.fits"));
}

// Real indices keep superseded files with the same reference time and a
// quality other than 0, listed before their replacement.
TEST_F(Caldb, QualityColumnExcludesSupersededRows) {
    IndexLayout withQuality;
    withQuality.quality = true;
    // v002 and v003 carry quality 5 and v009 carries 1, so only v004, with quality 0, qualifies,
    // even though v009 is newer.
    writeIndex(caldb, {{"ea", "v002.fits", "EFFAREA", 51910, 5},
                       {"ea", "v003.fits", "EFFAREA", 51910, 5},
                       {"ea", "v004.fits", "EFFAREA", 51910, 0},
                       {"ea", "v009.fits", "EFFAREA", 51911, 1}},
               withQuality);
    EXPECT_EQ(lookup("EFFAREA", "2016-03-15", "00:00:00").fileName, chosen("ea", "v004.fits"));
}

TEST_F(Caldb, WithoutQualityColumnTheFirstEqualRowWins) {
    // Without a CAL_QUAL column the quality values are never written, so the first of the two
    // equal rows wins.
    writeIndex(caldb, {{"ea", "v002.fits", "EFFAREA", 51910, 5},
                       {"ea", "v004.fits", "EFFAREA", 51910, 0}});
    EXPECT_EQ(lookup("EFFAREA", "2016-03-15", "00:00:00").fileName, chosen("ea", "v002.fits"));
}

// -------------------------------------------------------------- failures

TEST_F(Caldb, UnsetOrEmptyCaldbFailsAndEchoesTheMessage) {
    for (bool unset : {true, false}) {
        SCOPED_TRACE(unset ? "unset" : "empty");
        if (unset)
            unsetenv("CALDB");
        else
            setenv("CALDB", "", 1);
        log.clear();
        // These failures also echo their message on stdout, coloured because SetUp forces
        // CLICOLOR_FORCE.
        testing::internal::CaptureStdout();
        const Lookup result = lookup("VIG", "2016-03-15", "00:00:00");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.fileName, "CALDB");
        EXPECT_EQ(criticalOnly(), "GetCaldbFileName : CALDB Path not set");
        EXPECT_EQ(out, redReport("GetCaldbFileName", "CALDB Path not set"));
    }
    // error.txt is never removed here, so both iterations append to it and it holds two lines.
    EXPECT_EQ(readText("error.txt"), "ZORMISC\nZORMISC\n");
}

TEST_F(Caldb, MissingCaldbDirectoryFailsBeforeTheIndexPathIsBuilt) {
    const std::string missing = work / "nowhere";
    setenv("CALDB", missing.c_str(), 1);
    testing::internal::CaptureStdout();
    const Lookup result = lookup("VIG", "2016-03-15", "00:00:00");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string message = "CALDB Directory " + missing + " does not exist";
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.fileName, "CALDB");
    EXPECT_EQ(criticalOnly(), "GetCaldbFileName : " + message);
    EXPECT_EQ(out, redReport("GetCaldbFileName", message));
    // No message may mention the index path, since the check on the directory comes first.
    for (const std::string& m : log.messages())
        EXPECT_EQ(m.find("Found CALDB Index File"), std::string::npos) << m;
    EXPECT_EQ(readText("error.txt"), "ZORMISC\n");
}

TEST_F(Caldb, IndexThatCannotBeOpenedFailsAfterLoggingItsPath) {
    // The CALDB directory exists but holds no index, so the path is logged and then opening fails.
    std::filesystem::create_directories(caldb);
    testing::internal::CaptureStdout();
    const Lookup result = lookup("VIG", "2016-03-15", "00:00:00");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(log.contains("GetCaldbFileName : Found CALDB Index File --> " + indexPath(caldb)));
    EXPECT_EQ(criticalOnly(), "GetCaldbFileName : Error Opening " + indexPath(caldb) + " File (no such file)");
    // only the two CALDB failures echo their message
    EXPECT_EQ(out, inRed(""));
    EXPECT_EQ(readText("error.txt"), "ZORMISC\n");
}

TEST_F(Caldb, IndexWithoutCifExtensionFails) {
    std::filesystem::create_directories(caldb + "/velkanor/zor");
    // The index has a table, but it is named OTHER rather than CIF.
    FitsBuilder(indexPath(caldb)).emptyPrimary().table("OTHER", {{"CAL_DIR", "70A", {}, {"x"}}});
    const Lookup result = lookup("VIG", "2016-03-15", "00:00:00");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.fileName, "CALDB");
    EXPECT_EQ(criticalOnly(),
              "GetCaldbFileName : Error Moving CIF Extension in " + indexPath(caldb) +
                  " File (no extension named CIF)");
    EXPECT_EQ(readText("error.txt"), "ZORMISC\n");
}

TEST_F(Caldb, MissingColumnIsNamed) {
    // Each required column is omitted in turn, and the report must name the missing one.
    for (const char* column : {"CAL_DIR", "CAL_FILE", "CAL_CNAM", "REF_TIME"}) {
        SCOPED_TRACE(column);
        IndexLayout layout;
        layout.omit = column;
        writeIndex(caldb, {{"d", "f.fits", "VIG", 57000}}, layout);
        log.clear();
        const Lookup result = lookup("VIG", "2016-03-15", "00:00:00");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.fileName, "CALDB");
        EXPECT_EQ(criticalOnly(), std::string("GetCaldbFileName : Error Getting ") + column +
                                      " Column Name in " + indexPath(caldb) + " File");
    }
}

// REF_TIME is the fifth column (behind TELESCOP); a text cell cannot be read
// as a number, and a failing row fails the search whatever its code name.
TEST_F(Caldb, UnreadableCellNamesColumnAndNumber) {
    IndexLayout layout;
    layout.refTimeAsText = true;
    // The row's code name is PSF while the lookup asks for VIG. The failure still happens, because
    // the REF_TIME cell is read before the code name can rule the row out.
    writeIndex(caldb, {{"d", "f.fits", "PSF", 57000}}, layout);
    const Lookup result = lookup("VIG", "2016-03-15", "00:00:00");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.fileName, "CALDB");
    EXPECT_EQ(criticalOnly(), "GetCaldbFileName : Error Reading REF_TIME Column No. 5 in " +
                                  indexPath(caldb) + " File");
    EXPECT_EQ(readText("error.txt"), "ZORMISC\n");
}

TEST_F(Caldb, DateWithoutThreeFieldsIsRefused) {
    writeIndex(caldb, {{"d", "f.fits", "VIG", 50000}});
    // The date uses '/' and a two-digit year, so it does not split into the three fields of
    // YYYY-MM-DD.
    const Lookup result = lookup("VIG", "31/05/96", "04:33:35");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.fileName, "CALDB");
    EXPECT_EQ(criticalOnly(),
              "GetCaldbFileName : Observation date 31/05/96 is not of the form YYYY-MM-DD");
}

// ------------------------------------------------------------ path limits

// A directory path of exactly `length` characters under `base`.
std::string directoryOfLength(const std::string& base, std::size_t length) {
    // The path is left as base when length is not greater than its size.
    std::string path = base;
    while (path.size() < length) {
        const std::size_t room = length - path.size();  // the '/' included
        // Parts are capped at 200 characters so that each directory name stays short.
        std::size_t part = std::min<std::size_t>(room - 1, 200);
        // If room were 202, a 200-character part would leave 1, enough only for a '/' with an
        // empty name; taking 199 leaves 2 for a final "/d".
        if (room - 1 - part == 1) --part;  // never leave room for a lone '/'
        path += "/" + std::string(part, 'd');
    }
    std::filesystem::create_directories(path);
    return path;
}

TEST_F(Caldb, ResultPathOfExactly1024CharactersIsWhole) {
    const std::string dir(70, 'c');
    const std::string file(40, 'f');
    // 1024 - 1 - 70 - 1 - 40 = 912 characters of root, so root + '/' + dir + '/' + file is exactly
    // 1024.
    const std::string root = directoryOfLength(work.path(), 1024 - 1 - 70 - 1 - 40);
    setenv("CALDB", root.c_str(), 1);
    writeIndex(root, {{dir, file, "VIG", 57000}});
    const Lookup result = lookup("VIG", "2016-03-15", "00:00:00");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.fileName.size(), 1024u);
    EXPECT_EQ(result.fileName, root + "/" + dir + "/" + file);
}

TEST_F(Caldb, ResultPathBeyond1024CharactersIsRefused) {
    const std::string dir(70, 'c');
    const std::string file(40, 'f');
    // One character more than the case above: a 913-character root gives a 1025-character result.
    const std::string root = directoryOfLength(work.path(), 1025 - 1 - 70 - 1 - 40);
    setenv("CALDB", root.c_str(), 1);
    writeIndex(root, {{dir, file, "VIG", 57000}});
    const Lookup result = lookup("VIG", "2016-03-15", "00:00:00");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.fileName, "CALDB");
    EXPECT_EQ(criticalOnly(), "GetCaldbFileName : CALDB File path is 1025 characters long, "
                              "more than the 1024 allowed: " +
                                  root + "/" + dir + "/" + file);
    EXPECT_EQ(readText("error.txt"), "ZORMISC\n");
}

TEST_F(Caldb, IndexPathBeyond1024CharactersIsRefused) {
    const std::string suffix = "/velkanor/zor/caldb.indx";
    // The suffix is 24 characters, so the root is 1001 and the index path 1025. No index is
    // written, so the length has to be refused before any attempt to open it.
    const std::string root = directoryOfLength(work.path(), 1025 - suffix.size());
    setenv("CALDB", root.c_str(), 1);
    const Lookup result = lookup("VIG", "2016-03-15", "00:00:00");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.fileName, "CALDB");
    EXPECT_EQ(criticalOnly(), "GetCaldbFileName : CALDB Index File path is 1025 characters long, "
                              "more than the 1024 allowed: " +
                                  root + suffix);
}

}  // namespace
