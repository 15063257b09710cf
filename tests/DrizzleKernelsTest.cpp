// SPDX-License-Identifier: GPL-3.0-or-later
// Drop footprints, the drop and resample kernels against plain loops of their definitions, and the
// integer bicubic sampler.
#include "stacking/DrizzleKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "input/Resampling.h"
#include "input/TinyAvi.h"

namespace {

TImgWord RandomCrop(int32_t w, int32_t h, uint32_t seed, int32_t zeroPercent) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> value(1, 65535), percent(0, 99);
  TImgWord crop;
  SetImgWordSize(crop, w, h, false);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) crop.Pixels[y][x] = percent(rng) < zeroPercent ? 0 : value(rng);
  }
  return crop;
}

TImgWord ZeroCrop(int32_t w, int32_t h) {
  TImgWord crop;
  SetImgWordSize(crop, w, h, true);
  return crop;
}

bool IsBayerMode(int32_t mode) { return mode >= kColorRGGB && mode <= kColorBGGR; }

// The colour of a raw pixel at full-frame (x, y), as the patterns' table reads: 0 red, 1 green, 2 blue.
int32_t RawColour(int32_t mode, int32_t x, int32_t y) {
  const bool xEven = ((x % 2) + 2) % 2 == 0, sumOdd = (((x + y) % 2) + 2) % 2 == 1;
  switch (mode) {
    case kColorRGGB: return sumOdd ? 1 : xEven ? 0 : 2;
    case kColorGRBG: return !sumOdd ? 1 : !xEven ? 0 : 2;
    case kColorGBRG: return !sumOdd ? 1 : xEven ? 0 : 2;
    case kColorBGGR: return sumOdd ? 1 : !xEven ? 0 : 2;
  }
  return -1;
}

// The drop kernel written straight from its definition: a loop over every pixel and every footprint
// entry, each target checked.
void PlainDrop(TImageStack& s, const TRect& b, const TImgWord& crop, const TCropPlacement& pl, double shiftX,
               double shiftY, int32_t F, int32_t mode) {
  const float sx = static_cast<float>(shiftX), sy = static_cast<float>(shiftY);
  // The shift in target cells: the drop's fraction and the base cells both come from it.
  const float fx = sx * static_cast<float>(F), fy = sy * static_cast<float>(F);
  const bool bayer = IsBayerMode(mode);
  TFootprint fp;
  if (bayer) {
    fp = F == 3 ? Footprint(3, 1.2f, fx, fy) : Footprint(1, 1.0f, fx, fy);
  } else if (F == 3) {
    fp = Footprint(3, 0.4f, fx, fy);
  } else {
    fp.Count = 1;
    fp.Entries[0] = TFootprintEntry{0, 0, 1.0f};
  }
  const int32_t W = crop.Width, H = crop.Height;
  const int32_t ex = static_cast<int32_t>(std::ceil(std::fabs(sx)));
  const int32_t ey = static_cast<int32_t>(std::ceil(std::fabs(sy)));
  const int32_t rx0 = pl.CentreX + pl.CropOffsetX - pl.OutputWidth / 2;
  const int32_t ry0 = pl.CentreY + pl.CropOffsetY - pl.OutputHeight / 2;
  TAAPixelStack* planes[3] = {&s.R, &s.G, &s.B};
  for (int32_t r = std::clamp(b.Top - ey, 0, H - 1); r <= std::clamp(b.Bottom + ey, 0, H - 1); ++r) {
    const int32_t by = (r - b.Top) * F + static_cast<int32_t>(std::nearbyint(-fy));
    for (int32_t c = std::clamp(b.Left - ex, 0, W - 1); c <= std::clamp(b.Right + ex, 0, W - 1); ++c) {
      const uint16_t p = crop.Pixels[r][c];
      if (p == 0) continue;
      const int32_t bx = (c - b.Left) * F + static_cast<int32_t>(std::nearbyint(-fx));
      for (int32_t k = 0; k < fp.Count; ++k) {
        const int32_t X = bx + fp.Entries[k].Dx, Y = by + fp.Entries[k].Dy;
        if (X < 0 || X >= s.Width || Y < 0 || Y >= s.Height) continue;
        const float w = fp.Entries[k].Weight;
        // A raw sample feeds its colour plane only; a gray one Mono.
        TAccumCell& cell = bayer ? (*planes[RawColour(mode, rx0 + c, ry0 + r)])[Y][X] : s.Mono[Y][X];
        cell.Sum += p * w;
        cell.Weight += w;
      }
    }
  }
}

// The resample kernel from its definition, sampling through BicubicSample.
void PlainResample(TImageStack& s, const TRect& b, const TImgWord& crop, double sx, double sy) {
  const int32_t F = 2, W = crop.Width, H = crop.Height;
  const int32_t ex = static_cast<int32_t>(std::ceil(std::fabs(sx)));
  const int32_t ey = static_cast<int32_t>(std::ceil(std::fabs(sy)));
  for (int32_t r = b.Top - ey; r <= b.Bottom + ey; ++r) {
    for (int32_t c = b.Left - ex; c <= b.Right + ex; ++c) {
      if (r < 0 || r >= H || c < 0 || c >= W) continue;
      if (c <= 1 || r <= 1 || c >= W - 2 || r >= H - 2) continue;
      const uint16_t v = crop.Pixels[r][c];
      for (int32_t ky = 0; ky < F; ++ky) {
        for (int32_t kx = 0; kx < F; ++kx) {
          const int32_t X = F * (c - b.Left) + static_cast<int32_t>(std::nearbyint(-F * sx)) + kx;
          const int32_t Y = F * (r - b.Top) + static_cast<int32_t>(std::nearbyint(-F * sy)) + ky;
          if (X < 0 || X >= s.Width || Y < 0 || Y >= s.Height || v == 0) continue;
          s.Mono[Y][X].Sum += BicubicSample(crop, c, r, static_cast<float>(kx) / F, static_cast<float>(ky) / F);
          s.Mono[Y][X].Weight += 1;
        }
      }
    }
  }
}

// Bit-for-bit equality of every cell of every allocated plane.
void ExpectSameStacks(const TImageStack& expected, const TImageStack& actual, const std::string& what) {
  const TAAPixelStack* e[4] = {&expected.Mono, &expected.R, &expected.G, &expected.B};
  const TAAPixelStack* a[4] = {&actual.Mono, &actual.R, &actual.G, &actual.B};
  int32_t reported = 0;
  for (int32_t plane = 0; plane < 4; ++plane) {
    ASSERT_EQ(e[plane]->Size(), a[plane]->Size());
    for (int32_t y = 0; y < e[plane]->RowCount(); ++y) {
      for (int32_t x = 0; x < e[plane]->ColCount(); ++x) {
        const TAccumCell& ce = (*e[plane])[y][x];
        const TAccumCell& ca = (*a[plane])[y][x];
        if (ce.Sum == ca.Sum && ce.Weight == ca.Weight) continue;
        ADD_FAILURE() << what << ": plane " << plane << " cell (" << x << ", " << y << ") expected " << ce.Sum << " / "
                      << ce.Weight << ", got " << ca.Sum << " / " << ca.Weight;
        if (++reported == 5) return;
      }
    }
  }
}

double TotalWeight(const TAAPixelStack& plane) {
  double total = 0;
  for (std::size_t i = 0; i < plane.Size(); ++i) total += plane.Data()[i].Weight;
  return total;
}

// Overlap of [lo, hi] with the cell [b − ½, b + ½], in doubles.
double Overlap(double b, double lo, double hi) { return std::max(0.0, std::min(b + 0.5, hi) - std::max(b - 0.5, lo)); }

TEST(Footprint, GrayDrizzleWithoutShiftIsOneTenthAtTheEdgesAndOneHundredthAtTheCorners) {
  const TFootprint fp = Footprint(3, 0.4f, 0.0f, 0.0f);
  ASSERT_EQ(fp.Count, 9);
  const double expected[3][3] = {{0.01, 0.1, 0.01}, {0.1, 1.0, 0.1}, {0.01, 0.1, 0.01}};
  double total = 0;
  for (int32_t k = 0; k < fp.Count; ++k) {
    const TFootprintEntry& e = fp.Entries[k];
    EXPECT_EQ(e.Dx, k % 3);  // rows top to bottom, left to right within a row
    EXPECT_EQ(e.Dy, k / 3);
    EXPECT_NEAR(e.Weight, expected[e.Dy][e.Dx], 1e-6);
    total += e.Weight;
  }
  EXPECT_NEAR(total, 1.44, 1e-5);
}

TEST(Footprint, RawBayerWithHalfPixelShiftCoversTwoColumnsHalfEach) {
  const TFootprint fp = Footprint(1, 1.0f, 0.5f, 0.0f);  // round(0.5) = 0, so the drop sits at 0.5
  ASSERT_EQ(fp.Count, 2);
  EXPECT_EQ(fp.Entries[0].Dx, -1);
  EXPECT_EQ(fp.Entries[1].Dx, 0);
  for (int32_t k = 0; k < 2; ++k) {
    EXPECT_EQ(fp.Entries[k].Dy, 0);
    EXPECT_EQ(fp.Entries[k].Weight, 0.5f);
  }
}

TEST(Footprint, EveryWeightIsTheOverlapOfTheShiftedDropWithItsCell) {
  struct TCase {
    int32_t N;
    float Scale;
  };
  const TCase cases[] = {{3, 0.4f}, {3, 1.2f}, {1, 1.0f}};
  const float shifts[] = {0.0f, 0.5f, -0.5f, 1.5f, 2.5f, -2.3f, 0.37f, -0.91f, 0.49999997f, 7.75f};
  for (const TCase& tc : cases) {
    for (const float sx : shifts) {
      for (const float sy : shifts) {
        const TFootprint fp = Footprint(tc.N, tc.Scale, sx, sy);
        // The drop's centre relative to the base cell, and its half side.
        const double fx = std::nearbyint(sx) - sx + 1.0, fy = std::nearbyint(sy) - sy + 1.0;
        const double d = tc.N / 2.0 * tc.Scale;
        const int32_t off = tc.N == 1 ? -1 : 0;
        double expectedTotal = 0;
        int32_t expectedCount = 0;
        for (int32_t a = -2; a <= 4; ++a) {
          for (int32_t b = -2; b <= 4; ++b) {
            const double w = Overlap(b, fx - d, fx + d) * Overlap(a, fy - d, fy + d);
            expectedTotal += w;
            if (w > 1e-5) ++expectedCount;
          }
        }
        double total = 0;
        for (int32_t k = 0; k < fp.Count; ++k) {
          const TFootprintEntry& e = fp.Entries[k];
          const double w = Overlap(e.Dx - off, fx - d, fx + d) * Overlap(e.Dy - off, fy - d, fy + d);
          EXPECT_NEAR(e.Weight, w, 1e-5) << tc.N << " " << tc.Scale << " at " << sx << ", " << sy;
          EXPECT_GT(e.Weight, 0.0f);
          if (k > 0) {  // row-major order
            const TFootprintEntry& p = fp.Entries[k - 1];
            EXPECT_TRUE(p.Dy < e.Dy || (p.Dy == e.Dy && p.Dx < e.Dx));
          }
          total += e.Weight;
        }
        EXPECT_GE(fp.Count, expectedCount);
        EXPECT_NEAR(total, expectedTotal, 1e-4);
        EXPECT_NEAR(total, 4 * d * d, 1e-4);  // the whole drop always lands on the 7 × 7 cells
      }
    }
  }
}

struct TDropCase {
  int32_t Mode;
  int32_t F;
};

// Boxes inside the crop and at each of its edges, and placements whose crop origin lies on every
// combination of even and odd full-frame coordinates.
TEST(DrizzleDropKernel, MatchesThePlainDefinitionBitForBit) {
  constexpr int32_t W = 37, H = 29;
  const TDropCase cases[] = {{kColorMono, 3}, {kColorMono, 1}, {kColorRGGB, 1}, {kColorGRBG, 1}, {kColorGBRG, 1},
                             {kColorBGGR, 1}, {kColorRGGB, 3}, {kColorGRBG, 3}, {kColorGBRG, 3}, {kColorBGGR, 3}};
  const TRect boxes[] = {{8, 7, 27, 20}, {0, 0, 11, 9}, {25, 17, W - 1, H - 1}, {0, 0, W - 1, H - 1}, {3, 5, 3, 5}};
  // Crop origins (82, 66), (83, 66), (82, 67) and (35, 21) in the full frame.
  const TCropPlacement placements[] = {{100, 80, 0, 0, W, H}, {101, 80, 0, 0, W, H}, {100, 81, 0, 0, W, H},
                                       {57, 33, -4, 2, W, H}};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> any(-4.0f, 4.0f);
  std::vector<std::pair<double, double>> shifts = {{0, 0},       {0.5, 0},     {-0.5, 1.5},  {2.5, -2.5},
                                                   {-2.3, 1.7},  {1.0 / 6, 0.25}, {-3.75, 0.5}, {0.499999, -1.5000001}};
  for (int k = 0; k < 4; ++k) shifts.emplace_back(any(rng), any(rng));
  const TImgWord first = RandomCrop(W, H, 1, 10), second = RandomCrop(W, H, 2, 10);
  for (const TDropCase& tc : cases) {
    for (const TRect& box : boxes) {
      for (const TCropPlacement& pl : placements) {
        if (!IsBayerMode(tc.Mode) && &pl != placements) continue;  // gray ignores the placement
        for (std::size_t k = 0; k < shifts.size(); ++k) {
          const int32_t w = (box.Right - box.Left + 1) * tc.F, h = (box.Bottom - box.Top + 1) * tc.F;
          TImageStack fast, plain;
          AllocateStack(fast, w, h, 0, 0, tc.Mode);
          AllocateStack(plain, w, h, 0, 0, tc.Mode);
          // Two frames into the same stack: the cells must sum in the same order.
          const auto [sx, sy] = shifts[k];
          const auto [tx, ty] = shifts[(k + 3) % shifts.size()];
          DropKernel(fast, box, first, pl, sx, sy, tc.F, tc.Mode);
          DropKernel(fast, box, second, pl, tx, ty, tc.F, tc.Mode);
          PlainDrop(plain, box, first, pl, sx, sy, tc.F, tc.Mode);
          PlainDrop(plain, box, second, pl, tx, ty, tc.F, tc.Mode);
          ExpectSameStacks(plain, fast,
                           "mode " + std::to_string(tc.Mode) + " F " + std::to_string(tc.F) + " box at " +
                               std::to_string(box.Left) + ", " + std::to_string(box.Top) + " origin " +
                               std::to_string(pl.CentreX + pl.CropOffsetX) + " shifts " + std::to_string(sx) + ", " +
                               std::to_string(sy) + " / " + std::to_string(tx) + ", " + std::to_string(ty));
          if (HasFailure()) return;
        }
      }
    }
  }
}

TEST(DrizzleDropKernel, GrayDrizzleWithoutShiftPutsWeightOneOnTheBlockCentre) {
  TImgWord crop = ZeroCrop(20, 20);
  crop.Pixels[7][9] = 1000;
  const TRect box{5, 5, 14, 14};
  TImageStack stack;
  AllocateStack(stack, 30, 30, 0, 0, kColorMono);
  DropKernel(stack, box, crop, {}, 0, 0, 3, kColorMono);
  EXPECT_NEAR(TotalWeight(stack.Mono), 1.44, 1e-5);
  // Pixel (9, 7) owns the 3 × 3 block from cell (12, 6).
  const double expected[3][3] = {{0.01, 0.1, 0.01}, {0.1, 1.0, 0.1}, {0.01, 0.1, 0.01}};
  for (int32_t dy = 0; dy < 3; ++dy) {
    for (int32_t dx = 0; dx < 3; ++dx) {
      const TAccumCell& cell = stack.Mono[6 + dy][12 + dx];
      EXPECT_NEAR(cell.Weight, expected[dy][dx], 1e-6);
      EXPECT_FLOAT_EQ(cell.Sum, 1000 * cell.Weight);
    }
  }
  EXPECT_TRUE(stack.R.Empty());
}

TEST(DrizzleDropKernel, RawBayerHalfPixelShiftSplitsASampleOverTwoCellsOfItsColour) {
  TImgWord crop = ZeroCrop(16, 16);
  crop.Pixels[6][7] = 800;  // crop origin (0, 0) is full-frame (0, 0): (7, 6) is green in RGGB
  crop.Pixels[6][8] = 400;  // and (8, 6) red
  const TRect box{4, 4, 11, 11};
  TImageStack stack;
  AllocateStack(stack, 8, 8, 0, 0, kColorRGGB);
  DropKernel(stack, box, crop, {8, 8, 0, 0, 16, 16}, 0.5, 0, 1, kColorRGGB);
  // Every column moves by round(−0.5) = 0 cells and its drop by half a cell to the left: column 7
  // (at 2.5 in the stack) covers cells 2 and 3 by half, column 8 cells 3 and 4.
  for (const int32_t x : {2, 3}) {
    EXPECT_EQ(stack.G[2][x].Weight, 0.5f);
    EXPECT_EQ(stack.G[2][x].Sum, 400.0f);
  }
  for (const int32_t x : {3, 4}) {
    EXPECT_EQ(stack.R[2][x].Weight, 0.5f);
    EXPECT_EQ(stack.R[2][x].Sum, 200.0f);
  }
  EXPECT_EQ(stack.G[2][4].Weight, 0.0f);
  EXPECT_EQ(stack.G[2][1].Weight, 0.0f);
  EXPECT_EQ(TotalWeight(stack.B), 0.0);
  // The gray plane of a colour stack is derived from its colour planes later.
  EXPECT_EQ(TotalWeight(stack.Mono), 0.0);
}

TEST(DrizzleDropKernel, ShiftOfMinusTwoPointThreeReadsThreePixelsBeyondTheBox) {
  // With |shift| = 2.3 the window reaches 3 columns past the box: a raw pixel there, 0.7 of a pixel
  // outside the stack, still gives the stack's edge cell the 0.3 of its drop that overlaps it.
  struct TReachCase {
    double Shift;
    int32_t Column;  // the only nonzero crop column
    int32_t Cell;    // stack column it reaches
  };
  const TRect box{10, 10, 19, 19};
  const TReachCase cases[] = {{-2.3, 7, 0}, {2.3, 22, 9}};
  for (const TReachCase& tc : cases) {
    TImgWord crop = ZeroCrop(40, 40);
    for (int32_t y = 0; y < 40; ++y) crop.Pixels[y][tc.Column] = 500;
    TImageStack stack;
    AllocateStack(stack, 10, 10, 0, 0, kColorRGGB);
    const TCropPlacement placement{20, 20, 0, 0, 40, 40};
    DropKernel(stack, box, crop, placement, tc.Shift, 0, 1, kColorRGGB);
    EXPECT_NEAR(stack.R[5][tc.Cell].Weight + stack.G[5][tc.Cell].Weight + stack.B[5][tc.Cell].Weight, 0.3f, 1e-5)
        << tc.Shift;
    TImageStack plain;
    AllocateStack(plain, 10, 10, 0, 0, kColorRGGB);
    PlainDrop(plain, box, crop, placement, tc.Shift, 0, 1, kColorRGGB);
    ExpectSameStacks(plain, stack, "reach");
  }
}

// Where the weights of a drop of half-side d centred at cell position centre balance: the cells'
// positions weighted by their overlaps with it.
double BalanceOfDrop(double centre, double d) {
  double weight = 0, sum = 0;
  for (int32_t j = static_cast<int32_t>(std::floor(centre - d)) - 1; j <= std::ceil(centre + d) + 1; ++j) {
    const double w = Overlap(j, centre - d, centre + d);
    weight += w, sum += w * j;
  }
  return sum / weight;
}

TEST(DrizzleDropKernel, EveryDropIsCentredOnItsPixelsShiftedPosition) {
  // One pixel's drop is centred where the pixel lands, (c − shift − box) × F plus the centre of its
  // F × F block, for every fraction of the shift, ties included.
  const TRect box{10, 10, 19, 19};
  const struct {
    int32_t Mode, F;
    double HalfSide;
  } cases[] = {{kColorMono, 3, 0.6}, {kColorRGGB, 1, 0.5}, {kColorRGGB, 3, 1.8}};
  for (const auto& c : cases) {
    for (const double shift : {-1.5, -1.25, -1.0, -0.5, -1.0 / 3, -0.2, 0.0, 0.2, 1.0 / 6, 0.5, 0.75, 1.5}) {
      TImgWord crop = ZeroCrop(40, 40);
      crop.Pixels[15][14] = 1000;
      TImageStack stack;
      AllocateStack(stack, 10 * c.F, 10 * c.F, 0, 0, c.Mode);
      DropKernel(stack, box, crop, TCropPlacement{20, 20, 0, 0, 40, 40}, shift, -shift, c.F, c.Mode);
      double weight = 0, x = 0, y = 0;
      for (int32_t r = 0; r < stack.Height; ++r) {
        for (int32_t col = 0; col < stack.Width; ++col) {
          const double w = stack.IsColour ? stack.R[r][col].Weight + stack.G[r][col].Weight + stack.B[r][col].Weight
                                          : stack.Mono[r][col].Weight;
          weight += w, x += w * col, y += w * r;
        }
      }
      ASSERT_GT(weight, 0);
      const double block = (c.F - 1) / 2.0;
      const float fs = static_cast<float>(shift);  // the kernel takes the shift as a float
      const double expectedX = BalanceOfDrop((14 - 10 - static_cast<double>(fs)) * c.F + block, c.HalfSide);
      const double expectedY = BalanceOfDrop((15 - 10 + static_cast<double>(fs)) * c.F + block, c.HalfSide);
      EXPECT_NEAR(x / weight, expectedX, 1e-4) << "mode " << c.Mode << " F " << c.F << " shift " << shift;
      EXPECT_NEAR(y / weight, expectedY, 1e-4) << "mode " << c.Mode << " F " << c.F << " shift " << shift;
    }
  }
}

TEST(DrizzleDropKernel, MissingDataAndShiftsBeyondTheCropAddNothing) {
  const TRect box{2, 2, 9, 9};
  for (const int32_t mode : {kColorMono, kColorBGGR}) {
    TImageStack stack;
    AllocateStack(stack, 24, 24, 0, 0, mode);
    DropKernel(stack, box, ZeroCrop(12, 12), {}, 0.3, -0.6, 3, mode);
    const TImgWord crop = RandomCrop(12, 12, 5, 0);
    DropKernel(stack, box, crop, {}, 300, -300, 3, mode);
    DropKernel(stack, box, crop, {}, -300, 300.5, 3, mode);
    DropKernel(stack, box, crop, {}, 3e9, 0, 1, mode);
    DropKernel(stack, box, crop, {}, 0, std::nan(""), 3, mode);
    ResampleKernel(stack, box, crop, -3e9, 0);
    EXPECT_EQ(TotalWeight(stack.Mono), 0.0);
    EXPECT_EQ(TotalWeight(stack.R) + TotalWeight(stack.G) + TotalWeight(stack.B), 0.0);
  }
}

// Catmull-Rom in integer form, exactly, for t = k / 8: the value times 512 is an integer, rounded half
// to even by hand.
int64_t ExactCatmullRom(int64_t a, int64_t b, int64_t c, int64_t d, int32_t k) {
  const int64_t a3 = static_cast<int64_t>(std::trunc((3 * b - a - 3 * c + d) / 2.0));
  const int64_t a2 = static_cast<int64_t>(std::trunc((2 * a - 5 * b + 4 * c - d) / 2.0));
  const int64_t a1 = static_cast<int64_t>(std::trunc((c - a) / 2.0));
  const int64_t n = a3 * k * k * k + 8 * a2 * k * k + 64 * a1 * k + 512 * b;
  const int64_t q = n >= 0 ? n / 512 : -((-n + 511) / 512);  // floor
  const int64_t rest = n - 512 * q;
  return q + (rest > 256 || (rest == 256 && q % 2 != 0) ? 1 : 0);
}

int64_t ExactBicubic(const TImgWord& p, int32_t x, int32_t y, int32_t kx, int32_t ky) {
  int64_t h[4];
  for (int32_t j = 0; j < 4; ++j) {
    const uint16_t* row = p.Pixels[y - 1 + j];
    h[j] = ExactCatmullRom(row[x - 1], row[x], row[x + 1], row[x + 2], kx);
  }
  return std::clamp<int64_t>(ExactCatmullRom(h[0], h[1], h[2], h[3], ky), 0, 65535);
}

TEST(BicubicSample, MatchesTheExactIntegerFormAtEighthSteps) {
  // Random pictures and hard 0 / 65535 edges: overshoot past both ends and odd numerators that
  // truncate toward zero.
  TImgWord pictures[3] = {RandomCrop(12, 12, 21, 20), ZeroCrop(12, 12), ZeroCrop(12, 12)};
  for (int32_t y = 0; y < 12; ++y) {
    for (int32_t x = 0; x < 12; ++x) {
      pictures[1].Pixels[y][x] = ((x / 2 + y / 3) % 2) ? 65535 : 0;
      pictures[2].Pixels[y][x] = (x * 7 + y * 13) % 5 == 0 ? 65535 : (x + y) % 3;
    }
  }
  for (const TImgWord& p : pictures) {
    for (int32_t y = 1; y <= 9; ++y) {
      for (int32_t x = 1; x <= 9; ++x) {
        for (int32_t ky = 0; ky < 8; ++ky) {
          for (int32_t kx = 0; kx < 8; ++kx) {
            ASSERT_EQ(BicubicSample(p, x, y, kx / 8.0f, ky / 8.0f), ExactBicubic(p, x, y, kx, ky))
                << "at " << x << " + " << kx << "/8, " << y << " + " << ky << "/8";
          }
        }
      }
    }
  }
}

TEST(BicubicSample, KnownValues) {
  struct TCase {
    uint16_t Row[4];  // every row of the picture
    float T;
    uint16_t Expected;
  };
  const TCase cases[] = {
      {{0, 0, 65535, 65535}, 0.5f, 32767},  // truncated coefficients: the real cubic gives 32767.5
      {{10, 20, 30, 40}, 0.25f, 22},        // 22.5 rounds half to even
      {{10, 20, 30, 40}, 0.0f, 20},         // t = 0 is the pixel itself
      {{0, 65535, 65535, 0}, 0.5f, 65535},  // overshoot clamped
      {{65535, 0, 0, 65535}, 0.5f, 0},      // undershoot clamped
  };
  for (const TCase& tc : cases) {
    TImgWord p = ZeroCrop(4, 4);
    for (int32_t y = 0; y < 4; ++y) {
      for (int32_t x = 0; x < 4; ++x) p.Pixels[y][x] = tc.Row[x];
    }
    EXPECT_EQ(BicubicSample(p, 1, 1, tc.T, 0.0f), tc.Expected) << tc.Row[1] << " at " << tc.T;
  }
}

TEST(ResampleKernel, MatchesThePlainDefinitionBitForBit) {
  constexpr int32_t W = 33, H = 27;
  const TRect boxes[] = {{8, 7, 24, 18}, {0, 0, 9, 8}, {22, 16, W - 1, H - 1}, {0, 0, W - 1, H - 1}};
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> any(-4.0, 4.0);
  std::vector<std::pair<double, double>> shifts = {{0, 0}, {0.25, -0.75}, {0.5, 1.25}, {-2.3, 2.75}, {3.0, -0.5}};
  for (int k = 0; k < 6; ++k) shifts.emplace_back(any(rng), any(rng));
  TImgWord hard = RandomCrop(W, H, 9, 0);  // extremes next to each other make the cubic overshoot
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) hard.Pixels[y][x] = (x + y) % 3 == 0 ? 1 : 65535;
  }
  const TImgWord crops[] = {RandomCrop(W, H, 7, 15), hard};
  for (const TImgWord& crop : crops) {
    for (const TRect& box : boxes) {
      for (const auto& [sx, sy] : shifts) {
        const int32_t w = (box.Right - box.Left + 1) * 2, h = (box.Bottom - box.Top + 1) * 2;
        TImageStack fast, plain;
        AllocateStack(fast, w, h, 0, 0, kColorRGGB);  // a colour stack: only Mono may change
        AllocateStack(plain, w, h, 0, 0, kColorRGGB);
        ResampleKernel(fast, box, crop, sx, sy);
        PlainResample(plain, box, crop, sx, sy);
        ExpectSameStacks(plain, fast,
                         "box at " + std::to_string(box.Left) + ", " + std::to_string(box.Top) + " shift " +
                             std::to_string(sx) + ", " + std::to_string(sy));
        EXPECT_EQ(TotalWeight(fast.R) + TotalWeight(fast.G) + TotalWeight(fast.B), 0.0);
        if (HasFailure()) return;
      }
    }
  }
}

TEST(ResampleKernel, EveryInteriorPixelGivesFourSamplesAndTheBorderNone) {
  // Whole crop as the box, no shift: each of the (W − 4) × (H − 4) interior pixels fills its own 2 × 2
  // cells, the first of them with the pixel itself.
  constexpr int32_t W = 12, H = 10;
  const TImgWord crop = RandomCrop(W, H, 4, 0);
  TImageStack stack;
  AllocateStack(stack, 2 * W, 2 * H, 0, 0, kColorMono);
  ResampleKernel(stack, {0, 0, W - 1, H - 1}, crop, 0, 0);
  for (int32_t y = 0; y < 2 * H; ++y) {
    for (int32_t x = 0; x < 2 * W; ++x) {
      const bool interior = x / 2 >= 2 && x / 2 <= W - 3 && y / 2 >= 2 && y / 2 <= H - 3;
      EXPECT_EQ(stack.Mono[y][x].Weight, interior ? 1.0f : 0.0f) << x << ", " << y;
      if (interior && x % 2 == 0 && y % 2 == 0) {
        EXPECT_EQ(stack.Mono[y][x].Sum, crop.Pixels[y / 2][x / 2]);
      }
    }
  }
}

}  // namespace
