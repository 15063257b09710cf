// SPDX-License-Identifier: GPL-3.0-or-later
// The per-point ranking of the frames.
#include "stacking/LocalRanking.h"

#include <algorithm>

#include "analysis/FrameRanking.h"

// Gives each alignment point its own order of the frames. RankFramesPerAP fills the shared queue
// with point numbers before it starts the jobs; a job scores every frame for the point it took,
// sorts the pairs and writes the order back into that point. The score comes from LocalQuality,
// which hands on the point's box and the frame's contrast data. Frames and analysis are only read,
// so the jobs need no lock as long as each point is handed out once.
float LocalQuality(const TFrames& frames, const TAnalysisState& analysis, const TAlignmentPoint& point,
                   int32_t frame) {
  const TFrameInformation& r = frames.FrameInformation[frame];
  if (r.Duplicate) return -1;
  return LocalQualityOf(point.Box, analysis.GradientScale, analysis.MapStep, frames.OutputWidth, frames.OutputHeight,
                        r.Contrast);
}

namespace {

// Ranks the frames for every point it takes from the queue; owns one work array.
class TSortFramesMultiJob final : public TThreadJob {
 public:
  TSortFramesMultiJob(const TFrames& frames, const TAnalysisState& analysis, TAPList& points, TPoolShared& pool)
      : frames_(frames), analysis_(analysis), points_(points), pool_(pool) {}
  void Execute() override {
    const int32_t n = frames_.FrameCount;
    // Reused from point to point: all n entries are rewritten before each sort.
    std::vector<TRankPair> work(static_cast<std::size_t>(std::max(n, 0)));
    RunQueueLoop(pool_.APQueue, pool_, TProgressReport::StoreItem, true, [] { return true; },
                 [&](int32_t p) {
                   TAlignmentPoint& point = points_.APs[p];
                   point.Ranking.resize(static_cast<std::size_t>(n));
                   point.FrameQuality.resize(static_cast<std::size_t>(n));
                   for (int32_t i = 0; i < n; ++i) {
                     float key = -1;
                     // A frame without positive quality keeps the key -1, like a repeated one, and
                     // still takes a place in the ranking; its FrameQuality entry is not written
                     // here.
                     if (frames_.FrameInformation[i].Quality > 0) {
                       key = LocalQuality(frames_, analysis_, point, i);
                       point.FrameQuality[i] = key;
                     }
                     work[i] = TRankPair{i, key};
                   }
                   QuickSortPairs(work);
                   // Reads the sorted pairs from the end, so the largest key has to be sorted
                   // last: with n = 4, position 0 takes work[3] and position 3 takes work[0].
                   for (int32_t j = 0; j < n; ++j) point.Ranking[j] = TRankedFrame{work[n - 1 - j].Index, work[n - 1 - j].Key};
                 });
  }

 private:
  const TFrames& frames_;
  const TAnalysisState& analysis_;
  TAPList& points_;
  TPoolShared& pool_;
};

}  // namespace

void RankFramesPerAP(const TFrames& frames, const TAnalysisState& analysis, TAPList& points, TPoolShared& pool,
                     int32_t threadCount, TStageReport& report) {
  BuildAPQueue(pool.APQueue, points.APCount);
  report.ProgressRange(points.APCount, TProgressUnit::Points);
  RunPoolStage(
      pool, threadCount, 0,
      [&](TStaticThreadPool& p) { p.AddJob<TSortFramesMultiJob>(frames, analysis, points, pool); }, report,
      TPollOptions{.ShowOnlyWhenGrown = true});
}
