// SPDX-License-Identifier: GPL-3.0-or-later
// Sharpness maps of the point stacks and their recombination into one picture.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "input/Resampling.h"  // HalfGaussian
#include "stacking/AlignmentPoints.h"
#include "threading/FasterThread.h"

// For a colour stack, the gray plane the maps and the blend use: R + 2 G (blue is too noisy).
void DeriveMonoFromColour(TImageStack& stack);

// Smoothed local sharpness of one point's stack into its SharpnessMap. Returns false (and writes
// nothing) for a stack of size 0.
bool BuildSharpnessMap(TAlignmentPoint& point, int32_t scaleFactor, const std::vector<float>& kernel);

// Every point's sharpness map, on the pool; colour stacks first get their gray plane.
void BuildSharpnessMaps(TAPList& points, int32_t scaleFactor, const std::vector<float>& kernel, TPoolShared& pool,
                        int32_t threadCount, TStageReport& report);

struct TRecombineSettings {
  int32_t ScaleFactor = 1;
  int32_t OutputWidth = 0;   // crop size; the output is ScaleFactor times larger
  int32_t OutputHeight = 0;
  int32_t CropOffsetX = 0;
  int32_t CropOffsetY = 0;
  int32_t ColourMode = 0;
  bool Nearest = false;      // nearest point instead of the sharpest
  int32_t MaskSigma = 3;
};

// Decides for every output pixel which point supplies it, softens those decisions into masks and
// blends all point stacks into output. Points are identified by slot; ties go to the lower slot.
// On the workers' pool when given one, with one progress bar over its steps; the output is the
// same bit for bit either way.
void Recombine(TAPList& list, const TRecombineSettings& settings, TImageStack& output,
               const TPartWorkers& workers = {});

// The slot supplying output pixel (row, column) by the sharpest or nearest rule; 0 when none.
// Exposed for tests; Recombine uses an index of the stack boxes to find the candidates quickly.
int32_t SupplyingPoint(const TAPList& list, int32_t scaleFactor, bool nearest, int32_t row, int32_t column);
