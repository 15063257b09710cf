// SPDX-License-Identifier: GPL-3.0-or-later
// Derived values of the settings: the stack points.
#include "app/Settings.h"

#include <algorithm>
#include <cmath>

TStackPoints ComputeStackPoints(const TSettings& settings, int32_t frameCount) {
  const auto& out = settings.Output;
  const int32_t frames[4] = {out.atFrame1, out.atFrame2, out.atFrame3, out.atFrame4};
  const int32_t percentages[4] = {out.atPercentage1, out.atPercentage2, out.atPercentage3, out.atPercentage4};
  TStackPoints points;
  int32_t largest = 0;
  for (int i = 0; i < 4; ++i) {
    points.F[i] = frames[i] - 1;
    // nearbyint rounds halves to even in the default rounding mode.
    points.P[i] = static_cast<int32_t>(std::nearbyint(percentages[i] / 100.0 * frameCount)) - 1;
    largest = std::max({largest, points.F[i], points.P[i]});
  }
  points.Max = std::clamp(largest, 0, std::max(0, frameCount - 1));
  return points;
}
