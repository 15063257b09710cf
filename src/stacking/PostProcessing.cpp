// SPDX-License-Identifier: GPL-3.0-or-later
// Normalisation, kernels and the convolution.
#include "stacking/PostProcessing.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numeric>

#include "input/ImageFileWriters.h"
#include "platform/Files.h"

// Supplies 5 × 5 kernels, from constants or a file, and runs them over 16-bit planes, next to the
// helpers that scale and resize such planes. LoadKernel only decodes a file, so its result has to
// go through KernelProblem before use. Convolve5x5 and SharpenPlane share one convolution loop and
// differ in what they store per pixel. For a sharpness map a point's stack is first reduced by
// ResizeBicubic if needed, then convolved with SharpnessKernel. Nothing is kept between calls.
TSharpenKernel BuiltInKernel() {
  TSharpenKernel k;
  // The weights add up to 4, so with the divisor 5 a flat area comes out at 4/5 of its value.
  k.Matrix = {-2, -3, -3, -3, -2, -3, -1, -2, -1, -3, -3, -2, 60, -2, -3, -3, -1, -2, -1, -3, -2, -3, -3, -3, -2};
  k.Divisor = 5;
  k.Bias = 0;
  return k;
}

TSharpenKernel SharpnessKernel() {
  TSharpenKernel k;
  // The weights add up to 3, the divisor, so a flat area is unchanged and its difference from the
  // picture, which the sharpness map takes, is 0.
  k.Matrix = {0, -1, -1, -1, 0, -1, 1, 2, 1, -1, -1, 2, 3, 2, -1, -1, 1, 2, 1, -1, 0, -1, -1, -1, 0};
  k.Divisor = 3;
  k.Bias = 0;
  return k;
}

bool LoadKernel(const std::string& fileName, TSharpenKernel& kernel, std::string* reason) {
  const auto fail = [reason](std::string why) {
    if (reason != nullptr) *reason = std::move(why);
    return false;
  };
  // Checked first: opening a FIFO would wait for a writer.
  if (std::string problem = NotAFileReason(fileName); !problem.empty()) return fail(std::move(problem));
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return fail(std::strerror(errno));
  unsigned char bytes[54];
  if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) {
    return fail("holds " + std::to_string(in.gcount()) + " bytes; a kernel file holds 54");
  }
  auto value = [&](int i) {
    const int32_t v = bytes[2 * i] << 8 | bytes[2 * i + 1];
    // The unsigned 16 bits become signed, but the cut lies at 10000 rather than 32767: FF FD is
    // 65533 and gives -3, while 10001 gives -55535, which KernelProblem refuses as a weight.
    return v > 10000 ? v - 65536 : v;
  };
  // The kernel is first written here, once all 54 bytes have been read; bytes after them are
  // ignored.
  for (int i = 0; i < 25; ++i) kernel.Matrix[i] = value(i);
  kernel.Divisor = value(25);
  // The file's offset counts in 255ths of full scale: 51 becomes a bias of 0.2.
  kernel.Bias = static_cast<float>(value(26) / 255.0);
  return true;
}

std::string KernelProblem(const TSharpenKernel& kernel) {
  const auto [lowest, highest] = std::minmax_element(kernel.Matrix.begin(), kernel.Matrix.end());
  if (*lowest < -999 || *highest > 999) {
    return "has a weight of " + std::to_string(*lowest < -999 ? *lowest : *highest) +
           "; a kernel's weights lie between -999 and 999";
  }
  // With every weight within ± 999 by now, the sum stays within ± 24975 and cannot overflow.
  const int32_t sum = std::accumulate(kernel.Matrix.begin(), kernel.Matrix.end(), 0);
  if (sum <= 0) {
    return std::string(*lowest == 0 && *highest == 0 ? "has only weights of 0"
                                                     : "has weights that add up to " + std::to_string(sum)) +
           "; a flat area would come out black";
  }
  // A scale of 0, like 1, divides by nothing.
  if (kernel.Divisor < 0 || kernel.Divisor > 9999) {
    return "has a scale of " + std::to_string(kernel.Divisor) + "; a kernel's scale lies between 0 and 9999";
  }
  // Undoes LoadKernel's division by 255; rounding gives back the whole number the file held.
  const long offset = std::lround(kernel.Bias * 255.0);
  if (offset < -9999 || offset > 9999) {
    return "has an offset of " + std::to_string(offset) + "; a kernel's offset lies between -9999 and 9999";
  }
  return {};
}

TNormalisation NormaliseParameters(double minValue, double maxValue, bool normalise, bool planetMode, double target) {
  TNormalisation n;
  if (normalise && planetMode) {
    n.Black = minValue;
    // Maps maxValue to target: 0.1 … 0.6 with target 0.75 gives 0.75 / 0.5 = 1.5. Without a spread
    // the scale is 0, which avoids the division and sends every value to 0.
    n.Scale = maxValue - minValue > 0 ? target / (maxValue - minValue) : 0;
  }
  return n;
}

namespace {

// Runs the convolution over the plane and hands every result (0 … 1) with its raw value to store.
// betweenRows, when given, is called between bands of rows, so a window can handle its events
// during a large plane; the results do not depend on the bands.
template <typename Store>
void ConvolveEach(const TPlane16& in, const TSharpenKernel& kernel, Store store,
                  const std::function<void()>& betweenRows = {}) {
  const int32_t w = in.Width, h = in.Height;
  if (w <= 0 || h <= 0) return;
  const double divide = kernel.Divisor > 1 ? 1.0 / kernel.Divisor : 1.0;
  const double unit = 1.0 / 65535.0;
  // Column indexes with the edges clamped, so the inner loop has no branches.
  std::vector<int32_t> columns(static_cast<std::size_t>(w) + 4);
  // Entry x + 2 holds the clamped column x, so columns[x + i] below is the source column x + i -
  // 2.
  for (int32_t x = -2; x < w + 2; ++x) columns[x + 2] = std::clamp(x, 0, w - 1);
  const int32_t band = RowsPerBand(w);
  for (int32_t y = 0; y < h; ++y) {
    if (betweenRows && y > 0 && y % band == 0) betweenRows();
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

// Expects 0 … 1, as the cast has no range check. Halves go to the even number in the default
// rounding mode: 0.5 gives 32767.5, stored as 32768.
uint16_t To16(double unitValue) { return static_cast<uint16_t>(std::nearbyint(unitValue * 65535.0)); }

}  // namespace

// out must be another plane than in, since later pixels still read the neighbours of those already
// stored.
void Convolve5x5(const TPlane16& in, const TSharpenKernel& kernel, TPlane16& out) {
  out.Width = in.Width;
  out.Height = in.Height;
  out.Values.resize(in.Values.size());
  ConvolveEach(in, kernel, [&](std::size_t i, double v) { out.Values[i] = To16(v); });
}

void SharpenPlane(const TPlane16& raw, const TSharpenKernel& kernel, int32_t blendPercent, TPlane16& out,
                  const std::function<void()>& betweenRows) {
  out.Width = raw.Width;
  out.Height = raw.Height;
  out.Values.resize(raw.Values.size());
  // blendPercent has to lie in 0 … 100, because the mix is not clamped again before To16. With 30,
  // a raw 0.5 and a sharpened 0.7 give 0.15 + 0.49 = 0.64.
  const double rawShare = blendPercent / 100.0, sharpShare = (100 - blendPercent) / 100.0;
  ConvolveEach(raw, kernel, [&](std::size_t i, double v) {
    out.Values[i] = To16(rawShare * (raw.Values[i] / 65535.0) + sharpShare * v);
  }, betweenRows);
}

namespace {

// Weights of the four taps around position t (0 ≤ t < 1 from the second tap).
void CubicWeights(double t, double w[4]) {
  constexpr double a = -0.5;
  auto f = [](double x) {
    x = std::abs(x);
    if (x <= 1) return (a + 2) * x * x * x - (a + 3) * x * x + 1;
    if (x < 2) return a * x * x * x - 5 * a * x * x + 8 * a * x - 4 * a;
    return 0.0;
  };
  // The weights add up to 1: t = 0 gives 0, 1, 0, 0 and t = 0.5 gives -0.0625, 0.5625, 0.5625,
  // -0.0625.
  w[0] = f(1 + t);
  w[1] = f(t);
  w[2] = f(1 - t);
  w[3] = f(2 - t);
}

}  // namespace

void ResizeBicubic(const TPlane16& in, int32_t width, int32_t height, TPlane16& out) {
  out.Width = width;
  out.Height = height;
  // Filled with zeros first, so an empty source yields a black picture of the wanted size. in is
  // read after this, so out must be a different plane.
  out.Values.assign(static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0), 0);
  if (in.Width <= 0 || in.Height <= 0 || width <= 0 || height <= 0) return;
  const double sx = static_cast<double>(in.Width) / width, sy = static_cast<double>(in.Height) / height;
  // Horizontal pass into doubles, then vertical.
  std::vector<double> across(static_cast<std::size_t>(width) * in.Height);
  for (int32_t x = 0; x < width; ++x) {
    const double pos = (x + 0.5) * sx - 0.5;
    // Floor, not truncation, keeps t in 0 … 1 left of the first centre: from 2 to 4 columns, x = 0
    // lies at -0.25, so base is -1, t is 0.75 and the taps clamp to 0, 0, 0, 1.
    const int32_t base = static_cast<int32_t>(std::floor(pos));
    double w[4];
    CubicWeights(pos - base, w);
    int32_t taps[4];
    for (int k = 0; k < 4; ++k) taps[k] = std::clamp(base - 1 + k, 0, in.Width - 1);
    for (int32_t y = 0; y < in.Height; ++y) {
      const uint16_t* row = &in.Values[static_cast<std::size_t>(y) * in.Width];
      across[static_cast<std::size_t>(y) * width + x] =
          w[0] * row[taps[0]] + w[1] * row[taps[1]] + w[2] * row[taps[2]] + w[3] * row[taps[3]];
    }
  }
  for (int32_t y = 0; y < height; ++y) {
    const double pos = (y + 0.5) * sy - 0.5;
    const int32_t base = static_cast<int32_t>(std::floor(pos));
    double w[4];
    CubicWeights(pos - base, w);
    const double* rows[4];
    for (int k = 0; k < 4; ++k) rows[k] = &across[static_cast<std::size_t>(std::clamp(base - 1 + k, 0, in.Height - 1)) * width];
    uint16_t* dst = &out.Values[static_cast<std::size_t>(y) * width];
    for (int32_t x = 0; x < width; ++x) {
      const double v = w[0] * rows[0][x] + w[1] * rows[1][x] + w[2] * rows[2][x] + w[3] * rows[3][x];
      // The negative outer weights can overshoot at hard edges, hence the clamp. Rounding happens
      // only here, as the first pass keeps its fractions.
      dst[x] = static_cast<uint16_t>(std::clamp(std::nearbyint(v), 0.0, 65535.0));
    }
  }
}
