// What a failure report looks like to the tests: the colour around it on a
// coloured stdout, its logged CRIT line, its fallback line while logging is
// not configured, and the marker it leaves in error.txt.
//
// Colour is written only when CLICOLOR_FORCE is set or stdout is a terminal;
// Workspace::run and the in-process set-ups force it.
#ifndef ZOR_TEST_REPORT_MATCHER_H
#define ZOR_TEST_REPORT_MATCHER_H

#include "logcapture.h"

#include <string>

// The colour sequences around a report.
extern const std::string kRed;
extern const std::string kReset;

// `text` in red: the echo of a report on stdout ("" for a report that only
// colours stdout).
std::string inRed(const std::string& text);
// The echo of `function`'s report `message`: "<red><function> : <message><reset>".
std::string redReport(const std::string& function, const std::string& message);

// The logged CRIT line of `report` ("<function> : <message>") in red, as the
// test logging template writes it, with its reset.
std::string redCritLine(const std::string& report);

// True when `out` holds `report` in red: its logged CRIT line, or its fallback
// line "<red>[<stamp>] : [CRIT] : src.ZORMKARF.<report>" whose newline is
// followed by the reset.
bool hasRedReport(const std::string& out, const std::string& report);

// True when `out` holds the task frame's fallback line for `message`:
// "<red>[YYYY-MM-DD hh:mm:ss] : [CRIT] : src.ZORMKARF.ZORMKARF : <message>\n<reset>".
bool hasFallbackReport(const std::string& out, const std::string& message);

// `text` with every regular-expression special character escaped.
std::string escapeRegex(const std::string& text);

// In process: the only CRIT message logged is "<function> : <message>" and
// error.txt in the working directory holds the one line `marker`.
void expectLoggedReport(const LogCapture& log, const std::string& function, const std::string& message,
                        const std::string& marker = "ZORMISC");

#endif
