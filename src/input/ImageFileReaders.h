// SPDX-License-Identifier: GPL-3.0-or-later
// TIFF, PNG and JPEG still images loaded with libtiff, libpng and libjpeg, and turned into 16-bit frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/ImageBuffers.h"

// Largest still image accepted, checked before anything is sized from a file's header.
inline constexpr int32_t kMaxStillImageSide = 65535;
inline constexpr int64_t kMaxStillImagePixels = int64_t{1} << 27;

// What the samples of a loaded image mean.
enum class TStillFormat {
  Gray,     // one gray sample per pixel (and maybe alpha)
  Palette,  // palette image, expanded to 8-bit R, G, B
  Colour,   // R, G, B (and maybe alpha)
};

// A decoded still image: interleaved samples, rows top to bottom. 8-bit samples live in Samples8,
// deeper ones (16-bit, and floating point scaled to 0..65535) in Samples16. Reused from file to file.
struct TStillImage {
  int32_t Width = 0;
  int32_t Height = 0;
  TStillFormat Format = TStillFormat::Gray;
  int32_t Channels = 0;  // samples stored per pixel, alpha included
  int32_t Bits = 8;      // 8 or 16
  bool HasAlpha = false;
  std::vector<uint8_t> Samples8;
  std::vector<uint16_t> Samples16;
  // Floating-point samples that were NaN or infinite, read as 0 or full scale.
  std::size_t NonFiniteSamples = 0;
  // Scratch of the decoders, kept to avoid sizing it for every file.
  std::vector<uint8_t> Scratch;
  std::vector<uint8_t*> Rows;
};

// Loads a ".tif", ".tiff", ".png", ".jpg" or ".jpeg" file (by its extension). False with a reason
// when the file is missing, empty, damaged, of a kind the loaders do not read, larger than the
// limits, or when its header promises more pixels than the file can hold.
bool LoadStillImage(const std::string& fileName, TStillImage& image, std::string& reason);

// Colour images (8 or 16 bits RGB with or without alpha, floating point RGB) get a colour test;
// gray and palette images get a Bayer test.
bool IsColourStillImage(const TStillImage& image);

// 16-bit gray: 8-bit samples × 256, colour as 0.299 R + 0.587 G + 0.114 B of the 16-bit values.
void StillImageToGray(const TStillImage& image, TImgWord& img);

// 16-bit colour: 8-bit RGB without alpha as 256 × v + 255, with alpha as 256 × v, deeper samples as
// they are. False for gray and palette images.
bool StillImageToRGB(const TStillImage& image, TImgWordRGB& img);

// 0.299 R + 0.587 G + 0.114 B of 16-bit values, exactly in thousandths, rounded with ties to even.
inline uint16_t Luminance16(uint32_t r, uint32_t g, uint32_t b) {
  const uint32_t sum = 299 * r + 587 * g + 114 * b;
  const uint32_t whole = sum / 1000, rest = sum % 1000;
  return static_cast<uint16_t>(whole + (rest > 500 || (rest == 500 && (whole & 1))));
}
