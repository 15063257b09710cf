// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal front end: queues recordings, presses "2) Analyse" or "3) Stack" and renders the run.
#include "app/HeadlessFrontEnd.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/InterruptGuard.h"
#include "app/Log.h"
#include "app/QualityReport.h"
#include "app/RecordingInfo.h"
#include "platform/Files.h"
#include "input/TinyAvi.h"

namespace {

using TClock = std::chrono::steady_clock;

// Opening recordings sets the output window to the first recording's frame size (in steps of 8),
// as the open dialog does when the size is not remembered.
void TakeFirstRecordingSize(TProcessingState& state, TControls& controls) {
  TTinyAvi& recording = state.Recording;
  if (recording.GetRecordingCount() == 0 || state.Settings.Settings.rememberSize) return;
  const bool images = recording.IsImageSequence();
  try {
    // Closing would drop image lists, so a list is only selected.
    const bool opened = images ? recording.SelectImageList(0) || recording.GetWidth() > 0
                               : recording.Open(recording.GetRecordingName(0), 0, kWholeRecording, true, true, false);
    if (!opened) return;
  } catch (const std::exception&) {
    return;  // the driver reports the recording when it reaches it
  }
  controls.FrameView.trackWidth.SetPosition(recording.GetWidth() / 8);
  controls.FrameView.trackHeight.SetPosition(recording.GetHeight() / 8);
  state.Frames.CropOffsetX = state.Frames.CropOffsetY = 0;
  if (!images) recording.Close();
}

// Queues the files as "1) Open" does: videos one entry each; when there are no videos, every
// folder becomes an image list and single images together form one list.
void QueueRecordings(const std::vector<std::string>& files, TProcessingState& state, const TTerminalOutput& output) {
  bool videos = false;
  for (const std::string& file : files) videos = videos || (!DirectoryExists(file) && !IsImageFileName(file));
  bool listStarted = false;
  for (const std::string& file : files) {
    if (videos) {
      if (DirectoryExists(file) || IsImageFileName(file)) {
        std::fprintf(output.Err, "corvane: %s: images are not processed together with videos\n", file.c_str());
      } else {
        state.Recording.AddMovie(file, 0, kWholeRecording);
      }
    } else if (DirectoryExists(file)) {
      if (state.Recording.AddImageList(file, true) < 0 || state.Recording.GetImageCount(state.Recording.GetImageListCount() - 1) == 0) {
        std::fprintf(output.Err, "corvane: %s: no images in this folder\n", file.c_str());
      }
    } else {
      const std::size_t slash = file.find_last_of('/');
      if (!listStarted) {
        state.Recording.BeginImageList(slash == std::string::npos ? std::string(".") : file.substr(0, slash));
        listStarted = true;
      }
      state.Recording.AddImageFileByExtension(slash == std::string::npos ? file : file.substr(slash + 1));
    }
  }
}

// The stack sizes, format and output choices of the command line, over the settings.
void ApplyOutputOptions(const TBatchOptions& options, TProcessingState& state) {
  auto& out = state.Settings.Output;
  if (!options.FrameCounts.empty() || !options.Percentages.empty()) {
    int32_t* frames[4] = {&out.atFrame1, &out.atFrame2, &out.atFrame3, &out.atFrame4};
    int32_t* percents[4] = {&out.atPercentage1, &out.atPercentage2, &out.atPercentage3, &out.atPercentage4};
    for (int i = 0; i < 4; ++i) {
      *frames[i] = i < static_cast<int>(options.FrameCounts.size()) ? options.FrameCounts[i] : 0;
      *percents[i] = i < static_cast<int>(options.Percentages.size()) ? options.Percentages[i] : 0;
    }
  }
  if (!options.Format.empty()) {
    out.tif = options.Format == "tif";
    out.png = options.Format == "png";
  }
  if (options.Sharpened) out.saveConvolved = true;
  if (options.Normalize > 0) {
    state.Settings.Settings.normalizeStack = true;
    state.Settings.Settings.normalizeStackBrightness = options.Normalize;
  }
  state.OutputFolder = options.OutputFolder;
  // Buffered crops serve the stacking that follows an analysis. A batch that only analyses ends
  // right after it, so keeping every crop would only cost memory and time.
  if (options.AnalyseOnly) state.Frames.BufferingMode = 0;
}

void PrintBatchUsage(std::FILE* out) {
  std::fprintf(out,
               "Usage: corvane --batch [OPTIONS] FILE...\n"
               "\n"
               "  --analyse              only analyse (the first recording), like \"2) Analyse\"; otherwise\n"
               "                         stack every recording one after the other, like \"3) Stack\"\n"
               "  --ap-grid              place the automatic alignment-point grid when there are no points\n"
               "  --ap-size N            size of the grid's points in pixels (20 … 400)\n"
               "  --ap-min-brightness N  no grid points where the picture is darker (0 … 245, 8-bit)\n"
               "  --close-to-edge        let grid points straddle a planet's limb (\"Close to Edge\")\n"
               "  --quality-csv FILE     write every frame's quality and rank to FILE after the run\n"
               "  --frames N[,N...]      stack sizes in frames (up to four)\n"
               "  --percent P[,P...]     stack sizes in percent of the frames (up to four)\n"
               "  --format tif|png|fit   file format of the stacks\n"
               "  --sharpened            also write a sharpened copy of every stack\n"
               "  --normalize N          stretch every stack to a white level of N percent (5 … 100)\n"
               "  --out DIR              folder for the stacks (default: the recording's folder)\n"
               "  Ctrl+C                 cancels the run (exit code 130)\n");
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
  state.AutoGridWhenEmpty = options.APGrid;
  state.CloseToEdge = options.CloseToEdge;
  if (options.APSize > 0) state.Settings.Settings.MAP_AP_size = options.APSize;
  if (options.APMinBrightness >= 0) state.Settings.Settings.MAP_Background_threshold = options.APMinBrightness;
  ApplyOutputOptions(options, state);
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
  QueueRecordings(files, state, output);
  TakeFirstRecordingSize(state, controls);
  controls.Main.lblProgress_Notes.SetCaption(files.size() == 1 ? "1 recording open"
                                                               : std::to_string(files.size()) + " recordings open");

  TRunReport report;
  {
    auto nextMemoryTick = TClock::now() + std::chrono::milliseconds(5000);
    controls.SetEventPump([&driver, &state, &interrupt, &nextMemoryTick] {
      if (interrupt.TakeRequest() && state.ProcessingRunning) driver.btnCancelClick();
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
  state.ProcessingRunning = false;
  state.Pool.EndActivePool();
  LogProgramClosed();

  if (!report.SkippedStages.empty()) {
    std::string names;
    for (const std::string& name : report.SkippedStages) names += (names.empty() ? "" : ", ") + name;
    std::fprintf(output.Err, "corvane: stages not built yet were skipped: %s\n", names.c_str());
  }
  for (const std::string& file : state.WrittenStacks) std::fprintf(output.Out, "wrote %s\n", file.c_str());
  if (report.Cancelled) return kExitCancelled;
  if (report.Halted) return kExitNotAllProcessed;
  bool csvWritten = true;
  if (state.AnalysisDone && state.Frames.FrameCount > 0) {
    std::fprintf(output.Err, "corvane: %s\n", QualitySummary(state.Frames).c_str());
    if (!options.QualityCsv.empty()) {
      csvWritten = WriteQualityCsv(state.Frames, options.QualityCsv);
      if (!csvWritten) std::fprintf(output.Err, "corvane: cannot write %s\n", options.QualityCsv.c_str());
    }
  }
  std::fprintf(output.Err, "corvane: %d of %d recordings processed", report.Processed, report.Entries);
  if (report.Missing) std::fprintf(output.Err, ", %d missing", report.Missing);
  if (report.OpenFailed) std::fprintf(output.Err, ", %d could not be opened", report.OpenFailed);
  if (report.NoAPs) std::fprintf(output.Err, ", %d without alignment points", report.NoAPs);
  std::fprintf(output.Err, "\n");
  if (state.StacksNotWritten > 0) {
    std::fprintf(output.Err, "corvane: %d stacks were not written\n", state.StacksNotWritten);
  }
  const bool allWritten = csvWritten && state.StacksNotWritten == 0;
  return report.Processed == report.Entries && report.Entries > 0 && allWritten ? kExitAllProcessed
                                                                                : kExitNotAllProcessed;
}

namespace {

// Comma-separated whole numbers within [low, high].
bool ParseNumberList(const std::string& text, int low, int high, std::vector<int>& values) {
  values.clear();
  std::size_t begin = 0;
  while (begin <= text.size()) {
    const std::size_t comma = std::min(text.find(',', begin), text.size());
    int value = 0;
    if (!ParseWholeNumber(text.substr(begin, comma - begin), low, high, value)) return false;
    values.push_back(value);
    begin = comma + 1;
  }
  return !values.empty();
}

}  // namespace

bool ParseWholeNumber(const std::string& text, int low, int high, int& value) {
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || n < low || n > high) return false;
  value = static_cast<int>(n);
  return true;
}

bool ParseBatchOptions(const std::vector<std::string>& args, TBatchOptions& options, std::vector<std::string>& files,
                       std::FILE* err) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--analyse" || arg == "--analyze") {
      options.AnalyseOnly = true;
    } else if (arg == "--ap-grid") {
      options.APGrid = true;
    } else if (arg == "--close-to-edge") {
      options.CloseToEdge = true;
    } else if (arg == "--ap-size" && hasValue) {
      if (!ParseWholeNumber(args[++i], 20, 400, options.APSize)) {
        std::fprintf(err, "corvane: --ap-size needs a number from 20 to 400, not \"%s\"\n", args[i].c_str());
        return false;
      }
    } else if (arg == "--ap-min-brightness" && hasValue) {
      if (!ParseWholeNumber(args[++i], 0, 245, options.APMinBrightness)) {
        std::fprintf(err, "corvane: --ap-min-brightness needs a number from 0 to 245, not \"%s\"\n",
                     args[i].c_str());
        return false;
      }
    } else if (arg == "--quality-csv" && hasValue) {
      options.QualityCsv = args[++i];
    } else if ((arg == "--frames" || arg == "--percent") && hasValue) {
      std::vector<int>& sizes = arg == "--frames" ? options.FrameCounts : options.Percentages;
      if (!ParseNumberList(args[++i], 1, arg == "--frames" ? 10000000 : 100, sizes) || sizes.size() > 4) {
        std::fprintf(err, "corvane: %s needs up to four positive numbers separated by commas, not \"%s\"\n",
                     arg.c_str(), args[i].c_str());
        return false;
      }
    } else if (arg == "--format" && hasValue) {
      options.Format = args[++i];
      if (options.Format != "tif" && options.Format != "png" && options.Format != "fit") {
        std::fprintf(err, "corvane: --format is tif, png or fit, not \"%s\"\n", options.Format.c_str());
        return false;
      }
    } else if (arg == "--sharpened") {
      options.Sharpened = true;
    } else if (arg == "--normalize" && hasValue) {
      if (!ParseWholeNumber(args[++i], 5, 100, options.Normalize)) {
        std::fprintf(err, "corvane: --normalize needs a white level from 5 to 100, not \"%s\"\n", args[i].c_str());
        return false;
      }
    } else if (arg == "--out" && hasValue) {
      options.OutputFolder = args[++i];
      if (!DirectoryExists(options.OutputFolder)) {
        std::fprintf(err, "corvane: %s: no such folder\n", options.OutputFolder.c_str());
        return false;
      }
    } else if (arg.rfind("--", 0) == 0) {
      std::fprintf(err, "corvane: unknown or incomplete option %s\n", arg.c_str());
      return false;
    } else {
      files.push_back(arg);
    }
  }
  return true;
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
