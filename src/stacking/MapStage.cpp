// SPDX-License-Identifier: GPL-3.0-or-later
// Multi-point alignment, stacking passes, sharpness maps and recombination.
#include "stacking/MapStage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>

#include "analysis/ShiftEstimation.h"
#include "app/Log.h"
#include "app/MemoryFigures.h"
#include "app/ProcessingDriver.h"
#include "app/StatusTexts.h"
#include "stacking/Recombination.h"
#include "stacking/StackFileNames.h"
#include "stacking/StackOutput.h"
#include "stacking/StackingKernels.h"

// ---------------------------------------------------------------- stacking lists

void TStackingPositions::Build(const TProcessingState& s) {
  const TFrames& frames = s.Frames;
  frames_ = static_cast<std::size_t>(std::max(frames.FrameCount, 0));
  const int32_t points = s.Points.APCount;
  local_ = s.LocalQuality && !s.EdgeQuality;
  auto enabled = [&](int32_t f) { return f >= 0 && f < frames.FrameCount && frames.FrameEnabled[f]; };
  // Walking each list backwards leaves every frame's first position.
  if (!local_) {
    positions_.assign(frames_, -1);
    for (int32_t k = static_cast<int32_t>(frames.SortedFrames.size()) - 1; k >= 0; --k) {
      if (enabled(frames.SortedFrames[k])) positions_[frames.SortedFrames[k]] = k;
    }
    return;
  }
  positions_.assign((static_cast<std::size_t>(points) + 1) * frames_, -1);
  for (int32_t slot = 1; slot <= points; ++slot) {
    int32_t* row = &positions_[static_cast<std::size_t>(slot) * frames_];
    const std::vector<TRankedFrame>& ranking = s.Points.APs[slot].Ranking;
    for (int32_t k = static_cast<int32_t>(ranking.size()) - 1; k >= 0; --k) {
      if (enabled(ranking[k].Frame)) row[ranking[k].Frame] = k;
    }
  }
}

int32_t TStackingPositions::FrameAt(const TProcessingState& s, int32_t slot, int32_t k) const {
  if (local_) {
    const std::vector<TRankedFrame>& ranking = s.Points.APs[slot].Ranking;
    return k < static_cast<int32_t>(ranking.size()) ? ranking[k].Frame : -1;
  }
  return k < static_cast<int32_t>(s.Frames.SortedFrames.size()) ? s.Frames.SortedFrames[k] : -1;
}

namespace {

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point start) {
  return std::chrono::duration<double>(TClock::now() - start).count();
}

// Icon and time label of a stage of this multi-stage run.
void StageDone(TMainWindowControls& w, int icon, TClock::time_point start, bool running) {
  w.StageTimeLabel(icon).SetCaption(StageTimeLabel(SecondsSince(start), !running));
  w.StageIcon(icon).SetState(running ? kStageFinished : kStageStopped);
}

// ---------------------------------------------------------------- alignment

class TMAPAlignThreadJob final : public TThreadJob {
 public:
  TMAPAlignThreadJob(TProcessingState& state, const TStackingPositions& positions, std::vector<std::mutex>& locks,
                     int32_t nMax, bool refine, int32_t radius)
      : s_(state), positions_(positions), locks_(locks), nMax_(nMax), refine_(refine), radius_(radius) {}

  void Execute() override {
    RunQueueLoop(s_.Pool.FrameQueue, s_.Pool, TProgressReport::CountUp, false, [this] { return KeepRunning(); },
                 [this](int32_t f) { AlignFrame(f); });
  }

 private:
  void AlignFrame(int32_t f) {
    TFrames& frames = s_.Frames;
    TFrameInformation& r = frames.FrameInformation[f];
    const TFrameInformation& reference = frames.FrameInformation[frames.FrameCount];
    bool fetched = false;
    for (int32_t i = 1; i <= s_.Points.APCount; ++i) {
      const int32_t k = positions_.Of(i, f);
      if (k < 0 || k > nMax_) continue;
      if (!fetched) {
        EnsureFrameCrop(frames, f, false, true, false);
        MakeSquare(r.Img, r.Square);
        // Every point's costs need the frame's brightness over shifted boxes: sum it up once.
        BuildSummedArea(r.Square, squareSums_);
        if (refine_) BuildSummedArea(r.Img, frameSums_);
        fetched = true;
      }
      TAlignmentPoint& p = s_.Points.APs[i];
      TShiftInputs inputs{p.Box, &r.Square, &frames.ReferenceSquare, &r.Img, &reference.Img, frames.OutputWidth,
                          frames.OutputHeight};
      inputs.SquareSums = &squareSums_;
      inputs.FrameSums = refine_ ? &frameSums_ : nullptr;
      const TShiftResult shift = EstimateShift(inputs, refine_, radius_);
      TAPShift& out = p.Shifts[f];  // each frame is aligned by one job only
      out.Status = shift.Status;
      out.X = shift.Status == -3 ? 0 : shift.X;
      out.Y = shift.Status == -3 ? 0 : shift.Y;
      if (shift.Status != -3) {
        std::lock_guard<std::mutex> lock(locks_[i]);
        p.RankShiftX[k] = static_cast<float>(out.X);
        p.RankShiftY[k] = static_cast<float>(out.Y);
      }
      if (!s_.ProcessingRunning) break;
    }
    DropSquare(r.Square);
    if (fetched) ReleaseFrameCrop(frames, f, false, false);
  }

  TProcessingState& s_;
  const TStackingPositions& positions_;
  std::vector<std::mutex>& locks_;
  int32_t nMax_;
  bool refine_;
  int32_t radius_;
  TSummedArea squareSums_, frameSums_;  // of the frame being aligned, reused from frame to frame
};

}  // namespace

void AlignAllPoints(TStageContext& context, const TStackingPositions& positions, int32_t nMax, bool refine,
                    int32_t radius) {
  TProcessingState& s = context.State;
  TMainWindowControls& w = context.Controls.Main;
  const auto start = TClock::now();
  std::vector<std::mutex> locks(static_cast<std::size_t>(s.Points.APCount) + 1);
  BuildFrameQueue(s.Pool.FrameQueue, s.Frames.FrameEnabled, s.Frames.SortedFrames, 0, false, true);
  w.progressBarCurrentFile.SetRange(0, std::max(1, s.Pool.FrameQueue.Count));
  TStageWait wait = context.Wait;
  RunPoolStage(
      s.Pool, s.ThreadCount, 0,
      [&](TStaticThreadPool& pool) { pool.AddJob<TMAPAlignThreadJob>(s, positions, locks, nMax, refine, radius); },
      wait);
  // The jobs hold the locks until they end; a cancelled stage waits for them here.
  s.Pool.EndActivePool();
  StageDone(w, 4, start, s.ProcessingRunning);
}

namespace {

// ---------------------------------------------------------------- stacking

struct TPair {
  int32_t Frame;
  int32_t Slot;
};

// A point's pairs within one block of frames, taken by one job at a time.
struct TPairRun {
  std::size_t Begin, End;  // into Pairs
};

// The work of one pass: pairs in blocks of frames, per-frame and per-point locks, and the colour
// frames the RGB kernel reads, held from a frame's first pair to its last.
struct TPassWork {
  std::vector<TPair> Pairs;
  std::vector<TPairRun> Runs;
  std::size_t Next = 0;  // next run, under RecordingLock
  std::vector<int32_t> Done, Total;
  std::vector<std::mutex> FrameLocks, PointLocks;
  std::vector<std::unique_ptr<TImgWordRGB>> ColourFrames;
  std::mutex LowMemoryLock;
  float Threshold = 0;
};

class TMAPStackThreadJob2 final : public TThreadJob {
 public:
  TMAPStackThreadJob2(TProcessingState& state, TPassWork& work) : s_(state), w_(work) {}

  void Execute() override {
    for (;;) {
      TPairRun run;
      {
        std::lock_guard<std::recursive_mutex> lock(RecordingLock);
        if (!s_.ProcessingRunning || w_.Next >= w_.Runs.size() || !KeepRunning()) return;
        run = w_.Runs[w_.Next++];
      }
      for (std::size_t k = run.Begin; k < run.End; ++k) {
        StackPair(w_.Pairs[k].Frame, w_.Pairs[k].Slot);
        s_.Pool.ProgressCounter.fetch_add(1);
      }
    }
  }

 private:
  void StackPair(int32_t f, int32_t i) {
    TFrames& frames = s_.Frames;
    TAlignmentPoint& p = s_.Points.APs[i];
    const int32_t F = s_.ScaleFactor;
    {
      std::lock_guard<std::mutex> lock(w_.PointLocks[i]);
      if (!p.StackAllocated) {
        const int32_t w = (p.StackBox.Right - p.StackBox.Left + 1) * F;
        const int32_t h = (p.StackBox.Bottom - p.StackBox.Top + 1) * F;
        AllocateStack(p.Stack, w, h, frames.CropOffsetX, frames.CropOffsetY, s_.ColourMode, false,
                      s_.SigmaClipping > 0);
        p.Mask.Reshape(h, w);
        p.Mask.Fill(0.0f);
        SetSharpnessMapSize(p.SharpnessMap, w, h);
        {
          std::lock_guard<std::mutex> low(w_.LowMemoryLock);
          if (frames.BufferingMode == 1 && LowOnMemory(250)) {
            frames.LowMemory = true;
            ReleaseFrameBuffers(frames, false, -1, false);
          }
        }
        p.StackAllocated = true;
      }
    }
    const TFrameInformation& r = frames.FrameInformation[f];
    const bool filtered = r.VerticalBlurDone || r.HorizontalBlurDone;
    {
      std::lock_guard<std::mutex> lock(w_.FrameLocks[f]);
      if (!s_.ProcessingRunning) return;
      EnsureFrameCrop(frames, f, false, false, filtered);
      if (s_.ColourMode == kColorRGB && !w_.ColourFrames[f]) {
        auto rgb = std::make_unique<TImgWordRGB>();
        std::lock_guard<std::recursive_mutex> read(RecordingLock);
        if (s_.Recording.GetFrameRGB(f, *rgb, false)) w_.ColourFrames[f] = std::move(rgb);
      }
    }
    {
      std::lock_guard<std::mutex> lock(w_.PointLocks[i]);
      if (!s_.ProcessingRunning) return;
      const TStackingOrder order{&frames.FrameEnabled, &frames.SortedFrames, s_.LocalQuality, s_.EdgeQuality,
                                 s_.CompensatePixelShift};
      const TShiftXY shift = GetAPShift(s_.Points, order, i, f, TShiftXY{r.GlobalShiftX, r.GlobalShiftY});
      if (s_.ColourMode == kColorRGB) {
        if (w_.ColourFrames[f]) {
          const TCropPlacement placement{static_cast<int32_t>(std::nearbyint(r.CentreX)),
                                         static_cast<int32_t>(std::nearbyint(r.CentreY)), frames.CropOffsetX,
                                         frames.CropOffsetY, frames.OutputWidth, frames.OutputHeight};
          StackRGB(p.Stack, p.StackBox, *w_.ColourFrames[f], placement, shift.X, shift.Y, F);
        }
      } else {
        StackMono(p.Stack, p.StackBox, r.Img, shift.X, shift.Y, w_.Threshold);
      }
    }
    {
      std::lock_guard<std::mutex> lock(w_.FrameLocks[f]);
      if (++w_.Done[f] == w_.Total[f]) {
        ReleaseFrameCrop(frames, f, filtered, false);
        w_.ColourFrames[f].reset();
      }
    }
  }

  TProcessingState& s_;
  TPassWork& w_;
};

void StackPass(TStageContext& context, const TStackingPositions& positions, int32_t frames, float threshold) {
  TProcessingState& s = context.State;
  const int32_t n = s.Frames.FrameCount;
  TPassWork work;
  work.Threshold = threshold;
  work.Done.assign(static_cast<std::size_t>(n), 0);
  work.Total.assign(static_cast<std::size_t>(n), 0);
  work.FrameLocks = std::vector<std::mutex>(static_cast<std::size_t>(n));
  work.PointLocks = std::vector<std::mutex>(static_cast<std::size_t>(s.Points.APCount) + 1);
  work.ColourFrames.resize(static_cast<std::size_t>(n));
  // Frames go in order, a block at a time, and within a block one point after the other: a
  // point's stack then stays in the processor's cache for the block's frames instead of every
  // frame touching every stack.
  constexpr int32_t kBlock = 16;
  for (int32_t first = 0; first < n; first += kBlock) {
    const int32_t last = std::min(first + kBlock, n);
    for (int32_t i = 1; i <= s.Points.APCount; ++i) {
      const std::size_t begin = work.Pairs.size();
      for (int32_t f = first; f < last; ++f) {
        const int32_t k = positions.Of(i, f);
        if (k >= 0 && k <= frames - 1) {
          work.Pairs.push_back(TPair{f, i});
          ++work.Total[f];
        }
      }
      if (work.Pairs.size() > begin) work.Runs.push_back(TPairRun{begin, work.Pairs.size()});
    }
  }
  context.Controls.Main.progressBarCurrentFile.SetRange(0, std::max<int32_t>(1, static_cast<int32_t>(work.Pairs.size())));
  RunPoolStage(
      s.Pool, s.ThreadCount, 0, [&](TStaticThreadPool& pool) { pool.AddJob<TMAPStackThreadJob2>(s, work); },
      context.Wait);
  s.Pool.EndActivePool();  // the jobs use this pass's work: wait for them before it goes
}

// ---------------------------------------------------------------- maps and recombination

class TBuildSharpnessMapMultiJob final : public TThreadJob {
 public:
  TBuildSharpnessMapMultiJob(TProcessingState& state, const std::vector<float>& kernel)
      : s_(state), kernel_(kernel) {}
  void Execute() override {
    RunQueueLoop(s_.Pool.APQueue, s_.Pool, TProgressReport::CountUp, false, [this] { return KeepRunning(); },
                 [this](int32_t slot) {
                   TAlignmentPoint& p = s_.Points.APs[slot];
                   if (p.Stack.IsColour) DeriveMonoFromColour(p.Stack);
                   if (s_.Points.APCount > 1 && !BuildSharpnessMap(p, s_.ScaleFactor, kernel_)) {
                     WriteLog("Oops, Sharpness map can not be made for AP: " + std::to_string(slot) + " width: " +
                                  std::to_string(p.Stack.Width) + " height: " + std::to_string(p.Stack.Height),
                              false);
                   }
                 });
  }

 private:
  TProcessingState& s_;
  const std::vector<float>& kernel_;
};

void BuildSharpnessMaps(TStageContext& context, const std::vector<float>& kernel) {
  TProcessingState& s = context.State;
  BuildAPQueue(s.Pool.APQueue, s.Points.APCount);
  context.Controls.Main.progressBarCurrentFile.SetRange(0, std::max(1, s.Points.APCount));
  TStageWait wait = context.Wait;
  wait.ShowOnlyWhenGrown = true;
  RunPoolStage(
      s.Pool, s.ThreadCount, 0,
      [&](TStaticThreadPool& pool) { pool.AddJob<TBuildSharpnessMapMultiJob>(s, kernel); }, wait);
  s.Pool.EndActivePool();
}

TOutputSettings OutputSettingsOf(const TProcessingState& s) {
  TOutputSettings o;
  // By default the folder the recording lies in; for an image folder its parent, so stacks never
  // land among the images of a folder that is read again as a recording.
  std::string name = s.CurrentFileName;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  const std::size_t slash = name.find_last_of('/');
  o.OutputFolder = !s.OutputFolder.empty() ? s.OutputFolder
                   : slash == std::string::npos ? std::string(".")
                                                : name.substr(0, slash == 0 ? 1 : slash);
  const auto& out = s.Settings.Output;
  o.Extension = out.tif ? ".tif" : out.png ? ".png" : ".fit";
  o.SaveInFolders = s.Settings.Settings.folders;
  o.SimpleFileName = s.Settings.Settings.simple_filename;
  o.SaveSharpened = out.saveConvolved;
  o.BlendPercent = out.blendRawInConvolved;
  o.ForceRgb = !out.automatic_rgb_grayscale;
  o.Normalize = s.Settings.Settings.normalizeStack;
  o.PlanetMode = s.PlanetMode;
  o.NormalizeTarget = s.Settings.Settings.normalizeStackBrightness / 100.0;
  o.FirstFileIndex = s.FirstFileIndex;
  o.CurrentFileIndex = s.CurrentFileIndex;
  o.Kernel = s.SharpenKernel;
  return o;
}

std::string MethodPart(const TProcessingState& s) {
  const auto& e = s.Settings.Edge;
  // Edge boxes in the tag's order: top, top-right, right, bottom-right, bottom, bottom-left, left, top-left.
  const std::array<bool, 8> boxes = {e.top, e.topright, e.right, e.bottomright, e.bottom, e.bottomleft, e.left,
                                     e.topleft};
  return QualityTag(s.EdgeQuality, s.Analysis.GradientScale, boxes) + "_ap" + std::to_string(s.Points.APCount);
}

void RecombineAndSave(TStageContext& context, const std::string& namePart, bool nearest, int32_t maskSigma) {
  TProcessingState& s = context.State;
  TMainWindowControls& w = context.Controls.Main;
  const auto start = TClock::now();
  w.im7.SetState(kStageRunning);
  const int64_t width = static_cast<int64_t>(s.Frames.OutputWidth) * s.ScaleFactor;
  const int64_t height = static_cast<int64_t>(s.Frames.OutputHeight) * s.ScaleFactor;
  const int64_t megabytes = std::llround(width * height * 32 * 1.1 / 1048576);
  if (LowOnMemory(megabytes + 150)) {
    WriteLog("Probably not enough memory, ( expect " + std::to_string(megabytes) +
                 "MB extra) solving potential memory shortage",
             true);
    ReleaseFrameBuffers(s.Frames, true, -1, true);
    WriteLog("Let's hope enough memory was cleared?!", true);
  }
  TRecombineSettings settings;
  settings.ScaleFactor = s.ScaleFactor;
  settings.OutputWidth = s.Frames.OutputWidth;
  settings.OutputHeight = s.Frames.OutputHeight;
  settings.CropOffsetX = s.Frames.CropOffsetX;
  settings.CropOffsetY = s.Frames.CropOffsetY;
  settings.ColourMode = s.ColourMode;
  settings.Nearest = nearest;
  settings.MaskSigma = maskSigma;
  Recombine(s.Points, settings, s.OutputStack);

  std::string prefix = s.OutputPrefix;
  prefix.erase(0, prefix.find_first_not_of(' '));
  prefix.erase(prefix.find_last_not_of(' ') + 1);
  if (!prefix.empty()) prefix += "_";
  const TSaveResult saved = SaveStack(s.OutputStack, OutputSettingsOf(s), prefix, StackBaseName(s.CurrentFileName),
                                      "", namePart, MethodPart(s));
  if (!saved.RawFile.empty()) {
    s.LastStackFile = saved.RawFile;
    s.WrittenStacks.push_back(saved.RawFile);
  }
  if (!saved.SharpenedFile.empty()) s.WrittenStacks.push_back(saved.SharpenedFile);
  if (!saved.Error.empty()) {
    // A stack that could not be written is reported, never silently missing.
    ++s.StacksNotWritten;
    WriteLog("  could not write the stack: " + saved.Error, true);
    context.Controls.ShowMessageBox("Could not write the stack: " + saved.Error);
  }
  StageDone(w, 7, start, true);
}

}  // namespace

void StackAtSize(TStageContext& context, const TStackingPositions& positions, const std::string& namePart,
                 int32_t d) {
  TProcessingState& s = context.State;
  TMainWindowControls& w = context.Controls.Main;
  // Every point is stacked around its mean position over the frames of this stack.
  for (int32_t i = 1; i <= s.Points.APCount; ++i) {
    TAlignmentPoint& p = s.Points.APs[i];
    double sx = 0, sy = 0;
    int32_t count = 0;
    for (int32_t k = 0; k < d; ++k) {
      const int32_t f = positions.FrameAt(s, i, k);
      if (f < 0 || f >= s.Frames.FrameCount || !s.Frames.FrameEnabled[f] || p.Shifts[f].Status == -3) continue;
      sx += p.RankShiftX[k];
      sy += p.RankShiftY[k];
      ++count;
    }
    p.MeanShiftX = sx / std::max(count, 1);
    p.MeanShiftY = sy / std::max(count, 1);
    p.StackAllocated = false;
  }
  w.progressBarCurrentFile.SetPosition(0);
  w.im5.SetState(kStageRunning);
  if (!s.ProcessingRunning) return;
  const auto start = TClock::now();
  static const float kPasses[3][3] = {{0, -1, -1}, {0.5f, 2.0f, -1}, {0.5f, 2.0f, 1.8f}};
  const float* passes = kPasses[std::clamp(s.SigmaClipping, 0, 2)];
  for (int pass = 0; pass < 3 && passes[pass] >= 0 && s.ProcessingRunning; ++pass) {
    if (pass > 0) FinalizeAllStacks(s.Points);
    StackPass(context, positions, d, passes[pass]);
  }
  StageDone(w, 5, start, s.ProcessingRunning);
  if (!s.ProcessingRunning) return;
  w.btnCancel.SetEnabled(false);  // from here to the end of this size the work cannot be cancelled
  const auto maps = TClock::now();
  w.im6.SetState(kStageRunning);
  BuildSharpnessMaps(context, HalfGaussian(0.01, s.UltraSmoothInEffect ? 16 : 10));
  StageDone(w, 6, maps, true);
  RecombineAndSave(context, namePart, s.UseNearest, s.UltraSmoothInEffect ? 8 : 3);
}

void RunMapStage(TStageContext& context) {
  TProcessingState& s = context.State;
  TMainWindowControls& w = context.Controls.Main;
  TFrames& frames = s.Frames;
  // Kernels not built yet are refused rather than imitated.
  if (!s.DrizzleOff || (s.ColourMode >= kColorRGGB && s.ColourMode <= kColorBGGR)) {
    context.Controls.ShowMessageBox(
        "Drizzle, resampling and raw Bayer stacking are not available yet; choose no drizzle and a gray or RGB "
        "colour mode.");
    for (int icon = 4; icon <= 7; ++icon) w.StageIcon(icon).SetState(kStageStopped);
    ++s.StacksNotWritten;
    return;
  }
  s.ScaleFactor = 1;
  const bool refine = s.Settings.Settings.RefineSuperPixel && (s.ColourMode == kColorMono || s.ColourMode == kColorRGB);
  const int32_t radius = std::min(s.SearchRadius, 10);
  const int32_t nMax = std::clamp(s.StackPoints.Max, 0, std::max(frames.FrameCount - 1, 0));
  w.progressBarCurrentFile.SetRange(0, std::max(1, nMax * s.Points.APCount));
  w.progressBarCurrentFile.SetPosition(0);
  for (int32_t i = 1; i <= s.Points.APCount; ++i) {
    TAlignmentPoint& p = s.Points.APs[i];
    p.Shifts.resize(static_cast<std::size_t>(frames.FrameCount));
    p.RankShiftX.resize(static_cast<std::size_t>(frames.FrameCount));
    p.RankShiftY.resize(static_cast<std::size_t>(frames.FrameCount));
  }
  if (!s.ProcessingRunning) {
    w.im4.SetState(kStageStopped);
    return;
  }
  TStackingPositions positions;
  positions.Build(s);
  w.im4.SetState(kStageRunning);
  AlignAllPoints(context, positions, nMax, refine, radius);
  if (!s.ProcessingRunning) return;

  const auto& out = s.Settings.Output;
  const int32_t frameEdits[4] = {out.atFrame1, out.atFrame2, out.atFrame3, out.atFrame4};
  const int32_t percentEdits[4] = {out.atPercentage1, out.atPercentage2, out.atPercentage3, out.atPercentage4};
  for (int j = 0; j < 8 && s.ProcessingRunning; ++j) {
    const int32_t n = j < 4 ? s.StackPoints.F[j] : s.StackPoints.P[j - 4];
    if (!(n > 0 && n < frames.FrameCount)) continue;
    const std::string namePart = j < 4 ? "CV_f" + std::to_string(frameEdits[j]) : "CV_p" + std::to_string(percentEdits[j - 4]);
    StackAtSize(context, positions, namePart, n + 1);
  }
  w.progressBarCurrentFile.ToMax();
}

namespace {

TAPContext PointContext(const TProcessingState& s) {
  TAPContext c;
  c.OutputWidth = s.Frames.OutputWidth;
  c.OutputHeight = s.Frames.OutputHeight;
  c.SurfaceMode = s.SurfaceMode;
  c.SurfaceStabilised = s.SurfaceStabilised;
  return c;
}

}  // namespace

void ClearPointWorkStage(TStageContext& context) { ClearAlignmentPoints(context.State.Points); }

void CullPointsStage(TStageContext& context) {
  CullAlignmentPoints(context.State.Points, PointContext(context.State), false);
}

void ComputeStackBoxesStage(TStageContext& context) {
  ComputeStackBoxes(context.State.Points, PointContext(context.State), context.State.SmartStackRect);
}
