// Header keywords that files of the example share.
#ifndef ZOR_EXAMPLE_KEYWORDS_H
#define ZOR_EXAMPLE_KEYWORDS_H

#include "fits_writer.h"

#include <string>
#include <vector>

namespace example {

// TELESCOP and INSTRUME.
void missionKeywords(FitsWriter& out);

// The primary header of every file says what the data are: the mission, ORIGIN,
// CREATOR and COMMENT cards that the data are made up, then `description`.
void sayItIsSynthetic(FitsWriter& out, const std::vector<std::string>& description);

// HDUCLASS OGIP, HDUCLAS1, HDUCLAS2 (none when `class2` is null) and HDUVERS.
void ogipClass(FitsWriter& out, const char* class1, const char* class2, const char* version);

}  // namespace example

#endif
