// SPDX-License-Identifier: GPL-3.0-or-later
// The stacking passes: (frame, point) pairs in blocks of frames on the pool, with per-frame and
// per-point locks, feeding the gray, colour, drizzle and resample kernels.
#include "stacking/StackingPasses.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "analysis/ShiftEstimation.h"
#include "base/MemoryFigures.h"
#include "base/RecordingLock.h"
#include "input/ImgBuffer.h"
#include "stacking/DrizzleKernels.h"
#include "stacking/StackingKernels.h"

namespace {

// What the unpacked crops of one block's frames may take (see StackPass): nine 4K crops.
constexpr int64_t kUnpackedBlockBytes = 160 << 20;

struct TPair {
  int32_t Frame;
  int32_t Slot;
};

// A point's pairs within one block of frames, taken by one job at a time. A point's runs are added
// to its stack one after the other, in the order of the blocks: floating-point sums then come out
// the same whichever jobs take them.
struct TPairRun {
  std::size_t Begin, End;  // into Pairs
  int32_t Point;
  int32_t Turn;  // how many runs of the point come before this one
};

// The work of one pass: pairs in blocks of frames, per-frame and per-point locks, and for an RGB
// recording the frame cache whose slot a frame holds from its first pair to its last.
struct TPassWork {
  std::vector<TPair> Pairs;
  std::vector<TPairRun> Runs;
  std::size_t Next = 0;  // next run, under RecordingLock
  std::vector<int32_t> TurnsDone;  // per point: its runs finished, under TurnLock
  std::mutex TurnLock;
  std::condition_variable TurnTaken;
  std::vector<int32_t> Done, Total;
  std::vector<std::mutex> FrameLocks, PointLocks;
  std::unique_ptr<TImgBuffer> Cache;
  std::vector<int32_t> Slots;  // the cache slot of every frame, −1 while it holds none
  std::mutex LowMemoryLock;
  std::mutex ErrorLock;
  std::vector<std::string> ReadErrors;  // colour frames that could not be read, once each
  float Threshold = 0;
};

class TMAPStackThreadJob2 final : public TThreadJob {
 public:
  TMAPStackThreadJob2(const TStackingWork& work, const TStackingOptions& options, TPassWork& pass)
      : work_(work), o_(options), w_(pass) {}

  void Execute() override {
    for (;;) {
      TPairRun run;
      {
        std::lock_guard<std::recursive_mutex> lock(RecordingLock);
        if (w_.Next >= w_.Runs.size() || !KeepRunning()) return;
        run = w_.Runs[w_.Next++];
      }
      if (!AwaitTurn(run)) return;
      // Done however the run ends, so that the point's next run never waits for it in vain.
      struct TTurnEnd {
        TPassWork& Work;
        int32_t Point;
        ~TTurnEnd() {
          {
            std::lock_guard<std::mutex> lock(Work.TurnLock);
            ++Work.TurnsDone[static_cast<std::size_t>(Point)];
          }
          Work.TurnTaken.notify_all();
        }
      } end{w_, run.Point};
      if (InBands(run)) {
        StackRunInBands(run);
        continue;
      }
      for (std::size_t k = run.Begin; k < run.End; ++k) {
        StackPair(w_.Pairs[k].Frame, w_.Pairs[k].Slot);
        work_.Pool.ProgressCounter.fetch_add(1);
      }
    }
  }

 private:
  // Waits until the point's earlier runs are done; false when the run was stopped meanwhile. Runs
  // are taken in their order, so the one waited for is always under way and waits on none later.
  // A waiting job holds no frame and no cache slot.
  bool AwaitTurn(const TPairRun& run) {
    std::unique_lock<std::mutex> lock(w_.TurnLock);
    while (w_.TurnsDone[static_cast<std::size_t>(run.Point)] != run.Turn) {
      if (!KeepRunning()) return false;
      // A stop is not signalled here: look again now and then.
      w_.TurnTaken.wait_for(lock, std::chrono::milliseconds(1));
    }
    return true;
  }

  void StackPair(int32_t f, int32_t i) {
    bool filtered = false;
    if (!BeginPair(f, i, filtered)) return;
    {
      std::lock_guard<std::mutex> lock(w_.PointLocks[i]);
      if (!KeepRunning()) return;
      AddPair(f, i, ShiftOf(f, i), 0, work_.Points.APs[i].Stack.Height);
    }
    EndPair(f, filtered);
  }

  // Whether a run's stack is taken a band of rows at a time: a gray stack of one scale too large
  // for a core's cache, for more than one frame. A 4K recording's points at the sky's edge have
  // stacks of several MB, which otherwise pass through memory for every frame they take.
  bool InBands(const TPairRun& run) const {
    const TRect& b = work_.Points.APs[run.Point].StackBox;
    const int64_t cells = static_cast<int64_t>(b.Right - b.Left + 1) * (b.Bottom - b.Top + 1);
    return run.End - run.Begin > 1 && o_.ColourMode == kColorMono && o_.ScaleFactor == 1 &&
           cells * static_cast<int64_t>(sizeof(TAccumCell)) > StackBanding().FromBytes.load();
  }

  // The run's frames are made ready, then each band of the stack's rows takes them in their
  // order: every cell still adds the frames in the order a pair at a time gives.
  void StackRunInBands(const TPairRun& run) {
    const int32_t i = run.Point;
    std::vector<uint8_t> filtered(run.End - run.Begin, 0);
    for (std::size_t k = run.Begin; k < run.End; ++k) {
      bool blurred = false;
      if (!BeginPair(w_.Pairs[k].Frame, i, blurred)) return;
      filtered[k - run.Begin] = blurred;
    }
    {
      std::lock_guard<std::mutex> lock(w_.PointLocks[i]);
      if (!KeepRunning()) return;
      std::vector<TShiftXY> shifts;  // each frame's, found once for all the bands
      for (std::size_t k = run.Begin; k < run.End; ++k) shifts.push_back(ShiftOf(w_.Pairs[k].Frame, i));
      const TImageStack& stack = work_.Points.APs[i].Stack;
      const int64_t rowBytes = std::max<int64_t>(stack.Width, 1) * static_cast<int64_t>(sizeof(TAccumCell));
      const auto rows = static_cast<int32_t>(std::clamp<int64_t>(StackBanding().BandBytes.load() / rowBytes,
                                                                 1, std::max<int64_t>(stack.Height, 1)));
      for (int32_t first = 0; first < static_cast<int32_t>(stack.Height); first += rows) {
        for (std::size_t k = run.Begin; k < run.End; ++k) {
          AddPair(w_.Pairs[k].Frame, i, shifts[k - run.Begin], first, first + rows);
        }
      }
    }
    for (std::size_t k = run.Begin; k < run.End; ++k) {
      EndPair(w_.Pairs[k].Frame, filtered[k - run.Begin] != 0);
      work_.Pool.ProgressCounter.fetch_add(1);
    }
  }

  // The point's stack made, and the frame's crop (and colour slot) ready; false when the run was
  // stopped meanwhile. filtered: whether the crop had to be cut again without the blurs.
  bool BeginPair(int32_t f, int32_t i, bool& filtered) {
    TFrames& frames = work_.Frames;
    TAlignmentPoint& p = work_.Points.APs[i];
    const int32_t F = o_.ScaleFactor;
    {
      std::lock_guard<std::mutex> lock(w_.PointLocks[i]);
      if (!p.StackAllocated) {
        const int32_t w = (p.StackBox.Right - p.StackBox.Left + 1) * F;
        const int32_t h = (p.StackBox.Bottom - p.StackBox.Top + 1) * F;
        // The point's mask and sharpness map come with the recombination and the maps: they need
        // not sit beside the crops while the passes run.
        AllocateStack(p.Stack, w, h, frames.CropOffsetX, frames.CropOffsetY, o_.ColourMode,
                      {.WithPixels = o_.SigmaClipping > 0});
        {
          std::lock_guard<std::mutex> low(w_.LowMemoryLock);
          if (frames.BufferingMode == kBuffering && LowOnMemory(250)) {
            frames.LowMemory = true;
            ReleaseFrameBuffers(frames);
          }
        }
        p.StackAllocated = true;
      }
    }
    const TFrameInformation& r = frames.FrameInformation[f];
    std::lock_guard<std::mutex> lock(w_.FrameLocks[f]);
    if (!KeepRunning()) return false;
    // Under the frame's lock: the job of another point may be cutting this crop again, which
    // clears the marks, and a crop cut again without the blurs is not cut a third time.
    filtered = r.VerticalBlurDone || r.HorizontalBlurDone;
    EnsureFrameCrop(frames, work_.Crops, f, {.Force = filtered});
    return !w_.Cache || w_.Slots[f] >= 0 || AcquireSlot(f);
  }

  // Where point i takes frame f from; under the point's lock.
  TShiftXY ShiftOf(int32_t f, int32_t i) const {
    const TFrames& frames = work_.Frames;
    const TFrameInformation& r = frames.FrameInformation[f];
    const TStackingOrder order{&frames.FrameEnabled, &frames.SortedFrames, o_.LocalQuality, o_.EdgeQuality,
                               o_.CompensatePixelShift};
    return GetAPShift(work_.Points, order, i, f, TShiftXY{r.GlobalShiftX, r.GlobalShiftY});
  }

  // Frame f's pixels, taken at shift, over the point's stack rows first … end − 1 added to its
  // stack; under the point's lock.
  void AddPair(int32_t f, int32_t i, const TShiftXY& shift, int32_t first, int32_t end) {
    TFrames& frames = work_.Frames;
    TAlignmentPoint& p = work_.Points.APs[i];
    const int32_t F = o_.ScaleFactor;
    const TFrameInformation& r = frames.FrameInformation[f];
    const TCropPlacement placement{static_cast<int32_t>(std::nearbyint(r.CentreX)),
                                   static_cast<int32_t>(std::nearbyint(r.CentreY)),
                                   frames.CropOffsetX,
                                   frames.CropOffsetY,
                                   frames.OutputWidth,
                                   frames.OutputHeight};
    if (o_.ColourMode == kColorRGB) {
      const int32_t slot = w_.Slots[f];
      if (w_.Cache->ReadError(slot).empty())
        StackRGB(p.Stack, p.StackBox, w_.Cache->Slot(slot), placement, shift.X, shift.Y, F);
    } else if (o_.ColourMode == kColorMono && F == 1) {
      StackMonoRows(p.Stack, p.StackBox, r.Img, shift.X, shift.Y, w_.Threshold, first, end);
    } else if (F == 2) {
      ResampleKernel(p.Stack, p.StackBox, r.Img, shift.X, shift.Y);
    } else {
      DropKernel(p.Stack, p.StackBox, r.Img, placement, shift.X, shift.Y, F, o_.ColourMode);
    }
  }

  // The pair done: the frame's crop and slot let go once its last pair is.
  void EndPair(int32_t f, bool filtered) {
    std::lock_guard<std::mutex> lock(w_.FrameLocks[f]);
    if (++w_.Done[f] == w_.Total[f]) {
      ReleaseFrameCrop(work_.Frames, f, {.Force = filtered});
      if (w_.Cache && w_.Slots[f] >= 0) {
        w_.Cache->ReleaseSlot(w_.Slots[f]);
        w_.Slots[f] = -1;
      }
    }
  }

  // Waits, holding the frame's lock, until the cache has a slot for the frame; false when the run
  // was stopped meanwhile. Slots come free as other jobs finish their frames.
  bool AcquireSlot(int32_t f) {
    for (;;) {
      const int32_t slot = w_.Cache->AcquireFrame(f);
      if (slot >= 0) {
        w_.Slots[f] = slot;
        const std::string& error = w_.Cache->ReadError(slot);
        if (!error.empty()) {
          std::lock_guard<std::mutex> lock(w_.ErrorLock);
          w_.ReadErrors.push_back("frame " + std::to_string(f + 1) + ": " + error);
        }
        return true;
      }
      if (!KeepRunning()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  const TStackingWork& work_;
  const TStackingOptions& o_;
  TPassWork& w_;
};

// One pass over every pair; the progress goes on from progressStart.
void StackPass(const TStackingWork& work, const TStackingPositions& positions, int32_t frames, float threshold,
               const TStackingOptions& options, int32_t progressStart, TStageReport& report) {
  const int32_t n = work.Frames.FrameCount;
  const int32_t pointCount = work.Points.APCount;
  TPassWork pass;
  pass.Threshold = threshold;
  pass.Done.assign(static_cast<std::size_t>(n), 0);
  pass.Total.assign(static_cast<std::size_t>(n), 0);
  pass.FrameLocks = std::vector<std::mutex>(static_cast<std::size_t>(n));
  pass.PointLocks = std::vector<std::mutex>(static_cast<std::size_t>(pointCount) + 1);
  pass.TurnsDone.assign(static_cast<std::size_t>(pointCount) + 1, 0);
  // Frames go in order, a block at a time, and within a block one point after the other: a
  // point's stack then stays in the processor's cache for the block's frames instead of every
  // frame touching every stack.
  int32_t kBlock = 16;
  // Every frame a block stacks holds its crop unpacked until its last point is done: large crops
  // make shorter blocks, so that their memory stays bounded. Even crops that outgrow the caches gain
  // from a few frames a block: a point's stack, taken in bands where it is large, stays in the
  // cache for them (at 4K, nine frames a block make the stacking an eighth shorter than one).
  const auto cropBytes = static_cast<int64_t>(work.Frames.OutputWidth) * work.Frames.OutputHeight * 2;
  int32_t blockFrames = static_cast<int32_t>(
      std::clamp<int64_t>(kUnpackedBlockBytes / std::max<int64_t>(cropBytes, 1), 1, kBlock));
  if (options.ColourMode == kColorRGB) {
    pass.Cache = std::make_unique<TImgBuffer>(work.Recording, work.Calibration);
    pass.Slots.assign(static_cast<std::size_t>(n), -1);
    // Only the blocks the jobs are working on hold slots; with every frame of them fitting at
    // once, no job ever waits on a slot that only another waiting job could free.
    kBlock = blockFrames = std::max(1, TImgBuffer::kSlotCount / std::max(1, options.ThreadCount));
  }
  std::vector<uint8_t> stacked(static_cast<std::size_t>(n), 0);
  for (int32_t i = 1; i <= pointCount; ++i) {
    for (int32_t f = 0; f < n; ++f) {
      const int32_t k = positions.Of(i, f);
      if (k >= 0 && k <= frames - 1) stacked[f] = 1;
    }
  }
  const std::vector<int32_t> starts = StackingBlockStarts(stacked, kBlock, blockFrames);
  for (std::size_t b = 0; b < starts.size(); ++b) {
    const int32_t first = starts[b], last = b + 1 < starts.size() ? starts[b + 1] : n;
    for (int32_t i = 1; i <= pointCount; ++i) {
      const std::size_t begin = pass.Pairs.size();
      for (int32_t f = first; f < last; ++f) {
        const int32_t k = positions.Of(i, f);
        if (k >= 0 && k <= frames - 1) {
          pass.Pairs.push_back(TPair{f, i});
          ++pass.Total[f];
        }
      }
      if (pass.Pairs.size() > begin) {
        pass.Runs.push_back(
            TPairRun{begin, pass.Pairs.size(), i, pass.TurnsDone[static_cast<std::size_t>(i)]++});
      }
    }
  }
  // Counted up while the runs were listed; from here on, the runs done.
  std::fill(pass.TurnsDone.begin(), pass.TurnsDone.end(), 0);
  RunPoolStage(
      work.Pool, options.ThreadCount, progressStart,
      [&](TStaticThreadPool& pool) { pool.AddJob<TMAPStackThreadJob2>(work, options, pass); }, report);
  // Every frame is named in the log; one message says how many there were.
  for (const std::string& error : pass.ReadErrors) report.Log("  colour " + error + " (not stacked)", true);
  if (!pass.ReadErrors.empty()) {
    const std::size_t n = pass.ReadErrors.size();
    report.Message("Could not read " + std::to_string(n) + (n == 1 ? " colour frame" : " colour frames") +
                   ", left out of the stack (" + pass.ReadErrors.front() + (n > 1 ? ", ...)" : ")"));
  }
}

}  // namespace

TStackBanding& StackBanding() {
  static TStackBanding banding;
  return banding;
}

std::vector<int32_t> StackingBlockStarts(const std::vector<uint8_t>& stacked, int32_t maxFrames,
                                         int32_t maxStacked) {
  std::vector<int32_t> starts;
  const auto n = static_cast<int32_t>(stacked.size());
  maxFrames = std::max(maxFrames, 1);
  maxStacked = std::max(maxStacked, 1);
  for (int32_t first = 0, last = 0; first < n; first = last) {
    starts.push_back(first);
    for (int32_t inBlock = 0; last < n && last - first < maxFrames && inBlock < maxStacked; ++last) {
      inBlock += stacked[static_cast<std::size_t>(last)] != 0;
    }
  }
  return starts;
}

void RunStackingPasses(const TStackingWork& work, const TStackingPositions& positions, int32_t frames,
                       const TStackingOptions& options, TStageReport& report, const std::string& sizeName) {
  // Every point is stacked around its mean position over the frames of this stack.
  for (int32_t i = 1; i <= work.Points.APCount; ++i) {
    TAlignmentPoint& p = work.Points.APs[i];
    double sx = 0, sy = 0;
    int32_t count = 0;
    for (int32_t k = 0; k < frames; ++k) {
      const int32_t f = positions.FrameAt(work.Frames, work.Points, i, k);
      if (f < 0 || f >= work.Frames.FrameCount || !work.Frames.FrameEnabled[f] || p.Shifts[f].Status == kShiftFailed)
        continue;
      sx += p.RankShiftX[k];
      sy += p.RankShiftY[k];
      ++count;
    }
    p.MeanShiftX = sx / std::max(count, 1);
    p.MeanShiftY = sy / std::max(count, 1);
    p.StackAllocated = false;
  }
  static const float kPasses[3][3] = {{0, -1, -1}, {0.5f, 2.0f, -1}, {0.5f, 2.0f, 1.8f}};
  const float* passes = kPasses[std::clamp(options.SigmaClipping, 0, 2)];
  const int32_t passCount = passes[1] < 0 ? 1 : passes[2] < 0 ? 2 : 3;
  // Every pass adds the same pairs; one bar runs over all of them.
  const int32_t pairs = positions.PairsWithin(work.Points.APCount, frames - 1);
  report.ProgressRange(static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(pairs) * passCount,
                                                              std::numeric_limits<int32_t>::max())),
                       TProgressUnit::FramePoints);
  report.Progress(0);
  report.BeginStep(TStageStep::Stacking, sizeName);
  // A Cancel taken by the pump as the step begins still ends the step: its label says "N/A".
  for (int pass = 0; pass < passCount && report.Running(); ++pass) {
    if (pass > 0) FinalizeAllStacks(work.Points);
    StackPass(work, positions, frames, passes[pass], options, pass * pairs, report);
  }
  report.EndStep(TStageStep::Stacking, report.Running() ? TStageOutcome::Finished : TStageOutcome::Cancelled);
}
