// SPDX-License-Identifier: GPL-3.0-or-later
// Per-frame analysis and the buffering and analysis stage.
#include "analysis/FrameAnalysis.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "analysis/FrameRanking.h"
#include "analysis/PlanetStabilisation.h"
#include "analysis/QualityEstimation.h"
#include "app/ProcessingDriver.h"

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

TGradientSettings GradientSettingsFor(const TProcessingState& s, const TFrameInformation& r) {
  TGradientSettings g;
  g.BlockSize = s.Analysis.GradientScale;
  g.MapStep = s.Analysis.MapStep;
  g.OnlyHorizontal = s.AnalysisOptions.OnlyHorizontalQuality;
  g.Diagonal = s.AnalysisOptions.DiagonalQuality;
  g.TransparencyRecovery = s.AnalysisOptions.TransparencyRecovery && s.PlanetMode;
  g.BackgroundLevel = r.BackgroundLevel;
  g.MeanBright = r.MeanBright;
  return g;
}

std::array<bool, 8> EnabledEdges(const TSettings& settings) {
  const auto& e = settings.Edge;
  return {e.topleft, e.top, e.topright, e.left, e.right, e.bottomleft, e.bottom, e.bottomright};
}

}  // namespace

bool AnalyseFrame(TProcessingState& s, int32_t f, int32_t threshold, bool forceMeasure, bool evenCentre,
                  bool /*skipPreFilters: no pre-filters are built in yet*/, bool computeQuality) {
  TFrames& frames = s.Frames;
  if (f < 0 || f >= frames.FrameCount) return false;
  TFrameInformation& r = frames.FrameInformation[f];
  // Each job keeps its own frame buffer, reused from frame to frame.
  thread_local TImgWord frame;
  // Takes RecordingLock itself, and only as long as the reader needs it.
  if (!s.Recording.GetFrameConcurrently(f, frame)) SetImgWordSize(frame, 200, 200, true);

  // Measure once per run (always when forced or outside a run).
  bool measured = false;
  if (forceMeasure || !s.ProcessingRunning || !r.CentreMeasured) {
    TMeasureSettings m;
    m.Threshold = threshold;
    m.Dynamic = s.Settings.Settings.CogDynamic;
    m.PlanetMode = s.PlanetMode;
    m.NormalizeOutliers = s.AnalysisOptions.NormalizeOutliers;
    thread_local TImgWord binned;  // only surface tracking keeps the binned frame
    const THistogramFigures h = MeasureCentreOf(frame, m, binned);
    r.BlackFrame = h.BlackFrame;
    StoreFigure(r.MaxLevel, h.MaxLevel);
    r.PeakLevel = h.PeakLevel;
    r.BackgroundLevel = h.BackgroundLevel;
    StoreFigure(r.MeanBright, h.MeanBright);
    StoreFigure(r.CentreX, h.CentreX);
    StoreFigure(r.CentreY, h.CentreY);
    if (s.ProcessingRunning) r.CentreMeasured = true;
    measured = true;
  }
  // Choose the centre.
  if (measured && evenCentre) {
    const int32_t ex = RoundHalfEven(r.CentreX), ey = RoundHalfEven(r.CentreY);
    if (ex % 2 != 0) StoreFigure(r.CentreX, ex + 1);
    if (ey % 2 != 0) StoreFigure(r.CentreY, ey + 1);
  }
  const bool singleFrame = frames.FrameCount == 1;
  if (s.SurfaceMode || s.DeepSkyMode || singleFrame) {
    StoreFigure(r.CentreX, frame.Width / 2 + r.SurfaceShiftX);
    StoreFigure(r.CentreY, frame.Height / 2 + r.SurfaceShiftY);
  }
  const int32_t cx = RoundHalfEven(r.CentreX) + frames.CropOffsetX;
  const int32_t cy = RoundHalfEven(r.CentreY) + frames.CropOffsetY;
  const TCropNormalisation normalisation{s.AnalysisOptions.NormalizeBrightness, r.BackgroundLevel, r.PeakLevel};
  CutCropFrom(frame, cx, cy, frames.OutputWidth, frames.OutputHeight, normalisation, r.Img);
  r.ImgCols = frames.OutputWidth;
  r.ImgRows = frames.OutputHeight;
  {
    std::lock_guard<std::recursive_mutex> lock(RecordingLock);
    s.Analysis.MaxLevelSum += LoadFigure(r.MaxLevel);
  }

  if (computeQuality) {
    const TGradientSettings g = GradientSettingsFor(s, r);
    double quality = 0;
    if (!s.EdgeQuality) {
      s.Analysis.EdgeDirections = 1;
      quality = GradientEstimateOf(r.Img, g, r.Contrast);
    } else {
      TEdgeProfiles profiles;
      BuildEdgeProfiles(r.Img, profiles);
      TEdgeValues edges{};
      int32_t directions = 1;
      const int64_t total =
          EdgeEstimateOf(profiles, r.Img.Width, r.Img.Height, EnabledEdges(s.Settings), edges, directions);
      s.Analysis.EdgeDirections = directions;
      r.EdgeTopLeft = edges[0], r.EdgeTop = edges[1], r.EdgeTopRight = edges[2], r.EdgeLeft = edges[3];
      r.EdgeRight = edges[4], r.EdgeBottomLeft = edges[5], r.EdgeBottom = edges[6], r.EdgeBottomRight = edges[7];
      quality = static_cast<double>(total) / directions;
      const double range = r.MeanBright - r.BackgroundLevel;
      if (s.AnalysisOptions.TransparencyRecovery && s.PlanetMode) {
        quality = range >= 1 ? quality / range : quality / 255;
      } else {
        quality /= 255;
      }
      EdgeRowColumnSumsOf(r.Img, g, r.Contrast);
    }
    StoreFigure(r.Quality, quality);
    if (s.Settings.Settings.TurnOffMisformedFrames) r.ArtefactRatio = ArtefactRatioOf(r.Contrast);
    const bool duplicate = (f >= 1 && IsDuplicate(frames, f, f - 1)) ||
                           (f < frames.FrameCount - 1 && IsDuplicate(frames, f, f + 1));
    r.Duplicate = duplicate;
  }
  r.CropWidth = frames.OutputWidth;
  r.CropHeight = frames.OutputHeight;
  r.CropOffX = frames.CropOffsetX;
  r.CropOffY = frames.CropOffsetY;
  return true;
}

void InstallFrameAnalysis(TProcessingState& state) {
  state.Frames.AnalyseFrame = [&state](TFrames&, int32_t frame, const TCropRequest& request) {
    return AnalyseFrame(state, frame, state.CogThreshold, false, request.EvenCentre, request.Force,
                        request.ComputeQuality);
  };
}

void ComputeQualityParameters(TStageContext& context) {
  TProcessingState& s = context.State;
  s.Analysis.GradientScale = EffectiveGradientScale(s.Settings.Quality.gradientScale, s.ColourMode);
  s.Analysis.MapStep = MapStepFor(s.Analysis.GradientScale);
}

void ResetAnalysisSums(TStageContext& context) { context.State.Analysis.MaxLevelSum = 0; }

namespace {

class TBufferingAnalysisJob final : public TThreadJob {
 public:
  explicit TBufferingAnalysisJob(TProcessingState& state) : state_(state) {}
  void Execute() override {
    TProcessingState& s = state_;
    RunQueueLoop(s.Pool.FrameQueue, s.Pool, TProgressReport::StoreItem, false, [this] { return KeepRunning(); },
                 [&s](int32_t f) {
                   AnalyseFrame(s, f, s.CogThreshold, f == 0, false, false, true);
                   ReleaseFrameCrop(s.Frames, f, false, false);
                 });
  }

 private:
  TProcessingState& state_;
};

}  // namespace

void RunBufferingAnalysis(TStageContext& context) {
  TProcessingState& s = context.State;
  BuildFrameQueue(s.Pool.FrameQueue, s.Frames.FrameEnabled, s.Frames.SortedFrames, 0, false, true);
  RunPoolStage(
      s.Pool, s.ThreadCount, 0, [&s](TStaticThreadPool& pool) { pool.AddJob<TBufferingAnalysisJob>(s); },
      context.Wait);
}

void NormaliseEdgeDirections(TProcessingState& s) {
  TFrames& frames = s.Frames;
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
  const std::array<bool, 8> enabled = EnabledEdges(s.Settings);
  for (int32_t f = 0; f < n; ++f) {
    TFrameInformation& r = frames.FrameInformation[f];
    const auto e = fields(r);
    double total = 0;
    for (int k = 0; k < 8; ++k) {
      if (enabled[k] && mean[k] > 0) total += average / mean[k] * e[k];
    }
    r.Quality = r.MaxLevel > 0 ? total * 40 / r.MaxLevel / s.Analysis.EdgeDirections : 0;
  }
}

void FinishAnalysisSums(TStageContext& context) {
  TProcessingState& s = context.State;
  if (s.Frames.FrameCount > 0) s.Analysis.MaxLevelSum /= s.Frames.FrameCount;
  if (s.EdgeQuality && s.Analysis.EdgeDirections > 1) NormaliseEdgeDirections(s);
}
