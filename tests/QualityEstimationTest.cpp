// SPDX-License-Identifier: GPL-3.0-or-later
// The gradient and edge estimators and the repeated-frame test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "KernelWidths.h"
#include "analysis/QualityEstimation.h"

namespace {

// A crop of w × h with a sharp or blurred pattern (values ≥ 1: all data).
TImgWord Pattern(int w, int h, double blur, unsigned seed = 3) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> v(static_cast<std::size_t>(w) * h);
  for (auto& x : v) x = u(random);
  // Box blur of radius blur (0 = none), repeated twice.
  const int r = static_cast<int>(blur);
  std::vector<double> t(v.size());
  for (int pass = 0; pass < 2 && r > 0; ++pass) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        double s = 0;
        int n = 0;
        for (int dy = -r; dy <= r; ++dy) {
          for (int dx = -r; dx <= r; ++dx) {
            const int yy = y + dy, xx = x + dx;
            if (yy >= 0 && yy < h && xx >= 0 && xx < w) s += v[yy * w + xx], ++n;
          }
        }
        t[y * w + x] = s / n;
      }
    }
    v.swap(t);
  }
  TImgWord img;
  SetImgWordSize(img, w, h, false);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) img.Pixels[y][x] = static_cast<uint16_t>(1000 + 50000 * v[y * w + x]);
  }
  return img;
}

TEST(GradientEstimator, MapShapeAndInnerRegionForScale3On400) {
  const TImgWord crop = Pattern(400, 400, 0);
  TGradientSettings s;
  s.BlockSize = 3;
  s.MapStep = MapStepFor(3);
  EXPECT_EQ(s.MapStep, 3);
  TContrastImg contrast;
  const double q = GradientEstimateOf(crop, s, contrast);
  EXPECT_EQ(contrast.Cols, 45);
  EXPECT_EQ(contrast.Rows, 45);
  EXPECT_EQ(contrast.ColumnSums.size(), 133u);
  EXPECT_EQ(contrast.RowSums.size(), 133u);
  EXPECT_GT(q, 0);
  // The quality only sees the differences of block rows and columns 33 … 100 (and their upper
  // and left neighbours): damaging blocks above row 32 leaves it alone.
  TImgWord outside = crop;
  for (int y = 0; y < 3 * 32; ++y) outside.Pixels[y][200] = 65000;
  TContrastImg other;
  EXPECT_DOUBLE_EQ(GradientEstimateOf(outside, s, other), q);
  TImgWord inside = crop;
  inside.Pixels[3 * 33][200] = 65000;
  EXPECT_NE(GradientEstimateOf(inside, s, other), q);
}

TEST(GradientEstimator, SharperCropsScoreHigher) {
  TGradientSettings s;
  s.BlockSize = 2;
  s.MapStep = MapStepFor(2);
  TContrastImg c;
  double previous = 1e300;
  for (double blur : {0.0, 1.0, 2.0, 4.0}) {
    const double q = GradientEstimateOf(Pattern(160, 120, blur), s, c);
    EXPECT_LT(q, previous) << "blur " << blur;
    previous = q;
  }
}

TEST(GradientEstimator, MissingDataIsSkipped) {
  TImgWord crop = Pattern(120, 120, 1);
  TGradientSettings s;
  s.BlockSize = 3;
  s.MapStep = 3;
  TContrastImg full, half;
  GradientEstimateOf(crop, s, full);
  for (int y = 0; y < 120; ++y) {
    for (int x = 60; x < 120; ++x) crop.Pixels[y][x] = 0;
  }
  const double q = GradientEstimateOf(crop, s, half);
  EXPECT_GT(q, 0);
  EXPECT_EQ(half.ColumnSums[25], 0);  // a column inside the missing half
  EXPECT_GT(half.ColumnSums[10], 0);
  // A crop with no data at all scores 0 (weight 1, no valid blocks).
  TImgWord empty;
  SetImgWordSize(empty, 120, 120, true);
  EXPECT_EQ(GradientEstimateOf(empty, s, half), 0);
}

TEST(GradientEstimator, OnlyHorizontalLeavesRowSumsZero) {
  TGradientSettings s;
  s.BlockSize = 3;
  s.MapStep = 3;
  s.OnlyHorizontal = true;
  TContrastImg c;
  GradientEstimateOf(Pattern(90, 90, 0), s, c);
  for (float r : c.RowSums) EXPECT_EQ(r, 0);
  EXPECT_GT(c.ColumnSums[5], 0);
}

// The estimator written out step by step, one block at a time, as it is defined: the fast
// version must give the same bits for every setting.
double LiteralGradientEstimate(const TImgWord& crop, const TGradientSettings& s, TContrastImg& c) {
  const int a = s.BlockSize, bw = crop.Width / a, bh = crop.Height / a, step = s.MapStep;
  double range = s.MeanBright - s.BackgroundLevel;
  if (range < 1) range = 1;
  std::vector<float> b(static_cast<std::size_t>(bw) * bh);
  for (int by = 0; by < bh; ++by) {
    for (int bx = 0; bx < bw; ++bx) {
      uint32_t sum = 0;
      bool missing = false;
      for (int y = by * a; y < by * a + a; ++y) {
        for (int x = bx * a; x < bx * a + a; ++x) {
          sum += crop.Pixels[y][x];
          missing = missing || crop.Pixels[y][x] == 0;
        }
      }
      float v = static_cast<float>(sum * (1.0 / (256.0 * a * a)));
      if (s.TransparencyRecovery) v = static_cast<float>((v - s.BackgroundLevel) * (0.7 * 255.0 / range));
      b[by * bw + bx] = missing ? -1.0f : v;
    }
  }
  auto at = [&](int y, int x) { return b[y * bw + x]; };
  c.Cols = bw / step + 1;
  c.Rows = bh / step + 1;
  c.Map.Reshape(c.Rows, c.Cols);
  c.ColumnSums.assign(bw, 0.0f);
  c.RowSums.assign(bh, 0.0f);
  double sum = 0, weight = 0;
  for (int by = 0; by < bh; ++by) {
    for (int bx = 0; bx < bw; ++bx) {
      float& cell = c.Map[by / step][bx / step];
      if (bx == 0 || by == 0 || at(by, bx) == -1 || at(by, bx - 1) == -1 || at(by - 1, bx) == -1) {
        cell = 0;
        continue;
      }
      if (bx % step == 0 && by % step == 0) cell = 0;
      const bool inner = by >= bh / 4 && by <= bh - bh / 4 && bx >= bw / 4 && bx <= bw - bw / 4;
      const float h = (at(by, bx) - at(by, bx - 1)) * (at(by, bx) - at(by, bx - 1));
      cell += h;
      c.ColumnSums[bx] += h;
      if (inner) sum += h, weight += 1;
      if (!s.OnlyHorizontal) {
        const float v = (at(by, bx) - at(by - 1, bx)) * (at(by, bx) - at(by - 1, bx));
        cell += v;
        c.RowSums[by] += v;
        if (inner) sum += v;
      }
      if (s.Diagonal) {
        const float d1 = (at(by, bx) - at(by - 1, bx - 1)) * (at(by, bx) - at(by - 1, bx - 1));
        const float d2 = (at(by, bx - 1) - at(by - 1, bx)) * (at(by, bx - 1) - at(by - 1, bx));
        cell += d1;
        cell += d2;
        if (inner) sum += d1, sum += d2, weight += 0.707, weight += 0.707;
      }
    }
  }
  return sum / (weight < 1 ? 1 : weight);
}

TEST(GradientEstimator, SameBitsAsTheBlockByBlockDefinition) {
  struct TCase {
    int scale, width, height;
    bool onlyHorizontal, diagonal, transparency, holes, steps = false;
  };
  const TCase cases[] = {
      {3, 640, 480, false, false, false, false},
      {3, 641, 482, false, false, false, true},
      {2, 200, 150, false, false, false, true},
      {4, 203, 97, true, false, false, true},
      {5, 160, 160, false, true, false, true},
      {6, 250, 120, false, false, true, true},
      {7, 120, 250, true, true, false, false},
      {8, 96, 64, false, false, false, true},
      {3, 30, 30, false, false, false, true},
      // Steep steps beside nearly flat blocks: the sum rounds the small squares, so the order of
      // its additions shows in the last bits.
      {3, 640, 480, false, false, false, false, true},
  };
  for (const TCase& t : cases) {
    TImgWord crop = Pattern(t.width, t.height, 1, static_cast<unsigned>(t.width + t.scale));
    if (t.steps) {
      for (int y = 0; y < t.height; ++y) {
        for (int x = 0; x < t.width; ++x) {
          const unsigned noise = (static_cast<unsigned>(x) * 7919u + static_cast<unsigned>(y) * 104729u) >> 4;
          crop.Pixels[y][x] = static_cast<uint16_t>(x % 30 < 3 ? 60000 : 30000 + noise % 3);
        }
      }
    }
    if (t.holes) {
      // Missing data along the left edge, a hole in the middle and a lone zero pixel.
      for (int y = 0; y < t.height; ++y) {
        for (int x = 0; x < t.width / 7; ++x) crop.Pixels[y][x] = 0;
      }
      for (int y = t.height / 2; y < t.height / 2 + 9 && y < t.height; ++y) {
        for (int x = t.width / 2; x < t.width / 2 + 13 && x < t.width; ++x) crop.Pixels[y][x] = 0;
      }
      crop.Pixels[t.height / 3][t.width * 2 / 3] = 0;
    }
    TGradientSettings s;
    s.BlockSize = t.scale;
    s.MapStep = MapStepFor(t.scale);
    s.OnlyHorizontal = t.onlyHorizontal;
    s.Diagonal = t.diagonal;
    s.TransparencyRecovery = t.transparency;
    s.BackgroundLevel = 12;
    s.MeanBright = 30000;
    TContrastImg fast, literal;
    // A map left over from an earlier crop of the same shape keeps its cells where the
    // definition does not reset them.
    fast.Map.Reshape(t.height / t.scale / s.MapStep + 1, t.width / t.scale / s.MapStep + 1);
    fast.Map.Fill(3.5f);
    literal.Map.Reshape(fast.Map.RowCount(), fast.Map.ColCount());
    literal.Map.Fill(3.5f);
    const double expected = LiteralGradientEstimate(crop, s, literal);
    const TContrastImg leftOver = fast;
    ForEachKernelWidth([&](const char* kernels) {
      fast = leftOver;
      const double q = GradientEstimateOf(crop, s, fast);
      SCOPED_TRACE("scale " + std::to_string(t.scale) + ", " + std::to_string(t.width) + " x " +
                   std::to_string(t.height) + ", " + kernels);
      EXPECT_EQ(std::memcmp(&q, &expected, sizeof q), 0) << q << " vs " << expected;
      ASSERT_EQ(fast.Map.Size(), literal.Map.Size());
      EXPECT_EQ(std::memcmp(fast.Map.Data(), literal.Map.Data(), fast.Map.Size() * sizeof(float)), 0);
      EXPECT_EQ(fast.ColumnSums, literal.ColumnSums);
      EXPECT_EQ(fast.RowSums, literal.RowSums);
    });
  }
}

TEST(GradientEstimator, MapStepTable) {
  const int expected[] = {0, 0, 4, 3, 2, 2, 2, 1, 1};
  for (int scale = 2; scale <= 8; ++scale) EXPECT_EQ(MapStepFor(scale), expected[scale]) << scale;
  EXPECT_EQ(EffectiveGradientScale(3, 8), 4);
  EXPECT_EQ(EffectiveGradientScale(5, 11), 6);
  EXPECT_EQ(EffectiveGradientScale(5, 0), 5);
}

// A disc of brightness 40000 on black (crop value 1 outside: data, not missing).
TImgWord Disc(int w, int h, double radius) {
  TImgWord img;
  SetImgWordSize(img, w, h, false);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double d = std::hypot(x + 0.5 - w / 2.0, y + 0.5 - h / 2.0);
      img.Pixels[y][x] = d < radius ? 40000 : 256;
    }
  }
  return img;
}

TEST(EdgeEstimator, OnlyLeftDirectionGivesFortyTimesTheRowRise) {
  const TImgWord crop = Disc(200, 160, 50);
  TEdgeProfiles p;
  BuildEdgeProfiles(crop, p);
  const TEdgeSides row = EdgeSidesOf(p.Row, 100);
  // The step from 1 to 156 (× 7 rows, × the 16 weights of the 5-tap sum) shows fully in one difference.
  EXPECT_GT(row.Rise, 0);
  EXPECT_LT(row.Fall, 0);
  std::array<bool, 8> onlyLeft{};
  onlyLeft[3] = true;
  TEdgeValues edges;
  int directions = 0;
  EXPECT_EQ(EdgeEstimateOf(p, 200, 160, onlyLeft, edges, directions), 40 * row.Rise);
  EXPECT_EQ(directions, 1);
  EXPECT_EQ(edges[4], 0);
  // All directions of a round disc see about the same edge.
  std::array<bool, 8> all;
  all.fill(true);
  EdgeEstimateOf(p, 200, 160, all, edges, directions);
  EXPECT_EQ(directions, 8);
  EXPECT_EQ(edges[1], edges[6]);  // top and bottom
  EXPECT_EQ(edges[3], edges[4]);  // left and right
}

TEST(EdgeEstimator, MissingDataInvalidatesProfileEntries) {
  TImgWord crop = Disc(200, 160, 50);
  for (int y = 0; y < 160; ++y) crop.Pixels[y][20] = 0;
  TEdgeProfiles p;
  BuildEdgeProfiles(crop, p);
  EXPECT_EQ(p.Row[20], 0xFFFF);
  EXPECT_EQ(p.Row[21], 7);  // seven rows of value 256 → 1 each
  EXPECT_EQ(p.Row.size(), 202u);
  EXPECT_EQ(p.Diagonal.size(), 162u);
  // Short profiles (half length below 14) give no edges.
  EXPECT_EQ(EdgeSidesOf(std::vector<uint16_t>(28, 5), 13).Rise, 0);
}

TEST(DuplicateTest, FiguresWithinAThousandthRepeat) {
  const TDuplicateFigures a{12.5, 30000, 200, 320.25, 240.5};
  TDuplicateFigures b = a;
  EXPECT_TRUE(FiguresRepeat(a, b));
  b.CentreX += 0.0005;
  b.Quality += 0.0004;
  EXPECT_TRUE(FiguresRepeat(a, b));
  b.MeanBright += 0.001;
  EXPECT_FALSE(FiguresRepeat(a, b));
  // A neighbour not analysed yet has quality -1 and does not match.
  TDuplicateFigures pending = a;
  pending.Quality = -1;
  EXPECT_FALSE(FiguresRepeat(a, pending));
}

}  // namespace
