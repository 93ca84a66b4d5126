// The bundled example: runs zormkarf-example into a temporary directory and checks
// that what it writes is what the task's readers open, with sane values.
#include <gtest/gtest.h>

#include "fitsfile.h"
#include "fixtures.h"
#include "run.h"
#include "workspace.h"

#include <fitsio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Used for the circle's area and for the King-profile integrals below.
constexpr double kPi = 3.141592653589793;

// The code names that must each appear in several versions in the index; EBOUNDS is not among
// them.
const char* const kCodeNames[] = {"RESPMAT", "EFFAREA", "FTRANS", "SPECRESP", "VIG", "PSF"};

// The example generator is taken from the directory that holds the main binary.
std::string generatorPath() {
    return (fs::path(ZORMKARF_BIN).parent_path() / "zormkarf-example").string();
}

// Tries each PATH entry in order and returns the first path where program is executable, or an
// empty string. Traced with "/usr/bin:/bin": start 0 tries /usr/bin/program. Start 9 finds no
// colon, so end is the size, 13, and /bin/program is tried; start 14 then ends the loop. The <=
// lets an empty entry after a trailing colon be tried as /program.
std::string findOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    // With PATH unset, these two directories are searched instead.
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// MJD of a Gregorian date, counted day by day from 2000-01-01 (MJD 51544).
long mjdOf(int year, int month, int day) {
    // Gregorian rule: a year divisible by 4 is leap unless it is divisible by 100 and not by 400.
    auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    long days = 51544;
    for (int y = 2000; y < year; ++y) days += leap(y) ? 366 : 365;
    // February gets its extra day only when the target year is leap.
    for (int m = 1; m < month; ++m) days += monthDays[m - 1] + (m == 2 && leap(year) ? 1 : 0);
    // The day minus 1, because the running count already stands for the first day of the month.
    return days + day - 1;
}

// sscanf reads at most four, two and two digits. Any text after the day is ignored, and a string
// with fewer than three numbers throws.
long mjdOf(const std::string& isoDate) {
    int y = 0, m = 0, d = 0;
    if (std::sscanf(isoDate.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3)
        throw std::runtime_error("not a YYYY-MM-DD date: " + isoDate);
    return mjdOf(y, m, d);
}

// Seconds since midnight: 01:02:03 gives 3600 + 120 + 3 = 3723.
double secondsOf(const std::string& time) {
    int h = 0, m = 0, s = 0;
    if (std::sscanf(time.c_str(), "%2d:%2d:%2d", &h, &m, &s) != 3)
        throw std::runtime_error("not a hh:mm:ss time: " + time);
    return h * 3600.0 + m * 60.0 + s;
}

// Each '9' in the pattern matches any digit, and every other character matches only itself. The
// sizes must match, so a one-digit month fails 9999-99-99. The cast keeps isdigit defined for
// bytes above 127.
bool looksLike(const std::string& text, const std::string& pattern) {  // '9' any digit
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (pattern[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i])
            return false;
    }
    return true;
}

// Read-only access to one FITS file; every failure throws with the CFITSIO text.
class FitsReader {
public:
    // The raw handle goes into file_ before the status is checked. So when check throws, the
    // already-built file_ member is destroyed together with whatever ffopen returned.
    explicit FitsReader(const std::string& path) : path_(path) {
        fitsfile* raw = nullptr;
        int status = 0;
        ffopen(&raw, path.c_str(), READONLY, &status);
        file_.reset(raw);
        check(status, "open");
    }

    // ffmnhd moves to the first HDU of any type whose EXTNAME matches; version 0 accepts any
    // EXTVER.
    void moveTo(const std::string& extname) {
        int status = 0;
        ffmnhd(file_.get(), ANY_HDU, const_cast<char*>(extname.c_str()), 0, &status);
        check(status, "move to " + extname);
    }
    // ffmahd counts absolute HDUs from 1, the primary array.
    void moveTo(int hdu) {
        int status = 0;
        ffmahd(file_.get(), hdu, nullptr, &status);
        check(status, "move to HDU " + std::to_string(hdu));
    }

    // Looks up a keyword without throwing: any non-zero status, such as an absent key, gives
    // false.
    bool has(const std::string& key) {
        char card[FLEN_CARD];
        int status = 0;
        ffgcrd(file_.get(), key.c_str(), card, &status);
        return status == 0;
    }
    // Read as TSTRING into a FLEN_VALUE buffer; CFITSIO drops the quotes around a string value.
    std::string text(const std::string& key) {
        char value[FLEN_VALUE] = "";
        int status = 0;
        ffgky(file_.get(), TSTRING, key.c_str(), value, nullptr, &status);
        check(status, "read " + key);
        return value;
    }
    double real(const std::string& key) {
        double value = 0;
        int status = 0;
        ffgky(file_.get(), TDOUBLE, key.c_str(), &value, nullptr, &status);
        check(status, "read " + key);
        return value;
    }
    long integer(const std::string& key) {
        long value = 0;
        int status = 0;
        ffgky(file_.get(), TLONG, key.c_str(), &value, nullptr, &status);
        check(status, "read " + key);
        return value;
    }
    // ffghsp gives the number of keywords in the header. Each record is read by position and kept
    // if it begins with COMMENT. The status is checked once, after the loop: CFITSIO calls return
    // at once when status is already non-zero, so the first error stops further reads and is the
    // one reported.
    std::vector<std::string> comments() {
        int keys = 0, status = 0;
        ffghsp(file_.get(), &keys, nullptr, &status);
        std::vector<std::string> found;
        for (int k = 1; k <= keys; ++k) {
            char card[FLEN_CARD] = "";
            ffgrec(file_.get(), k, card, &status);
            if (std::string(card).rfind("COMMENT", 0) == 0) found.push_back(card);
        }
        check(status, "read the header");
        return found;
    }

    long rows() {
        long n = 0;
        int status = 0;
        ffgnrw(file_.get(), &n, &status);
        check(status, "count rows");
        return n;
    }
    // CASESEN asks for an exact-case match. Any failure, including an absent column, gives 0.
    int column(const std::string& name) {  // 0 when absent
        int number = 0, status = 0;
        ffgcno(file_.get(), CASESEN, const_cast<char*>(name.c_str()), &number, &status);
        return status == 0 ? number : 0;
    }
    // Builds a column's indexed keyword; for example, TUNIT with column 3 gives TUNIT3. An absent
    // keyword reads as the empty string, which is how a unitless column compares equal to "".
    std::string columnKeyword(const char* stem, const std::string& name) {
        const int number = column(name);
        if (number == 0) throw std::runtime_error(path_ + ": no column " + name);
        const std::string key = stem + std::to_string(number);
        return has(key) ? text(key) : "";
    }
    std::vector<double> doubles(const std::string& name) { return doubles(require(name)); }
    // Reads rows() values starting at row 1, element 1, which is one per row for a scalar column.
    // An empty table skips the read and returns an empty vector.
    std::vector<double> doubles(int number) {
        std::vector<double> values(static_cast<std::size_t>(rows()));
        int status = 0;
        if (!values.empty())
            ffgcv(file_.get(), TDOUBLE, number, 1, 1, static_cast<LONGLONG>(values.size()), nullptr,
                  values.data(), nullptr, &status);
        check(status, "read column " + std::to_string(number));
        return values;
    }
    // Reads row by row as text into a 1024-byte buffer; undefined cells read as the empty string.
    std::vector<std::string> strings(const std::string& name) {
        const int number = require(name);
        std::vector<std::string> values;
        for (long row = 1; row <= rows(); ++row) {
            char buffer[1024] = "";
            char* cell[] = {buffer};
            int status = 0;
            ffgcvs(file_.get(), number, row, 1, 1, const_cast<char*>(""), cell, nullptr, &status);
            check(status, "read " + name);
            values.push_back(buffer);
        }
        return values;
    }
    // Every element of one cell of a vector or variable-length column.
    std::vector<double> cell(const std::string& name, long row) {
        const int number = require(name);
        long repeat = 0, offset = 0;
        int status = 0;
        int type = 0;
        long width = 0;
        ffgtcl(file_.get(), number, &type, &repeat, &width, &status);
        if (type < 0) ffgdes(file_.get(), number, row, &repeat, &offset, &status);
        std::vector<double> values(static_cast<std::size_t>(repeat));
        if (repeat > 0)
            ffgcv(file_.get(), TDOUBLE, number, row, 1, repeat, nullptr, values.data(), nullptr, &status);
        check(status, "read row " + std::to_string(row) + " of " + name);
        return values;
    }

    // Only 2-D images pass. Pixels come back in FITS order with NAXIS1 running fastest, so pixel
    // (x, y) sits at y * naxis1 + x.
    std::vector<double> image(long& naxis1, long& naxis2) {
        int status = 0, naxis = 0;
        long axes[2] = {0, 0};
        ffgidm(file_.get(), &naxis, &status);
        ffgisz(file_.get(), 2, axes, &status);
        check(status, "read the image size");
        if (naxis != 2) throw std::runtime_error(path_ + ": image is not 2-D");
        naxis1 = axes[0];
        naxis2 = axes[1];
        std::vector<double> pixels(static_cast<std::size_t>(naxis1 * naxis2));
        ffgpv(file_.get(), TDOUBLE, 1, static_cast<LONGLONG>(pixels.size()), nullptr, pixels.data(),
              nullptr, &status);
        check(status, "read the image");
        return pixels;
    }
    // ffgidt gives the BITPIX code, for example FLOAT_IMG for 32-bit floats.
    int bitpix() {
        int value = 0, status = 0;
        ffgidt(file_.get(), &value, &status);
        check(status, "read BITPIX");
        return value;
    }

private:
    // Returns the column number, or throws an exception naming the file and the column.
    int require(const std::string& name) {
        const int number = column(name);
        if (number == 0) throw std::runtime_error(path_ + ": no column " + name);
        return number;
    }
    // ffgerr turns the status into CFITSIO's short text; the message reads "path: cannot what
    // (text)".
    void check(int status, const std::string& what) const {
        if (status == 0) return;
        char text[FLEN_STATUS] = "";
        ffgerr(status, text);
        throw std::runtime_error(path_ + ": cannot " + what + " (" + text + ")");
    }

    // file_ owns the CFITSIO handle; path_ only labels messages.
    FitsFile file_;
    std::string path_;
};

// One row of the calibration index: the code name; the directory and file relative to the CALDB
// root; the validity start as text; the extension number; the reference time as an MJD; and the
// quality flag.
struct IndexRow {
    std::string codeName, dir, file, validFrom;
    long extension;
    double refTime;
    long quality;
};

// Each test runs the generator afresh into a new temporary directory before its body runs.
class Example : public ::testing::Test {
protected:
    void SetUp() override {
        // The generator gets the output directory as its only argument.
        const RunResult run = runProgram({{out}, "", "", {}, {}, generatorPath()});
        ASSERT_EQ(run.status, 0) << run.err;
    }

    std::string caldb() const { return out + "/caldb"; }
    std::string spectrum() const { return out + "/spectrum.pha"; }

    // Whole columns are read from the CIF table and zipped row by row. The integer columns come
    // back as doubles and are rounded with lround.
    std::vector<IndexRow> index() const {
        FitsReader cif(caldb() + "/velkanor/zor/caldb.indx");
        cif.moveTo("CIF");
        const auto names = cif.strings("CAL_CNAM"), dirs = cif.strings("CAL_DIR"),
                   files = cif.strings("CAL_FILE"), starts = cif.strings("CAL_VSD");
        const auto xno = cif.doubles("CAL_XNO"), ref = cif.doubles("REF_TIME"),
                   quality = cif.doubles("CAL_QUAL");
        std::vector<IndexRow> rows;
        for (std::size_t i = 0; i < names.size(); ++i)
            rows.push_back({names[i], dirs[i], files[i], starts[i], std::lround(xno[i]), ref[i],
                            std::lround(quality[i])});
        return rows;
    }
    // Full paths of every version of one code name, in index order. The index is reread on each
    // call.
    std::vector<std::string> filesOf(const std::string& codeName) const {
        std::vector<std::string> paths;
        for (const IndexRow& row : index())
            if (row.codeName == codeName) paths.push_back(caldb() + "/" + row.dir + "/" + row.file);
        return paths;
    }
    // The day number of DATE-OBS plus TIME-OBS as a fraction of an 86400-second day, so 12:00:00
    // adds 0.5.
    double observationMjd() {
        FitsReader pha(spectrum());
        pha.moveTo("SPECTRUM");
        return static_cast<double>(mjdOf(pha.text("DATE-OBS"))) + secondsOf(pha.text("TIME-OBS")) / 86400.0;
    }

    TempDir dir;
    // out is the generator's directory inside the fixture's temporary one. dir is declared first,
    // so it is built before out uses it.
    std::string out = dir / "example";
};

TEST(ExampleGenerator, RefusesToRunWithoutAnOutputDirectory) {
    // Three wrong argument lists: none, one empty string, and two directories.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {""}, {"a", "b"}}) {
        const RunResult run = runProgram({args, "", "", {}, {}, generatorPath()});
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find("usage: zormkarf-example OUT"), std::string::npos) << run.err;
    }
}

// Two runs into sibling directories must give the same list of relative paths and identical bytes.
TEST(ExampleGenerator, WritesTheSameBytesOnEveryRun) {
    TempDir dir;
    const std::string first = dir / "first", second = dir / "second";
    ASSERT_EQ(runProgram({{first}, "", "", {}, {}, generatorPath()}).status, 0);
    ASSERT_EQ(runProgram({{second}, "", "", {}, {}, generatorPath()}).status, 0);
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(first))
        if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), first).string());
    std::set<std::string> again;
    for (const auto& entry : fs::recursive_directory_iterator(second))
        if (entry.is_regular_file()) again.insert(fs::relative(entry.path(), second).string());
    EXPECT_EQ(files, again);
    for (const char* name : {"spectrum.pha", "expmap.fits", "expmap_gaps.fits", "caldb/velkanor/zor/caldb.indx"})
        EXPECT_TRUE(files.count(name)) << name;
    // EXPECT_TRUE on the comparison keeps a mismatch from printing both binary files.
    for (const std::string& name : files)
        EXPECT_TRUE(readText(first + "/" + name) == readText(second + "/" + name)) << name;
}

TEST_F(Example, EveryFileIsValidFitsAndSaysItIsSynthetic) {
    const std::string fitsverify = findOnPath("fitsverify");
    ASSERT_FALSE(fitsverify.empty()) << "fitsverify is not installed (scripts/install-deps.sh)";
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        if (!entry.is_regular_file()) continue;
        const std::string path = entry.path().string();
        // For each regular file, fitsverify must both exit 0 and print verification OK.
        const RunResult check = runProgram({{"-q", "-e", path}, "", "", {}, {}, fitsverify});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_NE(check.out.find("verification OK"), std::string::npos) << check.out;

        FitsReader file(path);
        bool says = false;
        // Each COMMENT card is lower-cased, so any capitalisation of "synthetic" counts.
        for (std::string card : file.comments()) {
            std::transform(card.begin(), card.end(), card.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            says = says || card.find("synthetic") != std::string::npos;
        }
        EXPECT_TRUE(says) << path << " has no COMMENT saying the data are synthetic";
        // A fresh reader sits on the primary HDU, so these keywords are read from there.
        EXPECT_EQ(file.text("TELESCOP"), "VELKANOR") << path;
        EXPECT_EQ(file.text("INSTRUME"), "ZOR") << path;
    }
}

TEST_F(Example, SpectrumCarriesTheObservationKeywordsAndChannels) {
    FitsReader pha(spectrum());
    pha.moveTo("SPECTRUM");
    const std::string dateObs = pha.text("DATE-OBS"), timeObs = pha.text("TIME-OBS");
    const std::string dateEnd = pha.text("DATE-END"), timeEnd = pha.text("TIME-END");
    // The task keeps dates in 11 and times in 19 characters, and the calibration
    // lookup splits them as YYYY-MM-DD and hh:mm:ss.
    EXPECT_TRUE(looksLike(dateObs, "9999-99-99")) << dateObs;
    EXPECT_TRUE(looksLike(dateEnd, "9999-99-99")) << dateEnd;
    EXPECT_TRUE(looksLike(timeObs, "99:99:99")) << timeObs;
    EXPECT_TRUE(looksLike(timeEnd, "99:99:99")) << timeEnd;

    // Pins the day counter to one known MJD before the mission times below rely on it.
    ASSERT_EQ(mjdOf(2010, 1, 1), 55197);  // the counting itself
    // The reference MJD is the sum of its integer and fractional keywords.
    const double mjdRef = static_cast<double>(pha.integer("MJDREFI")) + pha.real("MJDREFF");
    // Mission seconds are the days since the reference times 86400, plus the time of day. For
    // example, one day after the reference at 00:00:10 gives 86410.
    const double start = (static_cast<double>(mjdOf(dateObs)) - mjdRef) * 86400.0 + secondsOf(timeObs);
    const double stop = (static_cast<double>(mjdOf(dateEnd)) - mjdRef) * 86400.0 + secondsOf(timeEnd);
    EXPECT_NEAR(pha.real("TSTART"), start, 1e-3);
    EXPECT_NEAR(pha.real("TSTOP"), stop, 1e-3);
    const double exposure = pha.real("EXPOSURE");
    EXPECT_GT(exposure, 0.0);
    // The exposure cannot exceed the span from start to stop.
    EXPECT_LE(exposure, stop - start);
    const double ra = pha.real("RA_PNT"), dec = pha.real("DEC_PNT");
    EXPECT_TRUE(ra >= 0.0 && ra < 360.0) << ra;
    EXPECT_TRUE(dec >= -90.0 && dec <= 90.0) << dec;

    EXPECT_EQ(pha.text("HDUCLASS"), "OGIP");
    EXPECT_EQ(pha.text("HDUCLAS1"), "SPECTRUM");
    EXPECT_EQ(pha.text("CHANTYPE"), "PI");
    EXPECT_EQ(pha.text("TELESCOP"), "VELKANOR");
    EXPECT_EQ(pha.text("INSTRUME"), "ZOR");
    const long channels = pha.integer("DETCHANS");
    const auto channel = pha.doubles("CHANNEL");
    const auto counts = pha.doubles("COUNTS");
    ASSERT_EQ(static_cast<long>(channel.size()), channels);
    // The channel column is column 1, so TLMIN1 and TLMAX1 must be its first and last values.
    EXPECT_EQ(pha.integer("TLMIN1"), static_cast<long>(channel.front()));
    EXPECT_EQ(pha.integer("TLMAX1"), static_cast<long>(channel.back()));
    double total = 0.0;
    for (std::size_t c = 0; c < channel.size(); ++c) {
        // Channels run consecutively from the first one.
        EXPECT_EQ(channel[c], channel.front() + static_cast<double>(c));
        EXPECT_GE(counts[c], 0.0);
        // Counts are whole numbers; their sum must exceed 1000 and equal TOTCTS.
        EXPECT_EQ(counts[c], std::floor(counts[c]));
        total += counts[c];
    }
    EXPECT_GT(total, 1000.0);
    EXPECT_EQ(total, static_cast<double>(pha.integer("TOTCTS")));

    // Every good time interval lies inside the observation and has positive length, and their
    // lengths add up to EXPOSURE.
    pha.moveTo("GTI");
    const auto gtiStart = pha.doubles("START"), gtiStop = pha.doubles("STOP");
    double good = 0.0;
    for (std::size_t i = 0; i < gtiStart.size(); ++i) {
        EXPECT_GE(gtiStart[i], start);
        EXPECT_LE(gtiStop[i], stop);
        EXPECT_LT(gtiStart[i], gtiStop[i]);
        good += gtiStop[i] - gtiStart[i];
    }
    EXPECT_NEAR(good, exposure, 1e-6);
}

// The later pointing's spectrum: the counts of the first, its start and end
// in the combined form with no TIME-OBS or TIME-END anywhere, mission times
// that agree with them, and a run on it takes the calibration valid at its
// own start (the 2024 versions of the matrix, mirror and vignetting).
TEST_F(Example, LaterSpectrumGivesCombinedDatesAndTakesItsOwnCalibration) {
    const std::string later = out + "/spectrum_isodates.pha";
    FitsReader pha(later), first(spectrum());
    // HDUs 1 and 2, the primary array and the first extension, must carry neither time keyword.
    for (int hdu : {1, 2}) {
        pha.moveTo(hdu);
        EXPECT_FALSE(pha.has("TIME-OBS")) << "HDU " << hdu;
        EXPECT_FALSE(pha.has("TIME-END")) << "HDU " << hdu;
    }
    pha.moveTo("SPECTRUM");
    first.moveTo("SPECTRUM");
    const std::string dateObs = pha.text("DATE-OBS"), dateEnd = pha.text("DATE-END");
    EXPECT_EQ(dateObs, "2024-03-03T22:03:20");
    EXPECT_EQ(dateEnd, "2024-03-04T09:43:20");
    const double mjdRef = static_cast<double>(pha.integer("MJDREFI")) + pha.real("MJDREFF");
    // The first 10 characters are the date and those from index 11 the time, skipping the T
    // between them.
    auto missionSeconds = [&](const std::string& instant) {
        return (static_cast<double>(mjdOf(instant.substr(0, 10))) - mjdRef) * 86400.0 + secondsOf(instant.substr(11));
    };
    EXPECT_NEAR(pha.real("TSTART"), missionSeconds(dateObs), 1e-3);
    EXPECT_NEAR(pha.real("TSTOP"), missionSeconds(dateEnd), 1e-3);
    // The later spectrum repeats the first one's counts channel for channel.
    EXPECT_EQ(pha.doubles("COUNTS"), first.doubles("COUNTS"));
    pha.moveTo("GTI");
    for (double start : pha.doubles("START")) EXPECT_GE(start, missionSeconds(dateObs));
    for (double stop : pha.doubles("STOP")) EXPECT_LE(stop, missionSeconds(dateEnd));

    Workspace workspace;
    // The CALDB variable points the run at the generated calibration tree, and each calibration
    // parameter asks for it.
    const RunResult run = workspace.run({later, "later.arf", "clobber=Y", "rmffile=CALDB", "mirfile=CALDB",
                                         "transmfile=CALDB", "vigfile=CALDB", "inarffile=NONE", "psfflag=N",
                                         "expofile=NONE"},
                                        "400 350\n", {{"CALDB", caldb()}});
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string data = caldb() + "/data/velkanor/zor/";
    // Each chosen file must appear as a whole output line of the form "kind File --> path".
    for (const std::string& chosen :
         {"RMF File --> " + data + "cpf/rmf/zorrmf20240101v003.rmf",
          "MIRROR File --> " + data + "bcf/effarea/zoreffarea20240101v003.fits",
          "VIG File --> " + data + "bcf/vign/zorvign20240101v003.fits",
          "FTrans File --> " + data + "bcf/ftrans/zorftrans20180101v002.fits"})
        EXPECT_NE(run.out.find(chosen + "\n"), std::string::npos) << chosen << " missing:\n" << run.out;
    // The written ARF splits the combined start and end into separate date and time keywords.
    FitsReader arf(workspace.inRun("later.arf"));
    arf.moveTo("SPECRESP");
    EXPECT_EQ(arf.text("DATE-OBS"), "2024-03-03");
    EXPECT_EQ(arf.text("TIME-OBS"), "22:03:20");
    EXPECT_EQ(arf.text("DATE-END"), "2024-03-04");
    EXPECT_EQ(arf.text("TIME-END"), "09:43:20");
}

TEST_F(Example, RegionMapIsMinusOneExactlyOutsideTheCircleOfTheRegionTable) {
    FitsReader pha(spectrum());
    pha.moveTo("REG00101");
    ASSERT_EQ(pha.column("X"), 1);  // the task reads them by number
    ASSERT_EQ(pha.column("Y"), 2);
    EXPECT_EQ(pha.strings("SHAPE").at(0), "CIRCLE");
    // The centre comes from columns 1 and 2 of the first row, and the radius from the R column.
    const double x = pha.doubles(1).at(0), y = pha.doubles(2).at(0), r = pha.doubles("R").at(0);
    EXPECT_GT(r, 0.0);

    // The region map is the primary image of the spectrum file.
    pha.moveTo(1);
    EXPECT_EQ(pha.bitpix(), FLOAT_IMG);
    long nx = 0, ny = 0;
    const auto pixels = pha.image(nx, ny);
    // The offsets must be whole numbers.
    const double xOffset = pha.real("X-OFFSET"), yOffset = pha.real("Y-OFFSET");
    EXPECT_EQ(xOffset, std::floor(xOffset));
    EXPECT_EQ(yOffset, std::floor(yOffset));
    // These are read only so that a missing CRPIX keyword throws and fails the test.
    pha.real("CRPIX1");
    pha.real("CRPIX2");
    // The box lies on the 1000 x 1000 sky grid and holds the whole circle.
    EXPECT_GE(xOffset, 1.0);
    EXPECT_GE(yOffset, 1.0);
    EXPECT_LE(xOffset + static_cast<double>(nx), 1000.0);
    EXPECT_LE(yOffset + static_cast<double>(ny), 1000.0);
    // Column c of the map lies at sky position xOffset + c, so the last column is at xOffset + nx
    // - 1; the circle must fit between the first and the last.
    EXPECT_GE(x - r, xOffset);
    EXPECT_GE(y - r, yOffset);
    EXPECT_LE(x + r, xOffset + static_cast<double>(nx - 1));
    EXPECT_LE(y + r, yOffset + static_cast<double>(ny - 1));

    long inside = 0;
    double mapCounts = 0.0;
    for (long l = 0; l < ny; ++l) {
        for (long c = 0; c < nx; ++c) {
            const double value = pixels[static_cast<std::size_t>(l * nx + c)];
            // Pixel (c, l) sits at sky position (xOffset + c, yOffset + l). It is inside when its
            // squared distance from the centre is at most r squared.
            const double dx = xOffset + static_cast<double>(c) - x, dy = yOffset + static_cast<double>(l) - y;
            if (dx * dx + dy * dy <= r * r) {
                // ASSERT stops at the first wrong pixel instead of reporting thousands of them.
                ASSERT_GE(value, 0.0) << "pixel " << c << "," << l << " inside the circle";
                ++inside;
                mapCounts += value;
            } else {
                ASSERT_EQ(value, -1.0) << "pixel " << c << "," << l << " outside the circle";
            }
        }
    }
    // The pixel count must be within 2% of the circle's area; for r = 50 that is 7854 ± 157.
    EXPECT_NEAR(static_cast<double>(inside), kPi * r * r, 0.02 * kPi * r * r);
    pha.moveTo("SPECTRUM");
    // The map's values inside the circle add up exactly to the spectrum's total counts.
    EXPECT_EQ(mapCounts, static_cast<double>(pha.integer("TOTCTS")));
}

TEST_F(Example, ExposureMapIsA1000SquareFallingSmoothlyToTheEdges) {
    double exposure = 0.0, sourceX = 0.0, sourceY = 0.0;
    {
        FitsReader pha(spectrum());
        pha.moveTo("SPECTRUM");
        exposure = pha.real("EXPOSURE");
        pha.moveTo("REG00101");
        sourceX = pha.doubles(1).at(0);
        sourceY = pha.doubles(2).at(0);
    }
    FitsReader map(out + "/expmap.fits");
    EXPECT_EQ(map.text("VIGNAPP"), "F");  // read as text, as the task does
    long nx = 0, ny = 0;
    const auto e = map.image(nx, ny);
    ASSERT_EQ(nx, 1000);
    ASSERT_EQ(ny, 1000);
    auto at = [&](long x, long y) { return e[static_cast<std::size_t>(y * nx + x)]; };
    const double peak = *std::max_element(e.begin(), e.end());
    // The peak lies between 99% of the exposure and the exposure itself, with a relative slack of
    // 1e-6.
    EXPECT_LE(peak, exposure * (1 + 1e-6));
    EXPECT_GE(peak, 0.99 * exposure);
    EXPECT_GE(*std::min_element(e.begin(), e.end()), 0.0);
    EXPECT_GE(at(500, 500), 0.99 * peak);
    // The source pixel, rounded from the region centre, keeps at least 90% of the peak.
    EXPECT_GE(at(std::lround(sourceX), std::lround(sourceY)), 0.9 * peak);
    // All four corners fall below half the peak.
    for (auto [x, y] : {std::pair{0L, 0L}, {999L, 0L}, {0L, 999L}, {999L, 999L}})
        EXPECT_LT(at(x, y), 0.5 * peak) << x << "," << y;
    // Walking the diagonal from (500, 500) down to (0, 0), no step may raise the value.
    for (long i = 500; i > 0; --i) ASSERT_LE(at(i - 1, i - 1), at(i, i)) << "diagonal at " << i;
    double steepest = 0.0;
    // The largest jump between horizontal or vertical neighbours must stay below 1% of the peak.
    for (long y = 0; y + 1 < ny; ++y)
        for (long x = 0; x + 1 < nx; ++x)
            steepest = std::max({steepest, std::fabs(at(x + 1, y) - at(x, y)), std::fabs(at(x, y + 1) - at(x, y))});
    EXPECT_LT(steepest, 0.01 * peak);
}

// The second map is the first with zeros on one whole column and a band of
// whole rows, both through the region; the flat-weighted ARF with it is that
// with the first map lowered by the region's share on those pixels. The
// vignetting varies by a few per cent across the region, so the lowering
// matches that share to a tenth of it.
TEST_F(Example, ExposureMapWithGapsLowersTheFlatArfByTheRegionsUnexposedShare) {
    FitsReader plainMap(out + "/expmap.fits"), gapMap(out + "/expmap_gaps.fits");
    EXPECT_EQ(gapMap.text("VIGNAPP"), "F");
    long nx = 0, ny = 0, gx = 0, gy = 0;
    const auto plain = plainMap.image(nx, ny), gaps = gapMap.image(gx, gy);
    ASSERT_EQ(gx, nx);
    ASSERT_EQ(gy, ny);
    // Both maps have nx columns, so one index formula serves both.
    auto at = [&](const std::vector<double>& e, long x, long y) { return e[static_cast<std::size_t>(y * nx + x)]; };
    // A column or row counts as a gap only if every pixel in it is zero; the inner loop stops at
    // the first non-zero pixel.
    std::set<long> zeroColumns, zeroRows;
    for (long x = 0; x < nx; ++x) {
        bool all = true;
        for (long y = 0; y < ny && all; ++y) all = at(gaps, x, y) == 0.0;
        if (all) zeroColumns.insert(x);
    }
    for (long y = 0; y < ny; ++y) {
        bool all = true;
        for (long x = 0; x < nx && all; ++x) all = at(gaps, x, y) == 0.0;
        if (all) zeroRows.insert(y);
    }
    ASSERT_EQ(zeroColumns.size(), 1u);
    ASSERT_GE(zeroRows.size(), 2u);
    // The zero rows must form one band. For rows 400 to 409, 409 - 400 + 1 = 10, which equals
    // their count.
    EXPECT_EQ(*zeroRows.rbegin() - *zeroRows.begin() + 1, static_cast<long>(zeroRows.size())) << "one band";
    // Away from the gaps, the second map equals the first pixel for pixel.
    for (long y = 0; y < ny; ++y)
        for (long x = 0; x < nx; ++x)
            if (!zeroColumns.count(x) && !zeroRows.count(y)) {
                ASSERT_EQ(at(gaps, x, y), at(plain, x, y)) << x << "," << y;
            }

    // The region's pixels on the sky grid, and those the second map leaves unexposed.
    FitsReader pha(spectrum());
    long mx = 0, my = 0;
    // Negative pixels of the region map lie outside the region.
    const auto region = pha.image(mx, my);
    // The offsets place map pixel (c, l) at sky pixel (x0 + c, y0 + l) of the exposure map.
    const long x0 = std::lround(pha.real("X-OFFSET")), y0 = std::lround(pha.real("Y-OFFSET"));
    long inside = 0, lostColumn = 0, lostBand = 0;
    for (long l = 0; l < my; ++l) {
        for (long c = 0; c < mx; ++c) {
            if (region[static_cast<std::size_t>(l * mx + c)] < 0.0) continue;
            ++inside;
            if (at(gaps, x0 + c, y0 + l) == 0.0) {
                // A lost pixel on a zero row counts towards the band and any other towards the
                // column, so the crossing of the two is counted once.
                ++(zeroRows.count(y0 + l) ? lostBand : lostColumn);
            }
        }
    }
    EXPECT_GT(lostColumn, 50) << "the bad column crosses the region";
    EXPECT_GT(lostBand, 100) << "the chip gap crosses the region";
    // The share of the region's pixels that get no exposure in the second map.
    const double share = static_cast<double>(lostColumn + lostBand) / static_cast<double>(inside);

    Workspace workspace;
    // Both runs are identical except for the exposure map and the output name.
    auto flatArf = [&](const std::string& map, const std::string& name) {
        const RunResult run = workspace.run({spectrum(), name, "clobber=Y", "rmffile=CALDB", "mirfile=CALDB",
                                             "transmfile=CALDB", "vigfile=CALDB", "inarffile=NONE", "psfflag=N",
                                             "expofile=" + out + "/" + map, "extended=Y", "weightmap=FLAT"},
                                            "400 350\n", {{"CALDB", caldb()}});
        EXPECT_EQ(run.status, 0) << run.out;
        FitsReader arf(workspace.inRun(name));
        arf.moveTo("SPECRESP");
        return arf.doubles("SPECRESP");
    };
    const auto without = flatArf("expmap.fits", "plain.arf"), with = flatArf("expmap_gaps.fits", "gaps.arf");
    ASSERT_EQ(with.size(), without.size());
    ASSERT_FALSE(with.empty());
    for (std::size_t k = 0; k < with.size(); ++k) {
        // Bins with no area in the plain ARF are skipped, because the ratio is undefined there.
        if (without[k] <= 0.0) continue;
        // With a share of 0.05, the ratio must lie between 0.945 and 0.955.
        ASSERT_NEAR(with[k] / without[k], 1.0 - share, 0.1 * share) << "bin " << k;
    }
}

TEST_F(Example, CaldbIndexHasTheStandardCifLayout) {
    FitsReader cif(caldb() + "/velkanor/zor/caldb.indx");
    cif.moveTo("CIF");
    const std::vector<std::pair<const char*, const char*>> layout = {
        {"TELESCOP", "10A"}, {"INSTRUME", "10A"}, {"DETNAM", "20A"},   {"FILTER", "10A"},
        {"CAL_DEV", "20A"},  {"CAL_DIR", "70A"},  {"CAL_FILE", "40A"}, {"CAL_CLAS", "3A"},
        {"CAL_DTYP", "4A"},  {"CAL_CNAM", "20A"}, {"CAL_CBD", "630A70"}, {"CAL_XNO", "1I"},
        {"CAL_VSD", "10A"},  {"CAL_VST", "8A"},   {"REF_TIME", "1D"},  {"CAL_QUAL", "1I"},
        {"CAL_DATE", "10A"}, {"CAL_DESC", "70A"}};
    // Each column must sit at position i + 1 and have the given TFORM.
    for (std::size_t i = 0; i < layout.size(); ++i) {
        EXPECT_EQ(cif.column(layout[i].first), static_cast<int>(i) + 1) << layout[i].first;
        EXPECT_EQ(cif.columnKeyword("TFORM", layout[i].first), layout[i].second) << layout[i].first;
    }
    for (const std::string& t : cif.strings("TELESCOP")) EXPECT_EQ(t, "VELKANOR");
    for (const std::string& i : cif.strings("INSTRUME")) EXPECT_EQ(i, "ZOR");
    for (const std::string& d : cif.strings("CAL_DEV")) EXPECT_EQ(d, "ONLINE");
    for (const IndexRow& row : index()) {
        // REF_TIME must be the day number of the validity-start date.
        EXPECT_EQ(static_cast<double>(mjdOf(row.validFrom)), row.refTime) << row.file;
        // The names must fit the widths of their 40A and 70A columns.
        EXPECT_LE(row.file.size(), 40u);
        EXPECT_LE(row.dir.size(), 70u);
    }
}

TEST_F(Example, CaldbIndexHasSeveralVersionsPerCodeNameSomeAfterTheObservation) {
    const double observation = observationMjd();
    const auto rows = index();
    for (const char* code : kCodeNames) {
        // Counts per code name: all rows, rows of quality 0 before the observation, and rows after
        // it.
        long total = 0, usable = 0, later = 0;
        for (const IndexRow& row : rows) {
            if (row.codeName != code) continue;
            ++total;
            if (row.quality == 0 && row.refTime < observation) ++usable;
            if (row.refTime > observation) ++later;
        }
        EXPECT_GE(total, 2) << code;
        EXPECT_GE(usable, 1) << code << ": nothing valid at the observation";
        EXPECT_GE(later, 1) << code << ": no version dated after the observation";
    }
    // One superseded row, listed before its replacement of the same date.
    std::vector<std::size_t> superseded;
    // Any non-zero quality must be 5, and exactly one row may carry it.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].quality != 0) {
            EXPECT_EQ(rows[i].quality, 5);
            superseded.push_back(i);
        }
    }
    ASSERT_EQ(superseded.size(), 1u);
    const IndexRow& old = rows[superseded[0]];
    EXPECT_LT(old.refTime, observation);
    bool replaced = false;
    // The replacement is searched for only after the superseded row: same code name and reference
    // time, quality 0, and a different file.
    for (std::size_t i = superseded[0] + 1; i < rows.size(); ++i)
        replaced = replaced || (rows[i].codeName == old.codeName && rows[i].refTime == old.refTime &&
                                rows[i].quality == 0 && rows[i].file != old.file);
    EXPECT_TRUE(replaced) << old.file << " has no later replacement with the same REF_TIME";
}

TEST_F(Example, EveryIndexedFileHoldsTheExtensionItsReaderOpens) {
    struct Expected {
        const char* extension;
        std::vector<std::pair<const char*, const char*>> columns;  // name, unit
    };
    // EBOUNDS appears here though not in kCodeNames, so an index row with that code name is also
    // checked when present.
    const std::map<std::string, Expected> expected = {
        {"RESPMAT", {"MATRIX", {{"ENERG_LO", "keV"}, {"ENERG_HI", "keV"}, {"N_GRP", ""},
                                {"F_CHAN", ""}, {"N_CHAN", ""}, {"MATRIX", ""}}}},
        {"EBOUNDS", {"EBOUNDS", {{"CHANNEL", ""}, {"E_MIN", "keV"}, {"E_MAX", "keV"}}}},
        {"EFFAREA", {"EFFAREA", {{"ENERGY", "eV"}, {"AREA", "cm**2"}}}},
        {"FTRANS", {"TRANSMISSION", {{"ENERGY", "eV"}, {"TRANSMIS", ""}}}},
        {"SPECRESP", {"SPECRESP", {{"ENERG_LO", "keV"}, {"ENERG_HI", "keV"}, {"SPECRESP", "cm**2"}}}},
        {"VIG", {"VIG_COEF", {{"PAR0", "arcmin**(-2)"}, {"PAR1", ""}, {"PAR2", "arcmin**(-2)"}}}},
        {"PSF", {"PSF_COEF", {{"COEF0", ""}, {"COEF1", ""}, {"COEF2", ""}, {"COEF3", ""}}}},
    };
    for (const IndexRow& row : index()) {
        SCOPED_TRACE(row.codeName + " " + row.file);
        // A code name missing from this map stops the check of that row.
        ASSERT_TRUE(expected.count(row.codeName));
        const Expected& want = expected.at(row.codeName);
        FitsReader file(caldb() + "/" + row.dir + "/" + row.file);
        // CAL_XNO counts extensions after the primary, so an XNO of 1 is absolute HDU 2.
        file.moveTo(static_cast<int>(row.extension) + 1);
        EXPECT_EQ(file.text("EXTNAME"), want.extension);
        // The file's own CCNM0001 and CVSD0001 must repeat the index row's code name and validity
        // start.
        EXPECT_EQ(file.text("CCNM0001"), row.codeName);
        EXPECT_EQ(file.text("CVSD0001"), row.validFrom);
        EXPECT_EQ(file.text("HDUCLASS"), "OGIP");
        EXPECT_GT(file.rows(), 0);
        for (const auto& [name, unit] : want.columns) {
            EXPECT_NE(file.column(name), 0) << name;
            // The unit is checked only when the column exists, since columnKeyword throws for an
            // absent one.
            if (file.column(name) != 0) {
                EXPECT_EQ(file.columnKeyword("TUNIT", name), unit) << name;
            }
        }
        // Throws if the extension cannot also be found by its EXTNAME.
        file.moveTo(want.extension);  // the readers find it by name
    }
}

TEST_F(Example, ResponseMatricesSpreadEachEnergyOverNearbyChannels) {
    const auto files = filesOf("RESPMAT");
    ASSERT_FALSE(files.empty());
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        FitsReader rmf(path);
        rmf.moveTo("EBOUNDS");
        const auto eMin = rmf.doubles("E_MIN"), eMax = rmf.doubles("E_MAX");
        const long channels = rmf.integer("DETCHANS");
        ASSERT_EQ(static_cast<long>(eMin.size()), channels);
        // Channel edges must join: each channel starts where the one before it ends.
        for (std::size_t c = 0; c + 1 < eMin.size(); ++c) ASSERT_EQ(eMin[c + 1], eMax[c]) << c;

        rmf.moveTo("MATRIX");
        EXPECT_EQ(rmf.text("HDUCLAS1"), "RESPONSE");
        EXPECT_EQ(rmf.text("HDUCLAS2"), "RSP_MATRIX");
        EXPECT_EQ(rmf.integer("DETCHANS"), channels);
        const long tlmin = rmf.integer("TLMIN4"), tlmax = rmf.integer("TLMAX4");
        // TLMIN4 to TLMAX4 must span the channel count, for example 0 to 1023 for 1024 channels.
        EXPECT_EQ(tlmax - tlmin + 1, channels);
        const auto lo = rmf.doubles("ENERG_LO"), hi = rmf.doubles("ENERG_HI");
        const auto groups = rmf.doubles("N_GRP"), first = rmf.doubles("F_CHAN"), count = rmf.doubles("N_CHAN");
        // Between 1000 and 10000 energy bins, from near 0.1 keV to near 10 keV.
        ASSERT_GE(lo.size(), 1000u);
        ASSERT_LE(lo.size(), 10000u);
        EXPECT_NEAR(lo.front(), 0.1, 0.05);
        EXPECT_NEAR(hi.back(), 10.0, 0.5);
        double fwhmAt1 = 0.0, fwhmAt6 = 0.0;
        for (std::size_t i = 0; i < lo.size(); ++i) {
            ASSERT_LT(lo[i], hi[i]) << i;
            if (i + 1 < lo.size()) {
                // The energy bins must join without gaps.
                ASSERT_EQ(hi[i], lo[i + 1]) << i;
            }
            // One group per row, so F_CHAN and N_CHAN hold one value each, and the cell's length
            // must equal N_CHAN.
            ASSERT_EQ(groups[i], 1.0) << i;
            const auto m = rmf.cell("MATRIX", static_cast<long>(i) + 1);
            ASSERT_EQ(static_cast<double>(m.size()), count[i]) << i;
            ASSERT_GE(first[i], static_cast<double>(tlmin));
            ASSERT_LE(first[i] + count[i] - 1, static_cast<double>(tlmax));
            // Centroid and width of the line, in keV, from the channel energies.
            double sum = 0.0, mean = 0.0, square = 0.0;
            for (std::size_t k = 0; k < m.size(); ++k) {
                // Element k of the cell is channel F_CHAN + k, which is index F_CHAN - TLMIN + k
                // of the EBOUNDS arrays.
                const std::size_t c = static_cast<std::size_t>(first[i] - tlmin) + k;
                const double e = 0.5 * (eMin[c] + eMax[c]);
                sum += m[k];
                mean += m[k] * e;
                square += m[k] * e * e;
            }
            const double energy = 0.5 * (lo[i] + hi[i]);
            // No row may redistribute more than all of its photons.
            ASSERT_LE(sum, 1.0 + 1e-5) << i;
            if (energy < 0.3 || energy > 9.5) continue;  // lines cut by the channel range
            ASSERT_GE(sum, 0.99) << i;
            mean /= sum;
            // The variance is the mean of e squared minus the squared mean, clamped at zero
            // against rounding. 2.3548 times the standard deviation is the FWHM of a Gaussian.
            const double fwhm = 2.3548 * std::sqrt(std::max(0.0, square / sum - mean * mean));
            // The centroid must be within 2 eV of the bin centre, and the width between 30 and 300
            // eV.
            ASSERT_NEAR(mean, energy, 0.002) << "line centre at " << energy << " keV";
            ASSERT_GT(fwhm, 0.030) << energy;
            ASSERT_LT(fwhm, 0.300) << energy;
            // The rows whose centres lie within 0.0016 keV of 1 keV and of 6 keV supply the two
            // widths compared below.
            if (std::fabs(energy - 1.0) < 0.0016) fwhmAt1 = fwhm;
            if (std::fabs(energy - 6.0) < 0.0016) fwhmAt6 = fwhm;
        }
        EXPECT_GT(fwhmAt6, fwhmAt1);  // a CCD line widens with energy
        EXPECT_GT(fwhmAt1, 0.0);
    }
}

TEST_F(Example, MirrorAreaPeaksAFewHundredCm2NearOneToOneAndAHalfKeV) {
    const auto files = filesOf("EFFAREA");
    ASSERT_FALSE(files.empty());
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        FitsReader mirror(path);
        mirror.moveTo("EFFAREA");
        const auto energy = mirror.doubles("ENERGY"), area = mirror.doubles("AREA");
        // ENERGY must rise strictly. It is in eV, so the grid spans at least 100 eV to 10 keV.
        for (std::size_t i = 0; i + 1 < energy.size(); ++i) ASSERT_LT(energy[i], energy[i + 1]) << i;
        EXPECT_LE(energy.front(), 100.0);
        EXPECT_GE(energy.back(), 10000.0);
        for (double a : area) ASSERT_GT(a, 0.0);
        // Index of the first largest area; that area must be 100 to 1000 cm² and lie at 1.0 to 1.5
        // keV.
        const std::size_t peak = static_cast<std::size_t>(std::max_element(area.begin(), area.end()) - area.begin());
        EXPECT_GE(area[peak], 100.0);
        EXPECT_LE(area[peak], 1000.0);
        EXPECT_GE(energy[peak], 1000.0);
        EXPECT_LE(energy[peak], 1500.0);
        // At the top energy, the area falls below a quarter of the peak.
        EXPECT_LT(area.back(), 0.25 * area[peak]);
    }
}

TEST_F(Example, FilterTransmissionIsAFractionWithAbsorptionEdges) {
    const auto files = filesOf("FTRANS");
    ASSERT_FALSE(files.empty());
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        FitsReader filter(path);
        filter.moveTo("TRANSMISSION");
        const auto energy = filter.doubles("ENERGY"), transmission = filter.doubles("TRANSMIS");
        int edges = 0;
        for (std::size_t i = 0; i + 1 < energy.size(); ++i) {
            ASSERT_LT(energy[i], energy[i + 1]) << i;
            // An edge is a drop of more than 0.02 in transmission over an energy step shorter than
            // 1 eV.
            if (energy[i + 1] - energy[i] < 1.0 && transmission[i + 1] < transmission[i] - 0.02) ++edges;
        }
        for (double t : transmission) ASSERT_TRUE(t >= 0.0 && t <= 1.0) << t;
        EXPECT_GE(edges, 1);
        EXPECT_LT(transmission.front(), 0.1);  // opaque at the lowest energies
        EXPECT_GT(transmission.back(), 0.95);
    }
}

TEST_F(Example, VignettingFactorStaysBetweenHalfAndOneOutToTwentyArcmin) {
    const auto files = filesOf("VIG");
    ASSERT_FALSE(files.empty());
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        FitsReader vig(path);
        vig.moveTo("VIG_COEF");
        ASSERT_EQ(vig.rows(), 1);
        const double par0 = vig.doubles("PAR0")[0], par1 = vig.doubles("PAR1")[0], par2 = vig.doubles("PAR2")[0];
        // The factor at energy e in keV and off-axis angle theta is 1 minus theta squared times
        // (par1 to the power 1000e times par0, plus par2).
        auto factor = [&](double e, double theta) {
            return 1.0 - theta * theta * (std::pow(par1, 1000.0 * e) * par0 + par2);
        };
        for (double e = 0.1; e <= 10.0; e += 0.1) {
            double previous = 1.0;
            // Steps of 0.5 arcmin from the axis out to 20 arcmin. The factor must stay at or above
            // 0.5 and never rise with angle.
            for (double theta = 0.0; theta <= 20.0; theta += 0.5) {
                const double f = factor(e, theta);
                ASSERT_GE(f, 0.5) << e << " keV, " << theta << " arcmin";
                ASSERT_LE(f, previous) << e << " keV, " << theta << " arcmin";
                previous = f;
            }
            // At 20 arcmin the factor must be below 0.9 at every energy.
            ASSERT_LT(previous, 0.9) << "hardly any vignetting at " << e << " keV";
        }
    }
}

TEST_F(Example, PsfTablesHoldTwoKingComponentsWithSlopesAwayFromOne) {
    const auto files = filesOf("PSF");
    ASSERT_FALSE(files.empty());
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        FitsReader table(path);
        table.moveTo("PSF_COEF");
        // Six rows: the amplitude, core radius and slope of one King component, then those of the
        // second.
        ASSERT_EQ(table.rows(), 6);
        const auto c0 = table.doubles("COEF0"), c1 = table.doubles("COEF1"), c2 = table.doubles("COEF2"),
                   c3 = table.doubles("COEF3");
        for (double theta = 0.0; theta <= 20.0; theta += 1.0) {
            for (double e = 0.1; e <= 10.0; e += 0.1) {
                double p[6];
                // Each parameter is linear in angle and energy with a cross term: c0 + c1 θ + c2 e
                // + c3 e θ.
                for (int k = 0; k < 6; ++k) p[k] = c0[k] + c1[k] * theta + c2[k] * e + c3[k] * e * theta;
                for (int k : {0, 3}) ASSERT_GT(p[k], 0.0) << "amplitude " << k;
                for (int k : {1, 4}) ASSERT_TRUE(p[k] >= 1.0 && p[k] <= 20.0) << "core radius " << p[k];
                // The slope must stay at least 0.3 away from 1, because the King integral below
                // divides by beta - 1.
                for (int k : {2, 5}) ASSERT_GE(std::fabs(p[k] - 1.0), 0.3) << "slope " << p[k];
                // Share of the PSF within 50 pixels, by the closed form of a King profile.
                double inside = 0.0, total = 0.0;
                for (int j : {0, 3}) {
                    const double n = p[j], rc = p[j + 1], beta = p[j + 2];
                    // Over the whole plane, n (1 + (r/rc)²)^-beta integrates to π rc² n / (beta -
                    // 1). Within 50 pixels it is that times 1 - (1 + (50/rc)²)^(1 - beta). With rc
                    // = 5 and beta = 2, the share inside is 1 - 1/101, about 0.99.
                    total += kPi * rc * rc * n / (beta - 1.0);
                    inside += kPi * rc * rc * n / (beta - 1.0) * (1.0 - std::pow(1.0 + (50.0 / rc) * (50.0 / rc), 1.0 - beta));
                }
                // The share within 50 pixels must lie strictly between a half and the whole.
                ASSERT_GT(inside / total, 0.5);
                ASSERT_LT(inside / total, 1.0);
            }
        }
    }
}

TEST_F(Example, InputArfsAreOnACoarserGridThanTheMatrix) {
    const auto matrices = filesOf("RESPMAT");
    ASSERT_FALSE(matrices.empty());
    // The first matrix in index order sets the row count that every ARF must stay below.
    FitsReader rmf(matrices.front());
    rmf.moveTo("MATRIX");
    const long matrixRows = rmf.rows();
    const auto files = filesOf("SPECRESP");
    ASSERT_FALSE(files.empty());
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        FitsReader arf(path);
        arf.moveTo("SPECRESP");
        EXPECT_EQ(arf.text("HDUCLAS1"), "RESPONSE");
        EXPECT_EQ(arf.text("HDUCLAS2"), "SPECRESP");
        const auto lo = arf.doubles("ENERG_LO"), hi = arf.doubles("ENERG_HI"), area = arf.doubles("SPECRESP");
        // Each input ARF has fewer energy bins than that matrix, spans about 0.15 to 9.5 keV, has
        // bins that join, and has no negative area.
        EXPECT_LT(static_cast<long>(lo.size()), matrixRows);
        EXPECT_LE(lo.front(), 0.15);
        EXPECT_GE(hi.back(), 9.5);
        for (std::size_t i = 0; i < lo.size(); ++i) {
            ASSERT_LT(lo[i], hi[i]);
            if (i + 1 < lo.size()) {
                ASSERT_EQ(hi[i], lo[i + 1]);
            }
            ASSERT_GE(area[i], 0.0);
        }
        const double peak = *std::max_element(area.begin(), area.end());
        EXPECT_GE(peak, 100.0);
        EXPECT_LE(peak, 1000.0);
    }
}

}  // namespace
