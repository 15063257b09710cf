// SPDX-License-Identifier: GPL-3.0-or-later
// Where the windows open: remembered places kept only where a screen shows them.
#include "app/WindowPlaces.h"

#include <gtest/gtest.h>

// The two windows are judged separately: a main window sent back to 0, 0 does not move a frame
// view that is still visible. A frame view that cannot stay goes to 1010, 0, which is 1000 + 10,
// wherever the main window is.
TEST(WindowPlaces, RememberedPlacesStayOnlyWhereAScreenShowsThem) {
  const std::vector<TWorkArea> oneScreen{{0, 0, 1920, 1040}};
  // Areas are left, top, right, bottom. The second begins where the first ends, so a frame view at
  // 2500 shows on it alone.
  const std::vector<TWorkArea> twoScreens{{0, 0, 1920, 1040}, {1920, 0, 3840, 1040}};
  const struct {
    const char* what;
    int32_t mainLeft, mainTop, frameLeft, frameTop;
    std::vector<TWorkArea> areas;
    TWindowPlaces expected;
  } cases[] = {
      {"both on the screen", 100, 50, 900, 60, oneScreen, {100, 50, 900, 60}},
      {"main too far right for its buttons", 1700, 50, 900, 60, oneScreen, {0, 0, 900, 60}},
      {"main too low for its height", 100, 900, 900, 60, oneScreen, {0, 0, 900, 60}},
      {"main above the screen", 100, -10, 900, 60, oneScreen, {0, 0, 900, 60}},
      {"frame view on a screen that is gone", 100, 50, 2500, 60, oneScreen, {100, 50, 1010, 0}},
      {"frame view on the second screen", 100, 50, 2500, 60, twoScreens, {100, 50, 2500, 60}},
      {"frame view never placed: beside the main window", 100, 50, kBesideMainWindow, kBesideMainWindow, oneScreen,
       {100, 50, 1110, 50}},
      {"no screen at all", 100, 50, 900, 60, {}, {0, 0, 1010, 0}},
  };
  for (const auto& c : cases) {
    TSettings settings;
    settings.Position.main_left = c.mainLeft;
    settings.Position.main_top = c.mainTop;
    settings.Position.frame_left = c.frameLeft;
    settings.Position.frame_top = c.frameTop;
    // A frame view never placed builds on the main window's place and the 1000 passed here: 100 +
    // 1000 + 10 = 1110, with the same top, 50.
    const TWindowPlaces places = PlaceWindows(settings, 1000, c.areas);
    EXPECT_EQ(places.MainLeft, c.expected.MainLeft) << c.what;
    EXPECT_EQ(places.MainTop, c.expected.MainTop) << c.what;
    EXPECT_EQ(places.FrameLeft, c.expected.FrameLeft) << c.what;
    EXPECT_EQ(places.FrameTop, c.expected.FrameTop) << c.what;
  }
}
