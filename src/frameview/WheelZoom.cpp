// SPDX-License-Identifier: GPL-3.0-or-later
// The wheel zoom's steps and its anchor arithmetic.
#include "frameview/WheelZoom.h"

#include <algorithm>
#include <cstdlib>

int32_t TWheelSteps::Take(int32_t angle) {
  // A turn the other way drops what was pending: half a notch in and half out is no zoom.
  if ((Pending > 0 && angle < 0) || (Pending < 0 && angle > 0)) Pending = 0;
  Pending += angle;
  const int32_t steps = Pending / kWheelNotch;  // towards zero: what is left waits for more
  Pending -= steps * kWheelNotch;
  return steps;
}

TZoom WheelZoomed(TZoom zoom, int32_t steps) {
  const int64_t tenths = static_cast<int64_t>(zoom.Valid().Tenths) + steps;
  return TZoom{static_cast<int32_t>(std::clamp<int64_t>(tenths, 1, 20))}.Valid();
}

int32_t AnchoredScroll(int32_t scroll, int32_t pointer, TZoom before, TZoom after, int32_t imageSize,
                       int32_t viewSize) {
  before = before.Valid();
  after = after.Valid();
  // The display pixel under the pointer, scaled as the image is, to the nearest.
  const int64_t under = static_cast<int64_t>(scroll) + pointer;
  const int64_t scaled = (2 * under * after.Tenths + before.Tenths) / (2 * before.Tenths);
  const int64_t most = std::max<int64_t>(0, static_cast<int64_t>(imageSize) - viewSize);
  return static_cast<int32_t>(std::clamp<int64_t>(scaled - pointer, 0, most));
}
