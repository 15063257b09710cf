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

// Selection for many lines at once: the value of rank k among e values in each of kLanes lanes
// (value j of lane l at values[j · stride + l]). An insertion by minimum and maximum keeps the k + 1
// smallest (or the e − k largest) of every lane sorted, without a branch on the data; the same value
// the quickselect of one line gives. Worth it while few are kept.
constexpr int32_t kLanes = 8;
constexpr int32_t kMostKeptInLanes = 24;

bool SelectsInLanes(int32_t e, int32_t k) { return std::min(k + 1, e - k) <= kMostKeptInLanes; }

template <bool FromTop>
void SelectInLanesPlain(const int32_t* values, std::size_t stride, int32_t e, int32_t keep, int32_t* out) {
  int32_t kept[kMostKeptInLanes][kLanes];
  for (int32_t m = 0; m < keep; ++m) std::fill_n(kept[m], kLanes, FromTop ? INT32_MIN : INT32_MAX);
  for (int32_t j = 0; j < e; ++j) {
    for (int32_t l = 0; l < kLanes; ++l) {
      int32_t v = values[j * stride + l];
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
__attribute__((target("avx2"))) void SelectInLanesAvx2(const int32_t* values, std::size_t stride, int32_t e,
                                                       int32_t keep, int32_t* out) {
  __m256i kept[kMostKeptInLanes];
  for (int32_t m = 0; m < keep; ++m) kept[m] = _mm256_set1_epi32(FromTop ? INT32_MIN : INT32_MAX);
  for (int32_t j = 0; j < e; ++j) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + j * stride));
    for (int32_t m = 0; m < keep; ++m) {
      const __m256i a = kept[m];
      kept[m] = FromTop ? _mm256_max_epi32(a, v) : _mm256_min_epi32(a, v);
      v = FromTop ? _mm256_min_epi32(a, v) : _mm256_max_epi32(a, v);
    }
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), kept[keep - 1]);
}
#endif

#ifdef CORVANE_X86_KERNELS
CORVANE_AVX512_BEGIN
// The same for sixteen lanes.
template <bool FromTop>
__attribute__((target("avx512f"))) void SelectInLanesAvx512(const int32_t* values, std::size_t stride,
                                                            int32_t e, int32_t keep, int32_t* out) {
  __m512i kept[kMostKeptInLanes];
  for (int32_t m = 0; m < keep; ++m) kept[m] = _mm512_set1_epi32(FromTop ? INT32_MIN : INT32_MAX);
  for (int32_t j = 0; j < e; ++j) {
    __m512i v = _mm512_loadu_si512(values + j * stride);
    for (int32_t m = 0; m < keep; ++m) {
      const __m512i a = kept[m];
      kept[m] = FromTop ? _mm512_max_epi32(a, v) : _mm512_min_epi32(a, v);
      v = FromTop ? _mm512_min_epi32(a, v) : _mm512_max_epi32(a, v);
    }
  }
  _mm512_storeu_si512(out, kept[keep - 1]);
}
CORVANE_AVX512_END
#endif

// Selects for 2 · kLanes lanes, with the widest vectors there are.
void SelectInLanes(const int32_t* values, std::size_t stride, int32_t e, int32_t k, int32_t* out) {
  const bool fromTop = k >= e / 2;
  const int32_t keep = fromTop ? e - k : k + 1;
#ifdef CORVANE_X86_KERNELS
  if (HasAvx512()) {
    return fromTop ? SelectInLanesAvx512<true>(values, stride, e, keep, out)
                   : SelectInLanesAvx512<false>(values, stride, e, keep, out);
  }
#endif
  for (int32_t half = 0; half < 2; ++half, values += kLanes, out += kLanes) {
#ifdef CORVANE_X86_KERNELS
    if (HasAvx2()) {
      fromTop ? SelectInLanesAvx2<true>(values, stride, e, keep, out)
              : SelectInLanesAvx2<false>(values, stride, e, keep, out);
      continue;
    }
#endif
    fromTop ? SelectInLanesPlain<true>(values, stride, e, keep, out)
            : SelectInLanesPlain<false>(values, stride, e, keep, out);
  }
}

// Every line's value of rank k among its e values, value j of line i at values[j · stride + i];
// stride is at least the line count rounded up to a whole kLineBlock.
constexpr int32_t kLineBlock = 2 * kLanes;

std::vector<int32_t> SelectPerLine(const int32_t* values, std::size_t stride, int32_t e, int32_t k,
                                   int32_t lines) {
  std::vector<int32_t> selected(static_cast<std::size_t>(lines) + kLineBlock);
  if (SelectsInLanes(e, k)) {
    for (int32_t first = 0; first < lines; first += kLineBlock) {
      SelectInLanes(values + first, stride, e, k, &selected[first]);
    }
  } else {
    std::vector<int32_t> line(static_cast<std::size_t>(e));
    for (int32_t i = 0; i < lines; ++i) {
      for (int32_t j = 0; j < e; ++j) line[j] = values[j * stride + i];
      selected[i] = SelectInteger(line.data(), k, 0, e - 1);
    }
  }
  selected.resize(static_cast<std::size_t>(lines));
  return selected;
}

// How a line's pixels move to the common level: clamp(round(p + Raise − Lower + Half / 2)), where
// round takes ties to even; one of Raise and Lower is 0, and Half is 0 or 1.
struct TLineShift {
  uint16_t Raise = 0, Lower = 0, Half = 0;
};

// round(mean − level) as a shift, for the exact mean sum / count = whole + rest / count, 0 ≤ rest
// < count: the fraction is a multiple of 1 / count, so a tie is exact and needs no floating point,
// and the division is the same for every line.
struct TExactMean {
  int64_t Whole = 0, Rest = 0, Count = 1;
};

TExactMean ExactMean(int64_t sum, int64_t count) {
  return {sum / count, sum % count, count};  // sums of levels are never negative
}

TLineShift ShiftTo(const TExactMean& mean, int32_t level) {
  int64_t q = mean.Whole - level;
  int32_t half = 0;
  if (2 * mean.Rest > mean.Count) {
    ++q;
  } else if (2 * mean.Rest == mean.Count) {
    half = 1;
  }
  // Mean and level both lie in 0 … 65535, and so does the shift's size.
  return {static_cast<uint16_t>(std::max<int64_t>(q, 0)), static_cast<uint16_t>(std::max<int64_t>(-q, 0)),
          static_cast<uint16_t>(half)};
}

// p + offset + half/2, ties to the even whole number: p + offset when that is even, one more when odd.
inline uint16_t Shifted(int32_t p, int32_t raise, int32_t lower, int32_t half) {
  const int32_t v = p + raise - lower;
  return static_cast<uint16_t>(std::clamp(v + (half & v), 0, 65535));
}

CORVANE_VECTOR_CLONES void ShiftRowPlain(uint16_t* row, int32_t n, const TLineShift& s) {
  for (int32_t x = 0; x < n; ++x) row[x] = Shifted(row[x], s.Raise, s.Lower, s.Half);
}

CORVANE_VECTOR_CLONES void ShiftColumnsPlain(uint16_t* row, int32_t n, const uint16_t* raise,
                                             const uint16_t* lower, const uint16_t* half) {
  for (int32_t x = 0; x < n; ++x) row[x] = Shifted(row[x], raise[x], lower[x], half[x]);
}

#ifdef CORVANE_X86_KERNELS
// The same in saturating 16-bit arithmetic, sixteen pixels at a time: clamping p + Raise − Lower
// first changes nothing, since a value clamped to 0 is even and one clamped to 65535 stays there.
__attribute__((target("avx2"))) inline __m256i ShiftedAvx2(__m256i p, __m256i raise, __m256i lower,
                                                           __m256i half) {
  const __m256i v = _mm256_subs_epu16(_mm256_adds_epu16(p, raise), lower);
  return _mm256_adds_epu16(v, _mm256_and_si256(v, half));
}

__attribute__((target("avx2"))) inline __m256i LoadAvx2(const uint16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) int32_t ShiftRowAvx2(uint16_t* row, int32_t n, const TLineShift& s) {
  const __m256i raise = _mm256_set1_epi16(static_cast<int16_t>(s.Raise));
  const __m256i lower = _mm256_set1_epi16(static_cast<int16_t>(s.Lower));
  const __m256i half = _mm256_set1_epi16(static_cast<int16_t>(s.Half));
  int32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    __m256i* p = reinterpret_cast<__m256i*>(row + x);
    _mm256_storeu_si256(p, ShiftedAvx2(_mm256_loadu_si256(p), raise, lower, half));
  }
  return x;
}

__attribute__((target("avx2"))) int32_t ShiftColumnsAvx2(uint16_t* row, int32_t n, const uint16_t* raise,
                                                         const uint16_t* lower, const uint16_t* half) {
  int32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(row + x),
        ShiftedAvx2(LoadAvx2(row + x), LoadAvx2(raise + x), LoadAvx2(lower + x), LoadAvx2(half + x)));
  }
  return x;
}

CORVANE_AVX512_BEGIN
// The same thirty-two pixels at a time.
__attribute__((target("avx512f,avx512bw"))) inline __m512i ShiftedAvx512(__m512i p, __m512i raise,
                                                                         __m512i lower, __m512i half) {
  const __m512i v = _mm512_subs_epu16(_mm512_adds_epu16(p, raise), lower);
  return _mm512_adds_epu16(v, _mm512_and_si512(v, half));
}

__attribute__((target("avx512f,avx512bw"))) int32_t ShiftRowAvx512(uint16_t* row, int32_t n,
                                                                   const TLineShift& s) {
  const __m512i raise = _mm512_set1_epi16(static_cast<int16_t>(s.Raise));
  const __m512i lower = _mm512_set1_epi16(static_cast<int16_t>(s.Lower));
  const __m512i half = _mm512_set1_epi16(static_cast<int16_t>(s.Half));
  int32_t x = 0;
  for (; x + 32 <= n; x += 32) {
    _mm512_storeu_si512(row + x, ShiftedAvx512(_mm512_loadu_si512(row + x), raise, lower, half));
  }
  return x;
}

__attribute__((target("avx512f,avx512bw"))) int32_t ShiftColumnsAvx512(uint16_t* row, int32_t n,
                                                                       const uint16_t* raise,
                                                                       const uint16_t* lower,
                                                                       const uint16_t* half) {
  int32_t x = 0;
  for (; x + 32 <= n; x += 32) {
    _mm512_storeu_si512(row + x, ShiftedAvx512(_mm512_loadu_si512(row + x), _mm512_loadu_si512(raise + x),
                                               _mm512_loadu_si512(lower + x), _mm512_loadu_si512(half + x)));
  }
  return x;
}
CORVANE_AVX512_END

// Sums of 15-pixel blocks, eight blocks at a time while each block's 16-pixel load stays inside the
// row: the samples made signed (− 32768) so that a multiply-add by fifteen ones and a zero sums
// them in pairs, then added across; returns how many blocks it summed.
__attribute__((target("avx2"))) int32_t BlockSumsAvx2(const uint16_t* row, int32_t width, int32_t* sums) {
  const __m256i flip = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
  const __m256i weights = _mm256_setr_epi16(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0);
  const __m256i bias = _mm256_set1_epi32(15 * 32768);
  int32_t k = 0;
  for (; 15 * (k + 7) + 16 <= width; k += 8) {
    __m256i v[8];
    for (int32_t i = 0; i < 8; ++i) {
      const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 15 * (k + i)));
      v[i] = _mm256_madd_epi16(_mm256_xor_si256(p, flip), weights);
    }
    const __m256i low = _mm256_hadd_epi32(_mm256_hadd_epi32(v[0], v[1]), _mm256_hadd_epi32(v[2], v[3]));
    const __m256i high = _mm256_hadd_epi32(_mm256_hadd_epi32(v[4], v[5]), _mm256_hadd_epi32(v[6], v[7]));
    const __m256i total = _mm256_add_epi32(_mm256_permute2x128_si256(low, high, 0x20),
                                           _mm256_permute2x128_si256(low, high, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + k), _mm256_add_epi32(total, bias));
  }
  return k;
}
#endif

void ShiftRow(uint16_t* row, int32_t n, const TLineShift& s) {
  int32_t done = 0;
#ifdef CORVANE_X86_KERNELS
  if (HasAvx512()) done = ShiftRowAvx512(row, n, s);
  if (HasAvx2()) done += ShiftRowAvx2(row + done, n - done, s);
#endif
  ShiftRowPlain(row + done, n - done, s);
}

void ShiftColumns(uint16_t* row, int32_t n, const uint16_t* raise, const uint16_t* lower,
                  const uint16_t* half) {
  int32_t done = 0;
#ifdef CORVANE_X86_KERNELS
  if (HasAvx512()) done = ShiftColumnsAvx512(row, n, raise, lower, half);
  if (HasAvx2()) done += ShiftColumnsAvx2(row + done, n - done, raise + done, lower + done, half + done);
#endif
  ShiftColumnsPlain(row + done, n - done, raise + done, lower + done, half + done);
}

// Sums of a row's blocks of 15 pixels, the last one shorter when the row ends inside it, and a 0
// after them: segment j of a row is blocks j and j + 1.
void BlockSums(const uint16_t* row, int32_t width, int32_t* sums) {
  const int32_t whole = width / 15;
  int32_t k = 0;
#ifdef CORVANE_X86_KERNELS
  if (HasAvx2()) k = BlockSumsAvx2(row, width, sums);
#endif
  for (; k < whole; ++k) {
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

// A row's segment keys from its block sums: segment j is blocks j and j + 1.
CORVANE_VECTOR_CLONES void SegmentKeys(const int32_t* blocks, const int32_t* multipliers, int32_t e,
                                       int32_t* keys) {
  for (int32_t j = 0; j < e; ++j) keys[j] = (blocks[j] + blocks[j + 1]) * multipliers[j];
}

CORVANE_VECTOR_CLONES void AddRow(const uint16_t* row, int32_t n, int32_t* sums) {
  for (int32_t x = 0; x < n; ++x) sums[x] += row[x];
}

#ifdef CORVANE_X86_KERNELS
// Column sums over count rows from first on, rows stride values apart, sixteen columns at a time
// held in registers down all the rows; returns how many columns it summed.
__attribute__((target("avx2"))) int32_t SumColumnsAvx2(const uint16_t* first, std::size_t stride,
                                                       int32_t count, int32_t n, int32_t* sums) {
  int32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    __m256i low = _mm256_setzero_si256(), high = _mm256_setzero_si256();
    for (int32_t r = 0; r < count; ++r) {
      const __m128i* p = reinterpret_cast<const __m128i*>(first + r * stride + x);
      low = _mm256_add_epi32(low, _mm256_cvtepu16_epi32(_mm_loadu_si128(p)));
      high = _mm256_add_epi32(high, _mm256_cvtepu16_epi32(_mm_loadu_si128(p + 1)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + x), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + x + 8), high);
  }
  return x;
}

CORVANE_AVX512_BEGIN
// The same thirty-two columns at a time.
__attribute__((target("avx512f"))) int32_t SumColumnsAvx512(const uint16_t* first, std::size_t stride,
                                                            int32_t count, int32_t n, int32_t* sums) {
  int32_t x = 0;
  for (; x + 32 <= n; x += 32) {
    __m512i low = _mm512_setzero_si512(), high = _mm512_setzero_si512();
    for (int32_t r = 0; r < count; ++r) {
      const __m256i* p = reinterpret_cast<const __m256i*>(first + r * stride + x);
      low = _mm512_add_epi32(low, _mm512_cvtepu16_epi32(_mm256_loadu_si256(p)));
      high = _mm512_add_epi32(high, _mm512_cvtepu16_epi32(_mm256_loadu_si256(p + 1)));
    }
    _mm512_storeu_si512(sums + x, low);
    _mm512_storeu_si512(sums + x + 16, high);
  }
  return x;
}
CORVANE_AVX512_END

// The transpose of an 8 × 8 block of 32-bit values: row i of in (at in + i · inStride) becomes
// column i of out.
__attribute__((target("avx2"))) void Transpose8x8Avx2(const int32_t* in, std::size_t inStride, int32_t* out,
                                                      std::size_t outStride) {
  __m256i r[8], t[8];
  for (int32_t i = 0; i < 8; ++i) {
    r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i * inStride));
  }
  for (int32_t i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
  }
  for (int32_t i = 0; i < 8; i += 4) {
    r[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
    r[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
    r[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
    r[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  for (int32_t i = 0; i < 4; ++i) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * outStride),
                        _mm256_permute2x128_si256(r[i], r[i + 4], 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (i + 4) * outStride),
                        _mm256_permute2x128_si256(r[i], r[i + 4], 0x31));
  }
}
#endif

// Sums of every column of a plane over count rows from row first on.
void SumColumns(const TImgWord& plane, int32_t first, int32_t count, int32_t* sums) {
  const int32_t n = plane.Width;
  const std::size_t stride = static_cast<std::size_t>(plane.Pixels.ColCount());
  int32_t done = 0;
#ifdef CORVANE_X86_KERNELS
  if (HasAvx512()) done = SumColumnsAvx512(plane.Pixels[first], stride, count, n, sums);
  if (HasAvx2()) done += SumColumnsAvx2(plane.Pixels[first] + done, stride, count, n - done, sums + done);
#endif
  std::fill(sums + done, sums + n, 0);
  for (int32_t r = first; r < first + count; ++r) AddRow(plane.Pixels[r] + done, n - done, sums + done);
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

// One line correction of a 16-bit plane, met row by row in three steps so that a pass over the
// plane can serve two corrections: Collect every row (its segment sums), Finish (the levels and how
// every line moves), Apply to every row.
//
// A line's level is its segment mean of the percentile's rank. Rounding a mean is monotonic, so the
// rank is taken among exact keys, key / Divisor being a segment's mean, and only that one rounded.
class TLineCorrection {
 public:
  // Sets the correction up for the plane, its buffers reused from the last plane; false when the
  // plane is too small for one segment and the correction leaves it alone.
  bool Start(const TImgWord& plane, bool rows, const TLineNoiseSettings& s) {
    Rows = rows;
    Width = plane.Width;
    Lines = rows ? plane.Height : plane.Width;
    Plan = PlanLines(rows ? plane.Width : plane.Height, Lines, rows, s.Percentile);
    Settings = s;
    if (Plan.E == 0) return false;
    // Only a row's last segment can be short; the keys then count in units of 1 / (30 · its count).
    const int32_t lastCount = Plan.Segments.back().Count;
    Divisor = lastCount == 30 ? 30 : 30 * lastCount;
    Multipliers.clear();
    for (const TSegment& g : Plan.Segments) Multipliers.push_back(Divisor / g.Count);
    std::size_t keyRows = static_cast<std::size_t>(Plan.E);
    if (Rows) {
      Blocks.resize(static_cast<std::size_t>(Width / 15 + 2));
      // Whole blocks of eight segments, so that a turned-over block fits the keys' rows.
      RowKeysStride = (keyRows + kLanes - 1) / kLanes * kLanes;
      RowKeys.resize(kLanes * RowKeysStride);
      keyRows = RowKeysStride;
    }
    // Every key a line has is written before it is read; the lanes past the last line are selected
    // from too, but never used, and hold whatever the last plane left.
    Stride = (static_cast<std::size_t>(Lines) + kLineBlock - 1) / kLineBlock * kLineBlock;
    Keys.resize(keyRows * Stride);
    return true;
  }

  void Collect(const TImgWord& plane, int32_t y) {
    if (!Rows) {
      // Columns: segment j holds rows 30j … 30j + 29, summed when its last row has come; 30
      // values of at most 65535 fit 31 bits.
      const int32_t j = y / 30;
      if (y % 30 == 29 && j < Plan.E) SumColumns(plane, y - 29, 30, &Keys[j * Stride]);
      return;
    }
    // Rows: a row's keys go to a block of eight rows, which goes into the keys turned over, the
    // keys of a segment for eight rows side by side.
    const int32_t e = Plan.E, slot = y % kLanes;
    int32_t* keys = &RowKeys[static_cast<std::size_t>(slot) * RowKeysStride];
    BlockSums(plane.Pixels[y], Width, Blocks.data());
    SegmentKeys(Blocks.data(), Multipliers.data(), e, keys);
    if (slot != kLanes - 1 && y != Lines - 1) return;
    const int32_t first = y - slot;
#ifdef CORVANE_X86_KERNELS
    if (HasAvx2()) {
      for (int32_t j = 0; j < e; j += kLanes) {
        Transpose8x8Avx2(&RowKeys[j], RowKeysStride, &Keys[j * Stride + first], Stride);
      }
      return;
    }
#endif
    for (int32_t l = 0; l <= slot; ++l) {
      for (int32_t j = 0; j < e; ++j) Keys[j * Stride + first + l] = RowKeys[l * RowKeysStride + j];
    }
  }

  void Finish() {
    const std::vector<int32_t> keys = SelectPerLine(Keys.data(), Stride, Plan.E, Plan.Rank, Lines);
    Levels.resize(keys.size());
    int64_t levelSum = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      Levels[i] = static_cast<int32_t>(RoundHalfEven(static_cast<double>(keys[i]) / Divisor));
      levelSum += Levels[i];
    }
    if (Settings.FixedBackground) {
      Background = Settings.NewBackground * 65535.0;
      Gain = StretchGain(Background, static_cast<double>(levelSum) / Lines, 65535.0);
      PixelLevels.resize(static_cast<std::size_t>(Width));
      if (!Rows) std::copy(Levels.begin(), Levels.end(), PixelLevels.begin());
      return;
    }
    Shifts.resize(static_cast<std::size_t>(Lines));
    const TExactMean mean = ExactMean(levelSum, Lines);
    for (int32_t i = 0; i < Lines; ++i) Shifts[i] = ShiftTo(mean, Levels[i]);
    if (Rows) return;
    Raise.resize(static_cast<std::size_t>(Width));
    Lower.resize(Raise.size());
    Half.resize(Raise.size());
    for (int32_t x = 0; x < Width; ++x) {
      Raise[x] = Shifts[x].Raise;
      Lower[x] = Shifts[x].Lower;
      Half[x] = Shifts[x].Half;
    }
  }

  void Apply(uint16_t* row, int32_t y) {
    if (Settings.FixedBackground) {
      if (Rows) std::fill(PixelLevels.begin(), PixelLevels.end(), static_cast<double>(Levels[y]));
      StretchRow(row, Width, PixelLevels.data(), Gain, Background);
    } else if (Rows) {
      ShiftRow(row, Width, Shifts[y]);
    } else {
      ShiftColumns(row, Width, Raise.data(), Lower.data(), Half.data());
    }
  }

 private:
  bool Rows = false;
  int32_t Width = 0, Lines = 0;
  TLinePlan Plan;
  TLineNoiseSettings Settings;
  std::size_t Stride = 0, RowKeysStride = 0;
  int32_t Divisor = 30;
  std::vector<int32_t> Multipliers, Keys, Blocks, Levels, RowKeys;
  std::vector<TLineShift> Shifts;
  std::vector<uint16_t> Raise, Lower, Half;
  std::vector<double> PixelLevels;
  double Gain = 1, Background = 0;
};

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

void CorrectLineNoise(TImgWord& plane, const TLineNoiseSettings& s, TLineOrder order, bool rows, bool columns,
                      const TRowPreparation& prepare) {
  // Every frame of a recording needs the same buffers; a thread keeps them, rather than fault in
  // fresh memory for each frame.
  thread_local TLineCorrection corrections[2];
  TLineCorrection* steps[2] = {};
  int32_t count = 0;
  for (const bool stepRows : {order == TLineOrder::RowsFirst, order != TLineOrder::RowsFirst}) {
    if ((stepRows ? rows : columns) && corrections[count].Start(plane, stepRows, s)) {
      steps[count] = &corrections[count];
      ++count;
    }
  }
  const int32_t height = plane.Height;
  // The first pass prepares every row and gathers the first correction's sums; each later pass
  // applies one correction and gathers the next one's from the rows it has just written.
  if (prepare || count > 0) {
    for (int32_t y = 0; y < height; ++y) {
      if (prepare) prepare(plane.Pixels[y], y);
      if (count > 0) steps[0]->Collect(plane, y);
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    steps[i]->Finish();
    TLineCorrection* next = i + 1 < count ? steps[i + 1] : nullptr;
    for (int32_t y = 0; y < height; ++y) {
      steps[i]->Apply(plane.Pixels[y], y);
      if (next != nullptr) next->Collect(plane, y);
    }
  }
}

void CorrectRowNoise(TImgWord& plane, const TLineNoiseSettings& s) {
  CorrectLineNoise(plane, s, TLineOrder::RowsFirst, true, false);
}
void CorrectColumnNoise(TImgWord& plane, const TLineNoiseSettings& s) {
  CorrectLineNoise(plane, s, TLineOrder::RowsFirst, false, true);
}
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
