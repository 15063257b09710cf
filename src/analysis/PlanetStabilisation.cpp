// SPDX-License-Identifier: GPL-3.0-or-later
// Histogram measurement, centre of gravity and crop cutting.
#include "analysis/PlanetStabilisation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "platform/VectorClones.h"

int32_t RoundHalfEven(double value) { return static_cast<int32_t>(std::nearbyint(value)); }

namespace {

constexpr int kBin = 4;

// Mean of 16 values rounded to nearest, ties to even.
inline uint16_t RoundedMean16(uint32_t sum) {
  const uint32_t q = sum >> 4, r = sum & 15;
  return static_cast<uint16_t>(q + ((r > 8) | ((r == 8) & q)));  // a tie goes up only from odd q
}

#ifdef CORVANE_X86_KERNELS
CORVANE_AVX512_BEGIN
// Sixteen 32-bit sums of 16 pixels each as their rounded means (RoundedMean16), stored as 16 bits.
__attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline void StoreRoundedMeans(
    __m512i sums, uint16_t* out) {
  const __m512i one = _mm512_set1_epi32(1), eight = _mm512_set1_epi32(8);
  const __m512i q = _mm512_srli_epi32(sums, 4), rest = _mm512_and_si512(sums, _mm512_set1_epi32(15));
  const __mmask16 up = _mm512_cmpgt_epi32_mask(rest, eight) |
                       (_mm512_cmpeq_epi32_mask(rest, eight) & _mm512_test_epi32_mask(q, one));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm512_cvtepi32_epi16(_mm512_mask_add_epi32(q, up, q, one)));
}

// The binned pixels of four rows of stored samples, 16 blocks (64 columns) at a time: pairs of
// samples summed per row, the rows added, pairs of pairs summed, then shifted and rounded as
// RoundedMean16 does; the low samples counted per row. Returns the blocks done.
__attribute__((target("avx512f,avx512bw,avx512vl,popcnt"))) int32_t BinBytesAvx512(
    const uint8_t* const r[4], int32_t blocks, int32_t shift, uint8_t lowFirst, uint8_t lowCount,
    uint16_t* out, uint32_t& low) {
  const __m512i ones8 = _mm512_set1_epi8(1), ones16 = _mm512_set1_epi16(1);
  const __m512i first = _mm512_set1_epi8(static_cast<char>(lowFirst));
  const __m512i count = _mm512_set1_epi8(static_cast<char>(lowCount));
  const __m128i by = _mm_cvtsi32_si128(shift);
  int32_t bx = 0;
  for (; bx + 16 <= blocks; bx += 16) {
    __m512i pairs = _mm512_setzero_si512();
    for (int32_t k = 0; k < kBin; ++k) {
      const __m512i v = _mm512_loadu_si512(r[k] + bx * kBin);
      low += static_cast<uint32_t>(_mm_popcnt_u64(_mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, first), count)));
      pairs = _mm512_add_epi16(pairs, _mm512_maddubs_epi16(v, ones8));
    }
    StoreRoundedMeans(_mm512_sll_epi32(_mm512_madd_epi16(pairs, ones16), by), out + bx);
  }
  return bx;
}

// The binned pixels of four rows of 16-bit pixels, 16 blocks (64 columns) at a time: each row's
// pairs of pixels summed in 32-bit lanes (the even pixel masked out, the odd one shifted down),
// the rows added, then pairs of pairs; the low levels counted per row. Returns the blocks done.
__attribute__((target("avx512f,avx512bw,avx512vl,popcnt"))) int32_t BinWordsAvx512(const uint16_t* const r[4],
                                                                                   int32_t blocks,
                                                                                   uint16_t* out,
                                                                                   uint32_t& low) {
  const __m512i lowHalf = _mm512_set1_epi32(0xFFFF);
  const __m512i first = _mm512_set1_epi16(256), levels = _mm512_set1_epi16(10 * 256);
  int32_t bx = 0;
  for (; bx + 16 <= blocks; bx += 16) {
    __m512i pairs[2] = {_mm512_setzero_si512(), _mm512_setzero_si512()};
    for (int32_t k = 0; k < kBin; ++k) {
      for (int32_t half = 0; half < 2; ++half) {
        const __m512i v = _mm512_loadu_si512(r[k] + bx * kBin + 32 * half);
        low += static_cast<uint32_t>(
            _mm_popcnt_u32(_mm512_cmplt_epu16_mask(_mm512_sub_epi16(v, first), levels)));
        pairs[half] = _mm512_add_epi32(
            pairs[half], _mm512_add_epi32(_mm512_and_si512(v, lowHalf), _mm512_srli_epi32(v, 16)));
      }
    }
    // Lane 2j of each half then holds block j of the half.
    const __m512i quads0 = _mm512_add_epi32(pairs[0], _mm512_srli_epi64(pairs[0], 32));
    const __m512i quads1 = _mm512_add_epi32(pairs[1], _mm512_srli_epi64(pairs[1], 32));
    StoreRoundedMeans(EvenLanes32(quads0, quads1), out + bx);
  }
  return bx;
}

// out[x] = in[x] · scale + 1 for x0 ≤ x < x1 (TByteRows::CutRow), written past the caches 32
// values at a time once out is aligned for it; returns the first x not done.
__attribute__((target("avx512f,avx512bw,avx512vl"))) int32_t StreamWidenedAvx512(const uint8_t* in,
                                                                                 int32_t x0, int32_t x1,
                                                                                 uint16_t scale,
                                                                                 uint16_t* out) {
  int32_t x = x0;
  for (; x < x1 && (reinterpret_cast<uintptr_t>(out + x) & 63) != 0; ++x) {
    out[x] = static_cast<uint16_t>(in[x] * scale + 1);
  }
  const __m512i factor = _mm512_set1_epi16(static_cast<short>(scale)), one = _mm512_set1_epi16(1);
  for (; x + 32 <= x1; x += 32) {
    const __m512i v = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x)));
    _mm512_stream_si512(reinterpret_cast<__m512i*>(out + x),
                        _mm512_add_epi16(_mm512_mullo_epi16(v, factor), one));
  }
  return x;
}
CORVANE_AVX512_END

// The same 16 values at a time.
__attribute__((target("avx2"))) int32_t StreamWidenedAvx2(const uint8_t* in, int32_t x0, int32_t x1,
                                                          uint16_t scale, uint16_t* out) {
  int32_t x = x0;
  for (; x < x1 && (reinterpret_cast<uintptr_t>(out + x) & 31) != 0; ++x) {
    out[x] = static_cast<uint16_t>(in[x] * scale + 1);
  }
  const __m256i factor = _mm256_set1_epi16(static_cast<short>(scale)), one = _mm256_set1_epi16(1);
  for (; x + 16 <= x1; x += 16) {
    const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)));
    _mm256_stream_si256(reinterpret_cast<__m256i*>(out + x),
                        _mm256_add_epi16(_mm256_mullo_epi16(v, factor), one));
  }
  return x;
}

// The same 8 blocks (32 columns) at a time, from block `from` on.
__attribute__((target("avx2,popcnt"))) int32_t BinBytesAvx2(const uint8_t* const r[4], int32_t from,
                                                            int32_t blocks, int32_t shift, uint8_t lowFirst,
                                                            uint8_t lowCount, uint16_t* out, uint32_t& low) {
  const __m256i ones8 = _mm256_set1_epi8(1), ones16 = _mm256_set1_epi16(1);
  const __m256i first = _mm256_set1_epi8(static_cast<char>(lowFirst));
  const __m256i last = _mm256_set1_epi8(static_cast<char>(lowCount - 1));
  const __m256i one = _mm256_set1_epi32(1), eight = _mm256_set1_epi32(8), fifteen = _mm256_set1_epi32(15);
  const __m128i by = _mm_cvtsi32_si128(shift);
  int32_t bx = from;
  for (; bx + 8 <= blocks; bx += 8) {
    __m256i pairs = _mm256_setzero_si256();
    for (int32_t k = 0; k < kBin; ++k) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r[k] + bx * kBin));
      if (lowCount > 0) {
        // Below lowCount after the subtraction, unsigned: equal to its minimum with lowCount − 1.
        const __m256i d = _mm256_sub_epi8(v, first);
        const __m256i isLow = _mm256_cmpeq_epi8(_mm256_min_epu8(d, last), d);
        low += static_cast<uint32_t>(_mm_popcnt_u32(static_cast<uint32_t>(_mm256_movemask_epi8(isLow))));
      }
      pairs = _mm256_add_epi16(pairs, _mm256_maddubs_epi16(v, ones8));
    }
    const __m256i v = _mm256_sll_epi32(_mm256_madd_epi16(pairs, ones16), by);
    const __m256i q = _mm256_srli_epi32(v, 4), rest = _mm256_and_si256(v, fifteen);
    const __m256i up = _mm256_and_si256(_mm256_or_si256(_mm256_cmpgt_epi32(rest, eight),
                                                        _mm256_and_si256(_mm256_cmpeq_epi32(rest, eight), q)),
                                        one);
    // Packing works within each 128-bit half; the permutation puts the two halves' four values together.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(_mm256_add_epi32(q, up), q), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + bx), _mm256_castsi256_si128(packed));
  }
  return bx;
}
#endif

// Whether a 16-bit value is one of the levels 1 … 10 (256 … 2815).
inline uint32_t LowLevel(uint32_t v) {
  return static_cast<uint32_t>(v - 256u < 10u * 256u);
}

// The rows of a frame and the two passes that read them: 16-bit pixels as they are, or stored
// 8-bit samples shifted on the way, which gives the same figures and crops without a widened copy.
struct TWordRows {
  const TImgWord& Frame;
  int32_t Width() const { return Frame.Width; }
  int32_t Height() const { return Frame.Height; }
  const uint16_t* operator[](int32_t y) const { return Frame.Pixels[y]; }
  // The binned pixels of four rows (blocks of their first 4 · blocks columns); returns how many of
  // those pixels are low levels.
  uint32_t BinFour(const uint16_t* const r[4], int32_t blocks, uint16_t* __restrict out) const {
    uint32_t low = 0;
    int32_t done = 0;
#ifdef CORVANE_X86_KERNELS
    if (HasAvx512()) done = BinWordsAvx512(r, blocks, out, low);
#endif
    if (done == blocks) return low;
    const uint16_t* const rest[4] = {r[0] + done * kBin, r[1] + done * kBin, r[2] + done * kBin,
                                     r[3] + done * kBin};
    r = rest;
    blocks -= done;
    out += done;
    thread_local std::vector<uint32_t> columnSums;
    columnSums.resize(static_cast<std::size_t>(blocks) * kBin);
    uint32_t* __restrict sums = columnSums.data();
    for (int32_t x = 0; x < blocks * kBin; ++x) {
      sums[x] = static_cast<uint32_t>(r[0][x]) + r[1][x] + r[2][x] + r[3][x];
      low += LowLevel(r[0][x]) + LowLevel(r[1][x]) + LowLevel(r[2][x]) + LowLevel(r[3][x]);
    }
    for (int32_t bx = 0; bx < blocks; ++bx) {
      const uint32_t* p = sums + bx * kBin;
      out[bx] = RoundedMean16(p[0] + p[1] + p[2] + p[3]);
    }
    return low;
  }
  void CutRow(const uint16_t* in, int32_t x0, int32_t x1, uint16_t* __restrict out) const {
    for (int32_t x = x0; x < x1; ++x) out[x] = CropPixelOf(in[x]);
  }
};

struct TByteRows {
  explicit TByteRows(const TByteFrame& frame) : Frame(frame) {
    // The samples whose shifted values are low levels: LowFirst … LowFirst + LowCount - 1.
    const uint32_t first = (256u + (1u << frame.Shift) - 1) >> frame.Shift;
    const uint32_t last = std::min(2815u >> frame.Shift, 255u);
    LowFirst = first <= last ? static_cast<uint8_t>(first) : 0;
    LowCount = first <= last ? static_cast<uint8_t>(last - first + 1) : 0;
  }
  const TByteFrame& Frame;
  uint8_t LowFirst = 0, LowCount = 0;
  bool PastCaches = false;  // the crop's rows are written past the caches
  int32_t Width() const { return Frame.Width; }
  int32_t Height() const { return Frame.Height; }
  const uint8_t* operator[](int32_t y) const { return Frame.Row(y); }
  // The 16 samples of a block are summed first and shifted once: the sum of their shifted values.
  uint32_t BinFour(const uint8_t* const r[4], int32_t blocks, uint16_t* __restrict out) const {
    uint32_t low = 0;
    int32_t done = 0;
#ifdef CORVANE_X86_KERNELS
    if (HasAvx512()) done = BinBytesAvx512(r, blocks, Frame.Shift, LowFirst, LowCount, out, low);
    if (HasAvx2()) done = BinBytesAvx2(r, done, blocks, Frame.Shift, LowFirst, LowCount, out, low);
#endif
    for (int32_t bx = done; bx < blocks; ++bx) {
      uint32_t sum = 0;
      for (int32_t k = 0; k < kBin; ++k) {
        const uint8_t* p = r[k] + bx * kBin;
        sum += static_cast<uint32_t>(p[0]) + p[1] + p[2] + p[3];
        low += IsLow(p[0]) + IsLow(p[1]) + IsLow(p[2]) + IsLow(p[3]);
      }
      out[bx] = RoundedMean16(sum << Frame.Shift);
    }
    return low;
  }
  // A shifted sample is at most 255 << 8 = 65280, so it always gains the 1.
  void CutRow(const uint8_t* in, int32_t x0, int32_t x1, uint16_t* __restrict out) const {
    // A product in 16 bits keeps the loop at 16 lanes a register; a shift would be done in 32.
    const uint16_t scale = static_cast<uint16_t>(1u << Frame.Shift);
#ifdef CORVANE_X86_KERNELS
    if (PastCaches && HasAvx512()) x0 = StreamWidenedAvx512(in, x0, x1, scale, out);
    if (PastCaches && HasAvx2()) x0 = StreamWidenedAvx2(in, x0, x1, scale, out);
#endif
    for (int32_t x = x0; x < x1; ++x) out[x] = static_cast<uint16_t>(in[x] * scale + 1);
  }

 private:
  uint32_t IsLow(uint8_t v) const { return static_cast<uint8_t>(v - LowFirst) < LowCount; }
};

template <typename TRows>
__attribute__((always_inline)) inline THistogramFigures MeasureCentreIn(const TRows& frame,
                                                                        const TMeasureSettings& settings,
                                                                        TImgWord& binned) {
  const int32_t W = frame.Width(), H = frame.Height();
  const int32_t BW = W / kBin, BH = H / kBin;
  SetImgWordSize(binned, BW, BH, false);
  // Four partial histograms, so runs of equal levels (the sky) do not wait on one counter.
  uint32_t partial[4][256] = {};
  // Of the pixel histogram only one figure matters: whether levels 1 … 10 hold more than 1 % of
  // the frame (the low level is then at most 10), so count those instead of building it.
  uint64_t lowLevels = 0;
  for (int32_t by = 0; by < BH; ++by) {
    const std::remove_reference_t<decltype(frame[0])> rows[kBin] = {
        frame[by * kBin], frame[by * kBin + 1], frame[by * kBin + 2], frame[by * kBin + 3]};
    uint16_t* __restrict out = binned.Pixels[by];
    lowLevels += frame.BinFour(rows, BW, out);
    int32_t bx = 0;
    for (; bx + 4 <= BW; bx += 4) {
      ++partial[0][out[bx] >> 8];
      ++partial[1][out[bx + 1] >> 8];
      ++partial[2][out[bx + 2] >> 8];
      ++partial[3][out[bx + 3] >> 8];
    }
    for (; bx < BW; ++bx) ++partial[0][out[bx] >> 8];
  }
  uint32_t blockHist[256];
  for (int32_t level = 0; level < 256; ++level) {
    blockHist[level] = partial[0][level] + partial[1][level] + partial[2][level] + partial[3][level];
  }

  THistogramFigures f;
  f.LowLevelPixels = lowLevels;
  const uint64_t onePercent = static_cast<uint64_t>(W) * static_cast<uint64_t>(H) / 100;
  const bool lowAbove10 = lowLevels <= onePercent;
  // Peak of the block histogram, never above level 220.
  const int32_t start = lowAbove10 ? 1 : 0;
  int32_t peak = start;
  for (int32_t c = start + 1; c <= 220; ++c) {
    if (blockHist[c] > blockHist[peak]) peak = c;
  }
  // With almost nothing at levels 1 … 10 the search leaves level 0 out, so that a black border
  // cannot pass for the sky. But a sky clipped to black (a low camera offset, an MJPEG's dark sky,
  // a colour camera's weaker channel) sits at level 0 itself, and the peak found above it lies on
  // the disc, which then falls below the threshold. Level 0 is the background when it holds more
  // blocks than the peak and its neighbours do: a border is narrower than a sky.
  if (start == 1 && blockHist[0] > 0) {
    uint64_t nearPeak = 0;
    for (int32_t c = std::max(1, peak - 2); c <= std::min(255, peak + 2); ++c) nearPeak += blockHist[c];
    if (blockHist[0] > nearPeak) peak = 0;
  }
  for (int32_t level = 255; level >= 1; --level) {
    if (blockHist[level] > 0) {
      f.MaxLevel = level;
      f.BlackFrame = false;
      break;
    }
  }
  uint64_t fromTop = 0;
  for (int32_t level = 255; level >= 0; --level) {
    fromTop += blockHist[level];
    if (fromTop > static_cast<uint64_t>(std::max(settings.NormalizeOutliers, 0))) {
      f.PeakLevel = level;
      break;
    }
  }
  if (settings.PlanetMode) {
    for (int32_t c = peak - 1; c >= 0; --c) {
      if (static_cast<uint64_t>(blockHist[c]) * 10 < blockHist[peak]) {
        f.BackgroundLevel = c;
        break;
      }
    }
  }
  // Half width of the peak's dark side.
  int32_t halfWidth = 0;
  for (int32_t c = peak - 1; c >= 0; --c) {
    halfWidth = peak - c;
    if (static_cast<uint64_t>(blockHist[c]) * 2 < blockHist[peak]) break;
  }
  const int32_t threshold = settings.Dynamic ? peak + std::max(5, 2 * halfWidth) : settings.Threshold;

  // The object cut, from the block histogram's darkest twentieth and brightest thousandth (a small
  // disc's brightest part, where a brighter share could be a vignetted sky).
  const uint64_t blocks = static_cast<uint64_t>(BW) * static_cast<uint64_t>(BH);
  int32_t dark = 0, bright = 255;
  for (uint64_t below = 0; dark < 255 && (below += blockHist[dark]) * 20 < blocks;) ++dark;
  for (uint64_t above = 0; bright > 0 && (above += blockHist[bright]) * 1000 < blocks;) --bright;
  const int32_t objectLevel = std::min(255, dark + std::max(5, (bright - dark) / 4));
  uint64_t object = 0;
  for (int32_t c = objectLevel + 1; c < 256; ++c) object += blockHist[c];
  f.ObjectArea = static_cast<int64_t>(object) * kBin * kBin;
  const uint16_t objectCut = static_cast<uint16_t>(256 * objectLevel + 255);  // above: a level past the cut

  // Centre of gravity of the inner binned pixels above the threshold.
  const int64_t cut = 256 * static_cast<int64_t>(threshold);
  int64_t sx = 0, sy = 0, sw = 0, n = 0;
  double brightSum = 0;
  int64_t leftEdge = 0, rightEdge = 0;  // inner rows whose first or last inner pixel is in the object
  for (int32_t by = 1; by <= BH - 2; ++by) {
    const uint16_t* row = binned.Pixels[by];
    int64_t rowWeight = 0, rowX = 0, rowN = 0, rowBright = 0;
    for (int32_t bx = 1; bx <= BW - 2; ++bx) {
      const int64_t s = row[bx] - cut;
      if (s > 0) {
        rowX += s * bx;
        rowWeight += s;
        rowBright += row[bx];
        ++rowN;
      }
    }
    sx += rowX;
    sy += rowWeight * by;
    sw += rowWeight;
    n += rowN;
    brightSum += static_cast<double>(rowBright);
    if (BW >= 3) {
      leftEdge += row[1] > objectCut;
      rightEdge += row[BW - 2] > objectCut;
    }
  }
  if (BW >= 3 && BH >= 3) {
    const auto touches = [&](const uint16_t* row) {
      int64_t above = 0;
      for (int32_t bx = 1; bx <= BW - 2; ++bx) above += row[bx] > objectCut;
      return above * 10 >= BW - 2;
    };
    const int64_t inner = BH - 2;
    f.EdgesTouched = (leftEdge * 10 >= inner ? kEdgeLeft : 0) | (rightEdge * 10 >= inner ? kEdgeRight : 0) |
                     (touches(binned.Pixels[1]) ? kEdgeTop : 0) | (touches(binned.Pixels[BH - 2]) ? kEdgeBottom : 0);
  }
  f.DiscArea = n * kBin * kBin;
  if (sw == 0) sw = 1;
  const long double half = (kBin - 1) / 2.0L;
  f.CentreX = static_cast<double>(kBin * static_cast<long double>(sx) / sw + half);
  f.CentreY = static_cast<double>(kBin * static_cast<long double>(sy) / sw + half);
  f.MeanBright = brightSum / static_cast<double>(std::max<int64_t>(n, 1));
  return f;
}

// Frame column of crop column 0 (or row of row 0) for a crop centred on c.
int32_t CropLeft(int32_t c, int32_t width) {
  return c - width / 2;
}

// A crop of width × height whose pixels are all written next, so its block is not zero-filled first.
void ShapeCrop(int32_t width, int32_t height, TImgWord& crop) {
  crop.Width = width;
  crop.Height = height;
  crop.Pixels.ReshapeForOverwrite(height, width);
}

// Crop rows y0 … y1 − 1 of a crop whose pixel (0, 0) lies on frame pixel (left, top).
template <typename TRows>
__attribute__((always_inline)) inline void CutCropRowsIn(const TRows& frame, int32_t left, int32_t top,
                                                         int32_t y0, int32_t y1, TImgWord& crop) {
  const int32_t width = crop.Width;
  // Crop columns that lie on the frame.
  const int32_t x0 = std::clamp(-left, 0, width);
  const int32_t x1 = std::clamp(frame.Width() - left, x0, width);
  for (int32_t y = y0; y < y1; ++y) {
    uint16_t* out = crop.Pixels[y];
    const int32_t sy = top + y;
    if (sy < 0 || sy >= frame.Height()) {
      std::fill(out, out + width, uint16_t{0});
      continue;
    }
    std::fill(out, out + x0, uint16_t{0});
    frame.CutRow(frame[sy] + left, x0, x1, out);
    std::fill(out + x1, out + width, uint16_t{0});
  }
}

template <typename TRows>
__attribute__((always_inline)) inline void CutCropIn(const TRows& frame, int32_t cx, int32_t cy,
                                                     int32_t width, int32_t height,
                                                     const TCropNormalisation& normalisation,
                                                     TImgWord& crop) {
  ShapeCrop(width, height, crop);
  CutCropRowsIn(frame, CropLeft(cx, width), CropLeft(cy, height), 0, height, crop);
  if (!normalisation.Enabled) return;
  const double background = 257.0 * normalisation.BackgroundLevel;
  const double divisor = 1.2 * normalisation.PeakLevel / 255.0;
  uint16_t* p = crop.Pixels.Data();
  const std::size_t count = crop.Pixels.Size();
  for (std::size_t i = 0; i < count; ++i) {
    const double shifted = p[i] - background;
    double v;
    if (divisor > 0) {
      v = std::min(65535.0, std::max(1.0, shifted / divisor));
    } else {
      v = shifted > 0 ? 65535.0 : 1.0;  // no peak level: everything above the background is full scale
    }
    p[i] = static_cast<uint16_t>(RoundHalfEven(v));
  }
}

}  // namespace

CORVANE_VECTOR_CLONES THistogramFigures MeasureCentreOf(const TImgWord& frame,
                                                        const TMeasureSettings& settings, TImgWord& binned) {
  return MeasureCentreIn(TWordRows{frame}, settings, binned);
}

CORVANE_VECTOR_CLONES THistogramFigures MeasureCentreOf(const TByteFrame& frame,
                                                        const TMeasureSettings& settings, TImgWord& binned) {
  return MeasureCentreIn(TByteRows{frame}, settings, binned);
}

CORVANE_VECTOR_CLONES void CutCropFrom(const TImgWord& frame, int32_t cx, int32_t cy, int32_t width,
                                       int32_t height, const TCropNormalisation& normalisation,
                                       TImgWord& crop) {
  CutCropIn(TWordRows{frame}, cx, cy, width, height, normalisation, crop);
  crop.Exposure = frame.Exposure;
  crop.Temperature = frame.Temperature;
}

CORVANE_VECTOR_CLONES void CutCropFrom(const TByteFrame& frame, int32_t cx, int32_t cy, int32_t width,
                                       int32_t height, const TCropNormalisation& normalisation,
                                       TImgWord& crop) {
  CutCropIn(TByteRows{frame}, cx, cy, width, height, normalisation, crop);
  crop.Exposure = kNoExposure;
  crop.Temperature = kNoTemperature;
}

CORVANE_VECTOR_CLONES void CutCropFromBands(
    int32_t cx, int32_t cy, int32_t width, int32_t height, int32_t bandRows, bool pastCaches,
    const std::function<TByteFrame(int32_t first, int32_t count)>& readRows, TImgWord& crop) {
  ShapeCrop(width, height, crop);
  crop.Exposure = kNoExposure;
  crop.Temperature = kNoTemperature;
  const int32_t left = CropLeft(cx, width), top = CropLeft(cy, height);
  bandRows = std::max(bandRows, 1);
  int32_t y = 0;  // the next crop row to cut
  for (int32_t first = std::max(top, 0);;) {
    const TByteFrame band = readRows(first, bandRows);
    const int32_t bandEnd = std::min(band.FirstRow + bandRows, band.Height);
    // With the crop rows above the frame's first row and, after its last band, those below its last.
    const int32_t end = bandEnd >= band.Height ? height : std::clamp(bandEnd - top, y, height);
    TByteRows rows{band};
    rows.PastCaches = pastCaches;
    CutCropRowsIn(rows, left, top, y, end, crop);
    y = end;
    if (y >= height) break;
    first = bandEnd;
  }
#ifdef CORVANE_X86_KERNELS
  // Streamed stores are ordered by nothing else: the crop must be whole before another job reads it.
  if (pastCaches) _mm_sfence();
#endif
}

TByteCrop UncutCropOf(const TByteFrame& frame, int32_t cx, int32_t cy, int32_t width, int32_t height) {
  return TByteCrop{frame, CropLeft(cx, width), CropLeft(cy, height), width, height};
}

TWordCrop UncutCropOf(const TImgWord& frame, int32_t cx, int32_t cy, int32_t width, int32_t height) {
  return TWordCrop{frame, CropLeft(cx, width), CropLeft(cy, height), width, height};
}

bool FillsFrame(int64_t objectArea, uint32_t edgesTouched, int32_t width, int32_t height) {
  const int32_t edges = std::popcount(edgesTouched & (kEdgeLeft | kEdgeTop | kEdgeRight | kEdgeBottom));
  return edges >= 3 || objectArea * 2 > int64_t{width} * height;
}

TDiscCheck CheckDiscCentres(const TFrames& frames, int32_t width, int32_t height) {
  TDiscCheck check;
  std::vector<int32_t> found;  // frames with a disc, in recording order
  std::vector<double> diameters;
  for (int32_t f = 0; f < frames.FrameCount; ++f) {
    const TFrameInformation& r = frames.FrameInformation[f];
    const bool enabled = f >= static_cast<int32_t>(frames.FrameEnabled.size()) || frames.FrameEnabled[f];
    if (!r.CentreOfGravity || r.Unreadable || !enabled) continue;
    ++check.Measured;
    if (FillsFrame(r.ObjectArea, r.EdgesTouched, width, height)) ++check.Filling;
    if (r.DiscArea <= 0) {
      check.NoDisc.push_back(f);
      continue;
    }
    found.push_back(f);
    diameters.push_back(2 * std::sqrt(static_cast<double>(r.DiscArea) / 3.141592653589793));
  }
  if (found.size() < 3) return check;
  std::nth_element(diameters.begin(), diameters.begin() + diameters.size() / 2, diameters.end());
  check.JumpLimit = std::max(16.0, diameters[diameters.size() / 2] / 6);
  const auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
  };
  constexpr int32_t kSide = 4;
  const int32_t n = static_cast<int32_t>(found.size());
  std::vector<double> xs, ys;
  for (int32_t i = 0; i < n; ++i) {
    xs.clear();
    ys.clear();
    for (int32_t j = std::max(0, i - kSide); j <= std::min(n - 1, i + kSide); ++j) {
      if (j == i) continue;
      xs.push_back(frames.FrameInformation[found[j]].CentreX);
      ys.push_back(frames.FrameInformation[found[j]].CentreY);
    }
    const TFrameInformation& r = frames.FrameInformation[found[i]];
    if (std::hypot(r.CentreX - median(xs), r.CentreY - median(ys)) > check.JumpLimit) check.Jumps.push_back(found[i]);
  }
  return check;
}
