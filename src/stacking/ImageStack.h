// SPDX-License-Identifier: GPL-3.0-or-later
// The accumulation buffer of one stack: planes of {Sum, Weight} cells whose value is Sum / Weight.
#pragma once

#include <cstdint>

#include "input/ImageBuffers.h"

struct TAccumCell {
  float Sum = 0;
  float Weight = 0;  // a cell with Weight <= 0 holds no data
};

using TAAPixelStack = TDoubleArray<TAccumCell>;

// Per-pixel statistics of the sigma-clipping passes.
struct TStackPixel {
  float Value = 0;        // mean of the previous pass
  uint16_t Previous = 0;  // last sample accepted in this pass, 0 = none yet
  int32_t Count = 0;      // sample-to-sample differences summed
  float SumSq = 0;        // squared differences of consecutive accepted samples
  float Sigma = 0;        // noise estimate of the previous pass
};

struct TImageStack {
  bool IsColour = false;  // R, G and B exist
  uint16_t Width = 0;
  uint16_t Height = 0;
  int32_t OriginX = 0;  // crop offsets when the buffer was sized
  int32_t OriginY = 0;
  TDoubleArray<TStackPixel> Pixels;  // only when sized for sigma clipping
  TAAPixelStack Mono;                // gray value, or a luminance proxy of a colour stack
  TAAPixelStack R, G, B;
};
