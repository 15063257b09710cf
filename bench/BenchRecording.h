// SPDX-License-Identifier: GPL-3.0-or-later
// A large planetary recording for the benchmarks, made quickly from a few rendered frames.
#pragma once

#include <functional>
#include <string>

#include <benchmark/benchmark.h>

#include "input/ImageBuffers.h"

// Path of a frames-long 640 × 480 8-bit demo SER in the temporary folder, written on first use
// (20 rendered frames repeated with fresh noise, so no two frames are equal) and removed at exit.
const std::string& BenchRecording(int frames);

// Path of a frames-long 800 × 600 8-bit lunar surface demo SER (drift, tip-tilt, local seeing) in
// the temporary folder, written on first use and removed at exit.
const std::string& BenchSurfaceRecording(int frames);

// One sharp 640 × 480 demo frame with a little noise, for the per-frame kernels.
TImgWord BenchFrame();

struct TProcessingState;

// The frames of the analysis benchmarks' recording.
constexpr int kAnalysisBenchFrames = 2000;

// Times "2) Analyse" on BenchRecording(kAnalysisBenchFrames) with the given number of threads, on a
// fresh state that prepare may change first (untimed).
void AnalyseBenchRecording(benchmark::State& state, int threads, const std::function<void(TProcessingState&)>& prepare);
