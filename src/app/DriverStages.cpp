// SPDX-License-Identifier: GPL-3.0-or-later
// The stages that exist in this build, each given its inputs from the run state.
#include "app/DriverStages.h"

#include "analysis/RankingStages.h"
#include "app/Log.h"
#include "stacking/APGridStage.h"
#include "stacking/LocalRanking.h"
#include "stacking/ReferenceFrame.h"
#include "stacking/StackFileNames.h"

#include <vector>

// Translates the run state into the inputs of each processing stage and binds the stages into one
// table. The functions ending in Of copy settings out of TProcessingState without changing it, and
// DefaultStages wraps each stage in a callable that reads the state when called. Stages that need
// frame crops first build a TAnalysisOfRun, which ties options, analysis and crop builder
// together. Results go back into Work, Outputs, Status or StarTracking of the same state, where
// later stages pick them up. The options made here also hold pointers into the state, so the state
// has to outlive them.
TFrameAnalysisOptions FrameAnalysisOptionsOf(const TProcessingState& s) {
  TFrameAnalysisOptions o;
  o.CogThreshold = s.Options.CogThreshold;
  o.CogDynamic = s.Settings.Settings.CogDynamic;
  o.PlanetMode = s.Options.PlanetMode;
  o.SurfaceMode = s.Options.SurfaceMode;
  o.DeepSkyMode = s.Options.DeepSkyMode;
  o.EdgeQuality = s.Options.EdgeQuality;
  const auto& e = s.Settings.Edge;
  // The boxes run row by row from the top left, with the centre left out. NamingOf lists the same
  // eight flags clockwise from the top, so the two lists can't be exchanged.
  o.EdgeBoxes = {e.topleft, e.top, e.topright, e.left, e.right, e.bottomleft, e.bottom, e.bottomright};
  o.MarkArtefacts = s.Settings.Settings.TurnOffMisformedFrames;
  o.Quality = s.Options.Quality;
  if (!s.Options.DeadPixels.Empty()) o.DeadPixels = &s.Options.DeadPixels;
  o.Calibration = &s.Options.Calibration;
  o.AltAz = &s.Settings.AltAz;
  o.PreFilters = &s.Options.Experimental;
  o.StarDerotation = s.StarTracking.StarDerotation;
  return o;
}

// This is a snapshot by value. StabiliseSurface changes the output window and the shared size, so
// each stage builds its own context when it is called; one kept from before stabilisation would
// hold the old window.
TAPContext PointContextOf(const TProcessingState& s) {
  TAPContext c;
  c.OutputWidth = s.Work.Frames.OutputWidth;
  c.OutputHeight = s.Work.Frames.OutputHeight;
  c.SurfaceMode = s.Options.SurfaceMode;
  c.SurfaceStabilised = s.Status.SurfaceStabilised;
  c.SharedWidth = s.Work.StableWidth;
  c.SharedHeight = s.Work.StableHeight;
  return c;
}

int32_t DrizzleInEffect(const TProcessingState& s) {
  const int32_t drizzle = s.Options.Drizzle;
  // This test has to come before the list of accepted values below, which would let the 2.0
  // setting through for colour. A value that is on neither path ends as kDrizzleOff.
  if (drizzle == kResample20 && s.Work.ColourMode != kColorMono) return kDrizzleOff;
  return drizzle == kDrizzle15 || drizzle == kDrizzle30 || drizzle == kResample20 ? drizzle : kDrizzleOff;
}

// StackAllSizes passes the result of DrizzleInEffect, not the raw option: a colour recording set
// to kResample20 then arrives as kDrizzleOff and gets scale 1 instead of 2.
int32_t ScaleFactorOf(int32_t drizzle) {
  return drizzle == kDrizzle15 || drizzle == kDrizzle30 ? 3 : drizzle == kResample20 ? 2 : 1;
}

std::string OutputFolderOf(const TProcessingState& s, const std::string& recording) {
  return !s.Options.OutputFolder.empty() ? s.Options.OutputFolder : DefaultOutputFolder(recording);
}

TOutputSettings OutputSettingsOf(const TProcessingState& s) {
  TOutputSettings o;
  o.OutputFolder = OutputFolderOf(s, s.Status.CurrentFileName);
  const auto& out = s.Settings.Output;
  // The flags are tried in order, so tif wins when png is set too, and .fit is the result when
  // neither is set.
  o.Extension = out.tif ? ".tif" : out.png ? ".png" : ".fit";
  o.SaveInFolders = s.Settings.Settings.folders;
  o.SimpleFileName = s.Settings.Settings.simple_filename;
  o.SaveRaw = !s.Options.NoRawStacks;
  o.SaveSharpened = out.saveConvolved;
  o.BlendPercent = out.blendRawInConvolved;
  o.ForceRgb = !out.automatic_rgb_grayscale;
  o.Normalize = s.Settings.Settings.normalizeStack;
  o.PlanetMode = s.Options.PlanetMode;
  // The setting is a percentage and the target a fraction: 75 becomes 0.75. Dividing by 100.0
  // rather than 100 keeps the fraction even if the setting is an integer.
  o.NormalizeTarget = s.Settings.Settings.normalizeStackBrightness / 100.0;
  o.FirstFileIndex = s.Status.FirstFileIndex;
  o.CurrentFileIndex = s.Status.CurrentFileIndex;
  o.Kernel = s.Options.SharpenKernel;
  // The tag comes from the drizzle in effect, as the scale factor in StackAllSizes does, so the
  // file name agrees with the stack's real scale when the option has fallen back to off.
  o.DrizzleTag = DrizzleTagFor(DrizzleInEffect(s));
  o.RGBAlign = out.checkRGBalign;
  o.RowNoise = s.Options.Calibration.RowCorrection;
  o.ColumnNoise = s.Options.Calibration.ColumnCorrection;
  o.LineNoise = s.Options.Calibration.LineNoise;
  return o;
}

TGridSettings GridSettingsOf(const TProcessingState& s) {
  TGridSettings grid;
  grid.Size = s.Settings.Settings.MAP_AP_size;
  grid.MinBrightness = s.Settings.Settings.MAP_Background_threshold;
  grid.SurfaceMode = s.Options.SurfaceMode;
  grid.Replace = s.Settings.Settings.ReplaceAPGrid;
  // The edge rule is dropped only when CloseToEdge and PlanetMode are both set; CloseToEdge alone
  // leaves it on.
  grid.EdgeRule = !(s.Options.CloseToEdge && s.Options.PlanetMode);
  return grid;
}

namespace {

// The per-frame analysis over the run state, and the crop builder made from it. Built for one
// stage call: the options are the run's as they stand when the stage starts.
struct TAnalysisOfRun {
  // Members are initialised in the order of their declaration, not of this list. Analysis takes
  // Options and Crops takes Analysis, so the three declarations below must stay in this order.
  explicit TAnalysisOfRun(TProcessingState& s)
      : Options(FrameAnalysisOptionsOf(s)),
        Analysis{s.Recording, s.Work.Frames, s.Work.Analysis, Options, s.Status.ProcessingRunning, &s.Work.Surface},
        Crops(Analysis) {}
  TFrameAnalysisOptions Options;
  TFrameAnalysis Analysis;
  TFrameCropBuilder Crops;
};

TStackNaming NamingOf(const TProcessingState& s) {
  const auto& e = s.Settings.Edge;
  // Edge boxes in the tag's order: top, top-right, right, bottom-right, bottom, bottom-left, left, top-left.
  const std::array<bool, 8> boxes = {e.top, e.topright, e.right, e.bottomright, e.bottom, e.bottomleft, e.left,
                                     e.topleft};
  // The quality tag uses the gradient scale held in the analysis work data, not the one in the
  // settings, so the analysis parameters must be in place before a name is made.
  return TStackNaming{s.Options.OutputPrefix, s.Status.CurrentFileName,
                      QualityTag(s.Options.EdgeQuality, s.Work.Analysis.GradientScale, boxes)};
}

void BuildReference(TStageRun& run) {
  TProcessingState& s = run.State;
  const TAnalysisOfRun analysis(s);
  TReferenceOptions o;
  o.FrameCount = s.Options.ReferenceFrames;
  o.SearchRadius = s.Options.SearchRadius;
  o.NoQuality = s.Options.NoQuality;
  o.LastStackIsReference = s.Options.LastStackIsReference;
  // The scale is that of the stack held in Outputs. The present drizzle setting may differ from
  // it, so ScaleFactorOf is not used here.
  o.LastStackScaleFactor = s.Outputs.ScaleFactor;
  o.DeepSkyMode = s.Options.DeepSkyMode;
  o.ColourMode = s.Work.ColourMode;
  o.ThreadCount = s.Options.ThreadCount;
  o.Area = PointContextOf(s);
  o.SavePath = ReferenceFramePath();
  BuildReferenceFrame(TReferenceWork{s.Work.Frames, analysis.Crops, s.Work.Points, s.Work.ReferenceStack,
                                     s.Outputs.OutputStack, s.Pool},
                      o, run.Report);
}

// "Surface Image Stabilization": the anchor tracked through every frame, once more with the wider
// search when frames were lost, then the output sized and centred on the spread of the shifts.
void StabiliseSurface(TStageRun& run) {
  // Tracking writes a shift for each frame; the range of those shifts then decides the shared
  // area, the crop offset and the output window. A run that is stopped during either tracking pass
  // returns before any of these is set.
  TProcessingState& s = run.State;
  TFrames& frames = s.Work.Frames;
  TAnalysisOfRun analysis(s);
  const int32_t width = s.Recording.GetWidth(), height = s.Recording.GetHeight();
  PrepareSurfaceReference(analysis.Analysis);
  // The radius is a function so that it is read again at each call: the first pass gets 10, and
  // the retry gets 20 because ImprovedTracking has been set in between.
  const auto radius = [&] { return s.Options.ImprovedTracking ? 20 : 10; };
  int32_t lost = RunSurfaceTracking(analysis.Analysis, s.Pool, s.Options.ThreadCount, radius(), run.Report);
  if (!run.Report.Running()) return;
  // There is one retry at most, and none when the first pass already used the wider radius.
  if (!s.Options.ImprovedTracking && lost > 0) {
    run.Report.Log("Retrying with improved tracking. Tracking was lost " + std::to_string(lost) + " times", false);
    run.Report.StepNote(TStageStep::Surface, TStepNote::Retry);
    // This changes the run's own options, not a copy, and nothing in this function sets it back.
    s.Options.ImprovedTracking = true;
    FreeFrameWorkArrays(frames);
    frames.CropOffsetX = frames.CropOffsetY = 0;
    // Integer division rounds down to a multiple of 8: a width of 1290 gives 161 blocks, so 1288.
    // The window goes back to the whole recording before the reference is prepared and tracking
    // starts again.
    frames.OutputWidth = width / 8 * 8;
    frames.OutputHeight = height / 8 * 8;
    run.Report.BeginStep(TStageStep::Surface);  // timed afresh
    run.Report.Progress(0);                     // and counted afresh
    PrepareSurfaceReference(analysis.Analysis);
    lost = RunSurfaceTracking(analysis.Analysis, s.Pool, s.Options.ThreadCount, radius(), run.Report);
    if (!run.Report.Running()) return;
  }
  std::vector<double> xs, ys;
  for (int32_t f = 0; f < frames.FrameCount; ++f) {
    xs.push_back(frames.FrameInformation[f].SurfaceShiftX);
    ys.push_back(frames.FrameInformation[f].SurfaceShiftY);
  }
  // The range is taken after the last pass, so shifts from a first pass that was repeated do not
  // widen it.
  s.Work.ShiftRange = ShiftRangeOf(xs, ys);
  const TSurfaceSize size = SurfaceSizeOf(s.Work.ShiftRange, width, height);
  s.Work.StableWidth = size.StableWidth;
  s.Work.StableHeight = size.StableHeight;
  frames.CropOffsetX = size.CropOffsetX;
  frames.CropOffsetY = size.CropOffsetY;
  const TTrackPositions positions = SurfaceOutputPositions(s.Work.ShiftRange, width, height, s.Options.SurfaceExpand);
  // The positions count blocks of 8 pixels: 80 blocks make 640. The lower limit of one block keeps
  // the output at least 8 pixels wide and high when the computed size is zero or negative.
  frames.OutputWidth = 8 * std::max(1, positions.Width);
  frames.OutputHeight = 8 * std::max(1, positions.Height);
  // The frames' crops were cut for the old window: they are cut again for the new one.
  FreeFrameWorkArrays(frames);
  // After a retry this is the second pass's count, so the warning stays away when the wider search
  // lost nothing.
  if (lost > 0) {
    run.Report.Log("Check alignment anchor, tracking was lost " + std::to_string(lost) + " times", false);
    run.Report.StepNote(TStageStep::Surface, TStepNote::CheckAnchor);
  }
}

void StackAllSizes(TStageRun& run) {
  TProcessingState& s = run.State;
  const TAnalysisOfRun analysis(s);
  TMapOptions o;
  o.ColourMode = s.Work.ColourMode;
  o.ScaleFactor = ScaleFactorOf(DrizzleInEffect(s));
  o.RefineSuperPixel = s.Settings.Settings.RefineSuperPixel;
  o.SearchRadius = s.Options.SearchRadius;
  o.LocalQuality = s.Options.LocalQuality;
  o.EdgeQuality = s.Options.EdgeQuality;
  o.CompensatePixelShift = s.Options.CompensatePixelShift;
  o.SigmaClipping = s.Options.SigmaClipping;
  o.UseNearest = s.Options.UseNearest;
  o.UltraSmooth = s.Work.UltraSmoothInEffect;
  o.ThreadCount = s.Options.ThreadCount;
  // Unless another recording of the queue follows, whose crops then reuse their memory as it is.
  o.DropCropsAfterStacking = s.Options.OnePass && run.Entry + 1 >= s.Recording.GetRecordingCount();
  // The plan and the UltraSmooth value come from Work, where the run has settled them, while most
  // other switches come straight from Options.
  o.Plan = s.Work.StackPlan;
  o.Output = OutputSettingsOf(s);
  o.Naming = NamingOf(s);
  o.Provenance = RecordingProvenance(s.Recording, s.Status.CurrentFileName, "Corvane " + VersionString());
  // Full colour frames are calibrated in the frame cache as they are read: dark, flat, row, column.
  const TCalibrationState& calibration = s.Options.Calibration;
  TMapWork work{s.Recording, s.Work.Frames, analysis.Crops, s.Work.Points, s.Pool, s.Outputs};
  // The callback refers to the calibration in the run state instead of copying it. It calibrates
  // the frame it is given in place.
  work.Calibration = [&calibration](TImgWordRGB& frame) { CalibrateCachedColourFrame(frame, calibration); };
  RunMapStage(work, o, run.Report);
}

}  // namespace

// Each callable goes to a named field, so the order of the assignments here does not set the order
// in which stages run.
TStageTable DefaultStages() {
  // The stages register here as they are built.
  TStageTable stages;
  stages.ComputeQualityParameters = [](TStageRun& r) {
    ComputeQualityParameters(r.State.Settings.Quality.gradientScale, r.State.Work.ColourMode, r.State.Work.Analysis);
  };
  stages.ClearAlignmentPoints = [](TStageRun& r) { ClearAlignmentPoints(r.State.Work.Points); };
  stages.ResetAnalysisSums = [](TStageRun& r) { ResetAnalysisSums(r.State.Work.Analysis); };
  stages.StarTracking = [](TStageRun& r) {
    TProcessingState& s = r.State;
    // StarFirst is passed as a function, so it is read from the options when it is asked for, not
    // fixed when the call is made. The second callback is left empty.
    s.StarTracking.LastRun = TrackStars(s, {[&s] { return s.Options.StarFirst; }, {}}, r.Report);
  };
  stages.BufferingAndAnalysis = [](TStageRun& r) {
    const TAnalysisOfRun analysis(r.State);
    RunBufferingAnalysis(analysis.Analysis, r.State.Pool, r.State.Options.ThreadCount, r.Report);
  };
  stages.FinishAnalysisSums = [](TStageRun& r) {
    // The options are built again from the state here, since those of the buffering stage lived
    // only as long as that call.
    FinishAnalysisSums(r.State.Work.Frames, r.State.Work.Analysis, FrameAnalysisOptionsOf(r.State));
  };
  stages.MarkMisformedFrames = [](TStageRun& r) { MarkMisformedFrames(r.State.Work.Frames); };
  stages.SortFrames = [](TStageRun& r) { SortFrames(r.State.Work.Frames); };
  stages.DiscardWorstFrames = [](TStageRun& r) { DiscardWorstFrames(r.State.Work.Frames); };
  stages.PlaceAPGrid = [](TStageRun& r) {
    TProcessingState& s = r.State;
    const TAnalysisOfRun analysis(s);
    PlaceAPGridOnBestFrame(TGridWork{s.Recording, s.Work.Frames, analysis.Crops, s.Work.Points}, s.Work.ColourMode,
                           PointContextOf(s), GridSettingsOf(s), [&r] { r.Report.Poll(); });
  };
  stages.ChooseReferenceSize = [](TStageRun& r) { return AutoReferenceSize(r.State.Work.Frames, 100, 0.66); };
  stages.RankFramesLocally = [](TStageRun& r) {
    TProcessingState& s = r.State;
    RankFramesPerAP(s.Work.Frames, s.Work.Analysis, s.Work.Points, s.Pool, s.Options.ThreadCount, r.Report);
  };
  stages.BuildReferenceFrame = BuildReference;
  stages.CullAlignmentPoints = [](TStageRun& r) {
    CullAlignmentPoints(r.State.Work.Points, PointContextOf(r.State), false);
  };
  stages.ComputeStackBoxes = [](TStageRun& r) {
    ComputeStackBoxes(r.State.Work.Points, PointContextOf(r.State), r.State.Options.SmartStackRect);
  };
  stages.RunMapStage = StackAllSizes;
  stages.SurfaceStabilisation = StabiliseSurface;
  return stages;
}

// It uses the same context and grid settings as the PlaceAPGrid stage, so both follow one set of
// rules. The difference is that the caller names the frame and shift here, and no polling callback
// is passed.
int PlaceAPGridOnView(TProcessingState& s, int32_t frame, int32_t displayShift) {
  const TAnalysisOfRun analysis(s);
  return PlaceAPGridOnFrame(TGridWork{s.Recording, s.Work.Frames, analysis.Crops, s.Work.Points}, frame, displayShift,
                            s.Work.ColourMode, PointContextOf(s), GridSettingsOf(s));
}
