// SPDX-License-Identifier: GPL-3.0-or-later
// Field derotation: the rotation of a frame against its definition in double precision, the border
// rule, the direction of turn, the per-frame angles and the estimate of the last frame's rotation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "base/CorvaneError.h"
#include "experimental/FieldDerotation.h"
#include "input/Resampling.h"

namespace {

TImgWord Picture(int32_t w, int32_t h) {
  TImgWord p;
  SetImgWordSize(p, w, h, true);
  return p;
}

// A smooth picture with structure in both directions, so that the float and the double form of
// the source position give samples within 1 of each other.
TImgWord SmoothPicture(int32_t w, int32_t h) {
  TImgWord p = Picture(w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x)
      p.Pixels[y][x] =
          static_cast<uint16_t>(20000 + 8000 * std::sin(x / 7.0) * std::cos(y / 5.0) + 60 * x + 40 * y);
  }
  return p;
}

int64_t RoundHalfEven(double v) {
  return static_cast<int64_t>(std::nearbyint(v));
}

// The Catmull-Rom cubic with integer coefficients truncated toward zero, in double precision.
int64_t CubicByDefinition(int64_t a, int64_t b, int64_t c, int64_t d, double t) {
  const int64_t a3 = (3 * b - a - 3 * c + d) / 2, a2 = (2 * a - 5 * b + 4 * c - d) / 2, a1 = (c - a) / 2;
  return RoundHalfEven(a3 * t * t * t + a2 * t * t + a1 * t + b);
}

// The range a rotated pixel may take, or Skip where the source position lies so close to the
// border rule that the float and the double form may fall on different sides of it.
struct TExpected {
  static constexpr int32_t Skip = -1;
  std::vector<int32_t> Low, High;
};

// The bicubic sample with base (i, j) and fractions (tx, ty), 0 when the base is within two pixels
// of the border.
int32_t SampleByDefinition(const TImgWord& p, int64_t i, int64_t j, double tx, double ty) {
  if (i <= 1 || i >= p.Width - 2 || j <= 1 || j >= p.Height - 2) return 0;
  int64_t h[4];
  for (int k = 0; k < 4; ++k) {
    const uint16_t* row = p.Pixels[static_cast<int>(j) - 1 + k];
    h[k] = CubicByDefinition(row[i - 1], row[i], row[i + 1], row[i + 2], tx);
  }
  return static_cast<int32_t>(std::clamp<int64_t>(CubicByDefinition(h[0], h[1], h[2], h[3], ty), 0, 65535));
}

// The bases and fractions a coordinate may round to in 32-bit floats: near a whole number the float
// position can land on either side, and the integer cubic at t = 1 of one pixel differs from that
// at t = 0 of the next by its truncated coefficients.
std::vector<std::pair<int64_t, double>> Bases(double v) {
  const int64_t i = static_cast<int64_t>(std::floor(v));
  const double t = v - i;
  std::vector<std::pair<int64_t, double>> bases{{i, t}};
  if (t < 1e-4) bases.push_back({i - 1, 1.0});
  if (t > 1 - 1e-4) bases.push_back({i + 1, 0.0});
  return bases;
}

// The rotated picture by its definition: source positions in double precision about (W/2, H/2),
// 0 when the base pixel is within two of the border, else the bicubic sample, clamped.
TExpected RotatedByDefinition(const TImgWord& p, double theta, double dx, double dy) {
  const int32_t W = p.Width, H = p.Height;
  const double a = std::nearbyint(theta * 100) / 100 * M_PI / 180;
  const double c = std::cos(a), s = std::sin(a), cx = W / 2.0, cy = H / 2.0;
  TExpected e;
  e.Low.assign(static_cast<std::size_t>(W) * H, 0);
  e.High = e.Low;
  const auto nearRule = [](double v, int32_t size) {
    return std::abs(v - 2) < 1e-3 || std::abs(v - (size - 2)) < 1e-3;
  };
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      const double ex = x - cx, ey = y - cy;
      const double sx = cx + ex * c - ey * s + dx, sy = cy + ex * s + ey * c + dy;
      const std::size_t at = static_cast<std::size_t>(y) * W + x;
      if (nearRule(sx, W) || nearRule(sy, H)) {
        e.Low[at] = e.High[at] = TExpected::Skip;
        continue;
      }
      int32_t low = 65535, high = 0;
      for (const auto& [i, tx] : Bases(sx)) {
        for (const auto& [j, ty] : Bases(sy)) {
          const int32_t v = SampleByDefinition(p, i, j, tx, ty);
          low = std::min(low, v);
          high = std::max(high, v);
        }
      }
      e.Low[at] = low;
      e.High[at] = high;
    }
  }
  return e;
}

TEST(RotateFrame, MatchesTheDefinitionWithinOne) {
  const struct {
    double Theta, Dx, Dy;
  } kCases[] = {{0, 0, 0},   {0.5, 0, 0},    {2, 0, 0},       {-7.25, 0, 0},    {90, 0, 0},
                {180, 0, 0}, {359.99, 0, 0}, {0, 3.25, -1.5}, {-7.25, -2.5, 4}, {30.004, 0.75, 0.25}};
  const TImgWord original = SmoothPicture(64, 48);  // not square: a swapped width and height shows
  for (const auto& tc : kCases) {
    TImgWord p = original;
    RotateFrame(p, tc.Theta, tc.Dx, tc.Dy);
    const TExpected e = RotatedByDefinition(original, tc.Theta, tc.Dx, tc.Dy);
    int32_t compared = 0, nonzero = 0;
    for (int32_t y = 0; y < p.Height; ++y) {
      for (int32_t x = 0; x < p.Width; ++x) {
        const std::size_t at = static_cast<std::size_t>(y) * p.Width + x;
        if (e.Low[at] == TExpected::Skip) continue;
        ++compared;
        nonzero += e.Low[at] > 0;
        const int32_t v = p.Pixels[y][x];
        ASSERT_TRUE(v >= e.Low[at] - 1 && v <= e.High[at] + 1)
            << v << " not within one of " << e.Low[at] << " … " << e.High[at] << ", theta " << tc.Theta
            << " shift " << tc.Dx << ", " << tc.Dy << " at (" << x << ", " << y << ")";
      }
    }
    EXPECT_GT(compared, 64 * 48 * 9 / 10) << tc.Theta;
    EXPECT_GT(nonzero, 64 * 48 / 3) << tc.Theta;  // the comparison is not between empty pictures
  }
}

// The rotation as a plain loop over the pixels in 32-bit floats with the shared sampler; the
// vectorised rotation must give the same picture bit for bit, on noise where every slip shows.
TEST(RotateFrame, EqualsThePlainPerPixelFormExactly) {
  std::mt19937 random(11);
  TImgWord original = Picture(53, 41);
  for (int32_t y = 0; y < original.Height; ++y) {
    for (int32_t x = 0; x < original.Width; ++x)
      original.Pixels[y][x] = static_cast<uint16_t>(random() % 65536);
  }
  const struct {
    double Theta, Dx, Dy;
  } kCases[] = {{0, 0, 0},      {0.01, 0, 0},   {1.37, 0.3, -0.2}, {-7.25, -2.5, 4},
                {45, 0, 0},     {90, 0, 0},     {135.5, 1.75, 0},  {180, 0, 0},
                {-270, 0, 0.5}, {359.99, 0, 0}, {12, 30, -25},     {-33.33, -0.5, 0.5}};
  for (const auto& tc : kCases) {
    TImgWord p = original;
    RotateFrame(p, tc.Theta, tc.Dx, tc.Dy);
    const int32_t W = p.Width, H = p.Height;
    const double k = std::nearbyint(tc.Theta * 100);
    const float c = static_cast<float>(std::cos(k * 0.01 * M_PI / 180)),
                s = static_cast<float>(std::sin(k * 0.01 * M_PI / 180));
    const float cx = W / 2.0f, cy = H / 2.0f, dx = static_cast<float>(tc.Dx), dy = static_cast<float>(tc.Dy);
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) {
        const float ex = static_cast<float>(x) - cx, ey = static_cast<float>(y) - cy;
        const float sx = cx + ex * c - ey * s + dx, sy = cy + ex * s + ey * c + dy;
        const int32_t i = static_cast<int32_t>(std::floor(sx)), j = static_cast<int32_t>(std::floor(sy));
        const uint16_t want =
            i <= 1 || i >= W - 2 || j <= 1 || j >= H - 2
                ? 0
                : BicubicSample(original, i, j, sx - static_cast<float>(i), sy - static_cast<float>(j));
        ASSERT_EQ(p.Pixels[y][x], want) << "theta " << tc.Theta << " at (" << x << ", " << y << ")";
      }
    }
  }
}

TEST(RotateFrame, ZeroAngleKeepsTheInsideAndClearsTwoBorderRowsAndColumns) {
  std::mt19937 random(7);
  TImgWord p = Picture(23, 17);
  for (int32_t y = 0; y < p.Height; ++y) {
    for (int32_t x = 0; x < p.Width; ++x) p.Pixels[y][x] = static_cast<uint16_t>(1 + random() % 65535);
  }
  const TImgWord original = p;
  RotateFrame(p, 0, 0, 0);
  for (int32_t y = 0; y < p.Height; ++y) {
    for (int32_t x = 0; x < p.Width; ++x) {
      const bool border = x < 2 || y < 2 || x >= p.Width - 2 || y >= p.Height - 2;
      ASSERT_EQ(p.Pixels[y][x], border ? 0 : original.Pixels[y][x]) << "(" << x << ", " << y << ")";
    }
  }
}

TEST(RotateFrame, QuarterTurnMovesADotCounterClockwiseOnScreen) {
  // Centre (12, 10). A dot 3 right of and 4 above the centre ends 4 left of and 3 above it.
  TImgWord p = Picture(24, 20);
  p.Pixels[6][15] = 50000;
  RotateFrame(p, 90, 0, 0);
  for (int32_t y = 0; y < p.Height; ++y) {
    for (int32_t x = 0; x < p.Width; ++x) {
      if (x == 8 && y == 7)
        EXPECT_EQ(p.Pixels[y][x], 50000);
      else
        ASSERT_LE(p.Pixels[y][x], 1) << "(" << x << ", " << y << ")";
    }
  }
  // A shift moves the sampling position: (dx, dy) = (1, 0) takes each pixel from one column further.
  TImgWord q = Picture(24, 20);
  q.Pixels[6][15] = 50000;
  RotateFrame(q, 0, 1, 0);
  EXPECT_EQ(q.Pixels[6][14], 50000);
}

TEST(RotateFrame, RefusesBadAnglesShiftsAndPictures) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (const double theta : {360.01, -360.01, 720.0, nan, inf, -inf}) {
    TImgWord p = SmoothPicture(16, 16);
    const TImgWord original = p;
    EXPECT_THROW(RotateFrame(p, theta, 0, 0), TCorvaneError) << theta;
    EXPECT_EQ(p.Pixels[8][8], original.Pixels[8][8]);  // refused before anything changed
  }
  for (const double theta : {360.0, -360.0, 360.004}) {  // the limits, and an angle that rounds to one
    TImgWord p = SmoothPicture(16, 16);
    const TImgWord original = p;
    EXPECT_NO_THROW(RotateFrame(p, theta, 0, 0)) << theta;
    EXPECT_EQ(p.Pixels[8][8], original.Pixels[8][8]) << theta;  // a full turn is no turn
  }
  TImgWord p = SmoothPicture(16, 16);
  EXPECT_THROW(RotateFrame(p, 1, nan, 0), TCorvaneError);
  EXPECT_THROW(RotateFrame(p, 1, 0, inf), TCorvaneError);
  RotateFrame(p, 1, 1e12, -1e12);  // far off the picture: everything is outside, nothing overflows
  for (int32_t y = 0; y < p.Height; ++y) {
    for (int32_t x = 0; x < p.Width; ++x) ASSERT_EQ(p.Pixels[y][x], 0);
  }
  TImgWord small = Picture(4, 9);
  EXPECT_THROW(RotateFrame(small, 1, 0, 0), TCorvaneError);
  TImgWord empty;
  EXPECT_NO_THROW(RotateFrame(empty, 1, 0, 0));
}

TEST(FieldRotationAngle, InterpolatesFromTheFirstToTheLastFrame) {
  const struct {
    int32_t First, Last, Frame, Count;
    double Theta;
  } kCases[] = {{0, 100, 0, 100, 0},         {0, 100, 50, 100, -0.5},           {0, 100, 99, 100, -0.99},
                {-200, 300, 4, 10, 0},       {-200, 300, 9, 10, -2.5},          {150, 150, 3, 7, -1.5},
                {36000, -36000, 0, 3, -360}, {1, 2, 1, 3, -(1 + 1.0 / 3) / 100}};
  for (const auto& tc : kCases) {
    TAltAzSettings s;
    s.FieldDerotationActive = true;
    s.RotationFirstFrame = tc.First;
    s.RotationLastFrame = tc.Last;
    EXPECT_NEAR(FieldRotationAngle(s, tc.Frame, tc.Count), tc.Theta, 1e-12)
        << tc.First << " … " << tc.Last << ", frame " << tc.Frame << " of " << tc.Count;
  }
  TAltAzSettings s;
  s.RotationLastFrame = 100;
  EXPECT_THROW(FieldRotationAngle(s, 100, 100), TCorvaneError);
  EXPECT_THROW(FieldRotationAngle(s, -1, 100), TCorvaneError);
  EXPECT_THROW(FieldRotationAngle(s, 0, 0), TCorvaneError);
}

TEST(FieldRotationAngle, DerotationNeedsTheSwitchAndARotation) {
  const struct {
    bool Active;
    int32_t First, Last;
    bool InEffect;
  } kCases[] = {{false, 10, 20, false}, {true, 0, 0, false}, {true, 0, 5, true}, {true, -5, 0, true}};
  for (const auto& tc : kCases) {
    TAltAzSettings s;
    s.FieldDerotationActive = tc.Active;
    s.RotationFirstFrame = tc.First;
    s.RotationLastFrame = tc.Last;
    EXPECT_EQ(FieldDerotationInEffect(s), tc.InEffect) << tc.Active << " " << tc.First << " " << tc.Last;
  }
}

TAltAzSettings Observing(double latitude, double azimuth, double altitude, double duration) {
  TAltAzSettings o;
  o.ObserverLatitude = latitude;
  o.ObjectAzimuth = azimuth;
  o.ObjectAltitude = altitude;
  o.RecordingDuration = duration;
  return o;
}

TEST(EstimateLastFrameRotation, FollowsTheSiderealRate) {
  const struct {
    double First, Latitude, Azimuth, Altitude, Duration, Last;
  } kCases[] = {{0, 31, 0, 45, 60, 0.3039}, {1.5, 31, 0, 45, 60, 1.8039}, {0, 31, 180, 45, 60, -0.3039},
                {0, 31, 90, 45, 60, 0},     {0, 31, 0, 45, 0, 0},         {0, 0, 0, 0, 3600, 15.0411},
                {0, 31, 0, -45, 60, 0.3039}};
  for (const auto& tc : kCases) {
    const TAltAzSettings o = Observing(tc.Latitude, tc.Azimuth, tc.Altitude, tc.Duration);
    const std::optional<double> last = EstimateLastFrameRotation(tc.First, o);
    ASSERT_TRUE(last.has_value()) << tc.Latitude << " " << tc.Azimuth << " " << tc.Altitude;
    EXPECT_NEAR(*last, tc.Last, 5e-5) << tc.Latitude << " " << tc.Azimuth << " " << tc.Altitude;
  }
}

TEST(EstimateLastFrameRotation, LeavesTheValueWhenItCannotBeComputed) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* Why;
    double First, Latitude, Azimuth, Altitude, Duration;
  } kCases[] = {{"zenith", 0, 31, 0, 90, 60},
                {"beyond the zenith", 0, 31, 0, 95, 60},
                {"latitude not a number", 0, nan, 0, 45, 60},
                {"infinite duration", 0, 31, 0, 45, inf},
                {"first not a number", nan, 31, 0, 45, 60},
                {"beyond 360°", 0, 31, 0, 89.99, 3600}};
  for (const auto& tc : kCases) {
    const TAltAzSettings o = Observing(tc.Latitude, tc.Azimuth, tc.Altitude, tc.Duration);
    EXPECT_FALSE(EstimateLastFrameRotation(tc.First, o).has_value()) << tc.Why;
  }
}

}  // namespace
