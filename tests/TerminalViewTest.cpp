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

TEST(TerminalView, ProgressBarFillsInProportion) {
  EXPECT_EQ(ProgressBarText(0, 10, 10), "[..........]");
  EXPECT_EQ(ProgressBarText(5, 10, 10), "[#####.....]");
  EXPECT_EQ(ProgressBarText(10, 10, 10), "[##########]");
  EXPECT_EQ(ProgressBarText(99, 10, 4), "[####]");
  EXPECT_EQ(ProgressBarText(0, 0, 4), "[....]");
}

}  // namespace
