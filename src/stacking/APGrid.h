// SPDX-License-Identifier: GPL-3.0-or-later
// The automatic alignment-point grid: points over the bright part of the picture, none on dark
// background, saturated areas or across the limb.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "stacking/AlignmentPoints.h"
#include "viewer/DisplayImage.h"

struct TGridSettings {
  int32_t Size = 70;           // point size
  int32_t MinBrightness = 30;  // 8-bit
  bool SurfaceMode = false;    // wider spacing
  bool Replace = true;         // clear the existing points first
  bool RingTest = true;
  bool EdgeRule = true;        // off for "Close to Edge" in planet mode
};

// Places the grid on the work image's green channel; returns the number of points added. poll, if
// given, is called between bands of rows (a 4K picture takes over a tenth of a second).
int32_t PlaceAPGrid(TAPList& list, const TAPContext& context, const TDisplayImage& image,
                    const TGridSettings& settings, const std::function<void()>& poll = {});

// Whether a point of the given size at (x, y) stays off the limb, judged on the bright mask
// (one byte per pixel of a width × height picture).
bool AcceptAPPosition(const std::vector<uint8_t>& bright, int32_t width, int32_t height, int32_t x, int32_t y,
                      int32_t size, bool ringTest, bool edgeRule);
