// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's overlays: the anchor box and its texts, the usable area, the points' boxes and
// centres, and the crop-centre marks, at the zoom.
#include <gtest/gtest.h>

#include "FrameViewFixtures.h"
#include "frameview/ViewOverlays.h"

namespace {

TAPList PointsWithBoxes(const std::vector<TRect>& boxes) {
  TAPList list;
  for (const TRect& box : boxes) {
    list.APs.emplace_back();
    list.APs.back().Box = box;
  }
  list.APCount = static_cast<int32_t>(boxes.size());
  return list;
}

TOverlayScene Scene(int32_t outputWidth, int32_t outputHeight) {
  TOverlayScene scene;
  scene.Context.OutputWidth = outputWidth;
  scene.Context.OutputHeight = outputHeight;
  return scene;
}

TDisplayImage BlankDisplay(int32_t width, int32_t height) {
  TDisplayImage image;
  FillImage(image, width, height, kBlack);
  return image;
}

TEST(ViewOverlays, AnchorBoxIsCentredInUnitsOfFourWithDividedHalfSizes) {
  struct TCase {
    TAnchorPlacement anchor;
    int32_t width, height;
    TRect box;
  } cases[] = {
      {{0, 0, 8}, 400, 300, {150, 113, 250, 187}},  // half sizes 50, 37
      {{5, -3, 8}, 400, 300, {170, 101, 270, 175}},
      {{0, 0, 1}, 800, 200, {80, -100, 720, 300}},  // the half width at most 320
      {{0, 0, 0}, 100, 100, {-50, -50, 150, 150}},  // a divisor below 1 counts as 1
  };
  for (const TCase& c : cases) {
    const TRect box = AnchorBox(c.anchor, c.width, c.height);
    EXPECT_EQ(box.Left, c.box.Left);
    EXPECT_EQ(box.Top, c.box.Top);
    EXPECT_EQ(box.Right, c.box.Right);
    EXPECT_EQ(box.Bottom, c.box.Bottom);
  }
}

TEST(ViewOverlays, PlanetModeMarksTheCentreAndTheCropOffsetAtHalfZoom) {
  const TAPList none;
  TOverlayScene scene = Scene(400, 300);
  scene.CropOffsetX = -20;
  scene.CropOffsetY = 10;
  TDisplayImage display = BlankDisplay(200, 150);
  EXPECT_TRUE(DrawOverlays(display, none, scene, TZoom{5}, false).empty());
  // A white plus of half-size 6 at (200, 150): display (100, 75), arms from ToScreen(194) = 97 to
  // ToScreen(206) = 103; a yellow one of half-size 4 at (220, 140): display (110, 70), arms 108 … 112.
  ExpectPixels(display, {{97, 75, kWhite},
                         {103, 75, kWhite},
                         {100, 72, kWhite},
                         {104, 75, kBlack},
                         {108, 70, kYellow},
                         {112, 70, kYellow},
                         {110, 68, kYellow},
                         {113, 70, kBlack}});
  // Not in planet mode: no marks.
  scene.PlanetMode = false;
  display = BlankDisplay(200, 150);
  DrawOverlays(display, none, scene, TZoom{5}, false);
  EXPECT_EQ(PixelAt(display, 100, 75), kBlack);
}

TEST(ViewOverlays, LaterPointsAreBrighterAndEveryCentreHasARedX) {
  const TAPList points = PointsWithBoxes({{20, 20, 60, 60}, {100, 20, 140, 60}});
  TOverlayScene scene = Scene(200, 100);
  scene.PlanetMode = false;
  TDisplayImage display = BlankDisplay(200, 100);
  DrawOverlays(display, points, scene, TZoom{10}, false);
  EXPECT_EQ(PixelAt(display, 40, 20), (TRgb{0, 196, 196}));  // 200 / sqrt 2 = 141.4, + 55
  EXPECT_EQ(PixelAt(display, 20, 40), (TRgb{0, 196, 196}));
  EXPECT_EQ(PixelAt(display, 120, 60), (TRgb{0, 255, 255}));  // the last added
  // X of half-size 1, pen 2, at (40, 40): the diagonals from (39, 39) to (41, 41) and two wide.
  for (auto [x, y] :
       std::vector<std::pair<int32_t, int32_t>>{{39, 39}, {40, 40}, {41, 41}, {42, 42}, {41, 39}, {39, 41}}) {
    EXPECT_EQ(PixelAt(display, x, y), kRed) << x << ", " << y;
  }
  EXPECT_EQ(PixelAt(display, 43, 40), kBlack);
}

TEST(ViewOverlays, SurfaceModeShowsTheAnchorUntilStabilisedAndTheUsableAreaAfter) {
  const TAPList points = PointsWithBoxes({{30, 30, 50, 50}});
  TOverlayScene scene = Scene(400, 300);
  scene.Context.SurfaceMode = true;
  scene.PlanetMode = false;
  TDisplayImage display = BlankDisplay(400, 300);
  std::vector<TTextItem> texts = DrawOverlays(display, points, scene, TZoom{10}, false);
  EXPECT_EQ(PixelAt(display, 150, 150), kAnchorColour);  // the anchor box 150 … 250 × 113 … 187
  EXPECT_EQ(PixelAt(display, 200, 113), kAnchorColour);
  EXPECT_EQ(PixelAt(display, 204, 154), kAnchorColour);  // its X of half-size 4
  EXPECT_EQ(PixelAt(display, 30, 40), (TRgb{0, 255, 255}));
  const std::vector<TTextItem> expected{{150, 113, kAnchorColour, {}, "image stabilization anchor"},
                                        {150, 125, kAnchorColour, {}, "(ctrl+click to set)"}};
  EXPECT_EQ(texts, expected);
  // At half zoom the hint is a line of 12 display pixels lower, ceil(12 / 0.5) = 24 output pixels.
  display = BlankDisplay(200, 150);
  texts = DrawOverlays(display, points, scene, TZoom{5}, false);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1].Y, (113 + 24) / 2);
  // At 70 %, ceil(12 / 0.7) = 18.
  texts = DrawOverlays(display, points, scene, TZoom{7}, false);
  EXPECT_EQ(texts[1].Y, (113 + 18) * 7 / 10);
  // anchorOnly: the anchor without its hint, and nothing else.
  display = BlankDisplay(400, 300);
  texts = DrawOverlays(display, points, scene, TZoom{10}, true);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(PixelAt(display, 150, 150), kAnchorColour);
  EXPECT_EQ(PixelAt(display, 30, 40), kBlack);
  // After stabilisation: no anchor, the usable area in red.
  scene.Context.SurfaceStabilised = true;
  scene.Context.SharedWidth = 400;
  scene.Context.SharedHeight = 300;
  display = BlankDisplay(400, 300);
  EXPECT_TRUE(DrawOverlays(display, points, scene, TZoom{10}, false).empty());
  const TRect usable = UsableArea(scene.Context, 0);
  EXPECT_EQ(PixelAt(display, usable.Left, 150), kRed);
  EXPECT_EQ(PixelAt(display, 200, usable.Bottom), kRed);
  EXPECT_EQ(PixelAt(display, 150, 150), kBlack);
}

}  // namespace
