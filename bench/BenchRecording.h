// SPDX-License-Identifier: GPL-3.0-or-later
// A large planetary recording for the benchmarks, made quickly from a few rendered frames.
#pragma once

#include <string>

#include "input/ImageBuffers.h"

// Path of a frames-long 640 × 480 8-bit demo SER in the temporary folder, written on first use
// (20 rendered frames repeated with fresh noise, so no two frames are equal) and removed at exit.
const std::string& BenchRecording(int frames);

// Path of a frames-long 800 × 600 8-bit lunar surface demo SER (drift, tip-tilt, local seeing) in
// the temporary folder, written on first use and removed at exit.
const std::string& BenchSurfaceRecording(int frames);

// One sharp 640 × 480 demo frame with a little noise, for the per-frame kernels.
TImgWord BenchFrame();
