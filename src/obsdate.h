// Observation dates and times as spectra write them: the forms accepted,
// checked to be real calendar dates and times of day.
#ifndef ZOR_OBSDATE_H
#define ZOR_OBSDATE_H

#include <string>

// A date keyword value (DATE-OBS, DATE-END) taken apart.
struct ObsDate {
    std::string date;       // YYYY-MM-DD
    std::string time;       // the text after "T" of the combined form, else empty
    bool combined = false;  // true: the value carried its time
};

// Reads a date value of one of the forms
//   YYYY-MM-DD
//   YYYY-MM-DDThh:mm:ss[.fff...]
//   DD/MM/YY                       (the year 19YY)
// with exactly the digits shown; trailing blanks do not count.
// Returns "" and fills `out` when the value is a real date (and, in the
// combined form, a real time of day); otherwise the reason it is refused, a
// phrase starting with "is not" that follows the value in a message. `out`
// is left unchanged on refusal.
std::string parseObsDate(const std::string& value, ObsDate& out);

// Checks a time value (TIME-OBS, TIME-END) of the form hh:mm:ss[.fff...]
// with hours 0-23, minutes 0-59 and seconds 0-60 (60: a leap second);
// trailing blanks do not count. Returns "" when it is one, otherwise the
// reason, as for parseObsDate.
std::string checkObsTime(const std::string& value);

// REQUIRES: both dates YYYY-MM-DD and both times hh:mm:ss[.fff...], as
// parseObsDate and checkObsTime accept them.
// Negative, 0 or positive as the instant dateA timeA lies before, at or
// after dateB timeB; fractions of a second count however many digits they have.
int compareObsInstants(const std::string& dateA, const std::string& timeA,
                       const std::string& dateB, const std::string& timeB);

// The value without its trailing blanks.
std::string withoutTrailingBlanks(const std::string& value);

#endif
