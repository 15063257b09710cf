// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal front end: queues recordings, presses "2) Analyse" or "3) Stack" and renders the run.
#pragma once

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

// The batch over recordings that are already known to exist (the demo recording).
int RunBatchOnFiles(const std::vector<std::string>& files, const TBatchOptions& options,
                    const TTerminalOutput& output, const TStageTable& stages = DefaultStages());
