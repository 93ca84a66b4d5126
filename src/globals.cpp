/*
 * Defines the run's parameter and working sets and four further globals that start at zero.
 * allocateBinArrays sizes the per-bin arrays before a run fills them, and releaseBinArrays frees
 * them afterwards.
 */
#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"

MkarfParam mkarf_param{};
MkarfGlobal mkarf_global{};
int rawx = 0;
int rawy = 0;
double crpix1 = 0.0;
double crpix2 = 0.0;

void allocateBinArrays() {
    // A negative row count gives empty arrays rather than a huge unsigned size, and assign also
    // zeroes any values left from earlier.
    const auto n = static_cast<std::size_t>(mkarf_global.nrows > 0 ? mkarf_global.nrows : 0);
    for (auto* array : {&mkarf_global.inarf, &mkarf_global.mirror_area, &mkarf_global.filter_trans,
                        &mkarf_global.vig_corr, &mkarf_global.psf_corr, &mkarf_global.arf})
        array->assign(n, 0.0);
}

void releaseBinArrays() {
    // Swapping with an empty vector gives the memory back, which clear would keep.
    for (auto* array : {&mkarf_global.inarf, &mkarf_global.psf_corr, &mkarf_global.vig_corr,
                        &mkarf_global.mirror_area, &mkarf_global.filter_trans, &mkarf_global.energy,
                        &mkarf_global.energ_lo, &mkarf_global.energ_hi})
        std::vector<double>().swap(*array);
}
