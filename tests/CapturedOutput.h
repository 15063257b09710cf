// SPDX-License-Identifier: GPL-3.0-or-later
// Two scratch streams standing in for a terminal's standard output and error.
#pragma once

#include <cstdio>
#include <string>

#include "app/TerminalView.h"

// Captures what a front end writes to its two streams.
struct TCapturedOutput {
  TCapturedOutput() : out(std::tmpfile()), err(std::tmpfile()) {}
  ~TCapturedOutput() {
    std::fclose(out);
    std::fclose(err);
  }
  TCapturedOutput(const TCapturedOutput&) = delete;
  TCapturedOutput& operator=(const TCapturedOutput&) = delete;
  TTerminalOutput Output(bool interactive) const { return {out, err, interactive}; }
  static std::string Read(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
    return text;
  }
  std::string Out() const { return Read(out); }
  std::string Err() const { return Read(err); }
  std::FILE* out;
  std::FILE* err;
};
