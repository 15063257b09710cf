// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's commands, and how a start tells the command line from the desktop program.
#pragma once

#include <string>
#include <vector>

// Runs a command ("--batch …", "--info …", …; the arguments without the program's name) and returns
// the exit code. Without a command it prints the usage and returns 2.
int RunCommandLine(std::vector<std::string> args);

// Whether the arguments name no command: none at all, or only recordings and the desktop program's
// switches ("/inifile" PATH, "/expanding", "/monitoring", "/priority_idle", …).
bool IsDesktopStart(const std::vector<std::string>& args);

// Whether a window system is there to open windows on (QT_QPA_PLATFORM, DISPLAY or WAYLAND_DISPLAY set).
bool DesktopDisplayAvailable();

// Says in one line why no desktop program opens, then the usage; returns 2.
int RefuseDesktopStart(const char* why);
