// SPDX-License-Identifier: GPL-3.0-or-later
// Shift estimation against the reference.
#include "analysis/ShiftEstimation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "platform/VectorClones.h"

namespace {

constexpr float kNoCost = 1e30f;
constexpr int kTable = 10;  // the cost table covers shifts -10 … 10
// The bytes of a crop row from which on the refinement copies what it reads (see Refine).
constexpr int64_t kCopiedRowBytes = 4096;
constexpr int64_t kPixelTop = 65535 >> 6;          // the largest value the full-resolution cost adds up
constexpr int64_t kSquareCellTop = 4 * kPixelTop;  // and a square's cell

// Rounds like the rest of the arithmetic (nearest, ties to even) into a 32-bit gain.
uint32_t GainFor(double refMean, double frameMean) {
  const double g = std::nearbyint(refMean / frameMean * 16384.0);
  return static_cast<uint32_t>(static_cast<int64_t>(g));
}

}  // namespace

void ShapeSquare(const TImgWord& crop, TSquareFrame& q) {
  q.Cols = crop.Width / 2 + 1;
  q.Rows = crop.Height / 2 + 1;
  q.Pixels.ReshapeForOverwrite(q.Rows, q.Cols);
  q.Mean = 0;
}

CORVANE_VECTOR_CLONES void MakeSquareCells(const TImgWord& crop, const TRect& cells, TSquareFrame& q) {
  const int32_t pairs = crop.Width / 2;  // the cells of two pixels; the last column is the spare one
  const bool oddWidth = crop.Width % 2 != 0;
  const int32_t left = std::max(cells.Left, 0), right = std::min(cells.Right, q.Cols - 1);
  const int32_t top = std::max(cells.Top, 0), bottom = std::min(cells.Bottom, q.Rows - 1);
  if (right < left) return;
  const int32_t pairEnd = std::min(right + 1, pairs);
  const bool spare = right >= pairs;
  // Each cell row is written once from its two crop rows (one for an odd last row); the spare
  // row and column get 0.
  for (int32_t cy = top; cy <= bottom; ++cy) {
    int32_t* out = q.Pixels[cy];
    if (2 * cy >= crop.Height) {
      std::fill(out + left, out + right + 1, 0);
      continue;
    }
    const uint16_t* a = crop.Pixels[2 * cy];
    if (2 * cy + 1 < crop.Height) {
      const uint16_t* b = crop.Pixels[2 * cy + 1];
      for (int32_t x = left; x < pairEnd; ++x) {  // two pixels per cell, so the loop vectorises
        out[x] = (a[2 * x] >> 6) + (a[2 * x + 1] >> 6) + (b[2 * x] >> 6) + (b[2 * x + 1] >> 6);
      }
      if (spare) out[pairs] = oddWidth ? (a[crop.Width - 1] >> 6) + (b[crop.Width - 1] >> 6) : 0;
    } else {
      for (int32_t x = left; x < pairEnd; ++x) out[x] = (a[2 * x] >> 6) + (a[2 * x + 1] >> 6);
      if (spare) out[pairs] = oddWidth ? a[crop.Width - 1] >> 6 : 0;
    }
  }
}

CORVANE_VECTOR_CLONES void MakeSquare(const TImgWord& crop, TSquareFrame& q) {
  ShapeSquare(crop, q);
  MakeSquareCells(crop, TRect{0, 0, q.Cols - 1, q.Rows - 1}, q);
  int64_t sum = 0;
  for (int32_t cy = 0; cy < q.Rows; ++cy) {
    const int32_t* row = q.Pixels[cy];
    int64_t rowSum = 0;  // a row of cells of at most 2^12 each
    for (int32_t x = 0; x < q.Cols; ++x) rowSum += row[x];
    sum += rowSum;
  }
  const int64_t area = static_cast<int64_t>(crop.Width) * crop.Height;
  q.Mean = area > 0 ? static_cast<double>(sum) / static_cast<double>(area) : 0.0;
}

TRect HalfResolutionReach(const TRect& box, const TSquareFrame& square) {
  return TRect{std::max(box.Left / 2 - kTable, 0), std::max(box.Top / 2 - kTable, 0),
               std::min(box.Right / 2 + kTable, square.Cols - 1),
               std::min(box.Bottom / 2 + kTable, square.Rows - 1)};
}

void TSquareTiles::Begin(const TImgWord& crop, TSquareFrame& square) {
  ShapeSquare(crop, square);
  across_ = (square.Cols + kTileCols - 1) / kTileCols;
  const int32_t down = (square.Rows + kTileRows - 1) / kTileRows;
  made_.assign(static_cast<std::size_t>(across_) * down, 0);
}

void TSquareTiles::Cover(const TImgWord& crop, const TRect& cells, TSquareFrame& square) {
  const int32_t left = std::max(cells.Left, 0), right = std::min(cells.Right, square.Cols - 1);
  const int32_t top = std::max(cells.Top, 0), bottom = std::min(cells.Bottom, square.Rows - 1);
  if (right < left || bottom < top) return;
  for (int32_t ty = top / kTileRows; ty <= bottom / kTileRows; ++ty) {
    for (int32_t tx = left / kTileCols; tx <= right / kTileCols; ++tx) {
      uint8_t& made = made_[static_cast<std::size_t>(ty) * across_ + tx];
      if (made) continue;
      MakeSquareCells(crop,
                      TRect{tx * kTileCols, ty * kTileRows, tx * kTileCols + kTileCols - 1,
                            ty * kTileRows + kTileRows - 1},
                      square);
      made = 1;
    }
  }
}

namespace {

// The sums over rows 0 … height − 1 and columns 0 … width − 1 of the region: the first row and
// column are 0, and rowSums(y, above, row) writes row[x] = above[x] + the running sum of the values
// of row y up to column x, for x < width.
template <typename TRowSums>
void BuildSums(int32_t width, int32_t height, TRowSums rowSums, TSummedArea& area) {
  area.Width = width;
  area.Height = height;
  const std::size_t w = static_cast<std::size_t>(width) + 1;
  // Every entry but the first row and column is written below, so the block is not cleared.
  area.Sums.resize(w * (static_cast<std::size_t>(height) + 1));
  std::fill_n(area.Sums.begin(), w, 0u);
  for (int32_t y = 0; y < height; ++y) {
    uint32_t* row = &area.Sums[(y + 1) * w];
    row[0] = 0;
    rowSums(y, &area.Sums[y * w + 1], row + 1);
  }
}

// The plain row of BuildSums, of value(y, x).
template <typename TValue>
auto RunningSums(int32_t width, TValue value) {
  return [width, value](int32_t y, const uint32_t* above, uint32_t* row) {
    uint32_t running = 0;  // modulo 2^32, like the entries
    for (int32_t x = 0; x < width; ++x) {
      running += static_cast<uint32_t>(value(y, x));
      row[x] = above[x] + running;
    }
  };
}

#ifdef CORVANE_X86_KERNELS
CORVANE_AVX512_BEGIN
// A row of running sums 16 entries a step: the step's own in four shifted adds, then the sum
// carried from the steps before. Modulo 2^32 the order of the additions changes no bit. The
// plain loop's running sum is one chain of dependent adds, four times as long. Of a square's cells,
// or of crop pixels shr 6, raising peak to the row's largest pixel.
template <typename TValue>
__attribute__((target("avx512f,avx512bw,avx512vl"))) void RunningSumsAvx512(const TValue* values,
                                                                            const uint32_t* above,
                                                                            uint32_t* row, int32_t width,
                                                                            uint32_t& peak) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i last = _mm512_set1_epi32(15);
  __m512i carry = zero, most = _mm512_set1_epi32(static_cast<int32_t>(peak));
  for (int32_t x = 0; x < width; x += 16) {
    const __mmask16 lanes = static_cast<__mmask16>(width - x >= 16 ? 0xFFFFu : (1u << (width - x)) - 1);
    __m512i v;
    if constexpr (std::is_same_v<TValue, uint16_t>) {
      const __m512i wide = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(lanes, values + x));
      most = _mm512_max_epu32(most, wide);
      v = _mm512_srli_epi32(wide, 6);
    } else {
      v = _mm512_maskz_loadu_epi32(lanes, values + x);
    }
    // alignr by 16 − k moves every lane k lanes up, with 0 below.
    v = _mm512_add_epi32(v, _mm512_alignr_epi32(v, zero, 15));
    v = _mm512_add_epi32(v, _mm512_alignr_epi32(v, zero, 14));
    v = _mm512_add_epi32(v, _mm512_alignr_epi32(v, zero, 12));
    v = _mm512_add_epi32(v, _mm512_alignr_epi32(v, zero, 8));
    v = _mm512_add_epi32(v, carry);
    carry = _mm512_permutexvar_epi32(last, v);
    _mm512_mask_storeu_epi32(row + x, lanes, _mm512_add_epi32(v, _mm512_maskz_loadu_epi32(lanes, above + x)));
  }
  if constexpr (std::is_same_v<TValue, uint16_t>) peak = _mm512_reduce_max_epu32(most);
}
CORVANE_AVX512_END
#endif

// Clips region to a picture of cols × rows, puts its first column and row into area and gives its
// width and height.
std::pair<int32_t, int32_t> PlaceRegion(const TRect& region, int32_t cols, int32_t rows, TSummedArea& area) {
  area.Left = std::max(region.Left, 0);
  area.Top = std::max(region.Top, 0);
  return {std::max(std::min(region.Right, cols - 1) - area.Left + 1, 0),
          std::max(std::min(region.Bottom, rows - 1) - area.Top + 1, 0)};
}

}  // namespace

void BuildSummedArea(const TImgWord& crop, const TRect& region, TSummedArea& area) {
  const std::pair<int32_t, int32_t> size = PlaceRegion(region, crop.Width, crop.Height, area);
  const int32_t width = size.first, height = size.second;
  const int32_t left = area.Left, top = area.Top;
#ifdef CORVANE_X86_KERNELS
  if (HasAvx512()) {
    uint32_t peak = 0;
    BuildSums(
        width, height,
        [&crop, &peak, left, top, width](int32_t y, const uint32_t* above, uint32_t* row) {
          RunningSumsAvx512(crop.Pixels[top + y] + left, above, row, width, peak);
        },
        area);
    area.Peak = static_cast<uint16_t>(peak);
    return;
  }
#endif
  uint16_t peak = 0;
  BuildSums(width, height,
            RunningSums(width,
                        [&crop, &peak, left, top](int32_t y, int32_t x) {
                          const uint16_t v = crop.Pixels[top + y][left + x];
                          peak = std::max(peak, v);
                          return v >> 6;
                        }),
            area);
  area.Peak = peak;
}

void BuildSummedArea(const TSquareFrame& square, const TRect& region, TSummedArea& area) {
  const std::pair<int32_t, int32_t> size = PlaceRegion(region, square.Cols, square.Rows, area);
  const int32_t width = size.first, height = size.second;
  const int32_t left = area.Left, top = area.Top;
#ifdef CORVANE_X86_KERNELS
  if (HasAvx512()) {
    uint32_t unused = 0;  // the square's cells have no peak
    BuildSums(
        width, height,
        [&square, left, top, width, &unused](int32_t y, const uint32_t* above, uint32_t* row) {
          RunningSumsAvx512(square.Pixels[top + y] + left, above, row, width, unused);
        },
        area);
    return;
  }
#endif
  BuildSums(width, height,
            RunningSums(width, [&square, left, top](int32_t y,
                                                    int32_t x) { return square.Pixels[top + y][left + x]; }),
            area);
}

void BuildSummedArea(const TSquareFrame& square, TSummedArea& area) {
  BuildSummedArea(square, TRect{0, 0, square.Cols - 1, square.Rows - 1}, area);
}

void DropSquare(TSquareFrame& square) {
  square.Cols = square.Rows = 0;
  square.Pixels.Release();
  square.Mean = 0;
}

TParabolaFit ParabolaFit(double cm, double c0, double cp) {
  TParabolaFit fit;
  if (!(cm > 0 && c0 > 0 && cp > 0)) return fit;
  if (!((c0 < cm && c0 < cp) || (c0 > cm && c0 > cp))) return fit;
  const double lm = std::log(cm), l0 = std::log(c0), lp = std::log(cp);
  fit.Offset = (lm - lp) / (2.0 * (lm + lp - 2.0 * l0));
  fit.Ok = true;
  return fit;
}

CORVANE_VECTOR_CLONES float HalfResolutionCost(const TShiftInputs& in, const TRect& b, double refMean, int32_t dx, int32_t dy) {
  const TSquareFrame& S = *in.FrameSquare;
  const TSquareFrame& R = *in.ReferenceSquare;
  // Keep the shifted box inside the frame's square with one spare cell, and inside the reference.
  const int32_t left = std::max({b.Left, -dx, 0});
  const int32_t top = std::max({b.Top, -dy, 0});
  const int32_t right = std::min({b.Right, S.Cols - 2 - dx, R.Cols - 1});
  const int32_t bottom = std::min({b.Bottom, S.Rows - 2 - dy, R.Rows - 1});
  if (right < left || bottom < top) return kNoCost;
  const int64_t n = static_cast<int64_t>(right - left + 1) * (bottom - top + 1);
  if (n <= 50 || refMean <= 0) return kNoCost;
  int64_t fsum = 0;
  if (in.SquareSums && TSummedArea::SumFitsEntries(n, kSquareCellTop)) {
    fsum = in.SquareSums->Over(left + dx, top + dy, right + dx, bottom + dy);
  } else {
    for (int32_t y = top; y <= bottom; ++y) {
      const int32_t* f = S.Pixels[y + dy] + dx;
      int64_t rowSum = 0;
      for (int32_t x = left; x <= right; ++x) rowSum += f[x];
      fsum += rowSum;
    }
  }
  if (fsum <= 0) return kNoCost;
  const uint32_t g = GainFor(refMean, static_cast<double>(fsum) / static_cast<double>(n));
  uint64_t e = 1;
  for (int32_t y = top; y <= bottom; ++y) {
    const int32_t* f = S.Pixels[y + dy] + dx;
    const int32_t* r = R.Pixels[y];
    uint32_t rowSum = 0;  // a row of |difference| values of at most 2^18 each fits easily
    for (int32_t x = left; x <= right; ++x) {
      const int32_t scaled = static_cast<int32_t>((g * static_cast<uint32_t>(f[x])) >> 14);
      rowSum += static_cast<uint32_t>(std::abs(scaled - r[x]));
    }
    e += rowSum;
  }
  return static_cast<float>(static_cast<double>(e) / static_cast<double>(n));
}

namespace {

// |((g · f) shr 14) − r| shr 6 with the 32-bit arithmetic that defines it.
inline uint32_t ScaledDifference(uint32_t g, uint16_t f, uint16_t r) {
  const int32_t scaled = static_cast<int32_t>((g * static_cast<uint32_t>(f)) >> 14);
  return static_cast<uint32_t>(std::abs(scaled - r)) >> 6;
}

#ifdef CORVANE_X86_KERNELS
// ScaledDifference of sixteen pixels in 16-bit lanes, for a gain and pixels as below.
__attribute__((target("avx2"), always_inline)) inline __m256i ScaledDifferences16(const uint16_t* f, const uint16_t* r,
                                                                                 __m256i gain) {
  const __m256i fv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f));
  const __m256i rv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r));
  const __m256i scaled = _mm256_or_si256(_mm256_slli_epi16(_mm256_mulhi_epu16(fv, gain), 2),
                                         _mm256_srli_epi16(_mm256_mullo_epi16(fv, gain), 14));
  const __m256i difference = _mm256_or_si256(_mm256_subs_epu16(scaled, rv), _mm256_subs_epu16(rv, scaled));
  return _mm256_srli_epi16(difference, 6);
}

// The refinement's sum over box b shifted by (dx, dy), for gains g below 2^16 with g · f < 2^30 for
// every frame pixel f: then (g · f) shr 14 fits 16 bits and equals (high word shl 2) or (low word shr 14).
__attribute__((target("avx2"))) uint64_t ScaledDifferenceSum16(const TImgWord& F, const TImgWord& R, const TRect& b,
                                                                int32_t dx, int32_t dy, uint32_t g) {
  const int32_t width = b.Right - b.Left + 1;
  const int32_t whole = width / 16 * 16;
  const __m256i gain = _mm256_set1_epi16(static_cast<int16_t>(g));
  const __m256i ones = _mm256_set1_epi16(1);
  __m256i total = _mm256_setzero_si256();  // eight 32-bit lanes
  uint64_t sum = 0;
  alignas(32) uint16_t keep[16];
  for (int32_t k = 0; k < 16; ++k) keep[k] = k >= 16 - (width - whole) ? 0xFFFF : 0;
  const __m256i tailMask = _mm256_load_si256(reinterpret_cast<const __m256i*>(keep));
  for (int32_t y = b.Top; y <= b.Bottom; ++y) {
    const uint16_t* f = F.Pixels[y + dy] + dx + b.Left;
    const uint16_t* r = R.Pixels[y] + b.Left;
    __m256i lanes = _mm256_setzero_si256();
    for (int32_t x = 0, run = 0; x < whole; x += 16) {
      lanes = _mm256_add_epi16(lanes, ScaledDifferences16(f + x, r + x, gain));
      // Lanes hold at most 1023 per step: hand them on before a signed 16-bit lane could overflow.
      if (++run == 32) {
        total = _mm256_add_epi32(total, _mm256_madd_epi16(lanes, ones));
        lanes = _mm256_setzero_si256();
        run = 0;
      }
    }
    if (whole < width && whole >= 16) {
      // The last 16 pixels of the row, with the lanes counted already masked off.
      const int32_t x = width - 16;
      lanes = _mm256_add_epi16(lanes, _mm256_and_si256(ScaledDifferences16(f + x, r + x, gain), tailMask));
    } else {
      for (int32_t x = whole; x < width; ++x) sum += ScaledDifference(g, f[x], r[x]);
    }
    total = _mm256_add_epi32(total, _mm256_madd_epi16(lanes, ones));
    // Every 64 rows the 32-bit lanes move into the 64-bit sum, however wide the box.
    if ((y - b.Top) % 64 == 63 || y == b.Bottom) {
      alignas(32) uint32_t parts[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(parts), total);
      for (uint32_t part : parts) sum += part;
      total = _mm256_setzero_si256();
    }
  }
  return sum;
}

CORVANE_AVX512_BEGIN
// ScaledDifferenceSum16 32 pixels a step, the row's last step masked to the pixels left.
__attribute__((target("avx512f,avx512bw"))) uint64_t ScaledDifferenceSum16Avx512(const TImgWord& F,
                                                                                 const TImgWord& R,
                                                                                 const TRect& b, int32_t dx,
                                                                                 int32_t dy, uint32_t g) {
  const int32_t width = b.Right - b.Left + 1;
  const __m512i gain = _mm512_set1_epi16(static_cast<int16_t>(g));
  const __m512i ones = _mm512_set1_epi16(1);
  __m512i total = _mm512_setzero_si512();  // sixteen 32-bit lanes
  uint64_t sum = 0;
  for (int32_t y = b.Top; y <= b.Bottom; ++y) {
    const uint16_t* f = F.Pixels[y + dy] + dx + b.Left;
    const uint16_t* r = R.Pixels[y] + b.Left;
    __m512i lanes = _mm512_setzero_si512();
    for (int32_t x = 0, run = 0; x < width; x += 32) {
      const __mmask32 pixels = width - x >= 32 ? ~__mmask32{0} : (__mmask32{1} << (width - x)) - 1;
      const __m512i fv = _mm512_maskz_loadu_epi16(pixels, f + x);
      const __m512i rv = _mm512_maskz_loadu_epi16(pixels, r + x);
      const __m512i scaled = _mm512_or_si512(_mm512_slli_epi16(_mm512_mulhi_epu16(fv, gain), 2),
                                             _mm512_srli_epi16(_mm512_mullo_epi16(fv, gain), 14));
      const __m512i difference =
          _mm512_or_si512(_mm512_subs_epu16(scaled, rv), _mm512_subs_epu16(rv, scaled));
      lanes = _mm512_add_epi16(lanes, _mm512_srli_epi16(difference, 6));
      // As in the AVX2 kernel: hand the lanes on before a signed 16-bit lane could overflow.
      if (++run == 32) {
        total = _mm512_add_epi32(total, _mm512_madd_epi16(lanes, ones));
        lanes = _mm512_setzero_si512();
        run = 0;
      }
    }
    total = _mm512_add_epi32(total, _mm512_madd_epi16(lanes, ones));
    if ((y - b.Top) % 64 == 63 || y == b.Bottom) {
      alignas(64) uint32_t parts[16];
      _mm512_store_si512(parts, total);
      for (uint32_t part : parts) sum += part;
      total = _mm512_setzero_si512();
    }
  }
  return sum;
}
CORVANE_AVX512_END
#endif

}  // namespace

CORVANE_VECTOR_CLONES float FullResolutionCost(const TShiftInputs& in, const TSummedArea* frameSums,
                                               double refMean, int32_t dx, int32_t dy) {
  const TRect& b = in.Box;
  const TImgWord& F = *in.FrameCrop;
  const TImgWord& R = *in.ReferenceCrop;
  const int64_t n = static_cast<int64_t>(b.Right - b.Left + 1) * (b.Bottom - b.Top + 1);
  if (n <= 100 || refMean <= 0) return kNoCost;
  int64_t fsum = 0;
  if (frameSums && TSummedArea::SumFitsEntries(n, kPixelTop)) {
    fsum = frameSums->Over(b.Left + dx, b.Top + dy, b.Right + dx, b.Bottom + dy);
  } else {
    for (int32_t y = b.Top; y <= b.Bottom; ++y) {
      const uint16_t* f = F.Pixels[y + dy] + dx;
      uint32_t rowSum = 0;
      for (int32_t x = b.Left; x <= b.Right; ++x) rowSum += f[x] >> 6;
      fsum += rowSum;
    }
  }
  if (fsum == 0) return kNoCost;
  const uint32_t g = GainFor(refMean, static_cast<double>(fsum) / static_cast<double>(n));
  uint64_t e = 1;
#ifdef CORVANE_X86_KERNELS
  // When the gain fits 16 bits and no scaled pixel can reach 2^16, the sums run in 16-bit lanes,
  // twice as many per instruction.
  const uint16_t peak = frameSums ? frameSums->Peak : 0xFFFF;
  if (HasAvx2() && g <= 0xFFFF && static_cast<uint64_t>(g) * peak < (uint64_t{1} << 30)) {
    const uint64_t differences = HasAvx512() ? ScaledDifferenceSum16Avx512(F, R, b, dx, dy, g)
                                             : ScaledDifferenceSum16(F, R, b, dx, dy, g);
    return static_cast<float>(static_cast<double>(e + differences) / static_cast<double>(n));
  }
#endif
  for (int32_t y = b.Top; y <= b.Bottom; ++y) {
    const uint16_t* f = F.Pixels[y + dy] + dx;
    const uint16_t* r = R.Pixels[y];
    uint32_t rowSum = 0;
    for (int32_t x = b.Left; x <= b.Right; ++x) rowSum += ScaledDifference(g, f[x], r[x]);
    e += rowSum;
  }
  return static_cast<float>(static_cast<double>(e) / static_cast<double>(n));
}

namespace {

struct TRefinement {
  double X = 0, Y = 0;
  bool Ok = false;
};

// Columns left … right of rows top … bottom of a picture into a picture of their own (none when
// the rectangle is empty).
void CopyRegion(const TImgWord& from, int32_t left, int32_t top, int32_t right, int32_t bottom,
                TImgWord& to) {
  const int32_t width = std::max(right - left + 1, 0), height = std::max(bottom - top + 1, 0);
  to.Width = width;
  to.Height = height;
  to.Pixels.ReshapeForOverwrite(height, width);  // every pixel is copied below
  if (width == 0) return;
  for (int32_t y = 0; y < height; ++y) std::copy_n(from.Pixels[top + y] + left, width, to.Pixels[y]);
}

TRefinement Refine(const TShiftInputs& in, int32_t bx, int32_t by) {
  const TRect& b = in.Box;
  const TImgWord& R = *in.ReferenceCrop;
  TRefinement r;
  if (b.Left < 0 || b.Top < 0 || b.Right >= R.Width || b.Bottom >= R.Height || b.Right < b.Left ||
      b.Bottom < b.Top) {
    return r;  // a box outside the reference cannot be refined
  }
  int64_t refSum = 0;
  for (int32_t y = b.Top; y <= b.Bottom; ++y) {
    for (int32_t x = b.Left; x <= b.Right; ++x) refSum += R.Pixels[y][x] >> 6;
  }
  const double area = static_cast<double>(b.Right - b.Left + 1) * (b.Bottom - b.Top + 1);
  const double refMean = area > 0 ? static_cast<double>(refSum) / area : 0.0;
  // The region of the frame the 25 shifted boxes cover. The costs pass over it and the reference's
  // box 25 times; rows of kCopiedRowBytes and more lie so far apart that in place they
  // push each other out of the processor's first cache, so the two are copied side by side first.
  const TImgWord& F = *in.FrameCrop;
  const int32_t left = std::max(b.Left + bx - 2, 0), top = std::max(b.Top + by - 2, 0);
  const int32_t right = std::min({b.Right + bx + 2, in.OutputWidth - 1, F.Width - 1});
  const int32_t bottom = std::min({b.Bottom + by + 2, in.OutputHeight - 1, F.Height - 1});
  TShiftInputs costs = in;
  TRect region{left, top, right, bottom};
  int32_t moveX = 0, moveY = 0;  // from a shift in the crop to one in the copies
  if (static_cast<int64_t>(F.Width) * static_cast<int64_t>(sizeof(uint16_t)) >= kCopiedRowBytes) {
    thread_local TImgWord frameRegion, referenceBox;
    CopyRegion(F, left, top, right, bottom, frameRegion);
    CopyRegion(R, b.Left, b.Top, b.Right, b.Bottom, referenceBox);
    costs.Box = TRect{0, 0, b.Right - b.Left, b.Bottom - b.Top};
    costs.FrameCrop = &frameRegion;
    costs.ReferenceCrop = &referenceBox;
    region = TRect{0, 0, frameRegion.Width - 1, frameRegion.Height - 1};
    moveX = b.Left - left;
    moveY = b.Top - top;
  }
  // The frame's sums over that region, rather than over the whole crop: a job then needs no table
  // the size of the crop.
  TSummedArea own;
  TSummedArea& sums = in.RefinementSums != nullptr ? *in.RefinementSums : own;
  BuildSummedArea(*costs.FrameCrop, region, sums);
  float cost[5][5];
  bool edgeHit = false, any = false;
  int32_t bestK = 0, bestJ = 0;
  for (int32_t j = -2; j <= 2; ++j) {
    for (int32_t k = -2; k <= 2; ++k) {
      const int32_t dx = bx + k, dy = by + j;
      if (b.Left + dx < 0 || b.Right + dx > in.OutputWidth - 1 || b.Top + dy < 0 ||
          b.Bottom + dy > in.OutputHeight - 1) {
        edgeHit = true;
        continue;
      }
      cost[k + 2][j + 2] = FullResolutionCost(costs, &sums, refMean, dx + moveX, dy + moveY);
      if (!any || cost[k + 2][j + 2] < cost[bestK + 2][bestJ + 2]) {
        bestK = k;
        bestJ = j;
        any = true;
      }
    }
  }
  r.X = bx + bestK;
  r.Y = by + bestJ;
  if (!any || edgeHit || std::abs(bestK) > 1 || std::abs(bestJ) > 1) return r;
  const int32_t k = bestK + 2, j = bestJ + 2;
  const TParabolaFit fx = ParabolaFit(cost[k - 1][j], cost[k][j], cost[k + 1][j]);
  const TParabolaFit fy = ParabolaFit(cost[k][j - 1], cost[k][j], cost[k][j + 1]);
  r.X += fx.Offset;
  r.Y += fy.Offset;
  r.Ok = fx.Ok && fy.Ok;
  return r;
}

}  // namespace

TShiftResult EstimateShift(const TShiftInputs& in, bool refine, int32_t radius) {
  const int32_t r = std::min(radius, kTable);
  const TRect half{in.Box.Left / 2, in.Box.Top / 2, in.Box.Right / 2, in.Box.Bottom / 2};
  // Mean of the reference square over the half-resolution box.
  const TSquareFrame& R = *in.ReferenceSquare;
  int64_t refSum = 0, refCount = 0;
  for (int32_t y = std::max(half.Top, 0); y <= std::min(half.Bottom, R.Rows - 1); ++y) {
    for (int32_t x = std::max(half.Left, 0); x <= std::min(half.Right, R.Cols - 1); ++x) {
      refSum += R.Pixels[y][x];
      ++refCount;
    }
  }
  const double refMean = refCount > 0 ? static_cast<double>(refSum) / static_cast<double>(refCount) : 0.0;

  float table[2 * kTable + 1][2 * kTable + 1];
  for (auto& column : table) std::fill(std::begin(column), std::end(column), -1.0f);
  auto T = [&](int32_t dx, int32_t dy) -> float& { return table[dx + kTable][dy + kTable]; };
  float best = 1e30f;
  int32_t bx = 0, by = 0;
  auto evaluate = [&](int32_t dx, int32_t dy) {
    T(dx, dy) = HalfResolutionCost(in, half, refMean, dx, dy);
    if (T(dx, dy) < best) {
      best = T(dx, dy);
      bx = dx;
      by = dy;
    }
  };
  for (int32_t dy = -r; dy <= r; ++dy) {
    for (int32_t dx = -r; dx <= r; ++dx) evaluate(dx, dy);
  }
  TShiftResult result;
  if (std::abs(bx) == r || std::abs(by) == r) {
    // The minimum lies on the border of the search: climb towards it.
    for (;;) {
      const int32_t cx = bx, cy = by;
      for (int32_t dy = cy - 1; dy <= cy + 1; ++dy) {
        for (int32_t dx = cx - 1; dx <= cx + 1; ++dx) {
          if (dx != cx && dy != cy) continue;  // the diagonal cells
          if (std::abs(dx) > kTable || std::abs(dy) > kTable) continue;  // beyond the table: fails below
          if (T(dx, dy) != -1.0f) continue;    // already computed
          evaluate(dx, dy);
        }
      }
      if (std::abs(bx) >= kTable || std::abs(by) >= kTable) {
        result.Status = kShiftNoSubPixelFit;
        return result;
      }
      const float c = T(bx, by);
      if (!(c > T(bx - 1, by) || c > T(bx + 1, by) || c > T(bx, by - 1) || c > T(bx, by + 1))) break;
    }
  }
  const TParabolaFit fx = ParabolaFit(T(bx - 1, by), T(bx, by), T(bx + 1, by));
  const TParabolaFit fy = ParabolaFit(T(bx, by - 1), T(bx, by), T(bx, by + 1));
  double x = 2.0 * (bx + fx.Offset);
  double y = 2.0 * (by + fy.Offset);
  const bool coarseOk = fx.Ok && fy.Ok;
  result.Status = coarseOk ? kShiftFound : kShiftNoSubPixelFit;
  if (refine && in.FrameCrop && in.ReferenceCrop) {
    const TRefinement fine = Refine(in, static_cast<int32_t>(std::nearbyint(x)), static_cast<int32_t>(std::nearbyint(y)));
    if (fine.Ok) {
      x = fine.X;
      y = fine.Y;
    } else {
      result.Status = coarseOk ? kShiftRefinementFailed : kShiftFailed;
    }
  }
  result.X = x;
  result.Y = y;
  return result;
}
