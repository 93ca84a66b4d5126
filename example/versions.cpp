/*
 * Defines the calibration history: for each model, the versions in order, each with a version
 * number, the date it becomes valid, its parameters and the date it was entered. The observed*
 * accessors pick the entry at index 1 of each table, version 2, as the calibration the spectrum is
 * made with. The ARF table refers to mirror and filter versions by index into those tables.
 */
#include "versions.h"

namespace example {

const std::vector<ResponseVersion> kResponses{
    {1, {2018, 1, 1}, {5.0}, "2017-11-20"},
    {2, {2022, 1, 1}, {6.5}, "2022-02-10"},
    {3, {2024, 1, 1}, {8.0}, "2024-01-20"},
};
const std::vector<MirrorVersion> kMirrors{
    {1, {2018, 1, 1}, {410.0, 0.55, 0.70, 3.5, 2.5, 0.15, 0.06}, "2017-11-20"},
    {2, {2021, 1, 1}, {395.0, 0.55, 0.72, 3.4, 2.5, 0.17, 0.06}, "2021-02-15"},
    {3, {2024, 1, 1}, {386.0, 0.56, 0.72, 3.4, 2.5, 0.17, 0.07}, "2024-01-20"},
};
// Version 1 is marked superseded (quality 5) by version 2, which is valid from the same date and
// differs only in the aluminium depth.
const std::vector<FilterVersion> kFilters{
    {1, {2018, 1, 1}, {0.025, 0.020, 0.046}, 5, "2017-11-20", "Thin filter transmission (superseded)"},
    {2, {2018, 1, 1}, {0.025, 0.020, 0.040}, 0, "2018-03-02", "Thin filter transmission"},
    {3, {2024, 7, 1}, {0.038, 0.021, 0.040}, 0, "2024-07-15", "Thin filter transmission with contamination"},
};
const std::vector<VignettingVersion> kVignettings{
    {1, {2018, 1, 1}, {-3.6e-4, 0.99972, 1.15e-3}, "2017-11-20"},
    {2, {2023, 1, 1}, {-4.0e-4, 0.99970, 1.20e-3}, "2023-02-01"},
    {3, {2024, 1, 1}, {-4.2e-4, 0.99968, 1.22e-3}, "2024-01-20"},
};
const std::vector<PsfVersion> kPsfs{
    {1, {2018, 1, 1},
     PsfModel{{PsfRow{1.0, 0.0, 0.0, 0.0}, PsfRow{2.1, 0.045, 0.030, 0.0010},
               PsfRow{1.72, 0.004, -0.012, 0.0002}, PsfRow{0.028, 0.0, 0.0035, 0.0},
               PsfRow{7.2, 0.080, 0.200, 0.0}, PsfRow{1.46, 0.002, 0.005, 0.0}}},
     "2017-11-20"},
    {2, {2022, 1, 1},
     PsfModel{{PsfRow{1.0, 0.0, 0.0, 0.0}, PsfRow{2.2, 0.045, 0.030, 0.0010},
               PsfRow{1.70, 0.004, -0.012, 0.0002}, PsfRow{0.030, 0.0, 0.0035, 0.0},
               PsfRow{7.5, 0.080, 0.200, 0.0}, PsfRow{1.45, 0.002, 0.005, 0.0}}},
     "2022-02-10"},
    {3, {2024, 7, 1},
     PsfModel{{PsfRow{1.0, 0.0, 0.0, 0.0}, PsfRow{2.3, 0.047, 0.032, 0.0010},
               PsfRow{1.68, 0.004, -0.012, 0.0002}, PsfRow{0.032, 0.0, 0.0036, 0.0},
               PsfRow{7.8, 0.082, 0.200, 0.0}, PsfRow{1.45, 0.002, 0.005, 0.0}}},
     "2024-07-15"},
};
// The mirror and filter fields are 0-based indices, not version numbers: version 3 pairs
// kMirrors[2] with kFilters[2].
const std::vector<ArfVersion> kArfs{
    {1, {2018, 1, 1}, 0, 1, "2018-03-02"},
    {2, {2021, 1, 1}, 1, 1, "2021-02-15"},
    {3, {2025, 1, 1}, 2, 2, "2025-01-10"},
};

// Index 1 is the second entry of each table; changing any of these indices changes the simulated
// counts.
const ResponseModel& observedResponse() { return kResponses[1].model; }
const MirrorModel& observedMirror() { return kMirrors[1].model; }
const FilterModel& observedFilter() { return kFilters[1].model; }
const VignettingModel& observedVignetting() { return kVignettings[1].model; }
const PsfModel& observedPsf() { return kPsfs[1].model; }

}  // namespace example
