// SPDX-License-Identifier: GPL-3.0-or-later
// Ranking stages.
#include "analysis/RankingStages.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "analysis/FrameRanking.h"
#include "app/ProcessingDriver.h"

void MarkMisformedFrames(TProcessingState& s) {
  TFrames& frames = s.Frames;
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

void SortFrames(TProcessingState& s) {
  TFrames& frames = s.Frames;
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
  for (int32_t i = n - 1; i >= 0; --i) {
    const double q = frames.FrameInformation[frames.SortedFrames[i]].Quality;
    if (q > 0) {
      frames.LowestPositiveQuality = q;
      break;
    }
  }
}

void DiscardWorstFrames(TProcessingState& s) {
  TFrames& frames = s.Frames;
  const int32_t n = frames.FrameCount;
  for (int32_t k = FirstDiscardedPosition(n, frames.KeepFraction); k < n; ++k) {
    frames.FrameInformation[frames.SortedFrames[k]].Quality = kQualityDiscarded;
  }
}

int32_t AutoReferenceSize(const TProcessingState& s, int32_t start, double fraction) {
  const TFrames& frames = s.Frames;
  if (frames.FrameCount <= 0 || frames.SortedFrames.empty()) return start;
  const double best = frames.FrameInformation[frames.SortedFrames[0]].Quality;
  double low = frames.LowestPositiveQuality;
  if (low >= best) low = best - 0.1;
  const int32_t e = static_cast<int32_t>(std::floor(frames.FrameCount * fraction));
  int32_t n = start;
  for (int32_t p = start; p <= e - 1; ++p) {
    n = p;
    const double normalised = (frames.FrameInformation[frames.SortedFrames[p]].Quality - low) * 100 / (best - low);
    if (normalised < 50) break;
  }
  return n;
}

float LocalQuality(const TProcessingState& s, int32_t point, int32_t frame) {
  const TFrameInformation& r = s.Frames.FrameInformation[frame];
  if (r.Duplicate) return -1;
  return LocalQualityOf(s.Points.APs[point].Box, s.Analysis.GradientScale, s.Analysis.MapStep, s.Frames.OutputWidth,
                        s.Frames.OutputHeight, r.Contrast);
}

namespace {

// Ranks the frames for every point it takes from the queue; owns one work array.
class TSortFramesMultiJob final : public TThreadJob {
 public:
  explicit TSortFramesMultiJob(TProcessingState& state) : state_(state) {}
  void Execute() override {
    TProcessingState& s = state_;
    const int32_t n = s.Frames.FrameCount;
    std::vector<TRankPair> work(static_cast<std::size_t>(std::max(n, 0)));
    // Ranking does not stop on cancel: a point is either ranked fully or not touched.
    RunQueueLoop(s.Pool.APQueue, s.Pool, TProgressReport::StoreItem, true, [] { return true; },
                 [&](int32_t p) {
                   TAlignmentPoint& point = s.Points.APs[p];
                   point.Ranking.resize(static_cast<std::size_t>(n));
                   point.FrameQuality.resize(static_cast<std::size_t>(n));
                   for (int32_t i = 0; i < n; ++i) {
                     float key = -1;
                     if (s.Frames.FrameInformation[i].Quality > 0) {
                       key = LocalQuality(s, p, i);
                       point.FrameQuality[i] = key;
                     }
                     work[i] = TRankPair{i, key};
                   }
                   QuickSortPairs(work);
                   for (int32_t j = 0; j < n; ++j) point.Ranking[j] = TRankedFrame{work[n - 1 - j].Index, work[n - 1 - j].Key};
                 });
  }

 private:
  TProcessingState& state_;
};

}  // namespace

void RankFramesPerAP(TStageContext& context) {
  TProcessingState& s = context.State;
  BuildAPQueue(s.Pool.APQueue, s.Points.APCount);
  context.Controls.Main.progressBarCurrentFile.SetRange(0, s.Points.APCount);
  TStageWait wait = context.Wait;
  wait.ShowOnlyWhenGrown = true;
  RunPoolStage(
      s.Pool, s.ThreadCount, 0, [&s](TStaticThreadPool& pool) { pool.AddJob<TSortFramesMultiJob>(s); }, wait);
}

void MarkMisformedFramesStage(TStageContext& context) { MarkMisformedFrames(context.State); }
void SortFramesStage(TStageContext& context) { SortFrames(context.State); }
void DiscardWorstFramesStage(TStageContext& context) { DiscardWorstFrames(context.State); }

void ChooseReferenceSizeStage(TStageContext& context) {
  TRangeControl& track = context.Controls.Main.trackRefCount;
  const bool enabled = track.Enabled();
  track.SetPosition(AutoReferenceSize(context.State, 100, 0.66));  // limited to the track bar's range
  track.SetEnabled(enabled);
}
