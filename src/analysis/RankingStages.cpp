// SPDX-License-Identifier: GPL-3.0-or-later
// Ranking the frames by their global quality.
#include "analysis/RankingStages.h"

#include <algorithm>
#include <cmath>

#include "analysis/FrameRanking.h"

// Turns the frames' quality figures into a ranking, best frame first, and into two cuts through
// it. Marking has to precede sorting, because it overwrites Quality and the order is made from
// that value. Discarding and the reference size go through SortedFrames, so they need the sort to
// have run. Discarding changes Quality but leaves the order as it is.
void MarkMisformedFrames(TFrames& frames) {
  const int32_t n = frames.FrameCount;
  std::vector<float> ratios(static_cast<std::size_t>(std::max(n, 0)));
  for (int32_t f = 0; f < n; ++f) ratios[f] = static_cast<float>(frames.FrameInformation[f].ArtefactRatio);
  const double limit = ArtefactLimitOf(ratios);
  for (int32_t f = 0; f < n; ++f) {
    TFrameInformation& r = frames.FrameInformation[f];
    if (limit > 0) {
      r.ArtefactScore = r.ArtefactRatio / limit;
      if (r.ArtefactScore > 1) r.Quality = kQualityDiscarded;
    }
    if (r.Duplicate) r.Quality = kQualityDuplicate;
  }
}

void SortFrames(TFrames& frames) {
  const int32_t n = frames.FrameCount;
  std::vector<TRankPair> pairs(static_cast<std::size_t>(std::max(n, 0)));
  for (int32_t f = 0; f < n; ++f) {
    TFrameInformation& r = frames.FrameInformation[f];
    if (f < static_cast<int32_t>(frames.FrameEnabled.size()) && !frames.FrameEnabled[f]) r.Quality = kQualityDisabled;
    pairs[f] = TRankPair{f, static_cast<float>(r.Quality)};
  }
  QuickSortPairs(pairs);
  frames.SortedFrames.assign(static_cast<std::size_t>(n), 0);
  for (int32_t i = 0; i < n; ++i) frames.SortedFrames[n - 1 - i] = pairs[i].Index;
  // Walking up from the worst frame, the first quality above zero is the lowest positive one. When
  // there is none, LowestPositiveQuality keeps its former value.
  for (int32_t i = n - 1; i >= 0; --i) {
    const double q = frames.FrameInformation[frames.SortedFrames[i]].Quality;
    if (q > 0) {
      frames.LowestPositiveQuality = q;
      break;
    }
  }
}

void DiscardWorstFrames(TFrames& frames) {
  const int32_t n = frames.FrameCount;
  for (int32_t k = FirstDiscardedPosition(n, frames.KeepFraction); k < n; ++k) {
    frames.FrameInformation[frames.SortedFrames[k]].Quality = kQualityDiscarded;
  }
}

int32_t AutoReferenceSize(const TFrames& frames, int32_t start, double fraction) {
  if (frames.FrameCount <= 0 || frames.SortedFrames.empty()) return start;
  const double best = frames.FrameInformation[frames.SortedFrames[0]].Quality;
  double low = frames.LowestPositiveQuality;
  // Keeps the divisor below from being zero when the usable frames are equally good.
  if (low >= best) low = best - 0.1;
  const int32_t e = static_cast<int32_t>(std::floor(frames.FrameCount * fraction));
  int32_t n = start;
  // With best 200 and low 100, a quality of 149 gives 49 and ends the loop at its position p,
  // which is also the number of frames ahead of it.
  for (int32_t p = start; p <= e - 1; ++p) {
    n = p;
    const double normalised = (frames.FrameInformation[frames.SortedFrames[p]].Quality - low) * 100 / (best - low);
    if (normalised < 50) break;
  }
  return n;
}
