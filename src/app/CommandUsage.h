// SPDX-License-Identifier: GPL-3.0-or-later
// The usage texts of the command line: the general one and each command's own.
#pragma once

#include <cstdio>
#include <string>

// The commands and what they do.
void PrintUsage(std::FILE* out);

// What "COMMAND --help" shows; false when command is none of the program's.
bool PrintCommandUsage(const std::string& command, std::FILE* out);
