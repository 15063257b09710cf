// SPDX-License-Identifier: GPL-3.0-or-later
// The stage report told as the run's events through the windows' control model (icons and time
// labels for the steps, the current file's gauge, message boxes), the log and the Cancel button.
#pragma once

#include <chrono>
#include <map>
#include <optional>

#include "app/Controls.h"
#include "threading/StageReport.h"

class TControlReport final : public TStageReport {
 public:
  TControlReport(TControls& controls, const std::atomic<bool>& processingRunning)
      : TStageReport(processingRunning), controls_(controls) {}

  using TStageReport::BeginStep;
  void BeginStep(TStageStep step, const std::string& detail) override;
  void EndStep(TStageStep step, TStageOutcome outcome) override;
  void StopStep(TStageStep step) override;
  void StepNote(TStageStep step, TStepNote note) override;
  void ProgressRange(int32_t max, TProgressUnit unit) override;
  void Progress(int32_t position) override;
  void Poll() override;
  void Cancellable(bool cancellable) override;
  // Both may come from a worker thread: the message boxes and the log guard themselves.
  void Message(const std::string& text) override;
  void Log(const std::string& text, bool withMemory) override;

  // The step that has begun and not yet ended or stopped.
  std::optional<TStageStep> ActiveStep() const { return active_; }

 private:
  // What a step began with, for the event that ends it.
  struct TRunningStep {
    std::chrono::steady_clock::time_point Start;
    std::string Detail;
    TStepNote Note = TStepNote::None;
  };
  TControls& controls_;
  std::map<TStageStep, TRunningStep> steps_;
  std::optional<TStageStep> active_;
};
