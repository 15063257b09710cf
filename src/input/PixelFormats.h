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
