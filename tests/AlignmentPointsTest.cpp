// SPDX-License-Identifier: GPL-3.0-or-later
// The alignment-point list: adding, deleting, culling, stack boxes, stacking positions, stack buffers.
#include "stacking/AlignmentPoints.h"

#include <gtest/gtest.h>

namespace {

TAPContext Crop(int w, int h) {
  TAPContext c;
  c.OutputWidth = w;
  c.OutputHeight = h;
  return c;
}

bool Same(const TRect& a, const TRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

// A point without the Pinned option is moved until its box lies at least 16 pixels inside the
// crop.
TEST(AddAlignmentPoint, ClampsOffTheBorderUnlessPinned) {
  TAPList list;
  const TAPContext c = Crop(400, 300);
  // Centred on (0, 0) a 40-pixel box would start at -20; it is moved to start at 16 and ends at 16
  // + 40 = 56.
  EXPECT_EQ(AddAlignmentPoint(list, c, 0, 0, 40, {.UserPlaced = true}), 1);
  EXPECT_TRUE(Same(list.APs[1].Box, TRect{16, 16, 56, 56}));
  // Slot 0 mirrors the point just added; the real points start at slot 1.
  EXPECT_TRUE(Same(list.APs[0].Box, TRect{16, 16, 56, 56}));
  EXPECT_TRUE(Same(list.APs[1].StackBox, TRect{0, 0, 399, 299}));
  EXPECT_TRUE(list.UserPlacedAPs);
  // Pinning drops the 16-pixel border but not the crop itself: the box still starts at 0, not at
  // -20.
  EXPECT_EQ(AddAlignmentPoint(list, c, 0, 0, 40, {.Pinned = true}), 2);
  EXPECT_TRUE(Same(list.APs[2].Box, TRect{0, 0, 40, 40}));
  EXPECT_TRUE(list.APs[2].Pinned);
  // Bottom-right corner, odd size: 41 pixels wide box of 41 pixels.
  AddAlignmentPoint(list, c, 1000, 1000, 41);
  // The right edge stops at 399 - 16 = 383 and the left one lies 40 before it, at 343. Both edges
  // belong to the box, which makes 41 pixels.
  EXPECT_TRUE(Same(list.APs[3].Box, TRect{399 - 16 - 40, 299 - 16 - 40, 399 - 16, 299 - 16}));
  EXPECT_EQ(list.APCount, 3);
}

TEST(AddAlignmentPoint, RefusesPointsThatDoNotFit) {
  TAPList list;
  const TAPContext c = Crop(200, 100);
  EXPECT_EQ(AddAlignmentPoint(list, c, 50, 50, 61), 0);  // > height − 40
  EXPECT_EQ(AddAlignmentPoint(list, c, 50, 50, 60), 1);
  // Setting the count alone stands in for a full list, without adding that many points.
  list.APCount = kMaxAPs;
  EXPECT_EQ(AddAlignmentPoint(list, c, 50, 50, 20), 0);
  EXPECT_EQ(list.APCount, kMaxAPs);
}

TEST(DeleteAlignmentPoint, MovesTheLastPointIntoTheSlot) {
  TAPList list;
  const TAPContext c = Crop(400, 400);
  AddAlignmentPoint(list, c, 100, 100, 20, {.UserPlaced = true});
  AddAlignmentPoint(list, c, 200, 200, 20, {.Pinned = true, .UserPlaced = true});
  AddAlignmentPoint(list, c, 300, 300, 20, {.UserPlaced = true});
  // The third point, centred on (300, 300), takes slot 1, and the pinned one stays in slot 2. Slot
  // numbers therefore do not survive a deletion.
  DeleteAlignmentPoint(list, 1);
  EXPECT_EQ(list.APCount, 2);
  EXPECT_TRUE(Same(list.APs[1].Box, TRect{290, 290, 310, 310}));
  EXPECT_FALSE(list.APs[1].Pinned);
  // Deleting slot 1 moves the pinned point there, and it stays pinned.
  DeleteAlignmentPoint(list, 1);
  EXPECT_TRUE(Same(list.APs[1].Box, TRect{190, 190, 210, 210}));
  EXPECT_TRUE(list.APs[1].Pinned);
  AddAlignmentPoint(list, c, 300, 300, 20, {.UserPlaced = true});
  DeleteAlignmentPoint(list, 2);
  DeleteAlignmentPoint(list, 1);
  EXPECT_EQ(list.APCount, 0);
  // The user-placed flag is cleared once the list is empty.
  EXPECT_FALSE(list.UserPlacedAPs);
}

TEST(CullAlignmentPoints, RemovesUnpinnedPointsOutsideTheSharedAreaInSurfaceModeOnly) {
  TAPList list;
  TAPContext c = Crop(400, 400);
  AddAlignmentPoint(list, c, 30, 200, 20);  // near the left edge
  AddAlignmentPoint(list, c, 200, 200, 20);
  AddAlignmentPoint(list, c, 30, 100, 20, {.Pinned = true});   // pinned
  CullAlignmentPoints(list, c, false);
  EXPECT_EQ(list.APCount, 3);  // planet mode: nothing happens
  c.SurfaceMode = true;
  c.SurfaceStabilised = true;
  c.SharedWidth = 300;  // 50 pixels lost on each side, margin 20: usable from 30 + 16
  c.SharedHeight = 400;
  // Left edge: 50 pixels lost, less the margin of 20, plus the border of 16 gives 46, and the
  // right edge mirrors it at 399 - 46 = 353. No height is lost, so only the border counts there.
  EXPECT_TRUE(Same(UsableArea(c, 20), TRect{46, 16, 353, 383}));
  CullAlignmentPoints(list, c, false);
  // The first point's box, 20 to 40, lies left of 46 and is removed. The pinned point lies there
  // too but is kept.
  EXPECT_EQ(list.APCount, 2);
  EXPECT_TRUE(Same(list.APs[1].Box, TRect{20, 90, 40, 110}));  // the pinned point moved into slot 1
  // It moved with its flag, so culling again keeps it.
  CullAlignmentPoints(list, c, false);
  EXPECT_EQ(list.APCount, 2);
  EXPECT_TRUE(list.APs[1].Pinned);
}

TEST(ComputeStackBoxes, CoversTheWholeCrop) {
  TAPList list;
  const TAPContext c = Crop(300, 200);
  AddAlignmentPoint(list, c, 150, 100, 20);
  ComputeStackBoxes(list, c, 12);
  EXPECT_TRUE(Same(list.APs[1].StackBox, TRect{0, 0, 299, 199}));
  // Several points: every pixel lies in some stack box, and every box holds its point's box plus the margin.
  TAPList many;
  // This gives nine points, three columns by three rows; the lowest row, asked for at y = 190, is
  // pushed up by the border rule.
  for (int x = 60; x < 300; x += 90) {
    for (int y = 50; y < 200; y += 70) AddAlignmentPoint(many, c, x, y, 30);
  }
  ComputeStackBoxes(many, c, 12);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 300; ++x) {
      bool covered = false;
      for (int s = 1; s <= many.APCount && !covered; ++s) {
        const TRect& b = many.APs[s].StackBox;
        covered = x >= b.Left && x <= b.Right && y >= b.Top && y <= b.Bottom;
      }
      ASSERT_TRUE(covered) << x << "," << y;
    }
  }
  for (int s = 1; s <= many.APCount; ++s) {
    const TRect& b = many.APs[s].Box;
    const TRect& sb = many.APs[s].StackBox;
    // The margin is cut off at the crop's edge, so near the border the box may hold less than 12
    // extra pixels.
    EXPECT_LE(sb.Left, std::max(0, b.Left - 12));
    EXPECT_GE(sb.Right, std::min(299, b.Right + 12));
  }
}

TEST(StackingPosition, UsesThePointRankingOrTheGlobalOne) {
  TAPList list;
  AddAlignmentPoint(list, Crop(200, 200), 100, 100, 20);
  list.APs[1].Ranking = {{7, 5}, {3, 4}, {9, 1}};
  std::vector<bool> enabled(10, true);
  std::vector<int32_t> sorted = {3, 9, 7};
  TStackingOrder order{&enabled, &sorted, true, false, true};
  // Frame 3 is second in the point's own ranking but first in the global order, so the answer 1
  // shows which list was used.
  EXPECT_EQ(StackingPosition(list, order, 3, 2, 1), 1);
  EXPECT_EQ(StackingPosition(list, order, 9, 1, 1), -1);  // beyond the last position asked for
  order.LocalQuality = false;
  EXPECT_EQ(StackingPosition(list, order, 9, 1, 1), 1);
  order.LocalQuality = true;
  order.EdgeQuality = true;  // no local ranking with the edge estimator
  // Frame 7 leads the point's ranking but is last in the global order, so 2 can come only from the
  // global one.
  EXPECT_EQ(StackingPosition(list, order, 7, 2, 1), 2);
  // The order holds a pointer to this vector, so the change takes effect without rebuilding it. A
  // disabled frame has no position even though it is still ranked.
  enabled[3] = false;
  EXPECT_EQ(StackingPosition(list, order, 3, 2, 1), -1);
}

TEST(GetAPShift, SubtractsTheMeanShiftWhenCompensating) {
  TAPList list;
  AddAlignmentPoint(list, Crop(200, 200), 100, 100, 20);
  list.APs[1].Shifts.resize(3);
  list.APs[1].Shifts[2] = {0, 1.5, -2.0};
  list.APs[1].MeanShiftX = 0.5;
  list.APs[1].MeanShiftY = -1.0;
  TStackingOrder order;
  const TShiftXY s = GetAPShift(list, order, 1, 2, {});
  // The mean is subtracted per axis: 1.5 - 0.5 = 1.0 and -2.0 - (-1.0) = -1.0.
  EXPECT_DOUBLE_EQ(s.X, 1.0);
  EXPECT_DOUBLE_EQ(s.Y, -1.0);
  order.CompensatePixelShift = false;
  EXPECT_DOUBLE_EQ(GetAPShift(list, order, 1, 2, {}).X, 1.5);
  // With slot -1 no point is consulted, and the shift passed as the last argument comes back.
  EXPECT_DOUBLE_EQ(GetAPShift(list, order, -1, 2, {0.25, 0.5}).Y, 0.5);
}

TEST(FinalizeStack, KeepsValueAndSigmaOfPixelsWithoutSamples) {
  TImageStack stack;
  AllocateStack(stack, 2, 1, 0, 0, 0, {.WithPixels = true});
  stack.Pixels[0][0] = {100, 0, 0, 0, 7};
  stack.Pixels[0][1] = {0, 500, 4, 64, 0};
  stack.Mono[0][1] = {3000, 2};
  FinalizeStack(stack);
  EXPECT_EQ(stack.Pixels[0][0].Value, 100);
  EXPECT_EQ(stack.Pixels[0][0].Sigma, 7);
  // The mono plane holds a weighted sum and its weight: 3000 / 2 = 1500.
  EXPECT_EQ(stack.Pixels[0][1].Value, 1500);
  EXPECT_EQ(stack.Pixels[0][1].Sigma, 4);  // sqrt(64 / 4)
  EXPECT_EQ(stack.Pixels[0][1].Previous, 0);
  EXPECT_EQ(stack.Mono[0][1].Weight, 0);
}

TEST(StackBuffers, AllocateColourByModeAndConvertToFloat) {
  TImageStack stack;
  AllocateStack(stack, 3, 2, 5, 6, 9);
  EXPECT_TRUE(stack.IsColour);
  EXPECT_EQ(stack.R.RowCount(), 2);
  EXPECT_TRUE(stack.Pixels.Empty());
  AllocateStack(stack, 3, 2, 5, 6, 0);
  EXPECT_FALSE(stack.IsColour);
  stack.Mono[1][2] = {65535 * 3.0f, 6};
  TImgSingle f;
  StackPlaneToFloat(stack.Mono, 3, 2, f);
  // The sum divided by the weight is 32767.5, and dividing by 65535 scales it to 0.5.
  EXPECT_FLOAT_EQ(f.Pixels[1][2], 0.5f);
  // A pixel of weight 0 gives 0 instead of a division by zero.
  EXPECT_EQ(f.Pixels[0][0], 0.0f);
  TImageStack copy;
  AllocateStack(copy, 3, 2, 0, 0, 0);
  CopyStack(stack, copy);
  // The copy was allocated at origin (0, 0), so 6 shows that the origin travels with the pixels.
  EXPECT_EQ(copy.OriginY, 6);
  EXPECT_EQ(copy.Mono[1][2].Weight, 6);
}

}  // namespace
