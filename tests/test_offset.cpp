// The off-axis angle from the typed detector position.
#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "offset.h"
#include "fixtures.h"
#include "chatter_table.h"
#include "logcapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct OffsetCase {
    int x, y;
    // Worked example: (597, 686) lies (300, 400) from the centre. That is 500 pixels, and 500 ×
    // 4.122 / 60 = 34.35. A 100 pixel step gives 6.87.
    double arcmin;  // distance from (297, 286) in pixels x 4.122 / 60
};

// GoogleTest calls this to name a failing parameter, so a failure shows the x, y position.
void PrintTo(const OffsetCase& c, std::ostream* out) { *out << c.x << ", " << c.y; }

class Offset : public ::testing::TestWithParam<OffsetCase> {
protected:
    // Fixture members are rebuilt for each parameter, so every position runs with a fresh TempDir
    // and LogCapture.
    TempDir work{true};
    LogCapture log;
};

TEST_P(Offset, AngleIsTheDistanceFromTheBoreSight) {
    rawx = GetParam().x;
    rawy = GetParam().y;
    // Starting from -1 means a call that never writes offset_arcmin fails the check below, even
    // for the centre, where 0.0 is expected.
    mkarf_global.offset_arcmin = -1;
    EXPECT_EQ(calculateOffset(), 0);
    EXPECT_NEAR(mkarf_global.offset_arcmin, GetParam().arcmin, 1e-12);
    // A successful calculation leaves no error.txt.
    EXPECT_FALSE(fileExists("error.txt"));
}

INSTANTIATE_TEST_SUITE_P(Positions, Offset,
                         ::testing::Values(OffsetCase{297, 286, 0.0},
                                           OffsetCase{597, 686, 34.35},  // 300, 400: 500 px
                                           OffsetCase{197, 286, 6.87},   // 100 px
                                           OffsetCase{397, 286, 6.87},
                                           OffsetCase{297, 186, 6.87},
                                           OffsetCase{-3, -114, 34.35}));  // -300, -400

TEST(OffsetLog, LinesFollowTheirChatterGates) {
    TempDir work(true);
    LogCapture log;
    rawx = 597;
    rawy = 686;
    const std::string start = "calculateOffset : Calculating Offset Angle";
    const std::string bx = "calculateOffset : bore sight center_X in sky: 597";
    const std::string by = "calculateOffset : bore sight center_y in sky: 686";
    const std::string angle = "calculateOffset : Offset Angle in Arc Min: 34.35";
    // The lines expected at each chatter level 0 to 5: the bore sight lines appear at 2 and 4, the
    // angle at 3 and 4, and nothing at 0, 1 or 5.
    expectLinesAtEachChatter(log, mkarf_param.chatter, [] { return calculateOffset(); },
                             {{0, {}},
                              {1, {}},
                              {2, {start, bx, by}},
                              {3, {start, angle}},
                              {4, {start, bx, by, angle}},
                              {5, {}}},
                             true);
}

}  // namespace
