// Stateless utilities of the task: local-time stamps, the file-existence
// test and the calibration database lookup. Callers create a local instance.
#ifndef ZOR_ZORMISC_H
#define ZOR_ZORMISC_H

#include <log4cpp/Category.hh>

#include <ctime>
#include <string>

// The clock the time stamps read; tests replace it to stamp a fixed time.
extern std::time_t (*zormiscClock)();

// The mission a file or an index row is of: its TELESCOP and INSTRUME, ""
// where it names none.
struct Mission {
    std::string telescope;
    std::string instrument;
};

class ZORMISC {
public:
    // Each writes the current local time into `out` (at least the byte count
    // noted) and returns 0.
    int GetDate(char* out);      // DD/MM/YY,   10 bytes
    int GetNewDate(char* out);   // YYYY-MM-DD, 12 bytes
    int GetOnlyDate(char* out);  // YYYYMMDD,   12 bytes
    int GetTime(char* out);      // HH:MM:SS,   10 bytes
    int GetOnlyTime(char* out);  // HHMMSS,     10 bytes
    int GetYear(char* out);      // YYYY,        5 bytes

    // 0 when the path (file or directory, or its compressed copy) exists, 1 otherwise.
    int CheckFileExist(const char* path);

    // Finds the calibration file of `codeName` valid at `date`/`time` in the
    // CALDB index and writes its path into `fileName` (1025 bytes); with
    // `mission`, the TELESCOP and INSTRUME of the row found into it (the
    // index's columns of those names, when it has them).
    // 0 on success, 1 after a failure report.
    int GetCaldbFileName(log4cpp::Category& category, char* fileName, const char* codeName,
                         const char* date, const char* time, Mission* mission = nullptr);
};

#endif
