// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal front end: queues recordings, presses "2) Analyse" or "3) Stack" and renders the run.
#include "app/HeadlessFrontEnd.h"

#include <chrono>
#include <cstdio>

#include "app/InterruptGuard.h"
#include "app/Log.h"
#include "app/QualityReport.h"
#include "app/RecordingQueue.h"
#include "app/SettingsFile.h"

namespace {
using TClock = std::chrono::steady_clock;
}  // namespace

int RunBatchOnFiles(const std::vector<std::string>& files, const TBatchOptions& options,
                    const TTerminalOutput& output, const TStageTable& stages) {
  const bool logOpen = OpenProgramLog();
  LogProgramStarting();
  TProcessingState state;
  TControls controls;
  TTerminalView view(controls, output);
  TMessageRoute messages(controls);
  TProcessingDriver driver(state, controls, stages);
  // The settings file first, then what the command line says over it.
  const TRunSettings settings = LoadRunSettings(options.IniFile, options.Assignments, state.Settings);
  state.ApplySettings();
  for (const std::string& line : settings.Log) WriteLog(line, true);
  for (const std::string& problem : settings.Problems) {
    WriteLog(problem, false);
    std::fprintf(output.Err, "corvane: %s\n", problem.c_str());
  }
  ApplyBatchOptions(options, state);
  driver.UpdateStatusLabels();
  LogProgramStarted();
  if (logOpen) {
    std::fprintf(output.Err, "corvane: log %s\n", ProgramLog().Path().c_str());
  } else {
    std::fprintf(output.Err, "corvane: no folder for the log could be created; running without a log\n");
  }
  std::fprintf(output.Err, "corvane: %s, %s\n", controls.Main.lblCores.Caption().c_str(),
               controls.Main.lblThreads.Caption().c_str());

  // Ctrl+C from here on cancels: pressed while the queue fills, it stops the run at its first check.
  TInterruptGuard interrupt;
  for (const TQueueProblem& problem : QueueRecordings(files, state.Recording))
    std::fprintf(output.Err, "corvane: %s: %s\n", problem.File.c_str(), problem.Reason.c_str());
  // Opening recordings sets the output window to the first recording's frame size (in steps of 8),
  // as the open dialog does when the size is not remembered.
  if (const auto size = TakeFirstRecordingSize(state.Recording, state.Settings.Settings.rememberSize)) {
    controls.FrameView.trackWidth.SetPosition(size->Width / 8);
    controls.FrameView.trackHeight.SetPosition(size->Height / 8);
    state.Work.Frames.CropOffsetX = state.Work.Frames.CropOffsetY = 0;
  }
  controls.Main.lblProgress_Notes.SetCaption(files.size() == 1 ? "1 recording open"
                                                               : std::to_string(files.size()) + " recordings open");

  TRunReport report;
  {
    auto nextMemoryTick = TClock::now() + std::chrono::milliseconds(5000);
    controls.SetEventPump([&driver, &state, &interrupt, &nextMemoryTick] {
      if (interrupt.TakeRequest() && state.Status.ProcessingRunning) driver.btnCancelClick();
      if (TClock::now() >= nextMemoryTick) {
        nextMemoryTick += std::chrono::milliseconds(5000);
        driver.timerMemoryTimer();
      }
    });
    if (options.AnalyseOnly) {
      driver.btnAnalyzeClick();
    } else {
      driver.btnProcessClick();
    }
    report = driver.LastRun();
    controls.SetEventPump(nullptr);
  }

  LogProgramClosing();
  state.Status.ProcessingRunning = false;
  state.Pool.EndActivePool();
  LogProgramClosed();

  if (!report.SkippedStages.empty()) {
    std::string names;
    for (const std::string& name : report.SkippedStages) names += (names.empty() ? "" : ", ") + name;
    std::fprintf(output.Err, "corvane: stages not built yet were skipped: %s\n", names.c_str());
  }
  for (const std::string& file : state.Outputs.WrittenStacks) std::fprintf(output.Out, "wrote %s\n", file.c_str());
  if (report.Cancelled) return kExitCancelled;
  if (report.Halted) return kExitNotAllProcessed;
  bool csvWritten = true;
  if (state.Status.AnalysisDone && state.Work.Frames.FrameCount > 0) {
    std::fprintf(output.Err, "corvane: %s\n", QualitySummary(state.Work.Frames).c_str());
    if (!options.QualityCsv.empty()) {
      csvWritten = WriteQualityCsv(state.Work.Frames, options.QualityCsv);
      if (!csvWritten) std::fprintf(output.Err, "corvane: cannot write %s\n", options.QualityCsv.c_str());
    }
  }
  std::fprintf(output.Err, "corvane: %d of %d recordings processed", report.Processed, report.Entries);
  if (report.Missing) std::fprintf(output.Err, ", %d missing", report.Missing);
  if (report.OpenFailed) std::fprintf(output.Err, ", %d could not be opened", report.OpenFailed);
  if (report.NoAPs) std::fprintf(output.Err, ", %d without alignment points", report.NoAPs);
  std::fprintf(output.Err, "\n");
  if (state.Outputs.StacksNotWritten > 0) {
    std::fprintf(output.Err, "corvane: %d stacks were not written\n", state.Outputs.StacksNotWritten);
  }
  const bool allWritten = csvWritten && state.Outputs.StacksNotWritten == 0;
  return report.Processed == report.Entries && report.Entries > 0 && allWritten ? kExitAllProcessed
                                                                                : kExitNotAllProcessed;
}

int RunBatch(const std::vector<std::string>& args, const TTerminalOutput& output, const TStageTable& stages) {
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      PrintBatchUsage(output.Out);
      return kExitAllProcessed;
    }
  }
  TBatchOptions options;
  std::vector<std::string> files;
  if (!ParseBatchOptions(args, options, files, output.Err)) {
    PrintBatchUsage(output.Err);
    return kExitUsage;
  }
  if (files.empty()) {
    std::fprintf(output.Err, "corvane: --batch needs at least one recording\n");
    PrintBatchUsage(output.Err);
    return kExitUsage;
  }
  return RunBatchOnFiles(files, options, output, stages);
}
