// SPDX-License-Identifier: GPL-3.0-or-later
// For the frame view's tests: frames with given qualities, ranked as the driver ranks them, and a
// check of a list of pixels of a picture.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "analysis/FrameInformation.h"
#include "analysis/RankingStages.h"
#include "frameview/PenDrawing.h"

struct TExpectedPixel {
  int32_t X, Y;
  TRgb Colour;
};

inline void ExpectPixels(const TDisplayImage& image, std::initializer_list<TExpectedPixel> pixels) {
  for (const TExpectedPixel& p : pixels) {
    const TRgb c = PixelAt(image, p.X, p.Y);
    EXPECT_EQ(c, p.Colour) << "pixel (" << p.X << ", " << p.Y << ") is " << int(c.R) << ", " << int(c.G)
                           << ", " << int(c.B);
  }
}

inline void RankFrames(TFrames& frames, const std::vector<double>& qualities,
                       const std::vector<bool>& enabled = {}) {
  frames.FrameCount = static_cast<int32_t>(qualities.size());
  InitFrameRecords(frames, true);
  frames.FrameEnabled = enabled.empty() ? std::vector<bool>(qualities.size(), true) : enabled;
  for (std::size_t f = 0; f < qualities.size(); ++f) frames.FrameInformation[f].Quality = qualities[f];
  SortFrames(frames);
}
