// SPDX-License-Identifier: GPL-3.0-or-later
// Derived values of the settings: the stack sizes.
#include "app/Settings.h"

#include <algorithm>
#include <cmath>

// Turns the four frame counts and four percentages of the output settings into the list of stacks
// to make. Each pass of the loop takes one field of each kind. Sizes from frame counts go straight
// into the plan, while those from percentages wait in a list of their own so that they can be
// appended behind. Requests the recording cannot meet become sorted texts with a reason.
TStackPlan ComputeStackPlan(const TSettings& settings, int32_t frameCount) {
  const auto [frames, percentages] = StackSizeFields(settings.Output);
  TStackPlan plan;
  int32_t largest = 0;
  std::vector<TStackSize> byPercentage;
  for (int i = 0; i < 4; ++i) {
    // f and p are zero-based last positions, one less than the number of frames, so an unused
    // field of 0 gives -1.
    const int32_t f = *frames[i] - 1;
    // nearbyint rounds halves to even in the default rounding mode.
    const int32_t p = static_cast<int32_t>(std::nearbyint(*percentages[i] / 100.0 * frameCount)) - 1;
    largest = std::max({largest, f, p});
    // A size asked for twice is written once; one the recording cannot give is named with why.
    const auto add = [](std::vector<TStackSize>& sizes, int32_t count, const std::string& label) {
      for (const TStackSize& s : sizes) {
        // Sizes are compared by label, not by count: with 200 frames, CV_f100 and CV_p50 are both
        // kept.
        if (s.Label == label) return;
      }
      sizes.push_back(TStackSize{count, label});
    };
    const std::string n = std::to_string(frameCount);
    if (*frames[i] > 0) {
      const std::string label = "CV_f" + std::to_string(*frames[i]);
      if (f > 0 && f < frameCount) {
        add(plan.Sizes, f + 1, label);
      } else if (std::find(plan.LeftOut.begin(), plan.LeftOut.end(), label) == plan.LeftOut.end()) {
        plan.LeftOut.push_back(label + ": " + (f < 1 ? std::string("a stack needs at least 2 frames")
                                                     : "the recording has only " + n + " frames"));
      }
    }
    if (*percentages[i] > 0) {
      const std::string label = "CV_p" + std::to_string(*percentages[i]);
      if (p > 0 && p < frameCount) {
        add(byPercentage, p + 1, label);
      } else {
        plan.LeftOut.push_back(label + ": " + std::to_string(*percentages[i]) + " % of " + n +
                               " frames is less than the 2 frames a stack needs");
      }
    }
  }
  plan.Sizes.insert(plan.Sizes.end(), byPercentage.begin(), byPercentage.end());
  std::sort(plan.LeftOut.begin(), plan.LeftOut.end());
  // unique removes only equal neighbours, so the sort has to come first.
  plan.LeftOut.erase(std::unique(plan.LeftOut.begin(), plan.LeftOut.end()), plan.LeftOut.end());
  // largest also covers sizes that were left out, hence the clamp. The inner max keeps the upper
  // bound from falling below 0 for an empty recording, which clamp does not allow.
  plan.LastPosition = std::clamp(largest, 0, std::max(0, frameCount - 1));
  return plan;
}
