// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up and end of a program run, shared by the command line and the desktop program: the
// settings file and the dead-pixel list read into the run state, the switches applied, the settings
// written back at the end.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/BatchOptions.h"
#include "app/Controls.h"
#include "app/ProcessingState.h"
#include "app/SettingsFile.h"

// A line start-up has to say: a problem is always said, a note only when the front end is not quiet.
struct TStartNote {
  std::string Text;
  bool Problem = false;
};

struct TProgramStart {
  TRunSettings Settings;  // which file was read, and what of it could not be
  std::vector<TStartNote> Said;
};

// The desktop program's command line, left to right: "/inifile" PATH names the settings file when it
// exists (else the log says the usual one is used), and PATH is looked at again as any other
// parameter; "/expanding", "/monitoring", "/monitoring_no_raw" and "/priority_*" go into options as
// the batch takes them; an existing SER or AVI file becomes a recording to open. Anything else is
// said on err and left out. False (said on err) for a switch the batch refuses.
bool ParseDesktopCommandLine(const std::vector<std::string>& args, TBatchOptions& options,
                             std::vector<std::string>& recordings, std::FILE* err);

// Reads the settings file (the one options name, else the usual one) with the command line's
// assignments over it into the state, then the dead-pixel list beside the settings file, and puts the
// command line's choices over both. What was read goes into the log.
TProgramStart StartProgram(const TBatchOptions& options, TProcessingState& state);

// What the settings say that lives in controls or in the container: the reference size, the
// remembered output size and the SER multiplier.
void TakeSettingsIntoControls(TProcessingState& state, TControls& controls);

// The switches' log lines and the process priority they ask for; the reason when the priority
// could not be set ("cannot set the priority (nice 19): …"), else empty.
std::string TakeStartSwitches(const TBatchOptions& options);

// Writes every saved setting into the file at path, keeping its other keys. Empty when written, else
// the problem: a file that is there but cannot be read is not overwritten.
std::string SaveProgramSettings(const std::string& path, const TSettings& settings);
