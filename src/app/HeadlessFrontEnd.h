// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal front end: queues recordings, presses "2) Analyse" or "3) Stack" and renders the run.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/ProcessingDriver.h"
#include "app/TerminalView.h"

// Exit codes of a batch run.
inline constexpr int kExitAllProcessed = 0;
inline constexpr int kExitNotAllProcessed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCancelled = 130;

// What the command line asks of a batch besides the files.
struct TBatchOptions {
  bool AnalyseOnly = false;
  bool APGrid = false;          // place the automatic grid when no points exist
  int APSize = -1;              // point size of the grid (-1: the setting)
  int APMinBrightness = -1;     // 8-bit brightness below which the grid places no point (-1: the setting)
  bool CloseToEdge = false;     // let grid points straddle the planet's limb
  std::string QualityCsv;       // write the frames' qualities here after the run
  std::vector<int> FrameCounts;  // stack sizes in frames (up to four), replacing the settings' sizes
  std::vector<int> Percentages;  // stack sizes in percent of the frames (up to four)
  std::string Format;           // "tif", "png" or "fit"; empty: the setting
  bool Sharpened = false;       // also write the sharpened copy
  int Normalize = -1;           // normalise the stack to this white level in percent (5 … 100)
  std::string OutputFolder;     // where stacks go; the recording's folder by default
};

// A whole number within [low, high] from the text; false when it is not one.
bool ParseWholeNumber(const std::string& text, int low, int high, int& value);

// Parses the options after "--batch"; false (with a message on err) for a wrong command line.
bool ParseBatchOptions(const std::vector<std::string>& args, TBatchOptions& options, std::vector<std::string>& files,
                       std::FILE* err);

// Runs "--batch [--analyse] FILE..." (args without "--batch"): every file is queued as
// "1) Open" queues it, then the run goes like a click on "3) Stack" (or "2) Analyse").
// Ctrl+C presses Cancel. Returns 0 when every entry was processed, 130 when cancelled.
int RunBatch(const std::vector<std::string>& args, const TTerminalOutput& output,
             const TStageTable& stages = DefaultStages());

// The batch over recordings that are already known to exist (the demo recording).
int RunBatchOnFiles(const std::vector<std::string>& files, const TBatchOptions& options,
                    const TTerminalOutput& output, const TStageTable& stages = DefaultStages());
