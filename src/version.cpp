/*
 * Supplies the program's name and version as one fixed string.
 */
#include "version.h"

// Adjacent literals join at compile time, so ZORMKARF_VERSION must expand to a string literal.
const char* programVersion() { return "zormkarf " ZORMKARF_VERSION; }
