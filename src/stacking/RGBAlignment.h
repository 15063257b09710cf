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
// refused, and so is a box that holds fewer than 8 pixels a side inside the two-pixel frame. A gray
// stack is left alone.
TRGBAlignment AlignRGB(TImageStack& stack, const TRect& box, int32_t pointCount);

// The smallest rectangle holding every point's Box, in stack pixels: the coordinates times scaleFactor.
TRect UnionOfPointBoxes(const TAPList& points, int32_t scaleFactor);

// The plane's value at (x, y) by Catmull-Rom (real coefficients), rows first, each row result rounded
// to an integer, the result rounded half to even and clamped to 0 … 65535. 0 where the four-by-four
// neighbourhood would reach the picture's two outermost pixels.
uint16_t FloatBicubic(const TImgSingle& plane, double y, double x);

// A colour stack holding the picture: every R, G and B cell its value with weight 1.
void StackFromPicture(const TImgWordRGB& picture, TImageStack& stack);

// "RGB Align Image": aligns the planes of one 8- or 16-bit RGB picture over box with pointCount
// points (as AlignRGB), and writes the result as a 16-bit PNG named after the picture with
// "_RGBaligned.png" in place of its extension, into written. A gray picture or a refusal writes
// nothing and says why in Status; raises TCorvaneError when the picture cannot be read or written.
TRGBAlignment AlignRGBImageFile(const std::string& file, const TRect& box, int32_t pointCount, std::string& written);

// The name "RGB Align Image" writes for a picture: its folder and name without extension, then
// "_RGBaligned.png".
std::string RGBAlignedName(const std::string& file);
