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
#include "app/Log.h"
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

struct TSurfaceFrame {
  TImgWord Frame;
  TImgWord Binned;
};

// The frame showing the surface moved by (sx, sy), and its binned copy: frame pixel (x, y) shows
// Surface(x − sx, y − sy), its value the mean over the pixel.
TSurfaceFrame SurfaceFrame(double sx, double sy, int32_t w = 320, int32_t h = 240) {
  TSurfaceFrame s;
  TImgWord& frame = s.Frame;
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
  MeasureCentreOf(frame, TMeasureSettings{}, s.Binned);
  return s;
}

// The anchor made from the unmoved surface, as the first frame makes it.
TSurfaceAnchor AnchorOf(const TSurfaceFrame& first) {
  TSurfaceAnchor anchor;
  anchor.Image = first.Binned;
  MakeAnchorDetail(anchor, first.Frame, 4);
  return anchor;
}

TTrackResult Track(const TSurfaceAnchor& anchor, const TSurfaceFrame& s, double predX, double predY, int32_t radius) {
  return TrackFrame(anchor, s.Binned, s.Frame, predX, predY, 4, radius);
}

// Frame pixels: the binned search finds the shift to about a pixel, the refinement on the frame
// itself to a quarter of one.
constexpr double kAccuracy = 0.25;

TEST(SurfaceTracking, FindsTheAnchorAtKnownShiftsToAQuarterPixel) {
  const TSurfaceAnchor anchor = AnchorOf(SurfaceFrame(0, 0));
  const struct {
    double X, Y;        // the frame's shift
    double PredX, PredY;  // the predictor's
  } cases[] = {{0, 0, 0, 0}, {3.3, -2.6, 0, 0}, {12.7, 7.1, 0, 0}, {-20.4, 15.9, -16, 12}, {33.5, -29.2, 30, -30}};
  for (const auto& c : cases) {
    const TTrackResult r = Track(anchor, SurfaceFrame(c.X, c.Y), c.PredX, c.PredY, 10);
    EXPECT_TRUE(r.Found) << c.X << ", " << c.Y;
    EXPECT_NEAR(r.ShiftX, c.X, kAccuracy) << c.X << ", " << c.Y;
    EXPECT_NEAR(r.ShiftY, c.Y, kAccuracy) << c.X << ", " << c.Y;
  }
}

TEST(SurfaceTracking, WithoutTheDetailTheBinnedSearchStandsAlone) {
  TSurfaceAnchor anchor = AnchorOf(SurfaceFrame(0, 0));
  anchor.Detail = TImgWord{};
  const TTrackResult r = Track(anchor, SurfaceFrame(12.7, 7.1), 0, 0, 10);
  EXPECT_TRUE(r.Found);
  EXPECT_NEAR(r.ShiftX, 12.7, 1.0);
  EXPECT_NEAR(r.ShiftY, 7.1, 1.0);
}

TEST(SurfaceTracking, AJumpBeyondTheSearchIsLostUnlessTheSearchIsWidened) {
  const TSurfaceAnchor anchor = AnchorOf(SurfaceFrame(0, 0));
  const TSurfaceFrame jumped = SurfaceFrame(60, 3);  // 15 binned pixels from the prediction
  const TTrackResult narrow = Track(anchor, jumped, 0, 0, 10);
  EXPECT_FALSE(narrow.Found) << narrow.ShiftX << ", " << narrow.ShiftY;
  const TTrackResult wide = Track(anchor, jumped, 0, 0, 20);
  EXPECT_TRUE(wide.Found);
  EXPECT_NEAR(wide.ShiftX, 60, kAccuracy);
  EXPECT_NEAR(wide.ShiftY, 3, kAccuracy);
}

TEST(SurfaceTracking, ABrighterFrameIsFoundAtTheSameShift) {
  const TSurfaceAnchor anchor = AnchorOf(SurfaceFrame(0, 0));
  TSurfaceFrame brighter = SurfaceFrame(5.5, -4.25);
  for (TImgWord* image : {&brighter.Frame, &brighter.Binned}) {
    for (int32_t y = 0; y < image->Height; ++y) {
      for (int32_t x = 0; x < image->Width; ++x) image->Pixels[y][x] = static_cast<uint16_t>(image->Pixels[y][x] * 1.3);
    }
  }
  const TTrackResult r = Track(anchor, brighter, 0, 0, 10);
  EXPECT_TRUE(r.Found);
  EXPECT_NEAR(r.ShiftX, 5.5, kAccuracy);
  EXPECT_NEAR(r.ShiftY, -4.25, kAccuracy);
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

using TShifts = std::vector<std::pair<double, double>>;

// A surface recording of frames.size() frames: frame f shows the field moved by shifts[f], or
// nothing when blank[f].
void WriteSurface(const std::string& path, const TShifts& shifts, const std::vector<bool>& blank = {}) {
  constexpr int32_t W = 256, H = 192;
  TSerWriteOptions o;
  o.Width = W;
  o.Height = H;
  o.PixelDepthPerPlane = 8;
  TSerWriter writer;
  writer.Create(path, o);
  std::vector<uint16_t> samples(static_cast<std::size_t>(W) * H);
  for (std::size_t f = 0; f < shifts.size(); ++f) {
    const auto [sx, sy] = shifts[f];
    const bool dark = f < blank.size() && blank[f];
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) {
        const double v = Surface(x + 30 - sx, y + 20 - sy) / 256.0;  // the field starts inside the surface
        samples[static_cast<std::size_t>(y) * W + x] =
            dark ? 0 : static_cast<uint16_t>(std::clamp(std::lround(v), 1L, 255L));
      }
    }
    writer.AddFrame(samples.data());
  }
  writer.Finish();
}

// A drift of (2, −1) pixels a frame with a little jitter.
TShifts Drift(int32_t frames) {
  TShifts shifts;
  for (int32_t f = 0; f < frames; ++f) shifts.emplace_back(2.0 * f + 0.7 * std::sin(f * 1.7), -1.0 * f + 0.6 * std::cos(f * 2.3));
  return shifts;
}

class SurfaceStage : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ProgramLog().Open(dir_.File("log.txt"))); }
  void TearDown() override { ProgramLog().Close(); }

  // Stacks the recording in surface mode, half of the frames.
  TRunReport Run(const std::string& path, bool expand) {
    state_.Options.PlanetMode = false;
    state_.Options.SurfaceMode = true;
    state_.Options.SurfaceExpand = expand;
    state_.Options.AutoGridWhenEmpty = true;
    state_.Settings.Settings.MAP_AP_size = 40;
    state_.Settings.Output.atPercentage1 = 50;
    state_.Options.OutputFolder = dir_.Path();
    state_.Recording.AddMovie(path, 0, kWholeRecording);
    controls_.FrameView.trackWidth.SetPosition(256 / 8);
    controls_.FrameView.trackHeight.SetPosition(192 / 8);
    TProcessingDriver driver(state_, controls_);
    driver.btnProcessClick();
    return driver.LastRun();
  }
  void ExpectShifts(const TShifts& truth) {
    const TFrames& frames = state_.Work.Frames;
    for (std::size_t f = 0; f < truth.size(); ++f) {
      EXPECT_NEAR(frames.FrameInformation[f].SurfaceShiftX, truth[f].first - truth[0].first, kAccuracy) << f;
      EXPECT_NEAR(frames.FrameInformation[f].SurfaceShiftY, truth[f].second - truth[0].second, kAccuracy) << f;
    }
  }
  std::string Log() { return ReadBytes(dir_.File("log.txt")); }
  std::string SurfaceLabel() { return controls_.Main.lblProgress_Surface_Time.Caption(); }

  TTempDir dir_;
  TProcessingState state_;
  TControls controls_;
};

class SurfaceStageSizes : public SurfaceStage, public ::testing::WithParamInterface<bool> {};

TEST_P(SurfaceStageSizes, FollowsTheDriftAndStacksTheSharedFieldWithoutBlack) {
  const bool expand = GetParam();
  const TShifts truth = Drift(16);
  WriteSurface(dir_.File("moon.ser"), truth);
  const TRunReport run = Run(dir_.File("moon.ser"), expand);
  ASSERT_EQ(run.Processed, 1) << run.HaltMessage;
  ExpectShifts(truth);
  EXPECT_EQ(Log().find("Retrying"), std::string::npos);
  const TFrames& frames = state_.Work.Frames;
  const int32_t spreadX = static_cast<int32_t>(std::ceil(state_.Work.ShiftRange.MaxX - state_.Work.ShiftRange.MinX));
  const int32_t spreadY = static_cast<int32_t>(std::ceil(state_.Work.ShiftRange.MaxY - state_.Work.ShiftRange.MinY));
  EXPECT_NEAR(spreadX, 30, 2);
  EXPECT_EQ(state_.Work.StableWidth, 256 - spreadX);
  EXPECT_EQ(state_.Work.StableHeight, 192 - spreadY);
  EXPECT_EQ(frames.OutputWidth, expand ? (256 + spreadX) / 8 * 8 : (256 - spreadX) / 8 * 8);
  ASSERT_EQ(state_.Outputs.WrittenStacks.size(), 1u);
  const TImgWord stack = ReadStackAsGray(state_.Outputs.WrittenStacks[0]);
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

INSTANTIATE_TEST_SUITE_P(ExpandAndCropped, SurfaceStageSizes, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Expand" : "Cropped"; });

TEST_F(SurfaceStage, FramesThatJumpBeyondTheSearchAreFoundWhenItRunsAgainWider) {
  // Frames 6 to 8 jump 60 pixels (15 binned ones) to the right and come back.
  TShifts truth = Drift(14);
  for (int32_t f = 6; f <= 8; ++f) truth[f].first += 60;
  WriteSurface(dir_.File("jumpy.ser"), truth);
  const TRunReport run = Run(dir_.File("jumpy.ser"), false);
  ASSERT_EQ(run.Processed, 1) << run.HaltMessage;
  EXPECT_NE(Log().find("Retrying with improved tracking. Tracking was lost 3 times\n"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("Check alignment anchor"), std::string::npos);
  EXPECT_TRUE(state_.Options.ImprovedTracking);  // and it stays on
  ExpectShifts(truth);
  EXPECT_NE(SurfaceLabel().find(" sec."), std::string::npos) << SurfaceLabel();
}

TEST_F(SurfaceStage, ABlankRecordingLosesTheAnchorAndWritesNoStack) {
  const TShifts still(12, {0.0, 0.0});
  const std::vector<bool> blank(12, true);
  WriteSurface(dir_.File("blank.ser"), still, blank);
  const TRunReport run = Run(dir_.File("blank.ser"), false);
  EXPECT_EQ(run.Processed, 0);
  EXPECT_TRUE(state_.Outputs.WrittenStacks.empty());
  const std::string log = Log();
  EXPECT_NE(log.find("Retrying with improved tracking. Tracking was lost 11 times\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Check alignment anchor, tracking was lost 11 times\n"), std::string::npos) << log;
  EXPECT_EQ(SurfaceLabel(), "!#@Anchor");
}

}  // namespace
