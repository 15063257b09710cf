// SPDX-License-Identifier: GPL-3.0-or-later
// Row and column noise correction of 16-bit frames and float stacks, and the quickselect it uses.
#include "calibration/RowColumnNoise.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "base/Rounding.h"
#include "platform/VectorClones.h"

namespace {

template <typename T>
T SelectRank(T* a, int32_t k, int32_t first, int32_t last) {
  int32_t l = first, r = last;
  while (l < r) {
    const T pivot = a[l + (r - l) / 2];
    int32_t i = l, j = r;
    do {
      while (a[i] < pivot) ++i;
      while (pivot < a[j]) --j;
      if (i <= j) {
        std::swap(a[i], a[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (k <= j) {
      r = j;
    } else if (k >= i) {
      l = i;
    } else {
      break;  // k lies between the two parts: it holds the pivot's value
    }
  }
  return a[k];
}

// What differs between a 16-bit frame and a float stack.
template <typename T>
struct TSampleRules;

template <>
struct TSampleRules<uint16_t> {
  using TLevel = int32_t;
  using TSum = int64_t;  // exact, and one cycle an add where a double chain takes four
  static constexpr double kFull = 65535.0;
  static TLevel Mean(double sum, int32_t count) { return static_cast<TLevel>(std::nearbyint(sum / count)); }
  static uint16_t Out(double v) { return static_cast<uint16_t>(std::clamp(std::nearbyint(v), 0.0, kFull)); }
  static TLevel Select(TLevel* a, int32_t k, int32_t last) { return SelectInteger(a, k, 0, last); }
};

template <>
struct TSampleRules<float> {
  using TLevel = float;
  using TSum = double;
  static constexpr double kFull = 1.0;
  static TLevel Mean(double sum, int32_t count) { return static_cast<TLevel>(sum / count); }
  static float Out(double v) { return static_cast<float>(v); }
  static TLevel Select(TLevel* a, int32_t k, int32_t last) { return SelectSingle(a, k, 0, last); }
};

// One segment of a line: first position and pixel count.
struct TSegment {
  int32_t First = 0;
  int32_t Count = 0;
};

// Rows: 2 × (length div 30) segments starting every 15 pixels, 30 long, cut at the line's end; only
// the leading ones of more than 15 pixels count. Columns: length div 30 segments of 30 pixels.
std::vector<TSegment> SegmentsOf(int32_t length, bool overlapping) {
  std::vector<TSegment> segments;
  const int32_t count = overlapping ? 2 * (length / 30) : length / 30;
  const int32_t step = overlapping ? 15 : 30;
  for (int32_t j = 0; j < count; ++j) {
    const int32_t first = step * j;
    const int32_t n = std::min(length - 1, first + 29) - first + 1;
    if (n <= 15) break;
    segments.push_back({first, n});
  }
  return segments;
}

// The rank of a line's background among its e segment means.
int32_t RankOf(int32_t e, double percentile) {
  return std::clamp(static_cast<int32_t>(std::floor(e * percentile)), 0, e - 1);
}

// One row of pixels, each with its line's background in levels[x]: v = a · (c + (p − background)),
// with a = 1 and c = the common background, or a = the gain and c = the new background. In one
// pass along the row, so that the loop vectorises.
CORVANE_VECTOR_CLONES void ReplaceRow(uint16_t* row, int32_t n, const double* levels, double a, double c) {
  for (int32_t x = 0; x < n; ++x) {
    const double v = a * (c + (static_cast<double>(row[x]) - levels[x]));
    row[x] = static_cast<uint16_t>(std::clamp(RoundHalfEven(v), 0.0, 65535.0));
  }
}

CORVANE_VECTOR_CLONES void ReplaceRow(float* row, int32_t n, const double* levels, double a, double c) {
  for (int32_t x = 0; x < n; ++x) row[x] = static_cast<float>(a * (c + (static_cast<double>(row[x]) - levels[x])));
}

// Replaces each line's background by the common one: rows (one level per row) or columns (one
// level per column).
template <typename T>
void ReplaceBackgrounds(const std::vector<typename TSampleRules<T>::TLevel>& levels, bool rows,
                        TDoubleArray<T>& pixels, int32_t width, int32_t height, const TLineNoiseSettings& s) {
  using R = TSampleRules<T>;
  double sum = 0;
  for (const auto level : levels) sum += level;
  const double mean = sum / static_cast<double>(levels.size());
  const double background = s.NewBackground * R::kFull;
  // The gain that keeps a pixel at full scale above its line's background at full scale.
  const double gain = 1.0 / ((background - mean) / R::kFull + 1.0);
  const double a = s.FixedBackground ? gain : 1.0, c = s.FixedBackground ? background : mean;
  std::vector<double> rowLevels(static_cast<std::size_t>(width));
  if (!rows) std::copy(levels.begin(), levels.end(), rowLevels.begin());
  for (int32_t y = 0; y < height; ++y) {
    if (rows) std::fill(rowLevels.begin(), rowLevels.end(), static_cast<double>(levels[y]));
    ReplaceRow(pixels[y], width, rowLevels.data(), a, c);
  }
}

template <typename T>
void CorrectRows(TDoubleArray<T>& pixels, int32_t width, int32_t height, const TLineNoiseSettings& s) {
  using R = TSampleRules<T>;
  const std::vector<TSegment> segments = SegmentsOf(width, true);
  const int32_t e = static_cast<int32_t>(segments.size());
  if (e == 0 || height <= 0) return;
  const int32_t rank = RankOf(e, s.Percentile);
  std::vector<typename R::TLevel> levels(static_cast<std::size_t>(height)),
      means(static_cast<std::size_t>(e));
  std::vector<typename R::TSum> prefix(static_cast<std::size_t>(width) + 1);
  for (int32_t y = 0; y < height; ++y) {
    const T* row = pixels[y];
    for (int32_t x = 0; x < width; ++x) prefix[x + 1] = prefix[x] + row[x];
    for (int32_t j = 0; j < e; ++j) {
      const TSegment& g = segments[j];
      means[j] = R::Mean(static_cast<double>(prefix[g.First + g.Count] - prefix[g.First]), g.Count);
    }
    levels[y] = R::Select(means.data(), rank, e - 1);
  }
  ReplaceBackgrounds<T>(levels, true, pixels, width, height, s);
}

template <typename T>
void CorrectColumns(TDoubleArray<T>& pixels, int32_t width, int32_t height, const TLineNoiseSettings& s) {
  using R = TSampleRules<T>;
  const std::vector<TSegment> segments = SegmentsOf(height, false);
  const int32_t e = static_cast<int32_t>(segments.size());
  if (e == 0 || width <= 0) return;
  const int32_t rank = RankOf(e, s.Percentile);
  // Segment sums of every column, gathered row by row so the plane is read in its own order.
  std::vector<double> sums(static_cast<std::size_t>(e) * width, 0.0);
  for (int32_t j = 0; j < e; ++j) {
    double* sum = &sums[static_cast<std::size_t>(j) * width];
    for (int32_t y = segments[j].First; y < segments[j].First + segments[j].Count; ++y) {
      const T* row = pixels[y];
      for (int32_t x = 0; x < width; ++x) sum[x] += row[x];
    }
  }
  std::vector<typename R::TLevel> levels(static_cast<std::size_t>(width)), means(static_cast<std::size_t>(e));
  for (int32_t x = 0; x < width; ++x) {
    for (int32_t j = 0; j < e; ++j)
      means[j] = R::Mean(sums[static_cast<std::size_t>(j) * width + x], segments[j].Count);
    levels[x] = R::Select(means.data(), rank, e - 1);
  }
  ReplaceBackgrounds<T>(levels, false, pixels, width, height, s);
}

}  // namespace

int32_t SelectInteger(int32_t* values, int32_t k, int32_t first, int32_t last) {
  return SelectRank(values, k, first, last);
}

float SelectSingle(float* values, int32_t k, int32_t first, int32_t last) {
  return SelectRank(values, k, first, last);
}

void CorrectRowNoise(TImgWord& plane, const TLineNoiseSettings& s) {
  CorrectRows(plane.Pixels, plane.Width, plane.Height, s);
}
void CorrectColumnNoise(TImgWord& plane, const TLineNoiseSettings& s) {
  CorrectColumns(plane.Pixels, plane.Width, plane.Height, s);
}
void CorrectRowNoise(TImgSingle& plane, const TLineNoiseSettings& s) {
  CorrectRows(plane.Pixels, plane.Width, plane.Height, s);
}
void CorrectColumnNoise(TImgSingle& plane, const TLineNoiseSettings& s) {
  CorrectColumns(plane.Pixels, plane.Width, plane.Height, s);
}

void CorrectRowNoise(TImgWordRGB& image, const TLineNoiseSettings& s) {
  for (TImgWord* plane : {&image.R, &image.G, &image.B}) CorrectRowNoise(*plane, s);
}
void CorrectColumnNoise(TImgWordRGB& image, const TLineNoiseSettings& s) {
  for (TImgWord* plane : {&image.R, &image.G, &image.B}) CorrectColumnNoise(*plane, s);
}
void CorrectRowNoise(TImgSingleRGB& image, const TLineNoiseSettings& s) {
  for (TImgSingle* plane : {&image.R, &image.G, &image.B}) CorrectRowNoise(*plane, s);
}
void CorrectColumnNoise(TImgSingleRGB& image, const TLineNoiseSettings& s) {
  for (TImgSingle* plane : {&image.R, &image.G, &image.B}) CorrectColumnNoise(*plane, s);
}
