// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal front end: queues recordings, presses "2) Analyse" or "3) Stack" and renders the run.
#include "app/HeadlessFrontEnd.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "base/Messages.h"
#include "app/FolderMonitor.h"
#include "app/InterruptGuard.h"
#include "app/Log.h"
#include "app/OpenRecordings.h"
#include "app/ProgramStart.h"
#include "app/QualityReport.h"
#include "app/RecordingQueue.h"
#include "app/SettingsFile.h"
#include "platform/Files.h"
#include "platform/SystemInfo.h"
#include "stacking/PostProcessing.h"
#include "stacking/StackFileNames.h"

namespace {

// Loads the master dark and flat the command line names; false (said on err) when one cannot be read,
// since stacking without the calibration asked for would be no success.
bool LoadRunMasters(const TBatchOptions& options, TProcessingState& state, std::FILE* err) {
  TCalibrationState& calibration = state.Options.Calibration;
  const struct {
    const std::string& file;
    TImgWordRGBExtra& master;
    bool flat;
    std::atomic<bool>& active;
  } masters[] = {{options.Dark, calibration.MasterDark, false, calibration.DarkActive},
                 {options.Flat, calibration.MasterFlat, true, calibration.FlatActive}};
  for (const auto& m : masters) {
    if (m.file.empty()) continue;
    try {
      for (const std::string& note : LoadMasterFrame(m.file, m.master, m.flat, state.Recording)) {
        std::fprintf(err, "corvane: warning: %s: %s\n", m.flat ? "--flat" : "--dark", note.c_str());
      }
      m.active = true;
    } catch (const std::exception& e) {
      std::fprintf(err, "corvane: %s: %s\n", m.flat ? "--flat" : "--dark", e.what());
      return false;
    }
  }
  return true;
}

// Whether every master the command line named was still applied at the end of the run; names each
// that met frames of another size and switched itself off.
bool MastersStillApplied(const TBatchOptions& options, const TProcessingState& state, std::FILE* err) {
  const TCalibrationState& calibration = state.Options.Calibration;
  bool applied = true;
  const auto check = [&](const std::string& file, const TImgWordRGBExtra& master, bool active, const char* what) {
    if (file.empty() || active) return;
    std::fprintf(err, "corvane: %s: the master %s is %d x %d, not the frames' size; frames from then on were stacked without it\n",
                 file.c_str(), what, master.Image.Width, master.Image.Height);
    applied = false;
  };
  check(options.Dark, calibration.MasterDark, calibration.DarkActive, "dark");
  check(options.Flat, calibration.MasterFlat, calibration.FlatActive, "flat");
  return applied;
}

using TClock = std::chrono::steady_clock;

// Whether a run that stacks has a stack size among the eight; says why not on err. Without one, the
// run would stack nothing and end as if all was well.
bool HasStackSize(const TSettings& settings, const TBatchOptions& options, std::FILE* err) {
  const auto [frames, percentages] = StackSizeFields(settings.Output);
  const auto set = [](const int32_t* field) { return *field > 0; };
  if (options.AnalyseOnly || std::any_of(frames.begin(), frames.end(), set) ||
      std::any_of(percentages.begin(), percentages.end(), set)) {
    return true;
  }
  std::fprintf(err,
               "corvane: no stack size is set (Output.atFrame1 to atFrame4 and atPercentage1 to atPercentage4 "
               "are all 0), so no stack would be written; --frames N or --percent P sets one\n");
  return false;
}

constexpr const char* kStarCsvHeader = "recording,frame,seconds,mean_distance,shift_x,shift_y,rotation,matches\n";

// The star tracking table's rows of one recording, the rotation in degrees; an empty mean distance
// where there was none.
std::string StarCsvRows(const TStarTrackingOutcome& run, const std::string& recording) {
  const std::string name = CsvField(recording);
  std::string rows;
  for (const TStarTrackingRow& row : run.Rows) {
    char line[200];
    const TStarShift& shift = row.Shift;
    char distance[32] = "";
    if (shift.MeanDistance) std::snprintf(distance, sizeof distance, "%.4f", static_cast<double>(*shift.MeanDistance));
    std::snprintf(line, sizeof line, ",%d,%.6f,%s,%.4f,%.4f,%.6f,%d\n", row.Frame, row.Seconds, distance,
                  static_cast<double>(shift.X), static_cast<double>(shift.Y), row.Rotation * kStarDegreesPerRadian,
                  row.Matches);
    rows += name + line;
  }
  return rows;
}

// Whether path can be created or overwritten, without touching it; reason says why not.
bool CanWriteFile(const std::string& path, std::string& reason) {
  if (DirectoryExists(path)) {
    reason = "is a folder";
    return false;
  }
  // An existing file, device or pipe is written into; a new file is made in its folder.
  const std::string target = ::access(path.c_str(), F_OK) == 0 ? path : FolderPart(path);
  if (::access(target.c_str(), W_OK) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  return true;
}

// The sharpening kernel. A file named with --kernel is looked up as given (a relative name in the
// current folder, as every file of the command line), then beside the settings file and the program;
// one that is missing or unusable stops the run (false, said on err). The settings file's kernel is
// looked up beside the settings file and the program; one that cannot be used leaves the built-in
// kernel, said unless it is the usual name that is missing.
bool LoadRunKernel(const TBatchOptions& options, TProcessingState& state, const std::string& settingsFolder,
                   std::FILE* err) {
  const std::string& name = state.Settings.Output.defaultKernel;
  if (name.empty()) return true;
  const bool named = !options.Kernel.empty();
  std::vector<std::string> places;
  if (name[0] == '/' || named) places.push_back(name);
  if (name[0] != '/') {
    places.push_back(settingsFolder + "/" + name);
    places.push_back(ExecutableFolder() + "/" + name);
  }
  const auto found = std::find_if(places.begin(), places.end(),
                                  [](const std::string& p) { return NotAFileReason(p) != "no such file"; });
  std::string reason = "no such file";
  if (found == places.end() && named && name[0] != '/') {
    reason += " in the current folder, beside the settings file or beside the program";
  }
  const std::string path = found != places.end() ? *found : name;
  TSharpenKernel kernel;
  if (found != places.end() && LoadKernel(path, kernel, &reason)) reason = KernelProblem(kernel);
  if (reason.empty()) {
    state.Options.SharpenKernel = kernel;
    WriteLog("sharpening kernel " + path, false);
    return true;
  }
  if (named) {
    std::fprintf(err, "corvane: --kernel: %s: %s\n", path.c_str(), reason.c_str());
    return false;
  }
  // The usual name may well not exist (the built-in kernel then serves); a kernel asked for must.
  if (found != places.end() || name != TSettings{}.Output.defaultKernel) {
    std::fprintf(err, "corvane: the sharpening kernel %s cannot be used (%s); the built-in one is used\n",
                 path.c_str(), reason.c_str());
  }
  return true;
}

// Whether every run of the monitor can stack: a stack size is set, and the masters and the kernel
// the command line names can serve. Checked before the monitor waits, so that a wrong choice is said
// at once, not when the night's first recording arrives.
bool MonitorRunsCanStack(const TBatchOptions& options, std::FILE* err) {
  TProcessingState state;
  const TRunSettings settings = LoadRunSettings(options.IniFile, options.Assignments, state.Settings);
  state.ApplySettings();
  ApplyBatchOptions(options, state);
  return HasStackSize(state.Settings, options, err) && LoadRunMasters(options, state, err) &&
         LoadRunKernel(options, state, FolderPart(settings.Path), err);
}

// Choices that this combination leaves without effect, so that nobody waits for what will not come.
std::vector<std::string> IgnoredChoices(const TProcessingState& state, const TBatchOptions& options,
                                        std::size_t files) {
  std::vector<std::string> notes;
  const auto& out = state.Settings.Output;
  if (!out.tif && !out.png) {
    if (out.saveConvolved) notes.push_back("FIT stacks are written unsharpened: no sharpened copy is made");
    if (state.Settings.Settings.normalizeStack)
      notes.push_back("FIT stacks keep the stack's values: not normalised");
    if (state.Options.Drizzle == kDrizzle15)
      notes.push_back("with 1.5 X drizzle a FIT stack holds the stack as drizzled, 3 x the frame size: only "
                      "TIFF and PNG pictures are scaled down to 1.5 x");
  }
  if (options.AnalyseOnly && files > 1) {
    notes.push_back("--analyse looks at the first recording only; " + std::to_string(files - 1) +
                    (files == 2 ? " other is" : " others are") + " left out");
  }
  return notes;
}

// Where the results go is made, or refused with the reason, before anything runs, so that a
// night's run does not end unwritten.
bool OutputPlacesWritable(const TBatchOptions& options, std::FILE* err) {
  std::string reason;
  if (!options.OutputFolder.empty() && !MakeWritableFolder(options.OutputFolder, &reason)) {
    std::fprintf(err, "corvane: --out %s: %s\n", options.OutputFolder.c_str(), reason.c_str());
    return false;
  }
  for (const auto& [option, file] : {std::pair{"--quality-csv", &options.QualityCsv}, std::pair{"--star-csv", &options.StarCsv}}) {
    if (!file->empty() && !CanWriteFile(*file, reason)) {
      std::fprintf(err, "corvane: %s %s: %s\n", option, file->c_str(), reason.c_str());
      return false;
    }
  }
  return true;
}

// What makes a run pointless or other than asked is refused before it starts: a settings file that
// was named but cannot be read (a run on other settings is not the run asked for), and a choice that
// can write no stack at all.
bool RunIsWhatWasAsked(const TBatchOptions& options, std::FILE* err) {
  TSettings settings;
  const TRunSettings run = LoadRunSettings(options.IniFile, options.Assignments, settings);
  if (!run.NamedFileProblem.empty()) {
    std::fprintf(err, "corvane: --ini %s: %s; nothing was run\n", options.IniFile.c_str(),
                 run.NamedFileProblem.c_str());
    return false;
  }
  const bool fit = options.Format.empty() ? !settings.Output.tif && !settings.Output.png : options.Format == "fit";
  if (options.NoRaw && fit && !options.AnalyseOnly) {
    std::fprintf(err,
                 "corvane: --monitoring-no-raw writes only sharpened stacks, and a FIT stack is never "
                 "sharpened: no stack would be written; choose --format tif or png\n");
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
  bool opened = false;
  try {
    opened = r.IsImageSequence() ? r.SelectImageList(0)
                                 : r.Open(r.GetRecordingName(0), r.GetRecordingStart(0), r.GetRecordingEnd(0), true,
                                          true, false);
  } catch (const std::exception& e) {
    problem = r.GetRecordingName(0) + ": " + e.what();
    return false;
  }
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
  TTerminalOutput shown = output;
  shown.Quiet = shown.Quiet || options.Quiet;
  TTerminalView view(controls, shown);
  TMessageRoute messages(controls);
  TProcessingDriver driver(state, controls, stages);
  const TProgramStart start = StartProgram(options, state);
  const TRunSettings& settings = start.Settings;
  for (const TStartNote& note : start.Said) {
    if (note.Problem || !shown.Quiet) std::fprintf(output.Err, "corvane: %s\n", note.Text.c_str());
  }
  // A run refused before it starts still closes its log.
  const auto refuse = [](int code) {
    LogProgramClosing();
    LogProgramClosed();
    return code;
  };
  if (!HasStackSize(state.Settings, options, output.Err)) return refuse(kExitUsage);
  // A file the command line names that cannot serve stops the run before any work.
  if (!LoadRunMasters(options, state, output.Err)) return refuse(kExitUsage);
  if (!LoadRunKernel(options, state, FolderPart(settings.Path), output.Err)) return refuse(kExitUsage);
  TakeSettingsIntoControls(state, controls);
  for (const std::string& note : IgnoredChoices(state, options, files.size()))
    std::fprintf(output.Err, "corvane: %s\n", note.c_str());
  if (const std::string problem = TakeStartSwitches(options); !problem.empty())
    std::fprintf(output.Err, "corvane: %s\n", problem.c_str());
  driver.UpdateStatusLabels();
  LogProgramStarted();
  if (shown.Quiet) {
  } else if (logOpen) {
    std::fprintf(output.Err, "corvane: log %s\n", ProgramLog().Path().c_str());
  } else {
    std::fprintf(output.Err, "corvane: no folder for the log could be created; running without a log\n");
  }
  if (!shown.Quiet)
    std::fprintf(output.Err, "corvane: %s, %s\n", controls.Main.lblCores.Caption().c_str(),
                 controls.Main.lblThreads.Caption().c_str());

  // Ctrl+C from here on cancels: pressed while the queue fills, it stops the run at its first check.
  TInterruptGuard interrupt;
  // A video the readers cannot decode is copied uncompressed, which takes long and much room: what,
  // how large and how far is said.
  const TOpenOptions open = OpenOptionsFor(state, options, [&](const std::string& text) {
    if (!shown.Quiet) std::fprintf(output.Err, "corvane: %s\n", text.c_str());
  });
  const std::vector<TQueueProblem> queueProblems = QueueRecordings(files, state.Recording, open);
  for (const TQueueProblem& problem : queueProblems)
    std::fprintf(output.Err, "corvane: %s: %s\n", problem.File.c_str(), problem.Reason.c_str());
  if (!options.Split.empty()) {
    std::string problem;
    if (!SplitFirstRecording(state, options.Split, problem)) {
      std::fprintf(output.Err, "corvane: --split: %s\n", problem.c_str());
      return refuse(kExitNotAllProcessed);
    }
  }
  if (options.APGrid && state.Work.Points.APCount == 0 && !shown.Quiet) {
    std::fprintf(output.Err,
                 "corvane: recordings without alignment points get the automatic grid "
                 "(--no-ap-grid skips them instead)\n");
  }
  // What is open is what the run walks; a file that could not be queued is counted with those
  // that could not be opened, so that the counts of the run agree with each other.
  const int32_t queued = ShowOpenedRecordings(state, controls);
  const int32_t notQueued = static_cast<int32_t>(queueProblems.size());

  // Every recording's summary and quality rows, taken while its frames are still there.
  state.Options.OwnWindowPerRecording = true;
  state.Options.OnePass = true;
  // What the run has to say is said as it happens: each stack once it is written, each recording's
  // notes and summary once it ends.
  std::size_t stacksShown = 0, notesShown = 0;
  const auto showNews = [&] {
    const std::vector<std::string>& stacks = state.Outputs.WrittenStacks;
    for (; stacksShown < stacks.size(); ++stacksShown) view.Say(output.Out, "wrote " + stacks[stacksShown]);
    const std::vector<std::string>& notes = driver.LastRun().Notes;
    for (; notesShown < notes.size(); ++notesShown) view.Say(output.Err, "corvane: " + notes[notesShown]);
  };
  int32_t summariesShown = 0;
  std::string csvRows, starRows;
  const auto takeQuality = [&](int32_t d) {
    showNews();
    if (std::optional<TStarTrackingOutcome>& stars = state.StarTracking.LastRun) {
      const std::string name = state.Recording.GetRecordingName(d);
      if (!shown.Quiet) {
        view.Say(output.Out, "star tracking of " + name + ": frame, time, mean distance, shift x, shift y, rotation "
                             "in degrees, matches");
        for (const TStarTrackingRow& row : stars->Rows)
          view.Say(output.Out, std::to_string(row.Frame) + "\t" + StarTrackingLine(row));
      }
      starRows += StarCsvRows(*stars, name);
      stars.reset();  // said once, whichever way the entry ends
    }
    if (!state.Status.AnalysisDone || state.Work.Frames.FrameCount <= 0) return;
    const std::string name = state.Recording.GetRecordingName(d);
    const std::string summary = (queued + notQueued > 1 ? FileOrFolderName(name) + ": " : std::string()) +
                                QualitySummary(state.Work.Frames);
    if (!shown.Quiet) view.Say(output.Err, "corvane: " + summary);
    ++summariesShown;
    csvRows += QualityCsvRows(state.Work.Frames, name);
  };
  driver.OnEntryEnd = takeQuality;
  TRunReport report;
  {
    auto nextMemoryTick = TClock::now() + std::chrono::milliseconds(5000);
    controls.SetEventPump([&driver, &state, &interrupt, &nextMemoryTick, &output, &view, &showNews] {
      showNews();
      if (interrupt.TakeRequest() && state.Status.ProcessingRunning) {
        // Ctrl+C is seen on the terminal; a signal from elsewhere is named, so the cancel is explained.
        if (interrupt.Signal() == SIGTERM || interrupt.Signal() == SIGHUP) {
          view.Say(output.Err, std::string("corvane: ") + (interrupt.Signal() == SIGTERM ? "SIGTERM" : "SIGHUP") +
                                   " received; cancelling");
        }
        driver.btnCancelClick();
      }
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

  if (!report.SkippedStages.empty() && !shown.Quiet) {
    std::string names;
    for (const std::string& name : report.SkippedStages) names += (names.empty() ? "" : ", ") + name;
    view.Say(output.Err, "corvane: stages not built yet were skipped: " + names);
  }
  showNews();
  if (report.Cancelled)
    return interrupt.Signal() != 0 ? ExitCodeForSignal(interrupt.Signal()) : kExitCancelled;
  if (report.Halted) return kExitNotAllProcessed;
  if (summariesShown == 0)
    takeQuality(state.Status.CurrentFileIndex);  // an analysis ends without closing its entry
  bool csvWritten = true;
  if (!options.QualityCsv.empty() && !csvRows.empty()) {
    std::string reason;
    csvWritten = WriteQualityCsv(csvRows, options.QualityCsv, &reason);
    if (!csvWritten) std::fprintf(output.Err, "corvane: --quality-csv: %s\n", reason.c_str());
  }
  if (!options.StarCsv.empty()) {
    std::string reason;
    if (!WriteCsvFile(kStarCsvHeader + starRows, options.StarCsv, &reason)) {
      std::fprintf(output.Err, "corvane: --star-csv: %s\n", reason.c_str());
      csvWritten = false;
    }
  }
  const int32_t total = report.Entries + notQueued;
  const int32_t notOpened = report.OpenFailed + notQueued;
  if (!shown.Quiet || report.Processed != total) {
    std::fprintf(output.Err, "corvane: %d of %d recordings processed", report.Processed, total);
    if (report.Missing) std::fprintf(output.Err, ", %d missing", report.Missing);
    if (notOpened) std::fprintf(output.Err, ", %d could not be opened", notOpened);
    if (report.NoAPs) std::fprintf(output.Err, ", %d without alignment points", report.NoAPs);
    if (report.Unreadable) std::fprintf(output.Err, ", %d without a frame that could be read", report.Unreadable);
    if (report.Untracked) std::fprintf(output.Err, ", %d whose stars could not be tracked", report.Untracked);
    std::fprintf(output.Err, "\n");
  }
  if (!shown.Quiet) {
    std::fprintf(output.Err, "corvane: peak memory %.1f MB, of which buffered crops %.1f MB\n",
                 static_cast<double>(ProcessPeakWorkingSetBytes()) / 1e6,
                 static_cast<double>(report.PeakCropBytes) / 1e6);
  }
  if (state.Outputs.StacksNotWritten > 0) {
    const int32_t notWritten = state.Outputs.StacksNotWritten;
    std::fprintf(output.Err, "corvane: %d %s not written\n", notWritten, notWritten == 1 ? "stack was" : "stacks were");
  }
  // A master that did not fit the frames switched itself off: the stacks are there, uncalibrated.
  const bool mastersApplied = MastersStillApplied(options, state, output.Err);
  const bool allWritten = csvWritten && state.Outputs.StacksNotWritten == 0 && mastersApplied;
  return report.Processed == total && total > 0 && allWritten ? kExitAllProcessed : kExitNotAllProcessed;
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
  if (!RunIsWhatWasAsked(options, output.Err) || !OutputPlacesWritable(options, output.Err)) return kExitUsage;
  return RunBatchOnFiles(files, options, output, stages);
}

int RunMonitor(const std::vector<std::string>& args, const TTerminalOutput& output, const TStageTable& stages,
               const TMonitorPace& pace) {
  constexpr const char* kHint =
      "corvane: corvane --monitor DIR [batch options]; corvane --batch --help lists them\n";
  TBatchOptions options;
  std::vector<std::string> folders;
  if (!ParseBatchOptions(args, options, folders, output.Err)) {
    std::fputs(kHint, output.Err);
    return kExitUsage;
  }
  if (folders.size() != 1 || !DirectoryExists(folders[0])) {
    std::fprintf(output.Err, "corvane: --monitor needs one folder%s\n",
                 folders.size() == 1 ? (": " + folders[0] + " is not one").c_str() : "");
    std::fputs(kHint, output.Err);
    return kExitUsage;
  }
  if (!options.StarCsv.empty()) {
    // Every recording the monitor stacks is a run of its own: each would overwrite the one before.
    std::fprintf(output.Err, "corvane: --star-csv is for --batch: under --monitor each recording would "
                             "overwrite the file\n");
    std::fputs(kHint, output.Err);
    return kExitUsage;
  }
  if (!RunIsWhatWasAsked(options, output.Err) || !OutputPlacesWritable(options, output.Err) ||
      !MonitorRunsCanStack(options, output.Err))
    return kExitUsage;
  TFolderMonitor monitor(pace.Settle);
  monitor.SetFolder(folders[0]);
  // Recordings already there were made before; only what the capture program writes from now on counts.
  monitor.SetReferenceAge(std::filesystem::file_time_type::clock::now());
  monitor.SetActive(true);
  std::fprintf(output.Err, "corvane: monitoring %s for new SER and AVI recordings; Ctrl+C ends\n",
               folders[0].c_str());
  std::optional<TInterruptGuard> interrupt(std::in_place);
  // Why each recording that did not open failed the last time; said once, and again when it is set aside.
  std::map<std::string, std::string> openProblems;
  const auto opens = [&openProblems, &output](const std::string& path) {
    TTinyAvi probe;
    std::string reason;
    try {
      if (probe.Open(path, 0, kWholeRecording, true, true, false) && probe.GetFrameCount() > 0) return true;
    } catch (const std::exception& e) {
      reason = WithoutContactAuthor(e.what());
    }
    if (reason.empty())
      reason = FileSizeOf(path) == 0 ? "the file is empty" : "not a recording with frames this program can read";
    // Perhaps still being written: tried again at the next steps.
    if (openProblems.insert_or_assign(path, reason).second)
      std::fprintf(output.Err, "corvane: %s does not open (%s); trying again\n", path.c_str(), reason.c_str());
    return false;
  };
  int failed = 0, stacked = 0, setAside = 0;
  std::string lastProblem;
  auto nextScan = TClock::now(), nextStep = TClock::now();
  while (pace.KeepRunning ? pace.KeepRunning() : true) {
    if (interrupt->TakeRequest()) break;
    const auto now = TClock::now();
    if (now >= nextScan) {
      nextScan = now + pace.Scan;
      const TMonitorScan scan = monitor.Scan();
      if (scan.Problem != lastProblem && !scan.Problem.empty())
        std::fprintf(output.Err, "corvane: %s\n", scan.Problem.c_str());
      lastProblem = scan.Problem;
      for (const std::string& path : scan.Queued)
        std::fprintf(output.Err, "corvane: queued %s\n", path.c_str());
    }
    if (now >= nextStep) {
      nextStep = now + pace.Step;
      TMonitorStep step;
      step.Idle = true;
      step.Now = now;
      step.CanOpen = opens;
      if (const std::optional<std::string> path = monitor.Step(step)) {
        interrupt.reset();  // the run installs its own: Ctrl+C then cancels it
        const int code = RunBatchOnFiles({*path}, options, output, stages);
        if (code > 128) return code;  // cancelled by Ctrl+C or a signal
        ++stacked;
        if (code != kExitAllProcessed) ++failed;
        interrupt.emplace();
        std::fprintf(output.Err, "corvane: %s\n", monitor.Caption().c_str() + 1);
      }
      for (const std::string& path : monitor.TakeSetAside()) {
        ++setAside;
        std::fprintf(output.Err, "corvane: %s did not open at %d tries (%s); set aside, the queue goes on\n",
                     path.c_str(), kMonitorOpenTries, openProblems[path].c_str());
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fprintf(output.Err, "corvane: monitoring ended: %d recordings stacked, %d of them incompletely", stacked,
               failed);
  if (setAside > 0) std::fprintf(output.Err, "; %d set aside unopened", setAside);
  std::fprintf(output.Err, "\n");
  return failed == 0 && setAside == 0 ? kExitAllProcessed : kExitNotAllProcessed;
}
