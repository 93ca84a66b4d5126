// World and pixel coordinates of FITS images through WCSLIB: the celestial
// WCS of an image HDU and its transforms both ways, the rotation between two
// celestial frames, and where the pixel centres of a box of one image lie in
// another image's pixels.
//
// Pixel coordinates are FITS ones: the centre of an image's first pixel is
// (1, 1). Sky positions are in degrees, longitude first (RA, GLON), in the
// image's own celestial frame unless a function says otherwise.
//
// Nothing here keeps state of its own between calls. WCSLIB's error messages
// are switched on (wcserr_enable) by the first read, for all of WCSLIB; that
// changes no result. Reading a header briefly sends WCSLIB's diagnostic print
// to its internal buffer, so two headers must not be read at the same time
// from two threads. A SkyWcs is used by one thread at a time.
#ifndef ZOR_SKY_WCS_H
#define ZOR_SKY_WCS_H

#include <fitsio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct wcsprm;

// A sky position in degrees: longitude and latitude.
struct SkyPosition {
    double lon = 0.0;
    double lat = 0.0;
};

// A position in FITS pixel coordinates.
struct PixelPosition {
    double x = 0.0;
    double y = 0.0;
};

// The celestial frame of a WCS or of a pair of keywords such as RA_PNT and
// DEC_PNT.
struct CelestialFrame {
    enum class System { Equatorial, Galactic, Ecliptic, Other };
    System system = System::Equatorial;
    // Equatorial and ecliptic: ICRS, FK5, FK4, FK4-NO-E or GAPPT (the
    // defaults applied, see equatorial()); empty otherwise.
    std::string radesys = "ICRS";
    // Equinox in years (Julian for FK5, Besselian for FK4); 0 when the frame
    // has none (ICRS, galactic).
    double equinox = 0.0;
    // The longitude's axis name for Other ("SLON", "HLON", ...).
    std::string other;

    // The frame of RADESYS and EQUINOX values with the FITS defaults: without
    // RADESYS, FK4 for an equinox before 1984, FK5 from 1984, ICRS without
    // either; without EQUINOX, 1950 for FK4 and FK4-NO-E, 2000 for FK5.
    // `radesys` empty and `equinox` 0 (or NaN) stand for a missing keyword.
    static CelestialFrame equatorial(const std::string& radesys, double equinox);
    static CelestialFrame galactic();

    // For messages: "ICRS", "FK5 J2000", "FK4 B1950", "galactic", ...
    std::string name() const;
    bool operator==(const CelestialFrame& other) const;
};

// The rotation of sky positions from one celestial frame to another. Frames
// related: ICRS, FK5 at any equinox (IAU 1976 precession; FK5 J2000 to ICRS
// by the frame tie of USNO Circular 179), galactic (its pole and origin in
// FK5 J2000); and any frame with itself.
class FrameRotation {
public:
    // The identity.
    FrameRotation() = default;

    // The rotation from `from` to `to`. False with `why` (naming both
    // frames) when they are not one of the pairs above.
    static bool between(const CelestialFrame& from, const CelestialFrame& to, FrameRotation& rotation,
                        std::string& why);

    SkyPosition apply(SkyPosition position) const;
    bool isIdentity() const { return identity_; }

private:
    double matrix_[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    bool identity_ = true;
};

// The celestial WCS of an image: pixel axes 1 and 2 as a longitude and
// latitude pair (either order), as WCSLIB reads them from the header: PC,
// CD or CROTA forms, every projection WCSLIB has, and the distortions it
// knows. A default-made SkyWcs holds none (valid() false).
class SkyWcs {
public:
    SkyWcs();
    ~SkyWcs();
    SkyWcs(SkyWcs&& other) noexcept;
    SkyWcs& operator=(SkyWcs&& other) noexcept;
    SkyWcs(const SkyWcs&) = delete;
    SkyWcs& operator=(const SkyWcs&) = delete;

    // REQUIRES: `file` is open at an HDU (for instance one chosen by the
    // extended file-name syntax, "model.fits[1]").
    // Reads the celestial WCS of the current HDU into `wcs`: the first of its
    // coordinate descriptions (the primary, then the alternates A to Z) whose
    // axes 1 and 2 are celestial. False with `why` when there is none: a
    // header WCSLIB cannot read (its reason, and any keyword it rejected),
    // or one without a celestial pair on axes 1 and 2 (what the axes are).
    // `why` names no file; the caller's report does.
    static bool read(fitsfile* file, SkyWcs& wcs, std::string& why);
    // The same from header text: 80-character keyword records, one after
    // the other, without line ends.
    static bool parse(const std::string& header, SkyWcs& wcs, std::string& why);

    bool valid() const { return wcs_ != nullptr; }

    // REQUIRES for everything below: valid().
    const CelestialFrame& frame() const { return frame_; }
    // The projection's three-letter code, "TAN", "SIN", ...
    std::string projection() const;
    // The pixel at the reference point (CRPIX1, CRPIX2).
    PixelPosition referencePixel() const;

    // The pixel of a sky position in the image's frame; false when it has
    // none (beyond the projection's boundary, or not a finite position).
    bool toPixel(SkyPosition sky, PixelPosition& pixel) const;
    // The pixel of a sky position given in another frame (such as RA_PNT,
    // DEC_PNT in the spectrum's RADESYS and EQUINOX). False with `why` when
    // the frames cannot be related (FrameRotation::between) or the position
    // has no pixel.
    bool toPixel(SkyPosition sky, const CelestialFrame& frameOfSky, PixelPosition& pixel,
                 std::string& why) const;
    // The sky position of a pixel; false when it has none.
    bool toWorld(PixelPosition pixel, SkyPosition& sky) const;
    // The same for many: `ok[i]` says whether position i was transformed
    // (NaN in both coordinates where not). The outputs and `ok` are resized
    // to the input's size.
    void toPixel(const std::vector<SkyPosition>& sky, std::vector<PixelPosition>& pixels,
                 std::vector<bool>& ok) const;
    void toWorld(const std::vector<PixelPosition>& pixels, std::vector<SkyPosition>& sky,
                 std::vector<bool>& ok) const;

    // The size of a pixel in degrees at the reference point: the square root
    // of the area of the linear transform (|det CD|).
    double referencePixelSizeDeg() const;
    // The size of the pixel at `pixel` on the sky: the square root of the
    // solid angle of a pixel there, in degrees (from the sky positions half a
    // pixel either side of it along each axis). False when those positions
    // have no sky position.
    bool pixelSizeDegAt(PixelPosition pixel, double& sizeDeg) const;

    // The WCSLIB description, for the mapping below.
    const wcsprm* wcslib() const { return wcs_; }

private:
    struct Parsed;
    std::unique_ptr<Parsed> parsed_;
    wcsprm* wcs_ = nullptr;  // inside parsed_
    CelestialFrame frame_;
};

// A box of an image's pixels: columns x0 to x0 + width - 1 and rows y0 to
// y0 + height - 1, FITS numbering.
struct PixelBox {
    long x0 = 1;
    long y0 = 1;
    long width = 0;
    long height = 0;
};

// Where the centres of the pixels of a box of one image (`from`) lie in the
// pixel coordinates of another (`to`), through both WCS and the rotation
// between their frames.
//
// When both images are projected alike about the same point in the same
// frame (projection, reference point, its native longitude and latitude,
// projection parameters) and neither has a distortion, a pixel of one image
// is a linear function of a pixel of the other, and the map is that exact
// affine map (isAffine()).
//
// Otherwise the exact transform is taken at the nodes of a lattice and
// interpolated bilinearly between them. Each lattice cell's spacing is
// chosen so that its interpolation error is at most kTolerance pixels of
// `to` (see sky_wcs.cpp for the estimate and its margin); where that needs
// it, or where nodes have no position, the spacing halves, down to every
// pixel transformed exactly. A 1000 x 1000 box of similar images then needs
// a few thousand exact transforms instead of a million.
class PixelMap {
public:
    // The largest distance, in pixels of `to`, that the map is built to keep
    // between a position it gives and the exact transform.
    static constexpr double kTolerance = 0.01;

    // REQUIRES: from.valid(), to.valid(); box.width and box.height 0 or more.
    // Builds the map of `box` of `from` into `to`. False with `why` when the
    // two frames cannot be related (FrameRotation::between).
    static bool build(const SkyWcs& from, const SkyWcs& to, PixelBox box, PixelMap& map, std::string& why);

    const PixelBox& box() const { return box_; }
    bool isAffine() const { return affine_; }

    // REQUIRES: (x, y) is a pixel of the box.
    // The position in `to` of the centre of pixel (x, y) of `from`; false
    // when it has none (no sky position in `from`, or none in `to`).
    bool at(long x, long y, PixelPosition& position) const;
    // REQUIRES: y is a row of the box.
    // The positions of the box's pixels x0 ... x0 + width - 1 of row y, in
    // `positions` (resized to the width); NaN in both coordinates where a
    // pixel has none.
    void row(long y, std::vector<PixelPosition>& positions) const;

    // The smallest and largest coordinates of the positions of the box's
    // pixels in `to` (the part of `to` they fall on); false when no pixel
    // has a position.
    bool reach(double& xMin, double& xMax, double& yMin, double& yMax) const;

    // How many exact transforms building the map took (for the benchmark).
    long exactTransforms() const { return exactTransforms_; }

private:
    // A lattice cell of cellSize_ x cellSize_ pixels: its nodes every `step`
    // pixels from its first pixel, row by row ((cellSize_ / step + 1) a
    // row). Step 1 holds every pixel's exact position, NaN where none.
    struct Cell {
        long step = 0;
        std::vector<PixelPosition> nodes;
    };
    PixelBox box_;
    bool affine_ = false;
    double affineMatrix_[2][3] = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};  // to = A (x, y, 1)
    long cellSize_ = 0;
    long cellsX_ = 0;
    long cellsY_ = 0;
    std::vector<Cell> cells_;
    long exactTransforms_ = 0;

    PixelPosition interpolate(const Cell& cell, long dx, long dy) const;
    // The nodes of the cell whose first pixel is (x0, y0), `exact` turning
    // positions of `from` into those of `to` in place (NaN where none).
    static void fillCell(const std::function<void(std::vector<PixelPosition>&)>& exact, long x0, long y0,
                         Cell& cell);
};

#endif
