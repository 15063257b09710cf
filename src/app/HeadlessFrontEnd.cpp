// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal front end: queues recordings, presses "2) Analyse" or "3) Stack" and renders the run.
#include "app/HeadlessFrontEnd.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/InterruptGuard.h"
#include "app/Log.h"
#include "app/QualityReport.h"
#include "app/RecordingQueue.h"
#include "app/SettingsFile.h"
#include "platform/Files.h"

namespace {

using TClock = std::chrono::steady_clock;

// Whether path can be created or overwritten, without touching it; reason says why not.
bool CanWriteFile(const std::string& path, std::string& reason) {
  if (DirectoryExists(path)) {
    reason = "is a folder";
    return false;
  }
  const std::string target = FileExists(path) ? path : FolderPart(path);
  if (::access(target.c_str(), W_OK) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  return true;
}

// Cuts the first recording into parts as "Expand" does, the numbers held to the recording's frames;
// the run then stacks only the parts.
bool SplitFirstRecording(TProcessingState& state, const std::vector<int>& split, std::string& problem) {
  TTinyAvi& r = state.Recording;
  if (r.GetRecordingCount() == 0) {
    problem = "nothing is queued";
    return false;
  }
  const bool opened = r.IsImageSequence() ? r.SelectImageList(0)
                                          : r.Open(r.GetRecordingName(0), r.GetRecordingStart(0), r.GetRecordingEnd(0),
                                                   true, true, false);
  const int32_t frames = opened ? r.GetFrameCount() : 0;
  if (frames < 2) {
    problem = r.GetRecordingName(0) + " has too few frames to split";
    return false;
  }
  const int32_t last = std::clamp(split[1], 0, frames - 1);
  const int32_t perPart = std::clamp(split[2], 0, frames - 1);
  const int32_t every = std::clamp(split[3], 1, frames - 1);
  const int32_t first = r.SplitRecording(split[0], last, perPart, every);
  if (!r.IsImageSequence()) r.Close();
  if (first < 0) {
    problem = "frames " + std::to_string(split[0]) + " to " + std::to_string(last) + " hold no part of " +
              std::to_string(perPart) + " frames";
    return false;
  }
  state.Status.FirstFileIndex = first;
  return true;
}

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
  TOpenOptions open;
  open.FFmpegFiles = state.Settings.Input.FFmpegFiles;
  open.LimitFrames = options.LimitFrames;
  open.MinFrame = options.MinFrame;
  open.MaxFrame = options.MaxFrame;
  const std::vector<TQueueProblem> queueProblems = QueueRecordings(files, state.Recording, open);
  for (const TQueueProblem& problem : queueProblems)
    std::fprintf(output.Err, "corvane: %s: %s\n", problem.File.c_str(), problem.Reason.c_str());
  if (!options.Split.empty()) {
    std::string problem;
    if (!SplitFirstRecording(state, options.Split, problem)) {
      std::fprintf(output.Err, "corvane: --split: %s\n", problem.c_str());
      LogProgramClosing();
      LogProgramClosed();
      return kExitNotAllProcessed;
    }
  }
  if (options.APGrid && state.Work.Points.APCount == 0) {
    std::fprintf(output.Err, "corvane: recordings without alignment points get the automatic grid "
                             "(--no-ap-grid skips them instead)\n");
  }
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
  const bool allWritten = csvWritten && state.Outputs.StacksNotWritten == 0 && queueProblems.empty();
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
  constexpr const char* kHint = "corvane: corvane --batch --help lists the options\n";
  if (!ParseBatchOptions(args, options, files, output.Err)) {
    std::fputs(kHint, output.Err);
    return kExitUsage;
  }
  if (files.empty()) {
    std::fprintf(output.Err, "corvane: --batch needs at least one recording\n");
    std::fputs(kHint, output.Err);
    return kExitUsage;
  }
  // Where the results go is checked before anything runs, so a night's run does not end unwritten.
  std::string reason;
  if (!options.OutputFolder.empty() && !MakeWritableFolder(options.OutputFolder, &reason)) {
    std::fprintf(output.Err, "corvane: --out %s: %s\n", options.OutputFolder.c_str(), reason.c_str());
    return kExitUsage;
  }
  if (!options.QualityCsv.empty() && !CanWriteFile(options.QualityCsv, reason)) {
    std::fprintf(output.Err, "corvane: --quality-csv %s: %s\n", options.QualityCsv.c_str(), reason.c_str());
    return kExitUsage;
  }
  return RunBatchOnFiles(files, options, output, stages);
}
