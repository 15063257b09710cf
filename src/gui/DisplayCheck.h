// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the desktop program's windows can open: Qt ends the process when its window system does
// not answer, so that is tried first where it cannot harm.
#pragma once

#include <string>

// Tries Qt's start-up in a child process (a fork, before this process has started Qt or a thread),
// which fails where this process would. Empty when windows can open, else why not, in one line
// ("no display server answers at DISPLAY=:99"). Called before anything else of the program runs.
std::string DesktopDisplayProblem(int argc, char** argv);
