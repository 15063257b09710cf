// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal rendering of a run's events: stage lines, status lines, message boxes, the bar.
#include "app/TerminalView.h"

#include <gtest/gtest.h>

#include "CapturedOutput.h"

namespace {

constexpr const char* kAnalysis = "Buffering and Image Analysis";

TStepBegan Began(TStageStep step, const std::string& name, const std::string& detail = {}) {
  return {step, name, detail};
}
TStepEnded Ended(TStageStep step, const std::string& name, double seconds,
                 TStageOutcome outcome = TStageOutcome::Finished, TStepNote note = TStepNote::None,
                 const std::string& detail = {}) {
  return {step, name, detail, seconds, outcome, note};
}
TProgressEvent NewCount(int32_t max, TProgressUnit unit) { return {0, max, unit, true}; }
TProgressEvent Moved(int32_t position, int32_t max, TProgressUnit unit) { return {position, max, unit, false}; }

TEST(TerminalView, PlainOutputHasALineWhenAStageStartsAndOneWhenItEnds) {
  const struct {
    TStageOutcome outcome;
    const char* ending;
  } cases[] = {{TStageOutcome::Finished, "  Buffering and Image Analysis   finished, 1.5 sec.\n"},
               {TStageOutcome::Cancelled, "  Buffering and Image Analysis   cancelled\n"},
               {TStageOutcome::Stopped, "  Buffering and Image Analysis   cancelled\n"}};
  for (const auto& c : cases) {
    TCapturedOutput captured;
    {
      TControls controls;
      TTerminalView view(controls, captured.Output(false));
      controls.Emit(Began(TStageStep::Analysis, kAnalysis));
      controls.Emit(Moved(5, 9, TProgressUnit::FrameIndex));  // no bar without a terminal
      controls.Emit(Ended(TStageStep::Analysis, kAnalysis, 1.5, c.outcome));
      controls.Emit(Ended(TStageStep::Reference, "Reference Image", 0.2));  // never seen running: no line
    }
    EXPECT_EQ(captured.Out(), std::string("  Buffering and Image Analysis: running\n") + c.ending);
    EXPECT_EQ(captured.Err(), "");
  }
}

TEST(TerminalView, StatusLineAppearsOnlyWhenItChanged) {
  TCapturedOutput captured;
  {
    TControls controls;
    TTerminalView view(controls, captured.Output(false));
    controls.ShowStatus(TStatusPlace::File, "a.ser   Processing...", "1/2");
    controls.ShowStatus(TStatusPlace::Notes2, "note");
    controls.ShowStatus(TStatusPlace::File, "a.ser   Processing...", "1/2");  // what is shown: nothing new
    controls.ShowStatus(TStatusPlace::Notes2, "");
    controls.ShowStatus(TStatusPlace::File, "");  // an empty file panel is no status
    // Without an entry the file's state goes with the entry it had (an analysis names none).
    controls.ShowStatus(TStatusPlace::File, "a.ser   Done");
    controls.ShowStatus(TStatusPlace::Notes, "Done!");
  }
  EXPECT_EQ(captured.Err(), "[1/2] a.ser   Processing...\nnote\n[1/2] a.ser   Done\nDone!\n");
}

TEST(TerminalView, MessageBoxEndsTheOpenBarLineFirst) {
  TCapturedOutput captured;
  {
    TControls controls;
    TTerminalView view(controls, captured.Output(true));
    controls.Emit(Began(TStageStep::Analysis, kAnalysis));
    controls.Emit(NewCount(9, TProgressUnit::FrameIndex));  // the stage's frames
    controls.ShowMessageBox("Out of memory");
    EXPECT_EQ(captured.Err(), "Out of memory\n");
  }
  const std::string out = captured.Out();
  ASSERT_EQ(out.rfind("\r  Buffering and Image Analysis   [", 0), 0u) << out;
  EXPECT_NE(out.find(" 1/10 "), std::string::npos) << out;
  // One line break, from the message box; the view's end adds none, the bar being closed.
  EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
}

// Every unit a stage counts is named as it is; where one item says little of the work (a frame that
// serves one point or forty) the line gives the share, and the time left comes from the count.
TEST(TerminalView, TheProgressLineNamesWhatItsStageCounts) {
  const struct {
    TProgressCount count;
    double seconds;
    const char* tail;
  } cases[] = {
      {{30, 60, TProgressUnit::Frames}, 2, " 30/60 frames  15.0 frames/s  0:02, ~0:02 left"},
      {{30, 118, TProgressUnit::FramePasses}, 2, " 30/118 frames (2 passes)  15.0 frames/s  0:02, ~0:06 left"},
      {{10, 40, TProgressUnit::Points}, 1, " 10/40 points  10.0 points/s  0:01, ~0:03 left"},
      {{120000, 480000, TProgressUnit::FramePoints}, 3, " 25 % of 480000 frames x points  0:03, ~0:09 left"},
      {{479999, 480000, TProgressUnit::FramePoints}, 3, " 99 % of 480000 frames x points  0:03, ~0:00 left"},
      {{27, 54, TProgressUnit::Parts}, 4, " 50 %  0:04, ~0:04 left"},
      {{54, 54, TProgressUnit::Parts}, 8, " 100 %  0:08"},
      // A count past its end is shown at its end.
      {{70, 60, TProgressUnit::Frames}, 6, " 60/60 frames  10.0 frames/s  0:06"},
  };
  for (const auto& c : cases) {
    const std::string line = ProgressLine("Image Alignment", c.count, c.seconds, 200);
    EXPECT_EQ(line.substr(line.find(']') + 1), c.tail);
  }
  // On an 80-column terminal the padding that lines the bars up gives way to a short bar.
  EXPECT_EQ(ProgressLine("Image Alignment", TProgressCount{18000, 30000, TProgressUnit::FramePoints}, 1, 80),
            "  Image Alignment [######.....] 60 % of 30000 frames x points  0:01, ~0:01 left");
  // Before the stage has counted anything: its name and an empty bar only.
  EXPECT_EQ(ProgressLine("Reference Image", std::nullopt, 5, 80),
            "  Reference Image                [..............................]");
}

TEST(TerminalView, AFrameIndexGaugeCountsTheFramesThrough) {
  TControls controls;
  TGauge& gauge = controls.Main.progressBarCurrentFile;
  gauge.Restart(59, TProgressUnit::FrameIndex);
  EXPECT_EQ(CountOf(gauge).Done, 1);
  EXPECT_EQ(CountOf(gauge).Total, 60);
  gauge.ToMax();
  EXPECT_EQ(CountOf(gauge).Done, 60);
  EXPECT_EQ(CountOf(gauge).Unit, TProgressUnit::Frames);
  gauge.Restart(40, TProgressUnit::Points);
  EXPECT_EQ(CountOf(gauge).Done, 0);  // a new count starts from nothing
  EXPECT_EQ(CountOf(gauge).Total, 40);
}

// The local ranking leaves 22/22 points on the gauge; the reference that follows must not show
// them as its frames, nor keep their total once it sets its own.
TEST(TerminalView, AStageLineCountsItsOwnGaugeNotTheOneThePreviousStageLeft) {
  TCapturedOutput captured;
  {
    TControls controls;
    TTerminalView view(controls, captured.Output(true));
    controls.Emit(NewCount(22, TProgressUnit::Points));
    controls.Emit(Moved(22, 22, TProgressUnit::Points));
    controls.Emit(Began(TStageStep::Reference, "Reference Image"));
    controls.Emit(NewCount(59, TProgressUnit::Frames));
    for (int i = 1; i <= 59; ++i) controls.Emit(Moved(i, 59, TProgressUnit::Frames));
    controls.Emit(Ended(TStageStep::Reference, "Reference Image", 0.1));
  }
  const std::string out = captured.Out();
  EXPECT_EQ(out.find("22"), std::string::npos) << out;
  const std::size_t finished = out.find("  Reference Image                finished, 0.1 sec.\n");
  ASSERT_NE(finished, std::string::npos) << out;
  const std::string bar = out.substr(out.rfind('\r', finished) + 1);
  EXPECT_EQ(bar.rfind("  Reference Image                [##############################] 59/59 frames", 0), 0u)
      << out;
}

// A step that runs once for every stack size says which size it is working on, with or without
// a terminal.
TEST(TerminalView, AStepOfAStackSizeNamesTheSize) {
  for (const bool interactive : {false, true}) {
    TCapturedOutput captured;
    {
      TControls controls;
      TTerminalView view(controls, captured.Output(interactive));
      for (const char* size : {"10 % (6 frames)", "200 frames"}) {
        controls.Emit(Began(TStageStep::Stacking, "Image Stacking", size));
        controls.Emit(Ended(TStageStep::Stacking, "Image Stacking", 0.1, TStageOutcome::Finished, TStepNote::None, size));
      }
    }
    const std::string out = captured.Out();
    for (const char* line : {"  Image Stacking 10 % (6 frames) finished", "  Image Stacking 200 frames      finished"})
      EXPECT_NE(out.find(line), std::string::npos) << out;
    if (!interactive) {
      EXPECT_NE(out.find("  Image Stacking 200 frames: running\n"), std::string::npos) << out;
    }
  }
}

// A run told only in events, with what the terminal used to learn from the captions of the time
// labels: a stage not built, a surface tracking that is retried, and one that loses the anchor.
TEST(TerminalView, RendersARunFromItsEvents) {
  const std::string surface = "Surface Image Stabilization";
  TCapturedOutput captured;
  {
    TControlModel model;  // no windows: the events alone
    TTerminalView view(model, captured.Output(false));
    model.ShowStatus(TStatusPlace::Notes, "Processing...");
    model.ShowStatus(TStatusPlace::File, "moon.ser   Processing... ", "1/1");
    model.Emit(Began(TStageStep::Surface, surface));
    model.Emit(TStepNoted{TStageStep::Surface, TStepNote::Retry});
    model.Emit(Began(TStageStep::Surface, surface));
    model.Emit(TStepNoted{TStageStep::Surface, TStepNote::CheckAnchor});
    model.Emit(Ended(TStageStep::Surface, surface, 2.25, TStageOutcome::Finished, TStepNote::CheckAnchor));
    model.Emit(Ended(TStageStep::Analysis, kAnalysis, 0, TStageOutcome::NotBuilt));
    model.Emit(Began(TStageStep::Stacking, "Image Stacking", "10 % (6 frames)"));
    model.Emit(Ended(TStageStep::Stacking, "Image Stacking", 0.04, TStageOutcome::Finished, TStepNote::None,
                     "10 % (6 frames)"));
    model.ShowStatus(TStatusPlace::File, "moon.ser   Done", "1/1");
    model.ShowStatus(TStatusPlace::Notes, "Done!");
  }
  EXPECT_EQ(captured.Out(),
            "  Surface Image Stabilization: running\n"
            "  Surface Image Stabilization: running\n"
            "  Surface Image Stabilization    finished, !#@Anchor (tracking was lost: check the alignment anchor, "
            "the log has the count)\n"
            "  Buffering and Image Analysis   not built yet, skipped\n"
            "  Image Stacking 10 % (6 frames): running\n"
            "  Image Stacking 10 % (6 frames) finished, 0.0 sec.\n");
  EXPECT_EQ(captured.Err(),
            "Processing...\n[1/1] moon.ser   Processing... \n"
            "Surface tracking was lost: retrying with improved tracking\n"
            "[1/1] moon.ser   Done\nDone!\n");
}

// Quiet leaves the messages only; a view that is gone hears nothing more.
TEST(TerminalView, QuietShowsOnlyMessagesAndAViewThatIsGoneShowsNothing) {
  TCapturedOutput captured;
  TControlModel model;
  {
    TTerminalOutput output = captured.Output(true);
    output.Quiet = true;
    TTerminalView view(model, output);
    model.ShowStatus(TStatusPlace::Notes, "Processing...");
    model.Emit(Began(TStageStep::Analysis, kAnalysis));
    model.Emit(NewCount(9, TProgressUnit::Frames));
    model.Emit(TStepNoted{TStageStep::Surface, TStepNote::Retry});
    model.Emit(Ended(TStageStep::Reference, "Reference Image", 0, TStageOutcome::NotBuilt));
    model.ShowMessageBox("Oops, there are no valid alignment points left!");
  }
  model.ShowMessageBox("after the view");
  EXPECT_EQ(captured.Out(), "");
  EXPECT_EQ(captured.Err(), "Oops, there are no valid alignment points left!\n");
}

TEST(TerminalView, ProgressBarFillsInProportion) {
  EXPECT_EQ(ProgressBarText(0, 10, 10), "[..........]");
  EXPECT_EQ(ProgressBarText(5, 10, 10), "[#####.....]");
  EXPECT_EQ(ProgressBarText(10, 10, 10), "[##########]");
  EXPECT_EQ(ProgressBarText(99, 10, 4), "[####]");
  EXPECT_EQ(ProgressBarText(0, 0, 4), "[....]");
}

}  // namespace
