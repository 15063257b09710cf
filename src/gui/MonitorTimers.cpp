// SPDX-License-Identifier: GPL-3.0-or-later
// The two timers of folder monitoring.
#include "gui/MonitorTimers.h"

#include <chrono>
#include <utility>

// Ties two QTimers to the monitoring logic in both directions: monitoring_ starts and stops them
// through the SetTimer hook, and their timeouts call back into its handlers. The hook captures
// this, so the object has to stay where it was built.
TMonitorTimers::TMonitorTimers(TProcessingState& state, TControls& controls,
                               std::function<bool(const std::string&)> open, std::function<void()> stack)
    : monitoring_(state, controls,
                  TMonitoringHooks{.OpenRecording = std::move(open),
                                   .StackCurrent = std::move(stack),
                                   .SetTimer =
                                       [this](TMonitorTimer timer, bool running) {
                                         // The class declares both timers ahead of monitoring_, so
                                         // they exist by the time the hook can be called.
                                         QTimer& t = timer == TMonitorTimer::Scan ? scan_ : process_;
                                         if (running)
                                           t.start();
                                         else
                                           t.stop();
                                       },
                                   .Now = {}}) {
  scan_.setInterval(std::chrono::milliseconds(kMonitorScanInterval));
  process_.setInterval(std::chrono::milliseconds(kMonitorStepInterval));
  QObject::connect(&scan_, &QTimer::timeout, [this] { monitoring_.timerMonitorFolderTimer(); });
  QObject::connect(&process_, &QTimer::timeout, [this] { monitoring_.timerProcessMonitoredTimer(); });
}
