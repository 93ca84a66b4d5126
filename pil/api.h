// Helpers of the public interface (api.cpp) that the other public calls
// (services.cpp) share.
#ifndef ZOR_PIL_API_H
#define ZOR_PIL_API_H

#include "table.h"

#include <string>

namespace pil {

// Whether the library's table holds a loaded file.
bool table_open();
// Copies a text, cut to 1999 characters, with its NUL.
// REQUIRES: `out` holds PIL_LINESIZE bytes.
void copy_text(const std::string& text, char* out);

}  // namespace pil

#endif
