// SPDX-License-Identifier: GPL-3.0-or-later
// The steps of "3) Stack" after the reference, in their order.
#include "stacking/MapStage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/MemoryFigures.h"
#include "platform/PictureBlocks.h"
#include "stacking/MultiPointAlignment.h"
#include "stacking/RGBAlignment.h"
#include "stacking/Recombination.h"
#include "stacking/StackingPasses.h"

namespace {

// Turns ranked points into finished stack files. RunMapStage aligns the points once, as deep as
// the largest requested size needs, and then runs StackAtSize for each size, so all sizes share
// the same shifts and list positions. StackAtSize sums the frames, builds the sharpness maps and
// hands over to RecombineAndSave, which merges the points' stacks into one picture and writes it.
// The scale factor set in Outputs at the start is what every later step reads. Cancelling is
// checked between steps, up to the start of a size's maps.
void RecombineAndSave(const TMapWork& work, const TMapOptions& options, const TStackSize& size,
                      TStageReport& report) {
  report.BeginStep(TStageStep::Recombination, StackSizeText(size));
  TRunOutputs& outputs = work.Outputs;
  const int64_t width = static_cast<int64_t>(work.Frames.OutputWidth) * outputs.ScaleFactor;
  const int64_t height = static_cast<int64_t>(work.Frames.OutputHeight) * outputs.ScaleFactor;
  // The estimate grows with the square of the scale factor: a 1920 × 1080 output gives 70 MB at
  // factor 1 and 626 MB at factor 3. Both sides are 64-bit before they are multiplied.
  const int64_t megabytes = std::llround(width * height * 32 * 1.1 / 1048576);
  if (LowOnMemory(megabytes + 150)) {
    report.Log("Probably not enough memory, ( expect " + std::to_string(megabytes) +
                   "MB extra) solving potential memory shortage",
               true);
    // Recombination goes ahead after this whether or not enough memory was gained.
    ReleaseFrameBuffers(work.Frames, {.Force = true, .AlsoAnalysisData = true});
    report.Log("Let's hope enough memory was cleared?!", true);
  }
  TRecombineSettings settings;
  settings.ScaleFactor = outputs.ScaleFactor;
  settings.OutputWidth = work.Frames.OutputWidth;
  settings.OutputHeight = work.Frames.OutputHeight;
  settings.CropOffsetX = work.Frames.CropOffsetX;
  settings.CropOffsetY = work.Frames.CropOffsetY;
  settings.ColourMode = options.ColourMode;
  settings.Nearest = options.UseNearest;
  settings.MaskSigma = options.UltraSmooth ? 8 : 3;
  Recombine(work.Points, settings, outputs.OutputStack, {&work.Pool, options.ThreadCount, &report});
  if (options.Output.RGBAlign) {
    const TRGBAlignment aligned =
        AlignRGB(outputs.OutputStack, UnionOfPointBoxes(work.Points, outputs.ScaleFactor), work.Points.APCount);
    // A failed colour alignment is only logged; the stack is still saved.
    if (!aligned.Done) {
      report.Log("  RGB alignment: " + aligned.Status, true);
    } else {
      char line[160];
      // The result holds offsets, the log tells movements, hence the signs: a RedX of 0.50 is
      // printed as -0.50.
      std::snprintf(line, sizeof line, "  RGB alignment: red moved by (%.2f, %.2f), blue by (%.2f, %.2f) pixels",
                    -aligned.RedX, -aligned.RedY, -aligned.BlueX, -aligned.BlueY);
      report.Log(line, true);
    }
    report.Poll();
  }

  // A copy, because the frame count differs from size to size while the options serve them all.
  std::optional<TStackProvenance> provenance = options.Provenance;
  if (provenance) {
    provenance->FramesStacked = size.Frames;
    provenance->PointCount = work.Points.APCount;
  }
  // The files' strips are compressed on the pool.
  TOutputSettings output = options.Output;
  output.Parts = PartRunnerOn({&work.Pool, options.ThreadCount, &report});
  // Sharpening and writing a drizzled stack take seconds; the window is not held up meanwhile.
  output.Poll = [&report] { report.Poll(); };
  const TSaveResult saved = SaveStackOfSize(output, options.Naming, size.Label, work.Points.APCount, outputs,
                                            provenance ? &*provenance : nullptr);
  if (!saved.Renamed.empty()) {
    report.Log("  " + saved.Renamed, false);
    report.Message(saved.Renamed);
  }
  // A failed write is reported but does not end the run, so the next size still gets its turn.
  if (!saved.Error.empty()) {
    report.Log("  could not write the stack: " + saved.Error, true);
    report.Message("Could not write the stack: " + saved.Error);
  }
  report.EndStep(TStageStep::Recombination, TStageOutcome::Finished);
}

// One stack size: passes, sharpness maps, recombination and the files.
void StackAtSize(const TMapWork& work, const TMapOptions& options, const TStackingPositions& positions,
                 const TStackSize& size, bool lastSize, TStageReport& report) {
  const TStackingWork stacking{work.Recording, work.Frames, work.Crops, work.Points, work.Pool, work.Calibration};
  TStackingOptions o;
  o.ColourMode = options.ColourMode;
  o.ScaleFactor = work.Outputs.ScaleFactor;
  o.SigmaClipping = options.SigmaClipping;
  o.LocalQuality = options.LocalQuality;
  o.EdgeQuality = options.EdgeQuality;
  o.CompensatePixelShift = options.CompensatePixelShift;
  o.ThreadCount = options.ThreadCount;
  RunStackingPasses(stacking, positions, size.Frames, o, report, StackSizeText(size));
  // Only after the last size, because the passes of a further size would need the crops again.
  if (lastSize && options.DropCropsAfterStacking) {
    // The maps, the recombination and the files read the points' stacks only.
    TFrames& frames = work.Frames;
    // Measured before the release, while the crops are still there to count; the maximum keeps the
    // largest figure seen.
    frames.CropBytesLetGo = std::max(frames.CropBytesLetGo, BufferedCropBytes(frames));
    ReleaseFrameBuffers(frames, {.Force = true});
  }
  // The buffers the passes let go wait for the next size or recording; their pages go back
  // meanwhile, rather than sit beside the maps and the recombination's stacks.
  TrimPictureBlocks();
  // Passes that were cancelled leave incomplete stacks, so no maps or files are made from them.
  if (!report.Running()) return;
  report.Cancellable(false);  // from here to the end of this size the work cannot be cancelled
  report.BeginStep(TStageStep::Maps, StackSizeText(size));
  BuildSharpnessMaps(work.Points, work.Outputs.ScaleFactor, HalfGaussian(0.01, options.UltraSmooth ? 16 : 10),
                     work.Pool, options.ThreadCount, report);
  report.EndStep(TStageStep::Maps, TStageOutcome::Finished);
  TrimPictureBlocks();  // the maps' working pictures, freed on the heap
  RecombineAndSave(work, options, size, report);
}

}  // namespace

void RunMapStage(const TMapWork& work, const TMapOptions& options, TStageReport& report) {
  TFrames& frames = work.Frames;
  TAPList& points = work.Points;
  // Anything but 2 or 3 falls back to 1, so a requested 4 stacks at the frames' own size.
  work.Outputs.ScaleFactor = options.ScaleFactor == 2 || options.ScaleFactor == 3 ? options.ScaleFactor : 1;
  TAlignmentOptions alignment;
  alignment.Refine = options.RefineSuperPixel && (options.ColourMode == kColorMono || options.ColourMode == kColorRGB);
  alignment.SearchRadius = std::min(options.SearchRadius, 10);
  // The inner maximum keeps the upper bound from dropping below the lower one, which std::clamp
  // does not allow: 500 frames give 0 … 499, no frames give 0 … 0.
  alignment.LastPosition = std::clamp(options.Plan.LastPosition, 0, std::max(frames.FrameCount - 1, 0));
  alignment.ThreadCount = options.ThreadCount;
  // Points are numbered from 1. Shifts is indexed by frame, RankShiftX and RankShiftY by list
  // position; the alignment jobs write by index and never grow the arrays, so all three need their
  // full length first.
  for (int32_t i = 1; i <= points.APCount; ++i) {
    TAlignmentPoint& p = points.APs[i];
    p.Shifts.resize(static_cast<std::size_t>(frames.FrameCount));
    p.RankShiftX.resize(static_cast<std::size_t>(frames.FrameCount));
    p.RankShiftY.resize(static_cast<std::size_t>(frames.FrameCount));
  }
  if (!report.Running()) {
    report.StopStep(TStageStep::Alignment);
    return;
  }
  TStackingPositions positions;
  // Each point's own ranking counts only with local quality on and edge quality off; otherwise all
  // points share the global frame order. The alignment looks up its frames here, so this has to be
  // built first.
  positions.Build(TStackingLists{frames, points, options.LocalQuality && !options.EdgeQuality});
  report.BeginStep(TStageStep::Alignment);
  AlignAllPoints(TAlignmentWork{frames, work.Crops, points, work.Pool}, positions, alignment, report);
  // The step is closed on cancel too, before the early return below.
  report.EndStep(TStageStep::Alignment, report.Running() ? TStageOutcome::Finished : TStageOutcome::Cancelled);
  if (!report.Running()) return;

  for (std::size_t i = 0; i < options.Plan.Sizes.size(); ++i) {
    // Checked for each size because StackAtSize returns early, without a result, when its passes
    // are cancelled.
    if (!report.Running()) break;
    StackAtSize(work, options, positions, options.Plan.Sizes[i], i + 1 == options.Plan.Sizes.size(), report);
  }
  report.Progress(std::numeric_limits<int32_t>::max());  // the gauge to its end
}
