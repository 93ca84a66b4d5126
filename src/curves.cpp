#include "ZORMKARF_proc.h"
#include "report.h"

int readMirFile() { return failureReport("readMirFile", "step not available in this build", kMarkerMisc); }
int readTransmFile() { return failureReport("readTransmFile", "step not available in this build", kMarkerMisc); }
int readInArfFile() { return failureReport("readInArfFile", "step not available in this build", kMarkerMisc); }
