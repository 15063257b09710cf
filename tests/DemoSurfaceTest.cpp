// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the lunar surface demo: its scene, its drift and coordinates, and the scoring of its stacks.
#include "demo/DemoSurface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "StackScore.h"
#include "TestFiles.h"

namespace {

// 16-bit samples: black level 8/255 of full scale, a truth of 1 at 0.85 of it.
constexpr float kBlack = 2056.0f;
constexpr float kGain = 0.85f * 65535.0f;

TDemoSurfaceOptions Small() {
  TDemoSurfaceOptions o;
  o.Frames = 6;
  o.Width = 160;
  o.Height = 120;
  o.PixelDepth = 16;
  o.DriftX = 12;
  o.DriftY = -8;
  return o;
}

// The recording's frames in truth units (black removed, gain undone).
std::vector<TGrayImage> ReadFrames(const std::string& path) {
  std::vector<TGrayImage> frames = ReadRecordingFrames(path);
  for (TGrayImage& frame : frames) {
    for (float& v : frame.Pixels) v = (v - kBlack) / kGain;
  }
  return frames;
}

// The truth's pixels (x0 … x0 + w − 1, y0 … y0 + h − 1), scaled to stack levels.
TGrayImage Cut(const TGrayImage& truth, int x0, int y0, int w, int h) {
  TGrayImage cut{w, h, {}};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      cut.Pixels.push_back(1000.0f + 40000.0f * truth.Pixels[static_cast<std::size_t>(y + y0) * truth.Width + x + x0]);
    }
  }
  return cut;
}

TEST(DemoSurface, TheSceneHasDetailInEveryBlockAndDarkerAndBrighterRegions) {
  TDemoSurfaceOptions o = Small();
  o.Width = 480;
  o.Height = 360;
  const TGrayImage truth = DemoSurfaceTruthImage(o);
  ASSERT_EQ(truth.Pixels.size(), static_cast<std::size_t>(truth.Width) * truth.Height);
  EXPECT_GE(*std::min_element(truth.Pixels.begin(), truth.Pixels.end()), 0.0f);
  EXPECT_LE(*std::max_element(truth.Pixels.begin(), truth.Pixels.end()), 1.0f);
  // Every 32 × 32 block has something to align on; the blocks' means differ (maria and highlands).
  double darkest = 1, brightest = 0, leastDetail = 1;
  for (int by = 0; by + 32 <= truth.Height; by += 32) {
    for (int bx = 0; bx + 32 <= truth.Width; bx += 32) {
      double sum = 0, squares = 0;
      for (int y = by; y < by + 32; ++y) {
        for (int x = bx; x < bx + 32; ++x) {
          const double v = truth.Pixels[static_cast<std::size_t>(y) * truth.Width + x];
          sum += v, squares += v * v;
        }
      }
      const double mean = sum / 1024, sd = std::sqrt(std::max(0.0, squares / 1024 - mean * mean));
      leastDetail = std::min(leastDetail, sd);
      darkest = std::min(darkest, mean);
      brightest = std::max(brightest, mean);
    }
  }
  EXPECT_GT(leastDetail, 0.02);
  EXPECT_GT(brightest - darkest, 0.1);
}

TEST(DemoSurface, AFinerTruthSharesTheFramesCoordinates) {
  const TDemoSurfaceOptions o = Small();
  const int m = DemoSurfaceMargin(o);
  const std::vector<float> coarse = DemoSurfaceTruth(o, 1.0), fine = DemoSurfaceTruth(o, 3.0);
  const int w = o.Width + 2 * m, fw = static_cast<int>(std::lround(w * 3.0));
  // Pixel (i, j) at scale 1 and pixel (3i + 1, 3j + 1) at scale 3 are the same scene point.
  for (int j = m; j < m + o.Height; j += 7) {
    for (int i = m; i < m + o.Width; i += 5) {
      ASSERT_FLOAT_EQ(coarse[static_cast<std::size_t>(j) * w + i],
                      fine[static_cast<std::size_t>(3 * j + 1) * fw + 3 * i + 1]);
    }
  }
}

// Without jitter, blur, local seeing and noise, frame k is the truth moved by the drift so far:
// frame pixel (x, y) = the truth sampled bilinearly at (x − ShiftX + M, y − ShiftY + M).
TEST(DemoSurface, AStillFrameIsTheTruthMovedByTheDriftSoFar) {
  TDemoSurfaceOptions o = Small();
  o.Jitter = 0;
  o.BlurMin = o.BlurMax = 0;
  o.LocalSeeing = false;
  o.NoiseSigma = 0;
  o.DriftX = 7.5;
  o.DriftY = -4.25;
  TTempDir dir;
  const std::vector<TDemoFrameTruth> truths = WriteDemoSurfaceRecording(dir.File("still.ser"), o);
  const std::vector<TGrayImage> frames = ReadFrames(dir.File("still.ser"));
  ASSERT_EQ(frames.size(), 6u);
  const TGrayImage truth = DemoSurfaceTruthImage(o);
  const int m = DemoSurfaceMargin(o);
  for (int k : {0, 2, 5}) {
    const double shiftX = o.DriftX * k / 5.0, shiftY = o.DriftY * k / 5.0;
    EXPECT_NEAR(truths[k].ShiftX, shiftX, 1e-9);
    EXPECT_NEAR(truths[k].ShiftY, shiftY, 1e-9);
    double worst = 0;
    for (int y = 0; y < o.Height; ++y) {
      for (int x = 0; x < o.Width; ++x) {
        const double u = x - shiftX + m, v = y - shiftY + m;
        const int iu = static_cast<int>(std::floor(u)), iv = static_cast<int>(std::floor(v));
        const double fu = u - iu, fv = v - iv;
        const float* t = &truth.Pixels[static_cast<std::size_t>(iv) * truth.Width + iu];
        const double expected =
            (t[0] * (1 - fu) + t[1] * fu) * (1 - fv) + (t[truth.Width] * (1 - fu) + t[truth.Width + 1] * fu) * fv;
        worst = std::max(worst, std::fabs(frames[k].Pixels[static_cast<std::size_t>(y) * o.Width + x] - expected));
      }
    }
    EXPECT_LT(worst, 2e-4) << "frame " << k;
  }
}

struct TDriftCase {
  const char* Name;
  double DriftX, DriftY;
};

void PrintTo(const TDriftCase& c, std::ostream* os) { *os << c.Name; }

class SurfaceDrift : public testing::TestWithParam<TDriftCase> {};

// With seeing and noise on (but no jitter), registering the first and the last frame against the
// truth finds each frame's known shift, and the two differ by the whole drift.
TEST_P(SurfaceDrift, TheFirstAndLastFramesAreTheDriftApart) {
  TDemoSurfaceOptions o = Small();
  o.Jitter = 0;
  o.DriftX = GetParam().DriftX;
  o.DriftY = GetParam().DriftY;
  o.BlurMax = 1.5;
  TTempDir dir;
  const std::vector<TDemoFrameTruth> truths = WriteDemoSurfaceRecording(dir.File("drift.ser"), o);
  const std::vector<TGrayImage> frames = ReadFrames(dir.File("drift.ser"));
  ASSERT_EQ(frames.size(), 6u);
  const TGrayImage truth = DemoSurfaceTruthImage(o);
  const TSurfaceScore first = ScoreSurfaceStack(frames.front(), truth, DemoSurfaceMargin(o), SurfaceSearchRange(o));
  const TSurfaceScore last = ScoreSurfaceStack(frames.back(), truth, DemoSurfaceMargin(o), SurfaceSearchRange(o));
  // The local warp moves a single frame's content by a few tenths of a pixel on average.
  EXPECT_NEAR(first.ShiftX, truths.front().ShiftX, 0.5);
  EXPECT_NEAR(first.ShiftY, truths.front().ShiftY, 0.5);
  EXPECT_NEAR(last.ShiftX - first.ShiftX, o.DriftX, 0.7);
  EXPECT_NEAR(last.ShiftY - first.ShiftY, o.DriftY, 0.7);
}

INSTANTIATE_TEST_SUITE_P(Cases, SurfaceDrift,
                         testing::Values(TDriftCase{"RightAndUp", 30, -20}, TDriftCase{"LeftAndDown", -17.5, 9}),
                         [](const testing::TestParamInfo<TDriftCase>& info) { return info.param.Name; });

struct TCutCase {
  const char* Name;
  int X0, Y0, Width, Height;
  double Sigma;
};

void PrintTo(const TCutCase& c, std::ostream* os) { *os << c.Name; }

class SurfaceScoreReads : public testing::TestWithParam<TCutCase> {};

// A piece of the truth, cut anywhere within the search range and blurred or not, scores its blur
// and the shift its cut implies (stack pixel (x, y) = truth pixel (x + X0, y + Y0) = scene point
// (x + X0 − M, y + Y0 − M)).
TEST_P(SurfaceScoreReads, TheBlurAndTheShiftOfACutOfTheTruth) {
  const TCutCase& c = GetParam();
  const TDemoSurfaceOptions o = Small();
  const int m = DemoSurfaceMargin(o);
  TGrayImage truth = DemoSurfaceTruthImage(o);
  std::vector<float> blurred = truth.Pixels;
  DemoBlur(blurred, truth.Width, truth.Height, c.Sigma);
  const TGrayImage stack = Cut({truth.Width, truth.Height, blurred}, m + c.X0, m + c.Y0, c.Width, c.Height);
  const TSurfaceScore s = ScoreSurfaceStack(stack, truth, m, SurfaceSearchRange(o));
  EXPECT_NEAR(s.Sigma, c.Sigma, 0.1);
  EXPECT_NEAR(s.ShiftX, -c.X0, 0.05);
  EXPECT_NEAR(s.ShiftY, -c.Y0, 0.05);
  EXPECT_GT(s.Psnr, 35);
  EXPECT_EQ(s.BlackFraction, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SurfaceScoreReads,
                         testing::Values(TCutCase{"SharpWholeFrame", 0, 0, 160, 120, 0.0},
                                         TCutCase{"SharpSmallerPieceOffset", 13, -9, 130, 100, 0.0},
                                         TCutCase{"BlurredFarCorner", -40, 30, 140, 90, 1.5},
                                         TCutCase{"VeryBlurred", 5, 5, 150, 110, 2.5}),
                         [](const testing::TestParamInfo<TCutCase>& info) { return info.param.Name; });

TEST(SurfaceScore, ReportsBlackRowsAndColumnsAndStillReadsTheRest) {
  const TDemoSurfaceOptions o = Small();
  const int m = DemoSurfaceMargin(o);
  const TGrayImage truth = DemoSurfaceTruthImage(o);
  TGrayImage stack = Cut(truth, m + 6, m + 4, 150, 100);
  for (int x = 0; x < stack.Width; ++x) {  // two black rows inside, one at the bottom
    for (int y : {40, 41, 99}) stack.Pixels[static_cast<std::size_t>(y) * stack.Width + x] = 0;
  }
  for (int y = 0; y < stack.Height; ++y) stack.Pixels[static_cast<std::size_t>(y) * stack.Width + 70] = 0;
  const TSurfaceScore s = ScoreSurfaceStack(stack, truth, m, SurfaceSearchRange(o));
  EXPECT_NEAR(s.BlackFraction, (3.0 * 150 + 100 - 3) / (150.0 * 100), 1e-9);
  EXPECT_NEAR(s.Sigma, 0.0, 0.1);
  EXPECT_NEAR(s.ShiftX, -6, 0.05);
  EXPECT_NEAR(s.ShiftY, -4, 0.05);
}

// The field every frame shows: inside it a black row, a black column and a black pixel are counted;
// the black border outside it is not.
TEST(SurfaceScore, CountsTheBlackInsideTheFieldEveryFrameShows) {
  TDemoSurfaceOptions o = Small();
  o.Frames = 12;
  o.LocalSeeing = false;
  const int m = DemoSurfaceMargin(o);
  // Stack pixel (x, y) shows scene point (x − 10, y − 10): the field lies well inside the stack.
  TGrayImage stack = Cut(DemoSurfaceTruthImage(o), m - 10, m - 10, o.Width + 20, o.Height + 20);
  TSurfaceScore at;
  at.ShiftX = at.ShiftY = 10;
  double minX = 1e9, maxX = -1e9;
  for (const TDemoFrameSeeing& s : DemoSurfaceSeeing(o)) {
    minX = std::min(minX, s.Global.ShiftX);
    maxX = std::max(maxX, s.Global.ShiftX);
  }
  const TCommonField clean = SurfaceCommonField(stack, at, o);
  EXPECT_EQ(clean.Left, static_cast<int>(std::ceil(10 - minX)));
  EXPECT_EQ(clean.Right, static_cast<int>(std::floor(10 + o.Width - 1 - maxX)));
  ASSERT_GT(clean.Left, 0);
  ASSERT_LT(clean.Top, clean.Bottom);
  EXPECT_EQ(clean.BlackPixels, 0);
  auto black = [&](int x, int y) { stack.Pixels[static_cast<std::size_t>(y) * stack.Width + x] = 0; };
  for (int y = 0; y < stack.Height; ++y) black(0, y), black(clean.Left + 5, y);  // outside, and inside
  for (int x = 0; x < stack.Width; ++x) black(x, clean.Top + 3);
  black(clean.Left + 9, clean.Top + 9);
  const TCommonField f = SurfaceCommonField(stack, at, o);
  const int w = f.Right - f.Left + 1, h = f.Bottom - f.Top + 1;
  EXPECT_EQ(f.BlackColumns, 1);
  EXPECT_EQ(f.BlackRows, 1);
  EXPECT_EQ(f.BlackPixels, h + w - 1 + 1);
}

// The whole-frame baseline lies where it says and is sharper with the best frames than with all.
TEST(SurfaceBaseline, IsCroppedToTheSharedAreaAndScoresTheShiftItReports) {
  TDemoSurfaceOptions o = Small();
  o.Frames = 12;
  o.LocalSeeing = false;
  TTempDir dir;
  const std::vector<TDemoFrameTruth> truths = WriteDemoSurfaceRecording(dir.File("base.ser"), o);
  int shiftX = 0, shiftY = 0;
  const TGrayImage best = SurfaceBaselineStack(dir.File("base.ser"), o, 3, 0, shiftX, shiftY);
  EXPECT_LT(best.Width, o.Width);
  EXPECT_LT(best.Height, o.Height);
  const TGrayImage truth = DemoSurfaceTruthImage(o);
  const TSurfaceScore s = ScoreSurfaceStack(best, truth, DemoSurfaceMargin(o), SurfaceSearchRange(o));
  EXPECT_NEAR(s.ShiftX, shiftX, 0.15);
  EXPECT_NEAR(s.ShiftY, shiftY, 0.15);
  EXPECT_EQ(s.BlackFraction, 0.0);
  int allX = 0, allY = 0;
  const TGrayImage all = SurfaceBaselineStack(dir.File("base.ser"), o, 12, 0, allX, allY);
  EXPECT_LT(s.Sigma, ScoreSurfaceStack(all, truth, DemoSurfaceMargin(o), SurfaceSearchRange(o)).Sigma - 0.2);
}

}  // namespace
