// The spectrum's observation keywords, and the radial profile of its
// extraction region weighted by the exposure map.
#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "ZORMKARF_proc.h"
#include "fitsfile.h"
#include "report.h"

#include <fitsio.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

log4cpp::Category& taskLog() { return log4cpp::Category::getInstance(kTaskCategory); }

FitsFile openReadOnly(const char* path, int& status) {
    fitsfile* raw = nullptr;
    ffopen(&raw, path, READONLY, &status);
    return FitsFile(status == 0 ? raw : nullptr);
}

// ---------------------------------------------------------------- keywords

constexpr const char* kKeywordsFunction = "readPhaKeyWords";

int keywordFailure(const std::string& message) {
    return failureReport(kKeywordsFunction, message, kMarkerMisc);
}

struct TextKeyword {
    const char* name;
    char* field;
    std::size_t size;  // bytes of the field, terminator included
};

struct NumberKeyword {
    const char* name;
    double* field;
};

}  // namespace

int readPhaKeyWords() {
    const char* phafile = mkarf_param.phafile;
    MkarfGlobal& g = mkarf_global;
    int status = 0;
    FitsFile file = openReadOnly(phafile, status);
    if (!file) return keywordFailure(concat("Error Opening ", phafile, " File"));
    if (ffmnhd(file.get(), ANY_HDU, const_cast<char*>("SPECTRUM"), 0, &status) != 0)
        return keywordFailure(concat("Error Moving SPECTRUM Extension in ", phafile, " File"));

    const TextKeyword texts[] = {{"DATE-OBS", g.date_obs, sizeof g.date_obs},
                                 {"TIME-OBS", g.time_obs, sizeof g.time_obs},
                                 {"DATE-END", g.date_end, sizeof g.date_end},
                                 {"TIME-END", g.time_end, sizeof g.time_end}};
    for (const TextKeyword& k : texts) {
        char value[FLEN_VALUE] = "";
        if (ffgky(file.get(), TSTRING, k.name, value, nullptr, &status) != 0)
            return keywordFailure(concat("Error Reading keyword ", k.name, " in", phafile, " File"));
        const std::size_t length = std::strlen(value);
        if (length >= k.size)
            return keywordFailure(concat("Value '", value, "' of keyword ", k.name, " in ", phafile,
                                         " File has ", length, " characters, more than the ",
                                         k.size - 1, " its field holds"));
        std::memcpy(k.field, value, length + 1);
    }
    const NumberKeyword numbers[] = {{"TSTART", &g.tstart},
                                     {"TSTOP", &g.tstop},
                                     {"RA_PNT", &g.ra_pnt},
                                     {"DEC_PNT", &g.dec_pnt}};
    for (const NumberKeyword& k : numbers)
        if (ffgky(file.get(), TDOUBLE, k.name, k.field, nullptr, &status) != 0)
            return keywordFailure(concat("Error Reading keyword ", k.name, " in", phafile, " File"));

    if (closeFits(file) != 0) return keywordFailure(concat("Error Closing ", phafile, " File"));
    return 0;
}

namespace {

// ----------------------------------------------------------------- profile

constexpr const char* kProfileFunction = "readPhaFile";
constexpr long kGridSide = 1000;
constexpr std::size_t kGridCells = static_cast<std::size_t>(kGridSide * kGridSide);

int profileFailure(const std::string& message) {
    return failureReport(kProfileFunction, message, kMarkerMisc);
}

void progress(log4cpp::Priority::Value priority, const std::string& text) {
    if (chatterAllows(Chatter::Progress)) logLine(taskLog(), priority, kProfileFunction, text);
}

// The one sky grid of the step. It first holds the exposure map in storage
// order and then, divided in place by the maximum, the relative exposure W,
// so cell (x, y) is W[x][y] of the algorithm and E[y][x] of the map.
class SkyGrid {
public:
    SkyGrid() : cells_(kGridCells, 0.0) {}
    double& at(long x, long y) { return cells_[static_cast<std::size_t>(y * kGridSide + x)]; }
    double* data() { return cells_.data(); }
    std::vector<double>& cells() { return cells_; }

private:
    std::vector<double> cells_;
};

std::string imageShape(int naxis, const long* axes) {
    if (naxis <= 0) return "empty";
    std::string shape;
    for (int i = 0; i < naxis; ++i) shape += concat(i ? " x " : "", axes[i]);
    return shape + " pixels";
}

// Reads the exposure map into the grid; sets vign_applied from VIGNAPP.
int readExposureMap(SkyGrid& grid) {
    const char* expofile = mkarf_param.expofile;
    progress(log4cpp::Priority::INFO, concat("Reading Exposure file:  ", expofile));
    int status = 0;
    FitsFile file = openReadOnly(expofile, status);
    if (!file) return profileFailure(concat("Error Opening ", expofile, " File"));
    int hduType = 0;
    if (ffmahd(file.get(), 1, &hduType, &status) != 0)
        return profileFailure(concat("Error Moving Primary HDU in ", expofile, " File"));

    char vignapp[FLEN_VALUE] = "";
    ffgky(file.get(), TSTRING, "VIGNAPP", vignapp, nullptr, &status);
    if (status == KEY_NO_EXIST) {
        status = 0;
        vignapp[0] = '\0';
        ffcmsg();
    }
    if (status == 0 && strcasecmp(vignapp, "T") == 0) {
        progress(log4cpp::Priority::ERROR, "Vignetting already applied ");
        mkarf_global.vign_applied = 1.0;
    }
    // Any other failure of the VIGNAPP read stays in the status and fails here.
    const std::string imageError = concat("Error Reading Image in ", expofile);
    int naxis = 0;
    long axes[9] = {};
    ffgidm(file.get(), &naxis, &status);
    ffgisz(file.get(), 9, axes, &status);
    if (status != 0) return profileFailure(imageError);
    if (naxis != 2 || axes[0] != kGridSide || axes[1] != kGridSide)
        return profileFailure(concat("Exposure map image in ", expofile, " File is ",
                                     imageShape(std::min(naxis, 9), axes), ", the sky grid needs ",
                                     kGridSide, " x ", kGridSide));
    if (ffgpv(file.get(), TDOUBLE, 1, static_cast<LONGLONG>(kGridCells), nullptr, grid.data(),
              nullptr, &status) != 0)
        return profileFailure(imageError);
    if (closeFits(file) != 0) return profileFailure(concat("Error Closing ", expofile, " File"));
    return 0;
}

// Turns the exposure map held in the grid into the relative exposure W:
// E / Emax off the first row and column, 0 on them.
void relativeExposure(SkyGrid& grid) {
    double minimum = 1000000.0;
    double maximum = -1000.0;
    for (double e : grid.cells()) {
        if (e < minimum) minimum = e;
        if (e > maximum) maximum = e;
    }
    for (long y = 0; y < kGridSide; ++y)
        for (long x = 0; x < kGridSide; ++x) {
            double& cell = grid.at(x, y);
            cell = (x == 0 || y == 0) ? 0.0 : cell / maximum;
        }
    progress(log4cpp::Priority::INFO, concat("Minimum Exposure:  ", minimum));
    progress(log4cpp::Priority::INFO, concat("Maximum Exposure:  ", maximum));
}

void printReferencePixel() {
    auto format = [](const char* pattern, double value) {
        std::string text(static_cast<std::size_t>(std::snprintf(nullptr, 0, pattern, value)), '\0');
        std::snprintf(text.data(), text.size() + 1, pattern, value);
        return text;
    };
    std::cout << format("korvex= %f", crpix1) << format("%f", crpix2) << std::flush;
}

// The region map's placement on the sky grid.
struct RegionBox {
    long naxis1 = 0;
    long naxis2 = 0;
    double xOffset = 0.0;
    double yOffset = 0.0;

    // Every pixel of the map, (floor(offset) + index), lies on the grid, and
    // so does the box up to offset + NAXIS.
    bool onGrid() const {
        auto fits = [](double offset, long length) {
            return length >= 0 && std::floor(offset) >= 0 && offset + length <= kGridSide;
        };
        return fits(xOffset, naxis1) && fits(yOffset, naxis2);
    }
};

// Reads the region map row by row and marks its negative pixels as outside
// (-1) in W. Pixels flagged as undefined count as 0, i.e. inside.
int markOutside(fitsfile* file, const RegionBox& box, SkyGrid& grid) {
    const long firstX = static_cast<long>(std::floor(box.xOffset));
    const long firstY = static_cast<long>(std::floor(box.yOffset));
    std::vector<double> row(static_cast<std::size_t>(box.naxis1));
    std::vector<char> undefined(static_cast<std::size_t>(box.naxis1));
    for (long l = 0; l < box.naxis2 && box.naxis1 > 0; ++l) {
        int status = 0;
        int anyUndefined = 0;
        if (ffgpf(file, TDOUBLE, static_cast<LONGLONG>(l) * box.naxis1 + 1, box.naxis1, row.data(),
                  undefined.data(), &anyUndefined, &status) != 0)
            return profileFailure(concat("Error Reading Image in ", mkarf_param.phafile, " File"));
        for (long c = 0; c < box.naxis1; ++c) {
            const double value = undefined[static_cast<std::size_t>(c)] ? 0.0 : row[static_cast<std::size_t>(c)];
            if (value < 0) grid.at(firstX + c, firstY + l) = -1.0;
        }
    }
    return 0;
}

// Builds radial_profile around (src_x, src_y) from W over the region box.
// Returns 1 (silently) when a ring below max_radius holds no grid position.
int buildProfile(const RegionBox& box, SkyGrid& grid) {
    MkarfGlobal& g = mkarf_global;
    const double sx = g.src_x;
    const double sy = g.src_y;
    const long xlo = static_cast<long>(box.xOffset);
    const long xhi = static_cast<long>(box.naxis1 + box.xOffset);
    const long ylo = static_cast<long>(box.yOffset);
    const long yhi = static_cast<long>(box.naxis2 + box.yOffset);

    double d = -1.0;
    const std::pair<long, long> corners[] = {{xlo, ylo}, {xlo, yhi}, {xhi, ylo}, {xhi, yhi}};
    for (const auto& [cx, cy] : corners) {
        const double distance = std::sqrt((sx - cx) * (sx - cx) + (sy - cy) * (sy - cy));
        if (distance > d) d = distance;
    }
    g.max_radius = std::floor(d);
    const long last = static_cast<long>(g.max_radius);
    std::vector<double>& profile = g.radial_profile;
    profile.assign(static_cast<std::size_t>(last + 1), 0.0);
    std::vector<double> count(static_cast<std::size_t>(last + 1), 0.0);

    const long xBegin = static_cast<long>(std::floor(sx - d));
    const long xEnd = static_cast<long>(std::floor(sx + d));
    const long yBegin = static_cast<long>(std::floor(sy - d));
    const long yEnd = static_cast<long>(std::floor(sy + d));
    for (long x = xBegin; x < xEnd; ++x) {
        for (long y = yBegin; y < yEnd; ++y) {
            const double r = std::sqrt((sx - x) * (sx - x) + (sy - y) * (sy - y));
            const long k = static_cast<long>(std::floor(r + 0.5));
            if (k > last) continue;
            count[static_cast<std::size_t>(k)] += 1;
            if (xlo < x && x < xhi && ylo < y && y < yhi) {
                const double w = grid.at(x, y);
                if (w > 0) profile[static_cast<std::size_t>(k)] += w;
            }
        }
    }

    if (count[0] == 0) count[0] = 1;
    for (long k = 0; k < last; ++k) {
        if (count[static_cast<std::size_t>(k)] == 0) return 1;
        profile[static_cast<std::size_t>(k)] /= count[static_cast<std::size_t>(k)];
    }
    // The outermost ring is a fraction like the others; it may hold no
    // position at all, and then stays 0.
    if (count[static_cast<std::size_t>(last)] > 0)
        profile[static_cast<std::size_t>(last)] /= count[static_cast<std::size_t>(last)];
    return 0;
}

}  // namespace

int readPhaFile() {
    MkarfGlobal& g = mkarf_global;
    const char* phafile = mkarf_param.phafile;
    SkyGrid grid;

    if (valueIs(mkarf_param.expofile, "NONE")) {
        g.vign_applied = 0.0;
        std::fill(grid.cells().begin(), grid.cells().end(), 1.0);
    } else if (readExposureMap(grid) != 0) {
        return 1;
    }
    relativeExposure(grid);
    progress(log4cpp::Priority::INFO, concat("Reading PHA file:  ", phafile));

    int status = 0;
    FitsFile file = openReadOnly(phafile, status);
    if (!file) return profileFailure(concat("Error Opening ", phafile, " File"));
    if (ffmnhd(file.get(), ANY_HDU, const_cast<char*>("REG00101"), 0, &status) != 0)
        return profileFailure(concat("Error Moving REG00101 Extension in ", phafile, " File"));
    double regionX = 0.0;
    double regionY = 0.0;
    if (ffgcv(file.get(), TDOUBLE, 1, 1, 1, 1, nullptr, &regionX, nullptr, &status) != 0)
        return profileFailure(concat("Error Reading ", "X", "Column No.", "1", " in ", phafile, " File"));
    if (ffgcv(file.get(), TDOUBLE, 2, 1, 1, 1, nullptr, &regionY, nullptr, &status) != 0)
        return profileFailure(concat("Error Reading ", "Y", "Column No.", "2", " in ", phafile, " File"));

    int hduType = 0;
    if (ffmahd(file.get(), 1, &hduType, &status) != 0)
        return profileFailure(concat("Error Moving 1 HDU in ", phafile, " File"));
    RegionBox box;
    struct {
        const char* name;
        int type;
        void* value;
    } const keywords[] = {{"NAXIS1", TLONG, &box.naxis1},     {"NAXIS2", TLONG, &box.naxis2},
                          {"X-OFFSET", TDOUBLE, &box.xOffset}, {"Y-OFFSET", TDOUBLE, &box.yOffset},
                          {"CRPIX1", TDOUBLE, &crpix1},        {"CRPIX2", TDOUBLE, &crpix2}};
    for (const auto& k : keywords)
        if (ffgky(file.get(), k.type, k.name, k.value, nullptr, &status) != 0)
            return profileFailure(concat("Error Reading keyword ", k.name, " in", phafile, " File"));
    printReferencePixel();

    g.src_x = mkarf_param.srcx < 0 ? regionX : mkarf_param.srcx;
    g.src_y = mkarf_param.srcy < 0 ? regionY : mkarf_param.srcy;
    // A source off the sky grid (or not a number) ends the step without a report.
    auto onGrid = [](double v) { return v >= 0 && v <= kGridSide; };
    if (!onGrid(g.src_x) || !onGrid(g.src_y)) return 1;

    if (!box.onGrid())
        return profileFailure(concat("Region map of ", phafile, " File (NAXIS1 ", box.naxis1,
                                     ", NAXIS2 ", box.naxis2, ", X-OFFSET ", box.xOffset,
                                     ", Y-OFFSET ", box.yOffset, ") leaves the ", kGridSide,
                                     " x ", kGridSide, " sky grid"));
    if (markOutside(file.get(), box, grid) != 0) return 1;
    if (buildProfile(box, grid) != 0) return 1;

    if (closeFits(file) != 0) return profileFailure(concat("Error Closing ", phafile, " File"));
    return 0;
}
