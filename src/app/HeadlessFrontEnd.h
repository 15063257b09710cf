// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal front end: queues recordings, presses "2) Analyse" or "3) Stack" and renders the run.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/BatchOptions.h"
#include "app/ProcessingDriver.h"
#include "app/TerminalView.h"

// Exit codes of a batch run.
inline constexpr int kExitAllProcessed = 0;
inline constexpr int kExitNotAllProcessed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCancelled = 130;

// Runs "--batch [--analyse] FILE..." (args without "--batch"): every file is queued as
// "1) Open" queues it, then the run goes like a click on "3) Stack" (or "2) Analyse").
// Ctrl+C presses Cancel. Returns 0 when every entry was processed, 130 when cancelled.
int RunBatch(const std::vector<std::string>& args, const TTerminalOutput& output,
             const TStageTable& stages = DefaultStages());

// How "--monitor" paces itself; tests shorten the times and stop it without Ctrl+C.
struct TMonitorPace {
  std::chrono::milliseconds Scan{5000};
  std::chrono::milliseconds Step{2000};
  std::chrono::milliseconds Settle{4000};  // a file unchanged this long is finished
  std::function<bool()> KeepRunning;       // empty: until Ctrl+C
};

// Runs "--monitor DIR [batch options]": every SER or AVI recording written into DIR after the start
// is stacked with the batch options once its size and time have stopped changing, one after the
// other, until Ctrl+C. Returns 0 when every run succeeded, 1 otherwise, 2 for a wrong command line.
int RunMonitor(const std::vector<std::string>& args, const TTerminalOutput& output,
               const TStageTable& stages = DefaultStages(), const TMonitorPace& pace = {});

// The batch over recordings that are already known to exist (the demo recording).
int RunBatchOnFiles(const std::vector<std::string>& files, const TBatchOptions& options,
                    const TTerminalOutput& output, const TStageTable& stages = DefaultStages());
