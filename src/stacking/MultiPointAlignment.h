// SPDX-License-Identifier: GPL-3.0-or-later
// Multi-point alignment: every point's shift in every frame that the point will stack.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/FrameInformation.h"
#include "stacking/AlignmentPoints.h"
#include "threading/FasterThread.h"

// Which frames the points stack: their own rankings, or the global one.
struct TStackingLists {
  const TFrames& Frames;
  const TAPList& Points;
  bool Local = true;  // every point its own ranking (local quality with the gradient estimator)
};

// Position of every frame in every point's stacking list (-1: disabled or not listed), so the
// "is frame f among the first n + 1 of point i" test costs nothing per pair.
class TStackingPositions {
 public:
  void Build(const TStackingLists& lists);
  int32_t Of(int32_t slot, int32_t frame) const {
    // With the global ranking every point shares one list, kept once.
    const std::size_t row = local_ ? static_cast<std::size_t>(slot) : 0;
    return positions_[row * frames_ + static_cast<std::size_t>(frame)];
  }
  // The frame at position k of a point's list (the lists Build was given).
  int32_t FrameAt(const TFrames& frames, const TAPList& points, int32_t slot, int32_t k) const;
  // The (frame, point) pairs of points 1 … pointCount whose frame is at a position 0 … last: the work
  // of an alignment or a stacking pass.
  int32_t PairsWithin(int32_t pointCount, int32_t last) const;

 private:
  std::vector<int32_t> positions_;
  std::size_t frames_ = 0;
  bool local_ = false;
};

// What the alignment reads and writes.
struct TAlignmentWork {
  TFrames& Frames;
  const TCropBuilder& Crops;
  TAPList& Points;  // every point's Shifts and RankShiftX/Y
  TPoolShared& Pool;
};

struct TAlignmentOptions {
  int32_t LastPosition = 0;  // align the frames at positions 0 … LastPosition of each list
  bool Refine = true;        // the full-resolution refinement
  int32_t SearchRadius = 2;
  int32_t ThreadCount = 1;
};

// Measures every point's shift in every enabled frame among its first LastPosition + 1. The progress
// counts the (frame, point) pairs aligned.
void AlignAllPoints(const TAlignmentWork& work, const TStackingPositions& positions, const TAlignmentOptions& options,
                    TStageReport& report);
