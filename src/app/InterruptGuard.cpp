// SPDX-License-Identifier: GPL-3.0-or-later
// Ctrl+C during a terminal run, turned into a request the run's event pump picks up.
#include "app/InterruptGuard.h"

#include <atomic>

namespace {

// The handler may only touch a lock-free flag; the pump reads it on the driver's thread.
std::atomic<bool> interruptRequested{false};

extern "C" void OnInterrupt(int) { interruptRequested = true; }

}  // namespace

TInterruptGuard::TInterruptGuard() {
  interruptRequested = false;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  ::sigaction(SIGINT, &action, &previous_);
}

TInterruptGuard::~TInterruptGuard() { ::sigaction(SIGINT, &previous_, nullptr); }

bool TInterruptGuard::TakeRequest() { return interruptRequested.exchange(false); }
