// SPDX-License-Identifier: GPL-3.0-or-later
// "3) Stack" from end to end on small recordings: stack sizes, file names, passes, failed writes.
#include "stacking/MapStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "RecordingReport.h"
#include "TestFiles.h"
#include "stacking/APGridStage.h"
#include "demo/DemoRecording.h"
#include "app/Log.h"
#include "app/ProcessingDriver.h"
#include "input/ImageFileReaders.h"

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
  TStillImage image;
  std::string reason;
  ASSERT_TRUE(LoadStillImage(state_.Outputs.WrittenStacks[0], image, reason)) << reason;
  TImgWord stack;
  StillImageToGray(image, stack);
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

TEST_F(MapStageTest, DrizzleIsRefusedUntilItExists) {
  state_.Options.DrizzleOff = false;
  ASSERT_EQ(Stack().Processed, 1);
  EXPECT_TRUE(state_.Outputs.WrittenStacks.empty());
  EXPECT_EQ(state_.Outputs.StacksNotWritten, 1);  // so a batch does not report success
  ASSERT_FALSE(controls_.MessageBoxes().empty());
  EXPECT_NE(controls_.MessageBoxes().back().find("not available yet"), std::string::npos);
}

TEST(MapStage, RefusesDrizzleThroughItsReportAndCountsTheStackAsNotWritten) {
  TTinyAvi recording;
  TFrames frames;
  TAPList points;
  TPoolShared pool;
  TRunOutputs outputs;
  std::atomic<bool> running{true};
  TRecordingReport report(running);
  struct TNoCrops final : TCropBuilder {
    bool BuildCrop(int32_t, const TCropRequest&) const override { return false; }
  } crops;
  TMapOptions options;
  options.DrizzleOff = false;
  RunMapStage(TMapWork{recording, frames, crops, points, pool, outputs}, options, report);
  ASSERT_EQ(report.Messages.size(), 1u);
  EXPECT_NE(report.Messages[0].find("not available yet"), std::string::npos);
  EXPECT_EQ(report.Steps, (std::vector<std::string>{"stopped 4", "stopped 5", "stopped 6", "stopped 7"}));
  EXPECT_EQ(outputs.StacksNotWritten, 1);  // so a batch does not report success
}

}  // namespace
