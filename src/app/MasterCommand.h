// SPDX-License-Identifier: GPL-3.0-or-later
// The "--make-master" command: averages a dark or flat recording into a master frame.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The command's usage lines.
void PrintMakeMasterUsage(std::FILE* out);

// args follow "--make-master": dark|flat RECORDING --out FILE [--dark DARK]. Returns the exit code:
// 0 written, 1 failed (one line on stderr), 2 a wrong command line (a --dark that cannot serve among
// them), 128 + the signal when cancelled.
int RunMakeMaster(const std::vector<std::string>& args);
