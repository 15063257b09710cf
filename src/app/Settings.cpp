// SPDX-License-Identifier: GPL-3.0-or-later
// Derived values of the settings: the stack sizes.
#include "app/Settings.h"

#include <algorithm>
#include <cmath>

TStackPlan ComputeStackPlan(const TSettings& settings, int32_t frameCount) {
  const auto [frames, percentages] = StackSizeFields(settings.Output);
  TStackPlan plan;
  int32_t largest = 0;
  std::vector<TStackSize> byPercentage;
  for (int i = 0; i < 4; ++i) {
    const int32_t f = *frames[i] - 1;
    // nearbyint rounds halves to even in the default rounding mode.
    const int32_t p = static_cast<int32_t>(std::nearbyint(*percentages[i] / 100.0 * frameCount)) - 1;
    largest = std::max({largest, f, p});
    if (f > 0 && f < frameCount) plan.Sizes.push_back(TStackSize{f + 1, "CV_f" + std::to_string(*frames[i])});
    if (p > 0 && p < frameCount) byPercentage.push_back(TStackSize{p + 1, "CV_p" + std::to_string(*percentages[i])});
  }
  plan.Sizes.insert(plan.Sizes.end(), byPercentage.begin(), byPercentage.end());
  plan.LastPosition = std::clamp(largest, 0, std::max(0, frameCount - 1));
  return plan;
}
