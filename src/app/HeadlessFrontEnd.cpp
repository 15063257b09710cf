// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the control model in a terminal and turns Ctrl+C into Cancel.
#include "app/HeadlessFrontEnd.h"

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "app/Log.h"
#include "input/TinyAvi.h"

namespace {

std::atomic<bool> interruptRequested{false};

extern "C" void OnInterrupt(int) { interruptRequested = true; }

// Installs the Ctrl+C handler for the life of a run. A second Ctrl+C ends the program
// the usual way, in case a stage does not notice the first.
class TInterruptGuard {
 public:
  TInterruptGuard() {
    interruptRequested = false;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(SIGINT, &action, &previous_);
  }
  ~TInterruptGuard() { ::sigaction(SIGINT, &previous_, nullptr); }
  TInterruptGuard(const TInterruptGuard&) = delete;
  TInterruptGuard& operator=(const TInterruptGuard&) = delete;

 private:
  struct sigaction previous_ {};
};

using TClock = std::chrono::steady_clock;

// Draws one line per stage: on a terminal a bar redrawn in place with counts and rate,
// otherwise a line when the stage starts and one when it ends.
class TTerminalView {
 public:
  TTerminalView(TControls& controls, const TTerminalOutput& output) : controls_(controls), out_(output) {
    controls.AddListener([this](const TControl& control) { Changed(control); });
    controls.AddMessageListener([this](const std::string& text) {
      EndBarLine();
      std::fprintf(out_.Err, "%s\n", text.c_str());
      std::fflush(out_.Err);
    });
  }
  ~TTerminalView() {
    FlushStatus();
    EndBarLine();
  }

 private:
  void Changed(const TControl& control) {
    TMainWindowControls& w = controls_.Main;
    // The driver sets the panels one after the other; the line shows them once all are set.
    if (&control == &w.StatusBar) {
      statusPending_ = true;
      return;
    }
    FlushStatus();
    if (auto* icon = dynamic_cast<const TStageIcon*>(&control)) {
      StageChanged(*icon);
    } else if (&control == &w.progressBarCurrentFile) {
      if (stage_) DrawBar(false);
    } else if (control.Caption() == kStageNotBuilt) {
      EndBarLine();
      for (int i = 1; i <= 7; ++i) {
        if (&w.StageTimeLabel(i) == &control)
          std::fprintf(out_.Out, "  %-30s %s, skipped\n", w.StageIcon(i).StageLabel().c_str(), kStageNotBuilt);
      }
      std::fflush(out_.Out);
    } else if (&control == &w.lblProgress_Notes || &control == &w.lblNotes2) {
      if (!control.Caption().empty()) Status(control.Caption());
    }
  }

  void FlushStatus() {
    if (!statusPending_) return;
    statusPending_ = false;
    const TStatusBar& bar = controls_.Main.StatusBar;
    const std::string text = bar.Panel(2).empty() ? bar.Panel(1) : "[" + bar.Panel(2) + "] " + bar.Panel(1);
    if (text == lastStatus_ || bar.Panel(1).empty()) return;
    lastStatus_ = text;
    Status(text);
  }

  void Status(const std::string& text) {
    EndBarLine();
    std::fprintf(out_.Err, "%s\n", text.c_str());
    std::fflush(out_.Err);
  }

  void StageChanged(const TStageIcon& icon) {
    if (icon.State() == kStageRunning) {
      EndBarLine();
      stage_ = &icon;
      stageStart_ = TClock::now();
      lastDraw_ = {};
      if (out_.Interactive) {
        DrawBar(true);
      } else {
        std::fprintf(out_.Out, "  %s: running\n", icon.StageLabel().c_str());
        std::fflush(out_.Out);
      }
    } else if (stage_ == &icon && (icon.State() == kStageFinished || icon.State() == kStageStopped)) {
      if (out_.Interactive) DrawBar(true);
      EndBarLine();
      const int index = icon.Name().back() - '0';
      const std::string time = controls_.Main.StageTimeLabel(index).Caption();
      std::fprintf(out_.Out, "  %-30s %s\n", icon.StageLabel().c_str(),
                   icon.State() == kStageStopped ? "cancelled" : ("finished, " + time).c_str());
      std::fflush(out_.Out);
      stage_ = nullptr;
    }
  }

  void DrawBar(bool force) {
    if (!out_.Interactive || !stage_) return;
    const auto now = TClock::now();
    if (!force && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    const TRangeControl& gauge = controls_.Main.progressBarCurrentFile;
    const int done = gauge.Position() - gauge.Min() + 1;
    const int total = gauge.Max() - gauge.Min() + 1;
    const double seconds = std::chrono::duration<double>(now - stageStart_).count();
    const double rate = seconds > 0 ? done / seconds : 0.0;
    std::fprintf(out_.Out, "\r  %-30s %s %d/%d %.1f/s ", stage_->StageLabel().c_str(),
                 ProgressBarText(gauge.Position() - gauge.Min(), gauge.Max() - gauge.Min(), 30).c_str(), done,
                 total, rate);
    std::fflush(out_.Out);
    barOpen_ = true;
  }

  void EndBarLine() {
    if (!barOpen_) return;
    std::fprintf(out_.Out, "\n");
    std::fflush(out_.Out);
    barOpen_ = false;
  }

  TControls& controls_;
  TTerminalOutput out_;
  const TStageIcon* stage_ = nullptr;
  TClock::time_point stageStart_{};
  TClock::time_point lastDraw_{};
  bool barOpen_ = false;
  bool statusPending_ = false;
  std::string lastStatus_;
};

void PrintBatchUsage(std::FILE* out) {
  std::fprintf(out,
               "Usage: corvane --batch [--analyse] FILE...\n"
               "\n"
               "  --analyse   only analyse (the first recording), like \"2) Analyse\"; otherwise stack\n"
               "              every recording one after the other, like \"3) Stack\"\n"
               "  Ctrl+C      cancels the run (exit code 130)\n");
}

}  // namespace

std::string ProgressBarText(int position, int max, int width) {
  const int filled = max > 0 ? std::clamp(static_cast<int>(static_cast<long long>(position) * width / max), 0, width)
                             : (position > 0 ? width : 0);
  std::string bar(static_cast<std::size_t>(width) + 2, '.');
  bar.front() = '[';
  bar.back() = ']';
  std::fill_n(bar.begin() + 1, filled, '#');
  return bar;
}

int RunBatchOnFiles(const std::vector<std::string>& files, bool analyseOnly, const TTerminalOutput& output,
                    const TStageTable& stages) {
  const bool logOpen = OpenProgramLog();
  LogProgramStarting();
  TProcessingState state;
  TControls controls;
  TTerminalView view(controls, output);
  TMessageRoute messages(controls);
  TProcessingDriver driver(state, controls, stages);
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
  for (const std::string& file : files) state.Recording.AddMovie(file, 0, kWholeRecording);
  controls.Main.lblProgress_Notes.SetCaption(files.size() == 1 ? "1 recording open"
                                                               : std::to_string(files.size()) + " recordings open");

  TRunReport report;
  {
    auto nextMemoryTick = TClock::now() + std::chrono::milliseconds(5000);
    controls.SetEventPump([&driver, &state, &nextMemoryTick] {
      if (interruptRequested.exchange(false) && state.ProcessingRunning) driver.btnCancelClick();
      if (TClock::now() >= nextMemoryTick) {
        nextMemoryTick += std::chrono::milliseconds(5000);
        driver.timerMemoryTimer();
      }
    });
    if (analyseOnly) {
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
  if (report.Cancelled) return kExitCancelled;
  if (report.Halted) return kExitNotAllProcessed;
  std::fprintf(output.Err, "corvane: %d of %d recordings processed", report.Processed, report.Entries);
  if (report.Missing) std::fprintf(output.Err, ", %d missing", report.Missing);
  if (report.OpenFailed) std::fprintf(output.Err, ", %d could not be opened", report.OpenFailed);
  if (report.NoAPs) std::fprintf(output.Err, ", %d without alignment points", report.NoAPs);
  std::fprintf(output.Err, "\n");
  return report.Processed == report.Entries && report.Entries > 0 ? kExitAllProcessed : kExitNotAllProcessed;
}

int RunBatch(const std::vector<std::string>& args, const TTerminalOutput& output, const TStageTable& stages) {
  bool analyseOnly = false;
  std::vector<std::string> files;
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      PrintBatchUsage(output.Out);
      return kExitAllProcessed;
    }
    if (arg == "--analyse" || arg == "--analyze") {
      analyseOnly = true;
    } else if (arg.rfind("--", 0) == 0) {
      std::fprintf(output.Err, "corvane: unknown option %s\n", arg.c_str());
      PrintBatchUsage(output.Err);
      return kExitUsage;
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fprintf(output.Err, "corvane: --batch needs at least one recording\n");
    PrintBatchUsage(output.Err);
    return kExitUsage;
  }
  return RunBatchOnFiles(files, analyseOnly, output, stages);
}
