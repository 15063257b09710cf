// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's work image: gray mapping, missing data, Bayer preview, the gray surround.
#include "viewer/DisplayImage.h"

#include <gtest/gtest.h>

namespace {

TEST(DisplayImage, GrayCropOnAGrayWorkImage) {
  TImgWord crop;
  SetImgWordSize(crop, 100, 80, false);
  crop.Pixels.Fill(40000);
  crop.Pixels[5][6] = 0;
  TDisplaySettings s;
  s.OutputWidth = 100;
  s.OutputHeight = 80;
  TDisplayImage image;
  RenderWorkImage(&crop, nullptr, s, image);
  EXPECT_EQ(image.Width, 250);   // at least 250 × 250
  EXPECT_EQ(image.Height, 250);
  EXPECT_EQ(image.Green(10, 10), 40000 >> 8);
  EXPECT_EQ(image.Green(6, 5), 0);           // missing data is dark red
  EXPECT_EQ(image.Pixel(6, 5)[0], 150);
  EXPECT_EQ(image.Green(200, 200), 128);      // beyond the output window
  s.DisplayShift = 6;                         // brighter: clipped at 255
  RenderWorkImage(&crop, nullptr, s, image);
  EXPECT_EQ(image.Green(10, 10), 255);
}

TEST(DisplayImage, BayerPreviewPutsEachSiteInItsChannel) {
  TImgWord crop;
  SetImgWordSize(crop, 4, 2, false);
  crop.Pixels.Fill(256 * 100);
  TDisplaySettings s;
  s.OutputWidth = 4;
  s.OutputHeight = 2;
  s.ColourMode = 8;  // RGGB
  TDisplayImage image;
  RenderWorkImage(&crop, nullptr, s, image);
  // Frame (0, 0) is red, (1, 0) green; the red spreads left and up only where there is room.
  EXPECT_EQ(image.Pixel(0, 0)[0], 100);
  EXPECT_EQ(image.Pixel(1, 0)[1], 100);
  EXPECT_EQ(image.Pixel(1, 1)[2], 100);  // (odd, odd) is blue
  // An odd origin moves the pattern: crop column 0 is then a green site and column 3 a red one.
  s.OriginX = 1;
  RenderWorkImage(&crop, nullptr, s, image);
  EXPECT_EQ(image.Pixel(0, 0)[1], 100);
  EXPECT_EQ(image.Pixel(3, 0)[0], 100);
  EXPECT_EQ(image.Pixel(3, 0)[1], 0);
}

}  // namespace
