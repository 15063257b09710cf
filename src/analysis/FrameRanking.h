// SPDX-License-Identifier: GPL-3.0-or-later
// Ranking frames: the pair quicksort, artefact ratios, discarding and the local quality of a point.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/QualityEstimation.h"
#include "input/ImageBuffers.h"

// One (frame index, key) pair of a ranking.
struct TRankPair {
  int32_t Index;
  float Key;
};

// Ascending quicksort with the middle element as pivot. Equal keys end in the order this exact
// procedure leaves them, which rankings and therefore stacks depend on; std::sort would not keep it.
void QuickSortPairs(std::vector<TRankPair>& pairs);
void QuickSortFloats(std::vector<float>& values);

// Largest jump between neighbouring column (or row) sums relative to the median jump; 0 when
// either list has 20 entries or fewer, or the medians are 0.
double ArtefactRatioOf(const TContrastImg& contrast);

// Five times the two-thirds quantile of the ratios: a frame is misformed above it.
double ArtefactLimitOf(std::vector<float> ratios);

// First position in the global ranking from which on frames are discarded.
int32_t FirstDiscardedPosition(int32_t frameCount, double keepFraction);

// Sum of the contrast-map cells under the point's box grown by half its size plus 4 pixels.
float LocalQualityOf(const TRect& box, int32_t gradientScale, int32_t mapStep, int32_t outputWidth,
                     int32_t outputHeight, const TContrastImg& contrast);
