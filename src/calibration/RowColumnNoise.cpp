// SPDX-License-Identifier: GPL-3.0-or-later
// Row and column noise correction of 16-bit frames and float stacks, and the quickselect it uses.
#include "calibration/RowColumnNoise.h"

#include <algorithm>
#include <cmath>
#include <numeric>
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

// The segments of a plane's lines and the rank of a line's background among their means; none when
// the plane has no lines or they are too short for one segment.
struct TLinePlan {
  std::vector<TSegment> Segments;
  int32_t E = 0;  // segments a line
  int32_t Rank = 0;
};

TLinePlan PlanLines(int32_t length, int32_t lines, bool overlapping, double percentile) {
  TLinePlan plan;
  if (lines <= 0) return plan;
  plan.Segments = SegmentsOf(length, overlapping);
  plan.E = static_cast<int32_t>(plan.Segments.size());
  if (plan.E > 0) plan.Rank = std::clamp(static_cast<int32_t>(std::floor(plan.E * percentile)), 0, plan.E - 1);
  return plan;
}

// ---- 16-bit planes: integer arithmetic throughout, exact, in loops that vectorise.

// Segment means: sum / count rounded to the nearest, ties to even. The fraction is a multiple of
// 1 / count, far from the rounding of a double quotient, and a tie is exact: the double division
// gives the exact integer result, in a loop that vectorises.
CORVANE_VECTOR_CLONES void RoundedMeans(const uint32_t* sums, int32_t n, int32_t count, int32_t* means) {
  const double divisor = count;
  for (int32_t j = 0; j < n; ++j) means[j] = static_cast<int32_t>(RoundHalfEven(static_cast<double>(sums[j]) / divisor));
}

// Selection for many lines at once: the value of rank k among e values in each of kLanes lanes
// (value j of lane l at values[j · kLanes + l]). An insertion by minimum and maximum keeps the k + 1
// smallest (or the e − k largest) of every lane sorted, without a branch on the data; the same value
// the quickselect of one line gives. Worth it while few are kept.
constexpr int32_t kLanes = 8;
constexpr int32_t kMostKeptInLanes = 24;

bool SelectsInLanes(int32_t e, int32_t k) { return std::min(k + 1, e - k) <= kMostKeptInLanes; }

template <bool FromTop>
void SelectInLanesPlain(const int32_t* values, int32_t e, int32_t keep, int32_t* out) {
  int32_t kept[kMostKeptInLanes][kLanes];
  for (int32_t m = 0; m < keep; ++m) std::fill_n(kept[m], kLanes, FromTop ? INT32_MIN : INT32_MAX);
  for (int32_t j = 0; j < e; ++j) {
    for (int32_t l = 0; l < kLanes; ++l) {
      int32_t v = values[j * kLanes + l];
      for (int32_t m = 0; m < keep; ++m) {
        const int32_t a = kept[m][l];
        kept[m][l] = FromTop ? std::max(a, v) : std::min(a, v);
        v = FromTop ? std::min(a, v) : std::max(a, v);
      }
    }
  }
  for (int32_t l = 0; l < kLanes; ++l) out[l] = kept[keep - 1][l];
}

#ifdef CORVANE_X86_KERNELS
template <bool FromTop>
__attribute__((target("avx2"))) void SelectInLanesAvx2(const int32_t* values, int32_t e, int32_t keep, int32_t* out) {
  __m256i kept[kMostKeptInLanes];
  for (int32_t m = 0; m < keep; ++m) kept[m] = _mm256_set1_epi32(FromTop ? INT32_MIN : INT32_MAX);
  for (int32_t j = 0; j < e; ++j) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + j * kLanes));
    for (int32_t m = 0; m < keep; ++m) {
      const __m256i a = kept[m];
      kept[m] = FromTop ? _mm256_max_epi32(a, v) : _mm256_min_epi32(a, v);
      v = FromTop ? _mm256_min_epi32(a, v) : _mm256_max_epi32(a, v);
    }
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), kept[keep - 1]);
}
#endif

void SelectInLanes(const int32_t* values, int32_t e, int32_t k, int32_t* out) {
  const bool fromTop = k >= e / 2;
  const int32_t keep = fromTop ? e - k : k + 1;
#ifdef CORVANE_X86_KERNELS
  if (HasAvx2()) return fromTop ? SelectInLanesAvx2<true>(values, e, keep, out) : SelectInLanesAvx2<false>(values, e, keep, out);
#endif
  fromTop ? SelectInLanesPlain<true>(values, e, keep, out) : SelectInLanesPlain<false>(values, e, keep, out);
}

// How a line's pixels move to the common level: clamp(round(p + Offset + Half / 2)), where round
// takes ties to even; Half is 0 or 1.
struct TLineShift {
  int32_t Offset = 0;
  int32_t Half = 0;
};

// round(mean − level) as a shift, from the exact mean sum / count: the fraction is a multiple of
// 1 / count, so a tie is exact and needs no floating point.
TLineShift ShiftTo(int64_t sum, int64_t count, int32_t level) {
  const int64_t numerator = sum - level * count;
  int64_t q = numerator / count, rest = numerator % count;
  if (rest < 0) --q, rest += count;  // floor
  if (2 * rest > count) return {static_cast<int32_t>(q + 1), 0};
  return {static_cast<int32_t>(q), 2 * rest == count ? 1 : 0};
}

// p + offset + half/2, ties to the even whole number: p + offset when that is even, one more when odd.
inline int32_t Shifted(int32_t p, int32_t offset, int32_t half) {
  const int32_t v = p + offset;
  return std::clamp(v + (half & v), 0, 65535);
}

CORVANE_VECTOR_CLONES void ShiftRow(uint16_t* row, int32_t n, TLineShift shift) {
  for (int32_t x = 0; x < n; ++x) row[x] = static_cast<uint16_t>(Shifted(row[x], shift.Offset, shift.Half));
}

CORVANE_VECTOR_CLONES void ShiftColumns(uint16_t* row, int32_t n, const int32_t* offsets, const int32_t* halves) {
  for (int32_t x = 0; x < n; ++x) row[x] = static_cast<uint16_t>(Shifted(row[x], offsets[x], halves[x]));
}

// v = gain · (background + (p − level)), for the fixed background; level per pixel of the row.
CORVANE_VECTOR_CLONES void StretchRow(uint16_t* row, int32_t n, const double* levels, double gain,
                                      double background) {
  for (int32_t x = 0; x < n; ++x) {
    const double v = gain * (background + (static_cast<double>(row[x]) - levels[x]));
    // Through int32: the compiler converts a double vector to 32-bit integers, not to 16-bit ones.
    row[x] = static_cast<uint16_t>(static_cast<int32_t>(std::clamp(RoundHalfEven(v), 0.0, 65535.0)));
  }
}

// The gain that keeps a pixel at full scale above its line's background at full scale.
double StretchGain(double background, double meanLevel, double full) {
  return 1.0 / ((background - meanLevel) / full + 1.0);
}

// The fixed background: every pixel to gain · (background + (p − its line's level)), the lines
// rows (a level a row) or columns (a level a column).
void StretchToBackground(TImgWord& plane, const std::vector<int32_t>& levels, int64_t levelSum, bool rows,
                         const TLineNoiseSettings& s) {
  const double background = s.NewBackground * 65535.0;
  const double meanLevel = static_cast<double>(levelSum) / static_cast<double>(levels.size());
  const double gain = StretchGain(background, meanLevel, 65535.0);
  std::vector<double> pixelLevels(static_cast<std::size_t>(plane.Width));
  if (!rows) std::copy(levels.begin(), levels.end(), pixelLevels.begin());
  for (int32_t y = 0; y < plane.Height; ++y) {
    if (rows) std::fill(pixelLevels.begin(), pixelLevels.end(), static_cast<double>(levels[y]));
    StretchRow(plane.Pixels[y], plane.Width, pixelLevels.data(), gain, background);
  }
}

// Sums of a row's blocks of 15 pixels, the last one shorter when the row ends inside it, and a 0
// after them: segment j of a row is blocks j and j + 1.
void BlockSums(const uint16_t* row, int32_t width, int32_t* sums) {
  const int32_t whole = width / 15;
  for (int32_t k = 0; k < whole; ++k) {
    const uint16_t* p = row + 15 * k;
    int32_t s = 0;
    for (int32_t i = 0; i < 15; ++i) s += p[i];
    sums[k] = s;
  }
  int32_t rest = 0;
  for (int32_t x = 15 * whole; x < width; ++x) rest += row[x];
  sums[whole] = rest;
  sums[whole + 1] = 0;
}

// Every line's level: the value of rank k among its e segment means, which meansOf(line, means)
// writes. Eight lines at a time in lanes while few values are kept, else line by line by quickselect.
template <typename TMeansOf>
std::vector<int32_t> LineLevels(int32_t lines, int32_t e, int32_t k, const TMeansOf& meansOf) {
  std::vector<int32_t> levels(static_cast<std::size_t>(lines) + kLanes), means(static_cast<std::size_t>(e)),
      laneMeans(static_cast<std::size_t>(e) * kLanes, 0);
  const bool inLanes = SelectsInLanes(e, k);
  for (int32_t first = 0; first < lines; first += kLanes) {
    const int32_t count = std::min(kLanes, lines - first);
    for (int32_t l = 0; l < count; ++l) {
      meansOf(first + l, means.data());
      if (!inLanes) {
        levels[first + l] = SelectInteger(means.data(), k, 0, e - 1);
        continue;
      }
      for (int32_t j = 0; j < e; ++j) laneMeans[static_cast<std::size_t>(j) * kLanes + l] = means[j];
    }
    // Lanes past the last line hold the previous group's means; their levels are not used.
    if (inLanes) SelectInLanes(laneMeans.data(), e, k, &levels[first]);
  }
  levels.resize(static_cast<std::size_t>(lines));
  return levels;
}

// The segment means of one row: blocks j and j + 1 make segment j.
void RowMeans(const uint16_t* row, int32_t width, const std::vector<TSegment>& segments, int32_t* blocks,
              uint32_t* sums, int32_t* means) {
  BlockSums(row, width, blocks);
  const int32_t e = static_cast<int32_t>(segments.size());
  int32_t full = 0;  // the segments of 30 pixels come first
  for (int32_t j = 0; j < e; ++j) {
    sums[j] = static_cast<uint32_t>(blocks[j] + blocks[j + 1]);
    if (segments[j].Count == 30) full = j + 1;
  }
  RoundedMeans(sums, full, 30, means);
  for (int32_t j = full; j < e; ++j) RoundedMeans(&sums[j], 1, segments[j].Count, &means[j]);
}

void CorrectRows16(TImgWord& plane, const TLineNoiseSettings& s) {
  const int32_t width = plane.Width, height = plane.Height;
  const TLinePlan plan = PlanLines(width, height, true, s.Percentile);
  const std::vector<TSegment>& segments = plan.Segments;
  const int32_t e = plan.E, rank = plan.Rank;
  if (e == 0) return;
  std::vector<int32_t> blocks(static_cast<std::size_t>(width / 15 + 2));
  std::vector<uint32_t> sums(static_cast<std::size_t>(e));
  const std::vector<int32_t> levels = LineLevels(height, e, rank, [&](int32_t y, int32_t* means) {
    RowMeans(plane.Pixels[y], width, segments, blocks.data(), sums.data(), means);
  });
  const int64_t levelSum = std::accumulate(levels.begin(), levels.end(), int64_t{0});
  if (s.FixedBackground) return StretchToBackground(plane, levels, levelSum, true, s);
  for (int32_t y = 0; y < height; ++y) ShiftRow(plane.Pixels[y], width, ShiftTo(levelSum, height, levels[y]));
}

CORVANE_VECTOR_CLONES void AddRow(const uint16_t* row, int32_t n, uint32_t* sums) {
  for (int32_t x = 0; x < n; ++x) sums[x] += row[x];
}

void CorrectColumns16(TImgWord& plane, const TLineNoiseSettings& s) {
  const int32_t width = plane.Width, height = plane.Height;
  const TLinePlan plan = PlanLines(height, width, false, s.Percentile);
  const std::vector<TSegment>& segments = plan.Segments;
  const int32_t e = plan.E, rank = plan.Rank;
  if (e == 0) return;
  // Segment sums and means of every column, gathered row by row so the plane is read in its own
  // order; 30 values of at most 65535 fit 32 bits.
  const std::size_t w = static_cast<std::size_t>(width);
  std::vector<uint32_t> sums(static_cast<std::size_t>(e) * w, 0);
  std::vector<int32_t> means(static_cast<std::size_t>(e) * w);
  for (int32_t j = 0; j < e; ++j) {
    uint32_t* sum = &sums[j * w];
    for (int32_t y = segments[j].First; y < segments[j].First + segments[j].Count; ++y) {
      AddRow(plane.Pixels[y], width, sum);
    }
    RoundedMeans(sum, width, segments[j].Count, &means[j * w]);
  }
  const std::vector<int32_t> levels = LineLevels(width, e, rank, [&](int32_t x, int32_t* column) {
    for (int32_t j = 0; j < e; ++j) column[j] = means[j * w + x];
  });
  const int64_t levelSum = std::accumulate(levels.begin(), levels.end(), int64_t{0});
  if (s.FixedBackground) return StretchToBackground(plane, levels, levelSum, false, s);
  std::vector<int32_t> offsets(w), halves(w);
  for (int32_t x = 0; x < width; ++x) {
    const TLineShift shift = ShiftTo(levelSum, width, levels[x]);
    offsets[x] = shift.Offset;
    halves[x] = shift.Half;
  }
  for (int32_t y = 0; y < height; ++y) ShiftColumns(plane.Pixels[y], width, offsets.data(), halves.data());
}

// ---- Float planes (a finished stack, once per stack): means not rounded, nothing clamped.

void ReplaceBackgrounds(const std::vector<float>& levels, bool rows, TImgSingle& plane, const TLineNoiseSettings& s) {
  double sum = 0;
  for (const float level : levels) sum += level;
  const double mean = sum / static_cast<double>(levels.size());
  const double a = s.FixedBackground ? StretchGain(s.NewBackground, mean, 1.0) : 1.0;
  const double c = s.FixedBackground ? s.NewBackground : mean;
  for (int32_t y = 0; y < plane.Height; ++y) {
    float* row = plane.Pixels[y];
    for (int32_t x = 0; x < plane.Width; ++x) {
      const double level = levels[rows ? y : x];
      row[x] = static_cast<float>(a * (c + (static_cast<double>(row[x]) - level)));
    }
  }
}

void CorrectRowsSingle(TImgSingle& plane, const TLineNoiseSettings& s) {
  const int32_t width = plane.Width, height = plane.Height;
  const TLinePlan plan = PlanLines(width, height, true, s.Percentile);
  const std::vector<TSegment>& segments = plan.Segments;
  const int32_t e = plan.E, rank = plan.Rank;
  if (e == 0) return;
  std::vector<float> levels(static_cast<std::size_t>(height)), means(static_cast<std::size_t>(e));
  std::vector<double> prefix(static_cast<std::size_t>(width) + 1);
  for (int32_t y = 0; y < height; ++y) {
    const float* row = plane.Pixels[y];
    for (int32_t x = 0; x < width; ++x) prefix[x + 1] = prefix[x] + row[x];
    for (int32_t j = 0; j < e; ++j) {
      const TSegment& g = segments[j];
      means[j] = static_cast<float>((prefix[g.First + g.Count] - prefix[g.First]) / g.Count);
    }
    levels[y] = SelectSingle(means.data(), rank, 0, e - 1);
  }
  ReplaceBackgrounds(levels, true, plane, s);
}

void CorrectColumnsSingle(TImgSingle& plane, const TLineNoiseSettings& s) {
  const int32_t width = plane.Width, height = plane.Height;
  const TLinePlan plan = PlanLines(height, width, false, s.Percentile);
  const std::vector<TSegment>& segments = plan.Segments;
  const int32_t e = plan.E, rank = plan.Rank;
  if (e == 0) return;
  std::vector<double> sums(static_cast<std::size_t>(e) * width, 0.0);
  for (int32_t j = 0; j < e; ++j) {
    double* sum = &sums[static_cast<std::size_t>(j) * width];
    for (int32_t y = segments[j].First; y < segments[j].First + segments[j].Count; ++y) {
      const float* row = plane.Pixels[y];
      for (int32_t x = 0; x < width; ++x) sum[x] += row[x];
    }
  }
  std::vector<float> levels(static_cast<std::size_t>(width)), means(static_cast<std::size_t>(e));
  for (int32_t x = 0; x < width; ++x) {
    for (int32_t j = 0; j < e; ++j) {
      means[j] = static_cast<float>(sums[static_cast<std::size_t>(j) * width + x] / segments[j].Count);
    }
    levels[x] = SelectSingle(means.data(), rank, 0, e - 1);
  }
  ReplaceBackgrounds(levels, false, plane, s);
}

}  // namespace

int32_t SelectInteger(int32_t* values, int32_t k, int32_t first, int32_t last) {
  return SelectRank(values, k, first, last);
}

float SelectSingle(float* values, int32_t k, int32_t first, int32_t last) {
  return SelectRank(values, k, first, last);
}

void CorrectRowNoise(TImgWord& plane, const TLineNoiseSettings& s) { CorrectRows16(plane, s); }
void CorrectColumnNoise(TImgWord& plane, const TLineNoiseSettings& s) { CorrectColumns16(plane, s); }
void CorrectRowNoise(TImgSingle& plane, const TLineNoiseSettings& s) { CorrectRowsSingle(plane, s); }
void CorrectColumnNoise(TImgSingle& plane, const TLineNoiseSettings& s) { CorrectColumnsSingle(plane, s); }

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
