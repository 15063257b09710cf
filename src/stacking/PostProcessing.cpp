// SPDX-License-Identifier: GPL-3.0-or-later
// Normalisation, kernels and the convolution.
#include "stacking/PostProcessing.h"

#include <algorithm>
#include <cmath>
#include <fstream>

TSharpenKernel BuiltInKernel() {
  TSharpenKernel k;
  k.Matrix = {-2, -3, -3, -3, -2, -3, -1, -2, -1, -3, -3, -2, 60, -2, -3, -3, -1, -2, -1, -3, -2, -3, -3, -3, -2};
  k.Divisor = 5;
  k.Bias = 0;
  return k;
}

TSharpenKernel SharpnessKernel() {
  TSharpenKernel k;
  k.Matrix = {0, -1, -1, -1, 0, -1, 1, 2, 1, -1, -1, 2, 3, 2, -1, -1, 1, 2, 1, -1, 0, -1, -1, -1, 0};
  k.Divisor = 3;
  k.Bias = 0;
  return k;
}

bool LoadKernel(const std::string& fileName, TSharpenKernel& kernel) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return false;
  unsigned char bytes[54];
  if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) return false;
  auto value = [&](int i) {
    const int32_t v = bytes[2 * i] << 8 | bytes[2 * i + 1];
    return v > 10000 ? v - 65536 : v;
  };
  for (int i = 0; i < 25; ++i) kernel.Matrix[i] = value(i);
  kernel.Divisor = value(25);
  kernel.Bias = static_cast<float>(value(26) / 255.0);
  return true;
}

TNormalisation NormaliseParameters(double minValue, double maxValue, bool normalise, bool planetMode, double target) {
  TNormalisation n;
  if (normalise && planetMode) {
    n.Black = minValue;
    n.Scale = maxValue - minValue > 0 ? target / (maxValue - minValue) : 0;
  }
  return n;
}

namespace {

// Runs the convolution over the plane and hands every result (0 … 1) with its raw value to store.
template <typename Store>
void ConvolveEach(const TPlane16& in, const TSharpenKernel& kernel, Store store) {
  const int32_t w = in.Width, h = in.Height;
  if (w <= 0 || h <= 0) return;
  const double divide = kernel.Divisor > 1 ? 1.0 / kernel.Divisor : 1.0;
  const double unit = 1.0 / 65535.0;
  // Column indexes with the edges clamped, so the inner loop has no branches.
  std::vector<int32_t> columns(static_cast<std::size_t>(w) + 4);
  for (int32_t x = -2; x < w + 2; ++x) columns[x + 2] = std::clamp(x, 0, w - 1);
  for (int32_t y = 0; y < h; ++y) {
    const uint16_t* rows[5];
    for (int32_t j = 0; j < 5; ++j) rows[j] = &in.Values[static_cast<std::size_t>(std::clamp(y + j - 2, 0, h - 1)) * w];
    for (int32_t x = 0; x < w; ++x) {
      double sum = 0;
      for (int32_t j = 0; j < 5; ++j) {
        for (int32_t i = 0; i < 5; ++i) sum += kernel.Matrix[j * 5 + i] * (rows[j][columns[x + i]] * unit);
      }
      store(static_cast<std::size_t>(y) * w + x, std::clamp(sum * divide + kernel.Bias, 0.0, 1.0));
    }
  }
}

uint16_t To16(double unitValue) { return static_cast<uint16_t>(std::nearbyint(unitValue * 65535.0)); }

}  // namespace

void Convolve5x5(const TPlane16& in, const TSharpenKernel& kernel, TPlane16& out) {
  out.Width = in.Width;
  out.Height = in.Height;
  out.Values.resize(in.Values.size());
  ConvolveEach(in, kernel, [&](std::size_t i, double v) { out.Values[i] = To16(v); });
}

void SharpenPlane(const TPlane16& raw, const TSharpenKernel& kernel, int32_t blendPercent, TPlane16& out) {
  out.Width = raw.Width;
  out.Height = raw.Height;
  out.Values.resize(raw.Values.size());
  const double rawShare = blendPercent / 100.0, sharpShare = (100 - blendPercent) / 100.0;
  ConvolveEach(raw, kernel, [&](std::size_t i, double v) {
    out.Values[i] = To16(rawShare * (raw.Values[i] / 65535.0) + sharpShare * v);
  });
}
