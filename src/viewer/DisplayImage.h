// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's picture of a frame before zoom and overlays: the crop mapped to 8 bits per
// channel on a gray work image. The automatic point grid reads it too, so it lives in the engine.
#pragma once

#include <cstdint>
#include <vector>

#include "input/ImageBuffers.h"

// 24-bit picture, three bytes per pixel (R, G, B), rows top to bottom.
struct TDisplayImage {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Rgb;
  uint8_t* Pixel(int32_t x, int32_t y) { return &Rgb[(static_cast<std::size_t>(y) * Width + x) * 3]; }
  uint8_t Green(int32_t x, int32_t y) const { return Rgb[(static_cast<std::size_t>(y) * Width + x) * 3 + 1]; }
};

struct TDisplaySettings {
  int32_t OutputWidth = 0;
  int32_t OutputHeight = 0;
  int32_t DisplayShift = 8;  // display value = min(255, sample >> shift)
  int32_t ColourMode = 0;    // 0 gray, 8 … 11 Bayer (from the crop), 1 RGB (from the full frame)
  int32_t OriginX = 0;       // frame coordinates of the crop's top-left pixel
  int32_t OriginY = 0;
};

// Work image of at least 250 × 250 pixels, gray (128) outside the output window; missing data
// (crop value 0) and RGB pixels outside the frame show dark red.
void RenderWorkImage(const TImgWord* crop, const TImgWordRGB* frame, const TDisplaySettings& settings,
                     TDisplayImage& image);
