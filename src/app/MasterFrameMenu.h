// SPDX-License-Identifier: GPL-3.0-or-later
// "Create Master Frame (uses master dark if loaded)" from the desktop: averages the open recording
// into a master frame with the window disabled, the frame gauge counting and Cancel at hand.
#pragma once

#include <functional>
#include <string>

#include "app/ProcessingDriver.h"

// How the menu's run ended.
struct TMasterMenuResult {
  bool Started = false;  // false: no recording with frames, or no file chosen
  bool Written = false;
  bool Cancelled = false;
  std::string Problem;   // why nothing was written, naming the file
  TMasterFrameResult Averaged;
};

// chooseFile asks for the output file (the save dialog) and returns "" when the user cancels; it is
// only asked when the open recording has frames. The master dark is taken out of every frame while
// it is active. The new master is not loaded: the user loads it as dark or flat when it is needed.
TMasterMenuResult CreateMasterFrameFromMenu(TProcessingState& state, TControls& controls, TProcessingDriver& driver,
                                            const std::function<std::string()>& chooseFile);

inline constexpr const char* kCreatingMasterStack = "Creating Master Stack..";
