// SPDX-License-Identifier: GPL-3.0-or-later
// The automatic point grid: spacing, brightness limits and the limb tests.
#include "stacking/APGrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace {

TDisplayImage Uniform(int w, int h, uint8_t green) {
  TDisplayImage image;
  image.Width = w;
  image.Height = h;
  image.Rgb.assign(static_cast<std::size_t>(w) * h * 3, green);
  return image;
}

TAPContext Surface(int w, int h) {
  TAPContext c;
  c.OutputWidth = w;
  c.OutputHeight = h;
  c.SurfaceMode = true;
  return c;
}

TEST(APGrid, UniformSurfaceGridSpacing) {
  TAPList list;
  TGridSettings g;
  g.SurfaceMode = true;
  const int added = PlaceAPGrid(list, Surface(400, 300), Uniform(400, 300, 100), g);
  ASSERT_GT(added, 4);
  auto centre = [&](int slot) {
    const TRect& b = list.APs[slot].Box;
    return std::pair{(b.Left + b.Right) / 2, (b.Top + b.Bottom) / 2};
  };
  // The first candidates from (51, 51) on straddle the darker border of the usable area; the first
  // accepted point starts the grid, and the next one in its row lies one step (42) further right.
  const auto [x1, y1] = centre(1);
  EXPECT_GE(y1, 51);
  EXPECT_EQ(centre(2), (std::pair{x1 + 42, y1}));
  // The next full row lies 37 lower, shifted by about half a step.
  int leftmost = 1000;
  for (int s = 1; s <= list.APCount; ++s) {
    if (centre(s).second == y1 + 37) leftmost = std::min(leftmost, centre(s).first);
  }
  EXPECT_NEAR(leftmost, x1 + 21, 1);
  EXPECT_FALSE(list.UserPlacedAPs);
}

// A large picture takes long enough that the windows must get their events meanwhile; the points
// are the same either way.
TEST(APGrid, PollsBetweenBandsOfRowsAndPlacesTheSamePoints) {
  TGridSettings g;
  g.SurfaceMode = true;
  TAPList quiet, polled;
  const int added = PlaceAPGrid(quiet, Surface(400, 300), Uniform(400, 300, 100), g);
  int polls = 0;
  EXPECT_EQ(PlaceAPGrid(polled, Surface(400, 300), Uniform(400, 300, 100), g, [&polls] { ++polls; }), added);
  EXPECT_GE(polls, 6);  // both passes over about 300 rows, every 64 rows
  ASSERT_EQ(polled.APCount, quiet.APCount);
  for (int slot = 1; slot <= quiet.APCount; ++slot) {
    const TRect &a = polled.APs[slot].Box, &b = quiet.APs[slot].Box;
    EXPECT_EQ(std::tie(a.Left, a.Top, a.Right, a.Bottom), std::tie(b.Left, b.Top, b.Right, b.Bottom)) << slot;
  }
}

TEST(APGrid, SaturatedOrDarkPicturesGetNoPoints) {
  TAPList list;
  TGridSettings g;
  EXPECT_EQ(PlaceAPGrid(list, Surface(300, 300), Uniform(300, 300, 250), g), 0);
  EXPECT_EQ(PlaceAPGrid(list, Surface(300, 300), Uniform(300, 300, 20), g), 0);
  EXPECT_EQ(list.APCount, 0);
}

TEST(APGrid, PlanetLimbRejectsPointsUnlessCloseToEdge) {
  // A disc of radius 100 on black in a 300 × 300 picture.
  TDisplayImage image = Uniform(300, 300, 0);
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 300; ++x) {
      if (std::hypot(x - 150, y - 150) < 100) image.Pixel(x, y)[1] = 120;
    }
  }
  TAPContext planet;
  planet.OutputWidth = planet.OutputHeight = 300;
  TGridSettings g;
  g.Size = 40;
  TAPList strict;
  PlaceAPGrid(strict, planet, image, g);
  ASSERT_GT(strict.APCount, 0);
  for (int s = 1; s <= strict.APCount; ++s) {
    const TRect& b = strict.APs[s].Box;
    // Every point lies mostly on the disc: less than a quarter of its square is dark (judged on a
    // 3 × 3 mean, which widens the disc by a pixel; a third is safe to assert on the disc itself).
    int dark = 0, bright = 0;
    for (int y = b.Top; y <= b.Bottom; ++y) {
      for (int x = b.Left; x <= b.Right; ++x) (std::hypot(x - 150, y - 150) < 100 ? bright : dark) += 1;
    }
    EXPECT_LT(2 * dark, bright) << s;
  }
  TAPList relaxed;
  g.EdgeRule = false;
  PlaceAPGrid(relaxed, planet, image, g);
  EXPECT_GT(relaxed.APCount, strict.APCount);
}

TEST(AcceptAPPosition, RingAcrossTheLimbIsRejected) {
  // Left half bright: a point on the boundary sees half its ring dark.
  const int W = 200, H = 200;
  std::vector<uint8_t> bright(W * H, 0);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < 100; ++x) bright[y * W + x] = 1;
  }
  EXPECT_TRUE(AcceptAPPosition(bright, W, H, 50, 100, 40, true, true));
  EXPECT_FALSE(AcceptAPPosition(bright, W, H, 100, 100, 40, true, false));   // ring test alone
  EXPECT_FALSE(AcceptAPPosition(bright, W, H, 95, 100, 40, false, true));    // square test alone
  EXPECT_TRUE(AcceptAPPosition(bright, W, H, 95, 100, 40, false, false));
}

}  // namespace
