// SPDX-License-Identifier: GPL-3.0-or-later
// The order of the experimental frame preparation and the brightness modifier applied once.
#include <gtest/gtest.h>

#include "TestImages.h"

#include <cmath>

#include "base/CorvaneError.h"
#include "experimental/FramePreparation.h"

namespace {

uint16_t PowerCurve(double v) {
  return static_cast<uint16_t>(std::min(std::nearbyint(std::pow(v / 65535, 0.33) * 65535), 65534.0));
}

TEST(PrepareAnalysisFrame, AppliesTheModifierOnceAndReportsTheBlurs) {
  const struct {
    bool Vertical, Horizontal, Power;
    uint16_t Expected;
  } kCases[] = {{false, false, false, 1000},
                {true, false, false, 2000},
                {false, true, false, 2000},
                {true, true, false, 2000},  // not 4000: the horizontal blur runs with 1
                {false, false, true, PowerCurve(1000)},
                {true, true, true, PowerCurve(2000)}};  // the curve comes after the blurs
  for (const auto& tc : kCases) {
    TExperimentalSettings s;
    s.VerticalBlur = tc.Vertical;
    s.HorizontalBlur = tc.Horizontal;
    s.PowerFilter = tc.Power;
    s.BrightnessModifier = 2;
    TImgWord p = UniformPicture(20, 16, 1000);
    const TFrameBlurs done = PrepareAnalysisFrame(p, s, std::nullopt);
    EXPECT_EQ(done.VerticalBlurDone, tc.Vertical);
    EXPECT_EQ(done.HorizontalBlurDone, tc.Horizontal);
    EXPECT_EQ(p.Pixels[8][10], tc.Expected) << tc.Vertical << tc.Horizontal << tc.Power;
    EXPECT_EQ(p.Pixels[0][0], tc.Expected) << tc.Vertical << tc.Horizontal << tc.Power;
  }
}

TEST(PrepareAnalysisFrame, RotatesBeforeItBlurs) {
  TExperimentalSettings s;
  s.VerticalBlur = true;
  TImgWord p = UniformPicture(20, 16, 1000);
  PrepareAnalysisFrame(p, s, TFrameRotation{0, 0, 0});
  // The rotation cleared the two outer columns; a vertical blur afterwards keeps them clear, and the
  // outer rows take the blurred inside again.
  EXPECT_EQ(p.Pixels[8][0], 0);
  EXPECT_EQ(p.Pixels[0][8], 1000);
  TImgWord q = UniformPicture(20, 16, 1000);
  s.VerticalSigma = 0;
  EXPECT_THROW(PrepareAnalysisFrame(q, s, std::nullopt), TCorvaneError);
  EXPECT_THROW(PrepareAnalysisFrame(q, TExperimentalSettings{}, TFrameRotation{400, 0, 0}), TCorvaneError);
}

}  // namespace
