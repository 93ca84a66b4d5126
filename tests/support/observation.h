// A small, complete observation for end-to-end runs: spectrum with region
// map, response matrix, calibration curves and a CALDB tree, all written with
// CFITSIO. The curves are simple functions of energy so that a test can
// compute the expected ARF on its own.
#ifndef ZOR_TEST_OBSERVATION_H
#define ZOR_TEST_OBSERVATION_H

#include "fits_writer.h"

#include <array>
#include <string>
#include <vector>

struct Observation {
    // Energy grid of the response matrix (keV).
    std::vector<double> energ_lo, energ_hi;
    std::string matrixExtension = "MATRIX";
    bool eboundsFirst = false;

    // Mirror area = mirrorA + mirrorB * E and transmission = filterA + filterB * E
    // (E in keV), tabulated in eV from 50 eV to 20 keV: exact under linear
    // interpolation on any grid inside that range.
    double mirrorA = 100.0, mirrorB = 20.0;
    double filterA = 0.5, filterB = 0.04;

    // Vignetting coefficients (first row of VIG_COEF).
    double par0 = 1.0e-4, par1 = 1.0, par2 = 0.0;

    // PSF coefficient rows COEF0..COEF3 for N1, rc1, beta1, N2, rc2, beta2.
    std::array<std::array<double, 4>, 6> psf = {{{1, 0, 0, 0}, {5, 0, 0, 0}, {1.5, 0, 0, 0},
                                                 {0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}}};

    // Region map: naxis1 x naxis2 float pixels placed at (xOffset, yOffset) on
    // the sky grid; pixels within regionRadius of (regionX, regionY), in sky
    // coordinates, hold 1, the others -1.
    long naxis1 = 40, naxis2 = 40;
    double xOffset = 480, yOffset = 480;
    double regionX = 500, regionY = 500, regionRadius = 12;
    // When not empty, the map's pixels (naxis1 x naxis2, row by row) in place
    // of the circle; mapKeywords go into the map's header after the others.
    std::vector<double> regionMap;
    std::vector<Keyword> mapKeywords;

    // Observation keywords of the SPECTRUM extension; an empty text leaves
    // its keyword out.
    std::string dateObs = "2016-03-15", timeObs = "01:02:03";
    std::string dateEnd = "2016-03-16", timeEnd = "04:05:06";
    double tstart = 195786123.0, tstop = 195883506.0, raPnt = 83.633, decPnt = 22.0145;
    double exposure = 0.0;  // EXPOSURE of the SPECTRUM extension, written when above 0

    // Input ARF grid and its area = inarfA + inarfB * E at bin centres.
    std::vector<double> inarf_lo, inarf_hi;
    double inarfA = 50.0, inarfB = 10.0;

    // Writes everything into `dir`: spectrum.pha, rmf.fits, mirror.fits,
    // filter.fits, vig.fits, psf.fits, inarf.fits, and the CALDB tree under
    // dir/caldb (index caldb/velkanor/zor/caldb.indx pointing at copies of the
    // calibration files, valid from MJD 57000).
    void write(const std::string& dir) const;

    double mirror(double e) const { return mirrorA + mirrorB * e; }
    double filter(double e) const { return filterA + filterB * e; }

    // Bin centres as the task sees them: the grid is stored as 32-bit floats.
    std::vector<double> centres() const;
    // Enclosed fraction of the default PSF (one King component, rc 5, beta
    // 1.5: 1 - (1 + (r/5)^2)^-1/2) in a region of regionRadius around the
    // source on a flat exposure, for a radius of 12: rings up to 11 lie wholly
    // inside, ring 12 partly, the rest outside.
    double psfFraction() const;
};

// An evenly spaced grid of n bins from lo to hi keV.
void evenGrid(double lo, double hi, int n, std::vector<double>& energ_lo, std::vector<double>& energ_hi);

#endif
