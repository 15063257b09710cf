// SPDX-License-Identifier: GPL-3.0-or-later
// A synthetic planetary recording for trying the program without data, and for tests and benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TDemoOptions {
  int32_t Frames = 300;
  int32_t Width = 640;
  int32_t Height = 480;
  int32_t PixelDepth = 8;  // 8 (one byte) or 9..16 (two bytes)
  uint32_t Seed = 1;
  double NoiseSigma = 2.0;  // in 8-bit levels
};

// What seeing did to one frame: the disc's offset from the frame centre and the blur applied.
struct TDemoFrameTruth {
  double ShiftX = 0;
  double ShiftY = 0;
  double BlurSigma = 0;
};

// The sharp picture every frame is made from: a banded, limb-darkened disc on black,
// values 0..1, row-major Width × Height.
std::vector<float> DemoTruth(const TDemoOptions& options);

// Writes a mono SER: the truth shifted and blurred differently in every frame, with noise.
// Returns each frame's shift and blur; raises TCorvaneError when the file cannot be written.
std::vector<TDemoFrameTruth> WriteDemoRecording(const std::string& path, const TDemoOptions& options);
