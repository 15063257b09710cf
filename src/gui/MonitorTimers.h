// SPDX-License-Identifier: GPL-3.0-or-later
// The two timers of folder monitoring, driving the plain monitoring of the desktop program.
#pragma once

#include <functional>
#include <string>

#include <QTimer>

#include "app/DesktopMonitoring.h"

class TMonitorTimers {
 public:
  // open makes a path the current recording ("1) Open") and says whether it has frames; stack is "3) Stack".
  TMonitorTimers(TProcessingState& state, TControls& controls, std::function<bool(const std::string&)> open,
                 std::function<void()> stack);
  TMonitorTimers(const TMonitorTimers&) = delete;
  TMonitorTimers& operator=(const TMonitorTimers&) = delete;

  TDesktopMonitoring& Monitoring() { return monitoring_; }
  bool Running(TMonitorTimer timer) const { return (timer == TMonitorTimer::Scan ? scan_ : process_).isActive(); }

 private:
  QTimer scan_, process_;
  TDesktopMonitoring monitoring_;
};
