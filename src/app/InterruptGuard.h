// SPDX-License-Identifier: GPL-3.0-or-later
// Ctrl+C, and the signals that end a terminal run (SIGTERM, SIGHUP), turned into a request the run's
// event pump picks up.
#pragma once

#include <csignal>
#include <thread>

// Installs the handlers for the life of a run and puts the previous ones back after. A signal
// cancels the run like Ctrl+C, so a stack being written is finished or removed, never left half
// written. A second one, in case a stage does not notice the first, ends the program at once, with
// the temporaries being written removed and the log closed; a third ends it without either.
// Signals reach the whole process, so only one guard is alive at a time.
class TInterruptGuard {
 public:
  TInterruptGuard();
  ~TInterruptGuard();
  TInterruptGuard(const TInterruptGuard&) = delete;
  TInterruptGuard& operator=(const TInterruptGuard&) = delete;

  // Whether a signal came since the last call (or since the guard was installed).
  bool TakeRequest();
  // The last signal that came while the guard was installed; 0 when none did.
  int Signal() const;

 private:
  struct sigaction previousInterrupt_ {};
  struct sigaction previousTerminate_ {};
  struct sigaction previousHangUp_ {};
  // The thread that carries out a second signal's ending, woken through the pipe.
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::thread ending_;
};

// The exit code of a run a signal cancelled: 128 + the signal, as a shell reports a killed program.
inline int ExitCodeForSignal(int signal) {
  return 128 + (signal > 0 ? signal : SIGINT);
}
