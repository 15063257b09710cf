// SPDX-License-Identifier: GPL-3.0-or-later
// Aligning every point in every frame it stacks, on the pool, a frame at a time.
#include "stacking/MultiPointAlignment.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "analysis/ShiftEstimation.h"

// Finds the shift of every point in the frames it stacks, walking frame by frame so that a frame
// is loaded once for all its points. Build turns the ranking lists around, from position to frame
// into frame to position, and the jobs started by AlignAllPoints use this to see which points want
// the frame they took. Build must therefore run before the alignment. Results go into the points'
// arrays, which must already have their full length.
void TStackingPositions::Build(const TStackingLists& lists) {
  const TFrames& frames = lists.Frames;
  frames_ = static_cast<std::size_t>(std::max(frames.FrameCount, 0));
  const int32_t points = lists.Points.APCount;
  local_ = lists.Local;
  auto enabled = [&](int32_t f) { return f >= 0 && f < frames.FrameCount && frames.FrameEnabled[f]; };
  // Walking each list backwards leaves every frame's first position.
  if (!local_) {
    // One row serves all points here. For the list 4, 2, 4 the walk sets frame 4 to 2, frame 2 to
    // 1, then frame 4 to 0; frames not listed or not enabled stay at -1.
    positions_.assign(frames_, -1);
    for (int32_t k = static_cast<int32_t>(frames.SortedFrames.size()) - 1; k >= 0; --k) {
      if (enabled(frames.SortedFrames[k])) positions_[frames.SortedFrames[k]] = k;
    }
    return;
  }
  // One row of frames_ entries per point, with row 0 left unused because slots start at 1. With 3
  // points and 100 frames that is 400 entries, and slot 2 starts at 200.
  positions_.assign((static_cast<std::size_t>(points) + 1) * frames_, -1);
  for (int32_t slot = 1; slot <= points; ++slot) {
    int32_t* row = &positions_[static_cast<std::size_t>(slot) * frames_];
    const std::vector<TRankedFrame>& ranking = lists.Points.APs[slot].Ranking;
    for (int32_t k = static_cast<int32_t>(ranking.size()) - 1; k >= 0; --k) {
      if (enabled(ranking[k].Frame)) row[ranking[k].Frame] = k;
    }
  }
}

// The opposite lookup: the frame at position k of the point's list, or -1 past its end. It does
// not check whether the frame is enabled, and k must not be negative.
int32_t TStackingPositions::FrameAt(const TFrames& frames, const TAPList& points, int32_t slot, int32_t k) const {
  if (local_) {
    const std::vector<TRankedFrame>& ranking = points.APs[slot].Ranking;
    return k < static_cast<int32_t>(ranking.size()) ? ranking[k].Frame : -1;
  }
  const std::vector<int32_t>& sorted = frames.SortedFrames;
  return k < static_cast<int32_t>(sorted.size()) ? sorted[k] : -1;
}

int32_t TStackingPositions::PairsWithin(int32_t pointCount, int32_t last) const {
  const auto within = [&](std::size_t row) -> int64_t {
    if ((row + 1) * frames_ > positions_.size()) return 0;
    const auto begin = positions_.begin() + static_cast<std::ptrdiff_t>(row * frames_);
    return std::count_if(begin, begin + static_cast<std::ptrdiff_t>(frames_),
                         [last](int32_t k) { return k >= 0 && k <= last; });
  };
  int64_t pairs = 0;
  if (local_) {
    for (int32_t slot = 1; slot <= pointCount; ++slot) pairs += within(static_cast<std::size_t>(slot));
  } else {
    pairs = within(0) * std::max(pointCount, 0);  // one list that every point shares
  }
  return static_cast<int32_t>(std::min<int64_t>(pairs, std::numeric_limits<int32_t>::max()));
}

namespace {

class TMAPAlignThreadJob final : public TThreadJob {
 public:
  TMAPAlignThreadJob(const TAlignmentWork& work, const TStackingPositions& positions, std::vector<std::mutex>& locks,
                     const TAlignmentOptions& options)
      : work_(work), positions_(positions), locks_(locks), options_(options) {}

  void Execute() override {
    RunQueueLoop(work_.Pool.FrameQueue, work_.Pool, TProgressReport::ByJob, false, [this] { return KeepRunning(); },
                 [this](int32_t f) { AlignFrame(f); });
  }

 private:
  void AlignFrame(int32_t f) {
    TFrames& frames = work_.Frames;
    TAPList& points = work_.Points;
    TFrameInformation& r = frames.FrameInformation[f];
    const TFrameInformation& reference = frames.FrameInformation[frames.FrameCount];
    bool fetched = false;
    for (int32_t i = 1; i <= points.APCount; ++i) {
      const int32_t k = positions_.Of(i, f);
      if (k < 0 || k > options_.LastPosition) continue;
      if (!fetched) {
        EnsureFrameCrop(frames, work_.Crops, f, {.ComputeQuality = true});
        tiles_.Begin(r.Img, r.Square);
        fetched = true;
      }
      TAlignmentPoint& p = points.APs[i];
      // Squared, and summed for the costs' brightness over shifted boxes, only where this point's
      // estimate reads: a frame serves a few of the points, and at 4K the whole square and its sums
      // took as long as the estimates.
      const TRect reach = HalfResolutionReach(p.Box, r.Square);
      tiles_.Cover(r.Img, reach, r.Square);
      BuildSummedArea(r.Square, reach, squareSums_);
      TShiftInputs inputs{p.Box, &r.Square, &frames.ReferenceSquare, &r.Img, &reference.Img, frames.OutputWidth,
                          frames.OutputHeight};
      inputs.SquareSums = &squareSums_;
      inputs.RefinementSums = &refinementSums_;
      const TShiftResult shift = EstimateShift(inputs, options_.Refine, options_.SearchRadius);
      TAPShift& out = p.Shifts[f];  // each frame is aligned by one job only
      const bool failed = shift.Status == kShiftFailed;
      out.Status = shift.Status;
      out.X = failed ? 0 : shift.X;
      out.Y = failed ? 0 : shift.Y;
      if (!failed) {
        std::lock_guard<std::mutex> lock(locks_[i]);
        p.RankShiftX[k] = static_cast<float>(out.X);
        p.RankShiftY[k] = static_cast<float>(out.Y);
      }
      // A frame costs in proportion to the points it serves, from none to all of them.
      work_.Pool.ProgressCounter.fetch_add(1);
      if (!KeepRunning()) break;
    }
    DropSquare(r.Square);
    if (fetched) ReleaseFrameCrop(frames, f);
  }

  const TAlignmentWork& work_;
  const TStackingPositions& positions_;
  std::vector<std::mutex>& locks_;
  const TAlignmentOptions& options_;
  TSquareTiles tiles_;          // of the frame being aligned
  TSummedArea squareSums_;      // of its square around the point being aligned, reused from point to point
  TSummedArea refinementSums_;  // room for each refinement's sums, reused from point to point
};

}  // namespace

void AlignAllPoints(const TAlignmentWork& work, const TStackingPositions& positions, const TAlignmentOptions& options,
                    TStageReport& report) {
  TPoolShared& pool = work.Pool;
  std::vector<std::mutex> locks(static_cast<std::size_t>(work.Points.APCount) + 1);
  BuildFrameQueue(pool.FrameQueue, work.Frames.FrameEnabled, work.Frames.SortedFrames);
  report.ProgressRange(positions.PairsWithin(work.Points.APCount, options.LastPosition), TProgressUnit::FramePoints);
  report.Progress(0);
  RunPoolStage(
      pool, options.ThreadCount, 0,
      [&](TStaticThreadPool& p) { p.AddJob<TMAPAlignThreadJob>(work, positions, locks, options); }, report);
}
