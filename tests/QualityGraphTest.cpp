// SPDX-License-Identifier: GPL-3.0-or-later
// The quality graph: the row of a quality, the grid, the lines in both orders with the red tail of
// excluded frames, the position bar, and the verdict when every frame was rejected.
#include <gtest/gtest.h>

#include "FrameViewFixtures.h"
#include "frameview/QualityGraph.h"

namespace {

TEST(QualityGraph, RowOfAQuality) {
  const TQualityRange range{.Best = 40, .Worst = 10};
  struct TCase {
    double quality;
    int32_t row;
  } cases[] = {
      {40, 0},        {10, 109},      {25, 109 - 55}, {20, 109 - 36},  // 109 × 10 / 30 = 36.33
      {30, 109 - 73}, {-5, 109 + 54},  // 109 × −15 / 30 = −54.5, + 0.5 floors to −54
      {55, -55},                       // 163.5 + 0.5
  };
  for (const TCase& c : cases) EXPECT_EQ(GraphRow(c.quality, range, 110), c.row) << c.quality;
  // A quality far below a narrow range stays far below, without overflowing the row.
  EXPECT_GT(GraphRow(-5, TQualityRange{.Best = 10, .Worst = 10 - 1e-12}, 110), 100000);
}

TEST(QualityGraph, AllFramesRejectedAsksToClearTheAnalysis) {
  struct TCase {
    std::vector<double> qualities;
    bool rejected;
  } cases[] = {
      {{-5, 7, -5, -2}, true},  // the best is the lowest positive one
      {{-5, -5, -4}, true},     // nothing positive
      {{}, true},
      {{3, 7}, false},
  };
  for (const TCase& c : cases) {
    TFrames frames;
    RankFrames(frames, c.qualities);
    TQualityGraph graph;
    DrawQualityGraph(frames, {}, graph);
    EXPECT_EQ(graph.ClearAnalysis, c.rejected);
    EXPECT_EQ(graph.Bitmap.Width, 265);
    EXPECT_EQ(graph.Bitmap.Height, 110);
    std::vector<TTextItem> expected;
    if (c.rejected) {
      expected = {{10, 20, kBlack, kGraphBackground, "Quality Graph - All frames were rejected"},
                  {10, 40, kBlack, kGraphBackground, "Try cropping the image size more!"}};
    } else {
      expected = {{234, 46, kBlue, kGraphBackground, "50%"},
                  {80, 0, kBlack, kGraphBackground, "Quality Graph"}};
    }
    EXPECT_EQ(graph.Texts, expected);
  }
}

// Recording order 10, 20, 30, 40, −5, −5: sorted 40, 30, 20, 10 and two excluded frames.
// Points k = 0 … 5 stand at x = 264 k div 6 = 0, 44, 88, 132, 176, 220.
TQualityGraph SixFrameGraph(const TQualityGraphView& view) {
  TFrames frames;
  RankFrames(frames, {10, 20, 30, 40, -5, -5});
  TQualityGraph graph;
  DrawQualityGraph(frames, view, graph);
  return graph;
}

int32_t CountColour(const TDisplayImage& image, TRgb colour) {
  int32_t count = 0;
  for (int32_t y = 0; y < image.Height; ++y) {
    for (int32_t x = 0; x < image.Width; ++x) count += PixelAt(image, x, y) == colour;
  }
  return count;
}

TEST(QualityGraph, GridAndMiddleLine) {
  const TQualityGraph graph = SixFrameGraph({.TrackPosition = 5});
  const TDisplayImage& g = graph.Bitmap;
  // Horizontal grid rows 0, 27 (27.25), 54 (54.5 to even), 82 (81.75), 109, pen 1.
  for (int32_t y : {0, 27, 82, 109}) EXPECT_EQ(PixelAt(g, 150, y), kGraphGrid) << y;
  EXPECT_EQ(PixelAt(g, 150, 28), kGraphBackground);
  EXPECT_EQ(PixelAt(g, 150, 54), kBlue);  // the middle line h div 2 over the grid row
  // Vertical grid columns 0, 66, 132, 198, 264, pen 3.
  for (int32_t x : {65, 66, 67, 197, 199}) EXPECT_EQ(PixelAt(g, x, 100), kGraphGrid) << x;
  EXPECT_EQ(PixelAt(g, 64, 100), kGraphBackground);
  EXPECT_EQ(PixelAt(g, 68, 100), kGraphBackground);
}

TEST(QualityGraph, RecordingOrderDrawsBothLinesAndABlackBar) {
  const TQualityGraph graph = SixFrameGraph({.SortedOrder = false, .TrackPosition = 2});
  const TDisplayImage& g = graph.Bitmap;
  EXPECT_EQ(PixelAt(g, 44, 36), kGreen);  // sorted: 30 at k = 1
  EXPECT_EQ(PixelAt(g, 44, 73), kGray);   // recording order: 20 at k = 1
  EXPECT_EQ(PixelAt(g, 0, 109), kGray);   // recording order starts at the worst
  for (int32_t x : {87, 88, 89}) EXPECT_EQ(PixelAt(g, x, 10), kBlack) << x;
  EXPECT_EQ(PixelAt(g, 90, 10), kGraphBackground);
  // The excluded frames fall off the foot of the graph: nothing red.
  EXPECT_EQ(CountColour(g, kRed), 0);
}

TEST(QualityGraph, SortedOrderRunsTheExcludedFramesAlongTheFootInRed) {
  const TQualityGraph graph = SixFrameGraph({.SortedOrder = true, .TrackPosition = 0});
  const TDisplayImage& g = graph.Bitmap;
  EXPECT_EQ(PixelAt(g, 88, 73), kGreen);   // sorted: 20 at k = 2
  EXPECT_EQ(PixelAt(g, 44, 73), kSilver);  // recording order: 20 at k = 1
  // From the last kept frame (132, 109) to the first excluded one, then on at h − 2 = 107, pen 3.
  for (int32_t y : {106, 107, 108}) EXPECT_EQ(PixelAt(g, 200, y), kRed) << y;
  EXPECT_EQ(PixelAt(g, 200, 105), kGraphBackground);
  EXPECT_EQ(PixelAt(g, 176, 107), kRed);
  // The position bar is green, pen 3, over the whole height.
  for (int32_t y : {0, 60, 109}) EXPECT_EQ(PixelAt(g, 1, y), kGreen) << y;
  EXPECT_EQ(PixelAt(g, 0, 60), kGreen);
  EXPECT_EQ(PixelAt(g, 2, 60), kGraphBackground);
}

TEST(QualityGraph, TakesTheSizeOfThePicture) {
  const TQualityGraph graph = SixFrameGraph({.Width = 101, .Height = 41, .SortedOrder = true});
  EXPECT_EQ(graph.Bitmap.Width, 101);
  EXPECT_EQ(graph.Bitmap.Height, 41);
  EXPECT_EQ(graph.Texts[0], (TTextItem{70, 12, kBlue, kGraphBackground, "50%"}));
  EXPECT_EQ(PixelAt(graph.Bitmap, 0, 0), kGreen);  // the best frame at the top-left corner, under the bar
  EXPECT_EQ(PixelAt(graph.Bitmap, 75, 38), kRed);  // the tail at h − 2 = 38
}

}  // namespace
