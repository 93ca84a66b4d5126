/*
 * Formats the current local time into caller buffers through one shared helper that reads the
 * replaceable clock, and asks CFITSIO whether a path exists, answering 0 when found and 1 when
 * not.
 */
#include "ZORMISC.h"

#include <fitsio.h>

#include <ctime>

std::time_t (*zormiscClock)() = [] { return std::time(nullptr); };

namespace {

int stamp(char* out, std::size_t size, const char* format) {
    const std::time_t now = zormiscClock();
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(out, size, format, &local);
    return 0;
}

}  // namespace

int ZORMISC::GetDate(char* out) { return stamp(out, 10, "%d/%m/%y"); }
int ZORMISC::GetNewDate(char* out) { return stamp(out, 12, "%Y-%m-%d"); }
int ZORMISC::GetOnlyDate(char* out) { return stamp(out, 12, "%Y%m%d"); }
int ZORMISC::GetTime(char* out) { return stamp(out, 10, "%H:%M:%S"); }
int ZORMISC::GetOnlyTime(char* out) { return stamp(out, 10, "%H%M%S"); }
int ZORMISC::GetYear(char* out) { return stamp(out, 5, "%Y"); }

int ZORMISC::CheckFileExist(const char* path) {
    int exists = 0;
    int status = 0;
    ffexist(path, &exists, &status);
    // Any nonzero answer from ffexist counts as found, including CFITSIO's -1 for a name it cannot
    // test on disk.
    return exists == 0 ? 1 : 0;
}
