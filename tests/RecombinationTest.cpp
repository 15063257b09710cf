// SPDX-License-Identifier: GPL-3.0-or-later
// Sharpness maps and recombination: kernels, choice rules and their ties, the blend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "RecordingReport.h"
#include "stacking/PostProcessing.h"
#include "stacking/Recombination.h"

namespace {

TAPContext Crop(int w, int h) {
  TAPContext c;
  c.OutputWidth = w;
  c.OutputHeight = h;
  return c;
}

// Gives every point a stack over its stack box filled with value (or per-pixel noise of the given
// amplitude around it), a zero mask and a sized sharpness map, as the stacking passes leave them.
void FillStacks(TAPList& list, float value, float noise = 0, unsigned seed = 1) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int s = 1; s <= list.APCount; ++s) {
    TAlignmentPoint& p = list.APs[s];
    const int w = p.StackBox.Right - p.StackBox.Left + 1, h = p.StackBox.Bottom - p.StackBox.Top + 1;
    AllocateStack(p.Stack, w, h, 0, 0, 0);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) p.Stack.Mono[y][x] = {value + noise * u(random), 1};
    }
    p.Mask.Reshape(h, w);
    SetSharpnessMapSize(p.SharpnessMap, w, h);
    p.StackAllocated = true;
  }
}

// Two points side by side on a 160 × 100 crop whose stack boxes (33..87 and 73..127) overlap.
void TwoOverlappingPoints(TAPList& list) {
  const TAPContext c = Crop(160, 100);
  AddAlignmentPoint(list, c, 60, 50, 30);
  AddAlignmentPoint(list, c, 100, 50, 30);
  ComputeStackBoxes(list, c, 12);
  FillStacks(list, 5000);
}

TEST(HalfGaussian, LengthFollowsTheThreshold) {
  EXPECT_EQ(HalfGaussian(0.01, 10).size(), 31u);
  EXPECT_EQ(HalfGaussian(0.01, 16).size(), 49u);
  EXPECT_EQ(HalfGaussian(0.01, 3).size(), 10u);
  EXPECT_EQ(HalfGaussian(0.5, 0.1).size(), 3u);   // at least three entries
  EXPECT_EQ(HalfGaussian(1e-9, 100).size(), 51u); // at most 51
  const std::vector<float> k = HalfGaussian(0.01, 10);
  EXPECT_FLOAT_EQ(k[0], static_cast<float>(1 / (std::sqrt(2 * M_PI) * 10)));
}

TEST(SharpnessMap, DetailScoresHigherThanAFlatStack) {
  TAPList list;
  AddAlignmentPoint(list, Crop(200, 200), 60, 100, 40);
  AddAlignmentPoint(list, Crop(200, 200), 140, 100, 40);
  ComputeStackBoxes(list, Crop(200, 200), 12);
  FillStacks(list, 20000);
  // Point 2 gets fine detail: spots every 3 pixels.
  TAlignmentPoint& sharp = list.APs[2];
  for (int y = 0; y < sharp.Stack.Height; ++y) {
    for (int x = 0; x < sharp.Stack.Width; ++x) sharp.Stack.Mono[y][x].Sum = (x % 3 == 0 && y % 3 == 0) ? 40000 : 10000;
  }
  const std::vector<float> k = HalfGaussian(0.01, 10);
  ASSERT_TRUE(BuildSharpnessMap(list.APs[1], 1, k));
  ASSERT_TRUE(BuildSharpnessMap(list.APs[2], 1, k));
  EXPECT_EQ(list.APs[1].SharpnessMap.Map[20][20], 0);
  EXPECT_GT(list.APs[2].SharpnessMap.Map[20][20], 0);
  TAlignmentPoint empty;
  EXPECT_FALSE(BuildSharpnessMap(empty, 1, k));
}

// The map as it is defined: |picture − its 5 × 5 filtering|, smoothed along rows then columns by
// the half-Gaussian without normalisation, each sum added from its first term to its last.
std::vector<float> LiteralSharpnessMap(const TAlignmentPoint& point, const std::vector<float>& k) {
  const int w = point.Stack.Width, h = point.Stack.Height, n = static_cast<int>(k.size()) - 1;
  TPlane16 picture{w, h, std::vector<uint16_t>(static_cast<std::size_t>(w) * h)};
  for (int i = 0; i < w * h; ++i) {
    const TAccumCell c = point.Stack.Mono.Data()[i];
    picture.Values[i] =
        c.Weight > 0 ? static_cast<uint16_t>(std::clamp(std::nearbyint(c.Sum / c.Weight), 0.0f, 65535.0f))
                     : 0;
  }
  TPlane16 filtered;
  Convolve5x5(picture, SharpnessKernel(), filtered);
  auto raw = [&](int r, int c) {
    return static_cast<float>(std::abs(filtered.Values[r * w + c] - picture.Values[r * w + c]));
  };
  std::vector<float> across(static_cast<std::size_t>(w) * h), map(across.size());
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      float sum = 0;
      for (int j = std::max(c - n, 2); j <= std::min(c + n, w - 3); ++j) {
        sum += raw(r, j) * k[std::abs(c - j)];
      }
      across[r * w + c] = sum;
    }
  }
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      float sum = 0;
      for (int j = std::max(r - n, 2); j <= std::min(r + n, h - 3); ++j) {
        sum += across[j * w + c] * k[std::abs(r - j)];
      }
      map[r * w + c] = sum;
    }
  }
  return map;
}

TEST(SharpnessMap, SameBitsAsTheDefinitionForStacksWiderAndNarrowerThanTheKernel) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> u(0, 60000);
  for (const auto& [w, h] :
       {std::pair{70, 45}, std::pair{9, 80}, std::pair{33, 5}, std::pair{4, 4}, std::pair{131, 97}}) {
    for (const double sigma : {10.0, 16.0}) {
      TAlignmentPoint p;
      AllocateStack(p.Stack, w, h, 0, 0, 0);
      for (int i = 0; i < w * h; ++i) p.Stack.Mono.Data()[i] = {u(random), i % 7 == 0 ? 0.0f : 1.0f};
      SetSharpnessMapSize(p.SharpnessMap, w, h);
      const std::vector<float> k = HalfGaussian(0.01, sigma);
      ASSERT_TRUE(BuildSharpnessMap(p, 1, k));
      const std::vector<float> literal = LiteralSharpnessMap(p, k);
      int wrong = 0;
      for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) wrong += p.SharpnessMap.Map[r][c] != literal[r * w + c];
      }
      EXPECT_EQ(wrong, 0) << w << " x " << h << ", sigma " << sigma;
    }
  }
}

TEST(Recombine, SingleAPGivesItsStackUnblended) {
  TAPList list;
  AddAlignmentPoint(list, Crop(120, 100), 60, 50, 30);
  ComputeStackBoxes(list, Crop(120, 100), 12);
  FillStacks(list, 1000, 500);
  list.APs[1].Stack.Mono[10][10].Weight = 0;  // a pixel without samples
  TRecombineSettings s;
  s.OutputWidth = 120;
  s.OutputHeight = 100;
  TImageStack out;
  Recombine(list, s, out);
  ASSERT_EQ(out.Width, 120);
  EXPECT_FLOAT_EQ(out.Mono[40][70].Sum / out.Mono[40][70].Weight, list.APs[1].Stack.Mono[40][70].Sum);
  EXPECT_FLOAT_EQ(out.Mono[10][10].Weight, 1);  // adds 0 with the full weight
  EXPECT_FLOAT_EQ(out.Mono[10][10].Sum, 0);
}

TEST(Recombine, EqualSharpnessGoesToTheLowerSlot) {
  TAPList list;
  TwoOverlappingPoints(list);
  for (int s = 1; s <= 2; ++s) list.APs[s].SharpnessMap.Map.Fill(7.0f);
  // Column 80 lies in both stack boxes.
  EXPECT_EQ(SupplyingPoint(list, 1, false, 50, 80), 1);
  list.APs[2].SharpnessMap.Map.Fill(7.5f);
  EXPECT_EQ(SupplyingPoint(list, 1, false, 50, 80), 2);
  // A point without data at the pixel cannot win, however sharp.
  list.APs[2].Stack.Mono[50 - list.APs[2].StackBox.Top][80 - list.APs[2].StackBox.Left].Weight = 0;
  EXPECT_EQ(SupplyingPoint(list, 1, false, 50, 80), 1);
}

TEST(Recombine, NearestRuleUsesStackBoxCentres) {
  TAPList list;
  TwoOverlappingPoints(list);
  list.APs[1].SharpnessMap.Map.Fill(100.0f);  // sharpness does not matter to this rule
  EXPECT_EQ(SupplyingPoint(list, 1, true, 50, 76), 1);
  EXPECT_EQ(SupplyingPoint(list, 1, true, 50, 84), 2);
}

TEST(Recombine, IndexedChoiceMatchesTheFullSearchAndBlendsSmoothly) {
  TAPList list;
  const TAPContext c = Crop(240, 180);
  for (int x = 50; x < 240; x += 45) {
    for (int y = 45; y < 180; y += 45) AddAlignmentPoint(list, c, x, y, 36);
  }
  ComputeStackBoxes(list, c, 12);
  FillStacks(list, 8000, 100);
  const std::vector<float> k = HalfGaussian(0.01, 10);
  for (int s = 1; s <= list.APCount; ++s) ASSERT_TRUE(BuildSharpnessMap(list.APs[s], 1, k));
  TRecombineSettings settings;
  settings.OutputWidth = 240;
  settings.OutputHeight = 180;
  TImageStack out;
  Recombine(list, settings, out);
  // Every pixel is supplied, and the blend of similar stacks stays near their level.
  for (int y = 0; y < 180; ++y) {
    for (int x = 0; x < 240; ++x) {
      ASSERT_GT(out.Mono[y][x].Weight, 0) << x << "," << y;
      ASSERT_NEAR(out.Mono[y][x].Sum / out.Mono[y][x].Weight, 8000, 100) << x << "," << y;
    }
  }
  // The tile index finds the same point as a search over all points.
  for (int y = 0; y < 180; y += 7) {
    for (int x = 0; x < 240; x += 5) {
      const int full = SupplyingPoint(list, 1, false, y, x);
      ASSERT_GT(full, 0);
      const TAlignmentPoint& p = list.APs[full];
      EXPECT_GT(p.Mask[y - p.StackBox.Top][x - p.StackBox.Left], 0.0f);
    }
  }
}

// Shared out on the pool, the choice, the masks and the blend are those of one thread bit for bit,
// and the blend is each pixel's sum over the points in slot order of its masked values: overlapping
// points of noisy stacks, whose sums the order of their terms would change, on an output whose
// rows do not fill the last part, by both rules. Its progress runs once from 0 to the end.
TEST(Recombine, OnThePoolGivesTheSameBlendBitForBit) {
  for (const bool nearest : {false, true}) {
    SCOPED_TRACE(nearest ? "nearest" : "sharpest");
    TAPList list;
    const TAPContext c = Crop(250, 190);
    for (int x = 40; x < 250; x += 30) {
      for (int y = 40; y < 190; y += 30) AddAlignmentPoint(list, c, x, y, 36);
    }
    ComputeStackBoxes(list, c, 12);
    FillStacks(list, 8000, 3000, 7);
    const std::vector<float> k = HalfGaussian(0.01, 10);
    for (int s = 1; s <= list.APCount; ++s) ASSERT_TRUE(BuildSharpnessMap(list.APs[s], 1, k));
    TRecombineSettings settings;
    settings.OutputWidth = 250;
    settings.OutputHeight = 190;
    settings.Nearest = nearest;
    TImageStack alone, shared;
    Recombine(list, settings, alone);
    std::vector<std::vector<float>> masks;
    for (int s = 1; s <= list.APCount; ++s) {
      const TMask& m = list.APs[s].Mask;
      masks.emplace_back(m.Data(), m.Data() + m.Size());
    }
    TPoolShared pool;
    pool.WorkerCount = 3;
    std::atomic<bool> running{true};
    TRecordingReport report(running);
    Recombine(list, settings, shared, {&pool, 3, &report});
    EXPECT_EQ(pool.ActivePool, nullptr);
    // One bar over the masks and the choice, the smoothing and the blend (190 rows: 6 parts of rows).
    EXPECT_EQ(report.Max, 2 * (list.APCount + 6));
    ASSERT_FALSE(report.Positions.empty());
    EXPECT_TRUE(std::is_sorted(report.Positions.begin(), report.Positions.end()));
    EXPECT_EQ(report.Positions.back(), report.Max);
    // The blend as defined, from the masks.
    std::vector<TAccumCell> blend(250 * 190);
    for (int s = 1; s <= list.APCount; ++s) {
      const TAlignmentPoint& p = list.APs[s];
      EXPECT_TRUE(std::equal(masks[s - 1].begin(), masks[s - 1].end(), p.Mask.Data())) << "point " << s;
      for (int r = 0; r < p.Stack.Height; ++r) {
        for (int col = 0; col < p.Stack.Width; ++col) {
          const float m = p.Mask[r][col];
          const int y = p.StackBox.Top + r, x = p.StackBox.Left + col;
          if (!(m > 0) || y < 0 || y >= 190 || x < 0 || x >= 250) continue;
          const TAccumCell& cell = p.Stack.Mono[r][col];
          blend[y * 250 + x].Sum += (cell.Weight > 0 ? cell.Sum / cell.Weight : 0.0f) * m;
          blend[y * 250 + x].Weight += m;
        }
      }
    }
    for (const TImageStack* out : {&alone, &shared}) {
      ASSERT_EQ(out->Mono.Size(), blend.size());
      int differing = 0;
      for (std::size_t i = 0; i < blend.size(); ++i) {
        differing += std::memcmp(&out->Mono.Data()[i], &blend[i], sizeof(TAccumCell)) != 0;
      }
      EXPECT_EQ(differing, 0) << (out == &alone ? "one thread" : "on the pool");
    }
  }
}

}  // namespace
