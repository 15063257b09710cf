// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's wheel zoom: steps for a turn and the scroll that keeps the point under the pointer.
#include <gtest/gtest.h>

#include "app/WindowToggle.h"
#include "frameview/WheelZoom.h"

TEST(WheelZoom, NotchesAreStepsAndPartsWaitForAWholeOne) {
  const struct {
    std::vector<int32_t> Angles;
    std::vector<int32_t> Steps;
  } cases[] = {
      {{120, 120, -120}, {1, 1, -1}},
      {{240}, {2}},
      {{60, 30, 30, 60}, {0, 0, 1, 0}},  // a touchpad's parts of a notch
      {{60, -60, -60}, {0, 0, -1}},      // turned back: the part in is dropped, not netted
      {{-90, -90}, {0, -1}},
  };
  for (const auto& c : cases) {
    TWheelSteps wheel;
    std::vector<int32_t> steps;
    for (const int32_t angle : c.Angles) steps.push_back(wheel.Take(angle));
    EXPECT_EQ(steps, c.Steps);
  }
}

TEST(WheelZoom, StaysWithinTheTrackBar) {
  const struct {
    int32_t Tenths, Steps, After;
  } cases[] = {{10, 1, 11}, {10, -3, 7}, {19, 5, 20}, {2, -4, 1}, {20, 1, 20}, {1, -1, 1}, {10, 2000000000, 20}};
  for (const auto& c : cases) EXPECT_EQ(WheelZoomed(TZoom{c.Tenths}, c.Steps).Tenths, c.After) << c.Tenths;
}

TEST(WheelZoom, ThePointUnderThePointerStaysUnderItWithinTheScrollRange) {
  const struct {
    int32_t Scroll, Pointer, Before, After, Image, View, Expected;
  } cases[] = {
      // 100 % → 200 %: display pixel 300 (output 300) becomes 600; the pointer at 100 keeps it.
      {200, 100, 10, 20, 1000, 400, 500},
      // and back: 600 → 300, scroll 300 − 100.
      {500, 100, 20, 10, 400, 300, 100},
      // 100 % → 110 %: 250 × 1.1 = 275.
      {0, 250, 10, 11, 880, 300, 25},
      // The image cannot go left of its edge, nor past its end.
      {0, 50, 10, 5, 200, 300, 0},
      {700, 390, 10, 20, 1600, 400, 1600 - 400},
      // 70 % → 80 %: 350 display pixels are output 500, now 400; to the nearest.
      {300, 50, 7, 8, 800, 300, 350},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnchoredScroll(c.Scroll, c.Pointer, TZoom{c.Before}, TZoom{c.After}, c.Image, c.View), c.Expected)
        << c.Scroll << " " << c.Pointer << " " << c.Before << "→" << c.After;
  }
}

TEST(WindowToggle, GoesToTheWorkAreaCornerAndBackUnlessAMoveClearedIt) {
  TWindowToggle toggle;
  EXPECT_EQ(toggle.Toggle({300, 200}, {0, 24}), (TWindowPlace{0, 24}));
  EXPECT_TRUE(toggle.Active);
  EXPECT_EQ(toggle.Toggle({0, 24}, {0, 24}), (TWindowPlace{300, 200}));
  EXPECT_FALSE(toggle.Active);
  // A move in between: the next toggle remembers the new place.
  toggle.Toggle({300, 200}, {0, 24});
  toggle.Clear();
  EXPECT_EQ(toggle.Toggle({50, 60}, {0, 24}), (TWindowPlace{0, 24}));
  EXPECT_EQ(toggle.Toggle({0, 24}, {0, 24}), (TWindowPlace{50, 60}));
}
