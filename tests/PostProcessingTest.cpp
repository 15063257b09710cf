// SPDX-License-Identifier: GPL-3.0-or-later
// Normalisation, kernel files, the 5 × 5 convolution and the sharpened blend.
#include "stacking/PostProcessing.h"

#include <gtest/gtest.h>

#include <cmath>

#include "TestFiles.h"

namespace {

// Follows sharpening from kernel file to blended plane: loading, brightness scaling, convolution,
// then the mix with the raw picture. AcfBytes supplies the kernel files as 16-bit words, high byte
// first, with negatives wrapped by 65536, so -10 is stored as 65526. Flat supplies even planes
// whose results can be worked out by hand.
std::string AcfBytes(const std::vector<int>& values) {
  std::string bytes;
  for (int v : values) {
    const uint16_t u = static_cast<uint16_t>(v < 0 ? v + 65536 : v);
    bytes.push_back(static_cast<char>(u >> 8));
    bytes.push_back(static_cast<char>(u & 0xFF));
  }
  return bytes;
}

TEST(LoadKernel, ReadsBigEndianValuesWithNegativesAboveTenThousand) {
  TTempDir dir;
  // 25 matrix cells row by row, then the divisor at 25 and the bias at 26.
  std::vector<int> values(27, 0);
  values[0] = -1;
  values[12] = 9;
  values[24] = 10000;  // stays positive
  values[25] = 4;
  values[26] = -10;
  WriteBytes(dir.File("k.acf"), AcfBytes(values) + "trailing bytes are ignored");
  TSharpenKernel k;
  ASSERT_TRUE(LoadKernel(dir.File("k.acf"), k));
  EXPECT_EQ(k.Matrix[0], -1);
  EXPECT_EQ(k.Matrix[12], 9);
  EXPECT_EQ(k.Matrix[24], 10000);
  EXPECT_EQ(k.Divisor, 4);
  EXPECT_FLOAT_EQ(k.Bias, -10.0f / 255.0f);
  // 27 words take 54 bytes, so 53 cuts the last one in half and loading must fail.
  WriteBytes(dir.File("short.acf"), AcfBytes(values).substr(0, 53));
  EXPECT_FALSE(LoadKernel(dir.File("short.acf"), k));
  EXPECT_FALSE(LoadKernel(dir.File("missing.acf"), k));
}

TEST(Normalisation, StretchesOnlyInPlanetMode) {
  const TNormalisation n = NormaliseParameters(0.1, 0.6, true, true, 0.70);
  EXPECT_DOUBLE_EQ(n.Black, 0.1);
  // The upper level must land on 0.70, which makes the scale 0.70 / 0.5 = 1.4.
  EXPECT_DOUBLE_EQ(n.Scale * (0.6 - n.Black), 0.70);
  const TNormalisation surface = NormaliseParameters(0.1, 0.6, true, false, 0.70);
  EXPECT_EQ(surface.Scale, 1);
  EXPECT_EQ(surface.Black, 0);
  EXPECT_EQ(NormaliseParameters(0.3, 0.3, true, true, 0.7).Scale, 0);  // no contrast: all black
}

TPlane16 Flat(int w, int h, uint16_t v) { return TPlane16{w, h, std::vector<uint16_t>(static_cast<std::size_t>(w) * h, v)}; }

TEST(Convolve5x5, BuiltInKernelKeepsFourFifthsOfAFlatArea) {
  TPlane16 out;
  Convolve5x5(Flat(7, 6, 50000), BuiltInKernel(), out);
  EXPECT_EQ(out.Values[0], 40000);  // edges are clamped copies: still flat
  // Row 3, column 3: its whole 5 × 5 neighbourhood lies inside the plane, unlike the corner above.
  EXPECT_EQ(out.Values[3 * 7 + 3], 40000);
}

TEST(Convolve5x5, DivisorOfOneOrLessDividesByNothingAndBiasAdds) {
  TSharpenKernel k;
  k.Matrix.fill(0);
  k.Matrix[12] = 1;
  for (int divisor : {0, 1}) {
    k.Divisor = divisor;
    k.Bias = 0.25f;
    TPlane16 out;
    Convolve5x5(Flat(3, 3, 13107), k, out);  // 0.2 + 0.25
    // 13107 / 65535 is 0.2, so the centre becomes 0.45 × 65535 = 29490.75, rounded to 29491, for
    // both divisors.
    EXPECT_EQ(out.Values[4], static_cast<uint16_t>(std::nearbyint((0.2 + 0.25f) * 65535)));
  }
}

TEST(SharpenPlane, BlendKeepsThatShareOfTheRawPicture) {
  TPlane16 raw = Flat(9, 9, 20000);
  raw.Values[4 * 9 + 4] = 40000;  // one bright pixel
  TPlane16 sharp, blended;
  SharpenPlane(raw, BuiltInKernel(), 0, sharp);
  SharpenPlane(raw, BuiltInKernel(), 95, blended);
  for (std::size_t i = 0; i < raw.Values.size(); ++i) {
    const double expected = 0.95 * raw.Values[i] + 0.05 * sharp.Values[i];
    // The sharp plane is already rounded to whole values, so the blend may differ by up to one
    // level.
    EXPECT_NEAR(blended.Values[i], expected, 1.0) << i;
  }
  TPlane16 none;
  SharpenPlane(raw, BuiltInKernel(), 100, none);
  // At 100 the raw plane must come back exactly, with no rounding tolerance.
  EXPECT_EQ(none.Values, raw.Values);
}

}  // namespace
