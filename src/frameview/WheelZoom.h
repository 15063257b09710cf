// SPDX-License-Identifier: GPL-3.0-or-later
// Zooming the frame view with the mouse wheel: the track bar's steps for a wheel turn and the scroll
// position that keeps the image point under the pointer where it is.
#pragma once

#include <cstdint>

#include "frameview/Zoom.h"

// A mouse wheel notch turns by 120 (eighths of a degree); touchpads send parts of one.
inline constexpr int32_t kWheelNotch = 120;

// The wheel's turns as track-bar steps: one step a notch, parts kept until they make a notch.
struct TWheelSteps {
  int32_t Pending = 0;
  // angle: the turn away from the user positive (zoom in). Returns the whole steps now due.
  int32_t Take(int32_t angle);
};

// The zoom after steps of the wheel, within the track bar's range.
TZoom WheelZoomed(TZoom zoom, int32_t steps);

// Along one axis: the scroll position (the image pixel at the view's left or top edge) after the
// zoom went from `before` to `after`, with `pointer` the pointer's place in the view, so that the
// image point under it stays under it. Within 0 … imageSize − viewSize (the new image's size and
// the view's), where the image cannot follow further.
int32_t AnchoredScroll(int32_t scroll, int32_t pointer, TZoom before, TZoom after, int32_t imageSize,
                       int32_t viewSize);
