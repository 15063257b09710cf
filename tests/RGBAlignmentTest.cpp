// SPDX-License-Identifier: GPL-3.0-or-later
// RGB alignment: measured plane offsets, the resampled planes, the refusals and the float bicubic.
#include "stacking/RGBAlignment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>

#include "TestFiles.h"
#include "analysis/ShiftEstimation.h"
#include "demo/DemoRecording.h"
#include "input/TinyAvi.h"

namespace {

constexpr int32_t kSize = 96;
const TRect kBox{16, 16, 79, 79};

// A planet-like blob with surface detail, smooth enough to sample anywhere.
double Blob(double x, double y) {
  const double dx = x - 48, dy = y - 46;
  const double disc = std::exp(-(dx * dx + dy * dy) / (2 * 20.0 * 20.0));
  const double detail = 1 + 0.25 * std::sin(x / 2.7 + 0.4) * std::cos(y / 3.9) + 0.15 * std::sin((x + y) / 5.3);
  return 3000 + 45000 * disc * detail;
}

struct TPlaneOffset {
  double X = 0, Y = 0;
};

// A colour stack whose red and blue planes show green's content moved by the given offsets (green at
// (x, y) is red at (x + red.X, y + red.Y)), dimmer, and stored with weights other than 1.
TImageStack DispersedStack(const TPlaneOffset& red, const TPlaneOffset& blue) {
  TImageStack stack;
  AllocateStack(stack, kSize, kSize, 0, 0, kColorRGB);
  for (int32_t y = 0; y < kSize; ++y) {
    for (int32_t x = 0; x < kSize; ++x) {
      const float weight = 1.0f + static_cast<float>((x + 2 * y) % 4);
      stack.G[y][x] = TAccumCell{static_cast<float>(Blob(x, y)) * weight, weight};
      stack.R[y][x] = TAccumCell{static_cast<float>(0.8 * Blob(x - red.X, y - red.Y)) * weight, weight};
      stack.B[y][x] = TAccumCell{static_cast<float>(0.6 * Blob(x - blue.X, y - blue.Y)), 1.0f};
      stack.Mono[y][x] = TAccumCell{1000, 1};
    }
  }
  return stack;
}

TImgWord PlaneWords(const TAAPixelStack& plane) {
  TImgWord picture;
  SetImgWordSize(picture, kSize, kSize, false);
  for (int32_t y = 0; y < kSize; ++y) {
    for (int32_t x = 0; x < kSize; ++x) {
      const TAccumCell& c = plane[y][x];
      picture.Pixels[y][x] = c.Weight > 0 ? static_cast<uint16_t>(std::nearbyint(c.Sum / c.Weight)) : 0;
    }
  }
  return picture;
}

// Where green's content lies in another plane, measured as the alignment measures it.
TShiftResult RemainingOffset(const TImageStack& stack, const TAAPixelStack& plane) {
  const TImgWord reference = PlaneWords(stack.G), frame = PlaneWords(plane);
  TSquareFrame referenceSquare, frameSquare;
  MakeSquare(reference, referenceSquare);
  MakeSquare(frame, frameSquare);
  return EstimateShift(TShiftInputs{kBox, &frameSquare, &referenceSquare, &frame, &reference, kSize, kSize}, true, 3);
}

// Mean |red − 0.8 green| (the fixture's red is green dimmed) over the stack's inner part.
double RedMismatch(const TImageStack& s) {
  double total = 0;
  int32_t n = 0;
  for (int32_t y = 8; y < kSize - 8; ++y) {
    for (int32_t x = 8; x < kSize - 8; ++x, ++n) {
      total += std::fabs(s.R[y][x].Sum / s.R[y][x].Weight - 0.8 * s.G[y][x].Sum / s.G[y][x].Weight);
    }
  }
  return total / n;
}

// Whole pixels, and half a pixel along one axis: there the cost curve is symmetric about the truth
// and the estimate unbiased.
TEST(RGBAlign, MeasuresWholeAndHalfPixelOffsetsAndMovesRedAndBlueOntoGreen) {
  struct TCase {
    TPlaneOffset Red, Blue;
  };
  const TCase cases[] = {{{0, 1.5}, {0, -1.5}}, {{-1, 0.5}, {1.5, 0}}, {{0.5, -2}, {-0.5, 1}}, {{2, -1}, {-1, 0}}};
  for (const TCase& tc : cases) {
    TImageStack stack = DispersedStack(tc.Red, tc.Blue);
    const TRGBAlignment result = AlignRGB(stack, kBox, 12);
    ASSERT_TRUE(result.Done) << result.Status;
    EXPECT_EQ(result.Status, "");
    EXPECT_NEAR(result.RedX, tc.Red.X, 0.05);
    EXPECT_NEAR(result.RedY, tc.Red.Y, 0.05);
    EXPECT_NEAR(result.BlueX, tc.Blue.X, 0.05);
    EXPECT_NEAR(result.BlueY, tc.Blue.Y, 0.05);

    // Afterwards green's content lies at the same place in all three planes.
    for (const TAAPixelStack* plane : {&stack.R, &stack.B}) {
      const TShiftResult rest = RemainingOffset(stack, *plane);
      EXPECT_NEAR(rest.X, 0, 0.1) << "red " << tc.Red.X << ", " << tc.Red.Y;
      EXPECT_NEAR(rest.Y, 0, 0.1) << "red " << tc.Red.X << ", " << tc.Red.Y;
    }
    // Pixel by pixel too: red is green dimmed, within the interpolation's error, every cell of weight 1.
    for (int32_t y = 8; y < kSize - 8; ++y) {
      for (int32_t x = 8; x < kSize - 8; ++x) {
        ASSERT_NEAR(stack.R[y][x].Sum, 0.8 * stack.G[y][x].Sum, 0.01 * 48000) << x << ", " << y;
        ASSERT_NEAR(stack.B[y][x].Sum, 0.6 * stack.G[y][x].Sum, 0.01 * 48000) << x << ", " << y;
        EXPECT_NEAR(stack.G[y][x].Sum, Blob(x, y), 1.0);  // green keeps its values
        EXPECT_EQ(stack.R[y][x].Weight, 1.0f);
        EXPECT_EQ(stack.G[y][x].Weight, 1.0f);
        EXPECT_EQ(stack.B[y][x].Weight, 1.0f);
      }
    }
    EXPECT_EQ(stack.Mono[40][40].Sum, 0.0f);
    EXPECT_EQ(stack.Mono[40][40].Weight, 0.0f);
  }
}

// Any fraction: a single estimate is pulled toward the nearest whole pixel (the cost is V-shaped at
// its minimum, the fit a parabola); measuring again on the moved plane must take that pull out.
TEST(RGBAlign, OffsetsBetweenHalfPixelsAreFoundAndRemovedToAFewHundredthsOfAPixel) {
  const TPlaneOffset cases[] = {{0.3, -0.8}, {-1.2, 0.5}, {0.7, 0.25}, {-0.4, 1.6}, {0.1, -1.35}};
  for (const TPlaneOffset& red : cases) {
    TImageStack stack = DispersedStack(red, {-red.X / 2, -red.Y / 2});
    const double before = RedMismatch(stack);
    const TRGBAlignment result = AlignRGB(stack, kBox, 1);
    ASSERT_TRUE(result.Done);
    const std::string what = "red " + std::to_string(red.X) + ", " + std::to_string(red.Y);
    EXPECT_NEAR(result.RedX, red.X, 0.05) << what;
    EXPECT_NEAR(result.RedY, red.Y, 0.05) << what;
    EXPECT_NEAR(result.BlueX, -red.X / 2, 0.05) << what;
    EXPECT_NEAR(result.BlueY, -red.Y / 2, 0.05) << what;
    EXPECT_LT(RedMismatch(stack), 0.25 * before) << what;
  }
}

// The sampler's four-by-four neighbourhood must keep off the two outermost pixels: red and blue are
// 0 exactly where their sampling position comes closer than that, so at least a two-pixel frame on
// the side their offset points away from.
TEST(RGBAlign, RedAndBlueLoseTheirOuterPixelsWhereTheSamplerHasNoNeighbours) {
  const TPlaneOffset red{0.3, -1.2}, blue{-0.6, 0.7};
  TImageStack stack = DispersedStack(red, blue);
  stack.G[0][5] = TAccumCell{123, 0};  // nothing added: a missing green cell becomes 0
  const TRGBAlignment result = AlignRGB(stack, kBox, 1);
  ASSERT_TRUE(result.Done);
  for (const auto& [plane, dx, dy] : {std::tuple{&stack.R, result.RedX, result.RedY},
                                      std::tuple{&stack.B, result.BlueX, result.BlueY}}) {
    for (int32_t i = 0; i < kSize; ++i) {
      for (int32_t j = 0; j < kSize; ++j) {
        const double c = std::floor(j + dx), r = std::floor(i + dy);
        const bool outside = c <= 1 || c >= kSize - 2 || r <= 1 || r >= kSize - 2;
        EXPECT_EQ((*plane)[i][j].Sum == 0, outside) << j << ", " << i;  // the blob is never 0 inside
      }
    }
  }
  EXPECT_EQ(stack.G[0][5].Sum, 0.0f);
  EXPECT_EQ(stack.G[0][5].Weight, 1.0f);
}

TEST(RGBAlign, RefusesWithTheStatusTextAndLeavesTheStackAlone) {
  struct TCase {
    bool Colour;
    int32_t Points;
    const char* Status;
  };
  const TCase cases[] = {
      {false, 5, "They are... among us."},
      {true, 0, "Don't be silly, I need an alignmentpoint please!"},
      {true, -1, "Don't be silly, I need an alignmentpoint please!"},
      {true, 20000, "I.. why do you try to use too many alignment points?"},
      {true, 25000, "I.. why do you try to use too many alignment points?"},
  };
  for (const TCase& tc : cases) {
    TImageStack stack = DispersedStack({1, 0}, {0, 1});
    if (!tc.Colour) AllocateStack(stack, kSize, kSize, 0, 0, kColorMono);
    stack.Mono[3][4] = TAccumCell{77, 2};
    TImageStack before;
    AllocateStack(before, kSize, kSize, 0, 0, tc.Colour ? kColorRGB : kColorMono);
    CopyStack(stack, before);
    const TRGBAlignment result = AlignRGB(stack, kBox, tc.Points);
    EXPECT_FALSE(result.Done);
    EXPECT_EQ(result.Status, tc.Status);
    EXPECT_EQ(stack.Mono[3][4].Sum, 77.0f);
    if (tc.Colour) {
      EXPECT_EQ(stack.R[50][50].Sum, before.R[50][50].Sum);
      EXPECT_EQ(stack.R[50][50].Weight, before.R[50][50].Weight);
    }
  }
  TImageStack stack = DispersedStack({1, 0}, {0, 1});
  EXPECT_TRUE(AlignRGB(stack, kBox, 19999).Done);
}

// Too few pixels to measure over, where the resampling keeps red and blue, give no sound offset:
// refused, the stack as it was. A picture of 8 x 8 would otherwise come out as its frame of zeros.
TEST(RGBAlign, RefusesABoxTooSmallToMeasureOver) {
  const struct {
    int32_t Size;
    TRect Box;
    const char* Status;  // nullptr: aligned
  } cases[] = {
      {8, TRect{0, 0, 7, 7}, "too small to align: 4 x 4 pixels of the 8 x 8 picture to measure over, 8 x 8 needed"},
      {8, TRect{8, 8, -1, -1}, "too small to align: 0 x 0 pixels of the 8 x 8 picture to measure over"},
      {3, TRect{0, 0, 2, 2}, "too small to align: 0 x 0 pixels of the 3 x 3 picture"},
      {kSize, TRect{40, 40, 46, 80}, "too small to align: 7 x 41 pixels"},
      {kSize, TRect{40, 40, 47, 47}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Size);
    TImageStack stack;
    AllocateStack(stack, c.Size, c.Size, 0, 0, kColorRGB);
    if (c.Size == kSize) stack = DispersedStack({1, 0}, {0, 1});
    stack.R[1][1] = TAccumCell{500, 2};
    const TRGBAlignment result = AlignRGB(stack, c.Box, 1);
    if (c.Status == nullptr) {
      EXPECT_TRUE(result.Done) << result.Status;
      continue;
    }
    EXPECT_FALSE(result.Done);
    EXPECT_EQ(result.Status.rfind(c.Status, 0), 0u) << result.Status;
    EXPECT_EQ(stack.R[1][1].Sum, 500.0f);
    EXPECT_EQ(stack.R[1][1].Weight, 2.0f);
  }
}

TEST(RGBAlign, UnionOfPointBoxesIsInStackPixels) {
  TAPList points;
  points.APCount = 3;
  points.APs[1].Box = TRect{10, 20, 30, 40};
  points.APs[2].Box = TRect{5, 25, 12, 60};
  points.APs[3].Box = TRect{40, 22, 50, 30};
  const TRect u = UnionOfPointBoxes(points, 3);
  EXPECT_EQ(u.Left, 15);
  EXPECT_EQ(u.Top, 60);
  EXPECT_EQ(u.Right, 150);
  EXPECT_EQ(u.Bottom, 180);
}

TImgSingle FloatPicture(int32_t w, int32_t h, double (*value)(int32_t x, int32_t y)) {
  TImgSingle p;
  SetImgSingleSize(p, w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) p.Pixels[y][x] = static_cast<float>(value(x, y));
  }
  return p;
}

TEST(RGBAlign, FloatBicubicReproducesARampWithRealCoefficients) {
  // Catmull-Rom is exact on linear functions; an odd slope would come out wrong with coefficients
  // truncated to integers. Each row's result is rounded before the vertical pass; the rows of this
  // ramp differ by even numbers, so they all round alike and the vertical pass sees a ramp again.
  const TImgSingle ramp = FloatPicture(12, 10, [](int32_t x, int32_t y) { return 1001.0 + 37.0 * x + 14.0 * y; });
  for (const double y : {2.0, 2.25, 4.5, 6.9}) {
    for (const double x : {2.0, 3.5, 5.125, 8.99}) {
      EXPECT_EQ(FloatBicubic(ramp, y, x), std::nearbyint(std::nearbyint(1001.0 + 37.0 * x) + 14.0 * y))
          << x << ", " << y;
    }
  }
}

TEST(RGBAlign, FloatBicubicKnownValues) {
  struct TCase {
    float Rows[4];  // values of rows r − 1 … r + 2, equal along each row
    double Ty;
    uint16_t Expected;
  };
  const TCase cases[] = {
      {{10.4f, 10.4f, 11.4f, 11.4f}, 0.5, 10},  // rows rounded first: 10, 10, 11, 11 give 10.5, even 10
      {{0, 0, 0, 0}, 0.3, 0},
      {{0, 65535, 65535, 0}, 0.5, 65535},       // overshoot clamped
      {{65535, 0, 0, 65535}, 0.5, 0},           // undershoot clamped
      {{100, 200, 300, 400}, 0.0, 200},         // at t = 0 the pixel itself
  };
  for (const TCase& tc : cases) {
    TImgSingle p;
    SetImgSingleSize(p, 8, 8);
    for (int32_t y = 0; y < 8; ++y) {
      for (int32_t x = 0; x < 8; ++x) p.Pixels[y][x] = tc.Rows[std::clamp(y - 2, 0, 3)];
    }
    EXPECT_EQ(FloatBicubic(p, 3 + tc.Ty, 3.4), tc.Expected) << tc.Rows[0] << " at " << tc.Ty;
  }
}

TEST(RGBAlign, FloatBicubicIsZeroNearTheBorder) {
  const TImgSingle flat = FloatPicture(10, 8, [](int32_t, int32_t) { return 500.0; });
  struct TCase {
    double Y, X;
    bool Zero;
  };
  const TCase cases[] = {{2, 2, false}, {5.99, 7.99, false}, {1.99, 4, true}, {4, 1.99, true}, {6, 4, true},
                         {4, 8, true},  {-0.5, 4, true},     {4, -3, true}};
  for (const TCase& tc : cases) {
    EXPECT_EQ(FloatBicubic(flat, tc.Y, tc.X), tc.Zero ? 0 : 500) << tc.X << ", " << tc.Y;
  }
}

// A planet whose belts are redder than its zones: red is not green dimmed, so the planes compared as
// they are pull the estimate a fifth of a pixel and more off the true dispersion.
TEST(RGBAlign, FindsTheDispersionOfAPlanetWhoseColoursDifferFromBeltToBelt) {
  for (const double dispersion : {0.5, 1.0, 1.5}) {
    TTempDir dir;
    TDemoOptions o;
    o.Frames = 1;
    o.Width = 320;
    o.Height = 240;
    o.Colour = TDemoColour::RGB;
    o.Dispersion = dispersion;
    o.Jitter = false;
    o.NoiseSigma = 0;
    o.PixelDepth = 16;
    WriteDemoRecording(dir.File("a.ser"), o);
    TTinyAvi recording;
    ASSERT_TRUE(recording.Open(dir.File("a.ser"), 0, kWholeRecording, true, true, false));
    TImgWordRGB frame;
    ASSERT_TRUE(recording.GetFrameRGB(0, frame, false));
    TImageStack stack;
    StackFromPicture(frame, stack);
    // Red sits above green, blue below: green's content lies in red dispersion pixels up.
    const TRGBAlignment result = AlignRGB(stack, TRect{70, 40, 250, 200}, 4);
    ASSERT_TRUE(result.Done);
    EXPECT_NEAR(result.RedY, -dispersion, 0.05) << dispersion;
    EXPECT_NEAR(result.BlueY, dispersion, 0.05) << dispersion;
    EXPECT_NEAR(result.RedX, 0, 0.05) << dispersion;
    EXPECT_NEAR(result.BlueX, 0, 0.05) << dispersion;
  }
}

}  // namespace
