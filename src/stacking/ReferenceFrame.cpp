// SPDX-License-Identifier: GPL-3.0-or-later
// Building the reference frame.
#include "stacking/ReferenceFrame.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "analysis/ShiftEstimation.h"
#include "base/RecordingLock.h"
#include "input/ImageFileWriters.h"
#include "stacking/StackingKernels.h"

namespace {

constexpr int32_t kReferenceBandRows = 32;             // rows of the accumulator under one lock
constexpr int64_t kExactFloatSums = int64_t{1} << 24;  // whole numbers below this add exactly in float

}  // namespace

void AddToReference(TImageStack& reference, const TImgWord& crop, int32_t dx, int32_t dy,
                    std::vector<std::mutex>* bandLocks) {
  const int32_t w = std::min<int32_t>(reference.Width, crop.Width);
  const int32_t h = std::min<int32_t>(reference.Height, crop.Height);
  // Cells whose shifted source lies on the crop: 0 ≤ x + dx < width, 0 ≤ y + dy < height.
  const int32_t x0 = std::max(0, -dx), x1 = std::min(w, crop.Width - dx);
  const int32_t y0 = std::max(0, -dy), y1 = std::min(h, crop.Height - dy);
  for (int32_t band = y0; band < y1;) {
    const int32_t end = std::min(y1, (band / kReferenceBandRows + 1) * kReferenceBandRows);
    std::unique_lock<std::mutex> lock;
    if (bandLocks != nullptr) lock = std::unique_lock<std::mutex>((*bandLocks)[band / kReferenceBandRows]);
    for (int32_t y = band; y < end; ++y) {
      AddRowToCells(crop.Pixels[y + dy] + dx, reference.Mono[y], x0, x1 - 1);
    }
    band = end;
  }
}

std::vector<std::mutex> ReferenceBandLocks(const TImageStack& reference) {
  return std::vector<std::mutex>(static_cast<std::size_t>(reference.Height / kReferenceBandRows + 1));
}

void FinishReferenceInto(const TImageStack& reference, int32_t width, int32_t height, TImgWord& crop) {
  SetImgWordSize(crop, width, height, true);
  const int32_t w = std::min<int32_t>(width, reference.Width), h = std::min<int32_t>(height, reference.Height);
  for (int32_t y = 0; y < h; ++y) {
    const TAccumCell* cells = reference.Mono[y];
    uint16_t* out = crop.Pixels[y];
    for (int32_t x = 0; x < w; ++x) {
      out[x] = cells[x].Weight > 0 ? static_cast<uint16_t>(std::nearbyint(cells[x].Sum / cells[x].Weight)) : 0;
    }
  }
}

bool UseLastStackAsReference(const TImageStack& out, int32_t scaleFactor, const TFrames& frames, TImageStack& ref,
                             bool copy) {
  const int32_t F = std::max(1, scaleFactor);
  if (out.Width / F == frames.OutputWidth && out.Height / F == frames.OutputHeight &&
      out.OriginX == frames.CropOffsetX && out.OriginY == frames.CropOffsetY) {
    if (copy) {
      for (int32_t y = 0; y < std::min<int32_t>(ref.Height, out.Height / F); ++y) {
        for (int32_t x = 0; x < std::min<int32_t>(ref.Width, out.Width / F); ++x) {
          TAccumCell cell;
          for (int32_t j = 0; j < F; ++j) {
            for (int32_t i = 0; i < F; ++i) {
              cell.Sum += out.Mono[y * F + j][x * F + i].Sum;
              cell.Weight += out.Mono[y * F + j][x * F + i].Weight;
            }
          }
          ref.Mono[y][x] = cell;
        }
      }
    }
    return true;
  }
  if (out.Width == frames.OutputWidth && out.Height == frames.OutputHeight) {
    if (copy) {
      for (int32_t y = 0; y < std::min<int32_t>(ref.Height, out.Height); ++y) {
        for (int32_t x = 0; x < std::min<int32_t>(ref.Width, out.Width); ++x) ref.Mono[y][x] = out.Mono[y][x];
      }
    }
    return true;
  }
  return false;
}

namespace {

// Finishes the accumulator into the reference crop and its square; saves it as a picture when
// asked, its strips compressed on threadCount jobs.
void FinishReference(const TReferenceWork& work, const std::string& savePath, int32_t threadCount,
                     TStageReport& report) {
  TFrames& frames = work.Frames;
  TFrameInformation& ref = frames.FrameInformation[frames.FrameCount];
  FinishReferenceInto(work.Accumulator, frames.OutputWidth, frames.OutputHeight, ref.Img);
  ref.ImgCols = frames.OutputWidth;
  ref.ImgRows = frames.OutputHeight;
  MakeSquare(ref.Img, frames.ReferenceSquare);
  if (savePath.empty()) return;
  try {
    SaveImgWord(ref.Img, savePath, true, PartRunnerOn({&work.Pool, threadCount, &report}));
  } catch (const std::exception& e) {
    report.Log(std::string("  could not write the reference frame: ") + e.what(), false);
  }
}

// What a job of a reference pass does with each frame it takes.
enum class TReferencePass {
  Add,          // the first pass: the frame as it is
  AlignAndAdd,  // the second pass: a surface frame aligned to the first average, then added
  Align,        // the second pass's alignment alone, the shift kept for AddAligned
  AddAligned,   // the frame added where Align found it
};

class TCreateReferenceFrameJob final : public TThreadJob {
 public:
  TCreateReferenceFrameJob(const TReferenceWork& work, const TReferenceOptions& options,
                           std::vector<std::mutex>& bandLocks, TReferencePass pass,
                           std::vector<TShiftResult>& shifts)
      : work_(work), options_(options), bandLocks_(bandLocks), pass_(pass), shifts_(shifts) {}
  void Execute() override {
    RunQueueLoop(work_.Pool.FrameQueue, work_.Pool, TProgressReport::CountUp, false, [this] { return KeepRunning(); },
                 [this](int32_t f) {
                   TFrames& frames = work_.Frames;
                   EnsureFrameCrop(frames, work_.Crops, f, {.ComputeQuality = true});
                   TFrameInformation& r = frames.FrameInformation[f];
                   TShiftResult& shift = shifts_[static_cast<std::size_t>(f)];
                   const bool align = pass_ == TReferencePass::AlignAndAdd || pass_ == TReferencePass::Align;
                   if (align && options_.Area.SurfaceMode) {
                     MakeSquare(r.Img, r.Square);
                     const TFrameInformation& reference = frames.FrameInformation[frames.FrameCount];
                     shift = EstimateShift(TShiftInputs{work_.Points.APs[0].Box, &r.Square, &frames.ReferenceSquare,
                                                        &r.Img, &reference.Img, frames.OutputWidth,
                                                        frames.OutputHeight},
                                           false, options_.SearchRadius);
                     DropSquare(r.Square);
                   }
                   if (pass_ != TReferencePass::Align) {
                     AddToReference(work_.Accumulator, r.Img, static_cast<int32_t>(std::nearbyint(shift.X)),
                                    static_cast<int32_t>(std::nearbyint(shift.Y)), &bandLocks_);
                   }
                   ReleaseFrameCrop(frames, f);
                 });
  }

 private:
  const TReferenceWork& work_;
  const TReferenceOptions& options_;
  std::vector<std::mutex>& bandLocks_;
  const TReferencePass pass_;
  std::vector<TShiftResult>& shifts_;  // by frame number; each frame is taken by one job only
};

}  // namespace

void BuildReferenceFrame(const TReferenceWork& work, const TReferenceOptions& options, TStageReport& report) {
  TFrames& frames = work.Frames;
  const int32_t count = std::min(options.FrameCount, frames.FrameCount - 1);
  if (count <= 0) return;
  // The rectangle the reference pass aligns.
  if (options.Area.SurfaceMode) {
    work.Points.APs[0].Box = UsableArea(options.Area, 0);
  } else if (options.DeepSkyMode) {
    report.Message("DS Not implemented!!! STOP THIS MADNESS");
  } else {
    work.Points.APs[0].Box = TRect{20, 20, frames.OutputWidth - 22, frames.OutputHeight - 22};
  }
  report.ProgressRange(2 * count);
  report.Progress(0);
  // The sums serve only this stage: held on, they would sit beside the crops and stacks of the
  // stacking, a frame-sized float pair per pixel and plane. Released, the output stack reuses them.
  struct TReleaseAccumulator {
    TImageStack& Stack;
    ~TReleaseAccumulator() { ReleaseStack(Stack); }
  } release{work.Accumulator};
  AllocateStack(work.Accumulator, frames.OutputWidth, frames.OutputHeight, frames.CropOffsetX, frames.CropOffsetY,
                options.ColourMode);
  const bool noQuality = options.NoQuality;
  if (!(options.LastStackIsReference &&
        UseLastStackAsReference(work.LastStack, options.LastStackScaleFactor, frames, work.Accumulator, true))) {
    // First pass: the best frames as they are.
    std::vector<int32_t> first;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t f = noQuality ? i : frames.SortedFrames[i];
      if (frames.FrameEnabled[f]) first.push_back(f);
    }
    std::vector<std::mutex> bandLocks = ReferenceBandLocks(work.Accumulator);
    // While every cell sums whole numbers below 2^24, exact in float whatever the order of the
    // frames, the pool gives what one job gives; longer sums round, and one job takes the frames in
    // their order.
    const bool exact = static_cast<int64_t>(first.size()) * 65535 < kExactFloatSums;
    std::vector<TShiftResult> shifts(static_cast<std::size_t>(frames.FrameCount));
    const auto runPass = [&](TReferencePass pass, int32_t jobs, int32_t progressStart,
                             const TPollOptions& poll) {
      RunPoolStage(
          work.Pool, jobs, progressStart,
          [&](TStaticThreadPool& pool) {
            pool.AddJob<TCreateReferenceFrameJob>(work, options, bandLocks, pass, shifts);
          },
          report, poll);
    };
    QueueFrames(work.Pool.FrameQueue, first);
    runPass(TReferencePass::Add, exact ? options.ThreadCount : 1, 0, {});
    const auto progress = static_cast<int32_t>(first.size());
    if (!report.Running()) return;
    // Second pass: the same frames aligned to the first average.
    BuildFrameQueue(work.Pool.FrameQueue, frames.FrameEnabled, frames.SortedFrames,
                    {.Limit = count, .QualityOrder = !noQuality});
    std::vector<int32_t> second;
    {
      std::lock_guard<std::recursive_mutex> lock(RecordingLock);
      second = work.Pool.FrameQueue.Items;
    }
    const bool sameFrames = second == first;
    if (!options.Area.SurfaceMode && sameFrames) {
      // Only surface frames are aligned: the pass would add the first pass's frames where they lie
      // again, to the same sums.
      report.Progress(2 * progress);
    } else {
      FinishReference(work, "", options.ThreadCount, report);
      AllocateStack(work.Accumulator, frames.OutputWidth, frames.OutputHeight, frames.CropOffsetX,
                    frames.CropOffsetY, options.ColourMode);
      if (static_cast<int64_t>(second.size()) * 65535 < kExactFloatSums) {
        runPass(TReferencePass::AlignAndAdd, options.ThreadCount, progress, {});
      } else if (!options.Area.SurfaceMode) {
        runPass(TReferencePass::Add, 1, progress, {});
      } else {
        // Sums that round take the frames in their order, as in the first pass; only the alignment,
        // which costs the most, runs on the pool.
        runPass(TReferencePass::Align, options.ThreadCount, progress, {});
        if (!report.Running()) return;
        QueueFrames(work.Pool.FrameQueue, second);
        runPass(TReferencePass::AddAligned, 1, progress + static_cast<int32_t>(second.size()),
                {.ShowProgress = false});
      }
    }
  }
  if (!report.Running()) return;
  FinishReference(work, options.SavePath, options.ThreadCount, report);
}
