// SPDX-License-Identifier: GPL-3.0-or-later
// Adding one frame's pixels to one alignment point's stack: the gray kernel with its sigma
// passes and the RGB kernel.
#pragma once

#include <cstdint>

#include "input/ImageBuffers.h"
#include "stacking/AlignmentPoints.h"

// Adds pixels x0 … x1 (inclusive) of a row to their cells: each pixel to Sum, and 1 to Weight
// unless it is 0 (missing data).
void AddRowToCells(const uint16_t* src, TAccumCell* cells, int32_t x0, int32_t x1);

// Adds the crop's pixels of the point's stack box, moved by the point's shift rounded to whole
// pixels, to the stack. threshold: 0 plain; 0.5 first sigma pass (also gathers statistics);
// above 0.6 a clipping pass that takes a sample only within threshold × sigma of the last mean.
// Crop pixels of 0 are missing data and never count.
void StackMono(TImageStack& stack, const TRect& stackBox, const TImgWord& crop, double shiftX, double shiftY,
               float threshold);
// The same for the stack's rows first … end − 1 alone: a large stack taken a band of rows at a time
// for several frames stays in the processor's cache from one frame to the next.
void StackMonoRows(TImageStack& stack, const TRect& stackBox, const TImgWord& crop, double shiftX,
                   double shiftY, float threshold, int32_t first, int32_t end);

// Where a crop lies in the full frame: crop pixel (x, y) is frame pixel
// (CentreX + CropOffsetX − Width/2 + x, CentreY + CropOffsetY − Height/2 + y).
struct TCropPlacement {
  int32_t CentreX = 0;  // the frame's centre, rounded
  int32_t CentreY = 0;
  int32_t CropOffsetX = 0;
  int32_t CropOffsetY = 0;
  int32_t OutputWidth = 0;
  int32_t OutputHeight = 0;
};

// Adds the full colour frame's pixels around the point's stack box to the R, G, B planes, each at
// its sub-pixel target scaled by scaleFactor (weighted sub-positions for a factor of 3).
void StackRGB(TImageStack& stack, const TRect& stackBox, const TImgWordRGB& frame, const TCropPlacement& placement,
              double shiftX, double shiftY, int32_t scaleFactor);
