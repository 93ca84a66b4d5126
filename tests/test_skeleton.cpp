/*
 * Links against interpolate.h and checks that a one-point curve, sampled anywhere, returns its
 * only value.
 */
#include <gtest/gtest.h>
#include "interpolate.h"
TEST(Skeleton, Builds) { std::vector<double> out; mapCurveOnGrid({1}, {2}, {0.5}, out); EXPECT_EQ(out[0], 2); }
