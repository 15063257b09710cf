// SPDX-License-Identifier: GPL-3.0-or-later
// The driver's ranking stages: misformed and repeated frames, the global order, discarding,
// the reference size and the ranking of frames per alignment point.
#pragma once

#include <cstdint>

struct TProcessingState;
struct TStageContext;

void MarkMisformedFrames(TProcessingState& state);
void SortFrames(TProcessingState& state);
void DiscardWorstFrames(TProcessingState& state);
// Frames for the reference: down to half of the best quality, at least start, at most fraction of all.
int32_t AutoReferenceSize(const TProcessingState& state, int32_t start, double fraction);
// The local quality of a frame for a point (its contrast-map window), or -1 for a repeated frame.
float LocalQuality(const TProcessingState& state, int32_t point, int32_t frame);
void RankFramesPerAP(TStageContext& context);

// The same, as stages of the driver's table.
void MarkMisformedFramesStage(TStageContext& context);
void SortFramesStage(TStageContext& context);
void DiscardWorstFramesStage(TStageContext& context);
void ChooseReferenceSizeStage(TStageContext& context);
