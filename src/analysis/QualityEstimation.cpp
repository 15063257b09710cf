// SPDX-License-Identifier: GPL-3.0-or-later
// Gradient and edge quality estimators.
#include "analysis/QualityEstimation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include "platform/VectorClones.h"

int32_t MapStepFor(int32_t gradientScale) {
  if (gradientScale <= 2) return 4;
  if (gradientScale == 3) return 3;
  if (gradientScale <= 6) return 2;
  return 1;  // blocks of 7 or 8 pixels already make cells of the usual size
}

int32_t EffectiveGradientScale(int32_t gradientScale, int32_t colourMode) {
  if (colourMode >= 8 && colourMode <= 11) return gradientScale > 4 ? 6 : 4;
  return gradientScale;
}

namespace {

constexpr float kMissing = -1.0f;

// Sums and "has a 0" of a adjacent column figures per block. The common sizes are template
// arguments (A > 0) so the inner loop is unrolled; A = 0 takes the size at run time.
template <int A>
__attribute__((always_inline)) inline void BlockColumnsOf(int32_t a, const uint32_t* cs, const uint16_t* cm,
                                                          int32_t bw, uint32_t* sums, int32_t* missing) {
  const int32_t n = A > 0 ? A : a;
  for (int32_t bx = 0; bx < bw; ++bx) {
    uint32_t sum = 0;
    uint16_t least = 0xFFFF;
    for (int32_t k = 0; k < n; ++k) {
      sum += cs[bx * n + k];
      least = std::min(least, cm[bx * n + k]);
    }
    sums[bx] = sum;
    missing[bx] = least == 0;
  }
}

__attribute__((always_inline)) inline void BlockColumns(int32_t a, const uint32_t* cs, const uint16_t* cm,
                                                        int32_t bw, uint32_t* sums, int32_t* missing) {
  switch (a) {
    case 2: return BlockColumnsOf<2>(a, cs, cm, bw, sums, missing);
    case 3: return BlockColumnsOf<3>(a, cs, cm, bw, sums, missing);
    case 4: return BlockColumnsOf<4>(a, cs, cm, bw, sums, missing);
    case 6: return BlockColumnsOf<6>(a, cs, cm, bw, sums, missing);
    default: return BlockColumnsOf<0>(a, cs, cm, bw, sums, missing);
  }
}

// Sum and minimum of every column over a block's rows. The common heights are template
// arguments, so the figures stay in registers and each is stored once.
template <int A>
__attribute__((always_inline)) inline void ColumnFigures(const TImgWord& crop, int32_t top, int32_t a, int32_t used,
                                                         uint32_t* __restrict cs, uint16_t* __restrict cm) {
  if constexpr (A > 0) {
    const uint16_t* rows[A];
    for (int32_t dy = 0; dy < A; ++dy) rows[dy] = crop.Pixels[top + dy];
    for (int32_t x = 0; x < used; ++x) {
      uint32_t sum = rows[0][x];
      uint16_t least = rows[0][x];
      for (int32_t dy = 1; dy < A; ++dy) {
        sum += rows[dy][x];
        least = std::min(least, rows[dy][x]);
      }
      cs[x] = sum;
      cm[x] = least;
    }
  } else {
    const uint16_t* first = crop.Pixels[top];
    for (int32_t x = 0; x < used; ++x) {
      cs[x] = first[x];
      cm[x] = first[x];
    }
    for (int32_t dy = 1; dy < a; ++dy) {
      const uint16_t* row = crop.Pixels[top + dy];
      for (int32_t x = 0; x < used; ++x) {
        cs[x] += row[x];
        cm[x] = std::min(cm[x], row[x]);
      }
    }
  }
}

// Block means on the 8-bit scale from block sums (below 2^31, so converted as signed), -1 for
// blocks with missing data when asked; selects instead of branches so the row vectorises.
template <bool Transparency>
__attribute__((always_inline)) inline void BlockValues(const uint32_t* __restrict sums, const int32_t* __restrict missing,
                                                       int32_t bw, bool markMissing, double scale, double background,
                                                       double gain, float* __restrict out) {
  const int32_t marking = markMissing ? 1 : 0;
  for (int32_t bx = 0; bx < bw; ++bx) {
    float v = static_cast<float>(static_cast<int32_t>(sums[bx]) * scale);
    if (Transparency) v = static_cast<float>((v - background) * gain);
    const int32_t mask = -(missing[bx] & marking);
    out[bx] = std::bit_cast<float>((std::bit_cast<int32_t>(v) & ~mask) | (std::bit_cast<int32_t>(kMissing) & mask));
  }
}

// A frame's rows, and the sum of crop pixels CutCropFrom makes of n samples of a column: the crop
// pixel of a 16-bit pixel, v·2^shift + 1 of a stored 8-bit sample, whose samples are summed first
// and shifted once.
inline const uint16_t* FrameRow(const TImgWord& frame, int32_t y) {
  return frame.Pixels[y];
}
inline const uint8_t* FrameRow(const TByteFrame& frame, int32_t y) {
  return frame.Row(y);
}
inline uint32_t Summand(const TImgWord&, uint16_t p) {
  return CropPixelOf(p);
}
inline uint32_t Summand(const TByteFrame&, uint8_t v) {
  return v;
}
inline uint32_t CropSum(const TImgWord&, uint32_t sum, int32_t) {
  return sum;
}
inline uint32_t CropSum(const TByteFrame& frame, uint32_t sum, int32_t n) {
  return (sum << frame.Shift) + static_cast<uint32_t>(n);
}

// The column figures of the frame a crop would be cut from: a crop pixel outside the frame is 0
// and inside at least 1, so the sums and the test for 0 come out as from the cut crop, without
// cutting it.
template <int A, typename TFrame>
__attribute__((always_inline)) inline void ColumnFigures(const TUncutCrop<TFrame>& crop, int32_t top,
                                                         int32_t a, int32_t used, uint32_t* __restrict cs,
                                                         uint16_t* __restrict cm) {
  using TSample = std::remove_cvref_t<decltype(*FrameRow(crop.Frame, 0))>;
  const TFrame& frame = crop.Frame;
  const int32_t n = A > 0 ? A : a;
  const int32_t x0 = std::clamp(-crop.Left, 0, used);
  const int32_t x1 = std::clamp(frame.Width - crop.Left, x0, used);
  std::fill(cs, cs + x0, 0u);
  std::fill(cm, cm + x0, uint16_t{0});
  std::fill(cs + x1, cs + used, 0u);
  std::fill(cm + x1, cm + used, uint16_t{0});
  thread_local std::vector<const TSample*> rows;
  rows.resize(static_cast<std::size_t>(n));
  int32_t inside = 0;
  for (int32_t dy = 0; dy < n; ++dy) {
    const int32_t sy = crop.Top + top + dy;
    if (sy >= 0 && sy < frame.Height) rows[inside++] = FrameRow(frame, sy) + (crop.Left + x0);
  }
  const int32_t count = x1 - x0;
  cs += x0;
  cm += x0;
  if (A > 0 && inside == A) {
    const TSample* r[A > 0 ? A : 1];
    for (int32_t dy = 0; dy < A; ++dy) r[dy] = rows[dy];
    for (int32_t x = 0; x < count; ++x) {
      uint32_t sum = Summand(frame, r[0][x]);
      for (int32_t dy = 1; dy < A; ++dy) sum += Summand(frame, r[dy][x]);
      cs[x] = CropSum(frame, sum, A);
      cm[x] = 1;
    }
    return;
  }
  const uint16_t whole = inside == n;
  for (int32_t x = 0; x < count; ++x) {
    uint32_t sum = 0;
    for (int32_t dy = 0; dy < inside; ++dy) sum += Summand(frame, rows[dy][x]);
    cs[x] = CropSum(frame, sum, inside);
    cm[x] = whole;
  }
}

// Calls f with a common size (1 to 4) as a compile-time constant, so that its loops unroll; with 0
// for any other size, which f then takes at run time.
template <typename F>
__attribute__((always_inline)) inline void WithCommonSize(int32_t n, F&& f) {
  switch (n) {
    case 1:
      return f(std::integral_constant<int, 1>{});
    case 2:
      return f(std::integral_constant<int, 2>{});
    case 3:
      return f(std::integral_constant<int, 3>{});
    case 4:
      return f(std::integral_constant<int, 4>{});
    default:
      return f(std::integral_constant<int, 0>{});
  }
}

// Column figures of the cut crop's pixels, or of the samples it would be cut from.
template <typename TCrop>
__attribute__((always_inline)) inline void CropColumnFigures(const TCrop& crop, int32_t top, int32_t a,
                                                             int32_t used, uint32_t* cs, uint16_t* cm) {
  WithCommonSize(
      a, [&](auto size) __attribute__((always_inline)) {
        ColumnFigures<decltype(size)::value>(crop, top, a, used, cs, cm);
      });
}

#ifdef CORVANE_X86_KERNELS
CORVANE_AVX512_BEGIN
// The sums of `count` (at most 16) blocks of a rows of stored 8-bit samples from column `x` on, in
// 32-bit lanes; no sample after the blocks is read. a = 2 adds pairs of 16-bit columns, a = 4 pairs
// of pairs of samples, a = 3 gathers every third 16-bit column by a permutation.
template <int A>
__attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline __m512i BlockSumsAvx512(
    const uint8_t* const* rows, int32_t x, int32_t count) {
  const __m512i ones16 = _mm512_set1_epi16(1);
  const int32_t samples = A * count;
  const __mmask64 loaded = samples >= 64 ? ~__mmask64{0} : (__mmask64{1} << samples) - 1;
  if constexpr (A == 2) {
    __m512i columns = _mm512_setzero_si512();
    for (int32_t k = 0; k < 2; ++k) {
      columns = _mm512_add_epi16(columns, _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(
                                              static_cast<__mmask32>(loaded), rows[k] + x)));
    }
    return _mm512_madd_epi16(columns, ones16);
  } else if constexpr (A == 4) {
    const __m512i ones8 = _mm512_set1_epi8(1);
    __m512i pairs = _mm512_setzero_si512();
    for (int32_t k = 0; k < 4; ++k) {
      pairs =
          _mm512_add_epi16(pairs, _mm512_maddubs_epi16(_mm512_maskz_loadu_epi8(loaded, rows[k] + x), ones8));
    }
    return _mm512_madd_epi16(pairs, ones16);
  } else {
    static_assert(A == 3);
    // Columns 0 … 31 in low, 32 … 47 in high; lane j of the gathers takes column 3j, 3j + 1, 3j + 2.
    __m512i low = _mm512_setzero_si512(), high = _mm512_setzero_si512();
    for (int32_t k = 0; k < 3; ++k) {
      const __m512i v = _mm512_maskz_loadu_epi8(loaded, rows[k] + x);
      low = _mm512_add_epi16(low, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v)));
      high = _mm512_add_epi16(high, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1)));
    }
    alignas(64) static constexpr uint16_t kThirds[3][32] = {
        {0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45},
        {1, 4, 7, 10, 13, 16, 19, 22, 25, 28, 31, 34, 37, 40, 43, 46},
        {2, 5, 8, 11, 14, 17, 20, 23, 26, 29, 32, 35, 38, 41, 44, 47}};
    __m512i sums = _mm512_setzero_si512();
    for (int32_t j = 0; j < 3; ++j) {
      sums = _mm512_add_epi16(sums, _mm512_permutex2var_epi16(low, _mm512_load_si512(kThirds[j]), high));
    }
    return _mm512_cvtepu16_epi32(_mm512_castsi512_si256(sums));
  }
}

// Pixels from … from + 31 of a row, none at or after `end`; as crop pixels (CropPixels) when asked:
// the pixel plus 1, up to 65535, which is a saturating add.
template <bool CropPixels>
__attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline __m512i LoadPixels(
    const uint16_t* row, int32_t from, int32_t end) {
  const int32_t left = std::clamp(end - from, 0, 32);
  const __mmask32 lanes = left >= 32 ? ~__mmask32{0} : (__mmask32{1} << left) - 1;
  const __m512i v = _mm512_maskz_loadu_epi16(lanes, row + from);
  return CropPixels ? _mm512_adds_epu16(v, _mm512_set1_epi16(1)) : v;
}

// Lane 2j of a register of pair figures with its neighbour: the figure of 4 columns.
__attribute__((target("avx512f"), always_inline)) inline __m512i QuadSums(__m512i v) {
  return _mm512_add_epi32(v, _mm512_srli_epi64(v, 32));
}
__attribute__((target("avx512f"), always_inline)) inline __m512i QuadMins(__m512i v) {
  return _mm512_min_epu32(v, _mm512_srli_epi64(v, 32));
}

// The sums of `count` (at most 16) blocks of 2 or 4 rows of 16-bit pixels from column `x` on, in
// 32-bit lanes, and their least pixels; no pixel after the blocks is read. The rows' pixels are
// added in 32 bits, a lane's pair of columns being its masked even and shifted odd pixel. (Blocks
// of 3 gain nothing this way: gathering every third column costs what the plain loops take.)
template <int A, bool CropPixels>
__attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline void WordBlockSumsAvx512(
    const uint16_t* const* rows, int32_t x, int32_t count, __m512i& sums, __m512i& least) {
  const __m512i lowHalf = _mm512_set1_epi32(0xFFFF);
  const int32_t pixels = A * count;
  static_assert(A == 2 || A == 4);
  // Blocks of 2 take one register of 32 columns a row, blocks of 4 two.
  constexpr int32_t kHalves = A / 2;
  __m512i pairSums[kHalves], pairMins[kHalves];
  for (int32_t half = 0; half < kHalves; ++half) {
    __m512i total = _mm512_setzero_si512(), smallest = _mm512_set1_epi16(-1);
    for (int32_t k = 0; k < A; ++k) {
      const __m512i v = LoadPixels<CropPixels>(rows[k] + x, 32 * half, pixels);
      total =
          _mm512_add_epi32(total, _mm512_add_epi32(_mm512_and_si512(v, lowHalf), _mm512_srli_epi32(v, 16)));
      smallest = _mm512_min_epu16(smallest, v);
    }
    pairSums[half] = total;
    pairMins[half] = _mm512_min_epu32(_mm512_and_si512(smallest, lowHalf), _mm512_srli_epi32(smallest, 16));
  }
  if constexpr (A == 2) {
    sums = pairSums[0];
    least = pairMins[0];
  } else {
    // Lane 2j of each half holds block j of the half once its neighbour is added.
    sums = EvenLanes32(QuadSums(pairSums[0]), QuadSums(pairSums[1]));
    least = EvenLanes32(QuadMins(pairMins[0]), QuadMins(pairMins[1]));
  }
}

// Block values of up to 16 blocks from their sums (below 2^24), as BlockValues makes them; blocks
// in `missing` get the mark. The sums convert to floats exactly, and dividing them in floats gives
// the same floats as multiplying by the scale in doubles and rounding (a test checks every sum).
template <int A>
__attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline void StoreBlockValues(
    __m512i sums, __mmask16 missing, int32_t count, bool transparency, double background, double gain,
    float* out) {
  __m512 v = _mm512_div_ps(_mm512_cvtepi32_ps(sums), _mm512_set1_ps(static_cast<float>(256 * A * A)));
  if (transparency) {
    const __m512d from = _mm512_set1_pd(background), times = _mm512_set1_pd(gain);
    const __m256 low = _mm512_cvtpd_ps(
        _mm512_mul_pd(_mm512_sub_pd(_mm512_cvtps_pd(_mm512_castps512_ps256(v)), from), times));
    const __m256 high = _mm512_cvtpd_ps(_mm512_mul_pd(
        _mm512_sub_pd(_mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1))),
                      from),
        times));
    v = _mm512_castpd_ps(
        _mm512_insertf64x4(_mm512_castps_pd(_mm512_castps256_ps512(low)), _mm256_castps_pd(high), 1));
  }
  v = _mm512_mask_mov_ps(v, missing, _mm512_set1_ps(kMissing));
  _mm512_mask_storeu_ps(out, static_cast<__mmask16>((1u << count) - 1), v);
}

// The values of one block row of stored samples whose a rows and used columns all lie in the
// frame, as ColumnFigures, BlockColumns and BlockValues give them: each column adds a to its crop
// sum, so a block adds a · a.
template <int A>
__attribute__((target("avx512f,avx512bw,avx512vl"))) void InsideBlockValuesAvx512(const uint8_t* const* rows,
                                                                                  int32_t bw, int32_t shift,
                                                                                  bool transparency,
                                                                                  double background,
                                                                                  double gain, float* out) {
  const __m128i by = _mm_cvtsi32_si128(shift);
  const __m512i added = _mm512_set1_epi32(A * A);
  for (int32_t bx = 0; bx < bw; bx += 16) {
    const int32_t count = std::min(16, bw - bx);
    const __m512i sums =
        _mm512_add_epi32(_mm512_sll_epi32(BlockSumsAvx512<A>(rows, bx * A, count), by), added);
    StoreBlockValues<A>(sums, 0, count, transparency, background, gain, out + bx);
  }
}

// The same of a block row of 16-bit pixels, for blocks of 2 or 4: a cut crop's, whose blocks with a
// pixel of 0 are missing when marked, or a frame's (CropPixels) within the frame.
template <int A, bool CropPixels>
__attribute__((target("avx512f,avx512bw,avx512vl"))) void WordBlockValuesAvx512(const uint16_t* const* rows,
                                                                                int32_t bw, bool markMissing,
                                                                                bool transparency,
                                                                                double background,
                                                                                double gain, float* out) {
  for (int32_t bx = 0; bx < bw; bx += 16) {
    const int32_t count = std::min(16, bw - bx);
    __m512i sums, least;
    WordBlockSumsAvx512<A, CropPixels>(rows, bx * A, count, sums, least);
    const __mmask16 missing = markMissing ? _mm512_cmpeq_epi32_mask(least, _mm512_setzero_si512()) : 0;
    StoreBlockValues<A>(sums, missing, count, transparency, background, gain, out + bx);
  }
}
CORVANE_AVX512_END
#endif

// The blocks of a block row that the widest kernel makes, [First, Last): of a cut crop all of them;
// of a crop read from the frame those whose a rows and columns lie wholly in the frame, and every
// block of the row when the others are marked missing, as any block that reaches past the frame
// is; none when the kernel cannot be used.
struct TInsideBlocks {
  int32_t First = 0, Last = 0;
};

#ifdef CORVANE_X86_KERNELS
// The kernel of a block size for stored samples and for 16-bit pixels.
template <typename TSample, bool CropPixels>
auto BlockKernelFor(int32_t a) {
  if constexpr (std::is_same_v<TSample, uint8_t>) {
    return a == 2   ? InsideBlockValuesAvx512<2>
           : a == 3 ? InsideBlockValuesAvx512<3>
                    : InsideBlockValuesAvx512<4>;
  } else {
    return a == 2 ? WordBlockValuesAvx512<2, CropPixels> : WordBlockValuesAvx512<4, CropPixels>;
  }
}

// Whether a kernel makes blocks of a of such samples.
template <typename TSample>
bool HasBlockKernel(int32_t a) {
  return HasAvx512() && (a == 2 || a == 4 || (a == 3 && std::is_same_v<TSample, uint8_t>));
}
#endif

template <typename TFrame>
inline TInsideBlocks InsideBlockValues(const TUncutCrop<TFrame>& crop, int32_t top, int32_t a, int32_t bw,
                                       const TGradientSettings& s, bool markMissing, double gain,
                                       float* out) {
#ifdef CORVANE_X86_KERNELS
  const TFrame& frame = crop.Frame;
  using TSample = std::remove_cvref_t<decltype(*FrameRow(frame, 0))>;
  if (!HasBlockKernel<TSample>(a)) return {};
  const bool rowsInside = crop.Top + top >= 0 && crop.Top + top + a <= frame.Height;
  // Block bx covers frame columns Left + a·bx … Left + a·bx + a − 1.
  const int32_t first = crop.Left >= 0 ? 0 : std::min((-crop.Left + a - 1) / a, bw);
  const int32_t last = std::clamp((frame.Width - crop.Left) / a, first, bw);
  if (!rowsInside || first >= last) {
    if (!markMissing) return {};
    std::fill(out, out + bw, kMissing);
    return {0, bw};
  }
  if (markMissing) {
    std::fill(out, out + first, kMissing);
    std::fill(out + last, out + bw, kMissing);
  }
  const TSample* rows[4];
  for (int32_t dy = 0; dy < a; ++dy) rows[dy] = FrameRow(frame, crop.Top + top + dy) + crop.Left + first * a;
  const int32_t count = last - first;
  if constexpr (std::is_same_v<TSample, uint8_t>) {
    BlockKernelFor<uint8_t, true>(a)(rows, count, frame.Shift, s.TransparencyRecovery, s.BackgroundLevel,
                                     gain, out + first);
  } else {
    BlockKernelFor<uint16_t, true>(a)(rows, count, false, s.TransparencyRecovery, s.BackgroundLevel, gain,
                                      out + first);
  }
  return markMissing ? TInsideBlocks{0, bw} : TInsideBlocks{first, last};
#else
  (void)crop, (void)top, (void)a, (void)bw, (void)s, (void)markMissing, (void)gain, (void)out;
  return {};
#endif
}

inline TInsideBlocks InsideBlockValues(const TImgWord& crop, int32_t top, int32_t a, int32_t bw,
                                       const TGradientSettings& s, bool markMissing, double gain,
                                       float* out) {
#ifdef CORVANE_X86_KERNELS
  if (!HasBlockKernel<uint16_t>(a)) return {};
  const uint16_t* rows[4];
  for (int32_t dy = 0; dy < a; ++dy) rows[dy] = crop.Pixels[top + dy];
  BlockKernelFor<uint16_t, false>(a)(rows, bw, markMissing, s.TransparencyRecovery, s.BackgroundLevel, gain,
                                     out);
  return {0, bw};
#else
  (void)crop, (void)top, (void)a, (void)bw, (void)s, (void)markMissing, (void)gain, (void)out;
  return {};
#endif
}

// The crop from its column `column` on: the blocks of a row after those a kernel made.
template <typename TFrame>
TUncutCrop<TFrame> CropFrom(const TUncutCrop<TFrame>& crop, int32_t column) {
  return TUncutCrop<TFrame>{crop.Frame, crop.Left + column, crop.Top, crop.Width - column, crop.Height};
}
inline const TImgWord& CropFrom(const TImgWord& crop, int32_t) {
  return crop;
}

// The block image of a crop a block row at a time: block means on the 8-bit scale, or -1 for blocks
// with missing data when markMissing is set. Its buffers are kept per thread, so no allocation per
// frame.
template <typename TCrop>
class TBlockRows {
 public:
  __attribute__((always_inline)) TBlockRows(const TCrop& crop, const TGradientSettings& s, bool markMissing)
      : crop_(crop), s_(s), markMissing_(markMissing), a_(s.BlockSize) {
    Width = crop.Width / a_;
    Height = crop.Height / a_;
    sums_.resize(static_cast<std::size_t>(Width));
    missing_.resize(static_cast<std::size_t>(Width));
    scale_ = 1.0 / (256.0 * a_ * a_);
    double range = s.MeanBright - s.BackgroundLevel;
    if (range < 1) range = 1;
    transparencyGain_ = 0.7 * 255.0 / range;
    const int32_t used = Width * a_;
    columnSums_.resize(static_cast<std::size_t>(used));
    columnMins_.resize(static_cast<std::size_t>(used));
  }

  // Block row by into out[0 … Width − 1].
  __attribute__((always_inline)) void Make(int32_t by, float* out) const {
    const int32_t a = a_;
    uint32_t* cs = columnSums_.data();
    uint16_t* cm = columnMins_.data();
    // Sum and minimum of every column over the block's a rows (contiguous, so vectorised), then
    // of a adjacent columns per block; a minimum of 0 marks missing data in the block. Blocks
    // first … last − 1 through the column figures.
    const auto figured = [&](int32_t first, int32_t last) __attribute__((always_inline)) {
      if (first >= last) return;
      const int32_t count = last - first;
      CropColumnFigures(CropFrom(crop_, first * a), by * a, a, count * a, cs, cm);
      BlockColumns(a, cs, cm, count, sums_.data(), missing_.data());
      if (s_.TransparencyRecovery) {
        BlockValues<true>(sums_.data(), missing_.data(), count, markMissing_, scale_, s_.BackgroundLevel,
                          transparencyGain_, out + first);
      } else {
        BlockValues<false>(sums_.data(), missing_.data(), count, markMissing_, scale_, 0, 0, out + first);
      }
    };
    const TInsideBlocks inside =
        InsideBlockValues(crop_, by * a, a, Width, s_, markMissing_, transparencyGain_, out);
    if (inside.First >= inside.Last) {
      figured(0, Width);
    } else {
      figured(0, inside.First);
      figured(inside.Last, Width);
    }
  }

  int32_t Width = 0, Height = 0;

 private:
  static inline thread_local std::vector<uint32_t> sums_, columnSums_;
  static inline thread_local std::vector<int32_t> missing_;
  static inline thread_local std::vector<uint16_t> columnMins_;
  const TCrop& crop_;
  const TGradientSettings& s_;
  bool markMissing_;
  int32_t a_;
  double scale_ = 0, transparencyGain_ = 0;
};

// The whole block image of the crop, in a buffer kept per thread.
template <typename TCrop>
__attribute__((always_inline)) inline const std::vector<float>& BlockImageOf(const TCrop& crop,
                                                                             const TGradientSettings& s,
                                                                             bool markMissing, int32_t& bw,
                                                                             int32_t& bh) {
  thread_local std::vector<float> blocks;
  const TBlockRows<TCrop> rows(crop, s, markMissing);
  bw = rows.Width;
  bh = rows.Height;
  blocks.resize(static_cast<std::size_t>(bw) * bh);
  for (int32_t by = 0; by < bh; ++by) rows.Make(by, &blocks[static_cast<std::size_t>(by) * bw]);
  return blocks;
}

CORVANE_VECTOR_CLONES const std::vector<float>& BlockImage(const TImgWord& crop, const TGradientSettings& s,
                                                           bool markMissing, int32_t& bw, int32_t& bh) {
  return BlockImageOf(crop, s, markMissing, bw, bh);
}

inline float Square(float d) { return d * d; }

}  // namespace

namespace {

// The accumulations of one block row in the order that defines them; kept apart from the
// squared differences so those vectorise. With diagonals the weight takes 0.707 per diagonal.
void AccumulateDiagonalRow(const float* cur, const float* up, const int32_t* ok, const float* h, const float* v,
                           int32_t bw, int32_t step, bool rowStartsCells, bool innerRow, int32_t innerLeft,
                           int32_t innerRight, bool onlyHorizontal, float* cells, float& rowSum,
                           double& sum, double& weight) {
  for (int32_t first = 0; first < bw; first += step) {
    float cell = cells[first / step];
    const int32_t last = std::min(first + step, bw);
    for (int32_t bx = first; bx < last; ++bx) {
      if (!ok[bx]) {
        cell = 0;
        continue;
      }
      if (rowStartsCells && bx == first) cell = 0;
      const bool inner = innerRow && bx >= innerLeft && bx <= innerRight;
      cell += h[bx];  // the column sums already hold h
      if (inner) {
        sum += h[bx];
        weight += 1;
      }
      if (!onlyHorizontal) {
        cell += v[bx];
        rowSum += v[bx];
        if (inner) sum += v[bx];
      }
      const float d1 = Square(cur[bx] - up[bx - 1]);
      const float d2 = Square(cur[bx - 1] - up[bx]);
      cell += d1;
      cell += d2;
      if (inner) {
        sum += d1;
        sum += d2;
        weight += 0.707;
        weight += 0.707;
      }
    }
    cells[first / step] = cell;
  }
}

// Squared differences of one block row with the blocks that touch missing data (and the first
// column) set to 0 and flagged. Adding such a 0 to a sum of squares changes no bit, so the
// accumulations below need no branch per block.
template <bool Vertical>
__attribute__((always_inline)) inline void RowDifferencesOf(const float* __restrict cur, const float* __restrict up,
                                                            int32_t bw, float* __restrict h, float* __restrict v,
                                                            int32_t* __restrict ok, float* __restrict columnSums) {
  // Missing blocks hold exactly -1, so comparing bits finds them as the float comparison would,
  // and masking the bits keeps the loop free of branches.
  constexpr int32_t missing = std::bit_cast<int32_t>(kMissing);
  for (int32_t bx = 1; bx < bw; ++bx) {
    const int32_t here = std::bit_cast<int32_t>(cur[bx]);
    const int32_t left = std::bit_cast<int32_t>(cur[bx - 1]);
    const int32_t above = std::bit_cast<int32_t>(up[bx]);
    const int32_t usable = (here != missing) & (left != missing) & (above != missing);
    const int32_t mask = -usable;
    const float across = Square(cur[bx] - cur[bx - 1]);
    const float down = Square(cur[bx] - up[bx]);
    h[bx] = std::bit_cast<float>(std::bit_cast<int32_t>(across) & mask);
    v[bx] = Vertical ? std::bit_cast<float>(std::bit_cast<int32_t>(down) & mask) : 0.0f;
    ok[bx] = usable;
    columnSums[bx] += h[bx];
  }
}

CORVANE_VECTOR_CLONES void RowDifferencesPlain(const float* cur, const float* up, int32_t bw, bool vertical,
                                               float* h, float* v, int32_t* ok, float* columnSums) {
  if (vertical) {
    RowDifferencesOf<true>(cur, up, bw, h, v, ok, columnSums);
  } else {
    RowDifferencesOf<false>(cur, up, bw, h, v, ok, columnSums);
  }
}

// The inner blocks of the row before, whose h then v the estimate's sum takes in order.
struct TPendingSums {
  const float* H = nullptr;
  const float* V = nullptr;
  int32_t From = 0, To = 0;  // blocks From … To − 1
  // sum with h then v of blocks first … last − 1 added, in that order. The sum is a value, kept in a
  // register: no store can alias it.
  double AddedTo(double sum, int32_t first, int32_t last) const {
    for (int32_t bx = first; bx < last; ++bx) {
      sum += H[bx];
      sum += V[bx];
    }
    return sum;
  }
};

#ifdef CORVANE_X86_KERNELS
CORVANE_AVX512_BEGIN
// RowDifferencesOf 16 blocks at a time, while the pending sums are added a few per step: each add
// waits on the one before, the differences do not, so the two overlap instead of the adds standing
// alone at the end of every row.
__attribute__((target("avx512f,avx512bw,avx512vl"))) double RowDifferencesAvx512(
    const float* cur, const float* up, int32_t bw, bool vertical, float* h, float* v, int32_t* ok,
    float* columnSums, const TPendingSums& pending, double sum) {
  const __m512i missing = _mm512_set1_epi32(std::bit_cast<int32_t>(kMissing));
  const __m512i one = _mm512_set1_epi32(1);
  const int32_t steps = (bw + 14) / 16;
  const int32_t perStep = steps > 0 ? (pending.To - pending.From + steps - 1) / steps : 0;
  int32_t next = pending.From;
  for (int32_t bx = 1; bx < bw; bx += 16) {
    const __mmask16 lanes = static_cast<__mmask16>((1u << std::min(16, bw - bx)) - 1);
    const __m512 here = _mm512_maskz_loadu_ps(lanes, cur + bx);
    const __m512 left = _mm512_maskz_loadu_ps(lanes, cur + bx - 1);
    const __m512 above = _mm512_maskz_loadu_ps(lanes, up + bx);
    const __mmask16 usable = _mm512_cmpneq_epi32_mask(_mm512_castps_si512(here), missing) &
                             _mm512_cmpneq_epi32_mask(_mm512_castps_si512(left), missing) &
                             _mm512_cmpneq_epi32_mask(_mm512_castps_si512(above), missing) & lanes;
    const __m512 dx = _mm512_sub_ps(here, left), dy = _mm512_sub_ps(here, above);
    const __m512 across = _mm512_maskz_mul_ps(usable, dx, dx);
    const __m512 down = vertical ? _mm512_maskz_mul_ps(usable, dy, dy) : _mm512_setzero_ps();
    _mm512_mask_storeu_ps(h + bx, lanes, across);
    _mm512_mask_storeu_ps(v + bx, lanes, down);
    _mm512_mask_storeu_epi32(ok + bx, lanes, _mm512_maskz_mov_epi32(usable, one));
    _mm512_mask_storeu_ps(columnSums + bx, lanes,
                          _mm512_add_ps(_mm512_maskz_loadu_ps(lanes, columnSums + bx), across));
    const int32_t last = std::min(next + perStep, pending.To);
    sum = pending.AddedTo(sum, next, last);
    next = last;
  }
  return pending.AddedTo(sum, next, pending.To);
}
CORVANE_AVX512_END
#endif

// The squared differences of a block row (RowDifferencesOf); the pending sums are added to sum.
void RowDifferences(const float* cur, const float* up, int32_t bw, bool vertical, float* h, float* v,
                    int32_t* ok, float* columnSums, TPendingSums& pending, double& sum) {
  h[0] = v[0] = 0;
  ok[0] = 0;  // the first block column never counts
#ifdef CORVANE_X86_KERNELS
  if (HasAvx512()) {
    sum = RowDifferencesAvx512(cur, up, bw, vertical, h, v, ok, columnSums, pending, sum);
    pending = {};
    return;
  }
#endif
  RowDifferencesPlain(cur, up, bw, vertical, h, v, ok, columnSums);
  sum = pending.AddedTo(sum, pending.From, pending.To);
  pending = {};
}

// The contrast cells one block row adds to: each cell sums h then v of its blocks in order and
// restarts at 0 on a block with missing data (whose h and v are already 0); the last cell may be
// short.
__attribute__((always_inline)) inline float CellOfRow(const float* __restrict h, const float* __restrict v,
                                                      const int32_t* __restrict ok, int32_t first,
                                                      int32_t last, float value) {
  for (int32_t bx = first; bx < last; ++bx) {
    const float next = (value + h[bx]) + v[bx];
    value = std::bit_cast<float>(std::bit_cast<int32_t>(next) & -ok[bx]);
  }
  return value;
}

template <int Step>
__attribute__((always_inline)) inline void RowCellsOf(const float* __restrict h, const float* __restrict v,
                                                      const int32_t* __restrict ok, int32_t bw,
                                                      bool rowStartsCells, float* __restrict cells,
                                                      int32_t step = Step) {
  if constexpr (Step > 0) step = Step;
  const int32_t whole = bw / step;
  // Block j of every whole cell in turn: each cell still takes its blocks in order, and the cells
  // are independent, so no add waits on the one before.
  for (int32_t j = 0; j < step; ++j) {
    const bool fresh = j == 0 && rowStartsCells;
    for (int32_t cell = 0; cell < whole; ++cell) {
      const int32_t bx = cell * step + j;
      const float next = ((fresh ? 0.0f : cells[cell]) + h[bx]) + v[bx];
      cells[cell] = std::bit_cast<float>(std::bit_cast<int32_t>(next) & -ok[bx]);
    }
  }
  if (whole * step < bw) {
    cells[whole] = CellOfRow(h, v, ok, whole * step, bw, rowStartsCells ? 0.0f : cells[whole]);
  }
}

CORVANE_VECTOR_CLONES void RowCells(const float* h, const float* v, const int32_t* ok, int32_t bw,
                                    bool rowStartsCells, float* cells, int32_t step) {
  WithCommonSize(
      step, [&](auto size) __attribute__((always_inline)) {
        RowCellsOf<decltype(size)::value>(h, v, ok, bw, rowStartsCells, cells, step);
      });
}

constexpr int32_t kSummedRows = 8;

// The sums of v over columns 1 … bw − 1 of kSummedRows rows one after the other, each in column
// order: the rows side by side, so that their chains of adds overlap rather than each add waiting
// on the one before.
void RowSumsOfGroup(const float* v, int32_t bw, float* sums) {
  float row[kSummedRows] = {};
  for (int32_t bx = 1; bx < bw; ++bx) {
    for (int32_t r = 0; r < kSummedRows; ++r) row[r] += v[static_cast<std::size_t>(r) * bw + bx];
  }
  std::copy(row, row + kSummedRows, sums);
}

float RowSumOf(const float* v, int32_t bw) {
  float sum = 0;
  for (int32_t bx = 1; bx < bw; ++bx) sum += v[bx];
  return sum;
}

// Makes block row by of a block image into out.
struct TBlockRowSource {
  const void* Rows;
  void (*Make)(const void* rows, int32_t by, float* out);
  int32_t Width = 0, Height = 0;
};

// The gradient estimate and contrast map of a block image made a row at a time: only two block rows,
// and the vertical differences of the rows not yet in the row sums, are kept. A 4K crop's whole
// image and differences outgrow the processor's caches.
double GradientOfRows(const TBlockRowSource& source, const TGradientSettings& s, TContrastImg& contrast) {
  const int32_t bw = source.Width, bh = source.Height;
  const int32_t step = s.MapStep;
  contrast.Cols = bw / step + 1;
  contrast.Rows = bh / step + 1;
  contrast.Map.Reshape(contrast.Rows, contrast.Cols);
  contrast.ColumnSums.assign(static_cast<std::size_t>(bw), 0.0f);
  contrast.RowSums.assign(static_cast<std::size_t>(bh), 0.0f);
  const int32_t innerTop = bh / 4, innerBottom = bh - bh / 4;
  const int32_t innerLeft = bw / 4, innerRight = std::min(bw - bw / 4, bw - 1);
  double sum = 0, weight = 0;
  float* columnSums = contrast.ColumnSums.data();
  float* rowSums = contrast.RowSums.data();
  // The horizontal differences of two rows: a row's inner sum is added while the next row's
  // differences are made. The vertical ones of rows 1 … 8, 9 … 16 and so on go to the row sums a
  // group at a time, those of the rows after the last whole group one by one at the end.
  thread_local std::vector<float> blockRows, across, downs;
  thread_local std::vector<int32_t> usable;
  blockRows.resize(static_cast<std::size_t>(bw) * 2);
  across.resize(static_cast<std::size_t>(bw) * 2);
  downs.resize(static_cast<std::size_t>(bw) * kSummedRows);
  usable.resize(static_cast<std::size_t>(bw));
  int32_t* ok = usable.data();
  auto downsOf = [&](int32_t by) { return &downs[static_cast<std::size_t>((by - 1) % kSummedRows) * bw]; };
  TPendingSums pending;
  for (int32_t by = 0; by < bh; ++by) {
    float* cur = &blockRows[static_cast<std::size_t>(by % 2) * bw];
    source.Make(source.Rows, by, cur);
    float* cells = contrast.Map[by / step];
    if (by == 0) {
      for (int32_t bx = 0; bx < bw; ++bx) cells[bx / step] = 0;
      continue;
    }
    const float* up = &blockRows[static_cast<std::size_t>((by + 1) % 2) * bw];
    float* h = &across[static_cast<std::size_t>(by % 2) * bw];
    float* v = downsOf(by);
    RowDifferences(cur, up, bw, !s.OnlyHorizontal, h, v, ok, columnSums, pending, sum);
    const bool innerRow = by >= innerTop && by <= innerBottom;
    const bool rowStartsCells = by % step == 0;
    if (s.Diagonal) {
      AccumulateDiagonalRow(cur, up, ok, h, v, bw, step, rowStartsCells, innerRow, innerLeft, innerRight,
                            s.OnlyHorizontal, cells, rowSums[by], sum, weight);
      continue;
    }
    // The inner sum takes h then v per block, row after row: a row's blocks wait for the next
    // row's differences (or the end), which add them first, so the order stays the defining one.
    // The cells restart at a block with missing data.
    if (innerRow) {
      const int32_t from = std::max(innerLeft, 1);
      int32_t count = 0;
      for (int32_t bx = from; bx <= innerRight; ++bx) count += ok[bx];
      weight += count;
      pending = TPendingSums{h, v, from, innerRight + 1};
    }
    RowCells(h, v, ok, bw, rowStartsCells, cells, step);
    if (by % kSummedRows == 0) RowSumsOfGroup(downs.data(), bw, rowSums + by - (kSummedRows - 1));
  }
  sum = pending.AddedTo(sum, pending.From, pending.To);
  if (!s.Diagonal) {
    for (int32_t by = bh > 0 ? (bh - 1) / kSummedRows * kSummedRows + 1 : 0; by < bh; ++by) {
      rowSums[by] = RowSumOf(downsOf(by), bw);
    }
  }
  if (weight < 1) weight = 1;
  return sum / weight;
}

// Inlined into each clone below, so the row's loops vectorise for its processor.
template <typename TCrop>
__attribute__((always_inline)) inline void MakeBlockRow(const void* rows, int32_t by, float* out) {
  static_cast<const TBlockRows<TCrop>*>(rows)->Make(by, out);
}
CORVANE_VECTOR_CLONES void MakeWordBlockRow(const void* rows, int32_t by, float* out) {
  MakeBlockRow<TImgWord>(rows, by, out);
}
CORVANE_VECTOR_CLONES void MakeByteCropBlockRow(const void* rows, int32_t by, float* out) {
  MakeBlockRow<TByteCrop>(rows, by, out);
}
CORVANE_VECTOR_CLONES void MakeWordCropBlockRow(const void* rows, int32_t by, float* out) {
  MakeBlockRow<TWordCrop>(rows, by, out);
}

template <typename TCrop>
double GradientEstimateIn(const TCrop& crop, const TGradientSettings& s, TContrastImg& contrast,
                          void (*make)(const void*, int32_t, float*)) {
  const TBlockRows<TCrop> rows(crop, s, true);
  return GradientOfRows(TBlockRowSource{&rows, make, rows.Width, rows.Height}, s, contrast);
}

}  // namespace

double GradientEstimateOf(const TImgWord& crop, const TGradientSettings& s, TContrastImg& contrast) {
  return GradientEstimateIn(crop, s, contrast, MakeWordBlockRow);
}

double GradientEstimateOf(const TByteCrop& crop, const TGradientSettings& s, TContrastImg& contrast) {
  return GradientEstimateIn(crop, s, contrast, MakeByteCropBlockRow);
}

double GradientEstimateOf(const TWordCrop& crop, const TGradientSettings& s, TContrastImg& contrast) {
  return GradientEstimateIn(crop, s, contrast, MakeWordCropBlockRow);
}

void EdgeRowColumnSumsOf(const TImgWord& crop, const TGradientSettings& s, TContrastImg& contrast) {
  int32_t bw = 0, bh = 0;
  const std::vector<float>& blocks = BlockImage(crop, s, false, bw, bh);
  contrast.ColumnSums.assign(static_cast<std::size_t>(bw), 0.0f);
  contrast.RowSums.assign(static_cast<std::size_t>(bh), 0.0f);
  auto b = [&](int32_t y, int32_t x) { return blocks[static_cast<std::size_t>(y) * bw + x]; };
  for (int32_t by = 1; by < bh; ++by) {
    for (int32_t bx = 1; bx < bw; ++bx) {
      if (bx >= 2) contrast.ColumnSums[bx] += Square(b(by, bx) - b(by, bx - 1));
      contrast.RowSums[by] += Square(b(by, bx) - b(by - 1, bx));
    }
  }
}

namespace {

constexpr uint16_t kInvalid = 0xFFFF;

inline void UpdateEntry(uint16_t& entry, uint16_t v) {
  if (v < 2) {
    entry = kInvalid;
  } else if (entry != kInvalid) {
    entry = static_cast<uint16_t>(entry + (v >> 8));
  }
}

}  // namespace

void BuildEdgeProfiles(const TImgWord& crop, TEdgeProfiles& p) {
  const int32_t W = crop.Width, H = crop.Height;
  const int32_t S = std::min(W, H);
  p.Row.assign(static_cast<std::size_t>(W) + 2, 0);
  p.Column.assign(static_cast<std::size_t>(H) + 2, 0);
  p.Diagonal.assign(static_cast<std::size_t>(S) + 2, 0);
  p.AntiDiagonal.assign(static_cast<std::size_t>(S) + 2, 0);
  const int32_t offX = H < W ? (W - H) / 2 : 0;
  const int32_t offY = W < H ? (H - W) / 2 : 0;
  for (int32_t y = 0; y < H; ++y) {
    const uint16_t* row = crop.Pixels[y];
    if (y >= H / 2 - 3 && y <= H / 2 + 3) {
      for (int32_t x = 0; x < W; ++x) UpdateEntry(p.Row[x], row[x]);
    }
    for (int32_t x = std::max(0, W / 2 - 3); x <= std::min(W - 1, W / 2 + 3); ++x) UpdateEntry(p.Column[y], row[x]);
    const int32_t dy = y - offY;
    if (dy < 0) continue;
    // Only the pixels within 3 of a diagonal of the centred square touch that diagonal's profile.
    const int32_t dyAnti = S - 1 - dy;
    for (int32_t dx = std::max(0, dy - 3); dx <= dy + 3 && dx + offX < W; ++dx) {
      const int32_t k = (dx + dy) / 2 - 1;
      if (k >= 0) UpdateEntry(p.Diagonal[k], row[dx + offX]);
    }
    for (int32_t dx = std::max(0, dyAnti - 3); dx <= dyAnti + 3 && dx + offX < W; ++dx) {
      const int32_t k = (dx + dyAnti) / 2 - 1;
      if (k >= 0) UpdateEntry(p.AntiDiagonal[k], row[dx + offX]);
    }
  }
}

TEdgeSides EdgeSidesOf(const std::vector<uint16_t>& p, int32_t c) {
  TEdgeSides sides;
  if (c < 14) return sides;
  auto s5 = [&](int32_t i) {
    return static_cast<int32_t>(p[i]) + 4 * p[i + 1] + 7 * p[i + 2] + 4 * p[i + 3] + p[i + 4];
  };
  auto valid = [&](int32_t i) {
    if (i < 0 || i + 5 >= static_cast<int32_t>(p.size())) return false;
    for (int32_t k = i; k <= i + 5; ++k) {
      if (p[k] == kInvalid) return false;
    }
    return true;
  };
  for (int32_t i = 1; i <= c - 13; ++i) {
    if (valid(i)) sides.Rise = std::max(sides.Rise, s5(i + 1) - s5(i));
  }
  for (int32_t i = c + 7; i <= 2 * c - 7; ++i) {
    if (valid(i)) sides.Fall = std::min(sides.Fall, s5(i + 1) - s5(i));
  }
  return sides;
}

int64_t EdgeEstimateOf(const TEdgeProfiles& p, int32_t width, int32_t height, const std::array<bool, 8>& enabled,
                       TEdgeValues& edges, int32_t& directions) {
  const int32_t S = std::min(width, height);
  const TEdgeSides row = EdgeSidesOf(p.Row, width / 2);
  const TEdgeSides column = EdgeSidesOf(p.Column, height / 2);
  const TEdgeSides diagonal = EdgeSidesOf(p.Diagonal, S / 2);
  const TEdgeSides anti = EdgeSidesOf(p.AntiDiagonal, S / 2);
  // Field order: top-left, top, top-right, left, right, bottom-left, bottom, bottom-right.
  const TEdgeValues values = {diagonal.Rise, column.Rise, -anti.Fall, row.Rise,
                              -row.Fall,     anti.Rise,   -column.Fall, -diagonal.Fall};
  int64_t total = 0;
  directions = 0;
  for (int k = 0; k < 8; ++k) {
    edges[k] = enabled[k] ? values[k] : 0;
    if (enabled[k]) {
      total += values[k];
      ++directions;
    }
  }
  if (directions == 0) directions = 1;
  return 40 * total;
}

bool FiguresRepeat(const TDuplicateFigures& a, const TDuplicateFigures& b) {
  const double d = std::abs(a.Quality - b.Quality) + std::abs(a.MeanBright - b.MeanBright) +
                   std::abs(a.MaxLevel - b.MaxLevel) + std::abs(a.CentreX - b.CentreX) +
                   std::abs(a.CentreY - b.CentreY);
  return d <= 0.001;
}
