// SPDX-License-Identifier: GPL-3.0-or-later
// A stage report for tests: no windows, it records what a stage said.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "threading/StageReport.h"

class TRecordingReport final : public TStageReport {
 public:
  explicit TRecordingReport(std::atomic<bool>& running) : TStageReport(running) {}

  using TStageReport::BeginStep;
  void BeginStep(TStageStep step, const std::string& detail) override {
    Note("begin " + Name(step) + (detail.empty() ? "" : " " + detail));
  }
  void EndStep(TStageStep step, TStageOutcome outcome) override {
    Note((outcome == TStageOutcome::Finished ? "end " : "cancelled ") + Name(step));
  }
  void StopStep(TStageStep step) override { Note("stopped " + Name(step)); }
  void StepNote(TStageStep step, TStepNote note) override {
    Note("note " + Name(step) + (note == TStepNote::Retry ? " retry" : note == TStepNote::CheckAnchor ? " anchor" : ""));
  }
  void ProgressRange(int32_t max, TProgressUnit unit) override {
    Max = max;
    Unit = unit;
    Ranges.push_back(max);
  }
  void Progress(int32_t position) override { Positions.push_back(position); }
  void Poll() override {
    ++Polls;
    if (OnPoll) OnPoll();
  }
  void Cancellable(bool cancellable) override { Note(cancellable ? "cancellable" : "not cancellable"); }
  void Message(const std::string& text) override {
    std::lock_guard<std::mutex> lock(lock_);
    Messages.push_back(text);
  }
  void Log(const std::string& text, bool) override {
    std::lock_guard<std::mutex> lock(lock_);
    LogLines.push_back(text);
  }

  // The steps in the order they were reported ("begin 4", "begin 5 20 % (30 frames)", "end 4",
  // "cancelled 5", "stopped 6", "note 1 retry").
  std::vector<std::string> Steps;
  std::vector<int32_t> Positions;
  int32_t Max = -1;  // the last range set, and its unit
  TProgressUnit Unit = TProgressUnit::FrameIndex;
  std::vector<int32_t> Ranges;  // every range set
  int Polls = 0;
  // Poll counts first and calls this second, so a callback that reads Polls already sees the
  // current poll; left empty, it is skipped.
  std::function<void()> OnPoll;  // a test's Cancel button
  std::vector<std::string> Messages, LogLines;

 private:
  static std::string Name(TStageStep step) { return std::to_string(static_cast<int>(step)); }
  void Note(const std::string& text) {
    std::lock_guard<std::mutex> lock(lock_);
    Steps.push_back(text);
  }
  std::mutex lock_;
};
