// SPDX-License-Identifier: GPL-3.0-or-later
// A synthetic lunar surface recording: a field of maria and craters that fills the frame and drifts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "demo/DemoRecording.h"

// Coordinates. The scene is a plane measured in sensor pixels from the corner of frame pixel (0, 0)
// at zero shift (pixel x spans x … x + 1). Frame k's pixel (x, y) shows the scene around
//   (x − ShiftX_k − dx, y − ShiftY_k − dy)
// blurred by the local sigma, where (ShiftX_k, ShiftY_k) is the frame's global shift (drift plus
// jitter) and (dx, dy) = DemoDisplacement(seeing_k, x − ShiftX_k, y − ShiftY_k) the local warp
// (zero without local seeing). The truth covers the frame plus a margin M = DemoSurfaceMargin(options)
// on every side: at scale 1 its pixel (i, j) is the scene's pixel (i − M, j − M), i.e. frame pixel
// (x, y) at zero shift is truth pixel (x + M, y + M).
struct TDemoSurfaceOptions {
  int32_t Frames = 600;
  int32_t Width = 800;
  int32_t Height = 600;
  int32_t PixelDepth = 8;  // 8 (one byte) or 9..16 (two bytes)
  uint32_t Seed = 1;
  double NoiseSigma = 2.0;  // in 8-bit levels
  // The mount's drift over the whole recording: frame k is moved by Drift · k / (Frames − 1).
  double DriftX = 30;
  double DriftY = 20;
  double Jitter = 3.0;  // sigma of each frame's random whole-frame shift (tip-tilt), in pixels; 0 for none
  // The range of the frames' overall seeing blur sigma (uniform); both 0 leave the frames unblurred.
  double BlurMin = 0.4;
  double BlurMax = 3.0;
  bool LocalSeeing = true;
  double LocalWarp = 1.5;        // typical rms of the local displacement along each axis, in pixels
  double LocalBlurSpread = 0.4;  // the local blur sigma strays by about this fraction of the frame's
};

// The margin M by which the truth exceeds the frame on every side: room for the drift, the largest
// jitter (it is limited to four sigmas), the local warp and the widest blur.
int DemoSurfaceMargin(const TDemoSurfaceOptions& options);

// The sharp scene, values 0 … 1: highlands and darker, smoother maria, craters from a few pixels to
// about a tenth of the frame lit from low in the upper left (bright walls facing the sun, shadows
// cast away from it), and fine texture everywhere. Point-sampled on a grid `scale` times finer than
// the sensor: lround((Width + 2M) · scale) × lround((Height + 2M) · scale) pixels, pixel (i, j) at
// the scene point ((i + 0.5) / scale − M, (j + 0.5) / scale − M) measured from the frame's corner.
// Depends on the frame size (through M and the crater field), not on the seed.
std::vector<float> DemoSurfaceTruth(const TDemoSurfaceOptions& options, double scale);

// The seeing of every frame as WriteDemoSurfaceRecording renders it (cheap: no pixels are made).
// The local fields' mean over the frame is zero.
std::vector<TDemoFrameSeeing> DemoSurfaceSeeing(const TDemoSurfaceOptions& options);

// Writes a mono SER of the drifting, jittered, warped, blurred and noisy scene (see above).
// Returns each frame's global shift and blur; raises TCorvaneError when the file cannot be written.
std::vector<TDemoFrameTruth> WriteDemoSurfaceRecording(const std::string& path, const TDemoSurfaceOptions& options);
