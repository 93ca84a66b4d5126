// The names suggested for a misspelt parameter name.
#include "nearest_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(NearestNames, TheNearestOfTheNamesWithinTheWordsLimit) {
    const std::vector<std::string> task = {"phafile", "outfile", "stemout", "rmffile", "psfflag", "psffile",
                                           "srcx",    "srcy",    "chatter", "clobber", "history"};
    using Names = std::vector<std::string>;
    struct Case {
        const char* given;
        Names expected;
    } cases[] = {
        {"chater", {"chatter"}},            // a letter left out
        {"CHATER", {"chatter"}},            // any letter case
        {"histroy", {"history"}},           // two letters swapped
        {"psflag", {"psfflag"}},
        {"psfile", {"psffile"}},
        {"srcz", {"srcx", "srcy"}},         // a tie, in the order of the names
        {"chat", {"chatter"}},              // the start of a name
        {"ch", {}},                         // too short a start
        {"outfil", {"outfile"}},
        {"clobbber", {"clobber"}},
        {"colour", {}},                     // too far from any
        {"rmf", {"rmffile"}},               // the start of a name, three letters
        {"chatter", {}},                    // a name itself
        {"Chatter", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(nearestNames(c.given, task), c.expected) << c.given;

    // At most three, nearest first: one letter off beats two, whatever the order.
    EXPECT_EQ(nearestNames("abcdef", {"abxxef", "abcdeg"}), Names{"abcdeg"});
    EXPECT_EQ(nearestNames("a", {"b", "c", "d", "e"}), (Names{"b", "c", "d"}));
    // Longer words take more edits: 3 for nine letters and more.
    EXPECT_EQ(nearestNames("transmfle", {"transmfile"}), Names{"transmfile"});
    EXPECT_EQ(nearestNames("trxnsxfxe", {"transmfile"}), Names{});
    EXPECT_EQ(nearestNames("trxnsmfxe", {"transmfile"}), Names{"transmfile"});
}

TEST(NearestNames, MessageForm) {
    EXPECT_EQ(didYouMean({}), "");
    EXPECT_EQ(didYouMean({"chatter"}), " (did you mean chatter?)");
    EXPECT_EQ(didYouMean({"srcx", "srcy"}), " (did you mean srcx or srcy?)");
    EXPECT_EQ(didYouMean({"a", "b", "c"}), " (did you mean a, b or c?)");
}
