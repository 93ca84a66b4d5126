#include "ZORMKARF_proc.h"
#include "report.h"

int calculateOffset() { return failureReport("calculateOffset", "step not available in this build", kMarkerMisc); }
