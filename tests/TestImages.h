// SPDX-License-Identifier: GPL-3.0-or-later
// Small still-image and FITS fixtures written by the tests themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/ImageBuffers.h"

// 8- or 16-bit PNG; samples interleaved (16-bit ones as native values); colorType is a PNG_COLOR_TYPE_*.
// A palette image takes palette (R, G, B triples) and one index per pixel.
void WritePng(const std::string& path, int width, int height, int colorType, int depth,
              const std::vector<uint16_t>& samples, const std::vector<uint8_t>& palette = {});

// Baseline JPEG, 1 (gray) or 3 (RGB) components, quality 95.
void WriteJpeg(const std::string& path, int width, int height, int components, const std::vector<uint8_t>& samples);

struct TTiffLayout {
  int Width = 0;
  int Height = 0;
  int SamplesPerPixel = 1;
  int BitsPerSample = 8;  // 8, 16, or 32 for float
  int Photometric = 1;    // PHOTOMETRIC_MINISBLACK
  bool Separate = false;  // planar configuration 2
  bool Tiled = false;     // 16 × 16 tiles
};
// Interleaved samples: uint8 values for 8 bits, uint16 for 16, float bit patterns for 32 (see TiffFloats).
void WriteTiff(const std::string& path, const TTiffLayout& layout, const std::vector<double>& samples);
// A palette TIFF (8-bit indices, a colour map of 256 entries scaled from 8-bit R, G, B).
void WritePaletteTiff(const std::string& path, int width, int height, const std::vector<uint8_t>& indices,
                      const std::vector<uint8_t>& palette);

// A PNG whose IHDR claims the given size (8-bit gray), followed by a tiny IDAT and IEND.
std::string PngClaiming(uint32_t width, uint32_t height);

// A bitmap: bitsPerPixel 8 (one index per pixel, gray palette), 24 (B, G, R per pixel) or 32 (B, G, R, A);
// pixels are given top row first and stored bottom-up unless topDown.
std::string BmpBytes(int width, int height, int bitsPerPixel, bool topDown, const std::vector<uint8_t>& pixels);

// One FITS header card padded to 80 characters.
std::string Card(const std::string& text);
// A header of cards closed by END and padded to whole blocks, then data padded to a block.
std::string FitsBytes(const std::vector<std::string>& cards, const std::string& data);
// Big-endian samples of a FITS data unit (bitpix 8, 16, 32 or -32).
std::string FitsData(int bitpix, const std::vector<double>& samples);
// A plain 2-axis FITS image; samples in stored order (bottom row first).
std::string FitsImage(int bitpix, int width, int height, const std::vector<double>& samples);

// A written stack (TIFF or PNG) as a 16-bit gray picture, colour averaged as the loader does;
// an empty picture, with a test failure naming the reason, when it cannot be read.
// A w × h gray picture with every pixel at value.
TImgWord UniformPicture(int32_t w, int32_t h, uint16_t value);

TImgWord ReadStackAsGray(const std::string& path);
