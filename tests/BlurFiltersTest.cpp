// SPDX-License-Identifier: GPL-3.0-or-later
// The directional blurs (scaling, direction, the border rows and columns that never contribute)
// and the power filter.
#include <gtest/gtest.h>

#include "TestImages.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "base/CorvaneError.h"
#include "experimental/BlurFilters.h"

namespace {

enum class TDirection { Vertical, Horizontal };

// The filters work in place, so the picture passed in is both source and result. Sending both
// directions through this one call lets each test run the same checks on either filter.
void Blur(TDirection d, TImgWord& p, double sigma, double m) {
  if (d == TDirection::Vertical)
    VerticalBlurFilter(p, sigma, m);
  else
    HorizontalBlurFilter(p, sigma, m);
}

const char* Name(TDirection d) {
  return d == TDirection::Vertical ? "vertical" : "horizontal";
}

// Results are capped at 65534, not 65535: 40000 times 2 would be 80000 and becomes 65534, and even
// a white picture with factor 1 loses one level. Halves round to the even neighbour. Every pixel
// is compared, so those near the border, where the window is cut short, must come out as bright as
// the inside, even with a sigma of 10 in a picture only 27 rows high.
TEST(BlurFilters, FlatPictureIsScaledByTheBrightnessFactorUpTo65534) {
  const struct {
    uint16_t Value;
    double Sigma, M;
    uint16_t Expected;
  } kCases[] = {{1000, 1.5, 2, 2000}, {40000, 1.5, 2, 65534}, {65535, 1.5, 1, 65534},
                {3, 10, 1.5, 4},      {5, 0.5, 1.5, 8},       {12345, 4, 1, 12345}};  // 4.5 → 4, 7.5 → 8
  for (const TDirection d : {TDirection::Vertical, TDirection::Horizontal}) {
    for (const auto& tc : kCases) {
      TImgWord p = UniformPicture(31, 27, tc.Value);
      Blur(d, p, tc.Sigma, tc.M);
      for (int32_t y = 0; y < p.Height; ++y) {
        for (int32_t x = 0; x < p.Width; ++x)
          ASSERT_EQ(p.Pixels[y][x], tc.Expected)
              << Name(d) << " " << tc.Value << " × " << tc.M << " at (" << x << ", " << y << ")";
      }
    }
  }
}

TEST(BlurFilters, ABrightPixelSpreadsOnlyInTheBlurDirection) {
  for (const TDirection d : {TDirection::Vertical, TDirection::Horizontal}) {
    // The dot sits in the exact middle, column 12 of 25 and row 10 of 21. The borders are
    // therefore equally far away on both sides and cannot disturb the symmetry checked below.
    TImgWord p = UniformPicture(25, 21, 0);
    p.Pixels[10][12] = 60000;
    Blur(d, p, 1.5, 1);
    for (int32_t y = 0; y < p.Height; ++y) {
      for (int32_t x = 0; x < p.Width; ++x) {
        const bool onLine = d == TDirection::Vertical ? x == 12 : y == 10;
        if (!onLine) {
          ASSERT_EQ(p.Pixels[y][x], 0) << Name(d) << " (" << x << ", " << y << ")";
        }
      }
    }
    // Along the line the dot fades symmetrically with the distance.
    const auto at = [&](int32_t offset) {
      return d == TDirection::Vertical ? p.Pixels[10 + offset][12] : p.Pixels[10][12 + offset];
    };
    EXPECT_LT(at(0), 60000) << Name(d);
    // With a sigma of 1.5 the third step is two sigmas out, where a share of the dot still has to
    // be visible.
    for (int32_t k = 1; k <= 3; ++k) {
      EXPECT_GT(at(k), 0) << Name(d) << " " << k;
      EXPECT_LT(at(k), at(k - 1)) << Name(d) << " " << k;
      EXPECT_EQ(at(k), at(-k)) << Name(d) << " " << k;
    }
  }
}

// The two outermost rows (vertical) or columns (horizontal) at either edge are left out of every
// window: bright edges leave a flat inside unchanged, while the first row or column that counts
// (the control) brightens its neighbours, the edge pixels included.
TEST(BlurFilters, TheTwoOutermostLinesNeverContribute) {
  // Width and height differ, so a filter that mixed up its axes would look for the edge lines in
  // the wrong place and fail.
  const int32_t W = 30, H = 26;
  for (const TDirection d : {TDirection::Vertical, TDirection::Horizontal}) {
    const int32_t size = d == TDirection::Vertical ? H : W;
    const auto setLine = [&](TImgWord& p, int32_t line, uint16_t v) {
      for (int32_t k = 0; k < (d == TDirection::Vertical ? W : H); ++k)
        (d == TDirection::Vertical ? p.Pixels[line][k] : p.Pixels[k][line]) = v;
    };
    TImgWord edges = UniformPicture(W, H, 1000);
    for (const int32_t line : {0, 1, size - 2, size - 1}) setLine(edges, line, 65535);
    Blur(d, edges, 3, 1);
    // The check includes the bright lines themselves. They too must end at 1000, because a pixel
    // on an ignored line does not even contribute to its own result.
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x)
        ASSERT_EQ(edges.Pixels[y][x], 1000) << Name(d) << " (" << x << ", " << y << ")";
    }
    TImgWord control = UniformPicture(W, H, 1000);
    setLine(control, 2, 65535);
    Blur(d, control, 3, 1);
    EXPECT_GT(control.Pixels[0][0], 1000) << Name(d);
    EXPECT_EQ(control.Pixels[H - 1][W - 1], 1000) << Name(d);  // beyond the window's reach
  }
}

// The bad values lie close to the limits: 0.4 and 10.5 are refused, while the flat picture test
// accepts 0.5 and 10. NaN is tried for both arguments because each comparison with it is false, so
// a check that only asks "too small or too large" would let it through.
TEST(BlurFilters, RefuseValuesOutsideTheirRangesAndTinyPictures) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double Sigma, M;
  } kBad[] = {{0, 1}, {0.4, 1}, {10.5, 1}, {nan, 1}, {-1.5, 1}, {1.5, 0.5}, {1.5, 5.5}, {1.5, nan}};
  for (const TDirection d : {TDirection::Vertical, TDirection::Horizontal}) {
    for (const auto& tc : kBad) {
      TImgWord p = UniformPicture(10, 10, 100);
      EXPECT_THROW(Blur(d, p, tc.Sigma, tc.M), TCorvaneError) << Name(d) << " " << tc.Sigma << " " << tc.M;
      // A refused call must leave the picture as it was, so the arguments have to be checked
      // before the first pixel is written.
      EXPECT_EQ(p.Pixels[5][5], 100);
    }
    // Five columns by four rows is refused in both directions, although the horizontal blur would
    // have its five columns. Both sides need at least five pixels: two margin lines at either edge
    // and one line between them that counts.
    TImgWord small = UniformPicture(5, 4, 100);
    EXPECT_THROW(Blur(d, small, 1.5, 1), TCorvaneError) << Name(d);
    TImgWord smallest = UniformPicture(5, 5, 100);  // one pixel with its margin: every window holds it
    Blur(d, smallest, 1.5, 2);
    EXPECT_EQ(smallest.Pixels[0][4], 200) << Name(d);
    // A picture without pixels is no error, in contrast to one that is merely too small.
    TImgWord empty;
    EXPECT_NO_THROW(Blur(d, empty, 1.5, 1)) << Name(d);
  }
}

TEST(PowerFilter, MapsValuesThroughTheCurve) {
  // This repeats the expected mapping in floating point: scale to 0 to 1, raise to the power,
  // scale back, round and cap at 65534. The two ends of the range are given as plain numbers in
  // the table, so they do not depend on it.
  const auto curve = [](double v) {
    return std::min(std::nearbyint(std::pow(v / 65535, 0.33) * 65535), 65534.0);
  };
  const struct {
    uint16_t Value, Expected;
  } kCases[] = {{0, 0},
                {65535, 65534},
                {65534, 65534},
                {1, static_cast<uint16_t>(curve(1))},
                {32768, static_cast<uint16_t>(curve(32768))}};
  TImgWord p = UniformPicture(static_cast<int32_t>(std::size(kCases)), 1, 0);
  for (std::size_t i = 0; i < std::size(kCases); ++i) p.Pixels[0][i] = kCases[i].Value;
  PowerFilter(p, 0.33);
  for (std::size_t i = 0; i < std::size(kCases); ++i)
    EXPECT_EQ(p.Pixels[0][i], kCases[i].Expected) << kCases[i].Value;
  EXPECT_GT(p.Pixels[0][3], 1000);  // the curve lifts the shadows: 1 becomes about 1686
  EXPECT_GT(p.Pixels[0][4], 32768);
  // Another exponent gets its own curve: 2 halves the square of a half.
  TImgWord q = UniformPicture(2, 1, 32768);
  q.Pixels[0][1] = 65535;
  PowerFilter(q, 2);
  EXPECT_EQ(q.Pixels[0][0], 16384);  // 16384.25
  EXPECT_EQ(q.Pixels[0][1], 65534);
}

TEST(PowerFilter, RefusesExponentsThatAreNotPositive) {
  // Infinity is in the list although it is greater than zero, so a test for a positive exponent is
  // not enough.
  for (const double exponent :
       {0.0, -0.33, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    TImgWord p = UniformPicture(6, 6, 500);
    EXPECT_THROW(PowerFilter(p, exponent), TCorvaneError) << exponent;
    EXPECT_EQ(p.Pixels[3][3], 500);
  }
}

}  // namespace
