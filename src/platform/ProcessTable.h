// SPDX-License-Identifier: GPL-3.0-or-later
// The running processes as /proc lists them: what another program's file is handed to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TProcessEntry {
  int32_t Pid = 0;
  std::string Executable;  // the program file (/proc/<pid>/exe), empty when it cannot be read
  std::string Command;     // the first word of its command line: a program under Wine names its .exe here
};

// Every process of procFolder whose program file or command line can be read (those of other
// users usually cannot), in the order of their ids.
std::vector<TProcessEntry> ReadProcessTable(const std::string& procFolder = "/proc");
