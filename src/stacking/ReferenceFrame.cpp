// SPDX-License-Identifier: GPL-3.0-or-later
// Building the reference frame.
#include "stacking/ReferenceFrame.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/ShiftEstimation.h"
#include "input/ImageFileWriters.h"
#include "stacking/StackingKernels.h"

namespace {

constexpr int32_t kReferenceBandRows = 32;  // rows of the accumulator one part adds to
// Crops held at once while a group of frames is added: at least one per job, else about this much.
constexpr std::size_t kReferenceGroupBytes = std::size_t{8} << 20;
constexpr std::size_t kMostFramesPerGroup = 64;

}  // namespace

void AddToReference(TImageStack& reference, const TImgWord& crop, int32_t dx, int32_t dy, int32_t firstRow,
                    int32_t endRow) {
  const int32_t w = std::min<int32_t>(reference.Width, crop.Width);
  const int32_t h = std::min<int32_t>(reference.Height, crop.Height);
  // Cells whose shifted source lies on the crop: 0 ≤ x + dx < width, 0 ≤ y + dy < height.
  const int32_t x0 = std::max(0, -dx), x1 = std::min(w, crop.Width - dx);
  const int32_t y0 = std::max({0, -dy, firstRow}), y1 = std::min({h, crop.Height - dy, endRow});
  for (int32_t y = y0; y < y1; ++y) AddRowToCells(crop.Pixels[y + dy] + dx, reference.Mono[y], x0, x1 - 1);
}

void FinishReferenceInto(const TImageStack& reference, int32_t width, int32_t height, TImgWord& crop) {
  SetImgWordSize(crop, width, height, true);
  const int32_t w = std::min<int32_t>(width, reference.Width), h = std::min<int32_t>(height, reference.Height);
  for (int32_t y = 0; y < h; ++y) {
    const TAccumCell* cells = reference.Mono[y];
    uint16_t* out = crop.Pixels[y];
    for (int32_t x = 0; x < w; ++x) {
      // Zero pixels added no weight, so frame values 100, 0 and 104 give 204 / 2 = 102, not 68.
      // The weight test also avoids dividing by zero.
      out[x] = cells[x].Weight > 0 ? static_cast<uint16_t>(std::nearbyint(cells[x].Sum / cells[x].Weight)) : 0;
    }
  }
}

bool UseLastStackAsReference(const TImageStack& out, int32_t scaleFactor, const TFrames& frames, TImageStack& ref,
                             bool copy) {
  const int32_t F = std::max(1, scaleFactor);
  if (out.Width / F == frames.OutputWidth && out.Height / F == frames.OutputHeight &&
      out.OriginX == frames.CropOffsetX && out.OriginY == frames.CropOffsetY) {
    // Without copy the function only tests the fit and leaves ref untouched.
    if (copy) {
      for (int32_t y = 0; y < std::min<int32_t>(ref.Height, out.Height / F); ++y) {
        for (int32_t x = 0; x < std::min<int32_t>(ref.Width, out.Width / F); ++x) {
          TAccumCell cell;
          for (int32_t j = 0; j < F; ++j) {
            for (int32_t i = 0; i < F; ++i) {
              // Sums and weights are pooled separately, so well-covered cells count more: (400, 4)
              // and (300, 2) beside two empty cells give 700 / 6, about 117, where averaging the
              // two means would give 125.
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

// Adds the listed frames' crops to the accumulator, every cell taking the frames in the list's
// order whichever job adds them: float sums of more than 256 frames round, and their order would
// otherwise decide the reference's last bits. Groups of frames have their crops cut side by side
// (and, with align, their shifts against the first average found), then the accumulator's bands
// are shared out, each band adding the group's frames in turn. The progress counts the frames cut
// from progressStart.
void AddFramesInOrder(const TReferenceWork& work, const TReferenceOptions& options,
                      const std::vector<int32_t>& list, bool align, int32_t progressStart,
                      TStageReport& report) {
  TFrames& frames = work.Frames;
  const TPartWorkers workers{&work.Pool, options.ThreadCount, &report};
  const std::size_t cropBytes =
      std::max<std::size_t>(1, static_cast<std::size_t>(frames.OutputWidth) * frames.OutputHeight * 2);
  const std::size_t group = std::clamp<std::size_t>(
      kReferenceGroupBytes / cropBytes, static_cast<std::size_t>(std::max(options.ThreadCount, 1)),
      std::max<std::size_t>(kMostFramesPerGroup, options.ThreadCount));
  const int32_t bands = (work.Accumulator.Height + kReferenceBandRows - 1) / kReferenceBandRows;
  std::vector<TShiftResult> shifts(group);
  for (std::size_t start = 0; start < list.size() && report.Running(); start += group) {
    const auto n = static_cast<int32_t>(std::min(group, list.size() - start));
    const auto frameOf = [&](int32_t k) { return list[start + static_cast<std::size_t>(k)]; };
    const auto releaseGroup = [&] {
      for (int32_t k = 0; k < n; ++k) ReleaseFrameCrop(frames, frameOf(k));
    };
    try {
      RunParts(
          workers, n,
          [&](int32_t part) {
            const int32_t f = frameOf(part - 1);
            EnsureFrameCrop(frames, work.Crops, f, {.ComputeQuality = true});
            TShiftResult& shift = shifts[static_cast<std::size_t>(part - 1)];
            shift = TShiftResult{};
            if (!align) return;
            TFrameInformation& r = frames.FrameInformation[f];
            MakeSquare(r.Img, r.Square);
            const TFrameInformation& reference = frames.FrameInformation[frames.FrameCount];
            shift =
                EstimateShift(TShiftInputs{work.Points.APs[0].Box, &r.Square, &frames.ReferenceSquare, &r.Img,
                                           &reference.Img, frames.OutputWidth, frames.OutputHeight},
                              false, options.SearchRadius);
            DropSquare(r.Square);
          },
          progressStart + static_cast<int32_t>(start));
      RunParts(workers, bands, [&](int32_t band) {
        const int32_t top = (band - 1) * kReferenceBandRows;
        for (int32_t k = 0; k < n; ++k) {
          const TShiftResult& shift = shifts[static_cast<std::size_t>(k)];
          AddToReference(work.Accumulator, frames.FrameInformation[frameOf(k)].Img,
                         static_cast<int32_t>(std::nearbyint(shift.X)),
                         static_cast<int32_t>(std::nearbyint(shift.Y)), top, top + kReferenceBandRows);
        }
      });
    } catch (...) {
      releaseGroup();
      throw;
    }
    releaseGroup();
  }
}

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
  // The sums serve only this stage: held on, they would sit beside the crops and stacks of the
  // stacking, a frame-sized float pair per pixel and plane. Released, the output stack reuses them.
  struct TReleaseAccumulator {
    TImageStack& Stack;
    ~TReleaseAccumulator() { ReleaseStack(Stack); }
  } release{work.Accumulator};
  AllocateStack(work.Accumulator, frames.OutputWidth, frames.OutputHeight, frames.CropOffsetX, frames.CropOffsetY,
                options.ColourMode);
  const bool fromLastStack =
      options.LastStackIsReference &&
      UseLastStackAsReference(work.LastStack, options.LastStackScaleFactor, frames, work.Accumulator, true);
  if (fromLastStack) {
    report.ProgressRange(1, TProgressUnit::Parts);  // only the finish is left
    report.Progress(0);
  } else {
    const bool noQuality = options.NoQuality;
    // First pass: the best frames as they are.
    std::vector<int32_t> first;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t f = noQuality ? i : frames.SortedFrames[i];
      if (frames.FrameEnabled[f]) first.push_back(f);
    }
    // Second pass: the same frames aligned to the first average.
    TThreadWorkQueuePerFrame selection;  // only its list of frames is read
    BuildFrameQueue(selection, frames.FrameEnabled, frames.SortedFrames,
                    {.Limit = count, .QualityOrder = !noQuality});
    const std::vector<int32_t>& second = selection.Items;
    // Only surface frames are aligned: the second pass would add the first pass's frames where they
    // lie again, to the same sums. The bar counts the frames the passes that run add.
    const bool secondPass = options.Area.SurfaceMode || second != first;
    const auto firstCount = static_cast<int32_t>(first.size());
    report.ProgressRange(secondPass ? firstCount + static_cast<int32_t>(second.size()) : firstCount,
                         secondPass ? TProgressUnit::FramePasses : TProgressUnit::Frames);
    report.Progress(0);
    AddFramesInOrder(work, options, first, false, 0, report);
    if (!report.Running()) return;
    if (secondPass) {
      FinishReference(work, "", options.ThreadCount, report);
      AllocateStack(work.Accumulator, frames.OutputWidth, frames.OutputHeight, frames.CropOffsetX,
                    frames.CropOffsetY, options.ColourMode);
      AddFramesInOrder(work, options, second, options.Area.SurfaceMode, firstCount, report);
    }
  }
  if (!report.Running()) return;
  FinishReference(work, options.SavePath, options.ThreadCount, report);
  if (fromLastStack) report.Progress(1);
}
