// SPDX-License-Identifier: GPL-3.0-or-later
// The control model: listeners that their handles remove, and a run's events shown in the controls.
#include "app/Controls.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/StatusTexts.h"

namespace {

TEST(ControlListeners, AListenerRemovedByItsHandleHearsNothingMore) {
  TControls controls;
  std::vector<std::string> heard;
  TListenerHandle kept = controls.AddListener([&](const TControl& c) { heard.push_back("kept " + c.Caption()); });
  TListenerHandle reset = controls.AddListener([&](const TControl& c) { heard.push_back("reset " + c.Caption()); });
  auto gone = std::make_unique<TListenerHandle>(
      controls.AddListener([&](const TControl& c) { heard.push_back("gone " + c.Caption()); }));
  TListenerHandle moved = controls.AddListener([&](const TControl& c) { heard.push_back("moved " + c.Caption()); });
  controls.Main.lblNotes2.SetCaption("1");
  reset.Reset();
  gone.reset();                // destroyed, as with the window that held it
  moved = TListenerHandle();   // a handle given another removes the listener it had
  controls.Main.lblNotes2.SetCaption("2");
  EXPECT_EQ(heard, (std::vector<std::string>{"kept 1", "reset 1", "gone 1", "moved 1", "kept 2"}));
  EXPECT_TRUE(kept.Listening());
  EXPECT_FALSE(reset.Listening());
}

// A listener may remove itself or one after it while the model is telling them of a change: the
// one removed is not called even by that notification, and a listener added then waits for the next.
TEST(ControlListeners, RemovalDuringANotificationTakesEffectAtOnce) {
  TControls controls;
  std::vector<std::string> heard;
  TListenerHandle first, second, third, added;
  first = controls.AddListener([&](const TControl&) {
    heard.push_back("first");
    first.Reset();   // itself, while it runs
    second.Reset();  // and the next one, before its turn
    if (!added.Listening()) added = controls.AddListener([&](const TControl&) { heard.push_back("added"); });
  });
  second = controls.AddListener([&](const TControl&) { heard.push_back("second"); });
  third = controls.AddListener([&](const TControl&) { heard.push_back("third"); });
  controls.Main.lblNotes2.SetCaption("1");
  EXPECT_EQ(heard, (std::vector<std::string>{"first", "third"}));
  heard.clear();
  controls.Main.lblNotes2.SetCaption("2");
  EXPECT_EQ(heard, (std::vector<std::string>{"third", "added"}));
}

TEST(ControlListeners, AHandleMayOutliveItsModel) {
  TListenerHandle handle;
  int heard = 0;
  {
    TControls controls;
    handle = controls.Subscribe([&](const TRunEvent&) { ++heard; });
    controls.ShowMessageBox("one");
  }
  handle.Reset();
  EXPECT_EQ(heard, 1);
}

// What the windows show of each event: the captions the main window's controls are given.
TEST(ControlModel, ShowsTheRunsEventsInTheControls) {
  TControls controls;
  TMainWindowControls& w = controls.Main;
  const std::string surface = w.im1.StageLabel();

  controls.Emit(TStepBegan{TStageStep::Stacking, "Image Stacking", "20 % (300 frames)"});
  EXPECT_EQ(w.im5.State(), kStageRunning);
  EXPECT_EQ(w.im5.Caption(), "20 % (300 frames)");
  controls.Emit(TStepEnded{TStageStep::Stacking, "Image Stacking", "20 % (300 frames)", 1.26,
                           TStageOutcome::Finished, TStepNote::None});
  EXPECT_EQ(w.im5.State(), kStageFinished);
  EXPECT_EQ(w.lblProgress_Stacking_Time.Caption(), "1.3 sec.");

  controls.Emit(TStepBegan{TStageStep::Surface, surface, ""});
  controls.Emit(TStepNoted{TStageStep::Surface, TStepNote::Retry});
  EXPECT_EQ(w.lblProgress_Surface_Time.Caption(), "RETRY");
  EXPECT_EQ(w.im1.State(), kStageRunning);
  controls.Emit(TStepEnded{TStageStep::Surface, surface, "", 3, TStageOutcome::Finished, TStepNote::CheckAnchor});
  EXPECT_EQ(w.lblProgress_Surface_Time.Caption(), "!#@Anchor");
  EXPECT_EQ(w.im1.State(), kStageFinished);

  controls.Emit(TStepBegan{TStageStep::Analysis, w.im2.StageLabel(), ""});
  controls.Emit(TStepEnded{TStageStep::Analysis, w.im2.StageLabel(), "", 3, TStageOutcome::Cancelled,
                           TStepNote::None});
  EXPECT_EQ(w.lblProgress_Analysis_Time.Caption(), "N/A");
  EXPECT_EQ(w.im2.State(), kStageStopped);

  w.im4.SetState(kStagePending);
  w.lblProgress_Alignment_Time.SetCaption("0.5 sec.");
  controls.Emit(TStepEnded{TStageStep::Alignment, "Image Alignment", "", 0, TStageOutcome::Stopped, TStepNote::None});
  EXPECT_EQ(w.im4.State(), kStageStopped);
  EXPECT_EQ(w.lblProgress_Alignment_Time.Caption(), "0.5 sec.");  // it did not run: no time of its own

  controls.Emit(TStepEnded{TStageStep::Maps, "MAP Analysis", "", 0, TStageOutcome::NotBuilt, TStepNote::None});
  EXPECT_EQ(w.lblProgress_MAP1_Time.Caption(), kStageNotBuilt);
  EXPECT_EQ(w.im6.State(), kStagePending);

  controls.Emit(TProgressEvent{0, 40, TProgressUnit::Points, true});
  controls.Emit(TProgressEvent{12, 40, TProgressUnit::Points, false});
  EXPECT_EQ(w.progressBarCurrentFile.Max(), 40);
  EXPECT_EQ(w.progressBarCurrentFile.Position(), 12);
  EXPECT_EQ(w.progressBarCurrentFile.Unit(), TProgressUnit::Points);

  controls.ShowStatus(TStatusPlace::File, "a.ser   Processing... ", "2/3");
  controls.ShowStatus(TStatusPlace::File, "a.ser   Done");  // the entry stays
  controls.ShowStatus(TStatusPlace::Notes, "Done!");
  controls.ShowStatus(TStatusPlace::Notes2, "switched to no buffering");
  EXPECT_EQ(w.StatusBar.Panel(1), "a.ser   Done");
  EXPECT_EQ(w.StatusBar.Panel(2), "2/3");
  EXPECT_EQ(controls.FrameView.FormImage.Caption(), "a.ser   Done");
  EXPECT_EQ(w.lblProgress_Notes.Caption(), "Done!");
  EXPECT_EQ(w.lblNotes2.Caption(), "switched to no buffering");

  controls.ShowMessageBox("Oops, there are no valid alignment points left!");
  EXPECT_EQ(controls.MessageBoxes(), (std::vector<std::string>{"Oops, there are no valid alignment points left!"}));
}

// A subscriber hears an event once the controls show it, so it may read them.
TEST(ControlModel, SubscribersHearAnEventAfterTheControlsShowIt) {
  TControls controls;
  std::string seen;
  const TListenerHandle handle = controls.Subscribe([&](const TRunEvent&) { seen = controls.Main.lblNotes2.Caption(); });
  controls.ShowStatus(TStatusPlace::Notes2, "note");
  EXPECT_EQ(seen, "note");
}

}  // namespace
