// SPDX-License-Identifier: GPL-3.0-or-later
// Every alignment point's own ranking of the frames, by the sharpness of the frames around it.
#pragma once

#include <cstdint>

#include "analysis/FrameAnalysis.h"
#include "stacking/AlignmentPoints.h"

// The local quality of a frame for a point (its contrast-map window), or -1 for a repeated frame.
float LocalQuality(const TFrames& frames, const TAnalysisState& analysis, const TAlignmentPoint& point, int32_t frame);

// Ranks the frames with a positive quality for every point, on the pool. Ranking does not stop
// on cancel: a point is either ranked fully or not touched.
void RankFramesPerAP(const TFrames& frames, const TAnalysisState& analysis, TAPList& points, TPoolShared& pool,
                     int32_t threadCount, TStageReport& report);
