// SPDX-License-Identifier: GPL-3.0-or-later
// Stacking onto a finer grid than the frames': the drop kernel (drizzle, and raw Bayer recordings
// at any factor) and the 2.0× resample kernel.
#pragma once

#include <array>
#include <cstdint>

#include "input/ImageBuffers.h"
#include "stacking/AlignmentPoints.h"
#include "stacking/StackingKernels.h"

// One output cell that a dropped pixel touches, relative to the pixel's base cell, and its share.
struct TFootprintEntry {
  int32_t Dx = 0;
  int32_t Dy = 0;
  float Weight = 0;
};

// The cells one drop touches, rows top to bottom and left to right within a row. The shares are the
// overlapping areas, not normalised.
struct TFootprint {
  int32_t Count = 0;
  std::array<TFootprintEntry, 49> Entries;
};

// The drop of an n-cell pixel scaled by dropScale, placed by the fractional part of the shift (in
// 32-bit floats, as the weights must come out bit for bit the same everywhere).
TFootprint Footprint(int32_t n, float dropScale, float shiftX, float shiftY);

// The footprint the drop kernel uses for a colour mode and scale factor: gray drizzle a small
// drop, raw Bayer a drop wide enough to close the gaps of its sparse colour grids. The shift is in
// target cells (the frame's shift times the scale factor).
TFootprint DropFootprint(int32_t scaleFactor, int32_t colourMode, float shiftX, float shiftY);

// Adds the crop's pixels around the point's stack box to the stack, each spread by the drop
// footprint from its base cell (c − stackBox.Left) × F + round(−shiftX × F) (rows likewise), the
// footprint placed by the fraction of shiftX × F: the drop's centre is the pixel's true position.
// Every sample goes to Mono; for raw Bayer (colourMode 8 … 11) to the R, G or B plane its position
// in the full frame gives (placement) instead, as the sharpness maps derive a colour stack's Mono
// from its colour planes (Mono only when the stack has no colour planes). The shift is taken as 32-bit floats. Crop pixels
// of 0 are missing data and never count.
void DropKernel(TImageStack& stack, const TRect& stackBox, const TImgWord& crop, const TCropPlacement& placement,
                double shiftX, double shiftY, int32_t scaleFactor, int32_t colourMode);

// The 2.0× kernel for gray recordings: every nonzero crop pixel two or more pixels off the crop's
// border gives 2 × 2 bicubic samples at half-pixel steps, each of weight 1, to Mono.
void ResampleKernel(TImageStack& stack, const TRect& stackBox, const TImgWord& crop, double shiftX, double shiftY);
