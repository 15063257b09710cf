// SPDX-License-Identifier: GPL-3.0-or-later
// Stage reports told as the run's events through the control model.
#include "app/ControlReport.h"

#include <algorithm>

#include "app/Log.h"
#include "app/StatusTexts.h"

namespace {

const std::string& NameOf(TControls& controls, TStageStep step) {
  return controls.Main.StageIcon(static_cast<int32_t>(step)).StageLabel();
}

}  // namespace

void TControlReport::BeginStep(TStageStep step, const std::string& detail) {
  steps_[step] = TRunningStep{std::chrono::steady_clock::now(), detail, TStepNote::None};
  active_ = step;
  controls_.Emit(TStepBegan{step, NameOf(controls_, step), detail});
  controls_.ProcessEvents();
}

void TControlReport::EndStep(TStageStep step, TStageOutcome outcome) {
  if (active_ == step) active_.reset();
  TStepEnded ended{step, NameOf(controls_, step), {}, 0.0, outcome, TStepNote::None};
  if (const auto running = steps_.find(step); running != steps_.end()) {
    if (running->second.Start != std::chrono::steady_clock::time_point{})
      ended.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - running->second.Start).count();
    ended.Detail = running->second.Detail;
    if (outcome != TStageOutcome::Cancelled) ended.Note = running->second.Note;
  }
  // A step whose jobs say the frame they last did may end on another than the last: its work is
  // all done all the same. The other steps count their way to the end themselves.
  const TGauge& gauge = controls_.Main.progressBarCurrentFile;
  if (outcome != TStageOutcome::Cancelled && gauge.Unit() == TProgressUnit::FrameIndex) Progress(gauge.Max());
  controls_.Emit(ended);
  controls_.ProcessEvents();
}

void TControlReport::StopStep(TStageStep step) {
  if (active_ == step) active_.reset();
  controls_.Emit(TStepEnded{step, NameOf(controls_, step), {}, 0.0, TStageOutcome::Stopped, TStepNote::None});
}

void TControlReport::StepNote(TStageStep step, TStepNote note) {
  steps_[step].Note = note;
  controls_.Emit(TStepNoted{step, note});
  controls_.ProcessEvents();
}

void TControlReport::ProgressRange(int32_t max, TProgressUnit unit) {
  controls_.Emit(TProgressEvent{0, std::max(0, max), unit, true});
}

void TControlReport::Progress(int32_t position) {
  const TGauge& gauge = controls_.Main.progressBarCurrentFile;
  position = std::clamp(position, gauge.Min(), gauge.Max());
  if (position == gauge.Position()) return;  // nothing moved: nothing to tell
  controls_.Emit(TProgressEvent{position, gauge.Max(), gauge.Unit(), false});
}

void TControlReport::Poll() { controls_.ProcessEvents(); }

void TControlReport::Cancellable(bool cancellable) {
  controls_.Main.btnCancel.SetEnabled(cancellable);
  // SetEnabled is silent when the button is already enabled; Repaint notifies the listeners
  // regardless.
  if (cancellable) controls_.Main.btnCancel.Repaint();
}

void TControlReport::Message(const std::string& text) { controls_.ShowMessageBox(text); }

void TControlReport::Log(const std::string& text, bool withMemory) { WriteLog(text, withMemory); }
