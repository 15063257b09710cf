// SPDX-License-Identifier: GPL-3.0-or-later
// Multi-point alignment: which frames every point aligns and stacks.
#include "stacking/MultiPointAlignment.h"

#include <gtest/gtest.h>

namespace {

// Six frames, frame 2 disabled, three points each with its own ranking.
struct TSixFrames {
  TSixFrames() {
    frames.FrameCount = 6;
    frames.FrameEnabled = {true, true, false, true, true, true};
    frames.SortedFrames = {4, 2, 0, 5, 1, 3};
    TAPContext c;
    c.OutputWidth = c.OutputHeight = 200;
    AddAlignmentPoint(points, c, 100, 100, 20);
    AddAlignmentPoint(points, c, 60, 60, 20);
    AddAlignmentPoint(points, c, 140, 140, 20);
    points.APs[1].Ranking = {{3, 9}, {2, 8}, {5, 7}, {0, 6}, {1, 5}, {4, 4}};
    points.APs[2].Ranking = {{1, 9}, {0, 8}, {2, 7}, {3, 6}, {4, 5}, {5, 4}};
    points.APs[3].Ranking = {{2, 9}, {4, 8}, {1, 7}, {0, 6}, {3, 5}, {5, 4}};
  }
  TFrames frames;
  TAPList points;
};

TEST(StackingPositions, MatchStackingPositionForBothOrders) {
  TSixFrames six;
  const TFrames& frames = six.frames;
  const TAPList& points = six.points;
  for (bool local : {true, false}) {
    TStackingPositions positions;
    positions.Build(TStackingLists{frames, points, local});
    const TStackingOrder order{&frames.FrameEnabled, &frames.SortedFrames, local, false, true};
    for (int slot = 1; slot <= 3; ++slot) {
      for (int f = 0; f < 6; ++f) {
        EXPECT_EQ(positions.Of(slot, f), StackingPosition(points, order, f, 5, slot))
            << "local " << local << " slot " << slot << " frame " << f;
      }
    }
    // The alignment's and the stacking's bars count the pairs they will work on, so that their end
    // is where the work ends: disabled frames and frames past the last position are no work.
    for (int last : {-1, 0, 2, 5, 9}) {
      int pairs = 0;
      for (int slot = 1; slot <= 3; ++slot) {
        for (int f = 0; f < 6; ++f) pairs += StackingPosition(points, order, f, last, slot) >= 0;
      }
      EXPECT_EQ(positions.PairsWithin(3, last), pairs) << "local " << local << " last " << last;
    }
  }
  // The global order within position 2: frames 4 and 0 (2 is disabled), for each of three points.
  TStackingPositions global;
  global.Build(TStackingLists{frames, points, false});
  EXPECT_EQ(global.PairsWithin(3, 2), 3 * 2);
}

}  // namespace
