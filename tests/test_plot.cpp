// Everyday-use pieces around the task: the ARF picture script on ARFs and run
// logs written here, the manual pages, and the install rules.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "install.h"
#include "run.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Root of the source tree as compiled into the test; the script, manual pages, parameter file and
// README are all read from there, so each check runs against the shipped files themselves.
const std::string kSource = ZORMKARF_SOURCE_DIR;
// Used only in the message shown when the build's CMakeCache.txt has no CMAKE_COMMAND entry.
const std::string kBuildDir = buildDir();
// The script is the program of each run below, not an argument given to python3.
const std::string kScript = kSource + "/scripts/zormkarf-plot";

// ---------------------------------------------------------------------------
// Running the script

bool plottingAvailable() {
    // Probes the interpreter at /usr/bin/python3 with a one-line import of both packages; any
    // non-zero status, whether a module is missing or there is no interpreter at all, means
    // plotting is unavailable. Each test calls it anew through the macro, so every plot test
    // starts one extra python process.
    RunOptions options;
    options.program = "/usr/bin/python3";
    options.args = {"-c", "import matplotlib, astropy"};
    return runProgram(options).status == 0;
}

// A macro rather than a helper, because GTEST_SKIP returns only from the function it is written
// in; expanded in a test body, it ends that test there and marks it skipped with the package hint.
#define REQUIRE_PLOTTING()                                                              \
    if (!plottingAvailable())                                                           \
    GTEST_SKIP() << "/usr/bin/python3 cannot import matplotlib and astropy "            \
                    "(python3-matplotlib, python3-astropy)"

// No display at all, and a configured backend that cannot work here: the
// script draws with Agg whatever the user's matplotlib settings say.
RunResult plot(const std::vector<std::string>& args, const std::string& cwd = "") {
    // An empty cwd is passed on as given; the default-name test sets it to the temporary
    // directory, so that a bare relative ARF name resolves there.
    RunOptions options;
    options.program = kScript;
    options.args = args;
    options.cwd = cwd;
    // With both display variables gone and MPLBACKEND naming a module that does not exist, a run
    // succeeds only if the script picks the Agg backend itself instead of taking the configured
    // one.
    options.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
    options.env = {{"MPLBACKEND", "module://no_such_backend"}};
    return runProgram(options);
}

// The result of readPng. When valid is false, width and height stay zero; bytes is set as soon as
// the file exists, even when its header is rejected.
struct Png {
    bool valid = false;
    std::uint32_t width = 0, height = 0;
    std::uintmax_t bytes = 0;
};

// Reads the four bytes at `at` as an unsigned big-endian number, most significant byte first; for
// example, 00 00 00 0D gives 13. The cast to unsigned char keeps bytes of 0x80 and above from
// sign-extending. The caller must make sure that at + 4 does not exceed the size, and readPng does
// so with its 33-byte check.
std::uint32_t bigEndian(const std::string& data, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(data[at + i]);
    return value;
}

// The PNG signature, then the IHDR chunk, which must come first.
Png readPng(const std::string& path) {
    // Starts invalid, so a missing file returns with valid false and bytes 0.
    Png png;
    if (!fileExists(path)) return png;
    const std::string data = readText(path);
    // Recorded before any check, so the size is known even for a file whose header is refused.
    png.bytes = data.size();
    // Built with an explicit length of eight, so the literal is taken byte for byte.
    static const std::string signature("\x89PNG\r\n\x1a\n", 8);
    // 33 = 8 signature bytes + 4 length + 4 type + 13 IHDR data + 4 CRC, the smallest file that
    // holds the whole first chunk; the reads at offsets 16 and 20 below depend on it.
    if (data.size() < 33 || data.compare(0, 8, signature) != 0) return png;
    // The first chunk's length field (offset 8) must be 13 and its type (offset 12) must be IHDR;
    // width and height are the first two fields of its data, at offsets 16 and 20. The CRC is not
    // checked.
    if (bigEndian(data, 8) != 13 || data.compare(12, 4, "IHDR") != 0) return png;
    png.width = bigEndian(data, 16);
    png.height = bigEndian(data, 20);
    png.valid = true;
    return png;
}

// ASSERT_TRUE inside a void helper returns only from the helper: an invalid PNG skips the size
// checks below, but the calling test goes on to its next statement.
void expectSensiblePicture(const Png& png, const std::string& what) {
    ASSERT_TRUE(png.valid) << what << ": no PNG written";
    EXPECT_GE(png.width, 400u) << what;
    EXPECT_LE(png.width, 4000u) << what;
    EXPECT_GE(png.height, 300u) << what;
    EXPECT_LE(png.height, 4000u) << what;
    // The byte-size floor is the only check here that more than an empty frame of the right size
    // was drawn.
    EXPECT_GT(png.bytes, 8000u) << what << ": too small to hold a drawn curve";
}

// ---------------------------------------------------------------------------
// A run's ARF and the per-bin table its log would hold

// Bins on a log grid from 0.1 to 10 keV with made-up but smooth curves.
struct Bins {
    // Parallel vectors with one entry per bin, all of the same length. mirror and filter serve the
    // path without an input ARF, inarf the path with one; vcorr enters every path and pcorr only
    // the psf paths.
    std::vector<double> lo, hi, energy, mirror, filter, inarf, vcorr, pcorr;
};

// Edge k is 0.1 * 100^(k/count) keV, so the first bin starts at 0.1 and the last ends at 10; with
// count 60, each edge is about 1.08 times the one before it. scale multiplies only the mirror and
// input-ARF areas, giving another run on the very same grid.
Bins makeBins(int count, double scale = 1.0) {
    Bins b;
    for (int k = 0; k < count; ++k) {
        // Edges as the ARF stores them (single precision), so that the
        // mid-bin energies below are the ones the file gives back.
        const float lo = static_cast<float>(0.1 * std::pow(100.0, double(k) / count));
        // Computed by the same expression as the next bin's lo, so adjacent bins share their edge
        // bit for bit after the float rounding.
        const float hi = static_cast<float>(0.1 * std::pow(100.0, double(k + 1) / count));
        // The midpoint of the float edges, widened back to double; for count 60 and k 0, lo is 0.1
        // and hi is about 0.108, which gives e of about 0.104.
        const double e = (double(lo) + double(hi)) / 2.0;
        b.lo.push_back(lo);
        b.hi.push_back(hi);
        b.energy.push_back(e);
        // 700e/(1+e²) peaks at 350 when e is 1 keV and falls to about 69 at 0.1 keV; the filter
        // exp(-0.02/e²) is about 0.135 at 0.1 keV and close to 1 above 1 keV.
        b.mirror.push_back(scale * 700.0 * e / (1.0 + e * e));
        b.filter.push_back(std::exp(-0.02 / (e * e)));
        // The same shape as the mirror curve, with a peak of 325, so the input-ARF paths give
        // areas of their own.
        b.inarf.push_back(scale * 650.0 * e / (1.0 + e * e));
        // Falls linearly with energy, from about 0.95 to 0.92 at 10 keV; pcorr falls from about
        // 0.93 to 0.89.
        b.vcorr.push_back(0.95 - 0.003 * e);
        b.pcorr.push_back(0.93 - 0.004 * e);
    }
    return b;
}

// The four product paths: inputArf chooses between an input ARF and mirror × filter as the base
// area, and psf adds the Pcorr factor.
struct TablePath {
    bool inputArf;
    bool psf;
};

// A single formula serves both the ARF file and the logged table, so the script can match the two.
// For a bin at e = 1 keV on the {false, true} path: 350 × 0.980 × 0.947 × 0.926 ≈ 300.9.
double arfOf(const Bins& b, std::size_t i, TablePath path) {
    const double base = path.inputArf ? b.inarf[i] : b.mirror[i] * b.filter[i];
    return path.psf ? base * b.vcorr[i] * b.pcorr[i] : base * b.vcorr[i];
}

// An empty primary HDU, then a SPECRESP table whose three columns are FITS single-precision (1E),
// so the double areas are stored rounded to float, just as the edges were rounded in makeBins.
void writeArf(const std::string& file, const Bins& b, TablePath path) {
    std::vector<double> area;
    for (std::size_t i = 0; i < b.energy.size(); ++i) area.push_back(arfOf(b, i, path));
    FitsBuilder(file)
        .emptyPrimary()
        .table("SPECRESP",
               {{"ENERG_LO", "1E", b.lo, {}, "keV"}, {"ENERG_HI", "1E", b.hi, {}, "keV"},
                {"SPECRESP", "1E", area, {}, "cm**2"}},
               {{"TELESCOP", std::string("VELKANOR")}, {"INSTRUME", std::string("ZOR")}})
        .close();
}

// printf-style calls take no argument count at run time, so the switch picks a call whose number
// of doubles matches the list: 4, 5, and 6 for anything else. The pattern must hold exactly that
// many conversions; snprintf cuts the result at 511 characters.
std::string format(const char* pattern, std::initializer_list<double> values) {
    std::vector<double> v(values);
    char line[512];
    switch (v.size()) {
        case 4: std::snprintf(line, sizeof line, pattern, v[0], v[1], v[2], v[3]); break;
        case 5: std::snprintf(line, sizeof line, pattern, v[0], v[1], v[2], v[3], v[4]); break;
        default: std::snprintf(line, sizeof line, pattern, v[0], v[1], v[2], v[3], v[4], v[5]); break;
    }
    return line;
}

// The header and rows the driver logs for one path, each line after `prefix`.
std::string binTable(const Bins& b, TablePath path, const std::string& prefix) {
    // Each path has its own header columns and its own spacing, kept character for character,
    // because the script finds the table from these lines.
    std::string text;
    if (!path.inputArf && path.psf)
        text += prefix + "   Energy \t\t Mirror \t\t Filter \t\t Vcorr \t\t\t Pcorr \t\t\t Arf\n";
    else if (!path.inputArf)
        text += prefix + "   Energy \t\t Mirror \t\t Filter \t\t Vcorr  \t\t\t Arf\n";
    else if (path.psf)
        text += prefix + "   Energy \t\t In Arf \t\t Vcorr \t\t\t Pcorr \t\t\t Arf\n";
    else
        text += prefix + "   Energy \t\t In Arf \t\t Vcorr \t\t\t Arf\n";
    // One row per bin, in the ARF's order; each row keeps four decimals and ends in " \t\t" before
    // its newline.
    for (std::size_t i = 0; i < b.energy.size(); ++i) {
        // Recomputed with arfOf, so the Arf column agrees with the file to four decimals.
        const double arf = arfOf(b, i, path);
        if (!path.inputArf && path.psf)
            text += prefix + format("   %0.4f \t\t %0.4f \t\t %0.4f \t\t %0.4f \t\t %0.4f \t\t %0.4f \t\t",
                                    {b.energy[i], b.mirror[i], b.filter[i], b.vcorr[i], b.pcorr[i], arf});
        else if (!path.inputArf)
            text += prefix + format("   %0.4f \t\t %0.4f \t\t %0.4f \t\t %0.4f \t\t %0.4f \t\t",
                                    {b.energy[i], b.mirror[i], b.filter[i], b.vcorr[i], arf});
        else if (path.psf)
            text += prefix + format("   %0.4f \t\t %0.4f \t\t %0.4f \t\t %0.4f \t\t %0.4f \t\t",
                                    {b.energy[i], b.inarf[i], b.vcorr[i], b.pcorr[i], arf});
        else
            text += prefix + format("   %0.4f \t\t %0.4f \t\t %0.4f  \t\t %0.4f \t\t",
                                    {b.energy[i], b.inarf[i], b.vcorr[i], arf});
        text += "\n";
    }
    return text;
}

// What a log holds around the table: the parameter table and progress lines.
std::string runLines(const std::string& prefix) {
    return prefix + "-----------------------------------------------------------\n" + prefix +
           "PHA File\t\t: spectrum.pha\n" + prefix + "Chatter\t\t\t: 3\n" + prefix +
           "readRmfFile : Energy bins in the matrix : 60\n" + prefix +
           "calculateVigCorr : Vignetting coefficients read: 1\n";
}

// Closes a run in the log; a log with this line but no table between the run lines and it is the
// "no per-bin table" case.
std::string writeDone(const std::string& prefix) {
    return prefix + "writeOutputFile : writing output file: run.arf\n";
}

// The shipped template's layout: a bracketed timestamp, then level and logger name, each followed
// by " : ".
const std::string kShippedPrefix = "[2024-01-31 10:00:00] : [INFO] : src.ZORMKARF : ";

// Line number (1-based) of the first line of `text` that contains `part`.
int lineOf(const std::string& text, const std::string& part) {
    // Returns -1 when no line matches. It is called with "Energy \t\t", which only header lines
    // contain, because rows start with a number.
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number)
        if (line.find(part) != std::string::npos) return number;
    return -1;
}

// ---------------------------------------------------------------------------

TEST(Plot, DrawsTheArfWithoutADisplay) {
    // Must come first in the body, so that nothing is created before the skip.
    REQUIRE_PLOTTING();
    TempDir dir;
    // A 60-bin ARF on the plain path: no input ARF and no psf.
    writeArf(dir / "run.arf", makeBins(60), {false, false});

    const RunResult named = plot({dir / "run.arf", "-o", dir / "area.png"});
    ASSERT_EQ(named.status, 0) << named.err;
    expectSensiblePicture(readPng(dir / "area.png"), "with -o");
    // Standard output must name the written picture and the bin count, which the script can take
    // only from the ARF's rows.
    EXPECT_NE(named.out.find(dir / "area.png"), std::string::npos) << named.out;
    EXPECT_NE(named.out.find("60 bins"), std::string::npos) << named.out;

    // Without -o the PNG goes beside the ARF, named after it.
    const RunResult beside = plot({"run.arf"}, dir.path());
    ASSERT_EQ(beside.status, 0) << beside.err;
    expectSensiblePicture(readPng(dir / "run.png"), "default name");

    // Only the finished picture is left in the directory.
    std::set<std::string> names;
    // The filenames go into a set, so the comparison does not depend on the order of the listing.
    for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename());
    // Exactly the ARF and the two pictures: neither run may leave a temporary file behind.
    EXPECT_EQ(names, (std::set<std::string>{"run.arf", "area.png", "run.png"}));
}

TEST(Plot, AddsTheFactorPanelFromTheRunLog) {
    REQUIRE_PLOTTING();
    TempDir dir;
    const Bins bins = makeBins(60);
    writeArf(dir / "plain.arf", bins, {false, false});
    ASSERT_EQ(plot({dir / "plain.arf", "-o", dir / "plain.png"}).status, 0);
    // The one-panel picture whose height each case below must exceed.
    const Png plain = readPng(dir / "plain.png");

    // Every product path, each with a layout of its own: the shipped
    // template's, the test template's, and the bare message.
    const struct {
        // The path both the ARF and its table are written for.
        TablePath path;
        // Put before every log line; "" stands for the bare message.
        std::string prefix;
        // The factor list the script must report for this path, before " the table at line".
        std::string factors;
    } cases[] = {
        {{false, true}, kShippedPrefix, "Vcorr, Pcorr from"},
        {{false, false}, "INFO|src.ZORMKARF|", "Vcorr from"},
        {{true, true}, "", "Vcorr, Pcorr from"},
        {{true, false}, kShippedPrefix, "Vcorr from"},
    };
    // Counts the cases, so that each one gets files of its own.
    int n = 0;
    for (const auto& c : cases) {
        const std::string tag = "case " + std::to_string(++n);
        const std::string arf = dir / (tag + ".arf"), log = dir / (tag + ".log"), png = dir / (tag + ".png");
        writeArf(arf, bins, c.path);
        const std::string text = runLines(c.prefix) + binTable(bins, c.path, c.prefix) + writeDone(c.prefix);
        writeText(log, text);

        const RunResult result = plot({arf, "-o", png, "--log", log});
        ASSERT_EQ(result.status, 0) << tag << ": " << result.err;
        const Png picture = readPng(png);
        expectSensiblePicture(picture, tag);
        // A second panel can only show up as a taller image, since the width stays that of the
        // plain picture.
        EXPECT_GT(picture.height, plain.height) << tag << ": no second panel";
        const std::string where = c.factors + " the table at line " +
                                  std::to_string(lineOf(text, "Energy \t\t")) + " of " + log;
        EXPECT_NE(result.out.find(where), std::string::npos) << tag << ": " << result.out;
    }
}

TEST(Plot, TakesTheTableOfTheRunThatWroteTheArf) {
    REQUIRE_PLOTTING();
    TempDir dir;
    // The mirror path with psf, whose table has all six columns.
    const TablePath path{false, true};
    const Bins bins = makeBins(60);
    writeArf(dir / "run.arf", bins, path);

    // A dated log holds every run of the day: this ARF's run comes first,
    // then one on the same grid with other areas, then one on another grid.
    const std::string ours = runLines(kShippedPrefix) + binTable(bins, path, kShippedPrefix);
    // Three runs in one log: this ARF's run first, then one on the same grid scaled by 1.5, then
    // one on a 45-bin grid. Only the areas tell the first two apart.
    const std::string text = ours + writeDone(kShippedPrefix) + runLines(kShippedPrefix) +
                             binTable(makeBins(60, 1.5), path, kShippedPrefix) +
                             runLines(kShippedPrefix) + binTable(makeBins(45), path, kShippedPrefix);
    writeText(dir / "day.log", text);
    const RunResult result = plot({dir / "run.arf", "-o", dir / "run.png", "--log", dir / "day.log"});
    ASSERT_EQ(result.status, 0) << result.err;
    // ours is the start of text, so a line number counted in it (5) is the same in the whole log.
    EXPECT_NE(result.out.find("at line " + std::to_string(lineOf(ours, "Energy \t\t")) + " of"),
              std::string::npos)
        << result.out;

    // A log of other runs only, or of a run without the table, is refused.
    const struct {
        // Each log paired with the text its refusal must contain on standard error.
        std::string log, message;
    } refused[] = {
        {runLines(kShippedPrefix) + binTable(makeBins(60, 1.5), path, kShippedPrefix),
         "none of the per-bin tables"},
        {runLines(kShippedPrefix) + writeDone(kShippedPrefix), "no per-bin table"},
    };
    // other.log is overwritten for each case, and after each refusal other.png must not exist, so
    // a refused run writes no picture.
    for (const auto& r : refused) {
        writeText(dir / "other.log", r.log);
        const RunResult other = plot({dir / "run.arf", "-o", dir / "other.png", "--log", dir / "other.log"});
        EXPECT_EQ(other.status, 1) << r.message;
        EXPECT_NE(other.err.find(r.message), std::string::npos) << other.err;
        EXPECT_FALSE(fileExists(dir / "other.png")) << r.message;
    }
}

TEST(Plot, RefusesWhatIsNotAnArf) {
    REQUIRE_PLOTTING();
    TempDir dir;
    writeText(dir / "notes.txt", "not a FITS file\n");
    // One-row columns are enough, because each file must be refused for its structure before any
    // data is used.
    const std::vector<double> one = {1.0};
    // A table with a MATRIX extension only, and therefore no SPECRESP.
    FitsBuilder(dir / "matrix.fits").emptyPrimary().table("MATRIX", {{"ENERG_LO", "1E", one}}).close();
    // A SPECRESP table that lacks its ENERG_HI column.
    FitsBuilder(dir / "short.arf")
        .emptyPrimary()
        .table("SPECRESP", {{"ENERG_LO", "1E", one}, {"SPECRESP", "1E", one}})
        .close();

    const struct {
        std::string file, message;
    } cases[] = {
        {"notes.txt", " is not an ARF: not a readable FITS file"},
        {"matrix.fits", " is not an ARF: it has no SPECRESP extension"},
        {"short.arf", " is not an ARF: its SPECRESP table has no column ENERG_HI"},
        {"missing.arf", ": no such file"},
    };
    // missing.arf is never created, which covers the case of a file that does not exist.
    for (const auto& c : cases) {
        const RunResult result = plot({dir / c.file, "-o", dir / "out.png"});
        EXPECT_EQ(result.status, 1) << c.file;
        // Each message starts with the script's name and the path as given on its command line.
        EXPECT_NE(result.err.find("zormkarf-plot: " + (dir / c.file) + c.message), std::string::npos)
            << result.err;
        EXPECT_FALSE(fileExists(dir / "out.png")) << c.file;
    }
}

// ---------------------------------------------------------------------------
// Manual pages

std::vector<std::string> parameterNames(const std::string& parFile) {
    // Takes every line that is not empty and does not start with '#'; the name is the text before
    // the first comma, or the whole line if it has none.
    std::vector<std::string> names;
    std::ifstream in(parFile);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') names.push_back(line.substr(0, line.find(',')));
    return names;
}

// Field `index` (0-based) of a parameter's line, unquoted.
std::string parameterField(const std::string& parFile, const std::string& name, int index) {
    // rfind(..., 0) is a starts-with test, and the trailing comma keeps one name from matching a
    // longer name that begins with it. For the line "chatter,i,h,2,0,5,..." and index 3, the loop
    // reads four fields and returns "2".
    std::ifstream in(parFile);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name + ",", 0) != 0) continue;
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i <= index; ++i) std::getline(fields, field, ',');
        // A quoted field loses its first and last characters.
        if (field.size() >= 2 && field.front() == '"') field = field.substr(1, field.size() - 2);
        return field;
    }
    return "";
}

// The text of a manual page section, from its .SH line to the next one.
std::string section(const std::string& page, const std::string& title) {
    // The title must be followed directly by a newline. The result runs from the .SH line up to
    // the newline before the next .SH, or to the end of the page; an empty result means the
    // section is absent.
    const std::size_t start = page.find(".SH " + title + "\n");
    if (start == std::string::npos) return "";
    const std::size_t end = page.find("\n.SH ", start + 1);
    return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(Plot, DrawsASecondArfOfTheSameGridBesideItWithTheRatio) {
    REQUIRE_PLOTTING();
    TempDir dir;
    writeArf(dir / "point.arf", makeBins(60), {false, false});
    // The same 60-bin grid with mirror areas scaled by 1.5; the filter and vcorr are not scaled,
    // so the per-bin ratio is 1.5 up to float rounding.
    writeArf(dir / "extended.arf", makeBins(60, 1.5), {false, false});
    // A picture without --compare, whose height shows what the ratio panel adds.
    ASSERT_EQ(plot({dir / "extended.arf", "-o", dir / "alone.png"}).status, 0);
    const RunResult both = plot({dir / "extended.arf", "-o", dir / "both.png", "--compare", dir / "point.arf"});
    ASSERT_EQ(both.status, 0) << both.err;
    const Png picture = readPng(dir / "both.png");
    expectSensiblePicture(picture, "compared");
    EXPECT_GT(picture.height, readPng(dir / "alone.png").height) << "no ratio panel";
    EXPECT_NE(both.out.find("beside " + dir / "point.arf"), std::string::npos) << both.out;

    // Another grid has no bin-by-bin ratio: refused, and nothing written.
    writeArf(dir / "other.arf", makeBins(45), {false, false});
    const RunResult other = plot({dir / "extended.arf", "-o", dir / "other.png", "--compare", dir / "other.arf"});
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("has another energy grid than"), std::string::npos) << other.err;
    EXPECT_FALSE(fileExists(dir / "other.png"));
}

TEST(ManPages, DescribeEveryParameterAndTheEnvironment) {
    const std::string task = readText(kSource + "/man/zormkarf.1");
    const std::vector<std::string> names = parameterNames(kSource + "/par/zormkarf.par");
    // A floor on the count, so that an empty or cut-short parameter list cannot pass the loop
    // below without checking anything.
    ASSERT_GE(names.size(), 17u);
    const std::string parameters = section(task, "PARAMETERS");
    for (const std::string& name : names)
        EXPECT_NE(parameters.find(name + "="), std::string::npos) << name << " is not described";

    const std::string environment = section(task, "ENVIRONMENT");
    // Each variable must appear as a .B line of its own in the ENVIRONMENT section.
    for (const char* variable : {"PFILES", "ZORLOGPATH", "ZORLOGPROPPATH", "CALDB", "PIL_EMPTY_STRING"})
        EXPECT_NE(environment.find(".B " + std::string(variable) + "\n"), std::string::npos) << variable;
    for (const char* title : {"SYNOPSIS", "FILES", "EXIT STATUS", "EXAMPLES"})
        EXPECT_FALSE(section(task, title).empty()) << title;
    EXPECT_NE(section(task, "FILES").find("error.txt"), std::string::npos);

    const std::string tool = readText(kSource + "/man/zorpar.1");
    // Each subcommand must appear in the SYNOPSIS as ".B zorpar" followed by its name.
    for (const char* command : {"list", "get", "set", "unlearn"})
        EXPECT_NE(section(tool, "SYNOPSIS").find(".B zorpar " + std::string(command)), std::string::npos)
            << command;
    for (const char* title : {"DESCRIPTION", "ENVIRONMENT", "FILES", "EXIT STATUS", "EXAMPLES"})
        EXPECT_FALSE(section(tool, title).empty()) << title;

    // Every option the batch runner's and the picture script's --help list
    // is described in the OPTIONS of their pages.
    const struct {
        // options is the number of options the --help output lists apart from --help itself.
        std::string script, page;
        int options;
    } scripts[] = {{"zormkarf-batch", "zormkarf-batch.1", 9}, {"zormkarf-plot", "zormkarf-plot.1", 3}};
    for (const auto& script : scripts) {
        SCOPED_TRACE(script.script);
        RunOptions help;
        help.program = kSource + "/scripts/" + script.script;
        help.args = {"--help"};
        const RunResult usage = runProgram(help);
        ASSERT_EQ(usage.status, 0) << usage.err;
        const std::string page = readText(kSource + "/man/" + script.page);
        const std::string options = section(page, "OPTIONS");
        std::istringstream lines(usage.out);
        std::string line;
        int described = 0;
        // Only lines starting with two spaces and a dash that hold "--" count, and --help is
        // skipped. The name runs from after "--" to the next space or comma, so "  -o, --output
        // FILE" gives "output"; with neither after it, the name runs to the end of the line.
        while (std::getline(lines, line)) {
            const std::size_t at = line.find("--");
            if (line.rfind("  -", 0) != 0 || at == std::string::npos || line.find("--help") != std::string::npos)
                continue;
            const std::string option = line.substr(at + 2, line.find_first_of(" ,", at) - at - 2);
            // roff writes each minus sign as \-, so --output appears on the page as \-\-output.
            EXPECT_NE(options.find("\\-\\-" + option), std::string::npos) << option << " is not described";
            ++described;
        }
        // The count is fixed, so a new option, or a line the filter no longer picks up, fails here
        // even when each option it did find is described.
        EXPECT_EQ(described, script.options) << usage.out;
        for (const char* title : {"SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "EXAMPLES"})
            EXPECT_FALSE(section(page, title).empty()) << title;
    }
    // The batch runner's page, unlike the picture script's, must also have ENVIRONMENT and FILES
    // sections.
    EXPECT_FALSE(section(readText(kSource + "/man/zormkarf-batch.1"), "ENVIRONMENT").empty());
    EXPECT_FALSE(section(readText(kSource + "/man/zormkarf-batch.1"), "FILES").empty());

    // The failures a new user meets first are among the task's DIAGNOSTICS.
    const std::string diagnostics = section(task, "DIAGNOSTICS");
    for (const char* message : {"ZORLOGPATH Path not set", "Error Opening .../original/zormkarf.properties file",
                                "Error Initializing PIL Library", "No CALDB File of RESPMAT valid before"})
        EXPECT_NE(diagnostics.find(message), std::string::npos) << message;

    // The row server's page gives its protocol: every request and report.
    const std::string rows = readText(kSource + "/man/zormkarf-rows.1");
    const std::string protocol = section(rows, "PROTOCOL");
    // Each word is searched for with its trailing space, as a bold request or report name followed
    // by its arguments.
    for (const char* word : {".B run ", ".B kill ", ".B jobs ", ".B started ", ".B failed ", ".B ended ", ".B refused "})
        EXPECT_NE(protocol.find(word), std::string::npos) << word;
    for (const char* title : {"SIGNALS", "EXIT STATUS"}) EXPECT_FALSE(section(rows, title).empty()) << title;

    // The library's page names the header and how to link it.
    const std::string library = readText(kSource + "/man/pil.3");
    EXPECT_NE(section(library, "SYNOPSIS").find("#include <pil.h>"), std::string::npos);
    for (const char* title : {"DESCRIPTION", "RETURN VALUE", "ENVIRONMENT", "FILES", "EXAMPLES"})
        EXPECT_FALSE(section(library, title).empty()) << title;
}

// ---------------------------------------------------------------------------
// Installation

// The paths listed in the first column of the README's install table.
std::set<std::string> readmeInstallPaths() {
    // The part of the README from "## Installing" up to the next "## " heading. Each table row
    // starting with "| `" gives the text up to its closing backtick, so "| `bin/zorpar` | ..."
    // yields bin/zorpar.
    const std::string readme = readText(kSource + "/README.md");
    const std::size_t start = readme.find("## Installing");
    const std::size_t end = readme.find("\n## ", start + 1);
    std::istringstream in(readme.substr(start, end - start));
    std::set<std::string> paths;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("| `", 0) != 0) continue;
        paths.insert(line.substr(3, line.find('`', 3) - 3));
    }
    return paths;
}

// A regular file with the owner's execute bit set; stat follows a symlink to its target.
bool executable(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

TEST(Install, PutsTheFilesWhereTheReadmeSays) {
    const std::set<std::string> expected = {
        "bin/zormkarf",
        "bin/zormkarf-rows",
        "bin/zorpar",
        "bin/zormkarf-plot",
        "bin/zormkarf-batch",
        "bin/zormkarf-example",
        "lib/python3/dist-packages/zormkarf/",
        "lib/libpil.a",
        "lib/libpil.so",
        "include/pil.h",
        "lib/pkgconfig/pil.pc",
        "lib/cmake/pil/pilConfig.cmake",
        "share/zormkarf/par/zormkarf.par",
        "share/zormkarf/etc/zormkarf.properties",
        "share/zormkarf/zormkarf-init.sh",
        "share/zormkarf/zormkarf-init.csh",
        "share/man/man1/zormkarf.1",
        "share/man/man1/zorpar.1",
        "share/man/man1/zormkarf-batch.1",
        "share/man/man1/zormkarf-rows.1",
        "share/man/man1/zormkarf-plot.1",
        "share/man/man3/pil.3",
    };
    // The README's table must list these paths exactly, with none added and none missing, before
    // anything is installed.
    ASSERT_EQ(readmeInstallPaths(), expected);
    // The README's lib/ is the default layout's library directory.
    ASSERT_EQ(cacheEntry("CMAKE_INSTALL_LIBDIR"), "lib");

    // The build cache must name the cmake program, because the install and the consumer project
    // are run with it.
    ASSERT_FALSE(cacheEntry("CMAKE_COMMAND").empty())
        << "no CMAKE_COMMAND in " << kBuildDir << "/CMakeCache.txt";
    TempDir prefix;
    // Installs into a fresh, empty prefix, so only files the install rules place can satisfy the
    // checks below.
    const RunResult installed = installInto(prefix.path());
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;

    for (const std::string& path : expected) EXPECT_TRUE(fileExists(prefix / path)) << path;
    for (const char* program :
         {"bin/zormkarf", "bin/zorpar", "bin/zormkarf-plot", "bin/zormkarf-batch", "bin/zormkarf-example"})
        EXPECT_TRUE(executable(prefix / program)) << program;
    const struct {
        std::string installed, source;
    } copies[] = {
        {"bin/zormkarf-plot", "scripts/zormkarf-plot"},
        {"bin/zormkarf-batch", "scripts/zormkarf-batch"},
        {"lib/python3/dist-packages/zormkarf/__init__.py", "python/zormkarf/__init__.py"},
        {"lib/python3/dist-packages/zormkarf/_row.py", "python/zormkarf/_row.py"},
        {"include/pil.h", "pil/pil.h"},
        {"share/zormkarf/par/zormkarf.par", "par/zormkarf.par"},
        {"share/zormkarf/etc/zormkarf.properties", "etc/zormkarf.properties"},
        {"share/man/man1/zormkarf.1", "man/zormkarf.1"},
        {"share/man/man1/zorpar.1", "man/zorpar.1"},
        {"share/man/man1/zormkarf-batch.1", "man/zormkarf-batch.1"},
        {"share/man/man1/zormkarf-rows.1", "man/zormkarf-rows.1"},
        {"share/man/man1/zormkarf-plot.1", "man/zormkarf-plot.1"},
        {"share/man/man3/pil.3", "man/pil.3"},
    };
    // Byte-for-byte equality with the sources: scripts, headers, data files and pages are
    // installed unchanged.
    for (const auto& c : copies) {
        ASSERT_TRUE(fileExists(prefix / c.installed)) << c.installed;
        EXPECT_EQ(readText(prefix / c.installed), readText(kSource + "/" + c.source)) << c.installed;
    }

    // The installed tool reads the installed system parameter file as the
    // system part of PFILES, as the README sets it up.
    TempDir user;
    RunOptions get;
    get.program = prefix / "bin/zorpar";
    get.args = {"get", "zormkarf", "chatter"};
    // The user part first and the installed system directory second.
    get.env = {{"PFILES", user.path() + ";" + (prefix / "share/zormkarf/par")}};
    const RunResult chatter = runProgram(get);
    EXPECT_EQ(chatter.status, 0) << chatter.err;
    // The default value, field 3 of the chatter line, followed by a newline; the line after this
    // checks that the tool also left a user copy in the user part.
    EXPECT_EQ(chatter.out, parameterField(kSource + "/par/zormkarf.par", "chatter", 3) + "\n");
    EXPECT_TRUE(fileExists(user / "zormkarf.par"));

    // The installed Python package runs the task installed beside it.
    RunOptions lookup;
    lookup.program = "/usr/bin/python3";
    lookup.args = {"-c", "import zormkarf; print(zormkarf.find_program())"};
    lookup.env = {{"PYTHONPATH", prefix / "lib/python3/dist-packages"},
                  {"PYTHONDONTWRITEBYTECODE", "1"}};
    // With ZORMKARF unset, its value cannot decide the result, so the program must be found beside
    // the package.
    lookup.unset = {"ZORMKARF"};
    // Running from the empty user directory keeps the source tree out of the working directory.
    lookup.cwd = user.path();
    const RunResult found = runProgram(lookup);
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, (prefix / "bin/zormkarf") + "\n");
}

// A C program of another task (the parameter library's C linkage check, which
// reads a value through PFILES) built against the installed prefix only: with
// pkg-config, and with find_package from a C-only CMake project, shared and
// static. Each starts without help from the environment.
TEST(Install, TheLibraryBuildsAnotherTaskFromThePrefix) {
    TempDir prefix;
    const RunResult installed = installInto(prefix.path());
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    const std::string program = kSource + "/tests/c_linkage.c";
    TempDir work;
    // A library built with the sanitizers needs their runtime in the program too.
    const std::string sanitize =
        cacheEntry("ZORMKARF_SANITIZE") == "ON" ? "-fsanitize=address,undefined" : "";

    // The pkg-config file finds the prefix it was installed under; the
    // program is built with the library manual page's own command (its roff
    // minus signs made plain), and once wholly static from the static
    // library's Libs.private.
    const std::string examples = section(readText(kSource + "/man/pil.3"), "EXAMPLES");
    // The build line in the page's EXAMPLES, found as a line that begins "cc \-o mytask mytask.c
    // ".
    const std::size_t command = examples.find("\ncc \\-o mytask mytask.c ");
    ASSERT_NE(command, std::string::npos) << "no cc line in the EXAMPLES of man/pil.3";
    // From just after the newline to the end of that line.
    std::string pageBuild = examples.substr(command + 1, examples.find('\n', command + 1) - command - 1);
    // Drops the backslash of each roff minus, so "\-o" becomes "-o".
    for (std::size_t minus; (minus = pageBuild.find("\\-")) != std::string::npos;) pageBuild.erase(minus, 1);
    // Puts the sanitizer flags, empty when unused, right after "cc ".
    pageBuild.replace(0, 3, "cc " + sanitize + " ");
    writeText(work / "mytask.c", readText(program));
    RunOptions pkgconfig;
    pkgconfig.program = "/bin/sh";
    pkgconfig.cwd = work.path();
    pkgconfig.env = {{"PKG_CONFIG_PATH", prefix / "lib/pkgconfig"}};
    pkgconfig.unset = {"LD_LIBRARY_PATH"};
    // set -e makes a failed build end the shell before pkg-config runs; the version is then the
    // only output expected.
    pkgconfig.args = {"-c", "set -e; " + pageBuild + "; pkg-config --modversion pil"};
    const RunResult built = runProgram(pkgconfig);
    ASSERT_EQ(built.status, 0) << pageBuild << "\n" << built.out << built.err;
    EXPECT_EQ(built.out, "0.1.0\n");
    // A wholly static link is attempted only without the sanitizers.
    const bool wholeStatic = sanitize.empty();  // the sanitizers' runtime is shared only
    if (wholeStatic) {
        // --static adds the Libs.private libraries that a static link needs.
        pkgconfig.args = {"-c", "cc -static -o mytask-static mytask.c $(pkg-config --static --cflags --libs pil)"};
        const RunResult linked = runProgram(pkgconfig);
        ASSERT_EQ(linked.status, 0) << linked.out << linked.err;
    }

    // The same cmake that configured this build also configures the consumer project.
    const std::string cmake = cacheEntry("CMAKE_COMMAND");
    RunOptions configure;
    configure.program = cmake;
    // The consumer project under tests/install builds the same C source against the prefix, with
    // the sanitizer flags passed both to compiling and to linking.
    configure.args = {"-S", kSource + "/tests/install", "-B", work / "consumer",
                      "-DCMAKE_PREFIX_PATH=" + prefix.path(), "-DPIL_CONSUMER_SOURCE=" + program,
                      "-DCMAKE_C_FLAGS=" + sanitize, "-DCMAKE_EXE_LINKER_FLAGS=" + sanitize};
    const RunResult configured = runProgram(configure);
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    RunOptions build;
    build.program = cmake;
    build.args = {"--build", work / "consumer"};
    const RunResult made = runProgram(build);
    ASSERT_EQ(made.status, 0) << made.out << made.err;

    const struct {
        std::string program;
        // Whether the program's dynamic section must list libpil.
        bool needsSharedLibrary;
    } programs[] = {{work / "mytask", true},
                    {work / "mytask-static", false},
                    {work / "consumer/consumer_shared", true},
                    {work / "consumer/consumer_static", false}};
    for (const auto& p : programs) {
        // The static pkg-config program exists only when the sanitizers are off.
        if (!wholeStatic && p.program == work / "mytask-static") continue;
        RunOptions run;
        run.program = p.program;
        // With LD_LIBRARY_PATH gone, a shared program must find libpil without it.
        run.unset = {"LD_LIBRARY_PATH"};
        const RunResult ran = runProgram(run);
        EXPECT_EQ(ran.status, 0) << p.program << ran.err;
        EXPECT_EQ(ran.out, "chatter = 4\n") << p.program;
        RunOptions needed;
        needed.program = "/bin/sh";
        // grep -c prints the count of NEEDED entries that name libpil: 1 for a shared program and
        // 0 for a static one. It exits with an error on no match, and "|| true" leaves the printed
        // count as the only result.
        needed.args = {"-c", "readelf -d '" + p.program + "' | grep -c 'NEEDED.*libpil' || true"};
        EXPECT_EQ(runProgram(needed).out, p.needsSharedLibrary ? "1\n" : "0\n") << p.program;
    }
}

}  // namespace
