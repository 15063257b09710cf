// SPDX-License-Identifier: GPL-3.0-or-later
// Drop and resample kernels.
#include "stacking/DrizzleKernels.h"

#include <algorithm>
#include <cmath>

#include "input/TinyAvi.h"

namespace {

// Frames are at most 65535 pixels wide: a shift beyond this puts every pixel outside the stack.
constexpr double kFarShift = 1e6;

bool IsBayer(int32_t colourMode) { return colourMode >= kColorRGGB && colourMode <= kColorBGGR; }

// Base cells (c − origin) × F + round(−shift × F) of consecutive source indices c: the shift is
// rounded once on the target grid, as the footprint's fraction is, so every pixel moves by the same
// whole number of cells. (Rounding each pixel's own position half to even would, at a shift of
// exactly half a cell, send every other pixel one cell away from where its drop belongs.)
struct TBaseCells {
  int32_t Offset = 0;  // base(c) = c × Step + Offset
  int32_t Step = 1;
  int32_t At(int32_t c) const { return c * Step + Offset; }
};

// scaledShift is shift × F, the same value the footprint's fraction is taken from.
TBaseCells BaseCells(double scaledShift, int32_t origin, int32_t F) {
  TBaseCells cells;
  cells.Step = F;
  cells.Offset = static_cast<int32_t>(std::nearbyint(-scaledShift)) - origin * F;
  return cells;
}

// Source indices lo … hi split so that in [SafeFirst, SafeLast] every target base + low … base + high
// lies inside 0 … limit − 1; the indices around it need a check per target.
struct TSafeRange {
  int32_t SafeFirst = 0;
  int32_t SafeLast = -1;
};

TSafeRange SafeRange(const TBaseCells& cells, int32_t lo, int32_t hi, int32_t low, int32_t high, int32_t limit) {
  // The base cells never decrease with c, so the safe indices form one run.
  TSafeRange range;
  int32_t first = lo;
  while (first <= hi && cells.At(first) + low < 0) ++first;
  int32_t last = hi;
  while (last >= first && cells.At(last) + high > limit - 1) --last;
  range.SafeFirst = first;
  range.SafeLast = last;
  return range;
}

// The footprint regrouped by output row: rows of kMaxSpan weights for the columns Dx0 … Dx0 + Span − 1,
// 0 where the footprint has no entry (adding 0 leaves a cell bit for bit unchanged).
constexpr int32_t kMaxSpan = 7;
struct TDropRows {
  int32_t Count = 0;
  int32_t Dx0 = 0;
  int32_t Span = 0;
  int32_t Dy[kMaxSpan] = {};
  float Weight[kMaxSpan][kMaxSpan] = {};
};

TDropRows GroupByRow(const TFootprint& fp) {
  TDropRows rows;
  if (fp.Count == 0) return rows;
  int32_t lo = fp.Entries[0].Dx, hi = lo;
  for (int32_t k = 0; k < fp.Count; ++k) {
    lo = std::min(lo, fp.Entries[k].Dx);
    hi = std::max(hi, fp.Entries[k].Dx);
  }
  rows.Dx0 = lo;
  rows.Span = hi - lo + 1;
  for (int32_t k = 0; k < fp.Count; ++k) {
    const TFootprintEntry& e = fp.Entries[k];
    if (rows.Count == 0 || rows.Dy[rows.Count - 1] != e.Dy) rows.Dy[rows.Count++] = e.Dy;
    rows.Weight[rows.Count - 1][e.Dx - lo] = e.Weight;
  }
  return rows;
}

// One output row's share of source columns first … last: column c drops onto cells
// base(c) + dx0 + 0 … Span − 1 of the row of Mono, or for raw Bayer of its colour plane,
// colour[c & 1]. Checked: targets outside 0 … width − 1 are skipped.
template <int32_t Span, bool Colour, bool Checked>
void DropRun(const uint16_t* src, int32_t first, int32_t last, const TBaseCells& base, int32_t dx0, int32_t width,
             TAccumCell* mono, TAccumCell* const colour[2], const float* weights) {
  float w[Span];
  for (int32_t j = 0; j < Span; ++j) w[j] = weights[j];
  int32_t t = first * base.Step + base.Offset;
  for (int32_t c = first; c <= last; ++c, t += base.Step) {
    const uint16_t p = src[c];
    if (p == 0) continue;
    const float v = p;
    const int32_t x = t + dx0;
    // A raw Bayer sample feeds only its colour plane: the sharpness maps derive the gray plane of
    // a colour stack from its colour planes, so anything added to it here would be overwritten.
    TAccumCell* k = Colour ? colour[c & 1] : mono;
    for (int32_t j = 0; j < Span; ++j) {
      if constexpr (Checked) {
        if (x + j < 0 || x + j >= width) continue;
      }
      k[x + j].Sum += v * w[j];
      k[x + j].Weight += w[j];
    }
  }
}

// The unchecked DropRun of gray drizzle (three cells per pixel, a drop of at most three): no test
// per pixel, a missing pixel adding 0 to the sum and 0 to the weight (which leaves both as they
// were), so that the loop vectorises.
template <int32_t Span>
void DropRunGray3(const uint16_t* src, int32_t first, int32_t last, int32_t x0, TAccumCell* mono,
                  const float* weights) {
  float w[Span];
  for (int32_t j = 0; j < Span; ++j) w[j] = weights[j];
  TAccumCell* cells = mono + x0;
  for (int32_t c = first, i = 0; c <= last; ++c, ++i) {
    const float v = src[c];
    const float n = src[c] != 0 ? 1.0f : 0.0f;
    for (int32_t j = 0; j < Span; ++j) {
      cells[3 * i + j].Sum += v * w[j];
      cells[3 * i + j].Weight += n * w[j];
    }
  }
}

// The edges and the unchecked middle of one output row, in column order, so that every cell sums
// its samples in the order of the plain definition (bit-identical sums).
template <int32_t Span, bool Colour>
void DropRow(const uint16_t* src, int32_t c0, int32_t c1, const TSafeRange& safe, const TBaseCells& base,
             int32_t dx0, int32_t width, TAccumCell* mono, TAccumCell* const colour[2], const float* weights) {
  DropRun<Span, Colour, true>(src, c0, std::min(safe.SafeFirst - 1, c1), base, dx0, width, mono, colour, weights);
  if constexpr (!Colour && Span <= 3) {
    if (base.Step == 3 && safe.SafeFirst <= safe.SafeLast) {
      DropRunGray3<Span>(src, safe.SafeFirst, safe.SafeLast, base.At(safe.SafeFirst) + dx0, mono, weights);
    } else {
      DropRun<Span, Colour, false>(src, safe.SafeFirst, safe.SafeLast, base, dx0, width, mono, colour, weights);
    }
  } else {
    DropRun<Span, Colour, false>(src, safe.SafeFirst, safe.SafeLast, base, dx0, width, mono, colour, weights);
  }
  DropRun<Span, Colour, true>(src, std::max(safe.SafeLast + 1, safe.SafeFirst), c1, base, dx0, width, mono, colour,
                              weights);
}

template <bool Colour>
using TDropRowFunction = void (*)(const uint16_t*, int32_t, int32_t, const TSafeRange&, const TBaseCells&, int32_t,
                                  int32_t, TAccumCell*, TAccumCell* const[2], const float*);

template <bool Colour>
TDropRowFunction<Colour> DropRowFor(int32_t span) {
  switch (span) {
    case 1: return DropRow<1, Colour>;
    case 2: return DropRow<2, Colour>;
    case 3: return DropRow<3, Colour>;
    case 4: return DropRow<4, Colour>;
    case 5: return DropRow<5, Colour>;
    case 6: return DropRow<6, Colour>;
    default: return DropRow<7, Colour>;
  }
}

// The plane a raw Bayer pixel at full-frame position (x, y) belongs to: 0 red, 1 green, 2 blue.
int32_t BayerPlane(int32_t colourMode, int32_t x, int32_t y) {
  const bool xOdd = (x & 1) != 0, sumOdd = ((x + y) & 1) != 0;
  switch (colourMode) {
    case kColorRGGB: return sumOdd ? 1 : !xOdd ? 0 : 2;
    case kColorGRBG: return !sumOdd ? 1 : xOdd ? 0 : 2;
    case kColorGBRG: return !sumOdd ? 1 : !xOdd ? 0 : 2;
    default: return sumOdd ? 1 : xOdd ? 0 : 2;  // BGGR
  }
}

template <bool Colour>
void DropRows(TImageStack& stack, const TImgWord& crop, const TDropRows& drop, int32_t r0, int32_t r1, int32_t c0,
              int32_t c1, const TBaseCells& rows, const TBaseCells& columns, int32_t colourMode, int32_t rx0,
              int32_t ry0) {
  const int32_t width = stack.Width, height = stack.Height;
  const TSafeRange safe = SafeRange(columns, c0, c1, drop.Dx0, drop.Dx0 + drop.Span - 1, width);
  const TDropRowFunction<Colour> dropRow = DropRowFor<Colour>(drop.Span);
  TAAPixelStack* planes[3] = {&stack.R, &stack.G, &stack.B};
  for (int32_t r = r0; r <= r1; ++r) {
    const int32_t by = rows.At(r);
    // Column c lies at full-frame x = rx0 + c: the plane of the even and of the odd columns of this row.
    TAAPixelStack* plane[2] = {nullptr, nullptr};
    if constexpr (Colour) {
      plane[0] = planes[BayerPlane(colourMode, rx0, ry0 + r)];
      plane[1] = planes[BayerPlane(colourMode, rx0 + 1, ry0 + r)];
    }
    for (int32_t g = 0; g < drop.Count; ++g) {
      const int32_t Y = by + drop.Dy[g];
      if (Y < 0 || Y >= height) continue;
      TAccumCell* colour[2] = {nullptr, nullptr};
      if constexpr (Colour) {
        colour[0] = (*plane[0])[Y];
        colour[1] = (*plane[1])[Y];
      }
      dropRow(crop.Pixels[r], c0, c1, safe, columns, drop.Dx0, width, stack.Mono[Y], colour, drop.Weight[g]);
    }
  }
}

// Catmull-Rom in integer form at t = 1/2: the value (A3 + 2 A2 + 4 A1 + 8 b) / 8, rounded half to even
// in integers; identical to the floating evaluation, where every term is exact at t = 1/2.
inline int32_t HalfStep(int32_t a, int32_t b, int32_t c, int32_t d) {
  const int32_t a3 = (3 * b - a - 3 * c + d) / 2;
  const int32_t a2 = (2 * a - 5 * b + 4 * c - d) / 2;
  const int32_t a1 = (c - a) / 2;
  const int32_t n = a3 + 2 * a2 + 4 * a1 + 8 * b;
  const int32_t q = n >> 3, rest = n & 7;
  return q + ((rest > 4) | ((rest == 4) & (q & 1)));
}

inline uint16_t ClampWord(int32_t v) { return static_cast<uint16_t>(std::clamp(v, 0, 65535)); }

inline void AddSample(TAccumCell& cell, int32_t sample) {
  cell.Sum += static_cast<float>(ClampWord(sample));
  cell.Weight += 1.0f;
}

}  // namespace

TFootprint Footprint(int32_t n, float dropScale, float shiftX, float shiftY) {
  TFootprint fp;
  const float fx = std::nearbyint(shiftX) - shiftX + 1.0f;
  const float fy = std::nearbyint(shiftY) - shiftY + 1.0f;
  const float d = static_cast<float>(n) / 2.0f * dropScale;
  const int32_t off = n == 1 ? -1 : 0;
  for (int32_t a = -2; a <= 4; ++a) {
    const float oy = std::max(0.0f, std::min(a + 0.5f, fy + d) - std::max(a - 0.5f, fy - d));
    for (int32_t b = -2; b <= 4; ++b) {
      const float ox = std::max(0.0f, std::min(b + 0.5f, fx + d) - std::max(b - 0.5f, fx - d));
      const float w = ox * oy;
      if (w > 0) fp.Entries[fp.Count++] = TFootprintEntry{b + off, a + off, w};
    }
  }
  return fp;
}

TFootprint DropFootprint(int32_t scaleFactor, int32_t colourMode, float shiftX, float shiftY) {
  if (IsBayer(colourMode)) {
    return scaleFactor == 1 ? Footprint(1, 1.0f, shiftX, shiftY) : Footprint(3, 1.2f, shiftX, shiftY);
  }
  if (scaleFactor == 1) {
    TFootprint single;
    single.Entries[single.Count++] = TFootprintEntry{0, 0, 1.0f};
    return single;
  }
  return Footprint(3, 0.4f, shiftX, shiftY);
}

void DropKernel(TImageStack& stack, const TRect& b, const TImgWord& crop, const TCropPlacement& placement,
                double shiftX, double shiftY, int32_t F, int32_t colourMode) {
  const int32_t W = crop.Width, H = crop.Height;
  if (W <= 0 || H <= 0 || stack.Width == 0 || stack.Height == 0 || F < 1) return;
  const float sx = static_cast<float>(shiftX), sy = static_cast<float>(shiftY);
  // A shift far beyond any crop lands nothing (and would overflow the cell arithmetic); NaN neither.
  if (!(std::fabs(sx) < kFarShift && std::fabs(sy) < kFarShift)) return;
  // The drop sits at the shift's fraction on the target grid: the fraction of F × shift.
  const float fx = sx * static_cast<float>(F), fy = sy * static_cast<float>(F);
  const TDropRows drop = GroupByRow(DropFootprint(F, colourMode, fx, fy));
  if (drop.Count == 0) return;
  const int32_t ex = static_cast<int32_t>(std::ceil(std::fabs(sx)));
  const int32_t ey = static_cast<int32_t>(std::ceil(std::fabs(sy)));
  const int32_t c0 = std::clamp(b.Left - ex, 0, W - 1), c1 = std::clamp(b.Right + ex, 0, W - 1);
  const int32_t r0 = std::clamp(b.Top - ey, 0, H - 1), r1 = std::clamp(b.Bottom + ey, 0, H - 1);
  const TBaseCells columns = BaseCells(fx, b.Left, F), rows = BaseCells(fy, b.Top, F);
  // Where crop pixel (0, 0) lies in the full frame: the Bayer pattern's parity is counted from there.
  const int32_t rx0 = placement.CentreX + placement.CropOffsetX - placement.OutputWidth / 2;
  const int32_t ry0 = placement.CentreY + placement.CropOffsetY - placement.OutputHeight / 2;
  if (IsBayer(colourMode) && !stack.R.Empty() && !stack.G.Empty() && !stack.B.Empty()) {
    DropRows<true>(stack, crop, drop, r0, r1, c0, c1, rows, columns, colourMode, rx0, ry0);
  } else {
    DropRows<false>(stack, crop, drop, r0, r1, c0, c1, rows, columns, colourMode, rx0, ry0);
  }
}

void ResampleKernel(TImageStack& stack, const TRect& b, const TImgWord& crop, double shiftX, double shiftY) {
  constexpr int32_t F = 2;
  const int32_t W = crop.Width, H = crop.Height;
  if (stack.Width == 0 || stack.Height == 0) return;
  if (!(std::fabs(shiftX) < kFarShift && std::fabs(shiftY) < kFarShift)) return;
  const int32_t ex = static_cast<int32_t>(std::ceil(std::fabs(shiftX)));
  const int32_t ey = static_cast<int32_t>(std::ceil(std::fabs(shiftY)));
  // The sampler reads one pixel before and two after: the crop's outer two pixels are never used.
  const int32_t c0 = std::max(b.Left - ex, 2), c1 = std::min(b.Right + ex, W - 3);
  const int32_t r0 = std::max(b.Top - ey, 2), r1 = std::min(b.Bottom + ey, H - 3);
  if (c1 < c0 || r1 < r0) return;
  const int32_t width = stack.Width, height = stack.Height;
  const TBaseCells columns = BaseCells(shiftX * F, b.Left, F), rows = BaseCells(shiftY * F, b.Top, F);
  const TSafeRange safe = SafeRange(columns, c0, c1, 0, F - 1, width);
  for (int32_t r = r0; r <= r1; ++r) {
    const int32_t Y = rows.At(r);
    const bool upper = Y >= 0 && Y < height, lower = Y + 1 >= 0 && Y + 1 < height;
    if (!upper && !lower) continue;
    TAccumCell* top = upper ? stack.Mono[Y] : nullptr;
    TAccumCell* bottom = lower ? stack.Mono[Y + 1] : nullptr;
    const uint16_t* p0 = crop.Pixels[r - 1];
    const uint16_t* p1 = crop.Pixels[r];
    const uint16_t* p2 = crop.Pixels[r + 1];
    const uint16_t* p3 = crop.Pixels[r + 2];
    // Samples at (c, r), (c + ½, r), (c, r + ½) and (c + ½, r + ½): at t = 0 Catmull-Rom gives the
    // pixel itself, so only the half steps need the cubic.
    auto add = [&](int32_t c, bool checked) {
      const int32_t v = p1[c];
      if (v == 0) return;
      const int32_t X = columns.At(c);
      const bool left = !checked || (X >= 0 && X < width), right = !checked || (X + 1 >= 0 && X + 1 < width);
      if (upper) {
        if (left) AddSample(top[X], v);
        if (right) AddSample(top[X + 1], HalfStep(p1[c - 1], v, p1[c + 1], p1[c + 2]));
      }
      if (lower) {
        if (left) AddSample(bottom[X], HalfStep(p0[c], v, p2[c], p3[c]));
        if (right) {
          const int32_t h0 = HalfStep(p0[c - 1], p0[c], p0[c + 1], p0[c + 2]);
          const int32_t h1 = HalfStep(p1[c - 1], v, p1[c + 1], p1[c + 2]);
          const int32_t h2 = HalfStep(p2[c - 1], p2[c], p2[c + 1], p2[c + 2]);
          const int32_t h3 = HalfStep(p3[c - 1], p3[c], p3[c + 1], p3[c + 2]);
          AddSample(bottom[X + 1], HalfStep(h0, h1, h2, h3));
        }
      }
    };
    for (int32_t c = c0; c <= std::min(safe.SafeFirst - 1, c1); ++c) add(c, true);
    for (int32_t c = safe.SafeFirst; c <= safe.SafeLast; ++c) add(c, false);
    for (int32_t c = std::max(safe.SafeLast + 1, safe.SafeFirst); c <= c1; ++c) add(c, true);
  }
}
