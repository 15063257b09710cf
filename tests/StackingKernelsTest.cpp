// SPDX-License-Identifier: GPL-3.0-or-later
// The stacking kernels: placement by the rounded shift, missing data, sigma passes, RGB sub-positions.
#include <gtest/gtest.h>

#include <cmath>

#include "KernelWidths.h"
#include "stacking/StackingKernels.h"

namespace {

// Crop with pixel (x, y) = 100 × y + x + 1 (never 0).
TImgWord Numbered(int w, int h) {
  TImgWord crop;
  SetImgWordSize(crop, w, h, false);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) crop.Pixels[y][x] = static_cast<uint16_t>(100 * y + x + 1);
  }
  return crop;
}

double Value(const TImageStack& s, int row, int col) {
  const TAccumCell& c = s.Mono[row][col];
  return c.Weight > 0 ? c.Sum / c.Weight : -1;
}

TEST(StackMono, TakesThePixelsAtTheRoundedShift) {
  const TImgWord crop = Numbered(60, 50);
  const TRect box{10, 10, 29, 24};
  TImageStack stack;
  AllocateStack(stack, 20, 15, 0, 0, 0);
  StackMono(stack, box, crop, 2.4, -1.5, 0);  // rounds to (2, -2)
  EXPECT_EQ(Value(stack, 0, 0), 100 * (10 - 2) + 10 + 2 + 1);
  EXPECT_EQ(Value(stack, 14, 19), 100 * (24 - 2) + 29 + 2 + 1);
  StackMono(stack, box, crop, 0.5, 0.5, 0);  // ties to even: (0, 0)
  EXPECT_EQ(stack.Mono[0][0].Weight, 2);
  EXPECT_EQ(stack.Mono[0][0].Sum, (100 * 8 + 13) + (100 * 10 + 11));
}

TEST(StackMono, MissingDataAndPixelsOffTheCropNeverCount) {
  TImgWord crop = Numbered(40, 40);
  crop.Pixels[5][5] = 0;
  const TRect box{0, 0, 9, 9};
  TImageStack stack;
  AllocateStack(stack, 10, 10, 0, 0, 0);
  StackMono(stack, box, crop, -3, 0, 0);  // the three leftmost columns fall off the crop
  EXPECT_EQ(stack.Mono[0][2].Weight, 0);
  EXPECT_EQ(stack.Mono[0][3].Weight, 1);
  EXPECT_EQ(Value(stack, 0, 3), 1);
  EXPECT_EQ(stack.Mono[5][8].Weight, 0);  // crop (5, 5) holds 0
  // A shift far beyond the crop adds nothing and reads nothing out of bounds.
  StackMono(stack, box, crop, 500, 500, 0);
  StackMono(stack, box, crop, -500, -500, 0);
  EXPECT_EQ(stack.Mono[9][9].Weight, 1);
}

TEST(StackMono, EveryCellSumsItsPixelsAndCountsOnlyData) {
  // Widths on both sides of the eight- and sixteen-pixel groups, with missing data spread over the
  // groups, at every kernel width.
  ForEachKernelWidth([](const char* kernels) {
    for (const int width : {7, 8, 9, 15, 16, 17, 33, 47}) {
      TImgWord crop = Numbered(70, 12);
      for (int x = 0; x < 70; x += 5) crop.Pixels[x % 12][x] = 0;
      const TRect box{10, 2, 10 + width - 1, 7};
      TImageStack stack;
      AllocateStack(stack, width, 6, 0, 0, 0);
      const int shifts[][2] = {{0, 0}, {3, -1}, {-2, 2}};
      for (const auto& sh : shifts) StackMono(stack, box, crop, sh[0], sh[1], 0);
      for (int row = 0; row < 6; ++row) {
        for (int col = 0; col < width; ++col) {
          float sum = 0, weight = 0;
          for (const auto& sh : shifts) {
            const uint16_t p = crop.Pixels[box.Top + row + sh[1]][box.Left + col + sh[0]];
            sum += p;
            weight += p != 0 ? 1.0f : 0.0f;
          }
          EXPECT_EQ(stack.Mono[row][col].Sum, sum)
              << kernels << ", width " << width << " at " << col << ", " << row;
          EXPECT_EQ(stack.Mono[row][col].Weight, weight)
              << kernels << ", width " << width << " at " << col << ", " << row;
        }
      }
    }
  });
}

TEST(StackMono, SigmaPassesGatherThenClip) {
  TImageStack stack;
  AllocateStack(stack, 2, 1, 0, 0, 0, {.WithPixels = true});
  const TRect box{0, 0, 1, 0};
  auto frame = [](uint16_t a, uint16_t b) {
    TImgWord crop;
    SetImgWordSize(crop, 2, 1, false);
    crop.Pixels[0][0] = a;
    crop.Pixels[0][1] = b;
    return crop;
  };
  // Column 0 varies (1000, 1010, 990, 1600 outlier); column 1 is constant.
  const uint16_t samples[][2] = {{1000, 500}, {1010, 500}, {990, 500}, {1600, 500}};
  for (const auto& s : samples) StackMono(stack, box, frame(s[0], s[1]), 0, 0, 0.5f);
  EXPECT_EQ(stack.Pixels[0][0].Count, 3);
  EXPECT_EQ(stack.Pixels[0][0].Previous, 1600);
  FinalizeStack(stack);
  const TStackPixel px = stack.Pixels[0][0];
  EXPECT_FLOAT_EQ(px.Value, 1150);
  EXPECT_FLOAT_EQ(px.Sigma, std::sqrt((100.0f + 400.0f + 610.0f * 610.0f) / 3.0f));
  EXPECT_EQ(stack.Pixels[0][1].Sigma, 0);
  for (const auto& s : samples) StackMono(stack, box, frame(s[0], s[1]), 0, 0, 2.0f);
  // |p − 1150| < 2σ ≈ 708 keeps all four here; the constant column has sigma 0 and takes nothing.
  EXPECT_EQ(stack.Mono[0][0].Weight, 4);
  EXPECT_EQ(stack.Mono[0][1].Weight, 0);
  FinalizeStack(stack);
  EXPECT_FLOAT_EQ(stack.Pixels[0][1].Value, 500);  // kept from the pass before
  // A tight threshold drops the outlier.
  for (const auto& s : samples) StackMono(stack, box, frame(s[0], s[1]), 0, 0, 0.9f);
  EXPECT_EQ(stack.Mono[0][0].Weight, 3);
}

TEST(StackRGB, ZeroPixelsCountAndSubPositionsAreWeighted) {
  TImgWordRGB frame;
  SetImgWordRGBSize(frame, 20, 20);
  frame.R.Pixels.Fill(0);
  frame.G.Pixels.Fill(300);
  frame.B.Pixels.Fill(600);
  const TCropPlacement placement{10, 10, 0, 0, 20, 20};
  const TRect box{5, 5, 9, 9};
  TImageStack stack;
  AllocateStack(stack, 5, 5, 0, 0, 1);
  StackRGB(stack, box, frame, placement, 0, 0, 1);
  EXPECT_EQ(stack.R[2][2].Weight, 1);  // a zero pixel is data in colour
  EXPECT_EQ(stack.G[2][2].Sum, 300);
  EXPECT_EQ(stack.Mono[2][2].Weight, 0);  // the gray plane is derived later
  TImageStack big;
  AllocateStack(big, 15, 15, 0, 0, 1);
  StackRGB(big, box, frame, placement, 0, 0, 3);
  // Every target cell is reached by one source pixel at one sub-position.
  EXPECT_FLOAT_EQ(big.B[4][4].Weight, 1.0f);      // centre sub-position of pixel (6, 6)
  EXPECT_FLOAT_EQ(big.B[3][4].Weight, 0.6111f);   // edge
  EXPECT_FLOAT_EQ(big.B[3][3].Weight, 0.3889f);   // corner
  EXPECT_FLOAT_EQ(big.B[3][3].Sum, 0.3889f * 600);
}


// The colour kernel by its definition: every source pixel of the widened box that lies in the
// crop and in the full frame, at each sub-position, to the target its rounded position names.
void SlowStackRGB(TImageStack& stack, const TRect& b, const TImgWordRGB& frame, const TCropPlacement& c, double sx,
                  double sy, int32_t F) {
  const int32_t ex = static_cast<int32_t>(std::ceil(std::abs(sx)));
  const int32_t ey = static_cast<int32_t>(std::ceil(std::abs(sy)));
  const int32_t W = c.OutputWidth, H = c.OutputHeight;
  for (int32_t y = b.Top - ey; y <= b.Bottom + ey; ++y) {
    const int32_t ry = c.CentreY + c.CropOffsetY - H / 2 + y;
    if (y < 0 || y >= H || ry < 0 || ry >= frame.Height) continue;
    for (int32_t x = b.Left - ex; x <= b.Right + ex; ++x) {
      const int32_t rx = c.CentreX + c.CropOffsetX - W / 2 + x;
      if (x < 0 || x >= W || rx < 0 || rx >= frame.Width) continue;
      for (int32_t k = 0; k < F; ++k) {
        for (int32_t l = 0; l < F; ++l) {
          const int32_t row = static_cast<int32_t>(std::nearbyint((y - sy - b.Top) * F)) + k;
          const int32_t col = static_cast<int32_t>(std::nearbyint((x - sx - b.Left) * F)) + l;
          if (row < 0 || row >= stack.Height || col < 0 || col >= stack.Width) continue;
          const int offCentre = F == 3 ? (k != 1) + (l != 1) : 0;
          const float w = offCentre == 0 ? 1.0f : offCentre == 1 ? 0.6111f : 0.3889f;
          const float v[3] = {static_cast<float>(frame.R.Pixels[ry][rx]), static_cast<float>(frame.G.Pixels[ry][rx]),
                              static_cast<float>(frame.B.Pixels[ry][rx])};
          TAccumCell* cells[3] = {&stack.R[row][col], &stack.G[row][col], &stack.B[row][col]};
          for (int p = 0; p < 3; ++p) {
            cells[p]->Sum += w * v[p];
            cells[p]->Weight += w;
          }
        }
      }
    }
  }
}

TEST(StackRGB, MatchesItsDefinitionAtEveryFactorShiftAndEdge) {
  TImgWordRGB frame;
  SetImgWordRGBSize(frame, 48, 40);
  uint32_t seed = 7;
  for (TImgWord* plane : {&frame.R, &frame.G, &frame.B}) {
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 48; ++x) plane->Pixels[y][x] = static_cast<uint16_t>((seed = seed * 1103515245 + 12345) >> 16);
    }
  }
  struct TCase {
    TRect Box;
    TCropPlacement Placement;
    double ShiftX, ShiftY;
  };
  // Boxes inside, at the crop's edges, and crops that reach past the full frame on either side.
  const TCase cases[] = {
      {{10, 8, 21, 17}, {24, 20, 0, 0, 40, 32}, 0.3, -1.2},
      {{0, 0, 9, 7}, {24, 20, 0, 0, 40, 32}, 2.7, 1.6},
      {{30, 24, 39, 31}, {24, 20, 0, 0, 40, 32}, -2.3, -0.8},
      {{2, 3, 15, 12}, {8, 6, 0, 0, 40, 32}, -1.4, 0.2},
      {{25, 20, 37, 30}, {44, 36, 2, -3, 40, 32}, 0.9, 2.2},
  };
  for (const TCase& c : cases) {
    for (int32_t F : {1, 2, 3}) {
      const int32_t w = (c.Box.Right - c.Box.Left + 1) * F, h = (c.Box.Bottom - c.Box.Top + 1) * F;
      TImageStack fast, slow;
      AllocateStack(fast, w, h, 0, 0, 1);
      AllocateStack(slow, w, h, 0, 0, 1);
      StackRGB(fast, c.Box, frame, c.Placement, c.ShiftX, c.ShiftY, F);
      SlowStackRGB(slow, c.Box, frame, c.Placement, c.ShiftX, c.ShiftY, F);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          for (auto plane : {&TImageStack::R, &TImageStack::G, &TImageStack::B}) {
            const TAccumCell& a = (fast.*plane)[y][x];
            const TAccumCell& e = (slow.*plane)[y][x];
            ASSERT_FLOAT_EQ(a.Sum, e.Sum) << "factor " << F << " cell " << x << "," << y;
            ASSERT_FLOAT_EQ(a.Weight, e.Weight) << "factor " << F << " cell " << x << "," << y;
          }
        }
      }
    }
  }
}

TEST(StackRGB, AHalfPixelShiftMovesEveryColumnAlike) {
  // Rounding each column's own position half to even would send columns 0 and 1 to one cell
  // and leave the next empty; the whole row moves by one rounded shift instead.
  TImgWordRGB frame;
  SetImgWordRGBSize(frame, 20, 4);
  for (TImgWord* plane : {&frame.R, &frame.G, &frame.B}) {
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 20; ++x) plane->Pixels[y][x] = static_cast<uint16_t>(x + 1);
    }
  }
  TImageStack stack;
  AllocateStack(stack, 8, 1, 0, 0, 1);
  StackRGB(stack, TRect{4, 1, 11, 1}, frame, TCropPlacement{10, 2, 0, 0, 20, 4}, 0.5, 0, 1);
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(stack.G[0][x].Weight, 1) << x;
    EXPECT_EQ(stack.G[0][x].Sum, x + 4 + 1) << x;  // round(-0.5) = 0: the box's own columns
  }
}

}  // namespace
