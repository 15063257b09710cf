// SPDX-License-Identifier: GPL-3.0-or-later
// Sorting and ranking rules.
#include "analysis/FrameRanking.h"

#include <algorithm>
#include <cmath>

namespace {

template <typename T, typename KeyOf>
void QuickSortRange(std::vector<T>& a, int32_t lo, int32_t hi, KeyOf key) {
  while (lo < hi) {
    const float pivot = key(a[(lo + hi) / 2]);
    int32_t i = lo, j = hi;
    do {
      while (key(a[i]) < pivot) ++i;
      while (key(a[j]) > pivot) --j;
      if (i <= j) {
        std::swap(a[i], a[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    // Recurse into the smaller part and loop on the larger, so the depth stays logarithmic;
    // the two parts are disjoint, so the result is the same as sorting lo..j first.
    if (j - lo < hi - i) {
      if (lo < j) QuickSortRange(a, lo, j, key);
      lo = i;
    } else {
      if (i < hi) QuickSortRange(a, i, hi, key);
      hi = j;
    }
  }
}

// A jump of at least 0 rounded to the nearest whole number, ties to even, as std::nearbyint does:
// below 2^23 adding and taking away 2^23 rounds it in the float addition; from 2^23 on every float
// is whole. Unlike the library call, the loop around it vectorises.
inline float RoundedJump(float jump) {
  constexpr float kWhole = 8388608.0f;
  return jump < kWhole ? (jump + kWhole) - kWhole : jump;
}

// Entry i − 2 = round(|c[i − 1] − c[i]|) for i = 3 … n − 2; the largest jump over the median.
// Runs for every frame, so only the two order statistics are taken: the sorted list of plain
// values is the same whichever way it is sorted.
double JumpRatio(const std::vector<float>& c) {
  const int32_t n = static_cast<int32_t>(c.size());
  thread_local std::vector<float> jumps;
  jumps.assign(static_cast<std::size_t>(n - 2), 0.0f);
  for (int32_t i = 3; i <= n - 2; ++i) jumps[i - 2] = RoundedJump(std::abs(c[i - 1] - c[i]));
  const float largest = *std::max_element(jumps.begin(), jumps.end());
  const auto middle = jumps.begin() + (n - 2) / 2;
  std::nth_element(jumps.begin(), middle, jumps.end());
  const float median = *middle;
  return median > 0 ? largest / static_cast<double>(median) : 0.0;
}

}  // namespace

void QuickSortPairs(std::vector<TRankPair>& pairs) {
  if (pairs.size() > 1) {
    QuickSortRange(pairs, 0, static_cast<int32_t>(pairs.size()) - 1, [](const TRankPair& p) { return p.Key; });
  }
}

void QuickSortFloats(std::vector<float>& values) {
  if (values.size() > 1) {
    QuickSortRange(values, 0, static_cast<int32_t>(values.size()) - 1, [](float v) { return v; });
  }
}

double ArtefactRatioOf(const TContrastImg& contrast) {
  if (contrast.ColumnSums.size() <= 20 || contrast.RowSums.size() <= 20) return 0;
  return std::max(JumpRatio(contrast.ColumnSums), JumpRatio(contrast.RowSums));
}

double ArtefactLimitOf(std::vector<float> ratios) {
  if (ratios.empty()) return 0;
  QuickSortFloats(ratios);
  const std::size_t n = ratios.size();
  return 5.0 * ratios[((n - 1) / 3) * 2];
}

int32_t FirstDiscardedPosition(int32_t n, double keepFraction) {
  const double kept = std::floor(n * keepFraction);
  return std::max(0, static_cast<int32_t>(std::min(static_cast<double>(n), kept)) - 1);
}

float LocalQualityOf(const TRect& box, int32_t a, int32_t s, int32_t outputWidth, int32_t outputHeight,
                     const TContrastImg& contrast) {
  const int32_t mx = static_cast<int32_t>(std::ceil((box.Right - box.Left) / 2.0)) + 4;
  const int32_t my = static_cast<int32_t>(std::ceil((box.Bottom - box.Top) / 2.0)) + 4;
  int32_t x0 = static_cast<int32_t>(std::ceil(static_cast<double>(box.Left - mx) / a));
  int32_t x1 = static_cast<int32_t>(std::ceil(static_cast<double>(box.Right + mx) / a));
  int32_t y0 = static_cast<int32_t>(std::ceil(static_cast<double>(box.Top - my) / a));
  int32_t y1 = static_cast<int32_t>(std::ceil(static_cast<double>(box.Bottom + my) / a));
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, outputWidth / a - 1);
  y1 = std::min(y1, outputHeight / a - 1);
  x0 /= s;
  x1 /= s;
  y0 /= s;
  y1 /= s;
  x1 = std::min(x1, contrast.Cols - 1);
  y1 = std::min(y1, contrast.Rows - 1);
  if (x0 == 0) x0 = 1;
  if (y0 == 0) y0 = 1;
  if (y1 < y0 || contrast.Map.Empty()) return 0;
  float sum = 0;
  for (int32_t y = y0; y <= y1; ++y) {
    const float* row = contrast.Map[y];
    for (int32_t x = x0; x <= x1; ++x) sum += row[x];
  }
  return sum;
}
