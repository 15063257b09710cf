// SPDX-License-Identifier: GPL-3.0-or-later
// A small stackable demo recording for the command-line tests.
#pragma once

#include <cstdint>
#include <string>

#include "demo/DemoRecording.h"

// 160 x 120, 8-bit mono.
inline void WriteSmallDemo(const std::string& path, int32_t frames) {
  TDemoOptions o;
  o.Frames = frames;
  o.Width = 160;
  o.Height = 120;
  WriteDemoRecording(path, o);
}
