// SPDX-License-Identifier: GPL-3.0-or-later
// Rounding to the nearest whole number in loops that run per pixel.
#pragma once

// std::nearbyint in the default rounding mode (half to even), without a library call, so that a
// loop over pixels vectorises: adding and taking away 1.5 × 2^52 leaves the whole number nearest v,
// for |v| < 2^51.
inline double RoundHalfEven(double v) {
  constexpr double kShift = 6755399441055744.0;
  return (v + kShift) - kShift;
}
