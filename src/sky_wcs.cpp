// World and pixel coordinates of FITS images through WCSLIB.
#include "sky_wcs.h"

#include "report.h"

#include <wcslib/dis.h>
#include <wcslib/wcs.h>
#include <wcslib/wcserr.h>
#include <wcslib/wcshdr.h>
#include <wcslib/wcsmath.h>
#include <wcslib/wcsprintf.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <utility>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;
constexpr double kArcsec = kDegree / 3600.0;

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \n") - first + 1);
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// ---- frames ---------------------------------------------------------------

using Matrix = double[3][3];

void multiply(const Matrix a, const Matrix b, Matrix product) {
    Matrix result;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) result[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    std::memcpy(product, result, sizeof result);
}

void transpose(const Matrix a, Matrix result) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) result[i][j] = a[j][i];
}

// The rotation of the frame by `angle` (radians) about axis 0, 1 or 2: the
// coordinates of a fixed vector in the rotated frame are R v.
void frameRotation(int axis, double angle, Matrix r) {
    const double c = std::cos(angle), s = std::sin(angle);
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) r[a][b] = a == b ? 1.0 : 0.0;
    r[i][i] = c;
    r[i][j] = s;
    r[j][i] = -s;
    r[j][j] = c;
}

// The product of frame rotations, `angles` ({axis, radians}) in the order
// they are applied: the last one's matrix leftmost.
void rotations(std::initializer_list<std::pair<int, double>> angles, Matrix result) {
    Matrix r;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) result[a][b] = a == b ? 1.0 : 0.0;
    for (const auto& [axis, angle] : angles) {
        frameRotation(axis, angle, r);
        multiply(r, result, result);
    }
}

// ICRS to FK5 J2000: the frame tie of USNO Circular 179 (eta0 -19.9 mas,
// xi0 9.1 mas, d alpha0 -22.9 mas).
void icrsToFk5J2000(Matrix m) {
    rotations({{2, -22.9e-3 * kArcsec}, {1, 9.1e-3 * kArcsec}, {0, 19.9e-3 * kArcsec}}, m);
}

// FK5 mean equator and equinox of Julian epoch `from` to that of `to`: the
// IAU 1976 precession (Lieske et al. 1977).
void fk5Precession(double from, double to, Matrix m) {
    const double T = (from - 2000.0) / 100.0;
    const double t = (to - from) / 100.0;
    const double w = 2306.2181 + (1.39656 - 0.000139 * T) * T;
    const double zeta = (w + ((0.30188 - 0.000344 * T) + 0.017998 * t) * t) * t * kArcsec;
    const double z = (w + ((1.09468 + 0.000066 * T) + 0.018203 * t) * t) * t * kArcsec;
    const double theta = ((2004.3109 + (-0.85330 - 0.000217 * T) * T) +
                          ((-0.42665 - 0.000217 * T) - 0.041833 * t) * t) * t * kArcsec;
    rotations({{2, -zeta}, {1, theta}, {2, -z}}, m);
}

// FK5 J2000 to galactic: the galactic pole at RA 192.8594812065348, Dec
// 27.12825118085622, the celestial pole at galactic longitude
// 122.9319185680026 (the IAU 1958 definition carried to FK5 J2000).
void fk5J2000ToGalactic(Matrix m) {
    rotations({{2, 192.8594812065348 * kDegree},
               {1, (90.0 - 27.12825118085622) * kDegree},
               {2, (180.0 - 122.9319185680026) * kDegree}},
              m);
}

// The rotation from ICRS to `frame`; false when the frame is not one of those
// related.
bool fromIcrs(const CelestialFrame& frame, Matrix m) {
    Matrix tie, other;
    switch (frame.system) {
    case CelestialFrame::System::Equatorial:
        if (frame.radesys == "ICRS") {
            rotations({}, m);
            return true;
        }
        if (frame.radesys != "FK5") return false;
        icrsToFk5J2000(tie);
        fk5Precession(2000.0, frame.equinox, other);
        multiply(other, tie, m);
        return true;
    case CelestialFrame::System::Galactic:
        icrsToFk5J2000(tie);
        fk5J2000ToGalactic(other);
        multiply(other, tie, m);
        return true;
    default:
        return false;
    }
}

void toVector(SkyPosition p, double v[3]) {
    const double lon = p.lon * kDegree, lat = p.lat * kDegree;
    v[0] = std::cos(lat) * std::cos(lon);
    v[1] = std::cos(lat) * std::sin(lon);
    v[2] = std::sin(lat);
}

SkyPosition fromVector(const double v[3]) {
    double lon = std::atan2(v[1], v[0]) / kDegree;
    if (lon < 0.0) lon += 360.0;
    const double lat = std::atan2(v[2], std::hypot(v[0], v[1])) / kDegree;
    return {lon, lat};
}

// ---- WCSLIB ---------------------------------------------------------------

// The array wcspih() returns, freed with it.
struct WcsArray {
    int count = 0;
    wcsprm* wcs = nullptr;
    ~WcsArray() {
        if (wcs) wcsvfree(&count, &wcs);
    }
};

std::string wcslibReason(const wcsprm& wcs, int status, const char* const* messages) {
    if (wcs.err && wcs.err->msg[0]) return trimmed(wcs.err->msg);
    return messages[status];
}

// Runs of blanks as one.
std::string collapsed(const std::string& text) {
    std::string result;
    for (char c : text)
        if (c != ' ' || result.empty() || result.back() != ' ') result += c;
    return result;
}

// The rejected keywords WCSLIB reported (each record, then a line "Rejected
// (n), reason."), as one line: "CRVAL1 = 'abc' (reason); ...".
std::string rejectionReport(const char* report) {
    std::istringstream lines(report ? report : "");
    std::string line, record, result;
    while (std::getline(lines, line)) {
        const std::string text = trimmed(line);
        if (text.empty()) continue;
        if (text.compare(0, 10, "Rejected (") != 0) {
            record = collapsed(text);
            continue;
        }
        const auto comma = text.find("), ");
        std::string reason = comma == std::string::npos ? text : text.substr(comma + 3);
        if (!reason.empty() && reason.back() == '.') reason.pop_back();
        if (!result.empty()) result += "; ";
        result += record.empty() ? reason : concat(record, " (", reason, ")");
        record.clear();
    }
    return result;
}

// Keyword records (80 characters each) of the header text, parsed by wcspih
// with every informal extension admitted and each rejected keyword reported.
// A byte that is no printable ASCII character (FITS allows none in a header)
// reads as '?': WCSLIB's parser would stumble over it in its report, and a
// keyword or value that holds one is then none WCSLIB knows.
int parseHeader(const std::string& header, WcsArray& array, int& rejected, std::string& report) {
    std::vector<char> records(header.begin(), header.end());
    for (char& c : records)
        if (c < 0x20 || c > 0x7e) c = '?';
    records.push_back('\0');
    const int count = static_cast<int>(header.size() / 80);
    wcsprintf_set(nullptr);
    const int status = wcspih(records.data(), count, WCSHDR_all, 2, &rejected, &array.count, &array.wcs);
    report = rejectionReport(wcsprintf_buf());
    wcsprintf_set(stderr);
    return status;
}

// The keyword of the first "KEYWORD = 'value" record whose string has no
// closing quote, or "". WCSLIB's parser (7.12) writes past its buffers on
// such a value of a WCS keyword.
std::string unclosedString(const std::string& header) {
    for (std::size_t at = 0; at + 80 <= header.size(); at += 80) {
        const char* record = header.data() + at;
        if (record[8] != '=' || record[9] != ' ') continue;
        std::size_t i = 10;
        while (i < 80 && record[i] == ' ') ++i;
        if (i == 80 || record[i] != '\'') continue;
        bool closed = false;
        for (++i; i < 80 && !closed; ++i) {
            if (record[i] != '\'') continue;
            if (i + 1 < 80 && record[i + 1] == '\'') {
                ++i;  // a quote within the string
            } else {
                closed = true;
            }
        }
        if (!closed) return trimmed(std::string(record, 8));
    }
    return "";
}

CelestialFrame frameOf(const wcsprm& wcs) {
    const std::string lng = wcs.lngtyp;
    const double equinox = undefined(wcs.equinox) ? 0.0 : wcs.equinox;
    if (lng == "RA") return CelestialFrame::equatorial(wcs.radesys, equinox);
    if (lng == "GLON") return CelestialFrame::galactic();
    CelestialFrame frame;
    if (lng == "ELON") {
        frame = CelestialFrame::equatorial(wcs.radesys, equinox);
        frame.system = CelestialFrame::System::Ecliptic;
        return frame;
    }
    frame.system = CelestialFrame::System::Other;
    frame.radesys.clear();
    frame.other = lng;
    return frame;
}

// What axes 1 and 2 of a description are, for a refusal.
std::string axisTypes(const wcsprm& wcs) {
    if (wcs.naxis < 2) return concat("the WCS has ", wcs.naxis, wcs.naxis == 1 ? " axis" : " axes");
    if (trimmed(wcs.ctype[0]).empty() && trimmed(wcs.ctype[1]).empty()) return "axes 1 and 2 have no CTYPE";
    return concat("axes 1 and 2 are '", trimmed(wcs.ctype[0]), "' and '", trimmed(wcs.ctype[1]),
                  "', not a celestial pair");
}

// Deletes the error records a failed transform left. WCSLIB sets a record's
// message anew on every failure without freeing the one before, so a
// record must not outlive the call that set it.
void clearErrors(wcsprm& wcs) {
    wcserr_clear(&wcs.err);
    wcserr_clear(&wcs.lin.err);
    wcserr_clear(&wcs.cel.err);
    wcserr_clear(&wcs.cel.prj.err);
    if (wcs.lin.dispre) wcserr_clear(&wcs.lin.dispre->err);
    if (wcs.lin.disseq) wcserr_clear(&wcs.lin.disseq->err);
}

// The matrix from pixel offsets to intermediate world coordinates in
// degrees: CDELTi times PCi_j, as wcsset() leaves them for every form.
void pixelToIntermediate(const wcsprm& wcs, double m[2][2]) {
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) m[i][j] = wcs.lin.cdelt[i] * wcs.lin.pc[2 * i + j];
}

}  // namespace

// ---- CelestialFrame -------------------------------------------------------

CelestialFrame CelestialFrame::equatorial(const std::string& radesys, double equinox) {
    CelestialFrame frame;
    frame.system = System::Equatorial;
    frame.radesys = upper(trimmed(radesys));
    frame.equinox = std::isfinite(equinox) ? equinox : 0.0;
    if (frame.radesys.empty()) {
        frame.radesys = frame.equinox == 0.0 ? "ICRS" : frame.equinox < 1984.0 ? "FK4" : "FK5";
    }
    if (frame.equinox == 0.0) {
        if (frame.radesys == "FK4" || frame.radesys == "FK4-NO-E") frame.equinox = 1950.0;
        if (frame.radesys == "FK5") frame.equinox = 2000.0;
    }
    if (frame.radesys == "ICRS") frame.equinox = 0.0;
    return frame;
}

CelestialFrame CelestialFrame::galactic() {
    CelestialFrame frame;
    frame.system = System::Galactic;
    frame.radesys.clear();
    frame.equinox = 0.0;
    return frame;
}

std::string CelestialFrame::name() const {
    std::string equatorialName = radesys;
    if (equinox != 0.0) {
        char epoch[32];
        std::snprintf(epoch, sizeof epoch, " %c%g", radesys.compare(0, 3, "FK4") == 0 ? 'B' : 'J', equinox);
        equatorialName += epoch;
    }
    switch (system) {
    case System::Equatorial:
        return equatorialName;
    case System::Galactic:
        return "galactic";
    case System::Ecliptic:
        return concat("ecliptic (", equatorialName, ")");
    default:
        return concat("'", other, "' longitudes");
    }
}

bool CelestialFrame::operator==(const CelestialFrame& b) const {
    return system == b.system && radesys == b.radesys && equinox == b.equinox && other == b.other;
}

// ---- FrameRotation --------------------------------------------------------

bool FrameRotation::between(const CelestialFrame& from, const CelestialFrame& to, FrameRotation& rotation,
                            std::string& why) {
    rotation = FrameRotation();
    if (from == to) return true;
    Matrix fromMatrix, toMatrix, back;
    if (!fromIcrs(from, fromMatrix) || !fromIcrs(to, toMatrix)) {
        why = concat("positions in ", from.name(), " cannot be converted to ", to.name(),
                     " (only ICRS, FK5 and galactic frames are related)");
        return false;
    }
    transpose(fromMatrix, back);
    multiply(toMatrix, back, rotation.matrix_);
    rotation.identity_ = false;
    return true;
}

SkyPosition FrameRotation::apply(SkyPosition position) const {
    if (identity_) return position;
    double v[3], w[3];
    toVector(position, v);
    for (int i = 0; i < 3; ++i) w[i] = matrix_[i][0] * v[0] + matrix_[i][1] * v[1] + matrix_[i][2] * v[2];
    return fromVector(w);
}

// ---- SkyWcs ---------------------------------------------------------------

// The chosen description: axes 1 and 2 of one of the header's, set up.
struct SkyWcs::Parsed {
    wcsprm wcs;
    Parsed() {
        std::memset(&wcs, 0, sizeof wcs);
        wcs.flag = -1;
    }
    ~Parsed() { wcsfree(&wcs); }
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;
};

SkyWcs::SkyWcs() = default;
SkyWcs::~SkyWcs() = default;

SkyWcs::SkyWcs(SkyWcs&& other) noexcept
    : parsed_(std::move(other.parsed_)), wcs_(other.wcs_), frame_(std::move(other.frame_)) {
    other.wcs_ = nullptr;
}

SkyWcs& SkyWcs::operator=(SkyWcs&& other) noexcept {
    parsed_ = std::move(other.parsed_);
    wcs_ = other.wcs_;
    frame_ = std::move(other.frame_);
    other.wcs_ = nullptr;
    return *this;
}

bool SkyWcs::read(fitsfile* file, SkyWcs& wcs, std::string& why) {
    char* header = nullptr;
    int records = 0;
    int status = 0;
    if (ffhdr2str(file, 1, nullptr, 0, &header, &records, &status) != 0) {
        char text[FLEN_STATUS] = "";
        ffgerr(status, text);
        ffcmsg();
        if (header) fffree(header, &status);
        why = concat("its header cannot be read (CFITSIO status ", status, ": ", text, ")");
        return false;
    }
    const std::string headerText(header, static_cast<std::size_t>(records) * 80);
    status = 0;
    fffree(header, &status);
    return parse(headerText, wcs, why);
}

bool SkyWcs::parse(const std::string& header, SkyWcs& wcs, std::string& why) {
    const std::string unclosed = unclosedString(header);
    if (!unclosed.empty()) {
        why = concat("its header cannot be read: the string value of ", unclosed, " has no closing quote");
        return false;
    }
    wcserr_enable(1);
    WcsArray array;
    int rejected = 0;
    std::string report;
    const int status = parseHeader(header, array, rejected, report);
    if (status != 0) {
        why = concat("WCSLIB cannot read its header: ", wcshdr_errmsg[status]);
        return false;
    }
    if (rejected > 0) {
        why = concat("WCSLIB rejects ", rejected, rejected == 1 ? " WCS keyword" : " WCS keywords",
                     report.empty() ? std::string() : ": " + report);
        return false;
    }
    // The primary description first, then the alternates A to Z.
    std::vector<int> order(static_cast<std::size_t>(array.count));
    for (int i = 0; i < array.count; ++i) order[static_cast<std::size_t>(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return static_cast<unsigned char>(array.wcs[a].alt[0]) < static_cast<unsigned char>(array.wcs[b].alt[0]);
    });
    std::string wcslibWhy, axesWhy;
    for (int index : order) {
        wcsprm& candidate = array.wcs[index];
        if (candidate.naxis < 2) {
            if (axesWhy.empty()) axesWhy = axisTypes(candidate);
            continue;
        }
        auto parsed = std::make_unique<Parsed>();
        int nsub = 2;
        int axes[2] = {1, 2};
        int setStatus = wcssub(1, &candidate, &nsub, axes, &parsed->wcs);
        if (setStatus == 0) setStatus = wcsset(&parsed->wcs);
        if (setStatus != 0) {
            if (wcslibWhy.empty()) {
                const wcsprm& failed = parsed->wcs.err ? parsed->wcs : candidate;
                wcslibWhy = concat("WCSLIB cannot use its WCS (", trimmed(candidate.ctype[0]), ", ",
                                   trimmed(candidate.ctype[1]), "): ", wcslibReason(failed, setStatus, wcs_errmsg));
            }
            continue;
        }
        if (parsed->wcs.lng < 0 || parsed->wcs.lat < 0) {
            if (axesWhy.empty()) axesWhy = axisTypes(candidate);
            continue;
        }
        wcs.frame_ = frameOf(parsed->wcs);
        wcs.parsed_ = std::move(parsed);
        wcs.wcs_ = &wcs.parsed_->wcs;
        return true;
    }
    if (array.count == 0) {
        why = "no celestial WCS: no WCS keywords";
    } else {
        why = !wcslibWhy.empty() ? wcslibWhy : concat("no celestial WCS: ", axesWhy);
    }
    return false;
}

std::string SkyWcs::projection() const { return wcs_->cel.prj.code; }

PixelPosition SkyWcs::referencePixel() const { return {wcs_->crpix[0], wcs_->crpix[1]}; }

void SkyWcs::toPixel(const std::vector<SkyPosition>& sky, std::vector<PixelPosition>& pixels,
                     std::vector<bool>& ok) const {
    const std::size_t n = sky.size();
    pixels.assign(n, {kNaN, kNaN});
    ok.assign(n, false);
    if (n == 0) return;
    std::vector<double> world(2 * n), phi(n), theta(n), image(2 * n), pixel(2 * n);
    std::vector<int> stat(n);
    for (std::size_t i = 0; i < n; ++i) {
        const bool finite = std::isfinite(sky[i].lon) && std::isfinite(sky[i].lat);
        world[2 * i + static_cast<std::size_t>(wcs_->lng)] = finite ? sky[i].lon : 0.0;
        world[2 * i + static_cast<std::size_t>(wcs_->lat)] = finite ? sky[i].lat : 0.0;
    }
    const int status = wcss2p(const_cast<wcsprm*>(wcs_), static_cast<int>(n), 2, world.data(), phi.data(),
                              theta.data(), image.data(), pixel.data(), stat.data());
    if (status != 0) clearErrors(*const_cast<wcsprm*>(wcs_));
    if (status != 0 && status != WCSERR_BAD_WORLD) return;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = pixel[2 * i], y = pixel[2 * i + 1];
        if (stat[i] != 0 || !std::isfinite(x) || !std::isfinite(y)) continue;
        if (!std::isfinite(sky[i].lon) || !std::isfinite(sky[i].lat)) continue;
        pixels[i] = {x, y};
        ok[i] = true;
    }
}

void SkyWcs::toWorld(const std::vector<PixelPosition>& pixels, std::vector<SkyPosition>& sky,
                     std::vector<bool>& ok) const {
    const std::size_t n = pixels.size();
    sky.assign(n, {kNaN, kNaN});
    ok.assign(n, false);
    if (n == 0) return;
    std::vector<double> pixel(2 * n), image(2 * n), phi(n), theta(n), world(2 * n);
    std::vector<int> stat(n);
    for (std::size_t i = 0; i < n; ++i) {
        const bool finite = std::isfinite(pixels[i].x) && std::isfinite(pixels[i].y);
        pixel[2 * i] = finite ? pixels[i].x : 0.0;
        pixel[2 * i + 1] = finite ? pixels[i].y : 0.0;
    }
    const int status = wcsp2s(const_cast<wcsprm*>(wcs_), static_cast<int>(n), 2, pixel.data(), image.data(),
                              phi.data(), theta.data(), world.data(), stat.data());
    if (status != 0) clearErrors(*const_cast<wcsprm*>(wcs_));
    if (status != 0 && status != WCSERR_BAD_PIX) return;
    for (std::size_t i = 0; i < n; ++i) {
        const double lon = world[2 * i + static_cast<std::size_t>(wcs_->lng)];
        const double lat = world[2 * i + static_cast<std::size_t>(wcs_->lat)];
        if (stat[i] != 0 || !std::isfinite(lon) || !std::isfinite(lat)) continue;
        if (!std::isfinite(pixels[i].x) || !std::isfinite(pixels[i].y)) continue;
        sky[i] = {lon, lat};
        ok[i] = true;
    }
}

bool SkyWcs::toPixel(SkyPosition sky, PixelPosition& pixel) const {
    std::vector<PixelPosition> pixels;
    std::vector<bool> ok;
    toPixel(std::vector<SkyPosition>{sky}, pixels, ok);
    pixel = pixels[0];
    return ok[0];
}

bool SkyWcs::toPixel(SkyPosition sky, const CelestialFrame& frameOfSky, PixelPosition& pixel,
                     std::string& why) const {
    FrameRotation rotation;
    if (!FrameRotation::between(frameOfSky, frame_, rotation, why)) return false;
    const SkyPosition inFrame = rotation.apply(sky);
    if (toPixel(inFrame, pixel)) return true;
    why = concat("the position ", sky.lon, ", ", sky.lat, " (", frameOfSky.name(), ") has no pixel in the ",
                 projection(), " projection");
    return false;
}

bool SkyWcs::toWorld(PixelPosition pixel, SkyPosition& sky) const {
    std::vector<SkyPosition> positions;
    std::vector<bool> ok;
    toWorld(std::vector<PixelPosition>{pixel}, positions, ok);
    sky = positions[0];
    return ok[0];
}

double SkyWcs::referencePixelSizeDeg() const {
    double m[2][2];
    pixelToIntermediate(*wcs_, m);
    return std::sqrt(std::fabs(m[0][0] * m[1][1] - m[0][1] * m[1][0]));
}

bool SkyWcs::pixelSizeDegAt(PixelPosition pixel, double& sizeDeg) const {
    const std::vector<PixelPosition> sides = {{pixel.x - 0.5, pixel.y}, {pixel.x + 0.5, pixel.y},
                                              {pixel.x, pixel.y - 0.5}, {pixel.x, pixel.y + 0.5}};
    std::vector<SkyPosition> sky;
    std::vector<bool> ok;
    toWorld(sides, sky, ok);
    if (std::find(ok.begin(), ok.end(), false) != ok.end()) return false;
    double v[4][3];
    for (int i = 0; i < 4; ++i) toVector(sky[static_cast<std::size_t>(i)], v[i]);
    double a[3], b[3];
    for (int k = 0; k < 3; ++k) {
        a[k] = v[1][k] - v[0][k];
        b[k] = v[3][k] - v[2][k];
    }
    const double cross[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    sizeDeg = std::sqrt(std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2])) / kDegree;
    return true;
}

// ---- PixelMap -------------------------------------------------------------
//
// Exact transforms cost two trigonometric projections each (about half a
// microsecond: half a second for a 1000 x 1000 box). The lattice takes them
// only at the nodes, some thousands for such a box, and the bilinear
// interpolation between them costs a few multiplications a pixel.
//
// The error bound. Over a cell of side s, the bilinear interpolant of a map
// f with second derivatives f_xx, f_yy that do not change over the cell
// (the cross term f_xy is interpolated exactly) errs by
//   u (1 - u) s^2 / 2 f_xx + v (1 - v) s^2 / 2 f_yy   (u, v in [0, 1]),
// at most s^2 / 8 (|f_xx| + |f_yy|): the error at the midpoints of the
// cell's edges, s^2 / 8 |f_xx| along x and s^2 / 8 |f_yy| along y.
// - A lattice cell as one (64 pixels) is tested against exact transforms:
//   the larger error at its two x edges' midpoints plus the larger at its
//   two y edges' (or the error at its centre, if larger).
// - Finer spacings are chosen from the second differences of the nodes,
//   s^2 f_xx and s^2 f_yy, the largest over the cell: the estimate at
//   spacing s' is (s' / s)^2 times that at s, and the spacing taken is the
//   largest power of two whose estimate is within the budget; the nodes at
//   that spacing confirm it with their own second differences, or the
//   spacing halves again.
// The budget is half the tolerance: the other half covers the change of the
// second derivatives over a cell, smaller than the estimate by a factor of
// the order of the cell's angular size in radians (a few thousandths for
// 64 pixels of a few arcseconds). Where nodes have no position the spacing
// halves, down to the pixel itself (exact transforms).

namespace {

constexpr long kCellSize = 64;  // a power of two: the spacings halve down to 1

bool same(const double* a, const double* b, int count) {
    for (int i = 0; i < count; ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

// Both descriptions project alike about the same point, without distortions:
// equal intermediate world coordinates are then the same sky position.
bool projectedAlike(const wcsprm& a, const wcsprm& b) {
    if (a.lin.dispre || a.lin.disseq || b.lin.dispre || b.lin.disseq) return false;
    const celprm& ca = a.cel;
    const celprm& cb = b.cel;
    return std::strncmp(ca.prj.code, cb.prj.code, 3) == 0 && ca.offset == cb.offset && ca.phi0 == cb.phi0 &&
           ca.theta0 == cb.theta0 && same(ca.ref, cb.ref, 4) && ca.prj.r0 == cb.prj.r0 &&
           same(ca.prj.pv, cb.prj.pv, PVN);
}

// Pixel positions of one image to those of another, exactly.
struct ExactTransform {
    const SkyWcs& from;
    const SkyWcs& to;
    FrameRotation rotation;
    long& count;

    // NaN where a position has none.
    void operator()(std::vector<PixelPosition>& positions) const {
        std::vector<SkyPosition> sky;
        std::vector<bool> ok, okTo;
        from.toWorld(positions, sky, ok);
        for (SkyPosition& p : sky) p = rotation.apply(p);
        to.toPixel(sky, positions, okTo);
        for (std::size_t i = 0; i < positions.size(); ++i)
            if (!ok[i] || !okTo[i]) positions[i] = {kNaN, kNaN};
        count += static_cast<long>(positions.size());
    }
};

bool finite(PixelPosition p) { return std::isfinite(p.x) && std::isfinite(p.y); }

double distance(PixelPosition p, double x, double y) { return std::hypot(p.x - x, p.y - y); }

// The exact positions of the nodes `step` apart of the cell at (x0, y0),
// `side` a row.
std::vector<PixelPosition> exactGrid(const std::function<void(std::vector<PixelPosition>&)>& exact, long x0, long y0, long step, long side) {
    std::vector<PixelPosition> grid(static_cast<std::size_t>(side * side));
    for (long j = 0; j < side; ++j)
        for (long i = 0; i < side; ++i)
            grid[static_cast<std::size_t>(j * side + i)] = {static_cast<double>(x0 + i * step),
                                                            static_cast<double>(y0 + j * step)};
    exact(grid);
    return grid;
}

// Whether the cells of twice the grid's spacing interpolate within the
// tolerance's half, the grid's odd nodes being their edges' midpoints and
// centres (see above).
bool interpolatesWell(const std::vector<PixelPosition>& grid, long side) {
    auto node = [&](long i, long j) { return grid[static_cast<std::size_t>(j * side + i)]; };
    for (const PixelPosition& p : grid)
        if (!finite(p)) return false;
    for (long j = 0; j + 2 < side; j += 2)
        for (long i = 0; i + 2 < side; i += 2) {
            const PixelPosition a = node(i, j), b = node(i + 2, j), c = node(i, j + 2), d = node(i + 2, j + 2);
            const double alongX = std::max(distance(node(i + 1, j), (a.x + b.x) / 2, (a.y + b.y) / 2),
                                           distance(node(i + 1, j + 2), (c.x + d.x) / 2, (c.y + d.y) / 2));
            const double alongY = std::max(distance(node(i, j + 1), (a.x + c.x) / 2, (a.y + c.y) / 2),
                                           distance(node(i + 2, j + 1), (b.x + d.x) / 2, (b.y + d.y) / 2));
            const double centre = distance(node(i + 1, j + 1), (a.x + b.x + c.x + d.x) / 4,
                                           (a.y + b.y + c.y + d.y) / 4);
            if (std::max(alongX + alongY, centre) > PixelMap::kTolerance / 2) return false;
        }
    return true;
}

// s^2 / 8 (|f_xx| + |f_yy|) of the grid's spacing s, each second derivative
// the largest of the grid's second differences.
double curvatureError(const std::vector<PixelPosition>& grid, long side) {
    auto node = [&](long i, long j) { return grid[static_cast<std::size_t>(j * side + i)]; };
    auto second = [](PixelPosition a, PixelPosition b, PixelPosition c) {
        return std::hypot(a.x - 2 * b.x + c.x, a.y - 2 * b.y + c.y);
    };
    double xx = 0.0, yy = 0.0;
    for (long j = 0; j < side; ++j)
        for (long i = 1; i + 1 < side; ++i) {
            xx = std::max(xx, second(node(i - 1, j), node(i, j), node(i + 1, j)));
            yy = std::max(yy, second(node(j, i - 1), node(j, i), node(j, i + 1)));
        }
    return (xx + yy) / 8.0;
}

bool allFinite(const std::vector<PixelPosition>& grid) {
    return std::all_of(grid.begin(), grid.end(), [](PixelPosition p) { return finite(p); });
}

}  // namespace

void PixelMap::fillCell(const std::function<void(std::vector<PixelPosition>&)>& exact, long x0, long y0,
                        Cell& cell) {
    constexpr double kBudget = kTolerance / 2;
    long step = kCellSize / 2;
    long side = kCellSize / step + 1;
    std::vector<PixelPosition> grid = exactGrid(exact, x0, y0, step, side);
    if (interpolatesWell(grid, side)) {
        cell.step = kCellSize;
        cell.nodes = {grid[0], grid[2], grid[6], grid[8]};
        return;
    }
    while (step > 1) {
        long finer = step / 2;
        if (allFinite(grid)) {
            const double estimate = curvatureError(grid, side);
            if (estimate <= kBudget) break;
            while (finer > 1 && estimate * static_cast<double>(finer * finer) / static_cast<double>(step * step) > kBudget)
                finer /= 2;
        }
        step = finer;
        side = kCellSize / step + 1;
        grid = exactGrid(exact, x0, y0, step, side);
    }
    cell.step = step;
    cell.nodes = std::move(grid);
}

bool PixelMap::build(const SkyWcs& from, const SkyWcs& to, PixelBox box, PixelMap& map, std::string& why) {
    PixelMap result;
    result.box_ = box;
    FrameRotation rotation;
    if (!FrameRotation::between(from.frame(), to.frame(), rotation, why)) return false;
    const wcsprm& a = *from.wcslib();
    const wcsprm& b = *to.wcslib();
    if (rotation.isIdentity() && projectedAlike(a, b)) {
        // to = c_b + B^-1 Q (A (p - c_a)), A and B the two images' pixel to
        // intermediate matrices, Q placing a's longitude and latitude
        // coordinates where b has them.
        double forward[2][2], backward[2][2], linear[2][2];
        pixelToIntermediate(a, forward);
        pixelToIntermediate(b, backward);
        const double det = backward[0][0] * backward[1][1] - backward[0][1] * backward[1][0];
        const double inverse[2][2] = {{backward[1][1] / det, -backward[0][1] / det},
                                      {-backward[1][0] / det, backward[0][0] / det}};
        for (int column = 0; column < 2; ++column) {
            const double intermediate[2] = {forward[0][column], forward[1][column]};
            double placed[2];
            placed[b.lng] = intermediate[a.lng];
            placed[b.lat] = intermediate[a.lat];
            for (int row = 0; row < 2; ++row)
                linear[row][column] = inverse[row][0] * placed[0] + inverse[row][1] * placed[1];
        }
        for (int row = 0; row < 2; ++row) {
            result.affineMatrix_[row][0] = linear[row][0];
            result.affineMatrix_[row][1] = linear[row][1];
            result.affineMatrix_[row][2] = b.crpix[row] - linear[row][0] * a.crpix[0] - linear[row][1] * a.crpix[1];
        }
        result.affine_ = true;
        map = std::move(result);
        return true;
    }
    const std::function<void(std::vector<PixelPosition>&)> exact =
        ExactTransform{from, to, rotation, result.exactTransforms_};
    result.cellSize_ = kCellSize;
    result.cellsX_ = (std::max(0L, box.width) + kCellSize - 1) / kCellSize;
    result.cellsY_ = (std::max(0L, box.height) + kCellSize - 1) / kCellSize;
    result.cells_.resize(static_cast<std::size_t>(result.cellsX_ * result.cellsY_));
    for (long cy = 0; cy < result.cellsY_; ++cy)
        for (long cx = 0; cx < result.cellsX_; ++cx) {
            Cell& cell = result.cells_[static_cast<std::size_t>(cy * result.cellsX_ + cx)];
            const long x0 = box.x0 + cx * kCellSize, y0 = box.y0 + cy * kCellSize;
            fillCell(exact, x0, y0, cell);
        }
    map = std::move(result);
    return true;
}

namespace {

// Between a and b at fraction t, as every position of a cell is computed
// (at() and row() give the same bits).
PixelPosition between(PixelPosition a, PixelPosition b, double t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

}  // namespace

PixelPosition PixelMap::interpolate(const Cell& cell, long dx, long dy) const {
    const long side = cellSize_ / cell.step + 1;
    const long i = dx / cell.step, j = dy / cell.step;
    const auto node = [&](long a, long b) { return cell.nodes[static_cast<std::size_t>(b * side + a)]; };
    if (cell.step == 1) return node(i, j);
    const double step = static_cast<double>(cell.step);
    const double u = static_cast<double>(dx % cell.step) / step;
    const double v = static_cast<double>(dy % cell.step) / step;
    return between(between(node(i, j), node(i, j + 1), v), between(node(i + 1, j), node(i + 1, j + 1), v), u);
}

bool PixelMap::at(long x, long y, PixelPosition& position) const {
    if (affine_) {
        const double px = static_cast<double>(x), py = static_cast<double>(y);
        position = {affineMatrix_[0][0] * px + affineMatrix_[0][1] * py + affineMatrix_[0][2],
                    affineMatrix_[1][0] * px + affineMatrix_[1][1] * py + affineMatrix_[1][2]};
    } else {
        const long dx = x - box_.x0, dy = y - box_.y0;
        const Cell& cell = cells_[static_cast<std::size_t>((dy / cellSize_) * cellsX_ + dx / cellSize_)];
        position = interpolate(cell, dx % cellSize_, dy % cellSize_);
    }
    return finite(position);
}

void PixelMap::row(long y, std::vector<PixelPosition>& positions) const {
    const long width = std::max(0L, box_.width);
    positions.resize(static_cast<std::size_t>(width));
    if (affine_) {
        // As at() gives them, without a call for every pixel.
        const double py = static_cast<double>(y);
        const double a = affineMatrix_[0][0], b = affineMatrix_[0][1], c = affineMatrix_[0][2];
        const double d = affineMatrix_[1][0], e = affineMatrix_[1][1], f = affineMatrix_[1][2];
        for (long k = 0; k < width; ++k) {
            const double px = static_cast<double>(box_.x0 + k);
            PixelPosition p{a * px + b * py + c, d * px + e * py + f};
            if (!finite(p)) p = {kNaN, kNaN};
            positions[static_cast<std::size_t>(k)] = p;
        }
        return;
    }
    // Cell by cell, and within a cell from one node column to the next: the
    // two columns' positions at the row, then every pixel between them.
    const long dy = y - box_.y0;
    for (long cx = 0; cx < cellsX_; ++cx) {
        const Cell& cell = cells_[static_cast<std::size_t>((dy / cellSize_) * cellsX_ + cx)];
        const long first = cx * cellSize_, end = std::min(width, first + cellSize_);
        const long side = cellSize_ / cell.step + 1;
        const long ly = dy % cellSize_, j = ly / cell.step;
        const auto node = [&](long a, long b) { return cell.nodes[static_cast<std::size_t>(b * side + a)]; };
        if (cell.step == 1) {
            for (long k = first; k < end; ++k) {
                PixelPosition p = node(k - first, j);
                if (!finite(p)) p = {kNaN, kNaN};
                positions[static_cast<std::size_t>(k)] = p;
            }
            continue;
        }
        const double step = static_cast<double>(cell.step);
        const double v = static_cast<double>(ly % cell.step) / step;
        for (long i = 0; first + i * cell.step < end; ++i) {
            const PixelPosition left = between(node(i, j), node(i, j + 1), v);
            const PixelPosition right = between(node(i + 1, j), node(i + 1, j + 1), v);
            const long start = first + i * cell.step, stop = std::min(end, start + cell.step);
            for (long k = start; k < stop; ++k)
                positions[static_cast<std::size_t>(k)] =
                    between(left, right, static_cast<double>(k - start) / step);
        }
    }
}

bool PixelMap::reach(double& xMin, double& xMax, double& yMin, double& yMax) const {
    xMin = yMin = std::numeric_limits<double>::infinity();
    xMax = yMax = -std::numeric_limits<double>::infinity();
    std::vector<PixelPosition> positions;
    for (long y = box_.y0; y < box_.y0 + box_.height; ++y) {
        row(y, positions);
        for (const PixelPosition& p : positions) {
            if (!finite(p)) continue;
            xMin = std::min(xMin, p.x);
            xMax = std::max(xMax, p.x);
            yMin = std::min(yMin, p.y);
            yMax = std::max(yMax, p.y);
        }
    }
    return xMin <= xMax;
}
