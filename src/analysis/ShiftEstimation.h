// SPDX-License-Identifier: GPL-3.0-or-later
// Shift of a rectangle of a frame's crop against the reference: half-resolution search,
// climbing past the search border, full-resolution refinement and sub-pixel fits.
#pragma once

#include <cstdint>

#include "input/ImageBuffers.h"

// A crop binned 2 × 2 with each pixel taken as pixel shr 6; one spare row and column.
struct TSquareFrame {
  int32_t Cols = 0;
  int32_t Rows = 0;
  TDoubleIntegerArray Pixels;  // [Rows][Cols]
  double Mean = 0;
};

void MakeSquare(const TImgWord& crop, TSquareFrame& square);
void DropSquare(TSquareFrame& square);

// Vertex offset of the parabola through the logarithms of three costs (a Gaussian fit);
// Ok only when all three are positive and the middle one is a strict minimum or maximum.
struct TParabolaFit {
  double Offset = 0;
  bool Ok = false;
};
TParabolaFit ParabolaFit(double cm, double c0, double cp);

// Everything one estimate reads. The reference does not change while estimates run.
struct TShiftInputs {
  TRect Box;                         // crop pixels, inclusive
  const TSquareFrame* FrameSquare;   // MakeSquare of the frame's crop
  const TSquareFrame* ReferenceSquare;
  const TImgWord* FrameCrop;         // needed for refinement only
  const TImgWord* ReferenceCrop;
  int32_t OutputWidth = 0;
  int32_t OutputHeight = 0;
};

struct TShiftResult {
  double X = 0;
  double Y = 0;
  int8_t Status = 0;  // 0 success, -1 failed or no sub-pixel fit, -2/-3 refinement failed (coarse fit good/bad)
};

// The reference content at (x, y) lies in the frame at (x + X, y + Y).
TShiftResult EstimateShift(const TShiftInputs& in, bool refine, int32_t radius);

// The two cost functions, exposed for tests and benchmarks: shift (dx, dy) in half-resolution
// cells of the squares, or in crop pixels for the full-resolution cost.
float HalfResolutionCost(const TShiftInputs& in, const TRect& halfBox, double refMean, int32_t dx, int32_t dy);
float FullResolutionCost(const TShiftInputs& in, double refMean, int32_t dx, int32_t dy);
