// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the star shape measure that scores deep-sky stacks: round stars, elongated stars at any angle.
#include "StarShapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "demo/DemoRecording.h"

namespace {

// A 240 × 240 picture of nine elliptical Gaussian stars of different brightness on a noisy sky:
// sigmas `major` and `minor`, the long axis at `angle` degrees from +x towards +y.
TGrayImage EllipticalStars(double major, double minor, double angle) {
  TGrayImage image{240, 240, std::vector<float>(240 * 240)};
  TDemoNoise noise{12345};
  for (float& v : image.Pixels) v = 1000.0f + 5.0f * noise.Next();
  const double a = angle * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  for (int i = 0; i < 9; ++i) {
    const double cx = 40.3 + 80 * (i % 3) + 0.17 * i, cy = 40.6 + 80 * (i / 3) - 0.11 * i;
    const double peak = 4000.0 + 3000.0 * i;
    for (int y = 0; y < image.Height; ++y) {
      for (int x = 0; x < image.Width; ++x) {
        const double u = (x - cx) * c + (y - cy) * s, v = -(x - cx) * s + (y - cy) * c;
        image.Pixels[static_cast<std::size_t>(y) * image.Width + x] +=
            static_cast<float>(peak * std::exp(-0.5 * (u * u / (major * major) + v * v / (minor * minor))));
      }
    }
  }
  return image;
}

struct TShapeCase {
  const char* name;
  double major, minor, angle;
};

class StarShapesMeasure : public testing::TestWithParam<TShapeCase> {};

TEST_P(StarShapesMeasure, TheEllipticityAndTheLongAxisOfEveryStar) {
  const TShapeCase& c = GetParam();
  const TStarShapes shapes = MeasureStarShapes(EllipticalStars(c.major, c.minor, c.angle), 20);
  ASSERT_EQ(shapes.Stars.size(), 9u);
  const double expected = 1 - c.minor / c.major;
  EXPECT_NEAR(shapes.MedianEllipticity, expected, 0.01);
  EXPECT_NEAR(shapes.MedianSigma, std::sqrt((c.major * c.major + c.minor * c.minor) / 2), 0.05);
  // Brightest first; each star on its own.
  EXPECT_GT(shapes.Stars.front().Flux, shapes.Stars.back().Flux);
  for (const TStarShape& s : shapes.Stars) {
    EXPECT_NEAR(s.Ellipticity, expected, 0.02);
    if (expected > 0.1) {
      double off = std::fmod(s.AngleDegrees - c.angle + 270.0, 180.0) - 90.0;  // axes have no sign
      EXPECT_NEAR(off, 0.0, 2.0) << s.AngleDegrees;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StarShapesMeasure,
                         testing::Values(TShapeCase{"Round", 1.6, 1.6, 0}, TShapeCase{"RoundAndWide", 3.0, 3.0, 0},
                                         TShapeCase{"TwiceAsLongAlongX", 2.0, 1.0, 0},
                                         TShapeCase{"AThirdLongerAt30Degrees", 2.4, 1.6, 30},
                                         TShapeCase{"SlightlyLongAtMinus60Degrees", 2.0, 1.5, -60},
                                         TShapeCase{"TrailedAlongY", 4.0, 1.2, 90}),
                         [](const testing::TestParamInfo<TShapeCase>& info) { return info.param.name; });

TEST(StarShapes, ADoubleStarAndAHotPixelAreLeftOut) {
  TGrayImage image = EllipticalStars(1.5, 1.5, 0);
  // Brighter than every star, but one pixel: no star at all.
  image.Pixels[static_cast<std::size_t>(80) * image.Width + 80] = 60000;  // between the stars
  // A companion 5 pixels from the first star would stretch its moments; the measure skips the pair.
  for (int y = 0; y < image.Height; ++y) {
    for (int x = 0; x < image.Width; ++x) {
      const double dx = x - 45.5, dy = y - 40.6;
      image.Pixels[static_cast<std::size_t>(y) * image.Width + x] +=
          static_cast<float>(3000 * std::exp(-0.5 * (dx * dx + dy * dy) / 2.25));
    }
  }
  const TStarShapes shapes = MeasureStarShapes(image, 20);
  EXPECT_EQ(shapes.Stars.size(), 8u);  // neither of the pair
  EXPECT_LT(shapes.MedianEllipticity, 0.01);
}

}  // namespace
