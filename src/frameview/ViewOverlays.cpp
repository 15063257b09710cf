// SPDX-License-Identifier: GPL-3.0-or-later
// Drawing the frame view's overlays.
#include "frameview/ViewOverlays.h"

#include <algorithm>
#include <cmath>

#include "base/Rounding.h"

TRect AnchorBox(const TAnchorPlacement& anchor, int32_t outputWidth, int32_t outputHeight) {
  // A divisor of 0 or less counts as 1, which keeps the divisions below defined.
  const int32_t divisor = std::max(1, anchor.AnchorDivisor);
  // Anchor offsets move the box in steps of 4 output pixels from the middle: at width 640, AnchorX
  // = 10 puts the centre at 360.
  const int32_t cx = outputWidth / 2 + 4 * anchor.AnchorX, cy = outputHeight / 2 + 4 * anchor.AnchorY;
  // The quotient is half a side, so divisor 4 at width 640 gives a box 320 wide. The cap of 320
  // limits a box to 640 across.
  const int32_t halfWidth = std::min(outputWidth / divisor, 320),
                halfHeight = std::min(outputHeight / divisor, 320);
  return TRect{cx - halfWidth, cy - halfHeight, cx + halfWidth, cy + halfHeight};
}

std::vector<TTextItem> DrawOverlays(TDisplayImage& target, const TAPList& list, const TOverlayScene& scene,
                                    TZoom zoom, bool anchorOnly) {
  std::vector<TTextItem> texts;
  const TAPContext& c = scene.Context;
  // The anchor shows only until the surface is stabilised; after that the usable area's red
  // outline takes its place.
  if (c.SurfaceMode && !c.SurfaceStabilised) {
    const TRect box = AnchorBox(scene.Anchor, c.OutputWidth, c.OutputHeight);
    DrawOutline(target, box, {kAnchorColour, 1}, zoom);
    DrawXMark(target, (box.Left + box.Right) / 2, (box.Top + box.Bottom) / 2, 4, {kAnchorColour, 2}, zoom);
    const int32_t x = zoom.ToScreen(box.Left);
    texts.push_back(TTextItem{x, zoom.ToScreen(box.Top), kAnchorColour, {}, "image stabilization anchor"});
    if (!anchorOnly) {
      // One text line lower: 12 display pixels, ceil(12 / Zoom) output pixels.
      const int32_t tenths = zoom.Valid().Tenths, line = (120 + tenths - 1) / tenths;
      texts.push_back(TTextItem{x, zoom.ToScreen(box.Top + line), kAnchorColour, {}, "(ctrl+click to set)"});
    }
  }
  if (anchorOnly) return texts;
  if (c.SurfaceMode && c.SurfaceStabilised) DrawOutline(target, UsableArea(c, 0), {kRed, 1}, zoom);
  // Points are numbered from 1, so entry 0 of APs is skipped and the last usable index is size −
  // 1. An empty list gives −1 and the loop does not run.
  const int32_t count = std::min<int32_t>(list.APCount, static_cast<int32_t>(list.APs.size()) - 1);
  // Brightness falls with the root of the distance from the newest point: of four points, the
  // first gets 200 / 2 + 55 = 155.
  for (int32_t i = 1; i <= count; ++i) {
    // The later a point was added, the brighter its box: the last one is (0, 255, 255).
    const auto shade = static_cast<uint8_t>(RoundHalfEven(200 / std::sqrt(count - i + 1.0)) + 55);
    const TRect& box = list.APs[i].Box;
    DrawOutline(target, box, {TRgb{0, shade, shade}, 1}, zoom);
    DrawXMark(target, (box.Left + box.Right) / 2, (box.Top + box.Bottom) / 2, 1, {kRed, 2}, zoom);
  }
  if (scene.PlanetMode) {
    const int32_t cx = c.OutputWidth / 2, cy = c.OutputHeight / 2;
    DrawPlusMark(target, cx, cy, 6, {kWhite, 1}, zoom);
    // The crop offset moves the output window, so the uncropped centre appears shifted the
    // opposite way: an offset of 10 puts the yellow mark 10 output pixels left of the white one.
    DrawPlusMark(target, cx - scene.CropOffsetX, cy - scene.CropOffsetY, 4, {kYellow, 1}, zoom);
  }
  return texts;
}
