/*
 * Writes the header cards that the example's files share through a FitsWriter: the mission names,
 * the notice that the data are synthetic followed by the caller's description lines, and the OGIP
 * class keywords.
 */
#include "keywords.h"

#include "mission.h"

namespace example {

void missionKeywords(FitsWriter& out) {
    out.text("TELESCOP", kTelescope, "Mission name");
    out.text("INSTRUME", kInstrument, "Instrument name");
}

void sayItIsSynthetic(FitsWriter& out, const std::vector<std::string>& description) {
    // The mission cards are written first, ahead of ORIGIN, CREATOR and every COMMENT card.
    missionKeywords(out);
    out.text("ORIGIN", "zormkarf example", "Origin of the file");
    out.text("CREATOR", "zormkarf-example", "Program that wrote the file");
    out.comment("SYNTHETIC DATA, made up by zormkarf-example for the bundled example of");
    out.comment("zormkarf: not an observation or calibration of any real instrument.");
    for (const std::string& line : description) out.comment(line);
}

void ogipClass(FitsWriter& out, const char* class1, const char* class2, const char* version) {
    out.text("HDUCLASS", "OGIP", "Format conforms to OGIP standard");
    out.text("HDUCLAS1", class1, "");
    // HDUCLAS2 is left out entirely when class2 is null.
    if (class2) out.text("HDUCLAS2", class2, "");
    out.text("HDUVERS", version, "Version of format");
}

}  // namespace example
