// Off-axis angle of the source from the position typed at the terminal.
#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "offset.h"
#include "report.h"

#include <cmath>

namespace {

constexpr const char* kFunction = "calculateOffset";
constexpr int kBoresightX = 297;          // RAW pixel of the bore sight
constexpr int kBoresightY = 286;

}  // namespace

int calculateOffset() {
    log4cpp::Category& log = log4cpp::Category::getInstance(kTaskCategory);
    if (chatterAllows(Chatter::Progress))
        logLine(log, log4cpp::Priority::INFO, kFunction, "Calculating Offset Angle");
    if (chatterAllows(Chatter::Boresight)) {
        logLine(log, log4cpp::Priority::INFO, kFunction, concat("bore sight center_X in sky: ", rawx));
        logLine(log, log4cpp::Priority::INFO, kFunction, concat("bore sight center_y in sky: ", rawy));
    }
    // Integer offsets, widened so that no typed position can overflow them.
    const double dx = static_cast<double>(static_cast<long long>(rawx) - kBoresightX);
    const double dy = static_cast<double>(static_cast<long long>(rawy) - kBoresightY);
    mkarf_global.offset_arcmin = std::sqrt(dx * dx + dy * dy) * kDetectorPixelArcsec / 60.0;
    if (chatterAllows(Chatter::Detail))
        logLine(log, log4cpp::Priority::INFO, kFunction,
                concat("Offset Angle in Arc Min: ", mkarf_global.offset_arcmin));
    return 0;
}
