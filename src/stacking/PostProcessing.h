// SPDX-License-Identifier: GPL-3.0-or-later
// Shaping a finished stack: normalisation, the sharpening kernel (".acf" files) and the 5 × 5 convolution.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TSharpenKernel {
  std::array<int32_t, 25> Matrix{};  // row by row
  int32_t Divisor = 1;
  float Bias = 0;
};

// The kernel used when no kernel file can be read.
TSharpenKernel BuiltInKernel();

// The 5 × 5 kernel that measures local sharpness of a point's stack (divisor 3, no bias).
TSharpenKernel SharpnessKernel();

// Reads a 54-byte custom-filter file (27 big-endian 16-bit values: matrix, scale, offset);
// false when the file is missing, is no regular file or is short, leaving the kernel possibly partly
// filled; reason (when given) then says which.
bool LoadKernel(const std::string& fileName, TSharpenKernel& kernel, std::string* reason = nullptr);

// Why a kernel read from a file would spoil the sharpened copy; "" when it would not. Refused are
// weights outside the custom filter's -999 … 999, a scale outside 0 … 9999 (0 and 1 divide by nothing) and an offset outside
// -9999 … 9999 (what a file of other content gives), and weights that add up to 0 or less: a flat
// area would come out black, and the blend would leave only the raw share of the picture.
std::string KernelProblem(const TSharpenKernel& kernel);

// Black point and scale for v → clamp(scale × (v − black), 0, 1).
struct TNormalisation {
  double Scale = 1;
  double Black = 0;
};
TNormalisation NormaliseParameters(double minValue, double maxValue, bool normalise, bool planetMode, double target);

// One 16-bit channel, row-major.
struct TPlane16 {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint16_t> Values;
};

// Convolves with the kernel on the 0 … 1 scale, edges clamped: × 1 / Divisor when Divisor > 1,
// + Bias, clamped to 0 … 1, stored rounded as 16 bits.
void Convolve5x5(const TPlane16& in, const TSharpenKernel& kernel, TPlane16& out);

// The sharpened copy of one channel: the convolution blended with blendPercent % of the raw values.
// betweenRows, when given, is called between bands of RowsPerBand rows.
void SharpenPlane(const TPlane16& raw, const TSharpenKernel& kernel, int32_t blendPercent, TPlane16& out,
                  const std::function<void()>& betweenRows = {});

// Bicubic resize (Keys, a = −0.5; pixel centres aligned, edges clamped), rounded and clamped to 16 bits.
void ResizeBicubic(const TPlane16& in, int32_t width, int32_t height, TPlane16& out);
