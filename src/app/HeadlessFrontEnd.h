// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal front end: queues recordings, presses "2) Analyse" or "3) Stack" and renders the run.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/ProcessingDriver.h"

// Where and how the run is shown.
struct TTerminalOutput {
  std::FILE* Out = stdout;  // progress lines of the stages
  std::FILE* Err = stderr;  // status texts and message boxes
  bool Interactive = false; // a terminal: redrawn progress bars with counts and rate
};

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
int RunBatchOnFiles(const std::vector<std::string>& files, bool analyseOnly, const TTerminalOutput& output,
                    const TStageTable& stages = DefaultStages());

// A text bar of the given width for position of max: "[#####.....]".
std::string ProgressBarText(int position, int max, int width);
