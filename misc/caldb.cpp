#include "ZORMISC.h"
#include "report.h"

int ZORMISC::GetCaldbFileName(log4cpp::Category& category, char*, const char*, const char*,
                              const char*) {
    return failureReport(category, "GetCaldbFileName", "calibration lookup not available in this build",
                         kMarkerMisc);
}
