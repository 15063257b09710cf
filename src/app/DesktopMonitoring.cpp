// SPDX-License-Identifier: GPL-3.0-or-later
// Folder monitoring in the desktop program: the box, the scan and the processing step.
#include "app/DesktopMonitoring.h"

#include <filesystem>
#include <optional>
#include <utility>

#include "app/DriverStages.h"
#include "app/Log.h"
#include "platform/Files.h"

TDesktopMonitoring::TDesktopMonitoring(TProcessingState& state, TControls& controls, TMonitoringHooks hooks,
                                       TMonitorClock::duration settleTime)
    : state_(state), controls_(controls), hooks_(std::move(hooks)), monitor_(settleTime) {
  // Cancel unticks the box in the model; monitoring follows the box however it changed.
  listener_ = controls_.AddListener([this](const TControl& control) {
    if (&control == &controls_.Main.checkMonitorFolder && control.Checked() != monitor_.Active())
      checkMonitorFolderClick(control.Checked());
  });
}

std::string TDesktopMonitoring::CurrentRecording() const {
  const TTinyAvi& recording = state_.Recording;
  if (recording.GetRecordingCount() > state_.Status.FirstFileIndex)
    return recording.GetRecordingName(state_.Status.FirstFileIndex);
  return state_.Status.CurrentFileName;
}

void TDesktopMonitoring::FollowCurrentRecording() {
  const std::string current = CurrentRecording();
  // Without a recording (one that would not open has just left the queue empty) the last folder and
  // age stay: an empty reference would let every older recording of the folder in.
  if (current.empty() || !std::filesystem::exists(current)) return;
  monitor_.SetFolder(OutputFolderOf(state_, current));
  monitor_.SetReferenceFile(current);
}

void TDesktopMonitoring::ShowQueue() { controls_.Main.checkMonitorFolder.SetCaption(monitor_.Caption()); }

void TDesktopMonitoring::SetTimers(bool running) {
  if (!hooks_.SetTimer) return;
  hooks_.SetTimer(TMonitorTimer::Scan, running);
  hooks_.SetTimer(TMonitorTimer::Process, running);
}

void TDesktopMonitoring::checkMonitorFolderClick(bool ticked) {
  monitor_.SetActive(ticked);  // empties the queue either way
  TControl& box = controls_.Main.checkMonitorFolder;
  if (ticked) {
    // Only what is written after the moment monitoring began counts when there is no recording yet.
    monitor_.SetReferenceAge(std::filesystem::file_time_type::clock::now());
    FollowCurrentRecording();
    blinkGreen_ = false;
    WriteLog(" monitoring " + monitor_.Folder() + " for new recordings", false);
  }
  box.SetChecked(ticked);
  box.SetColour(ticked ? std::optional<TRgb>(kYellow) : std::nullopt);
  ShowQueue();
  SetTimers(ticked);
}

void TDesktopMonitoring::timerMonitorFolderTimer() {
  if (hooks_.SetTimer) hooks_.SetTimer(TMonitorTimer::Scan, false);
  if (!monitor_.Active()) return;
  FollowCurrentRecording();
  const TMonitorScan scan = monitor_.Scan();
  if (scan.Problem != lastProblem_ && !scan.Problem.empty()) WriteLog(" " + scan.Problem, false);
  lastProblem_ = scan.Problem;
  for (const std::string& path : scan.Queued) WriteLog(" queued " + path, false);
  ShowQueue();
  if (hooks_.SetTimer) hooks_.SetTimer(TMonitorTimer::Scan, monitor_.Active());
}

void TDesktopMonitoring::timerProcessMonitoredTimer() {
  if (hooks_.SetTimer) hooks_.SetTimer(TMonitorTimer::Process, false);
  if (!monitor_.Active()) return;
  TControl& box = controls_.Main.checkMonitorFolder;
  // The blinking tells that monitoring is alive.
  blinkGreen_ = !blinkGreen_;
  box.SetColour(blinkGreen_ ? kGreen : kYellow);

  std::optional<std::string> next;
  if (box.Enabled()) {
    TMonitorStep step;
    // A run that ended by an error leaves Idle false: nothing more is started until Cancel.
    step.Idle = state_.Status.Idle && !state_.Status.ProcessingRunning;
    step.Now = hooks_.Now ? hooks_.Now() : TMonitorClock::now();
    step.CanOpen = hooks_.OpenRecording;
    next = monitor_.Step(step);
    for (const std::string& path : monitor_.TakeSetAside()) {
      WriteLog(" " + path + " did not open at " + std::to_string(kMonitorOpenTries) + " tries; set aside", false);
      controls_.ShowStatus(TStatusPlace::Notes, FileOrFolderName(path) + " does not open; set aside");
    }
  }
  if (next) {
    ShowQueue();
    WriteLog(" monitoring: stacking " + *next, false);
    if (hooks_.StackCurrent) hooks_.StackCurrent();
  }
  if (hooks_.SetTimer) hooks_.SetTimer(TMonitorTimer::Process, monitor_.Active());
}
