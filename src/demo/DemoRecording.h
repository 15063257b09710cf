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
  // Seeing that differs across the frame: every frame gets its own smooth field of local
  // displacements on top of the global shift, and a blur that varies across the disc.
  bool LocalSeeing = false;
  double LocalWarp = 1.5;         // typical rms of the local displacement along each axis, in pixels
  double LocalBlurSpread = 0.4;   // the local blur sigma strays by about this fraction of the frame's
  bool FineDetail = false;        // small-scale structure on the disc (festoons, small ovals)
};

// What seeing did to one frame: the disc's offset from the frame centre and the blur applied.
struct TDemoFrameTruth {
  double ShiftX = 0;
  double ShiftY = 0;
  double BlurSigma = 0;
};

// One smooth plane wave Amplitude · sin(Kx·u + Ky·v + Phase) of a seeing field.
struct TDemoWave {
  double Kx = 0, Ky = 0, Phase = 0, Amplitude = 0;
};

// Everything that seeing did to one frame. The local fields are functions of the position (u, v)
// relative to the frame's global shift, i.e. of the frame pixel (ShiftX + u, ShiftY + v); their
// mean over the disc is zero, so the global shift stays the disc's offset and BlurSigma the frame's
// overall blur. The Blur waves give the local sigma's relative deviation. Empty without local seeing.
struct TDemoFrameSeeing {
  TDemoFrameTruth Global;
  std::vector<TDemoWave> WarpX, WarpY, Blur;
  double WarpXMean = 0, WarpYMean = 0, BlurMean = 0;  // subtracted from the wave sums
};

// The sharp picture every frame is made from: a banded, limb-darkened disc on black,
// values 0..1, row-major Width × Height.
std::vector<float> DemoTruth(const TDemoOptions& options);

// The seeing of every frame, as WriteDemoRecording renders it (cheap: no pixels are made).
std::vector<TDemoFrameSeeing> DemoSeeing(const TDemoOptions& options);

// The local displacement on top of the global shift: the frame pixel (ShiftX + u, ShiftY + v)
// shows the truth's point (u − dx, v − dy).
void DemoDisplacement(const TDemoFrameSeeing& seeing, double u, double v, double& dx, double& dy);

// The blur sigma of the frame around its pixel (ShiftX + u, ShiftY + v).
double DemoLocalBlur(const TDemoFrameSeeing& seeing, double u, double v);

// The demo's blur: a sampled Gaussian along each axis (edges clamped) that also moves the picture
// by (shiftX, shiftY), so that out(x, y) ≈ in(x − shiftX, y − shiftY) without a second resampling.
void DemoBlur(std::vector<float>& image, int width, int height, double sigma, double shiftX = 0, double shiftY = 0);

// Writes a mono SER: the truth shifted and blurred differently in every frame, with noise.
// Returns each frame's shift and blur; raises TCorvaneError when the file cannot be written.
std::vector<TDemoFrameTruth> WriteDemoRecording(const std::string& path, const TDemoOptions& options);
