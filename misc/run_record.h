// The run record: when the environment variable ZORMKARF_RECORD names a file,
// the run appends to it one JSON object per line, each with its "kind" first
// and the run's id second, each written with one write(2) on a descriptor
// opened with O_APPEND, so that the lines of runs sharing the file never
// interleave. Each line is written by the code that decides what it says;
// the record holds nothing but its descriptor and the run's id.
#ifndef ZOR_RUN_RECORD_H
#define ZOR_RUN_RECORD_H

#include "json_text.h"

#include <string>

inline constexpr const char* kRecordVariable = "ZORMKARF_RECORD";
inline constexpr const char* kRecordBinsVariable = "ZORMKARF_RECORD_BINS";

// Opens the file that ZORMKARF_RECORD names, for appending, and fixes the
// run's id ("host:pid:start-time", the start in UTC with microseconds).
// Without the variable (or with an empty value) nothing is recorded and ""
// is returned; a file that cannot be opened gives the failure's text, which
// names the file and the system's reason.
// REQUIRES: called once, before any line is written.
std::string openRunRecord();

// Whether lines are being recorded; false until openRunRecord has opened the file.
bool recording();
// Whether the per-bin arrays are recorded too (ZORMKARF_RECORD_BINS set).
bool recordingBins();

// One line of the record: {"kind": kind, "run": id, members...}.
class RecordLine {
public:
    explicit RecordLine(const char* kind);
    JsonObject& members() { return object_; }
    // Appends the line to the record (nothing when not recording). A line
    // that cannot be written is said on standard error.
    void write() const;

private:
    JsonObject object_;
};

#endif
