// What the parameter library's open table holds, read without asking.
#ifndef ZOR_OPEN_TABLE_H
#define ZOR_OPEN_TABLE_H

#include "pil.h"

#include <string>
#include <vector>

// The parameter lines of the open table (no comments or blank lines), in
// file order.
// REQUIRES: the library is open.
std::vector<PILParamEntry> openTableParameters();

// The library's own words for its failure `code`, and what it was about
// when it said.
std::string libraryReason(int code);

#endif
