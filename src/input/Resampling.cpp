// SPDX-License-Identifier: GPL-3.0-or-later
// The half Gaussian (the bicubic sampler is inline in the header).
#include "input/Resampling.h"

#include <cmath>

std::vector<float> HalfGaussian(double threshold, double sigma) {
  int32_t n = 50;
  while (n >= 3 && std::exp(-(n / sigma) * (n / sigma) / 2) <= threshold) --n;
  std::vector<float> k(static_cast<std::size_t>(n) + 1);
  const double norm = 1.0 / (std::sqrt(2 * M_PI) * sigma);
  for (int32_t i = 0; i <= n; ++i) k[i] = static_cast<float>(std::exp(-(i / sigma) * (i / sigma) / 2) * norm);
  return k;
}
