// SPDX-License-Identifier: GPL-3.0-or-later
// Gradient and edge quality estimators.
#include "analysis/QualityEstimation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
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
                                                          int32_t bw, uint32_t* sums, uint8_t* missing) {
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
                                                        int32_t bw, uint32_t* sums, uint8_t* missing) {
  switch (a) {
    case 2: return BlockColumnsOf<2>(a, cs, cm, bw, sums, missing);
    case 3: return BlockColumnsOf<3>(a, cs, cm, bw, sums, missing);
    case 4: return BlockColumnsOf<4>(a, cs, cm, bw, sums, missing);
    case 6: return BlockColumnsOf<6>(a, cs, cm, bw, sums, missing);
    default: return BlockColumnsOf<0>(a, cs, cm, bw, sums, missing);
  }
}

// Block image of the crop: block means on the 8-bit scale, or -1 for blocks with missing data when
// markMissing is set. Uses a buffer kept per thread, so no allocation per frame.
CORVANE_VECTOR_CLONES const std::vector<float>& BlockImage(const TImgWord& crop, const TGradientSettings& s, bool markMissing,
                                     int32_t& bw, int32_t& bh) {
  thread_local std::vector<float> blocks;
  thread_local std::vector<uint32_t> sums;
  thread_local std::vector<uint8_t> missing;
  const int32_t a = s.BlockSize;
  bw = crop.Width / a;
  bh = crop.Height / a;
  blocks.resize(static_cast<std::size_t>(bw) * bh);
  sums.resize(static_cast<std::size_t>(bw));
  missing.resize(static_cast<std::size_t>(bw));
  const double scale = 1.0 / (256.0 * a * a);
  double range = s.MeanBright - s.BackgroundLevel;
  if (range < 1) range = 1;
  const double transparencyGain = 0.7 * 255.0 / range;
  // Sum and minimum of every column over the block's a rows (contiguous, so vectorised), then
  // of a adjacent columns per block; a minimum of 0 marks missing data in the block.
  thread_local std::vector<uint32_t> columnSums;
  thread_local std::vector<uint16_t> columnMins;
  const int32_t used = bw * a;
  columnSums.resize(static_cast<std::size_t>(used));
  columnMins.resize(static_cast<std::size_t>(used));
  for (int32_t by = 0; by < bh; ++by) {
    uint32_t* cs = columnSums.data();
    uint16_t* cm = columnMins.data();
    const uint16_t* first = crop.Pixels[by * a];
    for (int32_t x = 0; x < used; ++x) {
      cs[x] = first[x];
      cm[x] = first[x];
    }
    for (int32_t dy = 1; dy < a; ++dy) {
      const uint16_t* row = crop.Pixels[by * a + dy];
      for (int32_t x = 0; x < used; ++x) {
        cs[x] += row[x];
        cm[x] = std::min(cm[x], row[x]);
      }
    }
    BlockColumns(a, cs, cm, bw, sums.data(), missing.data());
    float* out = &blocks[static_cast<std::size_t>(by) * bw];
    for (int32_t bx = 0; bx < bw; ++bx) {
      if (markMissing && missing[bx]) {
        out[bx] = kMissing;
        continue;
      }
      float v = static_cast<float>(sums[bx] * scale);
      if (s.TransparencyRecovery) v = static_cast<float>((v - s.BackgroundLevel) * transparencyGain);
      out[bx] = v;
    }
  }
  return blocks;
}

inline float Square(float d) { return d * d; }

}  // namespace

double GradientEstimateOf(const TImgWord& crop, const TGradientSettings& s, TContrastImg& contrast) {
  int32_t bw = 0, bh = 0;
  const std::vector<float>& blocks = BlockImage(crop, s, true, bw, bh);
  const int32_t step = s.MapStep;
  contrast.Cols = bw / step + 1;
  contrast.Rows = bh / step + 1;
  contrast.Map.Reshape(contrast.Rows, contrast.Cols);
  contrast.ColumnSums.assign(static_cast<std::size_t>(bw), 0.0f);
  contrast.RowSums.assign(static_cast<std::size_t>(bh), 0.0f);
  const int32_t innerTop = bh / 4, innerBottom = bh - bh / 4;
  const int32_t innerLeft = bw / 4, innerRight = bw - bw / 4;
  double sum = 0, weight = 0;
  float* columnSums = contrast.ColumnSums.data();
  thread_local std::vector<float> across, down;
  thread_local std::vector<uint8_t> usable;
  across.resize(static_cast<std::size_t>(bw));
  down.resize(static_cast<std::size_t>(bw));
  usable.resize(static_cast<std::size_t>(bw));
  float* h = across.data();
  float* v = down.data();
  uint8_t* ok = usable.data();
  for (int32_t by = 0; by < bh; ++by) {
    float* cells = contrast.Map[by / step];
    if (by == 0) {
      for (int32_t bx = 0; bx < bw; ++bx) cells[bx / step] = 0;
      continue;
    }
    const float* cur = &blocks[static_cast<std::size_t>(by) * bw];
    const float* up = cur - bw;
    // The squared differences of the whole row first (vectorised), then the accumulations in
    // the order that defines them, with the running cell and row sums held in registers.
    h[0] = v[0] = 0;
    ok[0] = 0;  // the first block column never counts
    for (int32_t bx = 1; bx < bw; ++bx) {
      h[bx] = Square(cur[bx] - cur[bx - 1]);
      v[bx] = Square(cur[bx] - up[bx]);
      ok[bx] = static_cast<uint8_t>((cur[bx] != kMissing) & (cur[bx - 1] != kMissing) & (up[bx] != kMissing));
    }
    const bool innerRow = by >= innerTop && by <= innerBottom;
    const bool rowStartsCells = by % step == 0;
    float rowSum = contrast.RowSums[by];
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
        cell += h[bx];
        columnSums[bx] += h[bx];
        if (inner) {
          sum += h[bx];
          weight += 1;
        }
        if (!s.OnlyHorizontal) {
          cell += v[bx];
          rowSum += v[bx];
          if (inner) sum += v[bx];
        }
        if (s.Diagonal) {
          const float d1 = Square(cur[bx] - up[bx - 1]);
          const float d2 = Square(cur[bx - 1] - up[bx]);
          cell += d1;
          cell += d2;
          if (inner) {
            sum += d1;
            sum += d2;
            weight += 2 * 0.707;
          }
        }
      }
      cells[first / step] = cell;
    }
    contrast.RowSums[by] = rowSum;
  }
  if (weight < 1) weight = 1;
  return sum / weight;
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
