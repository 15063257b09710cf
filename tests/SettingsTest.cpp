// SPDX-License-Identifier: GPL-3.0-or-later
// The stack points derived from the stack-size settings.
#include "app/Settings.h"

#include <gtest/gtest.h>

namespace {

TEST(StackPoints, FrameAndPercentageEditsGiveLastFrameIndicesAndTheirMaximum) {
  struct TCase {
    int32_t frames;
    int32_t f1, f2, p1;
    int32_t expectedF1, expectedP1, expectedMax;
  } cases[] = {
      {400, 100, 100, 50, 99, 199, 199},
      {3, 0, 0, 50, -1, 1, 1},          // 1.5 rounds half to even: 2 frames
      {5, 0, 0, 50, -1, 1, 1},          // 2.5 rounds half to even: 2 frames
      {100, 5000, 0, 0, 4999, -1, 99},  // more frames than the recording has: Max stays inside
      {0, 0, 0, 50, -1, -1, 0},
  };
  for (const TCase& c : cases) {
    TSettings settings;
    settings.Output.atFrame1 = c.f1;
    settings.Output.atFrame2 = c.f2;
    settings.Output.atPercentage1 = c.p1;
    const TStackPoints points = ComputeStackPoints(settings, c.frames);
    EXPECT_EQ(points.F[0], c.expectedF1) << c.frames;
    EXPECT_EQ(points.P[0], c.expectedP1) << c.frames;
    EXPECT_EQ(points.Max, c.expectedMax) << c.frames;
  }
}

}  // namespace
