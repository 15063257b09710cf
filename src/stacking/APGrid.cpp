// SPDX-License-Identifier: GPL-3.0-or-later
// Placing the automatic point grid.
#include "stacking/APGrid.h"

#include <algorithm>
#include <cmath>

// Spreads points over a picture in one greedy scan. PlaceAPGrid marks pixels of medium brightness
// in two masks, walks one row by row, asks AcceptAPPosition about each pixel still marked and
// unmarks a disc around it, so later points keep their distance. AcceptAPPosition reads the other
// mask, which the scan leaves unchanged, and rejects a ring split between dark and bright or a box
// at least a quarter dark.
bool AcceptAPPosition(const std::vector<uint8_t>& M, int32_t W, int32_t H, int32_t x, int32_t y, int32_t s,
                      bool ringTest, bool edgeRule) {
  // Ring of 36 samples at half the size, smoothed circularly.
  const double R = s / 2.0;
  int b[36];
  for (int i = 0; i < 36; ++i) {
    const double a = i / 36.0 * 2 * M_PI;
    const int32_t px = std::clamp(static_cast<int32_t>(std::nearbyint(x + R * std::cos(a))), 0, W - 1);
    const int32_t py = std::clamp(static_cast<int32_t>(std::nearbyint(y + R * std::sin(a))), 0, H - 1);
    b[i] = M[static_cast<std::size_t>(py) * W + px] ? 1 : 0;
  }
  int smooth[36];
  // Majority of three neighbours, wrapping at the ends, so one stray sample does not break a run.
  for (int i = 0; i < 36; ++i) smooth[i] = b[(i + 35) % 36] + b[i] + b[(i + 1) % 36] > 1 ? 1 : 0;
  int longestOnes = 0, longestZeros = 0, ones = 0, zeros = 0;
  // Two rounds count a run across sample 0 whole; a uniform ring reaches 73, which the divisors
  // below turn into 1.
  for (int i = 0; i <= 72; ++i) {
    if (smooth[i % 36]) {
      ++ones;
      zeros = 0;
    } else {
      ++zeros;
      ones = 0;
    }
    longestOnes = std::max(longestOnes, ones);
    longestZeros = std::max(longestZeros, zeros);
  }
  const double f0 = static_cast<double>(longestZeros) / std::max(36, longestZeros);
  const double f1 = static_cast<double>(longestOnes) / std::max(36, longestOnes);
  int64_t bright = 0, dark = 0;
  for (int32_t j = std::max(0, y - s / 2); j <= std::min(H - 1, y + s / 2); ++j) {
    for (int32_t i = std::max(0, x - s / 2); i <= std::min(W - 1, x + s / 2); ++i) {
      if (M[static_cast<std::size_t>(j) * W + i]) {
        ++bright;
      } else {
        ++dark;
      }
    }
  }
  // Runs of 20 dark and 16 bright samples give 0.56 and 0.44: rejected. A wholly dark ring passes
  // this test, having no bright run.
  if (ringTest && f0 > 0.5 && f1 > 0.25) return false;
  if (edgeRule && 3 * dark >= bright) return false;
  return true;
}

int32_t PlaceAPGrid(TAPList& list, const TAPContext& context, const TDisplayImage& image, const TGridSettings& g,
                    const std::function<void()>& poll) {
  const auto pollEvery = [&poll](int32_t y) {
    if (poll && y % 64 == 0) poll();
  };
  if (g.Replace) {
    ClearAlignmentPoints(list);
    list.APCount = 0;
    list.UserPlacedAPs = false;
  }
  const int32_t W = image.Width, H = image.Height, s = g.Size;
  TRect A = UsableArea(context, 20);
  A.Left += s / 4;
  A.Top += s / 4;
  A.Right -= s / 4;
  A.Bottom -= s / 4;
  std::vector<uint8_t> candidate(static_cast<std::size_t>(W) * H, 0), bright(candidate.size(), 0);
  for (int32_t y = 1; y <= H - 3; ++y) {
    pollEvery(y);
    for (int32_t x = 1; x <= W - 3; ++x) {
      int32_t sum = 0;
      for (int32_t j = -1; j <= 1; ++j) {
        for (int32_t i = -1; i <= 1; ++i) sum += image.Green(x + i, y + j);
      }
      const int32_t m = static_cast<int32_t>(std::nearbyint(sum / 9.0));
      // Pixels at 245 or above, or outside the area, stay 0 and so count as dark in
      // AcceptAPPosition.
      if (A.Left < x && x < A.Right && A.Top < y && y < A.Bottom && m > g.MinBrightness && m < 245) {
        candidate[static_cast<std::size_t>(y) * W + x] = bright[static_cast<std::size_t>(y) * W + x] = 1;
      }
    }
  }
  const double k = g.SurfaceMode ? 1.2 : 1.1;
  // Size 70 in surface mode gives 35 × 1.2 = 42 pixels.
  const int32_t step = static_cast<int32_t>(std::nearbyint(s / 2.0 * k));
  const int32_t margin = s / 2 + 16;
  const int32_t before = list.APCount;
  for (int32_t y = margin; y <= H - margin - 1; ++y) {
    pollEvery(y);
    for (int32_t x = margin; x <= W - margin - 1; ++x) {
      if (!candidate[static_cast<std::size_t>(y) * W + x]) continue;
      int32_t q;
      if (AcceptAPPosition(bright, W, H, x, y, s, g.RingTest, g.EdgeRule)) {
        AddAlignmentPoint(list, context, x, y, s);
        q = step;
      } else {
        // At step 42, q is 2 and clears the pixel and its eight neighbours; below step 20, q is 0
        // and clears nothing.
        q = std::min(2, step / 20);
      }
      for (int32_t j = std::max(0, y - q); j <= std::min(H - 2, y + q); ++j) {
        for (int32_t i = std::max(0, x - q); i <= std::min(W - 2, x + q); ++i) {
          const double d = std::sqrt(static_cast<double>((x - i) * (x - i) + (y - j) * (y - j)));
          if (d < q) candidate[static_cast<std::size_t>(j) * W + i] = 0;
        }
      }
    }
  }
  CullAlignmentPoints(list, context, false);
  // Taken after the cull, so points it removes are not counted.
  return list.APCount - before;
}
