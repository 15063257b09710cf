// SPDX-License-Identifier: GPL-3.0-or-later
// The Catmull-Rom sampler and the half Gaussian, shared by the stacking and the frame preparation.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/Rounding.h"
#include "input/ImageBuffers.h"

namespace resampling_detail {

// The Catmull-Rom cubic in integer form with t, t² and t³ given, for a caller that samples many
// rows at the same fractions: t² is the float square and t³ = t² × t, exact in double, so a3 × t³
// rounds as (a3 × t²) × t does.
inline int32_t CatmullRomAt(int32_t a, int32_t b, int32_t c, int32_t d, double t, double t2, double t3) {
  const int32_t a3 = (3 * b - a - 3 * c + d) / 2;
  const int32_t a2 = (2 * a - 5 * b + 4 * c - d) / 2;
  const int32_t a1 = (c - a) / 2;
  const double v =
      static_cast<double>(a3) * t3 + static_cast<double>(a2) * t2 + static_cast<double>(a1) * t + b;
  return static_cast<int32_t>(RoundHalfEven(v));
}

inline int32_t CatmullRom(int32_t a, int32_t b, int32_t c, int32_t d, float t) {
  const float t2 = t * t;
  return CatmullRomAt(a, b, c, d, t, t2, static_cast<double>(t2) * t);
}

}  // namespace resampling_detail

// The picture's value at (x + tx, y + ty), 0 ≤ tx, ty < 1, by Catmull-Rom in integer form: rows
// first, each row result kept as an unclamped integer, the result clamped to 0 … 65535. Columns
// x − 1 … x + 2 and rows y − 1 … y + 2 must lie inside the picture. Inline for the per-pixel loops
// of the rotation.
inline uint16_t BicubicSample(const TImgWord& P, int32_t x, int32_t y, float tx, float ty) {
  using resampling_detail::CatmullRom;
  int32_t h[4];
  for (int32_t k = 0; k < 4; ++k) {
    const uint16_t* row = P.Pixels[y - 1 + k];
    h[k] = CatmullRom(row[x - 1], row[x], row[x + 1], row[x + 2], tx);
  }
  return static_cast<uint16_t>(std::clamp(CatmullRom(h[0], h[1], h[2], h[3], ty), 0, 65535));
}

// Half of a Gaussian, k[|distance|], cut where it falls to the threshold (3 to 51 entries).
std::vector<float> HalfGaussian(double threshold, double sigma);
