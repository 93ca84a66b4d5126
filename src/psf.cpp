#include "ZORMKARF_proc.h"
#include "report.h"

int calculatePsfCorr() { return failureReport("calculatePsfCorr", "step not available in this build", kMarkerMisc); }
