// SPDX-License-Identifier: GPL-3.0-or-later
// Entry point of the build with windows: the desktop program without a command, else the command line.
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "gui/DesktopProgram.h"
#include "gui/DisplayCheck.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!IsDesktopStart(args)) return RunCommandLine(args);
  if (!DesktopDisplayAvailable()) {
    return RefuseDesktopStart("no display for the desktop program (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset)");
  }
  // Qt would abort where the display named does not answer: a line and the usage instead.
  if (const std::string problem = DesktopDisplayProblem(argc, argv); !problem.empty()) {
    return RefuseDesktopStart(problem.c_str());
  }
  return RunDesktopProgram(argc, argv, args);
}
