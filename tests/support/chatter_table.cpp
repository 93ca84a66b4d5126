/*
 * Builds tables of the INFO lines expected at chatter levels 0 to 5, and runs a step once for each
 * row, checking what it logged. The level is written through the caller's `chatter` reference,
 * which `step` is expected to read.
 */
#include "chatter_table.h"

#include <gtest/gtest.h>

std::vector<ChatterLines> readingAndCountTable(const std::string& reading, const std::string& count) {
    return {{0, {}}, {1, {}}, {2, {reading}}, {3, {reading, count}}, {4, {reading, count}}, {5, {}}};
}

std::vector<ChatterLines> shownFrom2To4(const std::vector<std::string>& lines) {
    return {{0, {}}, {1, {}}, {2, lines}, {3, lines}, {4, lines}, {5, {}}};
}

void expectLinesAtEachChatter(LogCapture& log, int& chatter, const std::function<int()>& step,
                              const std::vector<ChatterLines>& table, bool nothingElse) {
    for (const ChatterLines& row : table) {
        SCOPED_TRACE(testing::Message() << "chatter " << row.chatter);
        chatter = row.chatter;
        log.clear();
        // ASSERT_EQ returns from this function, so a step that fails skips the remaining rows.
        ASSERT_EQ(step(), 0);
        EXPECT_EQ(log.messages("INFO"), row.lines);
        if (nothingElse) {
            EXPECT_EQ(log.messages(), row.lines);
        }
    }
}
