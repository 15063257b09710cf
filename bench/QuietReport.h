// SPDX-License-Identifier: GPL-3.0-or-later
// A stage report for the benchmarks and quality tools: it only answers whether the run goes on,
// and, if asked, passes the run's log lines to the error output.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "threading/StageReport.h"

class TQuietReport final : public TStageReport {
 public:
  explicit TQuietReport(const std::atomic<bool>& running, bool logToStderr = false)
      : TStageReport(running), logToStderr_(logToStderr) {}
  void BeginStep(TStageStep, const std::string&) override {}
  void EndStep(TStageStep, TStageOutcome) override {}
  void StopStep(TStageStep) override {}
  void StepNote(TStageStep, TStepNote) override {}
  void ProgressRange(int32_t, TProgressUnit) override {}
  void Progress(int32_t) override {}
  void Poll() override {}
  void Cancellable(bool) override {}
  void Message(const std::string&) override {}
  void Log(const std::string& text, bool) override {
    if (logToStderr_) std::fprintf(stderr, "%s\n", text.c_str());
  }

 private:
  bool logToStderr_;
};
