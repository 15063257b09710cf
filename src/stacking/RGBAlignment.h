// SPDX-License-Identifier: GPL-3.0-or-later
// Aligning a finished colour stack's red and blue planes to its green plane on the sub-pixel level,
// against the colour fringes of atmospheric dispersion.
#pragma once

#include <cstdint>
#include <string>

#include "input/ImageBuffers.h"
#include "stacking/AlignmentPoints.h"

struct TRGBAlignment {
  bool Done = false;   // the planes were measured and resampled
  std::string Status;  // why nothing was done, for the status bar; empty when done
  // Where green's content lies in the red and the blue plane: green at (x, y) is red at (x + RedX, y + RedY).
  double RedX = 0, RedY = 0;
  double BlueX = 0, BlueY = 0;
};

// Measures red, then blue, against green over box (stack pixels) with the frame alignment's shift
// estimate on the planes' relative detail (the colours' broad differences left out), and replaces the stack's planes by aligned ones: every R, G and B cell becomes
// (value, Weight 1), red and blue resampled by their offsets, a two-pixel frame of red and blue 0, and
// Mono cleared. pointCount is the number of alignment points: none, or the list's limit or more, is
// refused. A gray stack is left alone.
TRGBAlignment AlignRGB(TImageStack& stack, const TRect& box, int32_t pointCount);

// The smallest rectangle holding every point's Box, in stack pixels: the coordinates times scaleFactor.
TRect UnionOfPointBoxes(const TAPList& points, int32_t scaleFactor);

// The plane's value at (x, y) by Catmull-Rom (real coefficients), rows first, each row result rounded
// to an integer, the result rounded half to even and clamped to 0 … 65535. 0 where the four-by-four
// neighbourhood would reach the picture's two outermost pixels.
uint16_t FloatBicubic(const TImgSingle& plane, double y, double x);
