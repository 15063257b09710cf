// SPDX-License-Identifier: GPL-3.0-or-later
// Windows bitmap files: header checks and 8-bit (palette index) or 24-bit (B, G, R) pixel rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input/ImageBuffers.h"

// Where the pixels of a bitmap lie in its bytes. PixelFormat is 8 or 24 for uncompressed bitmaps
// of those depths and 0 for every other kind (other depths, compressed, bit fields).
struct TBmpLayout {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitsPerPixel = 0;
  int32_t PixelFormat = 0;
  bool TopDown = false;
  std::size_t PixelOffset = 0;
  std::size_t Stride = 0;  // bytes per stored row, padded to 4
};

// Checks the file and info headers and, for pixel formats 8 and 24, that every row lies inside
// the bytes; raises TCorvaneError for a damaged file.
TBmpLayout ParseBmp(const uint8_t* bytes, std::size_t size);

// Gray: 24-bit as 70 R + 156 G + 30 B, 8-bit as the stored byte × 256. Sizes img to the bitmap.
void BmpToGray(const TBmpLayout& layout, const uint8_t* bytes, TImgWord& img);
// Colour: 24-bit channels × 256, 8-bit the stored byte × 256 in all three planes.
void BmpToRGB(const TBmpLayout& layout, const uint8_t* bytes, TImgWordRGB& img);
