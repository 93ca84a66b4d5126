#include "ZORMKARF_proc.h"
#include "report.h"

int readRmfFile() { return failureReport("readRmfFile", "step not available in this build", kMarkerMisc); }
