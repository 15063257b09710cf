// SPDX-License-Identifier: GPL-3.0-or-later
// Entry point of the build without windows: the command line only.
#include <string>
#include <vector>

#include "app/CommandLine.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (IsDesktopStart(args)) return RefuseDesktopStart("this build has no desktop program");
  return RunCommandLine(args);
}
