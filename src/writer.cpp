#include "ZORMKARF_proc.h"
#include "report.h"

int writeOutputFile() { return failureReport("writeOutputFile", "step not available in this build", kMarkerMisc); }
