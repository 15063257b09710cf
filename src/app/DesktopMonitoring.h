// SPDX-License-Identifier: GPL-3.0-or-later
// Folder monitoring in the desktop program: the "Monitor Folder" box, its two timers, and each new
// recording of the current recording's folder opened and stacked in turn.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "app/Controls.h"
#include "app/FolderMonitor.h"
#include "app/Listeners.h"
#include "app/ProcessingState.h"

enum class TMonitorTimer { Scan, Process };

// What monitoring asks of the program around it.
struct TMonitoringHooks {
  // Opens path as the only, current recording, as "1) Open" does; true when it has frames.
  std::function<bool(const std::string& path)> OpenRecording;
  // A full run on the current recording, as "3) Stack"; returns when the run has.
  std::function<void()> StackCurrent;
  // Starts or stops one timer: Scan every kMonitorScanInterval, Process every kMonitorStepInterval.
  std::function<void(TMonitorTimer timer, bool running)> SetTimer;
  // The clock of the settle time; steady_clock when empty.
  std::function<TMonitorClock::time_point()> Now;
};

// The folder monitoring of the current recording's folder. Ticking the box (or unticking it, also
// through Cancel, which unticks it in the model) switches both timers and empties the queue; the
// processed list stays for the program's life, so nothing is stacked twice.
class TDesktopMonitoring {
 public:
  TDesktopMonitoring(TProcessingState& state, TControls& controls, TMonitoringHooks hooks,
                     TMonitorClock::duration settleTime = kMonitorSettleTime);
  TDesktopMonitoring(const TDesktopMonitoring&) = delete;
  TDesktopMonitoring& operator=(const TDesktopMonitoring&) = delete;

  // The box was clicked: ticked switches monitoring on.
  void checkMonitorFolderClick(bool ticked);
  // The scan timer: queues the folder's new recordings and shows the queue's length.
  void timerMonitorFolderTimer();
  // The processing timer: blinks the box and, while no run is active, opens the first queued
  // recording that has frames and stacks it.
  void timerProcessMonitoredTimer();

  // The clock the settle time is measured on; tests step their own.
  void SetClock(std::function<TMonitorClock::time_point()> now) { hooks_.Now = std::move(now); }

  bool Active() const { return monitor_.Active(); }
  const TFolderMonitor& Monitor() const { return monitor_; }

 private:
  // The recording the run would start on: the queue's first entry, else the one a run last had.
  std::string CurrentRecording() const;
  // Folder and reference age from the current recording; kept when there is none.
  void FollowCurrentRecording();
  void ShowQueue();
  void SetTimers(bool running);

  TProcessingState& state_;
  TControls& controls_;
  TMonitoringHooks hooks_;
  TFolderMonitor monitor_;
  TListenerHandle listener_;
  std::string lastProblem_;
  bool blinkGreen_ = false;
};
