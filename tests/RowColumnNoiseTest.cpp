// SPDX-License-Identifier: GPL-3.0-or-later
// Row and column noise correction, and the quickselect behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "KernelWidths.h"
#include "calibration/RowColumnNoise.h"

namespace {

TImgWord Plane(int32_t width, int32_t height, const std::function<uint16_t(int32_t x, int32_t y)>& value) {
  TImgWord plane;
  SetImgWordSize(plane, width, height, false);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) plane.Pixels[y][x] = value(x, y);
  }
  return plane;
}

TLineNoiseSettings Settings(double percentile, bool fixed = false, double newBackground = 0.1) {
  return TLineNoiseSettings{fixed, percentile, newBackground};
}

TEST(SelectRank, GivesWhatSortingWouldPutAtTheRank) {
  std::mt19937 random(7);
  for (const int32_t n : {1, 2, 3, 10, 37, 200}) {
    for (const bool few : {false, true}) {  // many ties, or almost none
      std::vector<int32_t> values(static_cast<std::size_t>(n));
      for (int32_t& v : values) v = static_cast<int32_t>(random() % (few ? 4 : 100000));
      const int32_t first = n > 4 ? 2 : 0, last = n > 4 ? n - 2 : n - 1;
      std::vector<int32_t> sorted(values.begin() + first, values.begin() + last + 1);
      std::sort(sorted.begin(), sorted.end());
      for (int32_t k = first; k <= last; ++k) {
        std::vector<int32_t> a = values;
        EXPECT_EQ(SelectInteger(a.data(), k, first, last), sorted[k - first]) << n << " " << k;
        // Only the range is rearranged.
        EXPECT_TRUE(std::equal(a.begin(), a.begin() + first, values.begin()));
        std::vector<float> f(values.begin(), values.end());
        EXPECT_EQ(SelectSingle(f.data(), k, first, last), static_cast<float>(sorted[k - first]));
      }
    }
  }
}

TEST(RowNoise, RowsThatDifferByOffsetsEndAtTheirMeanLevel) {
  // Each row a constant offset over the same texture: after the correction every row is the same.
  TImgWord plane =
      Plane(120, 40, [](int32_t x, int32_t y) { return uint16_t(1000 + 40 * (y % 5) + (x % 7)); });
  CorrectRowNoise(plane, Settings(0.2));
  for (int32_t y = 1; y < plane.Height; ++y) {
    EXPECT_TRUE(std::equal(plane.Pixels[y], plane.Pixels[y] + plane.Width, plane.Pixels[0])) << y;
  }
}

// The background a row's level gets: with a second row of constant 3000 beside it, that row ends at
// the mean of both levels.
int32_t LevelOfFirstRow(int32_t width, const std::function<uint16_t(int32_t)>& row, double percentile) {
  TImgWord plane = Plane(width, 2, [&](int32_t x, int32_t y) { return y == 0 ? row(x) : uint16_t(3000); });
  CorrectRowNoise(plane, Settings(percentile));
  return 2 * plane.Pixels[1][0] - 3000;
}

TEST(RowNoise, TheLevelIsTheSegmentMeanOfThePercentilesRank) {
  // 315 pixels: 20 full segments, segment j over the blocks j and j + 1 of 15 pixels each, so its
  // mean is 1050 + 100 j.
  const auto blocks = [](int32_t x) { return uint16_t(1000 + 100 * (x / 15)); };
  EXPECT_EQ(LevelOfFirstRow(315, blocks, 0.0), 1050);  // the darkest
  EXPECT_EQ(LevelOfFirstRow(315, blocks, 0.2), 1450);  // the fifth darkest, rank 4
  EXPECT_EQ(LevelOfFirstRow(315, blocks, 1.0), 2950);  // the rank stops at the last
  // 100 pixels: 6 segments starting at 0, 15, …, 75; the last covers 25 pixels and counts.
  const auto brightEnd = [](int32_t x) { return uint16_t(x >= 90 ? 3500 : 1000); };
  EXPECT_EQ(LevelOfFirstRow(100, brightEnd, 0.99), (15 * 1000 + 10 * 3500) / 25);
}

TEST(RowNoise, AFixedBackgroundStretchesSoThatFullScaleStays) {
  // One row at 1000 but for a pixel at full scale at its start: level and mean level 1000.
  TImgWord plane = Plane(60, 1, [](int32_t x, int32_t) { return uint16_t(x == 0 ? 65535 : 1000); });
  CorrectRowNoise(plane, Settings(0.0, true, 0.1));
  // B = 6553.5, g = 1 / (1 + 5553.5 / 65535): round(g × 6553.5) = 6042.
  EXPECT_EQ(plane.Pixels[0][10], 6042);
  EXPECT_EQ(plane.Pixels[0][0], 65535);
}

TEST(ColumnNoise, ColumnsThatDifferByOffsetsEndAtTheMeanOfAllColumnLevels) {
  // 400 × 300: 10 segments a column; every column a constant, so the levels are the columns.
  TImgWord plane = Plane(400, 300, [](int32_t x, int32_t) { return uint16_t(2000 + 10 * (x % 7)); });
  double sum = 0;
  for (int32_t x = 0; x < 400; ++x) sum += 2000 + 10 * (x % 7);
  CorrectColumnNoise(plane, Settings(0.2));
  const uint16_t mean = static_cast<uint16_t>(std::nearbyint(sum / 400));
  for (int32_t y = 0; y < 300; y += 37) {
    for (int32_t x = 0; x < 400; ++x) ASSERT_EQ(plane.Pixels[y][x], mean) << x << "," << y;
  }
}

TEST(LineNoise, PlanesWithoutOneWholeSegmentAreLeftAlone) {
  const auto value = [](int32_t x, int32_t y) { return uint16_t(100 * y + x); };
  for (const auto& [width, height] : {std::pair{29, 100}, {30, 29}, {1, 1}, {0, 0}}) {
    TImgWord plane = Plane(width, height, value);
    const TImgWord before = plane;
    if (width < 30) CorrectRowNoise(plane, Settings(0.2));
    if (height < 30) CorrectColumnNoise(plane, Settings(0.2));
    for (int32_t y = 0; y < height; ++y) {
      EXPECT_TRUE(std::equal(plane.Pixels[y], plane.Pixels[y] + width, before.Pixels[y]))
          << width << "x" << height;
    }
  }
}

TEST(LineNoise, AFloatStackIsNeitherRoundedNorClamped) {
  TImgSingle plane;
  SetImgSingleSize(plane, 60, 2);
  for (int32_t x = 0; x < 60; ++x) {
    plane.Pixels[0][x] = 0.25f;
    plane.Pixels[1][x] = 0.5f;
  }
  plane.Pixels[1][59] = 1.4f;  // above full scale; the darkest segment still gives the row its level
  CorrectRowNoise(plane, Settings(0.0));
  EXPECT_FLOAT_EQ(plane.Pixels[0][0], 0.375f);
  EXPECT_FLOAT_EQ(plane.Pixels[1][0], 0.375f);
  EXPECT_FLOAT_EQ(plane.Pixels[1][59], 1.275f);
  // The same plane with a fixed background of 10 %: g = 1 / (0.1 − 0.375 + 1).
  for (int32_t x = 0; x < 60; ++x) plane.Pixels[0][x] = 0.375f;
  CorrectRowNoise(plane, Settings(0.0, true, 0.1));
  EXPECT_NEAR(plane.Pixels[0][0], 0.1 / 0.725, 1e-6);
}

}  // namespace

namespace {

// The corrections written out straight from their definition, slowly: segment means by division,
// the level by sorting, the new value by a rounding of the exact double.
int32_t LevelOf(std::vector<int32_t> means, double percentile) {
  const int32_t e = static_cast<int32_t>(means.size());
  std::sort(means.begin(), means.end());
  return means[std::clamp(static_cast<int32_t>(std::floor(e * percentile)), 0, e - 1)];
}

std::vector<int32_t> LineLevels(const TImgWord& plane, bool rows, double percentile) {
  const int32_t length = rows ? plane.Width : plane.Height, lines = rows ? plane.Height : plane.Width;
  std::vector<int32_t> levels;
  for (int32_t line = 0; line < lines; ++line) {
    std::vector<int32_t> means;
    const int32_t segments = rows ? 2 * (length / 30) : length / 30, step = rows ? 15 : 30;
    for (int32_t j = 0; j < segments; ++j) {
      const int32_t first = step * j, last = std::min(length - 1, first + 29);
      if (last - first + 1 <= 15) break;
      double sum = 0;
      for (int32_t i = first; i <= last; ++i) sum += rows ? plane.Pixels[line][i] : plane.Pixels[i][line];
      means.push_back(static_cast<int32_t>(std::nearbyint(sum / (last - first + 1))));
    }
    levels.push_back(LevelOf(means, percentile));
  }
  return levels;
}

TImgWord CorrectedByDefinition(const TImgWord& plane, bool rows, const TLineNoiseSettings& s) {
  if ((rows ? plane.Width : plane.Height) < 30) return plane;  // no segment of more than 15 pixels
  const std::vector<int32_t> levels = LineLevels(plane, rows, s.Percentile);
  double sum = 0;
  for (const int32_t level : levels) sum += level;
  const double mean = sum / static_cast<double>(levels.size());
  const double background = s.NewBackground * 65535.0, gain = 1.0 / ((background - mean) / 65535.0 + 1.0);
  TImgWord out = plane;
  for (int32_t y = 0; y < plane.Height; ++y) {
    for (int32_t x = 0; x < plane.Width; ++x) {
      const double p = plane.Pixels[y][x], level = levels[rows ? y : x];
      const double v = s.FixedBackground ? gain * (background + (p - level)) : mean + (p - level);
      out.Pixels[y][x] = static_cast<uint16_t>(std::clamp(std::nearbyint(v), 0.0, 65535.0));
    }
  }
  return out;
}

TEST(LineNoise, EveryPixelAsTheDefinitionGivesIt) {
  // Sizes with a short last segment, odd and even line counts (two lines: a mean level halfway
  // between two whole levels, a tie, whenever their levels' sum is odd), planes near both ends of the
  // scale, and percentiles that keep few and many of a line's means.
  std::mt19937 random(11);
  const struct {
    int32_t Width, Height;
    int Base, Spread;
  } planes[] = {{640, 480, 2000, 300}, {317, 63, 60000, 9000}, {45, 31, 40, 100}, {1200, 37, 30000, 20000},
                  {90, 2, 1000, 500},     {2, 90, 1000, 500}};
  for (const auto& p : planes) {
    std::vector<int32_t> rowOffset(static_cast<std::size_t>(p.Height)), columnOffset(static_cast<std::size_t>(p.Width));
    for (int32_t& o : rowOffset) o = static_cast<int32_t>(random() % 40);
    for (int32_t& o : columnOffset) o = static_cast<int32_t>(random() % 25);
    const TImgWord plane = Plane(p.Width, p.Height, [&](int32_t x, int32_t y) {
      const int32_t v = p.Base + rowOffset[y] + columnOffset[x] + static_cast<int32_t>(random() % p.Spread);
      return static_cast<uint16_t>(std::clamp(v, 0, 65535));
    });
    for (const double percentile : {0.0, 0.2, 0.5, 0.9, 1.0}) {
      for (const bool fixed : {false, true}) {
        // Each correction alone, and both in one call in either order: the second one sees the
        // first one's result.
        for (const std::vector<bool>& steps :
             std::vector<std::vector<bool>>{{true}, {false}, {false, true}, {true, false}}) {
          const TLineNoiseSettings s = Settings(percentile, fixed, 0.1);
          TImgWord expected = plane;
          std::string named;
          for (const bool rows : steps) {
            expected = CorrectedByDefinition(expected, rows, s);
            named += rows ? " rows" : " columns";
          }
          ForEachKernelWidth([&](const char* kernels) {
            TImgWord corrected = plane;
            if (steps.size() == 1) {
              steps[0] ? CorrectRowNoise(corrected, s) : CorrectColumnNoise(corrected, s);
            } else {
              CorrectLineNoise(corrected, s, steps[0] ? TLineOrder::RowsFirst : TLineOrder::ColumnsFirst,
                               true, true);
            }
            int32_t differing = 0;
            for (int32_t y = 0; y < p.Height; ++y) {
              for (int32_t x = 0; x < p.Width; ++x) {
                differing += corrected.Pixels[y][x] != expected.Pixels[y][x];
              }
            }
            EXPECT_EQ(differing, 0) << p.Width << "x" << p.Height << " percentile " << percentile
                                    << (fixed ? " fixed" : "") << named << ", " << kernels;
          });
        }
      }
    }
  }
}

}  // namespace
