#include "ZORMKARF_proc.h"
#include "report.h"

int calculateVigCorr() { return failureReport("calculateVigCorr", "step not available in this build", kMarkerMisc); }
