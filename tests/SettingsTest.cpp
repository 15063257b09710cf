// SPDX-License-Identifier: GPL-3.0-or-later
// The stack sizes derived from the stack-size settings.
#include "app/Settings.h"

#include <gtest/gtest.h>

namespace {

TEST(StackPlan, FrameAndPercentageEditsGiveTheSizesTheirLabelsAndTheDeepestPosition) {
  struct TCase {
    int32_t frames;
    int32_t f1, f2, p1, p2;
    std::vector<TStackSize> expected;
    int32_t expectedLast;
    std::vector<std::string> leftOut = {};
  } cases[] = {
      {400, 100, 100, 50, 0, {{100, "CV_f100"}, {200, "CV_p50"}}, 199},  // a size asked twice is written once
      {3, 0, 0, 50, 0, {{2, "CV_p50"}}, 1},    // 1.5 rounds half to even: 2 frames
      {5, 0, 0, 50, 0, {{2, "CV_p50"}}, 1},    // 2.5 rounds half to even: 2 frames
      {100, 5000, 0, 0, 0, {}, 99, {"CV_f5000: the recording has only 100 frames"}},  // Max stays inside
      {0, 0, 0, 50, 0, {}, 0, {"CV_p50: 50 % of 0 frames is less than the 2 frames a stack needs"}},
      {30, 1, 30, 0, 0, {{30, "CV_f30"}}, 29, {"CV_f1: a stack needs at least 2 frames"}},
      {10, 0, 0, 1, 0, {}, 0, {"CV_p1: 1 % of 10 frames is less than the 2 frames a stack needs"}},
      {200, 0, 40, 25, 10, {{40, "CV_f40"}, {50, "CV_p25"}, {20, "CV_p10"}}, 49},  // frame counts first
  };
  for (const TCase& c : cases) {
    TSettings settings;
    settings.Output.atFrame1 = c.f1;
    settings.Output.atFrame2 = c.f2;
    settings.Output.atPercentage1 = c.p1;
    settings.Output.atPercentage2 = c.p2;
    const TStackPlan plan = ComputeStackPlan(settings, c.frames);
    EXPECT_EQ(plan.Sizes, c.expected) << c.frames << " frames";
    EXPECT_EQ(plan.LastPosition, c.expectedLast) << c.frames << " frames";
    EXPECT_EQ(plan.LeftOut, c.leftOut) << c.frames << " frames";
  }
}

}  // namespace
