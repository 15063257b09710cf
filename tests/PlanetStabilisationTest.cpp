// SPDX-License-Identifier: GPL-3.0-or-later
// Histogram figures, centre of gravity and crop cutting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <random>
#include <vector>

#include "KernelWidths.h"
#include "TestImages.h"
#include "analysis/PlanetStabilisation.h"

namespace {

TEST(MeasureCentre, BinsWholeBlocksOnly) {
  for (const auto& [w, h] : {std::pair{640, 480}, std::pair{642, 481}}) {
    TImgWord frame = UniformPicture(w, h, 1000);
    // The ignored last columns and row carry a bright value that would move the centre.
    for (int y = 0; y < h; ++y) {
      for (int x = 640; x < w; ++x) frame.Pixels[y][x] = 60000;
    }
    for (int x = 0; x < w; ++x) frame.Pixels[h - 1][x] = h == 481 ? 60000 : frame.Pixels[h - 1][x];
    TImgWord binned;
    MeasureCentreOf(frame, TMeasureSettings{}, binned);
    EXPECT_EQ(binned.Width, 160);
    EXPECT_EQ(binned.Height, 120);
    EXPECT_EQ(binned.Pixels[119][159], 1000);
  }
}

TEST(MeasureCentre, UniformFrameHasNoCentreAndAnEmptyLevelBelowThePeak) {
  TImgWord binned;
  const THistogramFigures f = MeasureCentreOf(UniformPicture(640, 480, 5000), TMeasureSettings{}, binned);
  EXPECT_FALSE(f.BlackFrame);
  EXPECT_EQ(f.MaxLevel, 19);
  EXPECT_EQ(f.PeakLevel, 19);
  EXPECT_EQ(f.BackgroundLevel, 18);
  EXPECT_DOUBLE_EQ(f.CentreX, 1.5);
  EXPECT_DOUBLE_EQ(f.CentreY, 1.5);
  EXPECT_EQ(f.MeanBright, 0);
}

TEST(MeasureCentre, BrightSquareCentreIsExact) {
  TImgWord frame = UniformPicture(320, 240, 1000);
  for (int y = 100; y <= 139; ++y) {
    for (int x = 100; x <= 139; ++x) frame.Pixels[y][x] = 40000;
  }
  TMeasureSettings fixed;
  fixed.Dynamic = false;
  fixed.Threshold = 20;
  TImgWord binned;
  const THistogramFigures f = MeasureCentreOf(frame, fixed, binned);
  EXPECT_DOUBLE_EQ(f.CentreX, 119.5);
  EXPECT_DOUBLE_EQ(f.CentreY, 119.5);
  EXPECT_DOUBLE_EQ(f.MeanBright, 40000);
  // The dynamic threshold finds the same disc on its own.
  const THistogramFigures d = MeasureCentreOf(frame, TMeasureSettings{}, binned);
  EXPECT_DOUBLE_EQ(d.CentreX, 119.5);
  EXPECT_EQ(d.MaxLevel, 156);
}

// Skies a planet is filmed on, in 8-bit levels before the disc is added.
enum class TSky { ClippedBlack, Noisy, DarkNoisy, ClippedWithBrightBorder, Vignetted };

const char* SkyName(TSky sky) {
  switch (sky) {
    case TSky::ClippedBlack: return "clipped black";
    case TSky::Noisy: return "noisy";
    case TSky::DarkNoisy: return "dark noisy";
    case TSky::ClippedWithBrightBorder: return "clipped black, bright border";
    case TSky::Vignetted: return "vignetted";
  }
  return "";
}

// A 640 × 480 frame: a banded, limb-darkened disc of radius 70, brighter on one side as a planet
// in phase, centred on (cx, cy), on the given sky.
TImgWord PlanetOnSky(TSky sky, double cx, double cy, uint32_t seed) {
  const int w = 640, h = 480;
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, 2);
  std::uniform_real_distribution<double> uniform(0, 1);
  TImgWord frame = UniformPicture(w, h, 0);
  const double R = 70;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double level = 0;
      switch (sky) {
        case TSky::ClippedBlack:
        case TSky::ClippedWithBrightBorder:
          // A few sky pixels escape the clipping, far fewer than 1 % of the frame.
          level = uniform(random) < 0.002 ? 1 + 2 * uniform(random) : 0;
          if (sky == TSky::ClippedWithBrightBorder && (x < 2 || y < 2 || x >= w - 2 || y >= h - 2)) level = 200;
          break;
        case TSky::Noisy:
          level = 14 + noise(random);
          break;
        case TSky::DarkNoisy:
          level = 4 + noise(random);
          break;
        case TSky::Vignetted: {
          const double u = (x - w / 2.0) / (w / 2.0), v = (y - h / 2.0) / (h / 2.0);
          level = 22 * std::max(0.0, 1 - 0.5 * (u * u + v * v)) + 0.5 * noise(random);
          break;
        }
      }
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy, r2 = (dx * dx + dy * dy) / (R * R);
      if (r2 < 1) {
        const double limb = 0.55 + 0.45 * std::sqrt(1 - r2);
        const double belts = 1 - 0.35 * std::exp(-std::pow((dy + 18) / 7, 2)) - 0.25 * std::exp(-std::pow((dy - 24) / 6, 2));
        level = std::max(level, 185 * limb * belts * (1 + 0.2 * dx / R));
      }
      frame.Pixels[y][x] = static_cast<uint16_t>(std::clamp(level, 0.0, 255.0) * 256);
    }
  }
  return frame;
}

// The dynamic threshold as it was found before level 0 could be the sky: the peak searched from
// level 1 whenever levels 1 … 10 hold at most 1 % of the frame.
int32_t ThresholdLeavingLevelZeroOut(const TImgWord& frame) {
  uint64_t low = 0;
  uint32_t hist[256] = {};
  const int bw = frame.Width / 4, bh = frame.Height / 4;
  for (int y = 0; y < bh * 4; ++y) {
    for (int x = 0; x < bw * 4; ++x) low += frame.Pixels[y][x] >= 256 && frame.Pixels[y][x] < 11 * 256;
  }
  TImgWord binned;
  MeasureCentreOf(frame, TMeasureSettings{}, binned);
  for (int y = 0; y < bh; ++y) {
    for (int x = 0; x < bw; ++x) ++hist[binned.Pixels[y][x] >> 8];
  }
  const int start = low <= static_cast<uint64_t>(frame.Width) * frame.Height / 100 ? 1 : 0;
  int peak = start;
  for (int c = start + 1; c <= 220; ++c) {
    if (hist[c] > hist[peak]) peak = c;
  }
  int half = 0;
  for (int c = peak - 1; c >= 0; --c) {
    half = peak - c;
    if (hist[c] * 2 < hist[peak]) break;
  }
  return peak + std::max(5, 2 * half);
}

TEST(MeasureCentre, FindsTheDiscOnEverySky) {
  const TSky skies[] = {TSky::ClippedBlack, TSky::Noisy, TSky::DarkNoisy, TSky::ClippedWithBrightBorder,
                        TSky::Vignetted};
  const std::pair<double, double> positions[] = {{320, 240}, {205.3, 310.8}, {95.5, 240}, {520, 120.2}};
  for (const TSky sky : skies) {
    uint32_t seed = 1;
    for (const auto& [cx, cy] : positions) {
      SCOPED_TRACE(std::string(SkyName(sky)) + " sky, disc at " + std::to_string(cx) + ", " + std::to_string(cy));
      const TImgWord frame = PlanetOnSky(sky, cx, cy, ++seed);
      TImgWord binned;
      const THistogramFigures f = MeasureCentreOf(frame, TMeasureSettings{}, binned);
      // The disc is brighter on its right, which moves its centre of brightness about 3 pixels that
      // way whatever the sky; a lost disc is tens of pixels off or at (1.5, 1.5).
      EXPECT_NEAR(f.CentreX - cx, 3.2, 1.0);
      EXPECT_NEAR(f.CentreY - cy, -0.3, 0.5);
      EXPECT_GT(f.DiscArea, 0.8 * 3.1416 * 70 * 70);
      EXPECT_EQ(f.EdgesTouched, 0u);
      EXPECT_FALSE(FillsFrame(f.ObjectArea, f.EdgesTouched, frame.Width, frame.Height)) << f.ObjectArea;
    }
  }
}

TEST(MeasureCentre, LeavingLevelZeroOutLosesTheDiscOnAClippedSky) {
  // The negative control: on the clipped sky the old threshold lies on the disc, and the centre
  // follows its brightest parts.
  const TImgWord frame = PlanetOnSky(TSky::ClippedBlack, 205.3, 310.8, 3);
  TMeasureSettings old;
  old.Dynamic = false;
  old.Threshold = ThresholdLeavingLevelZeroOut(frame);
  EXPECT_GT(old.Threshold, 60);
  TImgWord binned;
  const THistogramFigures f = MeasureCentreOf(frame, old, binned);
  EXPECT_GT(std::hypot(f.CentreX - 205.3, f.CentreY - 310.8), 5.0);
  EXPECT_LT(f.DiscArea, 0.6 * 3.1416 * 70 * 70);
  // On the noisy sky the old and the new threshold are one.
  const TImgWord noisy = PlanetOnSky(TSky::Noisy, 205.3, 310.8, 3);
  old.Threshold = ThresholdLeavingLevelZeroOut(noisy);
  const THistogramFigures o = MeasureCentreOf(noisy, old, binned);
  const THistogramFigures n = MeasureCentreOf(noisy, TMeasureSettings{}, binned);
  EXPECT_EQ(o.CentreX, n.CentreX);
  EXPECT_EQ(o.CentreY, n.CentreY);
}

TEST(MeasureCentre, ABlackBorderIsNotTakenForTheSky) {
  // A noisy sky above level 10 with a black band 60 pixels high along the top: the band is level 0,
  // but the sky holds more blocks than it, so the threshold stays above the sky.
  TImgWord frame = PlanetOnSky(TSky::Noisy, 320, 260, 5);
  for (int y = 0; y < 60; ++y) std::fill(frame.Pixels[y], frame.Pixels[y] + frame.Width, uint16_t{0});
  TImgWord binned;
  const THistogramFigures f = MeasureCentreOf(frame, TMeasureSettings{}, binned);
  EXPECT_NEAR(f.CentreX, 322, 2.0);
  EXPECT_NEAR(f.CentreY, 260, 1.5);
}

TEST(MeasureCentre, TellsAFrameFillingObjectFromADiscOnTheSky) {
  struct TCase {
    const char* Name;
    std::function<double(int x, int y)> Level;  // 8-bit level of frame pixel (x, y)
    uint32_t Edges;
    bool Fills;
  };
  const auto disc = [](int x, int y, double cx, double cy, double r) {
    return std::hypot(x + 0.5 - cx, y + 0.5 - cy) < r ? 160.0 : 0.0;
  };
  const TCase cases[] = {
      // The Moon but for its left part, textured from block to block.
      {"Moon on three edges", [](int x, int y) { return x < 200 ? 0.0 : 100 + (x / 4 * 7 + y / 4 * 13) % 60; },
       kEdgeTop | kEdgeRight | kEdgeBottom, true},
      // The Moon's limb across a corner, the rest of the frame its surface: two edges, most of the frame.
      {"Moon across a corner", [](int x, int y) { return x + y < 250 ? 0.0 : 90 + (x / 4 * 5 + y / 4 * 11) % 50; },
       kEdgeRight | kEdgeBottom | kEdgeLeft | kEdgeTop, true},
      // A small disc on a sky that vignetting brightens towards the middle.
      {"small disc, vignetted sky",
       [&](int x, int y) {
         const double u = (x - 320.0) / 320, v = (y - 240.0) / 240;
         return std::max(disc(x, y, 250, 200, 15), 5 + 25 * std::max(0.0, 1 - 0.5 * (u * u + v * v)));
       },
       0, false},
      // A large planet running off the right edge.
      {"planet off an edge", [&](int x, int y) { return disc(x, y, 600, 240, 150); }, kEdgeRight, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TImgWord frame = UniformPicture(640, 480, 0);
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) frame.Pixels[y][x] = static_cast<uint16_t>(c.Level(x, y) * 256);
    }
    TImgWord binned;
    const THistogramFigures f = MeasureCentreOf(frame, TMeasureSettings{}, binned);
    EXPECT_EQ(f.EdgesTouched, c.Edges);
    EXPECT_EQ(FillsFrame(f.ObjectArea, f.EdgesTouched, 640, 480), c.Fills) << f.ObjectArea;
  }
  TImgWord binned;
  const THistogramFigures moon = MeasureCentreOf(
      [] {
        TImgWord frame = UniformPicture(640, 480, 0);
        for (int y = 0; y < 480; ++y) {
          for (int x = 200; x < 640; ++x) frame.Pixels[y][x] = static_cast<uint16_t>((100 + (x / 4 * 7 + y / 4 * 13) % 60) * 256);
        }
        return frame;
      }(),
      TMeasureSettings{}, binned);
  EXPECT_NEAR(moon.ObjectArea, 440 * (480 - 8), 440 * 16);
  // Nothing above the threshold: no disc.
  EXPECT_EQ(MeasureCentreOf(UniformPicture(640, 480, 5000), TMeasureSettings{}, binned).DiscArea, 0);
}

TEST(MeasureCentre, BlackFrameAndBackgroundOnlyInPlanetMode) {
  TImgWord binned;
  const THistogramFigures black = MeasureCentreOf(UniformPicture(64, 64, 100), TMeasureSettings{}, binned);
  EXPECT_TRUE(black.BlackFrame);
  EXPECT_EQ(black.MaxLevel, 0);
  TMeasureSettings surface;
  surface.PlanetMode = false;
  EXPECT_EQ(MeasureCentreOf(UniformPicture(64, 64, 5000), surface, binned).BackgroundLevel, 0);
}

TEST(MeasureCentre, BlockMeansRoundHalfToEven) {
  TImgWord frame = UniformPicture(8, 4, 0);
  // Block 0 sums to 16 × 2 + 8 = 40 → 2.5 → 2; block 1 sums to 16 × 3 + 8 = 56 → 3.5 → 4.
  frame.Pixels.Fill(2);
  for (int x = 4; x < 8; ++x) {
    for (int y = 0; y < 4; ++y) frame.Pixels[y][x] = 3;
  }
  frame.Pixels[0][0] += 8;
  frame.Pixels[0][4] += 8;
  TImgWord binned;
  MeasureCentreOf(frame, TMeasureSettings{}, binned);
  EXPECT_EQ(binned.Pixels[0][0], 2);
  EXPECT_EQ(binned.Pixels[0][1], 4);
}

TEST(CutCrop, MarksMissingDataAndAddsOne) {
  TImgWord frame = UniformPicture(1000, 300, 7);
  frame.Pixels[150][0] = 0;
  frame.Pixels[150][1] = 65535;
  frame.Exposure = 0.5f;
  TImgWord crop;
  // Centre 10 pixels from the left border, crop 400 wide: the first 190 columns are off the frame.
  CutCropFrom(frame, 10, 150, 400, 200, TCropNormalisation{}, crop);
  EXPECT_EQ(crop.Width, 400);
  EXPECT_EQ(crop.Exposure, 0.5f);
  EXPECT_EQ(crop.Pixels[100][189], 0);
  EXPECT_EQ(crop.Pixels[100][190], 1);      // a black frame pixel is data: 0 + 1
  EXPECT_EQ(crop.Pixels[100][191], 65535);  // capped
  EXPECT_EQ(crop.Pixels[100][192], 8);
  // Rows above the frame are missing too.
  CutCropFrom(frame, 500, 20, 400, 200, TCropNormalisation{}, crop);
  EXPECT_EQ(crop.Pixels[79][200], 0);
  EXPECT_EQ(crop.Pixels[80][200], 8);
}

TEST(CutCrop, OffsetMovesTheWindowRight) {
  TImgWord frame;
  SetImgWordSize(frame, 200, 100, false);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) frame.Pixels[y][x] = static_cast<uint16_t>(x);
  }
  TImgWord plain, offset;
  CutCropFrom(frame, 100, 50, 64, 32, TCropNormalisation{}, plain);
  CutCropFrom(frame, 100 + 16, 50, 64, 32, TCropNormalisation{}, offset);
  EXPECT_EQ(plain.Pixels[0][0], 100 - 32 + 1);
  EXPECT_EQ(offset.Pixels[0][0], plain.Pixels[0][16]);
}

TEST(CutCrop, BrightnessNormalisationMovesBackgroundAndPeak) {
  TImgWord frame = UniformPicture(16, 16, 0);
  frame.Pixels[8][8] = 10 * 257 - 1;  // crop value exactly 10 × 257: the background
  frame.Pixels[8][9] = 60000;
  TCropNormalisation n{true, 10, 200};
  TImgWord crop;
  CutCropFrom(frame, 8, 8, 16, 16, n, crop);
  EXPECT_EQ(crop.Pixels[0][0], 1);   // 1 − 2570 clamps to 1
  EXPECT_EQ(crop.Pixels[8][8], 1);   // background → 0 → at least 1
  EXPECT_EQ(crop.Pixels[8][9], RoundHalfEven((60001.0 - 2570.0) / (1.2 * 200 / 255)));
  // No peak level: everything above the background becomes full scale, nothing faults.
  TCropNormalisation zero{true, 10, 0};
  CutCropFrom(frame, 8, 8, 16, 16, zero, crop);
  EXPECT_EQ(crop.Pixels[8][9], 65535);
  EXPECT_EQ(crop.Pixels[8][8], 1);
}

// A stored 8-bit frame and its widened copy: a dim sky with levels 1 … 10, a bright disc, and a
// few full-scale samples.
struct TStoredFrame {
  std::vector<uint8_t> Samples;
  TByteFrame Bytes;
  TImgWord Widened;
};

TStoredFrame StoredFrame(int w, int h, int shift, std::mt19937& random) {
  TStoredFrame f;
  f.Samples.resize(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int dx = x - w / 3, dy = y - h / 2;
      const bool disc = dx * dx + dy * dy < (h / 4) * (h / 4);
      f.Samples[static_cast<std::size_t>(y) * w + x] =
          static_cast<uint8_t>(disc ? 120 + random() % 136 : random() % (shift == 8 ? 14 : 256));
    }
  }
  f.Samples[5] = 255;
  f.Bytes = TByteFrame{w, h, shift, f.Samples.data()};
  SetImgWordSize(f.Widened, w, h, false);
  for (std::size_t i = 0; i < f.Samples.size(); ++i) {
    f.Widened.Pixels.Data()[i] = static_cast<uint16_t>(f.Samples[i] << shift);
  }
  return f;
}

// Stored 8-bit frames are measured and cut without being widened first: every figure, binned
// pixel and crop pixel must be what the widened frame gives, at every shift a reader may use.
TEST(StoredBytes, GiveTheFiguresAndCropsOfTheWidenedFrame) {
  std::mt19937 random(7);
  for (int shift = 0; shift <= 8; ++shift) {
    // 250 columns make 62 blocks: the widest kernels do 48, the AVX2 kernel 8, the plain loop 6.
    for (const auto& [w, h] : {std::pair{640, 480}, std::pair{203, 97}, std::pair{250, 97}}) {
      const TStoredFrame stored = StoredFrame(w, h, shift, random);
      const TByteFrame& bytes = stored.Bytes;
      const TImgWord& widened = stored.Widened;
      for (const bool dynamic : {true, false}) {
        ForEachKernelWidth([&](const char* kernels) {
          TMeasureSettings m;
          m.Dynamic = dynamic;
          TImgWord fromBytes, fromWords;
          const THistogramFigures a = MeasureCentreOf(bytes, m, fromBytes),
                                  b = MeasureCentreOf(widened, m, fromWords);
          SCOPED_TRACE(testing::Message() << "shift " << shift << ", " << w << " x " << h << ", dynamic "
                                          << dynamic << ", " << kernels);
          EXPECT_EQ(a.BlackFrame, b.BlackFrame);
          EXPECT_EQ(a.MaxLevel, b.MaxLevel);
          EXPECT_EQ(a.PeakLevel, b.PeakLevel);
          EXPECT_EQ(a.BackgroundLevel, b.BackgroundLevel);
          EXPECT_EQ(a.MeanBright, b.MeanBright);
          EXPECT_EQ(a.CentreX, b.CentreX);
          EXPECT_EQ(a.CentreY, b.CentreY);
          ASSERT_EQ(fromBytes.Pixels.Size(), fromWords.Pixels.Size());
          EXPECT_TRUE(std::equal(fromBytes.Pixels.Data(), fromBytes.Pixels.Data() + fromBytes.Pixels.Size(),
                                 fromWords.Pixels.Data()));
        });
      }
      // Crops partly off every edge, and inside, with and without normalisation.
      for (const auto& [cx, cy] : {std::pair{w / 2, h / 2}, std::pair{3, 2}, std::pair{w - 2, h - 1}}) {
        for (const bool normalise : {false, true}) {
          const TCropNormalisation n{normalise, 3, 180};
          TImgWord fromBytes, fromWords;
          CutCropFrom(bytes, cx, cy, w / 2 + 3, h / 2 + 1, n, fromBytes);
          CutCropFrom(widened, cx, cy, w / 2 + 3, h / 2 + 1, n, fromWords);
          ASSERT_EQ(fromBytes.Pixels.Size(), fromWords.Pixels.Size());
          EXPECT_TRUE(std::equal(fromBytes.Pixels.Data(), fromBytes.Pixels.Data() + fromBytes.Pixels.Size(),
                                 fromWords.Pixels.Data()))
              << "shift " << shift << ", crop at " << cx << ", " << cy << ", normalised " << normalise;
        }
      }
    }
  }
}

// A crop cut from bands of stored rows read one after the other must be the crop cut from the
// whole frame, wherever it lies: inside, off every edge, or wholly off the frame, and whether it is
// written past the caches or not, by every kernel. No row is read twice, every band starts where
// the last one ended, and none starts past the crop's last row.
TEST(StoredBytes, CutABandAtATimeGiveTheWholeFramesCrop) {
  std::mt19937 random(3);
  // 203 columns: the crop's rows are 208 bytes apart, so most start off the streamed stores' lines.
  const int w = 203, h = 97;
  const TStoredFrame stored = StoredFrame(w, h, 8, random);
  const int cw = w / 2 + 3, ch = h / 2 + 1;
  for (const auto& [cx, cy] :
       {std::pair{w / 2, h / 2}, std::pair{3, 2}, std::pair{w - 2, h - 1}, std::pair{w / 2, -ch},
        std::pair{w / 2, h + ch}, std::pair{-cw, h / 2}, std::pair{w / 2, 5}}) {
    TImgWord whole;
    CutCropFrom(stored.Bytes, cx, cy, cw, ch, TCropNormalisation{}, whole);
    for (const int bandRows : {1, 7, 64, h + 5}) {
      for (const bool pastCaches : {false, true}) {
        ForEachKernelWidth([&](const char* kernels) {
          std::vector<std::pair<int, int>> reads;
          TImgWord banded;
          banded.Pixels.ReshapeForOverwrite(ch, cw);
          banded.Pixels.Fill(4321);  // an earlier crop of the same shape
          CutCropFromBands(
              cx, cy, cw, ch, bandRows, pastCaches,
              [&](int32_t first, int32_t count) {
                const int top = std::clamp(first, 0, h);
                reads.emplace_back(top, std::min(first + count, h));
                return TByteFrame{w, h, 8, stored.Samples.data() + static_cast<std::size_t>(top) * w, top};
              },
              banded);
          SCOPED_TRACE(testing::Message() << "crop at " << cx << ", " << cy << ", bands of " << bandRows
                                          << ", past the caches " << pastCaches << ", " << kernels);
          ASSERT_EQ(banded.Width, cw);
          ASSERT_EQ(banded.Height, ch);
          EXPECT_TRUE(std::equal(whole.Pixels.Data(), whole.Pixels.Data() + whole.Pixels.Size(),
                                 banded.Pixels.Data()));
          ASSERT_FALSE(reads.empty());
          EXPECT_LE(reads.front().first, std::max(cy - ch / 2, 0));
          for (std::size_t k = 1; k < reads.size(); ++k) {
            EXPECT_EQ(reads[k].first, reads[k - 1].second);
            EXPECT_LT(reads[k].first, cy - ch / 2 + ch);
          }
        });
      }
    }
  }
}

// Whether levels 1 … 10 hold more than 1 % of the pixels decides where the histogram's peak may
// lie, so every kernel must count them exactly. The low pixels lie in every kernel's columns, and take the first and
// last low values; pixels just outside the low levels lie beside them and must not count.
TEST(MeasureCentre, CountsTheLowLevelsExactlyAtOnePercent) {
  const int w = 250, h = 100;  // 62 blocks a row: 48 for the widest kernels, 8 for AVX2, 6 plain
  struct TCase {
    const char* Name;
    bool Stored;  // 8-bit samples at shift 8, else 16-bit pixels
    uint16_t Dim;
    std::vector<uint16_t> Low, NotLow;
  };
  const TCase cases[] = {{"stored samples", true, 5, {1, 10, 5}, {11}},
                         {"16-bit pixels", false, 1280, {256, 2815, 1280}, {255, 2816}}};
  for (const TCase& c : cases) {
    for (const int extra : {0, 1}) {
      std::vector<uint16_t> pixels(static_cast<std::size_t>(w) * h, 0);
      const auto set = [&](int x, int y, uint16_t v) { pixels[static_cast<std::size_t>(y) * w + x] = v; };
      for (int y = 60; y < 80; ++y) {
        for (int x = 100; x < 140; ++x) {
          set(x, y, static_cast<uint16_t>((150 + (x * 7 + y) % 100) * (c.Stored ? 1 : 256)));
        }
      }
      // 15 whole dim blocks (240 pixels) and 10 single low pixels in black blocks: 250 = 1 %.
      for (int b = 0; b < 15; ++b) {
        const int bx = (b * 13) % 62, by = 2 + b;
        for (int dy = 0; dy < 4; ++dy) {
          for (int dx = 0; dx < 4; ++dx) set(bx * 4 + dx, by * 4 + dy, c.Dim);
        }
      }
      for (int i = 0; i < 10 + extra; ++i) set(4 * (61 - i * 3) + i % 4, 90 + i % 8, c.Low[i % c.Low.size()]);
      for (int i = 0; i < 20; ++i) {
        set(4 * (61 - i * 3) + (i + 2) % 4, 84 + i % 4, c.NotLow[i % c.NotLow.size()]);
      }
      std::vector<uint8_t> samples(pixels.begin(), pixels.end());
      const TByteFrame bytes{w, h, 8, samples.data()};
      TImgWord words;
      SetImgWordSize(words, w, h, false);
      for (std::size_t i = 0; i < pixels.size(); ++i) {
        words.Pixels.Data()[i] = static_cast<uint16_t>(c.Stored ? pixels[i] << 8 : pixels[i]);
      }
      TImgWord binned;
      const auto measure = [&] {
        return c.Stored ? MeasureCentreOf(bytes, TMeasureSettings{}, binned)
                        : MeasureCentreOf(words, TMeasureSettings{}, binned);
      };
      ForEachKernelWidth([&](const char* kernels) {
        SCOPED_TRACE(testing::Message() << c.Name << ", " << kernels << ", extra " << extra);
        const THistogramFigures f = measure();
        EXPECT_EQ(f.LowLevelPixels, 250u + extra);
        EXPECT_GT(f.CentreX, 100);
      });
    }
  }
}

// The widest kernels turn the block sums of stored samples into block values their own way: for
// every sum a block of 2, 3 or 4 can have, at every shift, the values must be those of the cut
// crop. The first block row holds every sum in turn, the second the same sums backwards, so a
// wrong value changes the column and row sums.
TEST(StoredBytes, GiveTheBlockValuesOfTheCutCropForEverySum) {
  for (const int a : {2, 3, 4}) {
    const int blocks = 255 * a * a + 1, w = a * blocks + 2 * a, h = 2 * a + 2;
    std::vector<uint8_t> samples(static_cast<std::size_t>(w) * h, 7);
    for (int row = 0; row < 2; ++row) {
      for (int b = 0; b < blocks; ++b) {
        int left = row == 0 ? b : blocks - 1 - b;  // the block's sum
        for (int dy = 0; dy < a; ++dy) {
          for (int dx = 0; dx < a; ++dx) {
            const int v = std::min(left, 255);
            samples[static_cast<std::size_t>(1 + row * a + dy) * w + a + b * a + dx] =
                static_cast<uint8_t>(v);
            left -= v;
          }
        }
      }
    }
    for (int shift = 0; shift <= 8; ++shift) {
      const TByteFrame bytes{w, h, shift, samples.data()};
      TGradientSettings g;
      g.BlockSize = a;
      g.MapStep = MapStepFor(a);
      const int32_t cx = a + a * blocks / 2, cy = 1 + a;
      TImgWord crop;
      CutCropFrom(bytes, cx, cy, a * blocks, 2 * a, TCropNormalisation{}, crop);
      TContrastImg fromCrop, uncut;
      const double expected = GradientEstimateOf(crop, g, fromCrop);
      const double q = GradientEstimateOf(UncutCropOf(bytes, cx, cy, a * blocks, 2 * a), g, uncut);
      SCOPED_TRACE(testing::Message() << "block " << a << ", shift " << shift);
      EXPECT_EQ(q, expected);
      EXPECT_EQ(fromCrop.ColumnSums, uncut.ColumnSums);
      EXPECT_EQ(fromCrop.RowSums, uncut.RowSums);
    }
  }
}

// A crop that is dropped at once is rated from the frame it would be cut from: the quality, the map
// and the sums must be those of the cut crop, bit for bit, wherever the crop lies, from stored
// 8-bit samples and from 16-bit pixels (whose crop values stop at 65535).
TEST(UncutCrops, GiveTheQualityAndMapOfTheCutCrop) {
  std::mt19937 random(11);
  struct TCase {
    const char* Name;
    bool Transparency, Diagonal, OnlyHorizontal;
  };
  const TCase cases[] = {{"plain", false, false, false},
                         {"transparency", true, false, false},
                         {"diagonal", false, true, false},
                         {"only horizontal", false, false, true}};
  for (const int shift : {0, 5, 8}) {
    const TStoredFrame stored = StoredFrame(203, 97, shift, random);
    TImgWord words = stored.Widened;
    for (int i = 0; i < 400; ++i) words.Pixels[random() % 97][random() % 203] = i % 2 == 0 ? 65535 : 0;
    for (const auto& [cx, cy] :
         {std::pair{101, 48}, std::pair{3, 2}, std::pair{200, 96}, std::pair{150, 10}}) {
      for (const int block : {2, 3, 4, 5, 8}) {
        for (const TCase& c : cases) {
          SCOPED_TRACE(testing::Message() << "shift " << shift << ", crop at " << cx << ", " << cy
                                          << ", block " << block << ", " << c.Name);
          TGradientSettings g;
          g.BlockSize = block;
          g.MapStep = MapStepFor(block);
          g.TransparencyRecovery = c.Transparency;
          g.Diagonal = c.Diagonal;
          g.OnlyHorizontal = c.OnlyHorizontal;
          g.BackgroundLevel = 4;
          g.MeanBright = 150 * 256;
          const int32_t width = 120, height = 64;
          const auto same = [&](const auto& frame) {
            TImgWord crop;
            CutCropFrom(frame, cx, cy, width, height, TCropNormalisation{}, crop);
            TContrastImg fromCrop, uncut;
            const double a = GradientEstimateOf(crop, g, fromCrop);
            const double b = GradientEstimateOf(UncutCropOf(frame, cx, cy, width, height), g, uncut);
            EXPECT_EQ(a, b);
            ASSERT_EQ(fromCrop.Rows, uncut.Rows);
            ASSERT_EQ(fromCrop.Cols, uncut.Cols);
            EXPECT_EQ(
                0, std::memcmp(fromCrop.Map.Data(), uncut.Map.Data(), fromCrop.Map.Size() * sizeof(float)));
            EXPECT_EQ(fromCrop.ColumnSums, uncut.ColumnSums);
            EXPECT_EQ(fromCrop.RowSums, uncut.RowSums);
          };
          ForEachKernelWidth([&](const char* kernels) {
            SCOPED_TRACE(kernels);
            same(stored.Bytes);
          });
          same(words);
        }
      }
    }
  }
}

}  // namespace
