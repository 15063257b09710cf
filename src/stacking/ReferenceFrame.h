// SPDX-License-Identifier: GPL-3.0-or-later
// The reference frame: the average of the best frames, built unaligned and then aligned to that
// first average, kept in the last frame record and as a 2 × 2-binned square.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "analysis/FrameInformation.h"
#include "stacking/AlignmentPoints.h"
#include "threading/FasterThread.h"

// Adds frame f's crop, read at (x + dx, y + dy), to the reference accumulator's rows firstRow …
// endRow − 1 (all of them by default); missing data never counts.
void AddToReference(TImageStack& reference, const TImgWord& crop, int32_t dx, int32_t dy,
                    int32_t firstRow = 0, int32_t endRow = std::numeric_limits<int32_t>::max());

// Turns the accumulator into the reference crop (rounded means, 0 where nothing was added).
void FinishReferenceInto(const TImageStack& reference, int32_t width, int32_t height, TImgWord& crop);

// Takes the last stack as the reference when it fits the output window; false when it does not.
// scaleFactor is the factor the last stack was made with.
bool UseLastStackAsReference(const TImageStack& lastStack, int32_t scaleFactor, const TFrames& frames,
                             TImageStack& reference, bool copy);

// What building the reference reads and writes.
struct TReferenceWork {
  TFrames& Frames;            // the reference goes into the last record and ReferenceSquare
  const TCropBuilder& Crops;
  TAPList& Points;            // slot 0 receives the rectangle the second pass aligns
  TImageStack& Accumulator;
  const TImageStack& LastStack;
  TPoolShared& Pool;
};

struct TReferenceOptions {
  int32_t FrameCount = 200;   // frames to average (trackRefCount)
  int32_t SearchRadius = 2;
  bool NoQuality = false;     // the first frames instead of the best
  bool LastStackIsReference = false;
  int32_t LastStackScaleFactor = 1;
  bool DeepSkyMode = false;
  int32_t ColourMode = 0;
  int32_t ThreadCount = 1;
  TAPContext Area;            // the output window and the surface mode
  std::string SavePath;       // where the finished reference is written as a picture; empty: nowhere
};

// The stage "Reference Image".
void BuildReferenceFrame(const TReferenceWork& work, const TReferenceOptions& options, TStageReport& report);
