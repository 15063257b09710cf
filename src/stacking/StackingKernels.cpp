// SPDX-License-Identifier: GPL-3.0-or-later
// Stacking kernels.
#include "stacking/StackingKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/VectorClones.h"

namespace {

enum class TPassKind { Plain, Gather, Clip };

#ifdef CORVANE_X86_KERNELS
// Adds pixels x0 … x1 of a row to (Sum, Weight) cells eight at a time: the pixels and their
// weights (1 for data, 0 for none) are interleaved in registers to match the cells, so each
// group of four cells takes one load, one add and one store. Returns the first pixel not added.
__attribute__((target("avx2"))) int32_t AddRowAvx2(const uint16_t* src, TAccumCell* cells, int32_t x0, int32_t x1) {
  static_assert(sizeof(TAccumCell) == 2 * sizeof(float));
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256i zero = _mm256_setzero_si256();
  int32_t x = x0;
  for (; x + 7 <= x1; x += 8) {
    const __m256i wide = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x)));
    const __m256 p = _mm256_cvtepi32_ps(wide);
    const __m256 w = _mm256_andnot_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(wide, zero)), one);
    const __m256 low = _mm256_unpacklo_ps(p, w);   // cells 0, 1 | 4, 5
    const __m256 high = _mm256_unpackhi_ps(p, w);  // cells 2, 3 | 6, 7
    float* c = reinterpret_cast<float*>(cells + x);
    const __m256 first = _mm256_permute2f128_ps(low, high, 0x20);
    const __m256 second = _mm256_permute2f128_ps(low, high, 0x31);
    _mm256_storeu_ps(c, _mm256_add_ps(_mm256_loadu_ps(c), first));
    _mm256_storeu_ps(c + 8, _mm256_add_ps(_mm256_loadu_ps(c + 8), second));
  }
  return x;
}

CORVANE_AVX512_BEGIN
// AddRowAvx2 sixteen pixels a step: each half of the pixels and their weights is interleaved to
// match its eight cells by one permutation.
__attribute__((target("avx512f,avx512bw,avx512vl"))) int32_t AddRowAvx512(const uint16_t* src,
                                                                          TAccumCell* cells, int32_t x0,
                                                                          int32_t x1) {
  const __m512 one = _mm512_set1_ps(1.0f);
  // Lanes below 16 take the pixels, those from 16 on the weights.
  const __m512i firstCells = _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
  const __m512i secondCells = _mm512_set_epi32(31, 15, 30, 14, 29, 13, 28, 12, 27, 11, 26, 10, 25, 9, 24, 8);
  int32_t x = x0;
  for (; x + 15 <= x1; x += 16) {
    const __m512i wide = _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x)));
    const __m512 p = _mm512_cvtepi32_ps(wide);
    const __m512 w = _mm512_maskz_mov_ps(_mm512_test_epi32_mask(wide, wide), one);
    float* c = reinterpret_cast<float*>(cells + x);
    _mm512_storeu_ps(c, _mm512_add_ps(_mm512_loadu_ps(c), _mm512_permutex2var_ps(p, firstCells, w)));
    _mm512_storeu_ps(c + 16,
                     _mm512_add_ps(_mm512_loadu_ps(c + 16), _mm512_permutex2var_ps(p, secondCells, w)));
  }
  return x;
}
CORVANE_AVX512_END
#endif

template <TPassKind Kind>
__attribute__((always_inline)) inline void StackRows(TImageStack& stack, const TImgWord& crop, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
               int32_t rowOffset, int32_t columnOffset, float threshold) {
  for (int32_t y = y0; y <= y1; ++y) {
    const uint16_t* src = crop.Pixels[y];
    TAccumCell* cells = stack.Mono[y - rowOffset] - columnOffset;
    if constexpr (Kind == TPassKind::Plain) {
      AddRowToCells(src, cells, x0, x1);
    } else {
      TStackPixel* stats = stack.Pixels[y - rowOffset] - columnOffset;
      for (int32_t x = x0; x <= x1; ++x) {
        const uint16_t p = src[x];
        if (p == 0) continue;
        TStackPixel& px = stats[x];
        if constexpr (Kind == TPassKind::Clip) {
          if (!(threshold * px.Sigma > std::abs(static_cast<float>(p) - px.Value))) continue;
        }
        cells[x].Sum += p;
        cells[x].Weight += 1.0f;
        if (px.Previous != 0) {
          const float d = static_cast<float>(px.Previous) - static_cast<float>(p);
          px.SumSq += d * d;
          px.Count += 1;
        }
        px.Previous = p;
      }
    }
  }
}

}  // namespace

CORVANE_VECTOR_CLONES void AddRowToCells(const uint16_t* src, TAccumCell* cells, int32_t x0, int32_t x1) {
  int32_t x = x0;
#ifdef CORVANE_X86_KERNELS
  if (HasAvx512()) x = AddRowAvx512(src, cells, x, x1);
  if (HasAvx2()) x = AddRowAvx2(src, cells, x, x1);
#endif
  for (; x <= x1; ++x) {
    const float p = src[x];
    const float used = src[x] != 0 ? 1.0f : 0.0f;
    cells[x].Sum += p;
    cells[x].Weight += used;
  }
}

void StackMono(TImageStack& stack, const TRect& b, const TImgWord& crop, double shiftX, double shiftY,
               float threshold) {
  StackMonoRows(stack, b, crop, shiftX, shiftY, threshold, 0, stack.Height);
}

CORVANE_VECTOR_CLONES void StackMonoRows(TImageStack& stack, const TRect& b, const TImgWord& crop,
                                         double shiftX, double shiftY, float threshold, int32_t first,
                                         int32_t end) {
  const int32_t W = crop.Width, H = crop.Height;
  if (W <= 0 || H <= 0 || stack.Width == 0 || stack.Height == 0) return;
  const int32_t ox = static_cast<int32_t>(std::nearbyint(shiftX));
  const int32_t oy = static_cast<int32_t>(std::nearbyint(shiftY));
  const int32_t x0 = std::clamp(b.Left + ox, 0, W - 1);
  const int32_t x1 = std::min(std::clamp(b.Right + ox, 0, W - 1), b.Left + ox + stack.Width - 1);
  const int32_t y0 = std::clamp(b.Top + oy, 0, H - 1);
  const int32_t y1 = std::min(std::clamp(b.Bottom + oy, 0, H - 1), b.Top + oy + stack.Height - 1);
  // A clamped start can lie left of the stack box's own first column: such columns have no cell.
  const int32_t rowOffset = oy + b.Top, columnOffset = ox + b.Left;
  const int32_t cx0 = std::max(x0, columnOffset), cy0 = std::max(y0, rowOffset + std::max(first, 0));
  const int32_t cy1 = std::min(y1, rowOffset + std::min<int32_t>(end, stack.Height) - 1);
  if (x1 < cx0 || cy1 < cy0) return;
  const bool withStats = !stack.Pixels.Empty();
  if (threshold <= 0.4f || !withStats) {
    StackRows<TPassKind::Plain>(stack, crop, cx0, x1, cy0, cy1, rowOffset, columnOffset, threshold);
  } else if (threshold < 0.6f) {
    StackRows<TPassKind::Gather>(stack, crop, cx0, x1, cy0, cy1, rowOffset, columnOffset, threshold);
  } else {
    StackRows<TPassKind::Clip>(stack, crop, cx0, x1, cy0, cy1, rowOffset, columnOffset, threshold);
  }
}

namespace {

// Adds count pixels to every stride-th cell with weight w: a sub-position of one row of the
// colour kernel. Zero pixels are data here.
CORVANE_VECTOR_CLONES void AddRowWeighted(const uint16_t* src, TAccumCell* cells, int32_t count, int32_t stride,
                                          float w) {
  if (stride == 1) {
    for (int32_t i = 0; i < count; ++i) {
      cells[i].Sum += w * static_cast<float>(src[i]);
      cells[i].Weight += w;
    }
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    TAccumCell& c = cells[static_cast<std::ptrdiff_t>(i) * stride];
    c.Sum += w * static_cast<float>(src[i]);
    c.Weight += w;
  }
}

// Integer division rounding toward minus infinity, for the first and last source column whose
// target lies inside the stack.
int32_t FloorDiv(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

void StackRGB(TImageStack& stack, const TRect& b, const TImgWordRGB& frame, const TCropPlacement& c, double sx,
              double sy, int32_t F) {
  if (!stack.IsColour || stack.Width == 0 || stack.Height == 0 || F < 1 || F > 3) return;
  const int32_t ex = static_cast<int32_t>(std::ceil(std::abs(sx)));
  const int32_t ey = static_cast<int32_t>(std::ceil(std::abs(sy)));
  const int32_t W = c.OutputWidth, H = c.OutputHeight;
  // Sub-position weights: with a factor of 3 the centre counts fully, edges and corners less.
  float weight[3][3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
  if (F == 3) {
    for (int k = 0; k < 3; ++k) {
      for (int l = 0; l < 3; ++l) {
        const int offCentre = (k != 1) + (l != 1);
        weight[k][l] = offCentre == 0 ? 1.0f : offCentre == 1 ? 0.6111f : 0.3889f;
      }
    }
  }
  // The shift is rounded once on the target grid, so every source column moves by the same
  // amount (rounding each column's position on its own folds neighbouring columns together
  // at a shift of exactly half a target pixel).
  const int32_t rowShift = static_cast<int32_t>(std::nearbyint(-sy * F));
  const int32_t colShift = static_cast<int32_t>(std::nearbyint(-sx * F));
  // Crop pixel (x, y) is full-frame pixel (x + left, y + top).
  const int32_t left = c.CentreX + c.CropOffsetX - W / 2, top = c.CentreY + c.CropOffsetY - H / 2;
  const int32_t x0 = std::max({b.Left - ex, 0, -left});
  const int32_t x1 = std::min({b.Right + ex, W - 1, frame.Width - 1 - left});
  const int32_t y0 = std::max({b.Top - ey, 0, -top});
  const int32_t y1 = std::min({b.Bottom + ey, H - 1, frame.Height - 1 - top});
  if (x1 < x0 || y1 < y0) return;
  // Per sub-column l: the source columns whose target (x − b.Left)·F + colShift + l lies inside
  // the stack, so the row loops below need no bound test per pixel.
  int32_t first[3], count[3], col[3];
  for (int32_t l = 0; l < F; ++l) {
    const int32_t base = colShift + l - b.Left * F;
    first[l] = std::max(x0, FloorDiv(-base + F - 1, F));
    count[l] = std::min(x1, FloorDiv(stack.Width - 1 - base, F)) - first[l] + 1;
    col[l] = first[l] * F + base;
  }
  for (int32_t y = y0; y <= y1; ++y) {
    const uint16_t* r = frame.R.Pixels[y + top] + left;
    const uint16_t* g = frame.G.Pixels[y + top] + left;
    const uint16_t* bl = frame.B.Pixels[y + top] + left;
    for (int32_t k = 0; k < F; ++k) {
      const int32_t row = (y - b.Top) * F + rowShift + k;
      if (row < 0 || row >= stack.Height) continue;
      for (int32_t l = 0; l < F; ++l) {
        if (count[l] <= 0) continue;
        const float w = weight[k][l];
        AddRowWeighted(r + first[l], stack.R[row] + col[l], count[l], F, w);
        AddRowWeighted(g + first[l], stack.G[row] + col[l], count[l], F, w);
        AddRowWeighted(bl + first[l], stack.B[row] + col[l], count[l], F, w);
      }
    }
  }
}
