// SPDX-License-Identifier: GPL-3.0-or-later
// Ctrl+C during a terminal run, turned into a request the run's event pump picks up.
#pragma once

#include <csignal>

// Installs the Ctrl+C handler for the life of a run and puts the previous one back after.
// A second Ctrl+C ends the program the usual way, in case a stage does not notice the first.
// Ctrl+C reaches the whole process, so only one guard is alive at a time.
class TInterruptGuard {
 public:
  TInterruptGuard();
  ~TInterruptGuard();
  TInterruptGuard(const TInterruptGuard&) = delete;
  TInterruptGuard& operator=(const TInterruptGuard&) = delete;

  // Whether Ctrl+C was pressed since the last call (or since the guard was installed).
  bool TakeRequest();

 private:
  struct sigaction previous_ {};
};
