// SPDX-License-Identifier: GPL-3.0-or-later
// What the frame view draws over the picture: the surface stabilisation anchor, the usable area,
// the alignment points and the crop-centre marks.
#pragma once

#include <cstdint>
#include <vector>

#include "frameview/PenDrawing.h"
#include "frameview/Zoom.h"
#include "stacking/AlignmentPoints.h"

inline constexpr TRgb kAnchorColour{0, 200, 50};

// Where surface stabilisation tracks the recording: AnchorX, AnchorY in units of 4 pixels from the
// output window's centre, the half sizes the window's sizes divided by AnchorDivisor (at most 320).
struct TAnchorPlacement {
  int32_t AnchorX = 0;
  int32_t AnchorY = 0;
  int32_t AnchorDivisor = 8;
};
TRect AnchorBox(const TAnchorPlacement& anchor, int32_t outputWidth, int32_t outputHeight);

struct TOverlayScene {
  TAPContext Context;  // output size, surface mode and stabilisation, the shared area
  bool PlanetMode = true;
  TAnchorPlacement Anchor;
  int32_t CropOffsetX = 0;
  int32_t CropOffsetY = 0;
};

// Draws the overlays into the display image at the zoom and gives back the texts that go with them.
// With anchorOnly only the anchor is drawn, and without its hint.
std::vector<TTextItem> DrawOverlays(TDisplayImage& target, const TAPList& points, const TOverlayScene& scene,
                                    TZoom zoom, bool anchorOnly);
