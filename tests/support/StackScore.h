// SPDX-License-Identifier: GPL-3.0-or-later
// Measures a stack of the demo recording against the sharp truth, and builds the baseline stack to beat.
#pragma once

#include <string>
#include <vector>

#include "demo/DemoRecording.h"

// A gray picture of any brightness scale, row-major.
struct TGrayImage {
  int Width = 0;
  int Height = 0;
  std::vector<float> Pixels;
};

// How a stack compares with the truth: the Gaussian blur left in it, the PSNR of what the blur
// does not explain (peak = the brightness-matched truth's maximum), and where its content lies:
// the stack's pixel (x, y) shows the truth's point (x + (Wt − Ws)/2 − ShiftX, y + (Ht − Hs)/2 − ShiftY),
// i.e. the shift of its content from a placement with both centres together.
struct TStackScore {
  double Sigma = 0;
  double Psnr = 0;
  double ShiftX = 0;
  double ShiftY = 0;
};

// 8- or 16-bit gray or RGB(A) TIFF or PNG; colour is averaged to gray. Raises TCorvaneError.
TGrayImage ReadGrayImage(const std::string& path);

// 16-bit gray TIFF or PNG by extension, values rounded and clamped to 0 … 65535. Raises TCorvaneError.
void WriteGrayImage16(const std::string& path, const TGrayImage& image);

// Registers the stack to the truth (integer shifts ±20 px, then ±1 px in 0.1 px steps), then finds
// the Gaussian sigma (0 … 5, step 0.05, refined by a parabola) for which the blurred truth, matched in
// brightness (a · truth + b), fits the stack best inside the slightly eroded disc.
// Raises TCorvaneError when the stack does not overlap the disc.
TStackScore ScoreStack(const TGrayImage& stack, const TGrayImage& truth);

// The truth the demo recording with these options was made from.
TGrayImage DemoTruthImage(const TDemoOptions& options);

// The best whole-frame-aligned average: the `frames` (or, when percent > 0, that share of the)
// least blurred frames of the demo recording, each moved back by its known global shift
// (bilinear) and averaged. The options must be those the recording was written with (their
// Frames is taken from the file). With undoLocalWarp every frame is also moved back by its local
// displacement field: the stack a flawless multi-point alignment would make of the same frames,
// the best that can be hoped for. Raises TCorvaneError.
TGrayImage BaselineStack(const std::string& recording, TDemoOptions options, int frames, double percent = 0,
                         bool undoLocalWarp = false);
