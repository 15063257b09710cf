// SPDX-License-Identifier: GPL-3.0-or-later
// "3) Stack" from end to end on small recordings: stack sizes, file names, passes, failed writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "RecordingReport.h"
#include "StackScore.h"
#include "TestAviFiles.h"
#include "TestFiles.h"
#include "TestImages.h"
#include "app/Log.h"
#include "app/ProcessingDriver.h"
#include "demo/DemoRecording.h"
#include "input/ImageFileReaders.h"
#include "stacking/APGridStage.h"
#include "stacking/MapStage.h"
#include "stacking/ReferenceFrame.h"
#include "stacking/StackingPasses.h"

namespace {

class MapStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ProgramLog().Open(dir_.File("log.txt")));
    state_.Options.AutoGridWhenEmpty = true;
    state_.Settings.Settings.MAP_AP_size = 30;
    state_.Options.OutputFolder = dir_.Path();
    TDemoOptions o;
    o.Frames = frames_;
    o.Width = 192;
    o.Height = 160;
    truth_ = WriteDemoRecording(dir_.File("jup.ser"), o);
    state_.Recording.AddMovie(dir_.File("jup.ser"), 0, kWholeRecording);
    controls_.FrameView.trackWidth.SetPosition(192 / 8);
    controls_.FrameView.trackHeight.SetPosition(160 / 8);
  }
  void TearDown() override { ProgramLog().Close(); }
  TRunReport Stack() {
    TProcessingDriver driver(state_, controls_);
    driver.btnProcessClick();
    return driver.LastRun();
  }

  const int frames_ = 30;
  TTempDir dir_;
  TProcessingState state_;
  TControls controls_;
  std::vector<TDemoFrameTruth> truth_;
};

TEST_F(MapStageTest, WritesEveryRequestedStackSizeUnderTheNameScheme) {
  auto& out = state_.Settings.Output;
  out.atFrame1 = 10;   // produced
  out.atFrame2 = 1;    // one frame: skipped
  out.atFrame3 = 30;   // the whole recording: produced
  out.atFrame4 = 31;   // more than the recording: skipped
  out.atPercentage1 = 50;
  state_.Settings.Settings.folders = false;
  const TRunReport report = Stack();
  ASSERT_EQ(report.Processed, 1) << report.HaltMessage;
  ASSERT_GT(state_.Work.Points.APCount, 1);
  const std::string method = "_g3_ap" + std::to_string(state_.Work.Points.APCount);
  std::vector<std::string> expected;
  for (const char* size : {"CV_f10", "CV_f30", "CV_p50"}) expected.push_back(dir_.File(std::string("jup_") + size + method + ".tif"));
  EXPECT_EQ(state_.Outputs.WrittenStacks, expected);
  for (const std::string& file : expected) EXPECT_TRUE(std::filesystem::exists(file)) << file;
  EXPECT_EQ(state_.Outputs.LastStackFile, expected.back());
  EXPECT_FALSE(std::filesystem::exists(dir_.File("jup_CV_f1" + method + ".tif")));
  // The reference was written for the run.
  EXPECT_EQ(state_.Work.Frames.FrameInformation[frames_].Img.Width, 192);
  for (int icon = 3; icon <= 7; ++icon) EXPECT_EQ(controls_.Main.StageIcon(icon).State(), kStageFinished) << icon;
}

TEST_F(MapStageTest, TheStackIsTheDiscAtItsMeanPosition) {
  state_.Settings.Output.atPercentage1 = 50;
  ASSERT_EQ(Stack().Processed, 1);
  ASSERT_EQ(state_.Outputs.WrittenStacks.size(), 1u);
  const TImgWord stack = ReadStackAsGray(state_.Outputs.WrittenStacks[0]);
  ASSERT_EQ(stack.Width, 192);
  // The disc's centre of brightness lies where the frames put it on average (their mean offset),
  // and its level matches the truth's: the stack is the planet, not a blur of misaligned copies.
  TDemoOptions o;
  o.Width = 192;
  o.Height = 160;
  const std::vector<float> truth = DemoTruth(o);
  double sum = 0, sx = 0, sy = 0, truthSum = 0;
  for (int y = 0; y < 160; ++y) {
    for (int x = 0; x < 192; ++x) {
      const double v = stack.Pixels[y][x] / 65535.0;
      if (v < 0.2) continue;
      sum += v;
      sx += v * x;
      sy += v * y;
    }
  }
  for (float t : truth) truthSum += t;
  ASSERT_GT(sum, 0);
  EXPECT_NEAR(sx / sum, 96, 8);
  EXPECT_NEAR(sy / sum, 80, 8);
  EXPECT_GT(sum, 0.3 * truthSum);
}

TEST_F(MapStageTest, SigmaClippingRunsItsPassesAndStillWritesTheStack) {
  state_.Settings.Output.atPercentage1 = 50;
  state_.Options.SigmaClipping = 2;
  ASSERT_EQ(Stack().Processed, 1);
  EXPECT_EQ(state_.Outputs.WrittenStacks.size(), 1u);
  // Pixel statistics exist only when sigma clipping is on.
  EXPECT_FALSE(state_.Work.Points.APs[1].Stack.Pixels.Empty());
}

TEST_F(MapStageTest, AStackThatCannotBeWrittenIsReported) {
  state_.Settings.Output.atPercentage1 = 50;
  state_.Options.OutputFolder = dir_.File("no/such/folder");
  ASSERT_EQ(Stack().Processed, 1);
  EXPECT_EQ(state_.Outputs.StacksNotWritten, 1);
  EXPECT_TRUE(state_.Outputs.WrittenStacks.empty());
  const std::vector<std::string> boxes = controls_.MessageBoxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().rfind("Could not write the stack: ", 0), 0u) << boxes.back();
  EXPECT_NE(ReadBytes(dir_.File("log.txt")).find("could not write the stack"), std::string::npos);
}

// The disc's centre of brightness and its share of bright pixels, of a written stack.
struct TDiscFigures {
  int32_t Width = 0, Height = 0;
  double CentreX = 0, CentreY = 0, BrightShare = 0;
};

TDiscFigures DiscFiguresOf(const std::string& file) {
  const TImgWord stack = ReadStackAsGray(file);
  TDiscFigures d{stack.Width, stack.Height};
  double sum = 0;
  int64_t bright = 0;
  for (int y = 0; y < stack.Height; ++y) {
    for (int x = 0; x < stack.Width; ++x) {
      const double v = stack.Pixels[y][x] / 65535.0;
      if (v < 0.2) continue;
      ++bright;
      sum += v;
      d.CentreX += v * x;
      d.CentreY += v * y;
    }
  }
  if (sum > 0) d.CentreX /= sum, d.CentreY /= sum;
  d.BrightShare = static_cast<double>(bright) / std::max(1, stack.Width * stack.Height);
  return d;
}

TEST_F(MapStageTest, EveryDrizzleSettingWritesItsStackAtItsScale) {
  struct TCase {
    int32_t Drizzle;
    double Scale;
    const char* Tag;
  };
  const TCase cases[] = {{15, 1.5, "_Drizzle15"}, {30, 3.0, "_Drizzle30"}, {20, 2.0, "_Resample20"}};
  const TDiscFigures plain = [&] {
    state_.Settings.Output.atPercentage1 = 50;
    EXPECT_EQ(Stack().Processed, 1);
    return DiscFiguresOf(state_.Outputs.WrittenStacks.at(0));
  }();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Tag);
    state_.Options.Drizzle = c.Drizzle;
    state_.Outputs.WrittenStacks.clear();
    ASSERT_EQ(Stack().Processed, 1);
    ASSERT_EQ(state_.Outputs.WrittenStacks.size(), 1u);
    const std::string& file = state_.Outputs.WrittenStacks[0];
    EXPECT_NE(file.find(c.Tag), std::string::npos) << file;
    EXPECT_EQ(state_.Outputs.StacksNotWritten, 0);
    // The same disc at the same place, only larger.
    const TDiscFigures d = DiscFiguresOf(file);
    EXPECT_EQ(d.Width, std::lround(192 * c.Scale));
    EXPECT_EQ(d.Height, std::lround(160 * c.Scale));
    EXPECT_NEAR(d.CentreX, (plain.CentreX + 0.5) * c.Scale - 0.5, 1.0 * c.Scale);
    EXPECT_NEAR(d.CentreY, (plain.CentreY + 0.5) * c.Scale - 0.5, 1.0 * c.Scale);
    EXPECT_NEAR(d.BrightShare, plain.BrightShare, 0.02);
  }
}

// The gray frames of an 8-bit SER as an uncompressed (Y800) and as a motion-JPEG AVI (colour JPEGs
// of a gray picture), in the folder of the SER.
void WriteAviCopies(const std::string& serPath, int32_t width, int32_t height, int32_t frames,
                    const std::string& y800Path, const std::string& mjpegPath) {
  const std::string ser = ReadBytes(serPath);
  const std::size_t frameBytes = static_cast<std::size_t>(width) * height;
  std::vector<std::string> gray, jpegs;
  for (int f = 0; f < frames; ++f) {
    const std::string frame = ser.substr(kSerHeaderSize + f * frameBytes, frameBytes);
    gray.push_back(frame);
    std::vector<uint8_t> rgb;
    for (const char v : frame) rgb.insert(rgb.end(), 3, static_cast<uint8_t>(v));
    jpegs.push_back(EncodeJpeg(rgb, width, height, 3, false));
  }
  TAviFixture y800;
  y800.Handler = y800.Compression = "Y800";
  y800.Width = width;
  y800.Height = height;
  WriteAvi(y800Path, y800, gray);
  TAviFixture mjpeg = y800;
  mjpeg.Handler = mjpeg.Compression = "MJPG";
  mjpeg.BitCount = 24;
  WriteAvi(mjpegPath, mjpeg, jpegs);
}

// How StackRecording runs.
struct TStackRun {
  int32_t ColourSetting = kColorAutoDetect;
  int32_t Buffering = kBuffering;
  int32_t Threads = 0;  // 0: as many as the machine has
  int32_t Drizzle = 10;
  int32_t PointSize = 30;
  int32_t SigmaClipping = 0;
  int32_t* CropsAfterAnalysis = nullptr;  // set to the frames holding a crop when the analysis ends
  int32_t* CropsAtStacking = nullptr;     // and when the stacking begins
  std::vector<uint16_t>* Reference = nullptr;  // set to the reference's pixels when the run ends
};

// A run of one recording with the grid, half of the frames and the given colour and buffering.
void PrepareStackRun(TProcessingState& state, TControls& controls, const std::string& path,
                     const std::string& folder, const TStackRun& run) {
  state.Settings.Settings.buffering = run.Buffering;
  state.ApplySettings();
  state.Options.AutoGridWhenEmpty = true;
  state.Settings.Settings.MAP_AP_size = run.PointSize;
  state.Settings.Output.atPercentage1 = 50;
  state.Options.OutputFolder = folder;
  state.Options.ColourSetting = run.ColourSetting;
  state.Options.Drizzle = run.Drizzle;
  state.Options.SigmaClipping = run.SigmaClipping;
  if (run.Threads > 0) state.Options.ThreadCount = state.Pool.WorkerCount = run.Threads;
  state.Recording.AddMovie(path, 0, kWholeRecording);
  controls.FrameView.trackWidth.SetPosition(192 / 8);
  controls.FrameView.trackHeight.SetPosition(160 / 8);
}

// The frames (not the reference) that hold a crop.
int32_t FramesHoldingACrop(const TFrames& frames) {
  return static_cast<int32_t>(std::count_if(
      frames.FrameInformation.begin(), frames.FrameInformation.end() - 1,
      [](const TFrameInformation& f) { return f.CropWidth > 0 && (f.Img.Width > 0 || !f.Packed.Empty()); }));
}

// Stacks one recording as a fresh run would; returns the stack written.
std::string StackRecording(const std::string& path, const std::string& folder, const TStackRun& run = {}) {
  TProcessingState state;
  TControls controls;
  PrepareStackRun(state, controls, path, folder, run);
  TStageTable stages = DefaultStages();
  const auto analyse = stages.BufferingAndAnalysis;
  stages.BufferingAndAnalysis = [&](TStageRun& r) {
    analyse(r);
    if (run.CropsAfterAnalysis != nullptr) *run.CropsAfterAnalysis = FramesHoldingACrop(r.State.Work.Frames);
  };
  const auto stack = stages.RunMapStage;
  stages.RunMapStage = [&](TStageRun& r) {
    if (run.CropsAtStacking != nullptr) *run.CropsAtStacking = FramesHoldingACrop(r.State.Work.Frames);
    stack(r);
  };
  TProcessingDriver driver(state, controls, stages);
  driver.btnProcessClick();
  if (run.Reference != nullptr) {
    const TImgWord& reference = state.Work.Frames.FrameInformation.back().Img;
    run.Reference->assign(reference.Pixels.Data(), reference.Pixels.Data() + reference.Pixels.Size());
  }
  EXPECT_EQ(driver.LastRun().Processed, 1) << path;
  EXPECT_EQ(state.Outputs.WrittenStacks.size(), 1u) << path;
  return state.Outputs.WrittenStacks.empty() ? std::string() : state.Outputs.WrittenStacks[0];
}

// The same scene recorded in colour, as raw Bayer, or compressed, must stack as sharply and at the
// same place as the gray recording: misplaced colour tiles or a doubled limb show as a larger blur
// and a shifted disc.
TEST(MapStageColour, EveryKindOfRecordingStacksAsSharplyAsTheGrayOneOfTheScene) {
  TTempDir dir;
  TDemoOptions o;
  o.Frames = 40;
  o.Width = 192;
  o.Height = 160;
  o.LocalSeeing = true;
  WriteDemoRecording(dir.File("gray.ser"), o);
  TDemoOptions colour = o;
  colour.Colour = TDemoColour::RGB;
  WriteDemoRecording(dir.File("rgb.ser"), colour);
  colour.Colour = TDemoColour::BayerGRBG;
  WriteDemoRecording(dir.File("grbg.ser"), colour);
  WriteAviCopies(dir.File("gray.ser"), 192, 160, o.Frames, dir.File("y800.avi"), dir.File("mjpeg.avi"));

  const TGrayImage truth = DemoTruthImage(o);
  const TStackScore reference = ScoreStack(ReadGrayImage(StackRecording(dir.File("gray.ser"), dir.Path())), truth);
  EXPECT_LT(reference.Sigma, 2.0);
  const struct {
    const char* File;
    int32_t Colour;
    double Tolerance;  // of the blur, relative to the gray stack's
  } cases[] = {{"y800.avi", kColorAutoDetect, 0.02},
               {"mjpeg.avi", kColorAutoDetect, 0.06},
               {"rgb.ser", kColorAutoDetect, 0.06},
               {"grbg.ser", kColorAutoDetect, 0.15},  // aligned without sub-pixel refinement
               {"rgb.ser", kColorMono, 0.06}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    const std::string stack = StackRecording(dir.File(c.File), dir.Path(), {.ColourSetting = c.Colour});
    if (stack.empty()) continue;
    const TStackScore score = ScoreStack(ReadGrayImage(stack), truth);
    EXPECT_LT(score.Sigma, reference.Sigma * (1 + c.Tolerance));
    EXPECT_NEAR(score.ShiftX, reference.ShiftX, 0.35);
    EXPECT_NEAR(score.ShiftY, reference.ShiftY, 0.35);
    std::filesystem::remove(stack);
  }
}

// A gray demo recording of 192 × 160, 16 frames unless said, written as gray.ser in the folder.
TDemoOptions WriteSmallDemo(const TTempDir& dir, int32_t frames = 16) {
  TDemoOptions o;
  o.Frames = frames;
  o.Width = 192;
  o.Height = 160;
  WriteDemoRecording(dir.File("gray.ser"), o);
  return o;
}

// A SER or an AVI of raw samples is read again for the few frames the stack uses rather than
// keeping every frame's crop from the analysis, and, lying in the page cache once the analysis has
// read it, for every stage after it too; decoded video keeps its crops. Either way the stack is the
// one reading again gives.
TEST(CropBuffering, OnlyRecordingsCostlyToReadAgainKeepTheirCrops) {
  TTempDir dir;
  const TDemoOptions o = WriteSmallDemo(dir);
  WriteAviCopies(dir.File("gray.ser"), 192, 160, o.Frames, dir.File("y800.avi"), dir.File("mjpeg.avi"));

  const struct {
    const char* File;
    bool KeepsCrops;
  } cases[] = {{"gray.ser", false}, {"y800.avi", false}, {"mjpeg.avi", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    TGrayImage stacks[2];
    for (const int32_t buffering : {kBufferingNone, kBuffering}) {
      const std::string folder = dir.File(std::string(c.File) + std::to_string(buffering));
      std::filesystem::create_directories(folder);
      int32_t crops = -1, cropsAtStacking = -1;
      const std::string stack = StackRecording(
          dir.File(c.File), folder,
          {.Buffering = buffering, .CropsAfterAnalysis = &crops, .CropsAtStacking = &cropsAtStacking});
      const bool keeps = buffering == kBuffering && c.KeepsCrops;
      EXPECT_EQ(crops, keeps ? o.Frames : 0) << buffering;
      // The reference and the grid cut the best frames again: kept only where the analysis's are.
      EXPECT_EQ(cropsAtStacking > 0, keeps) << buffering << ": " << cropsAtStacking;
      if (!stack.empty()) stacks[buffering == kBuffering] = ReadGrayImage(stack);
    }
    EXPECT_FALSE(stacks[0].Pixels.empty());
    EXPECT_TRUE(stacks[0].Pixels == stacks[1].Pixels);  // every pixel, not just a score
  }
}

// A batch processes each recording once: once the points are ranked and the reference built, the
// frames' contrast maps go. Processing the recording again in the same state then analyses it
// again, where a run that kept them reuses its analysis; every stack is the same.
TEST(OnePassRun, LetsTheContrastMapsGoBeforeTheReferenceAndAnotherProcessingAnalysesAgain) {
  TTempDir dir;
  const TDemoOptions o = WriteSmallDemo(dir);
  std::vector<float> first;
  for (const bool onePass : {false, true}) {
    SCOPED_TRACE(onePass ? "one pass" : "kept");
    TProcessingState state;
    TControls controls;
    PrepareStackRun(state, controls, dir.File("gray.ser"), dir.Path(), {});
    state.Options.OnePass = onePass;
    int32_t analyses = 0, mapsAtStacking = -1, mapsAtReference = -1;
    const auto mapsHeld = [](const TStageRun& r) {
      const auto& records = r.State.Work.Frames.FrameInformation;
      return static_cast<int32_t>(
          std::count_if(records.begin(), records.end(),
                        [](const TFrameInformation& f) { return !f.Contrast.Map.Empty(); }));
    };
    TStageTable stages = DefaultStages();
    const auto reference = stages.BuildReferenceFrame;
    stages.BuildReferenceFrame = [&](TStageRun& r) {
      mapsAtReference = mapsHeld(r);
      reference(r);
    };
    const auto analyse = stages.BufferingAndAnalysis;
    stages.BufferingAndAnalysis = [&](TStageRun& r) {
      ++analyses;
      analyse(r);
    };
    const auto stack = stages.RunMapStage;
    stages.RunMapStage = [&](TStageRun& r) {
      mapsAtStacking = mapsHeld(r);
      stack(r);
    };
    TProcessingDriver driver(state, controls, stages);
    for (int32_t run = 1; run <= 2; ++run) {
      mapsAtStacking = mapsAtReference = -1;
      driver.btnProcessClick();
      ASSERT_EQ(state.Outputs.WrittenStacks.size(), 1u) << "run " << run;
      EXPECT_EQ(analyses, onePass ? run : 1);
      EXPECT_EQ(mapsAtStacking, onePass ? 0 : o.Frames);
      // Once the points are ranked a run of one pass lets them go, before the reference's crops come in.
      EXPECT_EQ(mapsAtReference, onePass ? 0 : o.Frames);
      const std::vector<float> pixels = ReadGrayImage(state.Outputs.WrittenStacks.back()).Pixels;
      if (first.empty()) first = pixels;
      EXPECT_TRUE(pixels == first) << "run " << run;
    }
  }
}

// The samples of a stack written, which is removed; none when it cannot be read.
std::vector<uint16_t> TakeStackPixels(const std::string& stack) {
  TStillImage picture;
  std::string reason;
  EXPECT_TRUE(LoadStillImage(stack, picture, reason)) << stack << ": " << reason;
  std::filesystem::remove(stack);
  return picture.Samples16;
}

// Drizzled and Bayer stacks add fractional weights in floating point, where the order of the
// additions shows in the last bit: every number of jobs must add them in the same order, and so
// give the stack one job gives. The reference, which jobs add up in any order, must come out the
// same too. Enough frames for several blocks of the passes, and few points, so that jobs meet on
// a point.
TEST(StackingOrder, StacksAreTheSameBitForBitWithAnyNumberOfJobs) {
  TTempDir dir;
  TDemoOptions o = WriteSmallDemo(dir, 72);  // several blocks of the passes
  o.Colour = TDemoColour::BayerRGGB;
  WriteDemoRecording(dir.File("bayer.ser"), o);
  struct TCase {
    const char* Recording;
    TStackRun Run;
  };
  const TCase cases[] = {{"gray.ser", {.PointSize = 60}},
                         {"gray.ser", {.Drizzle = 15, .PointSize = 60}},
                         {"gray.ser", {.Drizzle = 30, .PointSize = 60}},
                         {"bayer.ser", {.ColourSetting = kColorRGGB, .PointSize = 60}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Recording) + ", drizzle " + std::to_string(c.Run.Drizzle));
    std::vector<uint16_t> first, firstReference;
    for (const int32_t threads : {1, 8, 8, 3}) {
      TStackRun run = c.Run;
      run.Threads = threads;
      std::vector<uint16_t> reference;
      run.Reference = &reference;
      const std::string folder = dir.File("out" + std::to_string(threads));
      std::filesystem::create_directories(folder);
      const std::vector<uint16_t> pixels =
          TakeStackPixels(StackRecording(dir.File(c.Recording), folder, run));
      ASSERT_FALSE(reference.empty());
      if (first.empty()) {
        first = pixels;
        firstReference = reference;
      } else {
        EXPECT_TRUE(pixels == first) << threads << " jobs";
        EXPECT_TRUE(reference == firstReference) << threads << " jobs, the reference";
      }
    }
  }
}

// A stack too large for a core's cache is taken a band of rows at a time for the frames of a block:
// the stacks must be those a frame at a time gives, bit for bit, on one job and on several, in the
// plain pass and in the sigma-clipping passes, whose statistics follow each pixel's frames in order.
// Every stack here is banded, a row a band.
TEST(StackingOrder, StacksTakenABandOfRowsAtATimeAreTheSameBitForBit) {
  TTempDir dir;
  WriteSmallDemo(dir, 72);  // several blocks of the passes
  TStackBanding& banding = StackBanding();
  const int64_t from = banding.FromBytes, band = banding.BandBytes;
  for (const int32_t clipping : {0, 2}) {
    for (const int32_t threads : {1, 8}) {
      SCOPED_TRACE(testing::Message() << "sigma clipping " << clipping << ", " << threads << " jobs");
      std::vector<uint16_t> stacks[2];
      for (const bool banded : {false, true}) {
        banding.FromBytes = banded ? 0 : std::numeric_limits<int64_t>::max();
        banding.BandBytes = 1;
        const std::string folder = dir.File("out" + std::to_string(banded));
        std::filesystem::create_directories(folder);
        stacks[banded] = TakeStackPixels(StackRecording(
            dir.File("gray.ser"), folder, {.Threads = threads, .PointSize = 60, .SigmaClipping = clipping}));
      }
      ASSERT_FALSE(stacks[0].empty());
      EXPECT_TRUE(stacks[0] == stacks[1]);
    }
  }
  banding.FromBytes = from;
  banding.BandBytes = band;
}

// In a run of one pass nothing reads a crop once the last size is stacked: the crops go before the
// maps and the recombination, the stacks are those of a run that keeps them, and the run's memory
// figures still count what the crops took. Of a recording whose crops are kept: decoded video.
TEST(OnePassRun, LetsTheCropsGoAfterTheLastSizeWithTheSameStacks) {
  TTempDir dir;
  const TDemoOptions o = WriteSmallDemo(dir);
  WriteAviCopies(dir.File("gray.ser"), 192, 160, o.Frames, dir.File("y800.avi"), dir.File("mjpeg.avi"));
  std::vector<std::vector<float>> kept;
  for (const bool onePass : {false, true}) {
    SCOPED_TRACE(onePass ? "one pass" : "kept");
    const std::string folder = dir.File(onePass ? "one" : "kept");
    std::filesystem::create_directories(folder);
    TProcessingState state;
    TControls controls;
    PrepareStackRun(state, controls, dir.File("mjpeg.avi"), folder, {});
    state.Settings.Output.atPercentage2 = 25;  // two sizes: the crops serve the second too
    state.Options.OnePass = onePass;
    TStageTable stages = DefaultStages();
    uint64_t cropsBefore = 0, cropsAfter = 0, reference = 0;
    const auto stack = stages.RunMapStage;
    stages.RunMapStage = [&](TStageRun& r) {
      const TFrames& frames = r.State.Work.Frames;
      cropsBefore = BufferedCropBytes(frames);
      stack(r);
      cropsAfter = BufferedCropBytes(frames);
      reference =
          frames.FrameInformation.back().Img.Pixels.Size() * sizeof(uint16_t);  // the reference's crop stays
    };
    TProcessingDriver driver(state, controls, stages);
    driver.btnProcessClick();
    ASSERT_EQ(state.Outputs.WrittenStacks.size(), 2u);
    EXPECT_GT(cropsBefore, 2 * reference);
    EXPECT_EQ(cropsAfter == reference, onePass);
    EXPECT_GE(driver.LastRun().PeakCropBytes, cropsBefore);
    for (std::size_t i = 0; i < 2; ++i) {
      const std::vector<float> pixels = ReadGrayImage(state.Outputs.WrittenStacks[i]).Pixels;
      if (!onePass) {
        kept.push_back(pixels);
      } else {
        EXPECT_TRUE(pixels == kept[i]) << state.Outputs.WrittenStacks[i];
      }
    }
  }
}

// A recording followed by another in the queue keeps its crops to the end: the next one's crops
// take their memory over as it is, instead of faulting it in anew. The last one lets them go.
TEST(OnePassRun, KeepsTheCropsForTheNextRecordingOfTheQueue) {
  TTempDir dir;
  const TDemoOptions o = WriteSmallDemo(dir);
  WriteAviCopies(dir.File("gray.ser"), 192, 160, o.Frames, dir.File("y800.avi"), dir.File("mjpeg.avi"));
  TProcessingState state;
  TControls controls;
  PrepareStackRun(state, controls, dir.File("mjpeg.avi"), dir.Path(), {});
  state.Recording.AddMovie(dir.File("mjpeg.avi"), 0, kWholeRecording);
  state.Options.OnePass = true;
  state.Settings.Settings.folders = false;
  TStageTable stages = DefaultStages();
  std::vector<bool> kept;
  const auto stack = stages.RunMapStage;
  stages.RunMapStage = [&](TStageRun& r) {
    stack(r);
    const TFrames& frames = r.State.Work.Frames;
    kept.push_back(BufferedCropBytes(frames) >
                   frames.FrameInformation.back().Img.Pixels.Size() * sizeof(uint16_t));
  };
  TProcessingDriver driver(state, controls, stages);
  driver.btnProcessClick();
  EXPECT_EQ(driver.LastRun().Processed, 2);
  EXPECT_EQ(kept, (std::vector<bool>{true, false}));
}

// The reference's sums serve only its own stage: by the stacking they are gone, and a second
// processing of the same recording builds them again and gives the same stack.
TEST(ReferenceSums, AreReleasedBeforeTheStackingAndBuiltAgainForTheNextRun) {
  TTempDir dir;
  WriteSmallDemo(dir);
  TProcessingState state;
  TControls controls;
  PrepareStackRun(state, controls, dir.File("gray.ser"), dir.Path(), {});
  state.Options.OnePass = true;
  TStageTable stages = DefaultStages();
  int32_t builtWidth = 0;
  const auto reference = stages.BuildReferenceFrame;
  stages.BuildReferenceFrame = [&](TStageRun& r) {
    reference(r);
    builtWidth = r.State.Work.Frames.FrameInformation.back().Img.Width;
  };
  bool heldAtStacking = true;
  const auto stack = stages.RunMapStage;
  stages.RunMapStage = [&](TStageRun& r) {
    const TImageStack& sums = r.State.Work.ReferenceStack;
    heldAtStacking = sums.Width != 0 || !sums.Mono.Empty() || !sums.G.Empty();
    stack(r);
  };
  TProcessingDriver driver(state, controls, stages);
  std::vector<float> first;
  for (int32_t run = 1; run <= 2; ++run) {
    heldAtStacking = true;
    builtWidth = 0;
    driver.btnProcessClick();
    ASSERT_EQ(state.Outputs.WrittenStacks.size(), 1u) << "run " << run;
    EXPECT_EQ(builtWidth, 192) << "run " << run;
    EXPECT_FALSE(heldAtStacking) << "run " << run;
    const std::vector<float> pixels = ReadGrayImage(state.Outputs.WrittenStacks.back()).Pixels;
    if (first.empty()) first = pixels;
    EXPECT_TRUE(pixels == first) << "run " << run;
  }
}

// The reference's jobs each add a band of rows: a crop added band by band, whatever the bands'
// order, is the crop added whole, for any shift and a height that is no multiple of the band.
TEST(ReferenceSums, AddedBandByBandAreTheCropAddedWhole) {
  struct TCase {
    int32_t Width, Height, Dx, Dy, Band;
  } const cases[] = {{50, 45, 0, 0, 32}, {50, 45, 3, -2, 32}, {64, 70, -5, 4, 32}, {40, 33, 2, 7, 7}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height) + " at (" + std::to_string(c.Dx) +
                 ", " + std::to_string(c.Dy) + "), bands of " + std::to_string(c.Band));
    TImgWord crop;
    SetImgWordSize(crop, c.Width, c.Height, false);
    for (int32_t y = 0; y < c.Height; ++y) {
      for (int32_t x = 0; x < c.Width; ++x) {
        crop.Pixels[y][x] =
            static_cast<uint16_t>((x * 7919 + y * 104729) % 9 == 0 ? 0 : (x * 131 + y * 977) % 65536);
      }
    }
    TImageStack whole, banded;
    AllocateStack(whole, c.Width, c.Height, 0, 0, kColorMono);
    AllocateStack(banded, c.Width, c.Height, 0, 0, kColorMono);
    for (int32_t pass = 0; pass < 2; ++pass) {  // twice, so that the sums are more than one value
      AddToReference(whole, crop, c.Dx, c.Dy);
      for (int32_t top = (c.Height - 1) / c.Band * c.Band; top >= 0; top -= c.Band) {
        AddToReference(banded, crop, c.Dx, c.Dy, top, top + c.Band);
      }
    }
    int32_t differing = 0, counted = 0;
    for (int32_t y = 0; y < c.Height; ++y) {
      for (int32_t x = 0; x < c.Width; ++x) {
        const TAccumCell a = whole.Mono[y][x], b = banded.Mono[y][x];
        if (a.Sum != b.Sum || a.Weight != b.Weight) ++differing;
        if (a.Weight > 0) ++counted;
      }
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(counted, c.Width * c.Height / 2);
  }
}

// A 600-frame 16-bit recording of a bright texture that every frame shows moved by up to three
// pixels, with noise of its own: so bright that the reference's float sums round once a few hundred
// frames are added.
constexpr int32_t kBrightFrames = 600;

void WriteBrightRecording(const std::string& path) {
  constexpr int32_t kWidth = 64, kHeight = 48, kMargin = 3;
  uint32_t seed = 7;
  const auto random = [&seed](uint32_t range) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int32_t>((seed >> 8) % range);
  };
  const int32_t sceneWidth = kWidth + 2 * kMargin;
  std::vector<uint16_t> scene(static_cast<std::size_t>(sceneWidth) * (kHeight + 2 * kMargin));
  for (uint16_t& v : scene) v = static_cast<uint16_t>(50000 + random(15000));
  std::vector<std::vector<uint16_t>> frames;
  for (int32_t f = 0; f < kBrightFrames; ++f) {
    const int32_t dx = random(2 * kMargin + 1), dy = random(2 * kMargin + 1);
    std::vector<uint16_t>& frame = frames.emplace_back(static_cast<std::size_t>(kWidth) * kHeight);
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        frame[y * kWidth + x] = static_cast<uint16_t>(scene[(y + dy) * sceneWidth + x + dx] + random(256));
      }
    }
  }
  TSerWriteOptions ser;
  ser.Width = kWidth;
  ser.Height = kHeight;
  ser.PixelDepthPerPlane = 16;
  WriteSer(path, ser, frames);
}

// A surface run of the bright recording whose reference averages every frame.
void PrepareBrightSurfaceRun(TProcessingState& state, TControls& controls, const TTempDir& dir,
                             int32_t threads) {
  PrepareStackRun(state, controls, dir.File("bright.ser"), dir.Path(), {.Threads = threads, .PointSize = 16});
  state.Options.PlanetMode = false;
  state.Options.SurfaceMode = true;
  state.Settings.Settings.AutoReferenceSize = false;
  controls.Main.trackRefCount.SetPosition(kBrightFrames);
}

// The sums then depend on the order of the frames, so the reference's jobs must add them in their
// order in both passes: the pool's reference is that of one job, bit for bit.
TEST(ReferenceSums, ThatRoundAreTheSameOnThePoolAsOnOneJob) {
  TTempDir dir;
  WriteBrightRecording(dir.File("bright.ser"));
  std::vector<uint16_t> first;
  for (const int32_t threads : {1, 4, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " jobs");
    TProcessingState state;
    TControls controls;
    PrepareBrightSurfaceRun(state, controls, dir, threads);
    TStageTable stages = DefaultStages();
    std::vector<uint16_t> reference;
    int32_t averaged = 0;
    // The tracking takes its predictor from the frames found so far, which depends on the jobs'
    // order: it runs on one job, so that only the reference is built on the pool.
    const auto track = stages.SurfaceStabilisation;
    stages.SurfaceStabilisation = [&](TStageRun& r) {
      r.State.Options.ThreadCount = 1;
      track(r);
      r.State.Options.ThreadCount = threads;
    };
    const auto build = stages.BuildReferenceFrame;
    stages.BuildReferenceFrame = [&](TStageRun& r) {
      build(r);
      averaged = r.State.Options.ReferenceFrames;
      const TImgWord& img = r.State.Work.Frames.FrameInformation.back().Img;
      reference.assign(img.Pixels.Data(), img.Pixels.Data() + img.Pixels.Size());
    };
    stages.RunMapStage = [](TStageRun&) {};  // the reference is all this test looks at
    TProcessingDriver driver(state, controls, stages);
    driver.btnProcessClick();
    EXPECT_EQ(averaged, kBrightFrames);
    ASSERT_FALSE(reference.empty());
    if (first.empty()) {
      first = reference;
    } else {
      EXPECT_EQ(std::mismatch(reference.begin(), reference.end(), first.begin()).first - reference.begin(),
                static_cast<std::ptrdiff_t>(reference.size()))
          << "the first pixel that differs";
    }
  }
}

// Cancel while the reference is summed, on one job and on the pool: the stage stops after the group
// of frames under way, with no crop left held, and the run ends cancelled without a stack.
TEST(ReferenceSums, ACancelStopsTheirStageWithNoCropHeld) {
  TTempDir dir;
  WriteBrightRecording(dir.File("bright.ser"));
  for (const int32_t threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " jobs");
    TProcessingState state;
    TControls controls;
    PrepareBrightSurfaceRun(state, controls, dir, threads);
    TProcessingDriver driver(state, controls);
    int32_t cancelledAt = -1, lastShown = -1;
    controls.SetEventPump([&] {
      if (controls.Main.im3.State() != kStageRunning) return;
      lastShown = controls.Main.progressBarCurrentFile.Position();
      if (cancelledAt < 0 && lastShown > 0) {
        cancelledAt = lastShown;
        driver.btnCancelClick();
      }
    });
    const TRunReport report = driver.RunProcessing(false);
    EXPECT_TRUE(report.Cancelled);
    EXPECT_GT(cancelledAt, 0);
    EXPECT_LT(cancelledAt, kBrightFrames);  // within the first pass
    EXPECT_LE(lastShown - cancelledAt, 64) << "frames cut after the cancel: more than the group under way";
    EXPECT_EQ(controls.Main.im3.State(), kStageStopped);
    EXPECT_TRUE(state.Outputs.WrittenStacks.empty());
    const TFrames& frames = state.Work.Frames;
    EXPECT_EQ(std::count_if(frames.FrameInformation.begin(), frames.FrameInformation.end(),
                            [](const TFrameInformation& r) { return r.CropInUse != 0; }),
              0);
    EXPECT_EQ(state.Pool.ActivePool, nullptr);
  }
}

// Blocks of frames for the passes: in order, covering every frame once, each within both limits.
TEST(StackingBlocks, HoldAtMostTheFramesAndTheStackedFramesAllowed) {
  struct TCase {
    std::vector<uint8_t> stacked;
    int32_t maxFrames, maxStacked;
    std::vector<int32_t> starts;
  };
  const TCase cases[] = {
      {{}, 16, 16, {}},
      {{1, 1, 1, 1, 1}, 16, 16, {0}},
      {{1, 1, 1, 1, 1}, 2, 16, {0, 2, 4}},
      {{1, 0, 1, 1, 0, 0, 1}, 16, 2, {0, 3}},  // a block ends on its second stacked frame
      {{0, 0, 0, 1, 1, 1}, 16, 1, {0, 4, 5}},  // unstacked frames join the next stacked one
      {{1, 1, 1}, 16, 0, {0, 1, 2}},           // limits below 1 count as 1
      {{0, 0, 0, 0}, 3, 5, {0, 3}},
  };
  for (const TCase& c : cases) {
    const std::vector<int32_t> starts = StackingBlockStarts(c.stacked, c.maxFrames, c.maxStacked);
    EXPECT_EQ(starts, c.starts) << c.stacked.size() << " frames, at most " << c.maxFrames << " / "
                                << c.maxStacked;
  }
}

}  // namespace
