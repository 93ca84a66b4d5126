// The spectrum's observation keywords, and the radial profile of its
// extraction region weighted by the exposure map.
#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "extended.h"
#include "fits_table.h"
#include "phafile.h"
#include "fitsfile.h"
#include "obsdate.h"
#include "parallel.h"
#include "rings.h"
#include "inputfile.h"
#include "mapped_allocator.h"
#include "record_field.h"
#include "report.h"

#include <fitsio.h>
#include <strings.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

log4cpp::Category& taskLog() { return log4cpp::Category::getInstance(kTaskCategory); }

// `cause` completes an "Error Opening" message (see openInputFits).
FitsFile openReadOnly(const char* path, int& status, std::string& cause) {
    FitsFile file;
    status = openInputFits(file, path, InputName::Extended, cause);
    return file;
}

// ---------------------------------------------------------------- keywords

constexpr const char* kKeywordsFunction = "readPhaKeyWords";

int keywordFailure(const std::string& message) {
    return failureReport(kKeywordsFunction, message, kMarkerMisc);
}

int readFailure(const char* keyword) {
    return keywordFailure(concat("Error Reading keyword ", keyword, " in", mkarf_param.phafile, " File"));
}

// Reads a keyword from the SPECTRUM header (HDU number `spectrumHdu`), or
// from the primary header when SPECTRUM has none of that name. Returns the
// CFITSIO status of the read.
int readKeyword(fitsfile* file, int spectrumHdu, const char* name, int type, void* value) {
    int status = 0;
    int hduType = 0;
    ffmahd(file, spectrumHdu, &hduType, &status);
    if (ffgky(file, type, name, value, nullptr, &status) != KEY_NO_EXIST) return status;
    status = 0;
    ffcmsg();
    ffmahd(file, 1, &hduType, &status);
    return ffgky(file, type, name, value, nullptr, &status);
}

std::string refusal(const char* keyword, const std::string& value, const std::string& reason) {
    return concat("Value '", value, "' of keyword ", keyword, " in ", mkarf_param.phafile, " File ",
                  reason);
}

// One date keyword and its time keyword (DATE-OBS with TIME-OBS, DATE-END
// with TIME-END) into their fields. A date that carries its time makes the
// time keyword unnecessary, and it is then not read.
template <std::size_t D, std::size_t T>
int readDateAndTime(fitsfile* file, int spectrumHdu, const char* dateKeyword,
                    const char* timeKeyword, char (&date)[D], char (&time)[T]) {
    char value[FLEN_VALUE] = "";
    if (readKeyword(file, spectrumHdu, dateKeyword, TSTRING, value) != 0) return readFailure(dateKeyword);
    ObsDate parsed;
    const std::string reason = parseObsDate(value, parsed);
    if (!reason.empty()) return keywordFailure(refusal(dateKeyword, value, reason));
    static_assert(D > 10, "a date field holds YYYY-MM-DD");
    if (parsed.combined) {
        if (!copyToField(time, parsed.time))
            return keywordFailure(concat(refusal(dateKeyword, value, "has a time of "),
                                         parsed.time.size(), " characters, more than the ", T - 1,
                                         " its field holds"));
        copyToField(date, parsed.date);  // YYYY-MM-DD always fits, see above
        return 0;
    }
    copyToField(date, parsed.date);

    if (readKeyword(file, spectrumHdu, timeKeyword, TSTRING, value) != 0) return readFailure(timeKeyword);
    const std::string text = withoutTrailingBlanks(value);
    // A time too long for its field is refused for its length before its form.
    const std::string timeReason = text.size() < T ? checkObsTime(text) : std::string();
    if (!timeReason.empty()) return keywordFailure(refusal(timeKeyword, value, timeReason));
    if (!copyToField(time, text))
        return keywordFailure(concat(refusal(timeKeyword, value, "has "), text.size(),
                                     " characters, more than the ", T - 1, " its field holds"));
    return 0;
}

struct NumberKeyword {
    const char* name;
    double* field;
};

// REQUIRES: the file is at the header from which `name` was just read as a number.
// Why the value of `name` is no number although the library read one (it
// reads a logical T as 1 and a quoted '12.5' as 12.5), or "" when it is one.
std::string notANumber(fitsfile* file, const char* name, std::string& shown) {
    char raw[FLEN_VALUE] = "";
    char type = 0;
    int status = 0;
    if (ffgkey(file, name, raw, nullptr, &status) != 0 || ffdtyp(raw, &type, &status) != 0) {
        ffcmsg();
        return "";
    }
    shown = raw;
    if (type == 'L') return "is a logical value, not a number";
    if (type == 'C') {
        // The text between the quotes, '' standing for one quote.
        shown.clear();
        for (const char* c = raw + 1; *c != '\0'; ++c) {
            if (*c == '\'' && c[1] != '\'') break;
            if (*c == '\'') ++c;
            shown += *c;
        }
        shown = withoutTrailingBlanks(shown);
        return "is a text string, not a number";
    }
    return "";
}

// The end of the observation before its start is warned about; the run goes on.
void warnEndBeforeStart(const MkarfGlobal& g) {
    auto warn = [](const std::string& text) {
        logWarning(kKeywordsFunction, text);
    };
    if (compareObsInstants(g.date_end, g.time_end, g.date_obs, g.time_obs) < 0)
        warn(concat("DATE-END ", g.date_end, "T", g.time_end, " lies before DATE-OBS ", g.date_obs,
                    "T", g.time_obs, " in ", mkarf_param.phafile, " File"));
    if (g.tstop < g.tstart) {
        auto exact = [](double value) {
            char text[32];
            std::snprintf(text, sizeof text, "%.15g", value);
            return std::string(text);
        };
        warn(concat("TSTOP ", exact(g.tstop), " lies before TSTART ", exact(g.tstart), " in ",
                    mkarf_param.phafile, " File"));
    }
}

}  // namespace

int readPhaKeyWords() {
    const char* phafile = mkarf_param.phafile;
    MkarfGlobal& g = mkarf_global;
    FitsTable file;
    const FitsTable::Opened opened = file.open(phafile, InputName::Extended, {"SPECTRUM"});
    if (opened == FitsTable::Opened::NotOpened)
        return keywordFailure(concat("Error Opening ", phafile, " File", file.cause()));
    if (opened == FitsTable::Opened::NoExtension)
        return keywordFailure(concat("Error Moving SPECTRUM Extension in ", phafile, " File"));
    int spectrumHdu = 0;
    ffghdn(file.get(), &spectrumHdu);

    if (readDateAndTime(file.get(), spectrumHdu, "DATE-OBS", "TIME-OBS", g.date_obs, g.time_obs) != 0 ||
        readDateAndTime(file.get(), spectrumHdu, "DATE-END", "TIME-END", g.date_end, g.time_end) != 0)
        return 1;
    const NumberKeyword numbers[] = {{"TSTART", &g.tstart},
                                     {"TSTOP", &g.tstop},
                                     {"RA_PNT", &g.ra_pnt},
                                     {"DEC_PNT", &g.dec_pnt}};
    for (const NumberKeyword& k : numbers) {
        double value = 0.0;
        if (readKeyword(file.get(), spectrumHdu, k.name, TDOUBLE, &value) != 0) return readFailure(k.name);
        std::string shown;
        const std::string reason = notANumber(file.get(), k.name, shown);
        if (!reason.empty()) return keywordFailure(refusal(k.name, shown, reason));
        *k.field = value;
    }

    if (file.close() != 0) return keywordFailure(concat("Error Closing ", phafile, " File"));
    warnEndBeforeStart(g);
    return 0;
}

namespace {

// ----------------------------------------------------------------- profile

constexpr const char* kProfileFunction = "readPhaFile";
constexpr long kGridSide = 1000;

int profileFailure(const std::string& message) {
    return failureReport(kProfileFunction, message, kMarkerMisc);
}

void progress(log4cpp::Priority::Value priority, const std::string& text) {
    if (chatterAllows(Chatter::Progress)) logLine(taskLog(), priority, kProfileFunction, text);
}

// The region box: where the region map lies on the sky grid.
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

// The grid positions the step needs along one axis of a box on the grid: the
// map's pixels, floor(offset) to floor(offset) + length - 1, and those
// strictly inside the box, below (offset + length) truncated, which the
// rounding of that sum can push one past the map's last pixel.
struct Span {
    long begin;
    long end;  // exclusive
};

Span spanOf(double offset, long length) {
    const long first = static_cast<long>(std::floor(offset));
    const long inside = static_cast<long>(offset + length);
    return {std::max(0L, first), std::min(kGridSide, std::max(first + length, inside))};
}

// The exposure map under the region box, indexed by grid position: cell
// (x, y) holds E[y][x] of the map, from which W[x][y] of the algorithm is
// worked out where the profile reads it, by the same division by the maximum.
// The profile reads no other cell of W, so no other cell is kept; without a
// box known in advance the window is the whole grid. The values are kept as
// floats while each of them is one exactly (as the pixels of a 32-bit float
// map are), as doubles from the first one that is not. A cell outside the
// region holds NaN, whose W, like that of a NaN pixel, is never above 0.
class SkyWindow {
public:
    // The whole grid.
    SkyWindow() : SkyWindow({0, kGridSide}, {0, kGridSide}) {}
    SkyWindow(Span x, Span y)
        : x_(x), y_(y),
          narrow_(static_cast<std::size_t>(std::max(0L, x.end - x.begin) * std::max(0L, y.end - y.begin)),
                  0.0f) {}

    // The window of a box on the grid.
    static SkyWindow of(const RegionBox& box) {
        return SkyWindow(spanOf(box.xOffset, box.naxis1), spanOf(box.yOffset, box.naxis2));
    }

    // True when every cell that the box needs lies in the window.
    bool covers(const RegionBox& box) const {
        const Span x = spanOf(box.xOffset, box.naxis1);
        const Span y = spanOf(box.yOffset, box.naxis2);
        return x_.begin <= x.begin && x.end <= x_.end && y_.begin <= y.begin && y.end <= y_.end;
    }

    // Keeps the window's part of exposure map row y (kGridSide values).
    void takeRow(long y, const double* row) {
        if (y < y_.begin || y >= y_.end) return;
        for (long x = x_.begin; x < x_.end; ++x) set(index(x, y), row[x]);
    }

    void fill(double value) {
        const std::size_t cells = std::max(narrow_.size(), wide_.size());
        for (std::size_t i = 0; i < cells; ++i) set(i, value);
    }

    void markOutside(long x, long y) { set(index(x, y), std::nan("")); }

    // W[x][y]: E / Emax off the grid's first row and column, 0 on them.
    double relative(long x, long y, double maximum) const {
        const std::size_t i = index(x, y);
        const double e = wide_.empty() ? static_cast<double>(narrow_[i]) : wide_[i];
        return (x == 0 || y == 0) ? 0.0 : e / maximum;
    }

    // W of `columns` columns from x and `height` rows from y, column by column
    // into out (out[c * height + i] is W[x + c][y + i]), read row by row.
    void relativeColumns(long x, long columns, long y, long height, double maximum, double* out) const {
        for (long i = 0; i < height; ++i)
            for (long c = 0; c < columns; ++c) out[c * height + i] = relative(x + c, y + i, maximum);
    }

private:
    std::size_t index(long x, long y) const {
        return static_cast<std::size_t>((y - y_.begin) * (x_.end - x_.begin) + (x - x_.begin));
    }

    static bool fitsFloat(double e) {
        if (std::isnan(e) || std::isinf(e)) return true;
        return std::fabs(e) <= FLT_MAX && static_cast<double>(static_cast<float>(e)) == e;
    }

    void set(std::size_t i, double e) {
        if (wide_.empty()) {
            if (fitsFloat(e)) {
                narrow_[i] = static_cast<float>(e);
                return;
            }
            wide_.assign(narrow_.begin(), narrow_.end());
            std::vector<float, MappedAllocator<float>>().swap(narrow_);
        }
        wide_[i] = e;
    }

    Span x_;
    Span y_;
    std::vector<float, MappedAllocator<float>> narrow_;
    std::vector<double, MappedAllocator<double>> wide_;
};

// Extremes of the exposure map, scanned in storage order.
struct Extremes {
    double minimum = 1000000.0;
    double maximum = -1000.0;
};

std::string imageShape(int naxis, const long* axes) {
    if (naxis <= 0) return "empty";
    std::string shape;
    for (int i = 0; i < naxis; ++i) shape += concat(i ? " x " : "", axes[i]);
    return shape + " pixels";
}

constexpr long kRowsPerRead = 32;  // exposure map rows read at a time

// Reads the exposure map a few rows at a time, keeps the window's part of it
// and scans all of it for its extremes; sets vign_applied from VIGNAPP.
int readExposureMap(SkyWindow& window, Extremes& extremes) {
    const char* expofile = mkarf_param.expofile;
    progress(log4cpp::Priority::INFO, concat("Reading Exposure file:  ", expofile));
    int status = 0;
    std::string cause;
    FitsFile file = openReadOnly(expofile, status, cause);
    if (!file) return profileFailure(concat("Error Opening ", expofile, " File", cause));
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
    std::vector<double> rows(static_cast<std::size_t>(kRowsPerRead * kGridSide));
    for (long y = 0; y < kGridSide; y += kRowsPerRead) {
        const long count = std::min(kRowsPerRead, kGridSide - y);
        if (ffgpv(file.get(), TDOUBLE, static_cast<LONGLONG>(y * kGridSide + 1),
                  static_cast<LONGLONG>(count * kGridSide), nullptr, rows.data(), nullptr, &status) != 0)
            return profileFailure(imageError);
        for (long i = 0; i < count * kGridSide; ++i) {
            const double e = rows[static_cast<std::size_t>(i)];
            if (e < extremes.minimum) extremes.minimum = e;
            if (e > extremes.maximum) extremes.maximum = e;
        }
        for (long r = 0; r < count; ++r) window.takeRow(y + r, rows.data() + r * kGridSide);
    }
    // An infinite maximum would leave no relative exposure anywhere (the
    // maximum is +infinity exactly when a pixel is). NaN pixels, like
    // undefined ones, carry no exposure and are kept.
    if (std::isinf(extremes.maximum))
        return profileFailure(concat("Exposure map in ", expofile, " File holds an infinite value"));
    // Relative exposure is exposure over the maximum: without a positive
    // maximum no pixel has any (NaN pixels are never the maximum).
    if (!(extremes.maximum > 0))
        return profileFailure(concat("Exposure map in ", expofile,
                                     " File holds no finite positive exposure"));
    if (closeFits(file) != 0) return profileFailure(concat("Error Closing ", expofile, " File"));
    return 0;
}

void logExtremes(const Extremes& extremes) {
    progress(log4cpp::Priority::INFO, concat("Minimum Exposure:  ", extremes.minimum));
    progress(log4cpp::Priority::INFO, concat("Maximum Exposure:  ", extremes.maximum));
}

void printReferencePixel() {
    auto format = [](const char* pattern, double value) {
        std::string text(static_cast<std::size_t>(std::snprintf(nullptr, 0, pattern, value)), '\0');
        std::snprintf(text.data(), text.size() + 1, pattern, value);
        return text;
    };
    std::cout << format("korvex= %f", crpix1) << format("%f", crpix2) << std::flush;
}

// Reads the region map a few rows at a time and marks its negative pixels as
// outside (-1) in W. Pixels flagged as undefined count as 0, i.e. inside.
int markOutside(fitsfile* file, const RegionBox& box, SkyWindow& window) {
    if (box.naxis1 <= 0) return 0;
    const long firstX = static_cast<long>(std::floor(box.xOffset));
    const long firstY = static_cast<long>(std::floor(box.yOffset));
    // As many rows at a time as the exposure map's reads hold, at most the map.
    const long rowsPerRead = std::max(1L, std::min(box.naxis2, kRowsPerRead * kGridSide / box.naxis1));
    const std::size_t cells = static_cast<std::size_t>(rowsPerRead * box.naxis1);
    std::vector<double> rows(cells);
    std::vector<char> undefined(cells);
    for (long l = 0; l < box.naxis2; l += rowsPerRead) {
        const long count = std::min(rowsPerRead, box.naxis2 - l);
        int status = 0;
        int anyUndefined = 0;
        if (ffgpf(file, TDOUBLE, static_cast<LONGLONG>(l) * box.naxis1 + 1, count * box.naxis1, rows.data(),
                  undefined.data(), &anyUndefined, &status) != 0)
            return profileFailure(concat("Error Reading Image in ", mkarf_param.phafile, " File"));
        for (long r = 0; r < count; ++r)
            for (long c = 0; c < box.naxis1; ++c) {
                const std::size_t i = static_cast<std::size_t>(r * box.naxis1 + c);
                const double value = undefined[i] ? 0.0 : rows[i];
                if (value < 0) window.markOutside(firstX + c, firstY + l + r);
            }
    }
    return 0;
}

// Builds radial_profile around (src_x, src_y) from W over the region box.
// A ring below max_radius that holds no grid position is a quietFailure.
//
// Every position of the square around the source counts in its ring; only
// those strictly inside the box add their W, in the order x, then y, so each
// ring's sum is formed in one fixed order whatever the number of threads
// that found the rings.
int buildRadialProfile(const RegionBox& box, const SkyWindow& window, double maximum) {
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

    unsigned threads = 1;
    std::string threadError;
    if (!threadsAsked(threads, threadError)) return profileFailure(threadError);
    const RingSquare square = squareAround(sx, sy, d, last);
    std::vector<std::uint64_t> count = ringPositions(square, threads);

    // The columns and rows of the square strictly inside the box.
    const long xInBegin = std::max(square.xBegin, xlo + 1);
    const long xInEnd = std::min(square.xEnd, xhi);
    const long yInBegin = std::max(square.yBegin, ylo + 1);
    const long height = std::max(0L, std::min(square.yEnd, yhi) - yInBegin);
    std::vector<double> dy2(static_cast<std::size_t>(height));
    for (long i = 0; i < height; ++i) {
        const double dy = sy - (yInBegin + i);
        dy2[static_cast<std::size_t>(i)] = dy * dy;
    }
    // W is taken a few columns at a time, as the window keeps it row by row.
    constexpr long kColumnsAtOnce = 16;
    std::vector<double> w(static_cast<std::size_t>(kColumnsAtOnce * height));
    std::vector<std::int32_t> ring(static_cast<std::size_t>(height));
    std::vector<double>& profile = g.radial_profile;
    profile.assign(static_cast<std::size_t>(last + 1), 0.0);
    for (long first = xInBegin; first < xInEnd && height > 0; first += kColumnsAtOnce) {
        const long columns = std::min(kColumnsAtOnce, xInEnd - first);
        window.relativeColumns(first, columns, yInBegin, height, maximum, w.data());
        for (long c = 0; c < columns; ++c) {
            const double dx = sx - (first + c);
            columnRings(dx * dx, dy2.data(), dy2.size(), static_cast<std::int32_t>(last + 1), ring.data());
            const double* column = w.data() + c * height;
            for (long i = 0; i < height; ++i) {
                const std::int32_t k = ring[static_cast<std::size_t>(i)];
                if (k <= last && column[i] > 0) profile[static_cast<std::size_t>(k)] += column[i];
            }
        }
    }

    // Counts are whole numbers far below 2^53, exact as doubles.
    auto positions = [&](long k) { return static_cast<double>(count[static_cast<std::size_t>(k)]); };
    if (count[0] == 0) count[0] = 1;
    for (long k = 0; k < last; ++k) {
        if (count[static_cast<std::size_t>(k)] == 0) {
            return quietFailure(kProfileFunction,
                                concat("No sky pixel lies on ring ", k, " of the region profile around ",
                                       sx, ", ", sy, ": check srcx, srcy and the region map of ",
                                       mkarf_param.phafile));
        }
        profile[static_cast<std::size_t>(k)] /= positions(k);
    }
    // The outermost ring is a fraction like the others; it may hold no
    // position at all, and then stays 0.
    if (count[static_cast<std::size_t>(last)] > 0)
        profile[static_cast<std::size_t>(last)] /= positions(last);
    return 0;
}

// The part of the grid that the spectrum's region box needs, read from its
// primary header before the exposure map so that only that part of the map
// is kept. The whole grid when the box cannot be read (the step then fails
// where the spectrum is read), none when it does not lie on the grid (the
// step then refuses it).
SkyWindow windowAhead(fitsfile* spectrum) {
    if (!spectrum) return SkyWindow();
    RegionBox box;
    int status = 0;
    int hduType = 0;
    ffmahd(spectrum, 1, &hduType, &status);
    ffgky(spectrum, TLONG, "NAXIS1", &box.naxis1, nullptr, &status);
    ffgky(spectrum, TLONG, "NAXIS2", &box.naxis2, nullptr, &status);
    ffgky(spectrum, TDOUBLE, "X-OFFSET", &box.xOffset, nullptr, &status);
    ffgky(spectrum, TDOUBLE, "Y-OFFSET", &box.yOffset, nullptr, &status);
    if (status != 0) {
        ffcmsg();
        return SkyWindow();
    }
    return box.onGrid() ? SkyWindow::of(box) : SkyWindow({0, 0}, {0, 0});
}

}  // namespace

int readPhaFile() {
    MkarfGlobal& g = mkarf_global;
    const char* phafile = mkarf_param.phafile;

    // The spectrum is opened ahead, quietly; a failure to open it is reported
    // in its place below, after the exposure map.
    int status = 0;
    std::string cause;
    FitsFile file = openReadOnly(phafile, status, cause);
    // An extended source keeps the region map's counts instead of a profile,
    // and so needs no window of the exposure.
    const bool extended = valueIs(mkarf_param.extended, "Y");
    SkyWindow window = extended ? SkyWindow({0, 0}, {0, 0}) : windowAhead(file.get());

    Extremes extremes;
    if (valueIs(mkarf_param.expofile, "NONE")) {
        g.vign_applied = 0.0;
        window.fill(1.0);
        extremes.minimum = 1.0;
        extremes.maximum = 1.0;
    } else if (readExposureMap(window, extremes) != 0) {
        return 1;
    }
    logExtremes(extremes);
    progress(log4cpp::Priority::INFO, concat("Reading PHA file:  ", phafile));

    status = 0;
    if (!file) file = openReadOnly(phafile, status, cause);
    if (!file) return profileFailure(concat("Error Opening ", phafile, " File", cause));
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
    // A source off the sky grid (or not a number) ends the step without a
    // failure report; the reason goes to the log.
    auto onGrid = [](double v) { return v >= 0 && v <= kGridSide; };
    if (!onGrid(g.src_x) || !onGrid(g.src_y))
        return quietFailure(kProfileFunction,
                            concat("Source position ", g.src_x, ", ", g.src_y, " lies outside the ",
                                   kGridSide, " x ", kGridSide, " sky grid: give srcx and srcy from 0 to ",
                                   kGridSide, ", or a negative value to take them from the region of ",
                                   phafile));

    if (!box.onGrid())
        return profileFailure(concat("Region map of ", phafile, " File (NAXIS1 ", box.naxis1,
                                     ", NAXIS2 ", box.naxis2, ", X-OFFSET ", box.xOffset,
                                     ", Y-OFFSET ", box.yOffset, ") leaves the ", kGridSide,
                                     " x ", kGridSide, " sky grid"));
    if (extended) {
        if (readRegionCounts(file.get(), box.naxis1, box.naxis2, box.xOffset, box.yOffset, g.region) != 0)
            return profileFailure(concat("Error Reading Image in ", phafile, " File"));
    } else {
        // The box read now is the one read ahead, from the same open file.
        if (!window.covers(box))
            return profileFailure(concat("Region map of ", phafile, " File changed while it was read"));
        if (markOutside(file.get(), box, window) != 0) return 1;
        if (buildRadialProfile(box, window, extremes.maximum) != 0) return 1;
        const std::vector<double>& profile = g.radial_profile;
        if (!valueIs(mkarf_param.expofile, "NONE") &&
            std::none_of(profile.begin(), profile.end(), [](double v) { return v > 0; }))
            return profileFailure(concat("Exposure map in ", mkarf_param.expofile,
                                         " File holds no finite positive exposure inside the extraction "
                                         "region of ", phafile, " File"));
    }


    if (closeFits(file) != 0) return profileFailure(concat("Error Closing ", phafile, " File"));
    return 0;
}
