// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's display scale and its conversions between output-window and display pixels.
#pragma once

#include <cstdint>

// The display scale as the zoom track bar holds it, in tenths (1 … 20): whole numbers keep
// ToScreen exact, where 0.7 as a float would make ToScreen(10) = 6.
struct TZoom {
  int32_t Tenths = 10;
  // The scale within the track bar's range.
  TZoom Valid() const;
  // floor(Zoom × v): an output-window coordinate as a display pixel.
  int32_t ToScreen(int32_t v) const;
  // A display pixel as an output-window coordinate: v / Zoom to the nearest, ties to even.
  int32_t FromScreen(int32_t v) const;
};
