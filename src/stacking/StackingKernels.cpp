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
  if (HasAvx2()) x = AddRowAvx2(src, cells, x0, x1);
#endif
  for (; x <= x1; ++x) {
    const float p = src[x];
    const float used = src[x] != 0 ? 1.0f : 0.0f;
    cells[x].Sum += p;
    cells[x].Weight += used;
  }
}

CORVANE_VECTOR_CLONES void StackMono(TImageStack& stack, const TRect& b, const TImgWord& crop, double shiftX, double shiftY,
               float threshold) {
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
  const int32_t cx0 = std::max(x0, columnOffset), cy0 = std::max(y0, rowOffset);
  if (x1 < cx0 || y1 < cy0) return;
  const bool withStats = !stack.Pixels.Empty();
  if (threshold <= 0.4f || !withStats) {
    StackRows<TPassKind::Plain>(stack, crop, cx0, x1, cy0, y1, rowOffset, columnOffset, threshold);
  } else if (threshold < 0.6f) {
    StackRows<TPassKind::Gather>(stack, crop, cx0, x1, cy0, y1, rowOffset, columnOffset, threshold);
  } else {
    StackRows<TPassKind::Clip>(stack, crop, cx0, x1, cy0, y1, rowOffset, columnOffset, threshold);
  }
}

void StackRGB(TImageStack& stack, const TRect& b, const TImgWordRGB& frame, const TCropPlacement& c, double sx,
              double sy, int32_t F) {
  if (!stack.IsColour || stack.Width == 0 || stack.Height == 0) return;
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
  for (int32_t y = std::max(b.Top - ey, 0); y <= std::min(b.Bottom + ey, H - 1); ++y) {
    const int32_t ry = c.CentreY + c.CropOffsetY - H / 2 + y;
    if (ry < 0 || ry >= frame.Height) continue;
    const int32_t row0 = static_cast<int32_t>(std::nearbyint((y - sy - b.Top) * F));
    for (int32_t x = std::max(b.Left - ex, 0); x <= std::min(b.Right + ex, W - 1); ++x) {
      const int32_t rx = c.CentreX + c.CropOffsetX - W / 2 + x;
      if (rx < 0 || rx >= frame.Width) continue;
      const float r = frame.R.Pixels[ry][rx], g = frame.G.Pixels[ry][rx], bl = frame.B.Pixels[ry][rx];
      const int32_t col0 = static_cast<int32_t>(std::nearbyint((x - sx - b.Left) * F));
      for (int32_t k = 0; k < F; ++k) {
        const int32_t row = row0 + k;
        if (row < 0 || row >= stack.Height) continue;
        for (int32_t l = 0; l < F; ++l) {
          const int32_t col = col0 + l;
          if (col < 0 || col >= stack.Width) continue;
          const float w = weight[k][l];
          TAccumCell& cr = stack.R[row][col];
          TAccumCell& cg = stack.G[row][col];
          TAccumCell& cb = stack.B[row][col];
          cr.Sum += w * r;
          cr.Weight += w;
          cg.Sum += w * g;
          cg.Weight += w;
          cb.Sum += w * bl;
          cb.Weight += w;
        }
      }
    }
  }
}
