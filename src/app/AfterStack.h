// SPDX-License-Identifier: GPL-3.0-or-later
// What happens to a stack once it is written: shown in the image viewer, handed to a running image
// editor or wavelet sharpener, and "(re)send" of the last stack.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Settings.h"
#include "platform/Process.h"
#include "platform/ProcessTable.h"

// A top-level window of the desktop, in Z order, with the process that owns it.
struct TDesktopWindow {
  std::string Title;
  std::string Class;
  int32_t Pid = 0;
};

// How a running program is recognised; an empty word is not asked for.
struct TSendTarget {
  std::string Program;  // as the settings name it; the words below come from its file name
  std::string TitleWord;
  std::string ModuleWord;
  std::string ClassWord;
};

// The image editor's target (matched by title and class word) and the wavelet sharpener's (by
// title and module word), their words the lower-cased file name of the program the settings name.
TSendTarget EditorTarget(const TSettings& settings);
TSendTarget SharpenerTarget(const TSettings& settings);

// The program file of the first running program that matches target. With a window list, the first
// window whose upper-cased title holds the title word, whose class name (cut to the title's
// length) holds the class word and whose process's program file holds the module word (the last
// two without case). Without one (no X11 display), the first process whose program file or
// command word holds the module word, or the title word when the target has no module word.
// Empty when nothing matches.
std::string FindRunningProgram(const TSendTarget& target, const std::vector<TProcessEntry>& processes,
                               const std::optional<std::vector<TDesktopWindow>>& windows);

// What shows file in the image viewer: the program the settings name, else xdg-open, then the file.
std::vector<std::string> PreviewArguments(const TSettings& settings, const std::string& file);

// What the after-stack actions reach the system through; a test puts fakes in.
struct TAfterStackSystem {
  std::function<std::vector<TProcessEntry>()> Processes = [] { return ReadProcessTable(); };
  // The desktop's windows in Z order, nullopt when there is no list to read.
  std::function<std::optional<std::vector<TDesktopWindow>>()> Windows = [] {
    return std::optional<std::vector<TDesktopWindow>>();
  };
  std::function<TProcessResult(const std::vector<std::string>&)> Start = StartDetachedProgram;
  // Failures go to the run log, never to a message box: the stack itself is unaffected.
  std::function<void(const std::string&)> Log;
};

// After a stack was written under its automatic name: the preview of the sharpened file when
// "Sharpened" is ticked (else of the raw file), then the raw file to the wavelet sharpener and to
// the image editor, each as its switch says. "Save Stack As" does not come here.
void RunAfterStackActions(const TSettings& settings, const std::string& rawFile, const std::string& sharpenedFile,
                          const TAfterStackSystem& system);
// "(re)send" and "Send Stack To .. " on the last stack: the preview only when "Sharpened" is not
// ticked, then the two programs. Nothing happens before a stack was written (lastStackFile empty).
void ResendStack(const TSettings& settings, const std::string& lastStackFile, const TAfterStackSystem& system);
