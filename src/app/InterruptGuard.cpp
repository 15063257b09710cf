// SPDX-License-Identifier: GPL-3.0-or-later
// Ctrl+C, SIGTERM and SIGHUP during a terminal run, turned into a request the run's event pump picks up.
#include "app/InterruptGuard.h"

#include <atomic>

namespace {

// The handler may only touch lock-free atomics; the pump reads them on the driver's thread.
std::atomic<bool> interruptRequested{false};
std::atomic<int> lastSignal{0};

extern "C" void OnSignal(int signal) {
  lastSignal = signal;
  interruptRequested = true;
}

void Install(int signal, struct sigaction& previous) {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART: a signal must not turn a wait for ffmpeg or a read into a failure of its own.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  ::sigaction(signal, &action, &previous);
}

}  // namespace

TInterruptGuard::TInterruptGuard() {
  interruptRequested = false;
  lastSignal = 0;
  Install(SIGINT, previousInterrupt_);
  Install(SIGTERM, previousTerminate_);
  Install(SIGHUP, previousHangUp_);
}

TInterruptGuard::~TInterruptGuard() {
  ::sigaction(SIGINT, &previousInterrupt_, nullptr);
  ::sigaction(SIGTERM, &previousTerminate_, nullptr);
  ::sigaction(SIGHUP, &previousHangUp_, nullptr);
}

bool TInterruptGuard::TakeRequest() {
  return interruptRequested.exchange(false);
}

int TInterruptGuard::Signal() const {
  return lastSignal;
}
