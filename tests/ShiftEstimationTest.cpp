// SPDX-License-Identifier: GPL-3.0-or-later
// Shift estimation: sub-pixel accuracy, climbing past the search border, failure cases, the fits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "KernelWidths.h"
#include "analysis/ShiftEstimation.h"

namespace {

// Smooth detail (a few Gaussian blobs and waves) evaluated at any real position, so a shifted
// copy is exact and needs no interpolation.
double Scene(double x, double y) {
  double v = 12000 + 3000 * std::sin(x * 0.21 + 0.3) * std::cos(y * 0.17 - 0.2);
  const double blobs[][3] = {{60, 50, 9}, {95, 80, 6}, {40, 110, 11}, {120, 40, 7}, {80, 130, 8}};
  for (const auto& b : blobs) {
    const double dx = x - b[0], dy = y - b[1];
    v += 30000 * std::exp(-(dx * dx + dy * dy) / (2 * b[2] * b[2]));
  }
  return v;
}

// One wide hill: the cost falls steadily towards the true shift, however far away it is.
double Hill(double x, double y) {
  const double dx = x - 128, dy = y - 84;
  return 2000 + 50000 * std::exp(-(dx * dx + dy * dy) / (2 * 60.0 * 60.0));
}

// Crop whose content at (u, v) is scene(u − X, v − Y) plus noise of the given sigma: the
// reference moved by (X, Y), seen through a camera.
TImgWord Render(int w, int h, double shiftX, double shiftY, double (*scene)(double, double) = Scene,
                double noise = 0, unsigned seed = 1) {
  std::mt19937 random(seed);
  std::normal_distribution<double> n(0.0, 1.0);
  TImgWord img;
  SetImgWordSize(img, w, h, false);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      img.Pixels[y][x] = static_cast<uint16_t>(std::clamp(scene(x - shiftX, y - shiftY) + noise * n(random), 0.0, 65535.0));
    }
  }
  return img;
}

struct TFixture {
  TImgWord reference, frame;
  TSquareFrame referenceSquare, frameSquare;
  TShiftInputs Inputs(const TRect& box) {
    return TShiftInputs{box, &frameSquare, &referenceSquare, &frame, &reference, reference.Width, reference.Height};
  }
  TFixture(double sx, double sy, int w = 176, int h = 168, double (*scene)(double, double) = Scene,
           double noise = 0) {
    reference = Render(w, h, 0, 0, scene, noise, 1);
    frame = Render(w, h, sx, sy, scene, noise, 2);
    MakeSquare(reference, referenceSquare);
    MakeSquare(frame, frameSquare);
  }
};

// Camera noise of about 2 % of the signal, as in real frames. (Without any noise the cost surface
// is a sharp V and the logarithmic parabola fit pulls results up to 0.15 px towards whole pixels.)
constexpr double kCameraNoise = 800;

TEST(EstimateShift, RecoversSubPixelShiftsWithin0_1) {
  const double shifts[][2] = {{0.0, 0.0}, {0.3, -0.4}, {1.5, 2.25}, {-2.7, 0.8}, {3.4, -3.1}, {-0.5, 0.5}};
  for (const auto& s : shifts) {
    TFixture f(s[0], s[1], 176, 168, Scene, kCameraNoise);
    const TShiftResult r = EstimateShift(f.Inputs(TRect{50, 40, 120, 120}), true, 2);
    EXPECT_EQ(r.Status, 0) << s[0] << "," << s[1];
    EXPECT_NEAR(r.X, s[0], 0.1) << s[0] << "," << s[1];
    EXPECT_NEAR(r.Y, s[1], 0.1) << s[0] << "," << s[1];
    // The coarse estimate alone is within a pixel.
    const TShiftResult coarse = EstimateShift(f.Inputs(TRect{50, 40, 120, 120}), false, 2);
    EXPECT_NEAR(coarse.X, s[0], 1.0);
    EXPECT_NEAR(coarse.Y, s[1], 1.0);
  }
}

TEST(EstimateShift, ClimbsPastTheSearchBorder) {
  // Three half-resolution cells to the right with a radius of 2: the search ends on its border.
  TFixture f(6.0, 0.0);
  const TShiftResult r = EstimateShift(f.Inputs(TRect{50, 40, 120, 120}), false, 2);
  EXPECT_EQ(r.Status, 0);
  EXPECT_NEAR(r.X, 6.0, 0.5);
  EXPECT_NEAR(r.Y, 0.0, 0.5);
}

TEST(EstimateShift, MinimumBeyondTheTableFails) {
  TFixture f(30.0, 0.0, 256, 168, Hill);
  const TShiftResult r = EstimateShift(f.Inputs(TRect{80, 40, 150, 120}), true, 2);
  EXPECT_EQ(r.Status, -1);
  EXPECT_EQ(r.X, 0);
  EXPECT_EQ(r.Y, 0);
}

TEST(EstimateShift, TooSmallABoxGivesNoShift) {
  // 14 × 14 crop pixels = 49 half-resolution cells: every cost is the "no cost" value.
  TFixture f(1.0, 1.0);
  const TShiftResult r = EstimateShift(f.Inputs(TRect{60, 60, 73, 73}), false, 2);
  EXPECT_EQ(r.Status, -1);
  EXPECT_EQ(r.X, 0);
  EXPECT_EQ(r.Y, 0);
}

TEST(EstimateShift, RefinementTouchingTheBorderKeepsTheCoarseShift) {
  TFixture f(1.0, 0.0);
  // The box ends one pixel from the right edge: the 5 × 5 refinement leaves the crop.
  const TRect box{100, 40, 174, 120};
  const TShiftResult coarse = EstimateShift(f.Inputs(box), false, 2);
  const TShiftResult refined = EstimateShift(f.Inputs(box), true, 2);
  EXPECT_EQ(refined.Status, coarse.Status == 0 ? -2 : -3);
  EXPECT_EQ(refined.X, coarse.X);
  EXPECT_EQ(refined.Y, coarse.Y);
}

TEST(EstimateShift, SummedAreasGiveTheSameResultsAsAddingBoxesUp) {
  for (const auto& s : {std::pair{1.3, -0.6}, std::pair{6.0, 0.0}, std::pair{-2.2, 2.9}}) {
    TFixture f(s.first, s.second, 176, 168, Scene, kCameraNoise);
    TSummedArea squareSums, refinementSums;
    BuildSummedArea(f.frameSquare, squareSums);
    // One room for the refinement's sums, reused by boxes of other sizes and places, as a job does.
    for (const TRect& box :
         {TRect{50, 40, 120, 120}, TRect{100, 40, 174, 120}, TRect{0, 0, 60, 60}, TRect{60, 70, 90, 95}}) {
      TShiftInputs plain = f.Inputs(box);
      TShiftInputs summed = plain;
      summed.SquareSums = &squareSums;
      summed.RefinementSums = &refinementSums;
      for (bool refine : {false, true}) {
        const TShiftResult a = EstimateShift(plain, refine, 2), b = EstimateShift(summed, refine, 2);
        EXPECT_EQ(a.X, b.X);
        EXPECT_EQ(a.Y, b.Y);
        EXPECT_EQ(a.Status, b.Status);
      }
    }
  }
}

// The refinement copies what it reads from a crop whose rows lie far apart: every shift must be the
// one read in place from a narrow crop of the same pixels, for boxes away from the narrow one's edge.
TEST(EstimateShift, AWideCropGivesTheShiftsOfANarrowOneWithTheSamePixels) {
  for (const auto& s : {std::pair{1.3, -0.6}, std::pair{-2.2, 2.9}, std::pair{4.0, 1.5}}) {
    TFixture wide(s.first, s.second, 2400, 168, Scene, kCameraNoise);
    TFixture narrow(0, 0, 176, 168);
    for (TImgWord* crop : {&narrow.reference, &narrow.frame}) {
      const TImgWord& from = crop == &narrow.reference ? wide.reference : wide.frame;
      for (int y = 0; y < crop->Height; ++y) std::copy_n(from.Pixels[y], crop->Width, crop->Pixels[y]);
    }
    MakeSquare(narrow.reference, narrow.referenceSquare);
    MakeSquare(narrow.frame, narrow.frameSquare);
    for (const TRect& box : {TRect{50, 40, 120, 120}, TRect{24, 24, 94, 94}, TRect{60, 70, 100, 110}}) {
      for (int32_t radius : {2, 10}) {
        const TShiftResult a = EstimateShift(narrow.Inputs(box), true, radius);
        const TShiftResult b = EstimateShift(wide.Inputs(box), true, radius);
        EXPECT_EQ(a.X, b.X) << "box at " << box.Left << ", " << box.Top << ", radius " << radius;
        EXPECT_EQ(a.Y, b.Y) << "box at " << box.Left << ", " << box.Top << ", radius " << radius;
        EXPECT_EQ(a.Status, b.Status) << "box at " << box.Left << ", " << box.Top << ", radius " << radius;
      }
    }
  }
}

// A job squares a frame only in the tiles each box's estimate reaches and sums the square only over
// that reach: every result must be that of the whole square and its whole sums. The cells no box
// reaches hold junk, so a reach drawn too tight shows. Crops of odd and even sides, several tiles
// wide and high; boxes in the corners, on the edges, across tiles and in the middle.
TEST(EstimateShift, ASquareMadeAndSummedOnlyWhereEachBoxReachesGivesTheWholeSquaresResults) {
  for (const auto& [w, h] : {std::pair{301, 191}, std::pair{300, 190}, std::pair{257, 130}}) {
    for (const auto& s : {std::pair{1.3, -0.6}, std::pair{14.0, -3.0}, std::pair{-2.2, 2.9}}) {
      TFixture f(s.first, s.second, w, h, Scene, kCameraNoise);
      TSummedArea wholeSums, reachSums, refinementSums;
      BuildSummedArea(f.frameSquare, wholeSums);
      TSquareFrame tiled;
      TSquareTiles tiles;
      tiles.Begin(f.frame, tiled);
      ASSERT_EQ(tiled.Cols, f.frameSquare.Cols);
      ASSERT_EQ(tiled.Rows, f.frameSquare.Rows);
      tiled.Pixels.Fill(1 << 20);
      for (const TRect& box :
           {TRect{0, 0, 60, 60}, TRect{w - 61, h - 51, w - 1, h - 1}, TRect{0, h - 41, 70, h - 1},
            TRect{110, 50, 160, 100}, TRect{w - 41, 0, w - 1, 40}, TRect{60, 70, 90, 95}}) {
        TShiftInputs whole = f.Inputs(box);
        whole.SquareSums = &wholeSums;
        whole.RefinementSums = &refinementSums;
        const TRect reach = HalfResolutionReach(box, tiled);
        tiles.Cover(f.frame, reach, tiled);
        BuildSummedArea(tiled, reach, reachSums);
        TShiftInputs reached = whole;
        reached.FrameSquare = &tiled;
        reached.SquareSums = &reachSums;
        for (bool refine : {false, true}) {
          for (int32_t radius : {2, 10}) {
            const TShiftResult a = EstimateShift(whole, refine, radius),
                               b = EstimateShift(reached, refine, radius);
            EXPECT_EQ(a.X, b.X) << w << " x " << h << ", box at " << box.Left << ", " << box.Top
                                << ", radius " << radius;
            EXPECT_EQ(a.Y, b.Y) << w << " x " << h << ", box at " << box.Left << ", " << box.Top;
            EXPECT_EQ(a.Status, b.Status) << w << " x " << h << ", box at " << box.Left << ", " << box.Top;
          }
        }
      }
    }
  }
}

// Summed areas as defined, entry by entry, modulo 2^32, at every kernel width: of a square, with
// cells large enough that the entries wrap within a row, and of a region of a crop, of its pixels
// shr 6, with the region's largest pixel (not the larger one beside it). Rows shorter than a
// step, one step exactly, and one entry past whole steps.
TEST(SummedArea, IsTheRunningSumOfSquareCellsAndOfCropPixelsAtEveryKernelWidth) {
  std::mt19937 random(5);
  // Entry y, x of sums of the values of a table of cols columns: the sum over rows < y, columns < x.
  auto expectSums = [](const TSummedArea& area, int32_t cols, int32_t rows, auto value,
                       const std::string& what) {
    ASSERT_EQ(area.Sums.size(), static_cast<std::size_t>(cols + 1) * (rows + 1)) << what;
    for (int32_t y = 0; y <= rows; ++y) {
      for (int32_t x = 0; x <= cols; ++x) {
        uint32_t sum = 0;
        for (int32_t j = 0; j < y; ++j) {
          for (int32_t i = 0; i < x; ++i) sum += static_cast<uint32_t>(value(j, i));
        }
        ASSERT_EQ(area.Sums[static_cast<std::size_t>(y) * (cols + 1) + x], sum)
            << what << ", entry " << y << ", " << x;
      }
    }
  };
  for (const int32_t cols : {1, 7, 16, 17, 48, 90}) {
    TSquareFrame square;
    square.Cols = cols;
    square.Rows = 4;
    square.Pixels.ReshapeForOverwrite(square.Rows, square.Cols);
    std::uniform_int_distribution<int32_t> cell(0, INT32_MAX);
    for (std::size_t i = 0; i < square.Pixels.Size(); ++i) square.Pixels.Data()[i] = cell(random);
    TImgWord crop;
    SetImgWordSize(crop, cols + 2, 6, false);
    std::uniform_int_distribution<int32_t> pixel(0, 60000);
    for (std::size_t i = 0; i < crop.Pixels.Size(); ++i)
      crop.Pixels.Data()[i] = static_cast<uint16_t>(pixel(random));
    crop.Pixels[0][0] = 65535;  // outside the region
    const TRect region{1, 1, cols, 4};
    uint16_t peak = 0;
    for (int32_t y = 1; y <= 4; ++y)
      peak = std::max(peak, *std::max_element(crop.Pixels[y] + 1, crop.Pixels[y] + cols + 1));
    ForEachKernelWidth([&](const char* kernels) {
      const std::string what = std::string(kernels) + ", " + std::to_string(cols) + " columns";
      TSummedArea area;
      area.Sums.assign(10, 77u);  // a room of another size, as a job reuses it
      BuildSummedArea(square, area);
      expectSums(
          area, cols, 4, [&](int32_t y, int32_t x) { return square.Pixels[y][x]; }, what + ", square");
      BuildSummedArea(crop, region, area);
      EXPECT_EQ(area.Peak, peak) << what;
      expectSums(
          area, cols, 4, [&](int32_t y, int32_t x) { return crop.Pixels[1 + y][1 + x] >> 6; },
          what + ", crop");
    });
  }
}

TEST(SummedArea, RegionSumsStayExactWhenTheEntriesPassTwoToThe32) {
  // 2200 × 2000 pixels of 65535 (1023 after shr 6) add up to 4.5e9: the last entries wrap.
  TImgWord crop;
  SetImgWordSize(crop, 2200, 2000, false);
  crop.Pixels.Fill(65535);
  crop.Pixels[1990][2190] = 64 * 5;
  crop.Pixels[3][4] = 0;
  TSummedArea whole, region;
  BuildSummedArea(crop, TRect{0, 0, crop.Width - 1, crop.Height - 1}, whole);
  BuildSummedArea(crop, TRect{2100, 1900, 2300, 2100}, region);  // clipped to the crop
  EXPECT_EQ(region.Left, 2100);
  EXPECT_EQ(region.Top, 1900);
  EXPECT_EQ(region.Width, 100);
  EXPECT_EQ(region.Height, 100);
  EXPECT_EQ(region.Peak, 65535);
  const int64_t box = 11 * 20 * int64_t{1023} - 1023 + 5;  // columns 2180 … 2190, rows 1980 … 1999
  EXPECT_EQ(whole.Over(2180, 1980, 2190, 1999), box);
  EXPECT_EQ(region.Over(2180, 1980, 2190, 1999), box);
  EXPECT_EQ(whole.Over(0, 0, 9, 9), 100 * int64_t{1023} - 1023);
  // A sum past 2^32 wraps: the cost functions ask only for boxes whose sums fit.
  EXPECT_FALSE(TSummedArea::SumFitsEntries(int64_t{2200} * 2000, 1023));
  EXPECT_TRUE(TSummedArea::SumFitsEntries(int64_t{1200} * 1200, 1023));
}

// The refinement cost as defined: the gain from the shifted box's mean of pixel shr 6, then
// 1 + the sum of |((g · f) shr 14) − r| shr 6 in 32-bit arithmetic, over the box's size.
float LiteralFullResolutionCost(const TImgWord& F, const TImgWord& R, const TRect& b, double refMean, int dx, int dy) {
  const int64_t n = static_cast<int64_t>(b.Right - b.Left + 1) * (b.Bottom - b.Top + 1);
  int64_t fsum = 0;
  for (int y = b.Top; y <= b.Bottom; ++y) {
    for (int x = b.Left; x <= b.Right; ++x) fsum += F.Pixels[y + dy][x + dx] >> 6;
  }
  const uint32_t g = static_cast<uint32_t>(static_cast<int64_t>(std::nearbyint(refMean / (double(fsum) / double(n)) * 16384.0)));
  uint64_t e = 1;
  for (int y = b.Top; y <= b.Bottom; ++y) {
    for (int x = b.Left; x <= b.Right; ++x) {
      const int32_t scaled = static_cast<int32_t>((g * static_cast<uint32_t>(F.Pixels[y + dy][x + dx])) >> 14);
      e += static_cast<uint32_t>(std::abs(scaled - R.Pixels[y][x])) >> 6;
    }
  }
  return static_cast<float>(double(e) / double(n));
}

TEST(FullResolutionCost, SameBitsAsTheDefinitionForEveryGainAndWidth) {
  // Bright frames with gains near 1 take the 16-bit lanes; gains that can push a scaled pixel
  // past 2^16 (a dim reference against a bright frame, or the reverse) must not.
  struct TCase {
    int width, height;
    uint16_t frameTop;  // frame pixels lie in 1 … frameTop
    double gainWanted;
  };
  const TCase cases[] = {{15, 12, 60000, 1.0}, {16, 9, 60000, 1.02},  {17, 9, 65535, 1.0},
                         {32, 9, 60000, 1.0},  {33, 70, 64000, 1.05}, {71, 71, 65281, 1.1},
                         {71, 71, 30000, 2.5}, {600, 80, 64000, 0.7}, {1100, 70, 65535, 0.98},
                         {40, 30, 2000, 30.0}};
  std::mt19937 random(11);
  for (const TCase& t : cases) {
    TImgWord frame, reference;
    SetImgWordSize(frame, t.width + 8, t.height + 8, false);
    SetImgWordSize(reference, t.width + 8, t.height + 8, false);
    std::uniform_int_distribution<int> pixel(1, t.frameTop);
    for (std::size_t i = 0; i < frame.Pixels.Size(); ++i) {
      frame.Pixels.Data()[i] = static_cast<uint16_t>(pixel(random));
      reference.Pixels.Data()[i] = static_cast<uint16_t>(std::min(65535.0, frame.Pixels.Data()[i] * t.gainWanted) * 0.97);
    }
    const TRect box{4, 4, 4 + t.width - 1, 4 + t.height - 1};
    TSquareFrame frameSquare, referenceSquare;
    MakeSquare(frame, frameSquare);
    MakeSquare(reference, referenceSquare);
    // The frame's sums over the whole crop, over just the region the shifted boxes cover (whose
    // peak may be lower, letting more boxes take the 16-bit lanes), and none.
    TSummedArea whole, region;
    BuildSummedArea(frame, TRect{0, 0, frame.Width - 1, frame.Height - 1}, whole);
    BuildSummedArea(frame, TRect{box.Left - 3, box.Top - 4, box.Right + 4, box.Bottom + 4}, region);
    TShiftInputs in{box, &frameSquare, &referenceSquare, &frame, &reference, frame.Width, frame.Height};
    const double refMean = (t.frameTop / 2.0) * t.gainWanted / 64.0;
    for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{-3, 2}, std::pair{4, -4}}) {
      const float literal = LiteralFullResolutionCost(frame, reference, box, refMean, dx, dy);
      ForEachKernelWidth([&](const char* kernels) {
        for (const TSummedArea* sums : std::initializer_list<const TSummedArea*>{&whole, &region, nullptr}) {
          EXPECT_EQ(FullResolutionCost(in, sums, refMean, dx, dy), literal)
              << kernels << ", " << t.width << " x " << t.height << ", gain " << t.gainWanted << ", shift "
              << dx << ", " << dy
              << (sums == &whole    ? ", whole crop"
                  : sums == &region ? ", region"
                                    : ", added up");
        }
      });
    }
  }
}

TEST(MakeSquare, SumsTwoByTwoCellsOfPixelsShiftedBySix) {
  TImgWord crop;
  SetImgWordSize(crop, 5, 3, false);
  crop.Pixels.Fill(640);  // shr 6 = 10
  TSquareFrame q;
  MakeSquare(crop, q);
  EXPECT_EQ(q.Cols, 3);
  EXPECT_EQ(q.Rows, 2);
  EXPECT_EQ(q.Pixels[0][0], 40);
  EXPECT_EQ(q.Pixels[0][2], 20);  // the fifth column alone
  EXPECT_EQ(q.Pixels[1][2], 10);
  EXPECT_DOUBLE_EQ(q.Mean, 10.0);
  TImgWord even;
  SetImgWordSize(even, 4, 4, false);
  even.Pixels.Fill(64);
  MakeSquare(even, q);
  // The spare row and column of an even crop hold 0, also when the square is made again over
  // one of the same shape that held other values.
  for (int k = 0; k < 3; ++k) q.Pixels[2][k] = q.Pixels[k][2] = 77;
  even.Pixels.Fill(128);  // shr 6 = 2
  MakeSquare(even, q);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(q.Pixels[2][k], 0);
    EXPECT_EQ(q.Pixels[k][2], 0);
  }
  EXPECT_EQ(q.Pixels[1][1], 8);
  EXPECT_DOUBLE_EQ(q.Mean, 2.0);
}

TEST(ParabolaFit, GaussianVertexAndRefusals) {
  // Costs exp(-(x - 0.25)²) sampled at -1, 0, 1: the log-parabola vertex is exactly 0.25.
  auto c = [](double x) { return std::exp((x - 0.25) * (x - 0.25)); };
  const TParabolaFit fit = ParabolaFit(c(-1), c(0), c(1));
  EXPECT_TRUE(fit.Ok);
  EXPECT_NEAR(fit.Offset, 0.25, 1e-12);
  EXPECT_FALSE(ParabolaFit(1, 2, 3).Ok);  // no extremum
  EXPECT_FALSE(ParabolaFit(2, 2, 3).Ok);  // not strict
  EXPECT_FALSE(ParabolaFit(0, 1, 2).Ok);  // not positive
  EXPECT_TRUE(ParabolaFit(1, 3, 2).Ok);   // a maximum also fits
}

}  // namespace
