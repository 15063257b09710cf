// SPDX-License-Identifier: GPL-3.0-or-later
// Scaling of deep samples into 16 bits and the state the readers share for it.
#pragma once

#include <cstdint>

// How deep data are brought into 0..65535. Owned by the recording container and
// changed only inside frame reads (under RecordingLock) or from the main thread.
struct TScalingState {
  float Factor = 1.0f;
  float Peak = 0.0f;
  int32_t Shift = 0;
  bool AutoScalePending = true;
  bool AutoMode = true;
  int32_t SerManualFactor = 0;
  int32_t SerAutoFactor = 0;
};

// Minimum and maximum Y, U, V bytes seen while collecting, and the range decided from them.
struct TYuvState {
  bool Collecting = false;
  uint8_t MinY = 255, MinU = 255, MinV = 255;
  uint8_t MaxY = 0, MaxU = 0, MaxV = 0;
  bool StudioRange = true;
};

// Automatic SER factor from the largest value of the first decoded frame:
// above 4095 → 1, above 255 → 16, otherwise 256.
int32_t SerAutoFactorForPeak(uint32_t peak);

// round(log2(factor)) for a factor of at least 1.
int32_t ShiftForFactor(int32_t factor);

struct TImgWord;
struct TImgWordRGB;

// Colour spread of a frame over complete 4 × 4 blocks: Σ pairwise plane differences / Σ levels
// (1 when the frame is black). At most 0.002 counts as a frame without colour.
double ColorDifferenceRatio(const TImgWordRGB& rgb);

// Decides from a gray frame whether it is a raw Bayer mosaic and which pattern
// (8 RGGB, 9 GRBG, 10 GBRG, 11 BGGR), or monochrome (0).
int32_t DetectBayerPattern(const TImgWord& gray, double threshold);

void BeginYuvRangeDetection(TYuvState& yuv);
void EndYuvRangeDetection(TYuvState& yuv);

// ---- YUV video ----

// One pixel from Y, U, V bytes to 16-bit R, G, B with the studio-range (Y in 16..235) or the
// full-range formulas; every result clamped to 0..65535.
struct TRgb16 {
  uint16_t R, G, B;
};

inline uint16_t ClampTo16(int32_t v) {
  return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
}

template <bool Studio>
inline TRgb16 YuvToRgb16(int32_t y, int32_t u, int32_t v) {
  const int32_t d = u - 128;
  const int32_t e = v - 128;
  if constexpr (Studio) {
    const int32_t c = 298 * y - 4768;
    return {ClampTo16(c + 409 * e), ClampTo16(c - 100 * d - 208 * e), ClampTo16(c + 516 * d)};
  } else {
    const int32_t c = 256 * y;
    return {ClampTo16(c + 359 * e), ClampTo16(c - 88 * d - 183 * e), ClampTo16(c + 454 * d)};
  }
}

inline TRgb16 YuvToRgb16(uint8_t y, uint8_t u, uint8_t v, bool studio) {
  return studio ? YuvToRgb16<true>(y, u, v) : YuvToRgb16<false>(y, u, v);
}

// Widens the minimum and maximum of Y, U and V seen while collecting.
inline void NoteYuv(TYuvState& yuv, uint8_t y, uint8_t u, uint8_t v) {
  if (y < yuv.MinY) yuv.MinY = y;
  if (y > yuv.MaxY) yuv.MaxY = y;
  if (u < yuv.MinU) yuv.MinU = u;
  if (u > yuv.MaxU) yuv.MaxU = u;
  if (v < yuv.MinV) yuv.MinV = v;
  if (v > yuv.MaxV) yuv.MaxV = v;
}

// Gray from 8-bit colour where the program computes it itself (AVI bitmaps, MJPEG, decoded
// video): the weights add up to 256, so 8-bit white gives 65280.
inline uint16_t GrayFromRgb8(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint16_t>(70 * r + 156 * g + 30 * b);
}
