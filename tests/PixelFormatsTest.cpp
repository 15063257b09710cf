// SPDX-License-Identifier: GPL-3.0-or-later
// Colour tests on frame 0: colour difference ratio and Bayer pattern detection.
#include "input/PixelFormats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>

#include "input/ImageBuffers.h"

namespace {

// A raw mosaic of a scene with R strong, G medium and B weak and noisy, laid out in the given pattern.
TImgWord Mosaic(int32_t pattern, unsigned seed) {
  // Colour at each site (0..3) for each pattern: 'R', 'G', 'B'.
  static const std::map<int32_t, std::string> kSites = {{8, "RGGB"}, {9, "GRBG"}, {10, "GBRG"}, {11, "BGGR"}};
  const std::string& sites = kSites.at(pattern);
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  TImgWord img;
  SetImgWordSize(img, 64, 48, true);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      const double scene = 0.6 + 0.3 * std::sin(x * 0.05) * std::cos(y * 0.07);  // smooth planet-like
      double v = 0;
      switch (sites[2 * (y & 1) + (x & 1)]) {
        case 'R': v = 0.8 * scene; break;
        case 'G': v = 0.45 * scene; break;
        case 'B': v = 0.12 * scene + 0.03 * noise(random); break;
      }
      img.Pixels[y][x] = static_cast<uint16_t>(std::clamp(v, 0.0, 1.0) * 65535);
    }
  }
  return img;
}

TEST(BayerDetection, FindsEachPatternOfARawPlanetFrame) {
  for (int32_t pattern : {8, 9, 10, 11}) {
    EXPECT_EQ(DetectBayerPattern(Mosaic(pattern, 7), 0.05), pattern) << "pattern " << pattern;
  }
}

TEST(BayerDetection, UniformAndBlackFramesAreMonochrome) {
  TImgWord flat;
  SetImgWordSize(flat, 32, 32, false);
  flat.Pixels.Fill(20000);
  EXPECT_EQ(DetectBayerPattern(flat, 0.05), 0);
  TImgWord black;
  SetImgWordSize(black, 32, 32, false);
  black.Pixels.Fill(150);  // at or below 0.003 of full scale: no pairs at all
  EXPECT_EQ(DetectBayerPattern(black, 0.05), 0);
}

TEST(ColorDifference, IdenticalPlanesGiveZeroAndBlackGivesOne) {
  TImgWordRGB rgb;
  SetImgWordRGBSize(rgb, 10, 9);
  rgb.R.Pixels.Fill(1000);
  rgb.G.Pixels.Fill(1000);
  rgb.B.Pixels.Fill(1000);
  EXPECT_EQ(ColorDifferenceRatio(rgb), 0.0);
  rgb.B.Pixels.Fill(0);
  // Per block: |G-R| + |G-B| + |R-B| = 0 + 16000 + 16000 over 32000.
  EXPECT_DOUBLE_EQ(ColorDifferenceRatio(rgb), 1.0);
  rgb.R.Pixels.Fill(0);
  rgb.G.Pixels.Fill(0);
  EXPECT_EQ(ColorDifferenceRatio(rgb), 1.0);
  // Leftover columns and rows (10 and 9 are not multiples of 4) are ignored.
  rgb.R.Pixels.Fill(500);
  rgb.G.Pixels.Fill(500);
  rgb.B.Pixels.Fill(500);
  rgb.R.Pixels[8][9] = 60000;
  EXPECT_EQ(ColorDifferenceRatio(rgb), 0.0);
}

TEST(Scaling, SerAutoFactorThresholds) {
  EXPECT_EQ(SerAutoFactorForPeak(4096), 1);
  EXPECT_EQ(SerAutoFactorForPeak(4095), 16);
  EXPECT_EQ(SerAutoFactorForPeak(256), 16);
  EXPECT_EQ(SerAutoFactorForPeak(255), 256);
  EXPECT_EQ(ShiftForFactor(256), 8);
  EXPECT_EQ(ShiftForFactor(16), 4);
  EXPECT_EQ(ShiftForFactor(3), 2);  // round(log2 3) = round(1.58)
  EXPECT_EQ(ShiftForFactor(1), 0);
}

}  // namespace

TEST(YuvConversion, StudioAndFullRangeWhiteAndClamping) {
  const TRgb16 studioWhite = YuvToRgb16(235, 128, 128, true);
  EXPECT_EQ(studioWhite.R, 65262);
  EXPECT_EQ(studioWhite.G, 65262);
  EXPECT_EQ(studioWhite.B, 65262);
  const TRgb16 fullWhite = YuvToRgb16(255, 128, 128, false);
  EXPECT_EQ(fullWhite.R, 65280);
  EXPECT_EQ(fullWhite.B, 65280);
  // Below studio black and beyond white every channel is clamped.
  const TRgb16 dark = YuvToRgb16(0, 128, 128, true);
  EXPECT_EQ(dark.R, 0);
  const TRgb16 blue = YuvToRgb16(255, 255, 0, false);
  EXPECT_EQ(blue.R, 65280 - 359 * 128);
  EXPECT_EQ(blue.B, 65535);
  EXPECT_EQ(blue.G, 65535);  // 65280 - 88 × 127 + 183 × 128 overflows
}

TEST(YuvConversion, RangeDetectionKeepsStudioOnlyInsideSixteenTo235) {
  TYuvState yuv;
  BeginYuvRangeDetection(yuv);
  NoteYuv(yuv, 16, 128, 128);
  NoteYuv(yuv, 235, 20, 240);
  EndYuvRangeDetection(yuv);
  EXPECT_TRUE(yuv.StudioRange);
  BeginYuvRangeDetection(yuv);
  NoteYuv(yuv, 100, 128, 128);
  NoteYuv(yuv, 255, 128, 128);
  EndYuvRangeDetection(yuv);
  EXPECT_FALSE(yuv.StudioRange);
  EXPECT_EQ(yuv.MaxY, 255);
  EXPECT_EQ(yuv.MinY, 100);
}
