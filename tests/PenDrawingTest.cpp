// SPDX-License-Identifier: GPL-3.0-or-later
// Lines with pen widths: both ends drawn, the pen's square, clipping of lines from far away.
#include <gtest/gtest.h>

#include "FrameViewFixtures.h"
#include "frameview/PenDrawing.h"

namespace {

// Draws lines, outlines and plus marks into small white pictures and checks which pixels turned
// red. The helper below collects red pixels row by row, from left to right, so expected lists must
// be sorted by y and then by x to compare equal. Pictures are filled white again before a new
// shape wherever earlier red would disturb the check.
std::vector<std::pair<int32_t, int32_t>> Drawn(const TDisplayImage& image) {
  std::vector<std::pair<int32_t, int32_t>> pixels;
  for (int32_t y = 0; y < image.Height; ++y) {
    for (int32_t x = 0; x < image.Width; ++x) {
      if (PixelAt(image, x, y) == kRed) pixels.emplace_back(x, y);
    }
  }
  return pixels;
}

TEST(PenDrawing, LineIncludesBothEnds) {
  TDisplayImage image;
  FillImage(image, 10, 10, kWhite);
  DrawLine(image, 1, 1, 8, 4, {kRed, 1});  // the pixels nearest the line
  // The row rises by 3/7 a column: x = 2 gives 1.43 and stays in row 1, x = 3 gives 1.86 and goes
  // to row 2.
  const std::vector<std::pair<int32_t, int32_t>> expected{{1, 1}, {2, 1}, {3, 2}, {4, 2},
                                                          {5, 3}, {6, 3}, {7, 4}, {8, 4}};
  EXPECT_EQ(Drawn(image), expected);
  FillImage(image, 10, 10, kWhite);
  // A line whose ends coincide still marks its one pixel.
  DrawLine(image, 7, 4, 7, 4, {kRed, 1});
  EXPECT_EQ(Drawn(image).size(), 1u);
}

TEST(PenDrawing, PenWidthsAreSquaresAroundEachPixel) {
  struct TCase {
    int32_t width, first, last;  // the rows a horizontal line at row 5 covers
  } cases[] = {{1, 5, 5}, {2, 5, 6}, {3, 4, 6}, {4, 4, 7}};
  for (const TCase& c : cases) {
    TDisplayImage image;
    FillImage(image, 12, 12, kWhite);
    DrawLine(image, 3, 5, 8, 5, {kRed, c.width});
    for (int32_t y = 0; y < 12; ++y) {
      EXPECT_EQ(PixelAt(image, 5, y) == kRed, y >= c.first && y <= c.last) << c.width << " row " << y;
    }
    // The same reach lengthens the line at its ends: width 4 runs from column 2 to column 10, and
    // column 11 stays white.
    EXPECT_EQ(PixelAt(image, 3 - (c.width - 1) / 2, 5), kRed);
    EXPECT_EQ(PixelAt(image, 8 + c.width / 2, 5), kRed);
    EXPECT_NE(PixelAt(image, 9 + c.width / 2, 5), kRed);
  }
}

TEST(PenDrawing, LinesFromFarOutsideAreClippedToThePicture) {
  TDisplayImage image;
  FillImage(image, 20, 10, kWhite);
  DrawLine(image, 3, -1000000, 3, 1000000, {kRed, 1});
  DrawLine(image, -1000000, 4, 1000000, 4, {kRed, 1});
  // Its rightmost centre is column -10, so even the 3-pixel pen stays off the picture.
  DrawLine(image, -50, -50, -10, 100, {kRed, 3});  // passes beside the picture
  std::vector<std::pair<int32_t, int32_t>> expected;
  for (int32_t y = 0; y < 10; ++y) {
    for (int32_t x = 0; x < 20; ++x) {
      if (x == 3 || y == 4) expected.emplace_back(x, y);
    }
  }
  EXPECT_EQ(Drawn(image), expected);
  // A steep line into the picture from far below keeps its course inside.
  TDisplayImage near, far;
  FillImage(near, 20, 10, kWhite);
  FillImage(far, 20, 10, kWhite);
  // Both lines end below the last row, 9, so how far below must make no difference to the pixels
  // inside.
  DrawLine(near, 2, 2, 2, 40, {kRed, 1});
  DrawLine(far, 2, 2, 2, 4000000, {kRed, 1});
  EXPECT_EQ(Drawn(near), Drawn(far));
}

TEST(PenDrawing, ShapesPassEachCornerThroughTheZoom) {
  TDisplayImage image;
  FillImage(image, 20, 20, kWhite);
  // Zoom 15 scales by 1.5 and drops the fraction: 11 becomes 16.5, then 16.
  DrawOutline(image, TRect{2, 4, 11, 9}, {kRed, 1}, TZoom{15});  // display corners (3, 6) and (16, 13)
  ExpectPixels(
      image,
      {{3, 6, kRed}, {16, 13, kRed}, {10, 6, kRed}, {10, 13, kRed}, {10, 9, kWhite}, {17, 13, kWhite}});
  FillImage(image, 20, 20, kWhite);
  DrawPlusMark(image, 10, 10, 3, {kRed, 1},
               TZoom{5});  // centre (5, 5), ends ToScreen(7) = 3 and ToScreen(13) = 6
  // Dropping fractions makes the arms uneven: two pixels up and left of the centre, one down and
  // right.
  EXPECT_EQ(Drawn(image), (std::vector<std::pair<int32_t, int32_t>>{
                              {5, 3}, {5, 4}, {3, 5}, {4, 5}, {5, 5}, {6, 5}, {5, 6}}));
}

}  // namespace
