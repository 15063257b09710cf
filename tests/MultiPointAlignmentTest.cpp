// SPDX-License-Identifier: GPL-3.0-or-later
// Multi-point alignment: which frames every point aligns and stacks.
#include "stacking/MultiPointAlignment.h"

#include <gtest/gtest.h>

namespace {

// Builds the position table once with local true and once with it false, then compares its answer
// for each of two slots and six frames with StackingPosition called directly. The two routes must
// agree even for the disabled frame 2.
TEST(StackingPositions, MatchStackingPositionForBothOrders) {
  TFrames frames;
  TAPList points;
  frames.FrameCount = 6;
  frames.FrameEnabled = {true, true, false, true, true, true};
  frames.SortedFrames = {4, 2, 0, 5, 1, 3};
  TAPContext c;
  c.OutputWidth = c.OutputHeight = 200;
  AddAlignmentPoint(points, c, 100, 100, 20);
  AddAlignmentPoint(points, c, 60, 60, 20);
  // Each ranking lists all six frames by falling second value, in an order unlike SortedFrames, so
  // mixing up the slots or orders can show.
  points.APs[1].Ranking = {{3, 9}, {2, 8}, {5, 7}, {0, 6}, {1, 5}, {4, 4}};
  points.APs[2].Ranking = {{1, 9}, {0, 8}, {2, 7}, {3, 6}, {4, 5}, {5, 4}};
  for (bool local : {true, false}) {
    TStackingPositions positions;
    positions.Build(TStackingLists{frames, points, local});
    const TStackingOrder order{&frames.FrameEnabled, &frames.SortedFrames, local, false, true};
    for (int slot = 1; slot <= 2; ++slot) {
      for (int f = 0; f < 6; ++f) {
        EXPECT_EQ(positions.Of(slot, f), StackingPosition(points, order, f, 5, slot))
            << "local " << local << " slot " << slot << " frame " << f;
      }
    }
  }
}

}  // namespace
