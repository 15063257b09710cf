// SPDX-License-Identifier: GPL-3.0-or-later
// The events a run of the driver tells its subscribers: each stage begins, counts and ends in turn,
// with its outcome, between the run's status texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestFiles.h"
#include "app/Log.h"
#include "app/ProcessingDriver.h"
#include "demo/DemoRecording.h"

namespace {

// Runs the driver over a small generated recording and compares what a subscriber hears with an
// exact transcript. The fixture prepares log, recording and settings; its recorder, subscribed to
// the controls, turns events into text lines and files progress under the step that is open at
// that moment. One test lets the run finish and also checks the counts. The other presses Cancel
// from the event pump, taking the recorder's open step as its cue.
std::string Outcome(TStageOutcome outcome) {
  switch (outcome) {
    case TStageOutcome::Finished: return "finished";
    case TStageOutcome::Cancelled: return "cancelled";
    case TStageOutcome::Stopped: return "stopped";
    case TStageOutcome::NotBuilt: return "not built";
  }
  return "?";
}

// The run as a subscriber hears it: a line for each step's beginning and end and each status, and
// how each step counted in between.
struct TEventRecorder {
  // A step counts as open while its Outcome is empty; filing progress and the cancel test both
  // rely on that.
  struct TStep {
    std::string Began;  // "Image Stacking 50 % (15 frames)"
    std::vector<TProgressEvent> Progress;
    std::string Outcome;  // empty while it runs
  };
  std::vector<std::string> Lines;
  std::vector<TStep> Steps;

  void operator()(const TRunEvent& event) {
    if (const auto* began = std::get_if<TStepBegan>(&event)) {
      Steps.push_back({StepLineLabel(began->Name, began->Detail), {}, {}});
      Lines.push_back("began " + Steps.back().Began);
    } else if (const auto* progress = std::get_if<TProgressEvent>(&event)) {
      // Progress heard before the first step or after a step has ended is dropped, so it cannot
      // make up for counts missing inside the step.
      if (!Steps.empty() && Steps.back().Outcome.empty()) Steps.back().Progress.push_back(*progress);
    } else if (const auto* ended = std::get_if<TStepEnded>(&event)) {
      const std::string label = StepLineLabel(ended->Name, ended->Detail);
      // An end closes the last step only if its name and detail give the same label as the
      // beginning did. One that does not match still gets its line below, so the transcript shows
      // it.
      if (!Steps.empty() && Steps.back().Began == label) Steps.back().Outcome = Outcome(ended->Outcome);
      Lines.push_back("ended " + label + " " + Outcome(ended->Outcome));
    } else if (const auto* status = std::get_if<TStatusEvent>(&event)) {
      if (!status->Text.empty()) Lines.push_back("status " + status->Text);
    }
  }
};

class RunEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ProgramLog().Open(dir_.File("log.txt")));
    TDemoOptions demo;
    demo.Frames = 30;
    demo.Width = 192;
    demo.Height = 160;
    WriteDemoRecording(dir_.File("moon.ser"), demo);
    state_.Options.AutoGridWhenEmpty = true;
    state_.Settings.Settings.MAP_AP_size = 30;
    // Half of the 30 demo frames are stacked, hence "50 % (15 frames)" in the expected labels;
    // changing either number changes those labels.
    state_.Settings.Output.atPercentage1 = 50;
    state_.Options.OutputFolder = dir_.Path();
    state_.Options.ThreadCount = state_.Pool.WorkerCount = 2;
    state_.Recording.AddMovie(dir_.File("moon.ser"), 0, kWholeRecording);
    controls_.FrameView.trackWidth.SetPosition(192 / 8);
    controls_.FrameView.trackHeight.SetPosition(160 / 8);
  }
  void TearDown() override { ProgramLog().Close(); }

  TTempDir dir_;
  TProcessingState state_;
  TControls controls_;
  TEventRecorder recorder_;
  // Declared last, so it is made after the recorder it feeds and destroyed before the recorder and
  // the controls.
  TListenerHandle subscription_ = controls_.Subscribe([this](const TRunEvent& e) { recorder_(e); });
};

TEST_F(RunEvents, EachStageBeginsCountsAndEndsInTurnBetweenTheRunsStatusTexts) {
  TProcessingDriver driver(state_, controls_);
  driver.btnProcessClick();
  // Checked first so that a halted run fails with its halt message and not with a long transcript
  // difference.
  ASSERT_EQ(driver.LastRun().Processed, 1) << driver.LastRun().HaltMessage;
  ASSERT_EQ(state_.Outputs.WrittenStacks.size(), 1u);

  const std::string size = "50 % (15 frames)";
  const std::vector<std::string> stages = {"Buffering and Image Analysis", "Reference Image", "Image Alignment",
                                           "Image Stacking " + size, "MAP Analysis " + size,
                                           "MAP Recombination " + size};
  std::vector<std::string> expected = {"status Processing...", "status moon.ser   Processing... "};
  // Six stages give twelve lines, sixteen with the two statuses before and the two after. A stage
  // that began before the previous one ended would break the pairs.
  for (const std::string& stage : stages) {
    expected.push_back("began " + stage);
    expected.push_back("ended " + stage + " finished");
  }
  expected.insert(expected.end(), {"status moon.ser   Done", "status Done!"});
  EXPECT_EQ(recorder_.Lines, expected);

  ASSERT_EQ(recorder_.Steps.size(), stages.size());
  for (const TEventRecorder::TStep& step : recorder_.Steps) {
    SCOPED_TRACE(step.Began);
    ASSERT_FALSE(step.Progress.empty());  // every stage counts between its beginning and its end
    for (const TProgressEvent& p : step.Progress) {
      EXPECT_GE(p.Position, 0);
      EXPECT_LE(p.Position, p.Max);
    }
    // Its work done, its count is complete.
    const TProgressCount last = CountOf(step.Progress.back());
    EXPECT_EQ(last.Done, last.Total);
  }
}

TEST_F(RunEvents, CancelEndsTheRunningStageCancelledAndBeginsNoOther) {
  TProcessingDriver driver(state_, controls_);
  // Cancel is pressed as soon as the analysis shows that it runs.
  controls_.SetEventPump([&] {
    // Before the first step begins the list is empty and nothing is pressed; once the step has
    // ended its outcome is set and the pressing stops.
    if (!recorder_.Steps.empty() && recorder_.Steps.back().Outcome.empty()) driver.btnCancelClick();
  });
  driver.btnProcessClick();
  ASSERT_TRUE(driver.LastRun().Cancelled);

  const std::vector<std::string> expected = {"status Processing...", "status moon.ser   Processing... ",
                                             "began Buffering and Image Analysis",
                                             "ended Buffering and Image Analysis cancelled",
                                             "status Processing Cancelled!", "status moon.ser   Cancelled"};
  EXPECT_EQ(recorder_.Lines, expected);
  EXPECT_EQ(controls_.Main.lblProgress_Analysis_Time.Caption(), "N/A");
}

}  // namespace
