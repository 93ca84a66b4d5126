// Checks of the progress lines a step logs at each chatter level.
#ifndef ZOR_TEST_CHATTER_TABLE_H
#define ZOR_TEST_CHATTER_TABLE_H

#include "logcapture.h"

#include <functional>
#include <string>
#include <vector>

// The lines a step logs at one chatter level.
struct ChatterLines {
    int chatter;
    std::vector<std::string> lines;
};

// The common gate of a reader: `reading` at 2, `reading` and `count` at 3 and
// 4, nothing at 0, 1 and 5.
std::vector<ChatterLines> readingAndCountTable(const std::string& reading, const std::string& count);
// `lines` at 2 to 4, nothing at 0, 1 and 5.
std::vector<ChatterLines> shownFrom2To4(const std::vector<std::string>& lines);

// For each row of `table`: sets `chatter` to the row's level, clears `log`,
// runs `step` (which must return 0) and checks that the INFO messages are the
// row's lines; with `nothingElse`, that no message of another priority was
// logged either.
void expectLinesAtEachChatter(LogCapture& log, int& chatter, const std::function<int()>& step,
                              const std::vector<ChatterLines>& table, bool nothingElse = false);

#endif
