// The response working set shared by the steps of one run.
#ifndef ZOR_ZORMKARF_GLOBAL_H
#define ZOR_ZORMKARF_GLOBAL_H

#include "ZORMISC.h"
#include "extended.h"
#include "extended_weights.h"

#include <string>
#include <utility>
#include <vector>

inline constexpr int kDateSize = 12;  // 11 characters + terminator
inline constexpr int kTimeSize = 20;  // 19 characters + terminator

struct MkarfGlobal {
    std::vector<double> energy;        // keV, bin centres
    std::vector<double> energ_lo;      // keV
    std::vector<double> energ_hi;      // keV
    std::vector<double> inarf;         // cm2
    std::vector<double> mirror_area;   // cm2
    std::vector<double> filter_trans;  // fraction
    std::vector<double> vig_corr;      // factor
    std::vector<double> psf_corr;      // factor
    std::vector<double> arf;           // cm2
    std::vector<double> radial_profile;  // max_radius + 1 entries
    double max_radius;
    double offset_arcmin;
    // Set by the vignetting step: the off-axis angle its factors are those
    // of (an extended source's weighted mean), and the angle from which its
    // law is 0 at every energy of the grid (infinity when it is not 0 at
    // every energy at any angle), both in arcmin.
    double vig_angle;
    double vig_zero_angle;
    double src_x;
    double src_y;
    double vign_applied;
    int nrows;
    char date_obs[kDateSize];
    char time_obs[kTimeSize];
    char date_end[kDateSize];
    char time_end[kTimeSize];
    double tstart;
    double tstop;
    double ra_pnt;
    double dec_pnt;
    RegionCounts region;    // kept for an extended source only
    WeightSummary weights;  // of the extended source's region pixels
    Mission mission;        // TELESCOP and INSTRUME of the spectrum
    std::vector<Mission> missions_warned;  // calibration missions warned about
    // The code name and file of each calibration file the run opened, in
    // the order opened: the path the index gave or the name as given.
    std::vector<std::pair<std::string, std::string>> calibration_used;
};

extern MkarfGlobal mkarf_global;
// The detector position (RAWX, RAWY) typed at the prompt, read by readtable.
extern int rawx;
extern int rawy;
extern double crpix1;
extern double crpix2;

// Allocates the six per-bin factor arrays, zero-filled, for nrows bins.
void allocateBinArrays();

// Releases the per-bin arrays after a successful write.
void releaseBinArrays();

#endif
