// The ARF's own history: the texts of the HISTORY records that say how the
// run that wrote it was set up.
#ifndef ZOR_ARF_HISTORY_H
#define ZOR_ARF_HISTORY_H

#include <cstddef>
#include <string>
#include <vector>

// Characters of one HISTORY card's text: the 80 columns after "HISTORY ".
inline constexpr std::size_t kHistoryText = 72;

// `text` as a header card can carry it: each byte outside printable ASCII
// (32 to 126) is written as \xHH (two upper-case hexadecimal digits), every
// other byte as it is.
std::string cardText(const std::string& text);

// The card texts of the record "label = value", each at most kHistoryText
// characters. A value too long for one card continues on the next: every
// card starts with "label = " and every card but the last ends with '&'.
// An empty value gives the one text "label =".
// REQUIRES: label holds printable ASCII only and is at most
// kHistoryText - 5 characters long.
std::vector<std::string> historyRecord(const std::string& label, const std::string& value);

// The HISTORY texts of the run, in order: the program name and version, one
// record per parameter read (name = value, in the order of the parameter
// file) and one per calibration file opened ("calibration CODE = path", in
// the order opened).
std::vector<std::string> runHistory();

#endif
