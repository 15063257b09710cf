// SPDX-License-Identifier: GPL-3.0-or-later
// Field derotation: the turn of the field during a recording on an altitude-azimuth mount, the
// angle each frame is turned back by, and the rotation of a frame about its centre.
#pragma once

#include <cstdint>
#include <optional>

#include "experimental/ExperimentalSettings.h"
#include "input/ImageBuffers.h"

// Derotation turns frames only when it is switched on and a rotation is set.
bool FieldDerotationInEffect(const TAltAzSettings& settings);

// The angle in degrees that frame `frame` of `frameCount` is turned by (RotateFrame, no
// translation): −(F + (L − F) / N × k) / 100 with F and L the first and last frame's rotation in
// hundredths of a degree. Raises TCorvaneError for a frame outside 0 … frameCount − 1.
double FieldRotationAngle(const TAltAzSettings& settings, int32_t frame, int32_t frameCount);

// The last frame's rotation in degrees, estimated from the first frame's and the observing values:
// rotFirst + cos(latitude) × cos(azimuth) / cos(altitude) × 15.04106858 / 3600 × duration. Empty
// when the estimate cannot be made (a value that is not a number, an altitude of ±90° or beyond)
// or falls outside ±360°; the caller then keeps its value.
std::optional<double> EstimateLastFrameRotation(double rotFirst, const TAltAzSettings& observing);

// Turns the picture in place by theta degrees about its centre (W / 2, H / 2) and shifts it by
// (dx, dy): every pixel takes the bicubic sample of the old picture at its rotated position, 0 where
// that lies within two pixels of the border or outside. The angle is resolved to 0.01° first.
// Raises TCorvaneError, before changing anything, for an angle that does not round to one within
// ±360°, a value that is not a number, or a non-empty picture smaller than 5 × 5 pixels; an empty
// picture stays as it is.
void RotateFrame(TImgWord& picture, double theta, double dx, double dy);
