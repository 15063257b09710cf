// SPDX-License-Identifier: GPL-3.0-or-later
// The multi-point stage: alignment of every point in every frame it stacks, then for each stack
// size the stacking passes, sharpness maps, recombination and the output files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TProcessingState;
struct TStageContext;

// Position of every frame in every point's stacking list (-1: disabled or not listed), so the
// "is frame f among the first n + 1 of point i" test costs nothing per pair.
class TStackingPositions {
 public:
  void Build(const TProcessingState& state);
  int32_t Of(int32_t slot, int32_t frame) const {
    // With the global ranking every point shares one list, kept once.
    const std::size_t row = local_ ? static_cast<std::size_t>(slot) : 0;
    return positions_[row * frames_ + static_cast<std::size_t>(frame)];
  }
  // The frame at position k of a point's list.
  int32_t FrameAt(const TProcessingState& state, int32_t slot, int32_t k) const;

 private:
  std::vector<int32_t> positions_;
  std::size_t frames_ = 0;
  bool local_ = false;
};

// Measures every point's shift in every enabled frame among its first nMax + 1.
void AlignAllPoints(TStageContext& context, const TStackingPositions& positions, int32_t nMax, bool refine,
                    int32_t radius);

// One stack size: passes, sharpness maps, recombination and the files. namePart is "CV_f500" etc.
void StackAtSize(TStageContext& context, const TStackingPositions& positions, const std::string& namePart,
                 int32_t frames);

// The stage as the driver calls it.
void RunMapStage(TStageContext& context);

// The point-list steps of a run, as stages: release per-point work data, cull points outside the
// shared area, give every point its stack box.
void ClearPointWorkStage(TStageContext& context);
void CullPointsStage(TStageContext& context);
void ComputeStackBoxesStage(TStageContext& context);
