// The build tree the tests run from, and installing it under a prefix.
#ifndef ZOR_TEST_INSTALL_H
#define ZOR_TEST_INSTALL_H

#include "run.h"

#include <string>

// The build directory (where zormkarf was built).
std::string buildDir();

// The value of an entry of the build's CMakeCache.txt, "" when there is none.
std::string cacheEntry(const std::string& name);

// Installs the build tree under `prefix`: the result of cmake --install.
RunResult installInto(const std::string& prefix);

#endif
