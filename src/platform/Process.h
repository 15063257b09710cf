// SPDX-License-Identifier: GPL-3.0-or-later
// Running an outside program with an argument vector (never a shell) and finding one.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Where one of the child's output streams goes.
enum class TChildOutput {
  Discard,  // /dev/null
  Inherit,  // this process's own stream (the terminal)
  KeepTail  // read through a pipe; the last TailBytes are kept in the result
};

struct TProcessOptions {
  TChildOutput Stdout = TChildOutput::Discard;
  TChildOutput Stderr = TChildOutput::KeepTail;
  std::size_t TailBytes = 4096;
  // Called about every 500 ms while the child runs (a front end processes its events or
  // notices Cancel there). Returning false ends the child: SIGTERM, then SIGKILL when it is
  // still running after a short grace.
  std::function<bool()> KeepWaiting = nullptr;
  // Called every slice of the wait (about 20 ms): a window's event pump, so that it stays
  // responsive however long the child takes.
  std::function<void()> EventPump = nullptr;
};

struct TProcessResult {
  bool Started = false;
  std::string StartError;  // the system's reason when it could not be started
  int ExitCode = -1;       // when it exited by itself
  int Signal = 0;          // the signal that ended it, 0 when it exited
  bool Cancelled = false;  // KeepWaiting returned false and the child was ended
  std::string StdoutTail;  // the last TailBytes of each stream kept with KeepTail
  std::string StderrTail;

  bool Succeeded() const { return Started && !Cancelled && Signal == 0 && ExitCode == 0; }
};

// Runs arguments[0] with the argument vector as given and waits for it to end. A program name
// without '/' is looked up on PATH. Standard input is /dev/null; the child gets the default
// signal dispositions and an empty signal mask whatever this process has set. Nothing is ever
// passed through a shell, so no character of an argument has a meaning of its own.
TProcessResult RunProgram(const std::vector<std::string>& arguments, const TProcessOptions& options = {});

// Starts arguments[0] as RunProgram does, in a session of its own and with its streams on
// /dev/null, and returns at once: Started, or StartError with the system's reason (a program
// that is not there). It is reaped in the background when it ends.
TProcessResult StartDetachedProgram(const std::vector<std::string>& arguments);

// The full path of the executable program name: first in firstFolder (skipped when empty), then in
// the folders of searchPath (PATH when not given; empty entries, which would mean the current
// folder, are skipped). Empty when it is found nowhere. A name with a '/' is returned as it is
// when it names an executable file.
std::string FindProgram(const std::string& name, const std::string& firstFolder,
                        const std::optional<std::string>& searchPath = std::nullopt);
