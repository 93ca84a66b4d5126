// Time stamps, the file-existence test and the failure report.
#include "ZORMISC.h"
#include "fixtures.h"
#include "logcapture.h"
#include "report_matcher.h"
#include "report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <iterator>

namespace {

std::time_t fixedLocalTime() {
    // tm_mon counts from 0, so 2 is the third month; tm_isdst = -1 lets mktime work out daylight
    // saving for the TZ in effect.
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// Captured output is no terminal: the colour of the reports checked below is forced.
void forceColour() {
    setenv("CLICOLOR_FORCE", "1", 1);
    unsetenv("NO_COLOR");
}

std::string captureStdout(const std::function<void()>& body) {
    // Only standard output is captured; body runs between the start and the read of the capture.
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(TimeStamps, EveryFormOfAFixedLocalTime) {
    // TZ is set and tzset called before the clock is used, so mktime resolves the fixed fields the
    // same way on any host.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // ZORMISC stamps read the time through zormiscClock, so every stamp below sees the fixed time
    // rather than the real clock.
    zormiscClock = fixedLocalTime;
    ZORMISC misc;
    struct Case {
        int (ZORMISC::*stamp)(char*);
        const char* expected;
    } cases[] = {
        {&ZORMISC::GetDate, "07/03/24"},     {&ZORMISC::GetNewDate, "2024-03-07"},
        {&ZORMISC::GetOnlyDate, "20240307"}, {&ZORMISC::GetTime, "09:05:03"},
        {&ZORMISC::GetOnlyTime, "090503"},   {&ZORMISC::GetYear, "2024"},
    };
    for (const Case& c : cases) {
        char buffer[16];
        // Filling with 'x' makes leftover characters from a short or unwritten stamp show up in
        // the comparison; each stamp returns 0 on success.
        std::fill(std::begin(buffer), std::end(buffer), 'x');
        EXPECT_EQ((misc.*c.stamp)(buffer), 0);
        EXPECT_STREQ(buffer, c.expected);
    }
}

TEST(CheckFileExist, DirectoriesFilesAndCompressedCopies) {
    TempDir dir;
    ZORMISC misc;
    // An existing directory counts as present (0); the empty path and a missing file give 1.
    EXPECT_EQ(misc.CheckFileExist(dir.path().c_str()), 0);
    EXPECT_EQ(misc.CheckFileExist(""), 1);
    EXPECT_EQ(misc.CheckFileExist((dir / "missing.fits").c_str()), 1);
    writeText(dir / "plain.txt", "x");
    EXPECT_EQ(misc.CheckFileExist((dir / "plain.txt").c_str()), 0);

    writeText(dir / "packed.fits", "SIMPLE  =                    T");
    ASSERT_EQ(std::system(("gzip " + dir / "packed.fits").c_str()), 0);
    ASSERT_FALSE(fileExists(dir / "packed.fits"));
    // After gzip only packed.fits.gz remains, yet the plain name still gives 0, so a compressed
    // copy counts as the file.
    EXPECT_EQ(misc.CheckFileExist((dir / "packed.fits").c_str()), 0);
}

TEST(FailureReport, LoggedFormColoursTheCritLineAndAppendsTheMarker) {
    forceColour();
    TempDir dir(true);
    // An earlier line in error.txt shows that the marker is appended rather than overwriting the
    // file.
    writeText("error.txt", "EARLIER\n");
    LogCapture log;
    int result = 0;
    const std::string out = captureStdout(
        [&] { result = failureReport("readPhaFile", concat("Error Opening ", "a.pha", " File"), kMarkerMisc); });
    EXPECT_EQ(result, 1);
    // The message goes to the log, so standard output holds only the colour sequences around empty
    // text.
    EXPECT_EQ(out, inRed(""));
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].priority, "CRIT");
    EXPECT_EQ(log.records()[0].category, "src.ZORMKARF");
    EXPECT_EQ(log.records()[0].message, "readPhaFile : Error Opening a.pha File");
    // The marker line follows the earlier content.
    EXPECT_EQ(readText("error.txt"), "EARLIER\nZORMISC\n");
}

TEST(FailureReport, EchoWritesTheMessageBeforeTheColourReset) {
    forceColour();
    TempDir dir(true);
    LogCapture log;
    const std::string out = captureStdout([] {
        // Given a category and true, the report also echoes the function and message to standard
        // output inside the colour.
        failureReport(log4cpp::Category::getInstance(kTaskCategory), "GetCaldbFileName",
                      "CALDB Path not set", kMarkerMisc, true);
    });
    EXPECT_EQ(out, redReport("GetCaldbFileName", "CALDB Path not set"));
}

TEST(FailureReport, FallbackFormPrintsTheStampedLineInstead) {
    forceColour();
    TempDir dir(true);
    // The fallback form prints a stamped line built from the given date and time in place of a log
    // record.
    useFallbackReports("2024-01-31", "12:34:56");
    const std::string out = captureStdout(
        [] { failureReport("ZORMKARF", "ZORLOGPATH Path not set", kMarkerTask); });
    EXPECT_EQ(out, inRed("[2024-01-31 12:34:56] : [CRIT] : src.ZORMKARF.ZORMKARF : ZORLOGPATH Path not set\n"));
    failureReport("ZORMKARF", "again", kMarkerTask);
    // Each report adds one marker line, so two calls leave two lines.
    EXPECT_EQ(readText("error.txt"), "ZORMKARF\nZORMKARF\n");
}

// Without a terminal the report is the same but for its two colour
// sequences; CLICOLOR_FORCE (anything but 0) brings them back, NO_COLOR only
// matters on a terminal (see test_mistakes for one).
TEST(FailureReport, ColourOnlyWhenForcedOutsideATerminal) {
    TempDir dir(true);
    useFallbackReports("2024-01-31", "12:34:56");
    const std::string line = "[2024-01-31 12:34:56] : [CRIT] : src.ZORMKARF.ZORMKARF : ZORLOGPATH Path not set\n";
    struct Case {
        const char* force;  // nullptr: unset
        const char* noColour;
        bool coloured;
    } cases[] = {{nullptr, nullptr, false}, {"1", nullptr, true},  {"1", "1", true},
                 {"yes", nullptr, true},    {"0", nullptr, false}, {"", nullptr, false},
                 {nullptr, "1", false}};
    // Colour appears only when CLICOLOR_FORCE is set to something other than empty or 0; "yes"
    // counts, and NO_COLOR alone changes nothing here.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("CLICOLOR_FORCE=") + (c.force ? c.force : "(unset)") +
                     " NO_COLOR=" + (c.noColour ? c.noColour : "(unset)"));
        if (c.force) setenv("CLICOLOR_FORCE", c.force, 1); else unsetenv("CLICOLOR_FORCE");
        if (c.noColour) setenv("NO_COLOR", c.noColour, 1); else unsetenv("NO_COLOR");
        const std::string out = captureStdout(
            [] { failureReport("ZORMKARF", "ZORLOGPATH Path not set", kMarkerTask); });
        EXPECT_EQ(out, c.coloured ? inRed(line) : line);
    }
    std::string markers;
    // Each of the seven reports appended one marker line, whatever its colour.
    for (std::size_t i = 0; i < std::size(cases); ++i) markers += "ZORMKARF\n";
    EXPECT_EQ(readText("error.txt"), markers);
}

TEST(FailureReport, UnwritableMarkerFileStillFails) {
    TempDir dir(true);
    // With a directory at that name the marker cannot be written, and the report still returns 1.
    mkdir("error.txt", 0755);  // a directory where the marker file should be
    LogCapture log;
    EXPECT_EQ(failureReport("readRmfFile", "x", kMarkerMisc), 1);
}
