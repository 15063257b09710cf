// SPDX-License-Identifier: GPL-3.0-or-later
// The directional blurs and the power filter.
#include "experimental/BlurFilters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/CorvaneError.h"
#include "experimental/PictureChecks.h"
#include "input/Resampling.h"

namespace {

constexpr double kBlurThreshold = 0.05;

void CheckBlurValues(double sigma, double m, const char* which) {
  if (!(sigma >= 0.5 && sigma <= 10))
    throw TCorvaneError(std::string(which) + " blur: sigma " + std::to_string(sigma) +
                        " is not from 0.5 to 10");
  if (!(m >= 1 && m <= 5))
    throw TCorvaneError(std::string(which) + " blur: the brightness modifier " + std::to_string(m) +
                        " is not from 1 to 5");
}

// The weights of the window around position p whose members lie in 2 … length − 3: the window's
// first member and the sum of its weights, by which the blurred value is divided.
struct TWindow {
  int32_t First = 0, Last = -1;
  double WeightSum = 0;
};

TWindow WindowAt(int32_t p, int32_t length, const std::vector<float>& k) {
  const int32_t n = static_cast<int32_t>(k.size()) - 1;
  TWindow w{std::max(2, p - n), std::min(length - 3, p + n), 0};
  for (int32_t i = w.First; i <= w.Last; ++i) w.WeightSum += k[std::abs(p - i)];
  return w;
}

// The blurred value of a weighted sum: divided by the weights (the plain sum when they come to 0),
// scaled, rounded half to even and limited to 65534.
inline uint16_t BlurredValue(double sum, const TWindow& w, double m) {
  if (w.Last < w.First) return 0;
  const double v = w.WeightSum != 0 ? sum / w.WeightSum : sum;
  return static_cast<uint16_t>(std::min(std::nearbyint(m * v), 65534.0));
}

}  // namespace

void VerticalBlurFilter(TImgWord& P, double sigma, double m) {
  CheckBlurValues(sigma, m, "Vertical");
  if (!CheckFilterPicture(P, "blur")) return;
  const int32_t W = P.Width, H = P.Height;
  const std::vector<float> k = HalfGaussian(kBlurThreshold, sigma);
  const TDoubleWordArray copy = P.Pixels;
  std::vector<double> sums(static_cast<std::size_t>(W));
  for (int32_t r = 0; r < H; ++r) {
    const TWindow w = WindowAt(r, H, k);
    std::fill(sums.begin(), sums.end(), 0.0);
    for (int32_t i = w.First; i <= w.Last; ++i) {
      const double weight = k[std::abs(r - i)];
      const uint16_t* row = copy[i];
      for (int32_t c = 0; c < W; ++c) sums[c] += weight * row[c];
    }
    uint16_t* out = P.Pixels[r];
    for (int32_t c = 0; c < W; ++c) out[c] = BlurredValue(sums[c], w, m);
  }
}

void HorizontalBlurFilter(TImgWord& P, double sigma, double m) {
  CheckBlurValues(sigma, m, "Horizontal");
  if (!CheckFilterPicture(P, "blur")) return;
  const int32_t W = P.Width, H = P.Height;
  const std::vector<float> k = HalfGaussian(kBlurThreshold, sigma);
  std::vector<TWindow> windows(static_cast<std::size_t>(W));
  for (int32_t c = 0; c < W; ++c) windows[c] = WindowAt(c, W, k);
  std::vector<uint16_t> row(static_cast<std::size_t>(W));
  for (int32_t r = 0; r < H; ++r) {
    uint16_t* out = P.Pixels[r];
    std::copy(out, out + W, row.begin());
    for (int32_t c = 0; c < W; ++c) {
      const TWindow& w = windows[c];
      double sum = 0;
      for (int32_t j = w.First; j <= w.Last; ++j) sum += static_cast<double>(k[std::abs(c - j)]) * row[j];
      out[c] = BlurredValue(sum, w, m);
    }
  }
}

void PowerFilter(TImgWord& P, double p) {
  if (!(p > 0) || !std::isfinite(p))
    throw TCorvaneError("Power filter: the exponent " + std::to_string(p) + " is not a positive number");
  if (!CheckFilterPicture(P, "filter", 1)) return;
  // One curve for all 65536 values instead of a power per pixel (the values are the same), kept
  // per thread for the next frame, which uses the same exponent.
  thread_local double curveExponent = 0;
  thread_local std::vector<uint16_t> curve;
  if (curve.empty() || curveExponent != p) {
    curve.resize(65536);
    for (int32_t v = 0; v < 65536; ++v)
      curve[v] = static_cast<uint16_t>(std::min(std::nearbyint(std::pow(v / 65535.0, p) * 65535), 65534.0));
    curveExponent = p;
  }
  const std::size_t n = P.Pixels.Size();
  uint16_t* px = P.Pixels.Data();
  for (std::size_t i = 0; i < n; ++i) px[i] = curve[px[i]];
}
