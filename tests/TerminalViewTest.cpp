// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal rendering of the control model: stage lines, status lines, message boxes, the bar.
#include "app/TerminalView.h"

#include <gtest/gtest.h>

#include "CapturedOutput.h"

namespace {

TEST(TerminalView, PlainOutputHasALineWhenAStageStartsAndOneWhenItEnds) {
  const struct {
    int endState;
    const char* ending;
  } cases[] = {{kStageFinished, "  Buffering and Image Analysis   finished, 1.5 s\n"},
               {kStageStopped, "  Buffering and Image Analysis   cancelled\n"}};
  for (const auto& c : cases) {
    TCapturedOutput captured;
    {
      TControls controls;
      TTerminalView view(controls, captured.Output(false));
      TMainWindowControls& w = controls.Main;
      w.StageIcon(2).SetState(kStageRunning);
      w.progressBarCurrentFile.SetPosition(5);  // no bar without a terminal
      w.StageTimeLabel(2).SetCaption("1.5 s");
      w.StageIcon(2).SetState(c.endState);
      w.StageIcon(3).SetState(kStageFinished);  // never seen running: no line
    }
    EXPECT_EQ(captured.Out(), std::string("  Buffering and Image Analysis: running\n") + c.ending);
    EXPECT_EQ(captured.Err(), "");
  }
}

TEST(TerminalView, StatusLineAppearsOnceAllPanelsAreSetAndOnlyWhenItChanged) {
  TCapturedOutput captured;
  {
    TControls controls;
    TTerminalView view(controls, captured.Output(false));
    TStatusBar& bar = controls.Main.StatusBar;
    bar.SetPanel(2, "1/2");
    bar.SetPanel(1, "a.ser   Processing...");
    EXPECT_EQ(captured.Err(), "");  // the driver may still be setting panels
    controls.Main.lblNotes2.SetCaption("note");
    bar.SetPanel(1, "b.ser   Processing...");
    bar.SetPanel(1, "a.ser   Processing...");  // back to what is shown: nothing new
    controls.Main.lblNotes2.SetCaption("");
    bar.SetPanel(2, "");
    bar.SetPanel(1, "Done!");
    bar.SetPanel(1, "");  // an empty file panel is no status
  }
  EXPECT_EQ(captured.Err(), "[1/2] a.ser   Processing...\nnote\n");
}

TEST(TerminalView, MessageBoxEndsTheOpenBarLineFirst) {
  TCapturedOutput captured;
  {
    TControls controls;
    TTerminalView view(controls, captured.Output(true));
    controls.Main.StageIcon(2).SetState(kStageRunning);
    controls.Main.progressBarCurrentFile.SetRange(0, 9);  // the stage's frames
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
    TMainWindowControls& w = controls.Main;
    w.progressBarCurrentFile.Restart(22, TProgressUnit::Points);
    w.progressBarCurrentFile.ToMax();
    w.StageIcon(3).SetState(kStageRunning);
    w.progressBarCurrentFile.Restart(59, TProgressUnit::Frames);
    for (int i = 1; i <= 59; ++i) w.progressBarCurrentFile.SetPosition(i);
    w.StageTimeLabel(3).SetCaption("0.1 sec.");
    w.StageIcon(3).SetState(kStageFinished);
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
      TStageIcon& stacking = controls.Main.StageIcon(5);
      for (const char* size : {"10 % (6 frames)", "200 frames"}) {
        stacking.SetCaption(size);
        stacking.SetState(kStageRunning);
        controls.Main.StageTimeLabel(5).SetCaption("0.1 sec.");
        stacking.SetState(kStageFinished);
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

TEST(TerminalView, ProgressBarFillsInProportion) {
  EXPECT_EQ(ProgressBarText(0, 10, 10), "[..........]");
  EXPECT_EQ(ProgressBarText(5, 10, 10), "[#####.....]");
  EXPECT_EQ(ProgressBarText(10, 10, 10), "[##########]");
  EXPECT_EQ(ProgressBarText(99, 10, 4), "[####]");
  EXPECT_EQ(ProgressBarText(0, 0, 4), "[....]");
}

}  // namespace
