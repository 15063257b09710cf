// SPDX-License-Identifier: GPL-3.0-or-later
// The trial start of Qt's window system in a child process.
#include "gui/DisplayCheck.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <QGuiApplication>

namespace {

// "DISPLAY=:99", or the variables that are set, for the message.
std::string DisplayNamed() {
  std::string named;
  for (const char* variable : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    if (!named.empty()) named += ", ";
    named += std::string(variable) + "=" + value;
  }
  return named;
}

void SleepMilliseconds(long milliseconds) {
  timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

}  // namespace

std::string DesktopDisplayProblem(int argc, char** argv) {
  const pid_t child = fork();
  if (child < 0) return {};  // no trial possible: Qt says it itself
  if (child == 0) {
    // Qt's own complaint about the display would come before ours, in several lines.
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) {
      dup2(quiet, STDERR_FILENO);
      dup2(quiet, STDOUT_FILENO);
    }
    { QGuiApplication trial(argc, argv); }
    _exit(0);
  }
  // A server that takes the connection and never answers must not hang the start either.
  constexpr long kStepMs = 20, kPatienceMs = 20000;
  int status = 0;
  for (long waited = 0;; waited += kStepMs) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) return {};
    if (waited >= kPatienceMs) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return "the display server does not answer (" + DisplayNamed() + ")";
    }
    SleepMilliseconds(kStepMs);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return "no display server answers (" + DisplayNamed() + ")";
}
