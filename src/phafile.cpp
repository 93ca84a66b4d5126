#include "ZORMKARF_proc.h"
#include "report.h"

int readPhaKeyWords() { return failureReport("readPhaKeyWords", "step not available in this build", kMarkerMisc); }
int readPhaFile() { return failureReport("readPhaFile", "step not available in this build", kMarkerMisc); }
