// The calibration history of the invented instrument: each version of each
// model, the date from which it is valid and the date it was entered.
#ifndef ZOR_EXAMPLE_VERSIONS_H
#define ZOR_EXAMPLE_VERSIONS_H

#include "mission.h"
#include "models.h"

#include <cstddef>
#include <string>
#include <vector>

namespace example {

struct ResponseVersion {
    int version;
    Date validFrom;
    ResponseModel model;
    std::string added;
};
extern const std::vector<ResponseVersion> kResponses;

struct MirrorVersion {
    int version;
    Date validFrom;
    MirrorModel model;
    std::string added;
};
extern const std::vector<MirrorVersion> kMirrors;

struct FilterVersion {
    int version;
    Date validFrom;
    FilterModel model;
    int quality;  // 0 good, 5 superseded
    std::string added;
    std::string description;
};
extern const std::vector<FilterVersion> kFilters;

struct VignettingVersion {
    int version;
    Date validFrom;
    VignettingModel model;
    std::string added;
};
extern const std::vector<VignettingVersion> kVignettings;

struct PsfVersion {
    int version;
    Date validFrom;
    PsfModel model;
    std::string added;
};
extern const std::vector<PsfVersion> kPsfs;

// Each input ARF is the on-axis product of a mirror and a filter version.
struct ArfVersion {
    int version;
    Date validFrom;
    std::size_t mirror, filter;  // indices into kMirrors, kFilters
    std::string added;
};
extern const std::vector<ArfVersion> kArfs;

// The versions valid at the observation, used to make the spectrum.
const ResponseModel& observedResponse();
const MirrorModel& observedMirror();
const FilterModel& observedFilter();
const VignettingModel& observedVignetting();
const PsfModel& observedPsf();

}  // namespace example

#endif
