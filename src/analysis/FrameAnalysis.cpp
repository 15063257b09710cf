// SPDX-License-Identifier: GPL-3.0-or-later
// Per-frame analysis and the buffering and analysis stage.
#include "analysis/FrameAnalysis.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>

#include "analysis/DeadPixels.h"
#include "analysis/FrameRanking.h"
#include "analysis/PlanetStabilisation.h"
#include "analysis/QualityEstimation.h"
#include "analysis/SurfaceStabilisation.h"
#include "base/CorvaneError.h"
#include "experimental/FieldDerotation.h"
#include "experimental/FramePreparation.h"

namespace {

// The five figures the repeated-frame test reads from neighbouring frames while other jobs may
// be writing them: every access goes through an atomic reference.
double LoadFigure(const double& value) { return std::atomic_ref<const double>(value).load(std::memory_order_relaxed); }
void StoreFigure(double& value, double v) { std::atomic_ref<double>(value).store(v, std::memory_order_relaxed); }

TDuplicateFigures FiguresOf(const TFrameInformation& r) {
  return TDuplicateFigures{LoadFigure(r.Quality), LoadFigure(r.MeanBright), LoadFigure(r.MaxLevel),
                           LoadFigure(r.CentreX), LoadFigure(r.CentreY)};
}

bool IsDuplicate(const TFrames& frames, int32_t i, int32_t j) {
  return FiguresRepeat(FiguresOf(frames.FrameInformation[i]), FiguresOf(frames.FrameInformation[j]));
}

TGradientSettings GradientSettingsFor(const TFrameAnalysis& a, const TFrameInformation& r) {
  TGradientSettings g;
  g.BlockSize = a.Analysis.GradientScale;
  g.MapStep = a.Analysis.MapStep;
  g.OnlyHorizontal = a.Options.Quality.OnlyHorizontalQuality;
  g.Diagonal = a.Options.Quality.DiagonalQuality;
  g.TransparencyRecovery = a.Options.Quality.TransparencyRecovery && a.Options.PlanetMode;
  g.BackgroundLevel = r.BackgroundLevel;
  g.MeanBright = r.MeanBright;
  return g;
}

// How AnalyseFrame has frame f: stored 8-bit samples where the reader keeps them so, measured and
// cut without a widened copy when nothing prepares the frame; else the widened frame.
struct TReadFrame {
  TImgWord& Widened;
  TByteFrame Bytes;
  bool AsBytes = false;
};

constexpr char kNoPicture[] = "the reader gave no picture for it";

// read() for frame f; false with the reason when it cannot be read. An error that ended the whole
// image list (an image of another size) is no fault of this frame alone: it still ends the run.
template <typename TRead>
bool ReadOrSayWhy(const TFrameAnalysis& a, int32_t f, std::string& problem, TRead read) {
  try {
    if (read()) return true;
    problem = kNoPicture;
  } catch (const TCorvaneError& e) {
    std::lock_guard<std::recursive_mutex> lock(RecordingLock);
    if (f >= a.Recording.GetFrameCount()) throw;
    problem = e.what();
  }
  return false;
}

// Reads frame f; false with the reason when it cannot be read.
bool ReadFrameOf(const TFrameAnalysis& a, int32_t f, TReadFrame& frame, std::string& problem) {
  return ReadOrSayWhy(a, f, problem, [&] {
    // Take RecordingLock themselves, and only as long as the reader needs it.
    thread_local std::vector<uint8_t> stored;
    frame.AsBytes = a.Recording.GetFrameBytesConcurrently(f, stored, frame.Bytes);
    return frame.AsBytes || a.Recording.GetFrameConcurrently(f, frame.Widened);
  });
}

// A frame of more stored samples than this is cut a band of kBandBytes at a time, where it may be.
constexpr int64_t kBandedFrameBytes = 1 << 20;
constexpr int64_t kBandBytes = 256 << 10;
// A crop cut so is written past the caches from this size on (a 4K crop is 16.6 MB): the crops
// that two jobs cut leave the shared cache before they are read anyway, and written past it they
// spare reading every line in first. A 1920 x 1080 crop (4.1 MB) gained nothing from it.
constexpr int64_t kCropPastCachesBytes = 8 << 20;

// Whether frame f's crop can be cut from its stored 8-bit samples read a band at a time, which
// pays where a whole frame outgrows a core's cache; its size and shift then go into geometry.
bool CutsInBands(const TFrameAnalysis& a, int32_t f, TByteFrame& geometry, std::string& problem,
                 bool& readable) {
  // The size is set as the recording opens, never while a run reads it: no lock to wait for.
  if (static_cast<int64_t>(a.Recording.GetWidth()) * a.Recording.GetHeight() <= kBandedFrameBytes)
    return false;
  std::vector<uint8_t> none;  // a question reads nothing into it
  bool banded = false;
  readable = ReadOrSayWhy(a, f, problem, [&] {
    banded = a.Recording.GetFrameRowsConcurrently(f, 0, 0, none, geometry);
    return true;
  });
  return readable && banded;
}

// A frame that cannot be read gets no quality, so nothing ranks it, and an empty crop (all
// "outside the frame"), so a stage that goes on with it adds no false pixels.
void MarkUnreadable(const TFrameAnalysis& a, TFrameInformation& r, const std::string& problem) {
  r.Unreadable = true;
  r.UnreadableReason = problem;
  r.Rating = TRatingKey{};
  StoreFigure(r.Quality, kQualityDisabled);
  r.TrackFound = false;
  SetImgWordSize(r.Img, a.Frames.OutputWidth, a.Frames.OutputHeight, true);
  r.ImgCols = a.Frames.OutputWidth;
  r.ImgRows = a.Frames.OutputHeight;
}

}  // namespace

bool AnalyseFrame(const TFrameAnalysis& a, int32_t f, const TAnalyseRequest& request) {
  TFrames& frames = a.Frames;
  const TFrameAnalysisOptions& o = a.Options;
  if (f < 0 || f >= frames.FrameCount) return false;
  TFrameInformation& r = frames.FrameInformation[f];
  // Turned back by the field's rotation, then the pre-filters that only help the measurement and
  // the alignment: a blurred crop is made again without them for the stack.
  std::optional<TFrameRotation> rotation;
  if (o.StarDerotation) {
    rotation = TFrameRotation{-r.StarAngle, r.StarShiftX, r.StarShiftY};
  } else if (o.AltAz != nullptr && FieldDerotationInEffect(*o.AltAz)) {
    rotation = TFrameRotation{FieldRotationAngle(*o.AltAz, f, frames.FrameCount), 0, 0};
  }
  const TExperimentalSettings none;
  const TExperimentalSettings& filters =
      o.PreFilters != nullptr && !request.SkipPreFilters ? *o.PreFilters : none;
  const bool trackSurface = request.TrackSurface && a.Surface != nullptr;
  const bool calibrating = o.Calibration != nullptr && CalibrationSwitchedOn(*o.Calibration);
  const bool prepared = calibrating || o.DeadPixels != nullptr || PreparationChangesFrame(filters, rotation);

  // Each job keeps its own frame buffer, reused from frame to frame.
  thread_local TImgWord widened;
  TReadFrame frame{widened, {}, false};
  std::string problem;
  // Measure once per run (always when forced, when tracking the surface anchor, or outside a run).
  const bool measure = request.ForceMeasure || trackSurface || !a.ProcessingRunning || !r.CentreMeasured;
  // The gradient estimate reads the frame where the crop would lie as it reads the cut crop, so a
  // crop that is dropped at once need not be cut (with the levels of the measurement below).
  const auto cutNot = [&](const TCropNormalisation& n) {
    return !request.CropKept && !n.Enabled && request.ComputeQuality && !o.EdgeQuality;
  };
  // A crop cut again in a later stage from samples that need nothing done to them first, and with
  // no normalisation, is read and cut a band at a time when that pays: the frame is read as it is
  // cut.
  bool readable = true;
  const bool banded = !measure && !prepared && !o.Quality.NormalizeBrightness &&
                      !cutNot(TCropNormalisation{}) && CutsInBands(a, f, frame.Bytes, problem, readable);
  if (!readable || (!banded && !ReadFrameOf(a, f, frame, problem))) {
    MarkUnreadable(a, r, problem);
    return false;
  }
  frame.AsBytes = frame.AsBytes || banded;
  r.Unreadable = false;
  r.UnreadableReason.clear();
  r.VerticalBlurDone = r.HorizontalBlurDone = false;
  bool calibrated = false;
  if (frame.AsBytes && (prepared || trackSurface)) {
    // Work on the frame needs it widened; the calibration's first pass does that on its way.
    if (calibrating) {
      CalibrateAnalysisFrame(frame.Bytes, widened, *o.Calibration);
      calibrated = true;
    } else {
      WidenStoredFrame(frame.Bytes, widened);
    }
    frame.AsBytes = false;
  }
  if (!frame.AsBytes) {
    // Dark, flat, column and row noise, then the dead pixels: all before the measurement, so that
    // neither the fixed pattern nor a hot pixel can pull the centre or the quality.
    if (calibrating && !calibrated) CalibrateAnalysisFrame(widened, *o.Calibration);
    if (o.DeadPixels != nullptr) RepairDeadPixels(widened, *o.DeadPixels);
    const TFrameBlurs blurs = PrepareAnalysisFrame(widened, filters, rotation);
    r.VerticalBlurDone = blurs.VerticalBlurDone;
    r.HorizontalBlurDone = blurs.HorizontalBlurDone;
  }
  const int32_t frameWidth = frame.AsBytes ? frame.Bytes.Width : widened.Width;
  const int32_t frameHeight = frame.AsBytes ? frame.Bytes.Height : widened.Height;

  bool measured = false;
  if (measure) {
    TMeasureSettings m;
    m.Threshold = o.CogThreshold;
    m.Dynamic = o.CogDynamic;
    m.PlanetMode = o.PlanetMode;
    m.NormalizeOutliers = o.Quality.NormalizeOutliers;
    thread_local TImgWord binned;  // only surface tracking keeps the binned frame
    const THistogramFigures h =
        frame.AsBytes ? MeasureCentreOf(frame.Bytes, m, binned) : MeasureCentreOf(widened, m, binned);
    r.BlackFrame = h.BlackFrame;
    StoreFigure(r.MaxLevel, h.MaxLevel);
    r.PeakLevel = h.PeakLevel;
    r.BackgroundLevel = h.BackgroundLevel;
    StoreFigure(r.MeanBright, h.MeanBright);
    StoreFigure(r.CentreX, h.CentreX);
    StoreFigure(r.CentreY, h.CentreY);
    r.DiscArea = h.DiscArea;
    r.ObjectArea = h.ObjectArea;
    r.EdgesTouched = h.EdgesTouched;
    r.CentreOfGravity = true;
    if (a.ProcessingRunning) r.CentreMeasured = true;
    measured = true;
    // Tracking is all a surface job asks of the frame: its crop is cut once the shifts are known.
    if (trackSurface) {
      return TrackSurfaceFrame(*a.Surface, frames, f, binned, widened, h.BlackFrame, request.SearchRadius);
    }
  }
  // Choose the centre.
  if (measured && request.EvenCentre) {
    const int32_t ex = RoundHalfEven(r.CentreX), ey = RoundHalfEven(r.CentreY);
    if (ex % 2 != 0) StoreFigure(r.CentreX, ex + 1);
    if (ey % 2 != 0) StoreFigure(r.CentreY, ey + 1);
  }
  const bool singleFrame = frames.FrameCount == 1;
  if (o.SurfaceMode || o.DeepSkyMode || singleFrame) {
    r.CentreOfGravity = false;
    StoreFigure(r.CentreX, frameWidth / 2 + r.SurfaceShiftX);
    StoreFigure(r.CentreY, frameHeight / 2 + r.SurfaceShiftY);
  }
  const int32_t cx = RoundHalfEven(r.CentreX) + frames.CropOffsetX;
  const int32_t cy = RoundHalfEven(r.CentreY) + frames.CropOffsetY;
  const TCropNormalisation normalisation{o.Quality.NormalizeBrightness, r.BackgroundLevel, r.PeakLevel};
  const bool uncut = cutNot(normalisation);
  if (uncut) {
    DropCrop(r);
  } else if (banded) {
    thread_local std::vector<uint8_t> band;  // apart from the whole frames' buffer, so neither is resized
    const int32_t rows = static_cast<int32_t>(std::max<int64_t>(1, kBandBytes / std::max(frameWidth, 1)));
    const bool pastCaches =
        int64_t{frames.OutputWidth} * frames.OutputHeight * int64_t{sizeof(uint16_t)} >= kCropPastCachesBytes;
    const bool cut = ReadOrSayWhy(a, f, problem, [&] {
      CutCropFromBands(
          cx, cy, frames.OutputWidth, frames.OutputHeight, rows, pastCaches,
          [&](int32_t first, int32_t count) {
            TByteFrame part;
            if (!a.Recording.GetFrameRowsConcurrently(f, first, count, band, part))
              throw TCorvaneError(kNoPicture);
            return part;
          },
          r.Img);
      return true;
    });
    if (!cut) {
      MarkUnreadable(a, r, problem);
      return false;
    }
  } else if (frame.AsBytes) {
    CutCropFrom(frame.Bytes, cx, cy, frames.OutputWidth, frames.OutputHeight, normalisation, r.Img);
  } else {
    CutCropFrom(widened, cx, cy, frames.OutputWidth, frames.OutputHeight, normalisation, r.Img);
  }
  r.ImgCols = frames.OutputWidth;
  r.ImgRows = frames.OutputHeight;
  {
    std::lock_guard<std::recursive_mutex> lock(RecordingLock);
    a.Analysis.MaxLevelSum += LoadFigure(r.MaxLevel);
  }

  if (request.ComputeQuality) {
    const TGradientSettings g = GradientSettingsFor(a, r);
    // A crop cut again as it was rated in this run rates the same: a later stage that asks for its
    // quality gets that rating and its artefact ratio without estimating them again, and the map
    // stays as it is (let go once a run of one pass has ranked the points).
    const TRatingKey key{.Run = frames.RatingRun,
                         .CentreX = cx,
                         .CentreY = cy,
                         .Width = frames.OutputWidth,
                         .Height = frames.OutputHeight,
                         .Gradient = g,
                         .Normalised = normalisation.Enabled,
                         .PeakLevel = normalisation.PeakLevel,
                         .Filtered = &filters != &none};
    const bool rated = !o.EdgeQuality && a.ProcessingRunning && key.Width > 0 && r.Rating == key;
    double quality = 0;
    if (rated) {
      a.Analysis.EdgeDirections = 1;
      quality = r.RatedQuality;
    } else if (!o.EdgeQuality) {
      a.Analysis.EdgeDirections = 1;
      if (!uncut) {
        quality = GradientEstimateOf(r.Img, g, r.Contrast);
      } else if (frame.AsBytes) {
        quality = GradientEstimateOf(
            UncutCropOf(frame.Bytes, cx, cy, frames.OutputWidth, frames.OutputHeight), g, r.Contrast);
      } else {
        quality = GradientEstimateOf(UncutCropOf(widened, cx, cy, frames.OutputWidth, frames.OutputHeight), g,
                                     r.Contrast);
      }
      r.Rating = a.ProcessingRunning ? key : TRatingKey{};
      r.RatedQuality = quality;
    } else {
      r.Rating = TRatingKey{};
      TEdgeProfiles profiles;
      BuildEdgeProfiles(r.Img, profiles);
      TEdgeValues edges{};
      int32_t directions = 1;
      const int64_t total =
          EdgeEstimateOf(profiles, r.Img.Width, r.Img.Height, o.EdgeBoxes, edges, directions);
      a.Analysis.EdgeDirections = directions;
      r.EdgeTopLeft = edges[0], r.EdgeTop = edges[1], r.EdgeTopRight = edges[2], r.EdgeLeft = edges[3];
      r.EdgeRight = edges[4], r.EdgeBottomLeft = edges[5], r.EdgeBottom = edges[6], r.EdgeBottomRight = edges[7];
      quality = static_cast<double>(total) / directions;
      const double range = r.MeanBright - r.BackgroundLevel;
      if (o.Quality.TransparencyRecovery && o.PlanetMode) {
        quality = range >= 1 ? quality / range : quality / 255;
      } else {
        quality /= 255;
      }
      EdgeRowColumnSumsOf(r.Img, g, r.Contrast);
    }
    StoreFigure(r.Quality, quality);
    if (o.MarkArtefacts && !rated) r.ArtefactRatio = ArtefactRatioOf(r.Contrast);
    const bool duplicate = (f >= 1 && IsDuplicate(frames, f, f - 1)) ||
                           (f < frames.FrameCount - 1 && IsDuplicate(frames, f, f + 1));
    r.Duplicate = duplicate;
  }
  if (uncut) return true;
  r.CropWidth = frames.OutputWidth;
  r.CropHeight = frames.OutputHeight;
  r.CropOffX = frames.CropOffsetX;
  r.CropOffY = frames.CropOffsetY;
  return true;
}

bool TFrameCropBuilder::BuildCrop(int32_t frame, const TCropRequest& request) const {
  return AnalyseFrame(analysis_, frame,
                      TAnalyseRequest{.EvenCentre = request.EvenCentre,
                                      .SkipPreFilters = request.Force,
                                      .ComputeQuality = request.ComputeQuality});
}

void ComputeQualityParameters(int32_t gradientScaleSetting, int32_t colourMode, TAnalysisState& analysis) {
  analysis.GradientScale = EffectiveGradientScale(gradientScaleSetting, colourMode);
  analysis.MapStep = MapStepFor(analysis.GradientScale);
}

void ResetAnalysisSums(TAnalysisState& analysis) { analysis.MaxLevelSum = 0; }

namespace {

class TBufferingAnalysisJob final : public TThreadJob {
 public:
  TBufferingAnalysisJob(const TFrameAnalysis& analysis, TPoolShared& pool) : analysis_(analysis), pool_(pool) {}
  void Execute() override {
    RunQueueLoop(
        pool_.FrameQueue, pool_, TProgressReport::StoreItem, false, [this] { return KeepRunning(); },
        [this](int32_t f) {
          const TCropRelease release{.Force = !analysis_.Frames.AnalysisKeepsCrops};
          AnalyseFrame(analysis_, f,
                       TAnalyseRequest{.ForceMeasure = f == 0,
                                       .ComputeQuality = true,
                                       .CropKept = !ReleaseDropsCrop(analysis_.Frames, release)});
          ReleaseFrameCrop(analysis_.Frames, f, release);
        });
  }

 private:
  const TFrameAnalysis& analysis_;
  TPoolShared& pool_;
};

}  // namespace

void RunBufferingAnalysis(const TFrameAnalysis& analysis, TPoolShared& pool, int32_t threadCount,
                          TStageReport& report) {
  const TFrames& frames = analysis.Frames;
  BuildFrameQueue(pool.FrameQueue, frames.FrameEnabled, frames.SortedFrames);
  RunPoolStage(
      pool, threadCount, 0, [&](TStaticThreadPool& p) { p.AddJob<TBufferingAnalysisJob>(analysis, pool); }, report);
}

void NormaliseEdgeDirections(TFrames& frames, const TAnalysisState& analysis, const std::array<bool, 8>& enabled) {
  const int32_t n = frames.FrameCount;
  if (n <= 0) return;
  double mean[8] = {};
  auto fields = [](const TFrameInformation& r) {
    return std::array<int32_t, 8>{r.EdgeTopLeft, r.EdgeTop,        r.EdgeTopRight, r.EdgeLeft,
                                  r.EdgeRight,   r.EdgeBottomLeft, r.EdgeBottom,   r.EdgeBottomRight};
  };
  for (int32_t f = 0; f < n; ++f) {
    const auto e = fields(frames.FrameInformation[f]);
    for (int k = 0; k < 8; ++k) mean[k] += e[k];
  }
  double average = 0;
  for (double& m : mean) {
    m /= n;
    average += m / 8;
  }
  for (int32_t f = 0; f < n; ++f) {
    TFrameInformation& r = frames.FrameInformation[f];
    const auto e = fields(r);
    double total = 0;
    for (int k = 0; k < 8; ++k) {
      if (enabled[k] && mean[k] > 0) total += average / mean[k] * e[k];
    }
    r.Quality = r.MaxLevel > 0 ? total * 40 / r.MaxLevel / analysis.EdgeDirections : 0;
  }
}

void FinishAnalysisSums(TFrames& frames, TAnalysisState& analysis, const TFrameAnalysisOptions& options) {
  if (frames.FrameCount > 0) analysis.MaxLevelSum /= frames.FrameCount;
  if (options.EdgeQuality && analysis.EdgeDirections > 1) NormaliseEdgeDirections(frames, analysis, options.EdgeBoxes);
}
