// SPDX-License-Identifier: GPL-3.0-or-later
// Ctrl+C, SIGTERM and SIGHUP during a terminal run, turned into a request the run's event pump picks up.
#include "app/InterruptGuard.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "app/Log.h"
#include "platform/Files.h"

namespace {

// The handler may only touch lock-free atomics and write(); the pump reads them on the driver's thread.
std::atomic<bool> interruptRequested{false};
std::atomic<int> lastSignal{0};
std::atomic<int> signalCount{0};
std::atomic<int> wakeEnd{-1};  // write end of the ending thread's pipe while a guard is installed

constexpr char kEndNow = 1, kGuardGone = 0;

extern "C" void OnSignal(int signal) {
  lastSignal = signal;
  interruptRequested = true;
  const int count = ++signalCount;
  const int wake = wakeEnd;
  if (count == 2 && wake >= 0) {
    (void)!::write(wake, &kEndNow, 1);
  } else if (count > 2 || (count == 2 && wake < 0)) {
    ::_exit(ExitCodeForSignal(signal));  // the orderly ending itself does not get through
  }
}

void Install(int signal, struct sigaction& previous) {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART: a signal must not turn a wait for ffmpeg or a read into a failure of its own.
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, &previous);
}

// What a second signal does, on a thread of its own rather than in the handler: the temporaries
// being written go, the log gets its closing lines, and the program ends with the signal's code.
void EndAtOnce(int signal) {
  RemoveTemporariesInProgress();
  std::fprintf(stderr, "\ncorvane: a second signal; ending at once\n");
  WriteLog("a second signal; ending at once", false);
  LogProgramClosing();
  LogProgramClosed();
  std::fflush(nullptr);
  std::_Exit(ExitCodeForSignal(signal));
}

}  // namespace

TInterruptGuard::TInterruptGuard() {
  interruptRequested = false;
  lastSignal = 0;
  signalCount = 0;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) == 0) {
    wakeRead_ = ends[0];
    wakeWrite_ = ends[1];
    ending_ = std::thread([read = wakeRead_] {
      char what = kGuardGone;
      while (::read(read, &what, 1) < 0) {
      }
      if (what == kEndNow) EndAtOnce(lastSignal);
    });
    wakeEnd = wakeWrite_;
  }
  Install(SIGINT, previousInterrupt_);
  Install(SIGTERM, previousTerminate_);
  Install(SIGHUP, previousHangUp_);
}

TInterruptGuard::~TInterruptGuard() {
  ::sigaction(SIGINT, &previousInterrupt_, nullptr);
  ::sigaction(SIGTERM, &previousTerminate_, nullptr);
  ::sigaction(SIGHUP, &previousHangUp_, nullptr);
  wakeEnd = -1;
  if (ending_.joinable()) {
    (void)!::write(wakeWrite_, &kGuardGone, 1);
    ending_.join();
  }
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

bool TInterruptGuard::TakeRequest() {
  return interruptRequested.exchange(false);
}

int TInterruptGuard::Signal() const {
  return lastSignal;
}
