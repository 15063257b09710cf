// SPDX-License-Identifier: GPL-3.0-or-later
// Surface stabilisation: the anchor found at known shifts, lost beyond the search, and the output
// sizes that follow from the shifts.
#include "analysis/SurfaceStabilisation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "TestFiles.h"
#include "TestImages.h"
#include "analysis/PlanetStabilisation.h"
#include "app/ProcessingDriver.h"
#include "input/SerWriter.h"

namespace {

// A surface full of detail at several scales, defined everywhere, so that a frame can show it
// moved by any fraction of a pixel.
// Craters at irregular places keep a moved copy from matching the pattern one period away.
double Surface(double x, double y) {
  static const struct {
    double X, Y, R, Depth;
  } kCraters[] = {{40, 50, 14, 9000}, {150, 30, 9, -7000}, {260, 70, 20, 8000}, {90, 160, 11, -9000},
                  {210, 190, 16, 7000}, {300, 200, 8, -6000}, {20, 220, 12, 8000}, {180, 110, 7, -8000},
                  {120, 90, 5, 9000}, {240, 140, 6, -7000}, {165, 125, 6, 8000}, {140, 105, 4, -9000},
                  {195, 135, 5, 7000}, {130, 140, 7, -6000}, {175, 95, 4, 9000}, {60, 120, 10, -8000}};
  double v = 20000 + 4000 * std::sin(x / 37.0 + 0.3) * std::cos(y / 53.0) + 3000 * std::sin((x + 2 * y) / 71.0);
  for (const auto& c : kCraters) {
    const double dx = x - c.X, dy = y - c.Y;
    v += c.Depth * std::exp(-(dx * dx + dy * dy) / (2 * c.R * c.R));
  }
  return v;
}

// The binned frame showing the surface moved by (sx, sy): frame pixel (x, y) shows Surface(x − sx, y − sy),
// its value the mean over the pixel.
TImgWord BinnedFrame(double sx, double sy, int32_t w = 320, int32_t h = 240) {
  TImgWord frame;
  SetImgWordSize(frame, w, h, false);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      double sum = 0;
      for (double u : {0.25, 0.75}) {
        for (double v : {0.25, 0.75}) sum += Surface(x + u - sx, y + v - sy);
      }
      frame.Pixels[y][x] = static_cast<uint16_t>(std::lround(sum / 4));
    }
  }
  TImgWord binned;
  MeasureCentreOf(frame, TMeasureSettings{}, binned);
  return binned;
}

// The search runs on 4 × 4-binned frames: a quarter of a binned pixel is one frame pixel.
constexpr double kBinnedAccuracy = 1.0;

TEST(SurfaceTracking, FindsTheAnchorAtKnownShiftsToAQuarterOfABinnedPixel) {
  TSurfaceAnchor anchor;
  anchor.Image = BinnedFrame(0, 0);
  const struct {
    double X, Y;        // the frame's shift
    double PredX, PredY;  // the predictor's
  } cases[] = {{0, 0, 0, 0}, {3.3, -2.6, 0, 0}, {12.7, 7.1, 0, 0}, {-20.4, 15.9, -16, 12}, {33.5, -29.2, 30, -30}};
  for (const auto& c : cases) {
    const TTrackResult r = TrackFrame(anchor, BinnedFrame(c.X, c.Y), c.PredX, c.PredY, 4, 10);
    EXPECT_TRUE(r.Found) << c.X << ", " << c.Y;
    EXPECT_NEAR(r.ShiftX, c.X, kBinnedAccuracy) << c.X << ", " << c.Y;
    EXPECT_NEAR(r.ShiftY, c.Y, kBinnedAccuracy) << c.X << ", " << c.Y;
  }
}

TEST(SurfaceTracking, AJumpBeyondTheSearchIsLostUnlessTheSearchIsWidened) {
  TSurfaceAnchor anchor;
  anchor.Image = BinnedFrame(0, 0);
  const TImgWord jumped = BinnedFrame(60, 3);  // 15 binned pixels from the prediction
  const TTrackResult narrow = TrackFrame(anchor, jumped, 0, 0, 4, 10);
  EXPECT_FALSE(narrow.Found) << narrow.ShiftX << ", " << narrow.ShiftY;
  const TTrackResult wide = TrackFrame(anchor, jumped, 0, 0, 4, 20);
  EXPECT_TRUE(wide.Found);
  EXPECT_NEAR(wide.ShiftX, 60, kBinnedAccuracy);
  EXPECT_NEAR(wide.ShiftY, 3, kBinnedAccuracy);
}

TEST(SurfaceTracking, ABrighterFrameIsFoundAtTheSameShift) {
  TSurfaceAnchor anchor;
  anchor.Image = BinnedFrame(0, 0);
  TImgWord brighter = BinnedFrame(5.5, -4.25);
  for (int32_t y = 0; y < brighter.Height; ++y) {
    for (int32_t x = 0; x < brighter.Width; ++x) {
      brighter.Pixels[y][x] = static_cast<uint16_t>(brighter.Pixels[y][x] * 1.3);
    }
  }
  const TTrackResult r = TrackFrame(anchor, brighter, 0, 0, 4, 10);
  EXPECT_TRUE(r.Found);
  EXPECT_NEAR(r.ShiftX, 5.5, kBinnedAccuracy);
  EXPECT_NEAR(r.ShiftY, -4.25, kBinnedAccuracy);
}

TEST(SurfaceSize, CroppedKeepsWhatEveryFrameCoversAndExpandHoldsEveryFrame) {
  // Shifts from −10 to +30 in x and from −4 to 0 in y on a 640 × 480 recording.
  const TShiftRange range = ShiftRangeOf({0, -10, 12.5, 30, 7}, {0, -4, -1.5, 0, -2});
  EXPECT_EQ(range.MinX, -10);
  EXPECT_EQ(range.MaxX, 30);
  EXPECT_EQ(range.MinY, -4);
  EXPECT_EQ(range.MaxY, 0);
  const TSurfaceSize size = SurfaceSizeOf(range, 640, 480);
  EXPECT_EQ(size.StableWidth, 600);
  EXPECT_EQ(size.StableHeight, 476);
  EXPECT_EQ(size.CropOffsetX, -10);  // the output centred on the middle of the shifts
  EXPECT_EQ(size.CropOffsetY, 2);
  const TTrackPositions expand = SurfaceOutputPositions(range, 640, 480, true);
  EXPECT_EQ(expand.Width, 680 / 8);
  EXPECT_EQ(expand.Height, 484 / 8);
  const TTrackPositions cropped = SurfaceOutputPositions(range, 640, 480, false);
  EXPECT_EQ(cropped.Width, 600 / 8);
  EXPECT_EQ(cropped.Height, 476 / 8);
}

TEST(SurfaceSize, ADriftOfThreePixelsAFrameNarrowsTheStableField) {
  std::vector<double> xs, ys;
  for (int32_t f = 0; f < 100; ++f) {
    xs.push_back(3.0 * f);
    ys.push_back(0.0);
  }
  const TSurfaceSize size = SurfaceSizeOf(ShiftRangeOf(xs, ys), 800, 600);
  EXPECT_EQ(size.StableWidth, 800 - 297);
  EXPECT_EQ(size.StableHeight, 600);
}

// A surface recording whose field drifts by (2, −1) pixels a frame with a little jitter; returns
// every frame's true shift.
std::vector<std::pair<double, double>> WriteDriftingSurface(const std::string& path, int32_t frames) {
  constexpr int32_t W = 256, H = 192;
  TSerWriteOptions o;
  o.Width = W;
  o.Height = H;
  o.PixelDepthPerPlane = 8;
  TSerWriter writer;
  writer.Create(path, o);
  std::vector<std::pair<double, double>> shifts;
  std::vector<uint16_t> samples(static_cast<std::size_t>(W) * H);
  for (int32_t f = 0; f < frames; ++f) {
    const double sx = 2.0 * f + 0.7 * std::sin(f * 1.7), sy = -1.0 * f + 0.6 * std::cos(f * 2.3);
    shifts.emplace_back(sx, sy);
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) {
        const double v = Surface(x + 30 - sx, y + 20 - sy) / 256.0;  // the field starts inside the surface
        samples[static_cast<std::size_t>(y) * W + x] = static_cast<uint16_t>(std::clamp(std::lround(v), 1L, 255L));
      }
    }
    writer.AddFrame(samples.data());
  }
  writer.Finish();
  return shifts;
}

TEST(SurfaceStage, FollowsTheDriftAndStacksTheSharedFieldWithoutBlack) {
  for (const bool expand : {false, true}) {
    SCOPED_TRACE(expand ? "Expand" : "Cropped");
    TTempDir dir;
    const auto truth = WriteDriftingSurface(dir.File("moon.ser"), 16);
    TProcessingState state;
    TControls controls;
    state.Options.PlanetMode = false;
    state.Options.SurfaceMode = true;
    state.Options.SurfaceExpand = expand;
    state.Options.AutoGridWhenEmpty = true;
    state.Settings.Settings.MAP_AP_size = 40;
    state.Settings.Output.atPercentage1 = 50;
    state.Options.OutputFolder = dir.Path();
    state.Recording.AddMovie(dir.File("moon.ser"), 0, kWholeRecording);
    controls.FrameView.trackWidth.SetPosition(256 / 8);
    controls.FrameView.trackHeight.SetPosition(192 / 8);
    TProcessingDriver driver(state, controls);
    driver.btnProcessClick();
    ASSERT_EQ(driver.LastRun().Processed, 1) << driver.LastRun().HaltMessage;
    // Every frame's shift is the field's drift, to the tracking's accuracy.
    const TFrames& frames = state.Work.Frames;
    for (int32_t f = 0; f < 16; ++f) {
      EXPECT_NEAR(frames.FrameInformation[f].SurfaceShiftX, truth[f].first - truth[0].first, kBinnedAccuracy) << f;
      EXPECT_NEAR(frames.FrameInformation[f].SurfaceShiftY, truth[f].second - truth[0].second, kBinnedAccuracy) << f;
    }
    const int32_t spreadX = static_cast<int32_t>(std::ceil(state.Work.ShiftRange.MaxX - state.Work.ShiftRange.MinX));
    const int32_t spreadY = static_cast<int32_t>(std::ceil(state.Work.ShiftRange.MaxY - state.Work.ShiftRange.MinY));
    EXPECT_NEAR(spreadX, 30, 2);
    EXPECT_EQ(state.Work.StableWidth, 256 - spreadX);
    EXPECT_EQ(state.Work.StableHeight, 192 - spreadY);
    EXPECT_EQ(frames.OutputWidth, expand ? (256 + spreadX) / 8 * 8 : (256 - spreadX) / 8 * 8);
    ASSERT_EQ(state.Outputs.WrittenStacks.size(), 1u);
    const TImgWord stack = ReadStackAsGray(state.Outputs.WrittenStacks[0]);
    EXPECT_EQ(stack.Width, frames.OutputWidth);
    // "Cropped" keeps only what every frame covers: not a single black pixel.
    if (!expand) {
      int32_t black = 0;
      for (int32_t y = 0; y < stack.Height; ++y) {
        for (int32_t x = 0; x < stack.Width; ++x) black += stack.Pixels[y][x] == 0;
      }
      EXPECT_EQ(black, 0);
    }
  }
}

}  // namespace
