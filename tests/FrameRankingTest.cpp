// SPDX-License-Identifier: GPL-3.0-or-later
// The ranking sort, artefact ratios, discarding positions and the local-quality window.
#include "analysis/FrameRanking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

TEST(QuickSortPairs, SortsAscendingAndPinsTheOrderOfEqualKeys) {
  std::vector<TRankPair> pairs = {{0, 2}, {1, 1}, {2, 2}, {3, 1}, {4, 2}};
  QuickSortPairs(pairs);
  std::vector<int> order;
  for (const auto& p : pairs) order.push_back(p.Index);
  // The procedure's own tie order (middle pivot, swap on equality), worked by hand;
  // a stable sort would give 1 3 0 2 4.
  EXPECT_EQ(order, (std::vector<int>{3, 1, 4, 0, 2}));
  std::mt19937 random(5);
  std::vector<TRankPair> many(5000);
  for (int i = 0; i < 5000; ++i) many[i] = {i, static_cast<float>(random() % 50)};
  QuickSortPairs(many);
  EXPECT_TRUE(std::is_sorted(many.begin(), many.end(), [](auto& a, auto& b) { return a.Key < b.Key; }));
  std::vector<TRankPair> sorted(3000);
  for (int i = 0; i < 3000; ++i) sorted[i] = {i, static_cast<float>(i)};
  QuickSortPairs(sorted);  // already sorted input: no deep recursion
  EXPECT_EQ(sorted[2999].Index, 2999);
}

TEST(Discarding, PositionsFromTheKeepFraction) {
  EXPECT_EQ(FirstDiscardedPosition(1000, 0.99), 989);
  EXPECT_EQ(FirstDiscardedPosition(1000, 1.0), 999);
  EXPECT_EQ(FirstDiscardedPosition(10, 0.0), 0);
  EXPECT_EQ(FirstDiscardedPosition(0, 0.99), 0);
}

TEST(Artefacts, RatioNeedsMoreThanTwentySums) {
  TContrastImg c;
  c.ColumnSums.assign(20, 1.0f);
  c.RowSums.assign(30, 1.0f);
  EXPECT_EQ(ArtefactRatioOf(c), 0);
  // Column sums rising by 2 per column with one jump of 40: ratio 40 / 2.
  c.ColumnSums.resize(30);
  for (int i = 0; i < 30; ++i) c.ColumnSums[i] = 2.0f * i + (i >= 15 ? 38.0f : 0.0f);
  for (int i = 0; i < 30; ++i) c.RowSums[i] = 3.0f * i;
  EXPECT_DOUBLE_EQ(ArtefactRatioOf(c), 20.0);
}

TEST(Artefacts, RatioIsTheLargestJumpOverTheMedianJumpOfUnevenSums) {
  std::mt19937 random(5);
  // Plain sums; sums in halves, whose jumps tie and round to even; sums whose jumps pass 2^23.
  for (const float top : {900.0f, 0.0f, 3.0e7f}) {
    std::uniform_real_distribution<float> sum(0.0f, top == 0.0f ? 900.0f : top);
    for (const int n : {21, 22, 160, 213}) {
      TContrastImg c;
      c.ColumnSums.resize(n);
      c.RowSums.assign(n, 0.0f);  // no jumps: their ratio is 0
      for (float& v : c.ColumnSums) v = top == 0.0f ? std::round(sum(random) * 2) / 2 : sum(random);
      std::vector<float> jumps;
      for (int i = 3; i <= n - 2; ++i) {
        jumps.push_back(std::nearbyint(std::abs(c.ColumnSums[i - 1] - c.ColumnSums[i])));
      }
      jumps.insert(jumps.end(), {0.0f, 0.0f});  // entries 0 and n − 3 stay 0
      std::sort(jumps.begin(), jumps.end());
      EXPECT_DOUBLE_EQ(ArtefactRatioOf(c), jumps.back() / static_cast<double>(jumps[(n - 2) / 2]))
          << n << " sums up to " << top;
    }
  }
}

TEST(Artefacts, LimitIsFiveTimesTheTwoThirdsQuantile) {
  std::vector<float> ratios(1000);
  for (int i = 0; i < 1000; ++i) ratios[i] = static_cast<float>(999 - i);
  EXPECT_DOUBLE_EQ(ArtefactLimitOf(ratios), 5.0 * 666);
  EXPECT_EQ(ArtefactLimitOf({}), 0);
}

TEST(LocalQuality, SumsTheCellsUnderTheGrownBox) {
  TContrastImg c;
  c.Cols = 45;
  c.Rows = 45;
  c.Map.Reshape(45, 45);
  for (int y = 0; y < 45; ++y) {
    for (int x = 0; x < 45; ++x) c.Map[y][x] = 1.0f;
  }
  // Box 100..140: grown by 20 + 4 = 24 → 76..164; blocks of 3: 26..55 (rounded up); cells of 3: 8..18.
  const TRect box{100, 100, 140, 140};
  EXPECT_EQ(LocalQualityOf(box, 3, 3, 400, 400, c), 11.0f * 11.0f);
  // A box at the corner: the first cell row and column never count.
  const TRect corner{0, 0, 10, 10};
  EXPECT_EQ(LocalQualityOf(corner, 3, 3, 400, 400, c), 2.0f * 2.0f);
  // Outside the map: nothing.
  const TRect far{2000, 2000, 2040, 2040};
  EXPECT_EQ(LocalQualityOf(far, 3, 3, 400, 400, c), 0);
}

}  // namespace
