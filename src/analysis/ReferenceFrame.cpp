// SPDX-License-Identifier: GPL-3.0-or-later
// Building the reference frame.
#include "analysis/ReferenceFrame.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "analysis/ShiftEstimation.h"
#include "app/Log.h"
#include "app/ProcessingDriver.h"
#include "stacking/StackingKernels.h"

// Sums frame crops into weighted cells and divides them into the reference crop. The first pass
// runs on the calling thread; its finished average is what the pool jobs of the second pass
// measure their shifts against in surface mode. These jobs share one accumulator, which they write
// under RecordingLock, while the finished crop and its square stay unchanged until the pool stage
// ends. A fitting last stack replaces both passes and goes straight to the final division.
void AddToReference(TImageStack& reference, const TImgWord& crop, int32_t dx, int32_t dy) {
  const int32_t w = std::min<int32_t>(reference.Width, crop.Width);
  const int32_t h = std::min<int32_t>(reference.Height, crop.Height);
  // Cells whose shifted source lies on the crop: 0 ≤ x + dx < width, 0 ≤ y + dy < height.
  const int32_t x0 = std::max(0, -dx), x1 = std::min(w, crop.Width - dx);
  const int32_t y0 = std::max(0, -dy), y1 = std::min(h, crop.Height - dy);
  // The source pointer is moved by dx, so that cell x reads pixel x + dx. For dx = 3 and a crop
  // and reference 100 wide, cells 0 to 96 read pixels 3 to 99.
  for (int32_t y = y0; y < y1; ++y) AddRowToCells(crop.Pixels[y + dy] + dx, reference.Mono[y], x0, x1 - 1);
}

void FinishReferenceInto(const TImageStack& reference, int32_t width, int32_t height, TImgWord& crop) {
  SetImgWordSize(crop, width, height, true);
  const int32_t w = std::min<int32_t>(width, reference.Width), h = std::min<int32_t>(height, reference.Height);
  for (int32_t y = 0; y < h; ++y) {
    const TAccumCell* cells = reference.Mono[y];
    uint16_t* out = crop.Pixels[y];
    for (int32_t x = 0; x < w; ++x) {
      // A cell without weight must not be divided; its 0 is also the crop's mark for missing data.
      out[x] = cells[x].Weight > 0 ? static_cast<uint16_t>(std::nearbyint(cells[x].Sum / cells[x].Weight)) : 0;
    }
  }
}

// An empty result means that there is no debug folder, and FinishReference then saves nothing.
std::string ReferenceFramePath() {
  const std::string folder = DebugFolder();
  return folder.empty() ? std::string() : folder + "/lastReferenceFrame.tif";
}

// Two sizes fit: a stack enlarged by the scale factor with the same crop origin, which is binned
// back, and one that already has the output size, which is taken cell by cell. With copy false the
// accumulator is left alone and only the answer counts.
bool UseLastStackAsReference(TProcessingState& s, bool copy) {
  const TImageStack& out = s.OutputStack;
  TImageStack& ref = s.ReferenceStack;
  const int32_t F = std::max(1, s.ScaleFactor);
  const TFrames& frames = s.Frames;
  if (out.Width / F == frames.OutputWidth && out.Height / F == frames.OutputHeight &&
      out.OriginX == frames.CropOffsetX && out.OriginY == frames.CropOffsetY) {
    if (copy) {
      for (int32_t y = 0; y < std::min<int32_t>(ref.Height, out.Height / F); ++y) {
        for (int32_t x = 0; x < std::min<int32_t>(ref.Width, out.Width / F); ++x) {
          // Sums and weights are added separately, so the later division weights each sample
          // correctly. For F = 2, cells of 100/1, 200/1, 300/3 and an empty 0/0 give 600/5 = 120.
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

// Finishes the accumulator into the reference crop and its square; saves it as a picture when asked.
void FinishReference(TProcessingState& s, bool save) {
  TFrames& frames = s.Frames;
  // The record at index FrameCount lies just past the real frames and holds the reference; the
  // jobs read it at the same index.
  TFrameInformation& ref = frames.FrameInformation[frames.FrameCount];
  FinishReferenceInto(s.ReferenceStack, frames.OutputWidth, frames.OutputHeight, ref.Img);
  ref.ImgCols = frames.OutputWidth;
  ref.ImgRows = frames.OutputHeight;
  // The square has to be remade with each new reference crop, or shifts would be measured against
  // the previous one.
  MakeSquare(ref.Img, frames.ReferenceSquare);
  if (!save) return;
  const std::string path = ReferenceFramePath();
  if (path.empty()) return;
  try {
    SaveImgWord(ref.Img, path, true);
  } catch (const std::exception& e) {
    // The picture is an extra copy, so a failed write is logged and the stage goes on with the
    // reference in memory.
    WriteLog(std::string("  could not write the reference frame: ") + e.what(), false);
  }
}

// Each job takes frame indices from the shared queue until it is drained or the run stops, and
// handles one crop at a time.
class TCreateReferenceFrameJob final : public TThreadJob {
 public:
  TCreateReferenceFrameJob(TProcessingState& state, int32_t radius) : state_(state), radius_(radius) {}
  void Execute() override {
    TProcessingState& s = state_;
    RunQueueLoop(s.Pool.FrameQueue, s.Pool, TProgressReport::CountUp, false, [this] { return KeepRunning(); },
                 [this, &s](int32_t f) {
                   TFrames& frames = s.Frames;
                   EnsureFrameCrop(frames, f, false, true, false);
                   TFrameInformation& r = frames.FrameInformation[f];
                   TShiftResult shift;
                   if (s.SurfaceMode) {
                     MakeSquare(r.Img, r.Square);
                     const TFrameInformation& reference = frames.FrameInformation[frames.FrameCount];
                     // Passing false skips the full-resolution refinement, so the shift comes from
                     // the 2 × 2-binned squares alone.
                     shift = EstimateShift(TShiftInputs{s.Points.APs[0].Box, &r.Square, &frames.ReferenceSquare,
                                                        &r.Img, &reference.Img, frames.OutputWidth,
                                                        frames.OutputHeight},
                                           false, radius_);
                     // The square serves this one estimate, so dropping it here keeps memory from
                     // growing with the number of frames.
                     DropSquare(r.Square);
                   }
                   {
                     // The lock covers the addition alone, which lets the costly shift estimates
                     // run side by side.
                     std::lock_guard<std::recursive_mutex> lock(RecordingLock);
                     // Crops are added at whole pixels. A minimum at cell 3 with a parabola offset
                     // of 0.3 means 2 × 3.3 = 6.6 pixels, which becomes 7.
                     AddToReference(s.ReferenceStack, r.Img, static_cast<int32_t>(std::nearbyint(shift.X)),
                                    static_cast<int32_t>(std::nearbyint(shift.Y)));
                   }
                   ReleaseFrameCrop(frames, f, false, false);
                 });
  }

 private:
  TProcessingState& state_;
  int32_t radius_;
};

}  // namespace

void BuildReferenceFrame(TStageContext& context) {
  TProcessingState& s = context.State;
  TFrames& frames = s.Frames;
  TMainWindowControls& w = context.Controls.Main;
  // At most FrameCount - 1 frames are used, so a single frame gives 0 and the stage returns
  // without touching the reference.
  const int32_t count = std::min(w.trackRefCount.Position(), frames.FrameCount - 1);
  if (count <= 0) return;
  // The rectangle the reference pass aligns.
  TAPContext area;
  area.OutputWidth = frames.OutputWidth;
  area.OutputHeight = frames.OutputHeight;
  area.SurfaceMode = s.SurfaceMode;
  area.SurfaceStabilised = s.SurfaceStabilised;
  if (s.SurfaceMode) {
    s.Points.APs[0].Box = UsableArea(area, 0);
  } else if (s.DeepSkyMode) {
    context.Controls.ShowMessageBox("DS Not implemented!!! STOP THIS MADNESS");
  } else {
    // Right and Bottom are inclusive: an output 640 wide gives columns 20 to 618.
    s.Points.APs[0].Box = TRect{20, 20, frames.OutputWidth - 22, frames.OutputHeight - 22};
  }
  w.progressBarCurrentFile.SetRange(0, 2 * count);
  w.progressBarCurrentFile.SetPosition(0);
  AllocateStack(s.ReferenceStack, frames.OutputWidth, frames.OutputHeight, frames.CropOffsetX, frames.CropOffsetY,
                s.ColourMode, false, false);
  const bool noQuality = s.NoQuality;
  // The copy happens inside this condition, so on success the accumulator is already filled and
  // both passes are skipped.
  if (!(s.LastStackIsReference && UseLastStackAsReference(s, true))) {
    // First pass: the best frames as they are, on this thread.
    int32_t progress = 0;
    for (int32_t i = 0; i < count && s.ProcessingRunning; ++i) {
      // Without quality figures the frames are taken in their own order, otherwise best first,
      // which needs SortedFrames to be filled.
      const int32_t f = noQuality ? i : frames.SortedFrames[i];
      // A disabled frame is passed over without a substitute, so fewer than count frames may be
      // added.
      if (frames.FrameEnabled[f]) {
        EnsureFrameCrop(frames, f, false, true, false);
        AddToReference(s.ReferenceStack, frames.FrameInformation[f].Img, 0, 0);
        ReleaseFrameCrop(frames, f, false, false);
        w.progressBarCurrentFile.SetPosition(++progress);
      }
      context.Controls.ProcessEvents();
    }
    // Leaving before FinishReference keeps a partial sum from becoming the reference.
    if (!s.ProcessingRunning) return;
    FinishReference(s, false);
    // The accumulator starts afresh only after the first average is finished; otherwise the
    // unaligned sums would blur the aligned ones.
    AllocateStack(s.ReferenceStack, frames.OutputWidth, frames.OutputHeight, frames.CropOffsetX,
                  frames.CropOffsetY, s.ColourMode, false, false);
    // Second pass: the same frames aligned to the first average, on the pool.
    BuildFrameQueue(s.Pool.FrameQueue, frames.FrameEnabled, frames.SortedFrames, count, true, noQuality);
    const int32_t radius = s.SearchRadius;
    RunPoolStage(
        s.Pool, s.ThreadCount, progress,
        [&s, radius](TStaticThreadPool& pool) { pool.AddJob<TCreateReferenceFrameJob>(s, radius); }, context.Wait);
  }
  if (!s.ProcessingRunning) return;
  FinishReference(s, true);
}
