// SPDX-License-Identifier: GPL-3.0-or-later
// Stage reports rendered into the control model.
#include "app/ControlReport.h"

#include "app/Log.h"
#include "app/StatusTexts.h"

namespace {

int32_t IconOf(TStageStep step) { return static_cast<int32_t>(step); }

}  // namespace

void TControlReport::BeginStep(TStageStep step, const std::string& detail) {
  started_[step] = std::chrono::steady_clock::now();
  notes_.erase(step);
  TStageIcon& icon = controls_.Main.StageIcon(IconOf(step));
  icon.SetCaption(detail);
  icon.SetState(kStageRunning);
  controls_.ProcessEvents();
}

void TControlReport::EndStep(TStageStep step, TStageOutcome outcome) {
  const auto start = started_.find(step);
  const double seconds =
      start == started_.end()
          ? 0.0
          : std::chrono::duration<double>(std::chrono::steady_clock::now() - start->second).count();
  const bool cancelled = outcome == TStageOutcome::Cancelled;
  const auto note = notes_.find(step);
  controls_.Main.StageTimeLabel(IconOf(step))
      .SetCaption(note != notes_.end() && !cancelled ? note->second : StageTimeLabel(seconds, cancelled));
  // A step whose jobs say the frame they last did may end on another than the last: its work is
  // all done all the same. The other steps count their way to the end themselves.
  TGauge& gauge = controls_.Main.progressBarCurrentFile;
  if (!cancelled && gauge.Unit() == TProgressUnit::FrameIndex) gauge.ToMax();
  controls_.Main.StageIcon(IconOf(step)).SetState(cancelled ? kStageStopped : kStageFinished);
  controls_.ProcessEvents();
}

void TControlReport::StopStep(TStageStep step) { controls_.Main.StageIcon(IconOf(step)).SetState(kStageStopped); }

void TControlReport::StepNote(TStageStep step, const std::string& text) {
  notes_[step] = text;
  controls_.Main.StageTimeLabel(IconOf(step)).SetCaption(text);
  controls_.ProcessEvents();
}

void TControlReport::ProgressRange(int32_t max, TProgressUnit unit) {
  controls_.Main.progressBarCurrentFile.Restart(max, unit);
}

void TControlReport::Progress(int32_t position) { controls_.Main.progressBarCurrentFile.SetPosition(position); }

void TControlReport::Poll() { controls_.ProcessEvents(); }

void TControlReport::Cancellable(bool cancellable) {
  controls_.Main.btnCancel.SetEnabled(cancellable);
  if (cancellable) controls_.Main.btnCancel.Repaint();
}

void TControlReport::Message(const std::string& text) { controls_.ShowMessageBox(text); }

void TControlReport::Log(const std::string& text, bool withMemory) { WriteLog(text, withMemory); }
