/*
 * Builds, and searches captured output for, the coloured forms a failure report takes: the red
 * echo, the logged CRIT line and the timestamped fallback line. It also checks the logged message
 * together with the error.txt marker. hasRedReport accepts either the logged form or any fallback
 * form, while hasFallbackReport matches only the task frame's fallback, by regular expression.
 */
#include "report_matcher.h"

#include "fixtures.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

const std::string kRed = "\x1b[0;31m";
const std::string kReset = "\x1b[0m";

std::string inRed(const std::string& text) { return kRed + text + kReset; }

std::string redReport(const std::string& function, const std::string& message) {
    return inRed(function + " : " + message);
}

std::string redCritLine(const std::string& report) {
    return kRed + "CRIT|src.ZORMKARF|" + report + "\n" + kReset;
}

bool hasRedReport(const std::string& out, const std::string& report) {
    if (out.find(redCritLine(report)) != std::string::npos) return true;
    // Fallback lines carry a timestamp, so instead of an exact match each red "[" is tried as a
    // line start. That line must end with this tail, and the reset must follow its newline
    // directly.
    const std::string tail = "] : [CRIT] : src.ZORMKARF." + report;
    for (std::size_t at = 0; (at = out.find(kRed + "[", at)) != std::string::npos; ++at) {
        const std::size_t end = out.find('\n', at);
        // A candidate with no newline after it ends the search, since no later line can be
        // complete.
        if (end == std::string::npos) return false;
        const std::string line = out.substr(at, end - at);
        if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0 &&
            out.compare(end + 1, kReset.size(), kReset) == 0)
            return true;
    }
    return false;
}

std::string escapeRegex(const std::string& text) {
    // Prefixes each special character with a backslash, using $& for the whole match. The escape
    // byte of the colour codes is not special, so it passes through unchanged.
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

bool hasFallbackReport(const std::string& out, const std::string& message) {
    const std::regex line(escapeRegex(kRed) +
                          R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] : \[CRIT\] : src\.ZORMKARF\.ZORMKARF : )" +
                          escapeRegex(message) + "\n" + escapeRegex(kReset));
    return std::regex_search(out, line);
}

void expectLoggedReport(const LogCapture& log, const std::string& function, const std::string& message,
                        const std::string& marker) {
    EXPECT_EQ(log.messages("CRIT"), std::vector<std::string>{function + " : " + message});
    EXPECT_EQ(readText("error.txt"), marker + "\n");
}
