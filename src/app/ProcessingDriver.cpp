// SPDX-License-Identifier: GPL-3.0-or-later
// The run over the recording queue: per-entry preparation, the stages in their fixed order,
// the progress and status displays, cancel and the restore at the end.
#include "app/ProcessingDriver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <numeric>

#include "analysis/PlanetStabilisation.h"
#include "app/DriverStages.h"
#include "app/Log.h"
#include "app/MainParameters.h"
#include "app/PointEditing.h"
#include "app/StatusTexts.h"
#include "base/CorvaneError.h"
#include "base/MemoryFigures.h"
#include "base/Messages.h"
#include "platform/Files.h"

namespace {

// Runs the queue of recordings through the analysis and stacking stages and reports how each entry
// ended. RunProcessing sets up the run and loops over the entries; ProcessEntry opens one, resets
// what belongs to the last one and calls the stages through RunStage or RunIconStage. They share
// TProcessingState, where Status.ProcessingRunning is both the mark of a run and the cancel
// request: btnCancelClick clears it, and ProcessEntry looks at it between the long stages.
// FinishRun gives the controls back, at once after a normal or cancelled run, but only on Cancel
// after an exception.
std::string EntryOfEntries(int32_t d, int32_t n) { return std::to_string(d + 1) + "/" + std::to_string(n); }

// The gauge over the recording's frames, as the surface and analysis stages count them.
void ResetFrameGauge(TGauge& gauge, int32_t frameCount) {
  gauge.Restart(std::max(0, frameCount - 1), TProgressUnit::FrameIndex);
}

}  // namespace

TProcessingDriver::TProcessingDriver(TProcessingState& state, TControls& controls, TStageTable stages)
    : state_(state), controls_(controls), stageReport_(controls, state.Status.ProcessingRunning),
      stages_(std::move(stages)) {}

// ---------------------------------------------------------------- run helpers

bool TProcessingDriver::CheckProcessingBreak() {
  // Events are handled first, since a click on Cancel reaches btnCancelClick this way and clears
  // the flag read next.
  controls_.ProcessEvents();
  return !state_.Status.ProcessingRunning;
}

void TProcessingDriver::StartProcessingFeedback() {
  // Set before SetControlsEnabled, which with alsoMenus false locks the menus only while this flag
  // is set.
  state_.Status.ProcessingRunning = true;
  SetControlsEnabled(false, false);
  controls_.Main.btnCancel.SetEnabled(true);
  controls_.Main.btnCancel.Repaint();
}

void TProcessingDriver::StopProcessingFeedback() {
  state_.Status.ProcessingRunning = false;
  // The flag is already cleared, so the menus have to be asked for explicitly.
  SetControlsEnabled(true, true);
  controls_.Main.btnCancel.SetEnabled(false);
}

void TProcessingDriver::SetControlsEnabled(bool enabled, bool alsoMenus) {
  TMainWindowControls& w = controls_.Main;
  for (TControl* control : w.ParameterControls()) control->SetEnabled(enabled);
  for (TControl* control : controls_.FrameView.ParameterControls()) control->SetEnabled(enabled);
  SetParameterGroupsEnabled(controls_, state_, enabled);
  if (alsoMenus || state_.Status.ProcessingRunning) {
    for (TControl* control : w.MenuControls()) control->SetEnabled(enabled);
  }
  const int32_t recordingFrames = state_.Recording.IsOpen() ? state_.Recording.GetFrameCount() : 0;
  w.btnAnalyze.SetEnabled(enabled && recordingFrames > 2);
  w.btnProcess.SetEnabled(enabled && state_.Work.Frames.EnabledFrameCount > 2);
  if (enabled) {
    // The surface stage's line is shown in surface mode only.
    w.im1.SetVisible(state_.Options.SurfaceMode);
    w.lblProgress_Surface_Time.SetVisible(state_.Options.SurfaceMode);
    controls_.FrameView.PanelSize.SetEnabled(!state_.Options.SurfaceMode);
  }
}

void TProcessingDriver::SetStageIcon(TStageIcon& icon, int state) {
  // Handling events here lets a Cancel arrive, so ProcessingRunning may have changed when this
  // returns.
  icon.SetState(state);
  controls_.ProcessEvents();
}

TRunControls TProcessingDriver::ReadRunControls() const {
  TRunControls c;
  c.OutputWidth = 8 * controls_.FrameView.trackWidth.Position();
  c.OutputHeight = 8 * controls_.FrameView.trackHeight.Position();
  c.CogThreshold = controls_.Main.TrackBar1.Position();
  c.ReferenceFrames = controls_.Main.trackRefCount.Position();
  c.ThreadCount = state_.Options.ThreadCount;  // udThreadCount shows it, clamped (UpdateStatusLabels)
  return c;
}

void TProcessingDriver::ApplyRunControls() {
  state_.Options.ThreadCount = run_.ThreadCount;
  state_.Options.CogThreshold = run_.CogThreshold;
  state_.Options.ReferenceFrames = run_.ReferenceFrames;
}

void TProcessingDriver::TakeOutputSize() {
  try {
    TFrameViewControls& view = controls_.FrameView;
    // During a run, the size and threshold the run started with.
    const TRunControls c = active_ ? run_ : ReadRunControls();
    if (c.OutputWidth != state_.Work.Frames.OutputWidth || c.OutputHeight != state_.Work.Frames.OutputHeight)
      view.SelectedAP = -1;
    state_.Work.Frames.OutputWidth = c.OutputWidth;
    state_.Work.Frames.OutputHeight = c.OutputHeight;
    state_.Work.SmallerOutputSide = std::min(state_.Work.Frames.OutputWidth, state_.Work.Frames.OutputHeight);
    state_.Options.CogThreshold = c.CogThreshold;
    view.ImageWidth = state_.Work.Frames.OutputWidth;
    view.ImageHeight = state_.Work.Frames.OutputHeight;
  } catch (...) {
    // A failed resize of the view leaves the previous size; the run goes on.
  }
}

void TProcessingDriver::CheckBufferingMemory() {
  TFrames& frames = state_.Work.Frames;
  if (frames.BufferingMode == kBufferingNone) return;
  const double needed = static_cast<double>(frames.OutputWidth) * frames.OutputHeight * 2.0 * 1.1 * frames.FrameCount;
  double x = (needed - static_cast<double>(MemoryUsed())) / 1048576.0 - 100.0;
  if (x < 0) x = 0;
  const int64_t megabytes = static_cast<int64_t>(std::nearbyint(x));
  if (LowOnMemory(megabytes + 250)) {
    frames.BufferingMode = kBufferingNone;
    // The reason in the same line: a run that suddenly reads every frame again is otherwise a puzzle.
    const std::string note = "switched to no buffering: only " + std::to_string(MemoryAvailable() / 1048576) +
                             " MB of memory are available, buffering the crops of " +
                             std::to_string(frames.FrameCount) + " frames asks for " +
                             std::to_string(megabytes + 250) + " MB";
    WriteLog("  " + note, true);
    controls_.ShowStatus(TStatusPlace::Notes2, note);
  }
}

void TProcessingDriver::UpdateOptionSummary() {
  TOptionSummaryInputs summary;
  summary.BufferingMode = state_.Work.Frames.BufferingMode;
  summary.DerotationActive = state_.Settings.AltAz.FieldDerotationActive;
  summary.SigmaClipping = state_.Options.SigmaClipping;
  summary.VerticalBlur = state_.Options.Experimental.VerticalBlur;
  summary.HorizontalBlur = state_.Options.Experimental.HorizontalBlur;
  const TCalibrationState& calibration = state_.Options.Calibration;
  summary.MasterDarkLoaded = calibration.DarkActive;
  summary.MasterFlatLoaded = calibration.FlatActive;
  summary.ColumnNoiseCorrection = calibration.ColumnCorrection;
  summary.RowNoiseCorrection = calibration.RowCorrection;
  summary.CorrectionStrength = calibration.LineNoise.Percentile;
  summary.ApplyNewBackground = calibration.LineNoise.FixedBackground;
  summary.BackgroundValue = calibration.LineNoise.NewBackground;
  controls_.Main.lblCores.SetCaption(OptionSummary(summary));
}

void TProcessingDriver::UpdateStatusLabels() {
  TMainWindowControls& w = controls_.Main;
  UpdateOptionSummary();
  try {
    const uint64_t used = MemoryUsed();
    const uint64_t available = MemoryAvailable();
    w.lblMemory.SetCaption(MemoryUsageLabel(used, available));
    w.lblMemory2.SetCaption(MemoryFiguresLabel(used, available));
  } catch (const std::exception&) {
    // No memory counters: the labels keep their last texts.
  }
  const int processors = std::max(1, state_.Pool.WorkerCount);
  w.udThreadCount.SetRange(1, processors);
  if (active_) {
    // The run's stages keep the count it started with; the spin edit shows it.
    w.udThreadCount.SetPosition(run_.ThreadCount);
    w.lblThreads.SetCaption(ThreadLabel(run_.ThreadCount, w.udThreadCount.Max()));
    return;
  }
  w.udThreadCount.SetPosition(state_.Options.ThreadCount);
  state_.Options.ThreadCount = w.udThreadCount.Position();
  w.lblThreads.SetCaption(ThreadLabel(state_.Options.ThreadCount, w.udThreadCount.Max()));
}

void TProcessingDriver::timerMemoryTimer() {
  UpdateStatusLabels();
  try {
    if (LowOnMemory(250)) state_.Work.Frames.LowMemory = true;  // cleared only by the next recording
  } catch (const std::exception&) {
  }
}

// Notes a stage that has no function, once per run however many entries meet it, because report_
// starts empty with each run. The result is false so that callers can return it directly as "did
// not run".
bool TProcessingDriver::SkipStage(const char* name) {
  auto& skipped = report_.SkippedStages;
  if (std::find(skipped.begin(), skipped.end(), name) == skipped.end()) {
    skipped.emplace_back(name);
    WriteLog(std::string("  ") + kStageNotBuilt + ", skipped: " + name, false);
  }
  return false;
}

bool TProcessingDriver::RunStage(const TStage& stage, const char* name, int32_t d, bool analyseOnly) {
  if (!stage) return SkipStage(name);
  ApplyRunControls();
  TStageRun run{state_, stageReport_, d, analyseOnly};
  activeStage_ = name;
  // The windows get their events between any two stages, however short the stages are.
  controls_.ProcessEvents();
  stage(run);
  controls_.ProcessEvents();
  activeStage_.clear();
  // Crops are held from the analysis to the stacking; what they take is what the run's memory is for.
  const TFrames& frames = state_.Work.Frames;
  report_.PeakCropBytes = std::max({report_.PeakCropBytes, BufferedCropBytes(frames), frames.CropBytesLetGo});
  return true;
}

bool TProcessingDriver::RunIconStage(TStageStep step, const TStage& stage, int32_t d, bool analyseOnly) {
  const int icon = static_cast<int>(step);
  TStageIcon& image = controls_.Main.StageIcon(icon);
  if (!stage) {
    controls_.Emit(TStepEnded{step, image.StageLabel(), {}, 0.0, TStageOutcome::NotBuilt, TStepNote::None});
    return SkipStage(image.StageLabel().c_str());
  }
  stageReport_.BeginStep(step);
  RunStage(stage, image.StageLabel().c_str(), d, analyseOnly);
  stageReport_.EndStep(step, state_.Status.ProcessingRunning ? TStageOutcome::Finished : TStageOutcome::Cancelled);
  return true;
}

void TProcessingDriver::TakeReferenceSize(int32_t d, bool analyseOnly) {
  TRangeControl& track = controls_.Main.trackRefCount;
  if (state_.Settings.Settings.AutoReferenceSize) {
    if (stages_.ChooseReferenceSize) {
      ApplyRunControls();
      TStageRun run{state_, stageReport_, d, analyseOnly};
      const bool enabled = track.Enabled();
      activeStage_ = "choose reference size";
      track.SetPosition(stages_.ChooseReferenceSize(run));  // limited to the track bar's range
      activeStage_.clear();
      run_.ReferenceFrames = track.Position();
      track.SetEnabled(enabled);
    } else {
      SkipStage("choose reference size");
    }
  }
  state_.Options.ReferenceFrames = run_.ReferenceFrames;
}

std::string TProcessingDriver::DisplayName() const {
  return state_.Recording.IsImageSequence() ? state_.Status.CurrentFileName : FileNamePart(state_.Status.CurrentFileName);
}

namespace {

// In a run of one pass only a later ranking would read the frames' contrast maps, and they take
// some 17 KB a frame. Their pages go back at once: nothing asks for maps again before the next
// recording's analysis. The frames keep their ratings, so a stage that cuts a crop again and asks
// for its quality does not make its map anew.
void ReleaseContrastMaps(TProcessingState& s) {
  for (TFrameInformation& record : s.Work.Frames.FrameInformation) {
    record.Contrast.Map.ReleaseWithPages();
    record.Contrast = TContrastImg{};
  }
  s.Status.ContrastMapsReleased = true;
}

}  // namespace

// ---------------------------------------------------------------- the run

TRunReport TProcessingDriver::RunProcessing(bool analyseOnly) {
  if (active_) {
    // A "3) Stack" that reached the window through the event pump during a run: a second run would
    // work on the first one's recording and leave it to end as cancelled.
    WriteLog("  a run is active: a second run was not started", false);
    TRunReport refused;
    refused.Refused = true;
    return refused;
  }
  active_ = true;
  closeRequested_ = false;
  report_ = TRunReport{};
  run_ = ReadRunControls();
  RunQueue(analyseOnly);
  active_ = false;
  // A window asked to close during the run: it closes now that the run is over.
  if (closeRequested_ && OnCloseReady) OnCloseReady();
  return report_;
}

bool TProcessingDriver::RequestClose() {
  if (!active_) return true;
  closeRequested_ = true;
  btnCancelClick();
  return false;
}

void TProcessingDriver::RunQueue(bool analyseOnly) {
  TProcessingState& s = state_;
  TMainWindowControls& w = controls_.Main;
  halted_ = false;
  inRun_ = true;

  s.Status.Idle = false;
  s.Outputs.WrittenStacks.clear();
  s.Outputs.WrittenPairs.clear();
  s.Outputs.StackWriters.clear();
  s.Outputs.StacksNotWritten = 0;
  s.Work.Frames.BuffersReleased = false;
  s.Work.Frames.CropBytesLetGo = 0;
  s.Status.ViewRendering = false;
  savedBufferingMode_ = s.Work.Frames.BufferingMode;
  controls_.ShowStatus(TStatusPlace::Notes, "Processing...");
  WriteLog("Processing started", true);

  controls_.FrameView.trackFrame.SetEnabled(false);
  controls_.FrameView.editFrameNr.SetEnabled(false);
  s.Status.ProcessingRunning = true;
  SetControlsEnabled(false, false);

  bool halted = false;
  try {
    RunStage(stages_.ComputeQualityParameters, "quality parameters", 0, analyseOnly);
    w.checkMonitorFolder.SetVisible(s.Options.MonitoringMode && s.Options.PlanetMode && !analyseOnly);
    controls_.ProcessEvents();
    w.progressBarAllFiles.SetRange(0, w.progressBarAllFiles.Max());
    w.progressBarAllFiles.SetPosition(0);

    int32_t n = s.Recording.GetRecordingCount();
    if (analyseOnly) n = std::min(n, 1);
    controls_.ShowStatus(TStatusPlace::Notes2, "");
    w.progressBarAllFiles.SetRange(0, n);

    for (int32_t d = s.Status.FirstFileIndex; d < n; ++d) {
      if (ProcessEntry(d, n, analyseOnly) == TEntryEnd::LeaveLoop) break;
    }
  } catch (const std::exception& e) {
    halted = true;
    report_.HaltMessage = e.what();
  } catch (...) {
    halted = true;
    report_.HaltMessage = "unknown error";
  }
  if (halted) {
    // The controls stay disabled and ProcessingRunning set until Cancel (see btnCancelClick).
    report_.Halted = true;
    halted_ = true;
    inRun_ = false;
    s.Pool.EndActivePool();
    WriteLog("CV!2 execution halted. " + report_.HaltMessage, true);
    controls_.ShowMessageBox("CV!2 execution halted. " + report_.HaltMessage);
    return;
  }

  if (s.Status.ProcessingRunning) {
    controls_.ShowStatus(TStatusPlace::Notes, "Done!");
    WriteLog("Processing completed", true);
  } else {
    report_.Cancelled = true;
    w.progressBarAllFiles.SetPosition(0);
    w.progressBarCurrentFile.SetPosition(0);
    controls_.ShowStatus(TStatusPlace::Notes, "Processing Cancelled!");
    controls_.ShowStatus(TStatusPlace::File, DisplayName() + "   Cancelled");
    WriteLog("Processing was cancelled", false);
  }
  FinishRun();
  inRun_ = false;
}

void TProcessingDriver::FinishRun() {
  TProcessingState& s = state_;
  TMainWindowControls& w = controls_.Main;
  s.Pool.EndActivePool();  // no pool outlives the run that made it
  SetControlsEnabled(true, true);
  w.btnProcess.SetEnabled(s.Work.Frames.EnabledFrameCount > 2 && s.Work.Points.APCount > 0);
  s.Status.ProcessingRunning = false;
  w.btnCancel.SetEnabled(false);
  controls_.FrameView.trackFrame.SetEnabled(true);
  controls_.FrameView.editFrameNr.SetEnabled(true);
  controls_.FrameView.ShownFrame = controls_.FrameView.trackFrame.Position();
  controls_.FrameView.PanelAP.SetEnabled(true);
  s.Work.Frames.BufferingMode = savedBufferingMode_;
  s.Status.Idle = true;
  halted_ = false;
  // A master that met frames of another size switched itself off during the run: the summary says so now.
  UpdateOptionSummary();
}

TProcessingDriver::TEntryEnd TProcessingDriver::ProcessEntry(int32_t d, int32_t n, bool analyseOnly) {
  TProcessingState& s = state_;
  TFrames& frames = s.Work.Frames;
  TMainWindowControls& w = controls_.Main;
  TFrameViewControls& view = controls_.FrameView;

  s.Status.CurrentFileIndex = d;
  frames.LowMemory = false;
  frames.LaterStagesKeepCrops = true;  // until the analysis has read the file
  ++frames.RatingRun;
  w.progressBarAllFiles.SetPosition(d);
  s.Status.CurrentFileName = s.Recording.GetRecordingName(d);
  ++report_.Entries;

  const bool imageSequence = s.Recording.IsImageSequence();
  if (!s.Status.ProcessingRunning) return TEntryEnd::Next;
  if (!imageSequence && !FileExists(s.Status.CurrentFileName)) {
    ++report_.Missing;
    report_.Notes.push_back(s.Status.CurrentFileName + ": " + NotAFileReason(s.Status.CurrentFileName));
    return TEntryEnd::Next;
  }
  if (imageSequence) {
    try {
      s.Recording.SelectImageList(d);
    } catch (const TCorvaneError& e) {
      FailUnreadableEntry(d, n, analyseOnly, e.what());
      return TEntryEnd::Next;
    }
  }
  TakeOutputSize();

  bool fresh;
  if (n > 1) {
    s.Status.SurfaceStabilised = false;
    s.Status.AnalysisDone = false;
    fresh = true;
  } else {
    fresh = !s.Status.AnalysisDone;
  }

  if (!imageSequence) {
    bool opened = false;
    // No message box for each file that fails, but the reason is kept for the run's report.
    std::string reason;
    const TMessageSink previous =
        SetMessageSink([&reason](const std::string& text) { reason = reason.empty() ? text : reason; });
    try {
      opened = s.Recording.Open(s.Status.CurrentFileName, s.Recording.GetRecordingStart(d), s.Recording.GetRecordingEnd(d),
                                false, true, false);
    } catch (const std::exception& e) {
      opened = false;  // an unreadable file is reported as done, like any other open failure
      reason = e.what();
    }
    SetMessageSink(previous);
    if (!opened) {
      reason = WithoutContactAuthor(reason);
      report_.Notes.push_back(s.Status.CurrentFileName + ": could not be opened: " +
                              (reason.empty() ? "not a recording this program can read" : reason));
      ++report_.OpenFailed;
      EndOfEntry(d, n, analyseOnly);
      return TEntryEnd::Next;
    }
  }
  for (const std::string& note : s.Recording.OpenNotes()) NoteOfRecording(note, false);
  if (s.Options.OwnWindowPerRecording && !s.Settings.Settings.rememberSize) {
    view.trackWidth.SetPosition(s.Recording.GetWidth() / 8);
    view.trackHeight.SetPosition(s.Recording.GetHeight() / 8);
    // The run's own choice for this recording, as the track bars limit it.
    run_.OutputWidth = 8 * view.trackWidth.Position();
    run_.OutputHeight = 8 * view.trackHeight.Position();
    frames.CropOffsetX = frames.CropOffsetY = 0;
    TakeOutputSize();
  }

  RunStage(stages_.ClearAlignmentPoints, "clear alignment points", d, analyseOnly);
  if (fresh) FreeFrameWorkArrays(frames);

  frames.FrameCount = std::max(0, s.Recording.GetFrameCount());
  w.trackRefCount.SetRange(w.trackRefCount.Min(), std::max(frames.FrameCount, 1000));

  s.Recording.SetColorMode(s.Options.ColourSetting);
  s.Work.ColourMode = s.Recording.GetColorMode();
  s.Work.PlaneCount = s.Recording.GetPlaneCount();
  // Opening a recording recomputes the gradient parameters for its colour mode (a Bayer mosaic
  // is rated at a coarser scale); the run's first computation knew no recording yet.
  RunStage(stages_.ComputeQualityParameters, "quality parameters", d, analyseOnly);

  RunStage(stages_.ResetAnalysisSums, "reset analysis sums", d, analyseOnly);
  if (s.Options.AutoMode && fresh) ChooseStabilisationMode();

  const std::size_t frameCount = static_cast<std::size_t>(frames.FrameCount);
  if (d > 0) {
    frames.FrameEnabled.assign(frameCount, true);
  } else {
    frames.FrameEnabled.resize(frameCount, true);  // the user's choices for entry 0 stay
  }
  frames.EnabledFrameCount =
      static_cast<int32_t>(std::count(frames.FrameEnabled.begin(), frames.FrameEnabled.end(), true));

  w.btnCancel.SetEnabled(true);
  w.btnCancel.Repaint();
  const std::string name = DisplayName();
  w.StatusBar.SetPanel(0, "#F " + std::to_string(frames.FrameCount));
  w.StatusBar.SetHint(s.Status.CurrentFileName);
  controls_.ShowStatus(TStatusPlace::File, name + "   Processing... ", analyseOnly ? "" : EntryOfEntries(d, n));
  WriteLog("  " + EntryOfEntries(d, n) + " file " + s.Status.CurrentFileName + ", frames: " +
               std::to_string(frames.FrameCount),
           true);

  if (fresh) {
    view.trackFrame.SetRange(0, std::max(0, frames.FrameCount - 1));
    frames.SortedFrames.assign(frameCount, 0);
    std::iota(frames.SortedFrames.begin(), frames.SortedFrames.end(), 0);
    frames.AnalysedFrames.assign(frameCount, 0);
    InitFrameRecords(frames, true);
    if (s.Options.SurfaceMode) {
      frames.CropOffsetX = 0;
      frames.CropOffsetY = 0;
      frames.OutputWidth = s.Recording.GetWidth() / 8 * 8;
      frames.OutputHeight = s.Recording.GetHeight() / 8 * 8;
    }
    s.Status.SurfaceStabilised = false;
    s.Status.AnalysisDone = false;
    view.SortedView = false;
  } else if (analyseOnly) {
    InitFrameRecords(frames, false);
  }

  s.Work.StackPlan = ComputeStackPlan(s.Settings, frames.FrameCount);
  if (!analyseOnly) {
    // A stack asked for that this recording cannot give is not written: said, and counted so.
    for (const std::string& left : s.Work.StackPlan.LeftOut) {
      NoteOfRecording("no stack " + left, false);
      ++s.Outputs.StacksNotWritten;
    }
  }
  ResetFrameGauge(w.progressBarCurrentFile, frames.FrameCount);
  if (!s.Status.AnalysisDone) SetStageIcon(w.im2, kStagePending);
  for (int icon = 3; icon <= 7; ++icon) SetStageIcon(w.StageIcon(icon), kStagePending);
  view.ShownFrame = 0;

  if (s.Options.StarTracking && !TrackStarsOfEntry(d, n, analyseOnly)) return TEntryEnd::Next;
  if (!s.Status.ProcessingRunning) return TEntryEnd::LeaveLoop;

  const bool multiEntryGrid =
      !analyseOnly && (s.Options.SurfaceMode || s.Options.DeepSkyMode || s.Options.OwnWindowPerRecording) && n > 1;
  if (multiEntryGrid && !s.Work.Points.UserPlacedAPs) s.Work.Points.APCount = 0;

  if (s.Options.SurfaceMode && (!s.Status.SurfaceStabilised || analyseOnly)) {
    const bool ran = RunIconStage(TStageStep::Surface, stages_.SurfaceStabilisation, d, analyseOnly);
    s.Status.SurfaceStabilised = ran && s.Status.ProcessingRunning;
    if (s.Status.SurfaceStabilised) {
      // The window the stabilisation chose is the size shown, and the size a later run of this
      // recording starts with: it does not stabilise again, so it must not fall back to the frame size.
      view.trackWidth.SetPosition(frames.OutputWidth / 8);
      view.trackHeight.SetPosition(frames.OutputHeight / 8);
      run_.OutputWidth = frames.OutputWidth;
      run_.OutputHeight = frames.OutputHeight;
      TakeOutputSize();
    }
  }

  CheckBufferingMemory();
  if (!s.Status.ProcessingRunning) return TEntryEnd::LeaveLoop;
  ResetFrameGauge(w.progressBarCurrentFile, frames.FrameCount);

  // A choice this recording cannot take is said where the user looks, not only in the log.
  if (!analyseOnly && s.Options.Drizzle == kResample20 && DrizzleInEffect(s) == kDrizzleOff)
    NoteOfRecording("2.0 X resampling is for monochrome recordings; this colour recording is stacked at 1.0 X", true);
  // The clipping acts only where each point's gray frames are summed one pixel at a time.
  if (!analyseOnly && s.Options.SigmaClipping > 0 && (s.Work.ColourMode != kColorMono || DrizzleInEffect(s) != kDrizzleOff))
    NoteOfRecording("sigma clipping is for gray recordings without drizzle; this recording is stacked without it", true);
  s.Work.UltraSmoothInEffect = s.Settings.Settings.UtlraSmoothMAP_recombination || DrizzleInEffect(s) != 0 ||
                          (s.Work.ColourMode >= kColorRGGB && s.Work.ColourMode <= kColorBGGR);

  // A recording that reads cheaply keeps no crops from the analysis; whether the later stages keep
  // theirs is asked below, once the analysis has read the file.
  frames.AnalysisKeepsCrops = !s.Recording.FramesReadCheaply();
  if (analyseOnly || !s.Status.AnalysisDone || s.Status.ContrastMapsReleased) {
    const bool ran = RunIconStage(TStageStep::Analysis, stages_.BufferingAndAnalysis, d, analyseOnly);
    s.Status.AnalysisDone = ran && s.Status.ProcessingRunning;
    s.Status.ContrastMapsReleased = false;
    if (s.Status.AnalysisDone) view.SortedView = true;
  }
  if (!s.Status.ProcessingRunning) return TEntryEnd::LeaveLoop;
  // Asked once the analysis has read the file: only then does a file that fits lie in the cache.
  // An analysis alone has no later stages, and a processing run after it asks here again.
  if (!analyseOnly) frames.LaterStagesKeepCrops = !s.Recording.FramesReadAgainFromMemory();
  std::string unreadable;
  if (!LeaveOutUnreadableFrames(unreadable)) {
    if (!analyseOnly) s.Outputs.StacksNotWritten += static_cast<int32_t>(s.Work.StackPlan.Sizes.size());
    FailUnreadableEntry(d, n, analyseOnly, "no frame could be read: " + unreadable);
    return TEntryEnd::Next;
  }

  NoteDiscCentres();
  RunStage(stages_.FinishAnalysisSums, "finish analysis sums", d, analyseOnly);
  if (s.Settings.Settings.TurnOffMisformedFrames)
    RunStage(stages_.MarkMisformedFrames, "mark misformed frames", d, analyseOnly);
  RunStage(stages_.SortFrames, "sort frames by quality", d, analyseOnly);
  if (s.Settings.Settings.DiscardWorstGlobalQuality)
    RunStage(stages_.DiscardWorstFrames, "discard worst global frames", d, analyseOnly);
  if (multiEntryGrid && (!s.Work.Points.UserPlacedAPs || s.Work.Points.APCount == 0)) {
    s.Work.Points.APCount = 0;
    RunStage(stages_.PlaceAPGrid, "place AP grid", d, analyseOnly);
  } else if (!analyseOnly && s.Options.AutoGridWhenEmpty && s.Work.Points.APCount == 0) {
    RunStage(stages_.PlaceAPGrid, "place AP grid", d, analyseOnly);
  }

  if (!analyseOnly && s.Work.Points.APCount == 0) {
    WriteLog("  skipped processing, no APs!", false);
    ++report_.NoAPs;
    EndOfEntry(d, n, analyseOnly);
    return TEntryEnd::Next;
  }

  TakeReferenceSize(d, analyseOnly);
  s.Work.ReferenceWidth = frames.OutputWidth;
  s.Work.ReferenceHeight = frames.OutputHeight;
  if (s.Work.Points.APCount > 0 && !s.Options.EdgeQuality) RunStage(stages_.RankFramesLocally, "rank frames locally", d, analyseOnly);
  if (analyseOnly) {
    ++report_.Processed;
    EndOfEntry(d, n, analyseOnly);
    return TEntryEnd::Next;
  }
  // The points are ranked: the maps need not sit beside the crops the reference brings in.
  if (s.Options.OnePass) ReleaseContrastMaps(s);

  ReleaseFrameBuffers(frames);
  RunIconStage(TStageStep::Reference, stages_.BuildReferenceFrame, d, analyseOnly);
  if (!s.Status.ProcessingRunning) return TEntryEnd::LeaveLoop;

  RunStage(stages_.CullAlignmentPoints, "cull alignment points", d, analyseOnly);
  UpdateAPCountLabel(s, view);
  if (s.Work.Points.APCount == 0) {
    WriteLog(" There are no valid alignment points left!", false);
    controls_.ShowMessageBox("Oops, there are no valid alignment points left!");
  } else {
    RunStage(stages_.ComputeStackBoxes, "compute stack boxes", d, analyseOnly);
    ReleaseFrameBuffers(frames);
    if (s.Options.OnePass) ReleaseContrastMaps(s);  // those of crops the reference cut again
    if (stages_.RunMapStage) {
      RunStage(stages_.RunMapStage, "alignment and stacking", d, analyseOnly);
    } else {
      for (TStageStep step : {TStageStep::Alignment, TStageStep::Stacking, TStageStep::Maps, TStageStep::Recombination})
        RunIconStage(step, stages_.RunMapStage, d, analyseOnly);
    }
    // A file that went away or changed since the analysis read it added nothing: said all the same.
    std::string lateProblem;
    LeaveOutUnreadableFrames(lateProblem);
  }
  if (!s.Status.ProcessingRunning) return TEntryEnd::LeaveLoop;
  WriteLog("  " + EntryOfEntries(d, n) + " finished processing file", true);
  ++report_.Processed;
  EndOfEntry(d, n, analyseOnly);
  return TEntryEnd::Next;
}

// Disables the enabled frames marked unreadable and notes each with its reason. False only when
// this call left frames out and no enabled one remains; with nothing to leave out it is true.
// firstProblem gets the first reason, unless the caller's string already holds one.
bool TProcessingDriver::LeaveOutUnreadableFrames(std::string& firstProblem) {
  // Past this many the notes only count them; the log names every one.
  constexpr int32_t kNamedFrames = 50;
  TFrames& frames = state_.Work.Frames;
  TTinyAvi& recording = state_.Recording;
  const bool images = recording.IsImageSequence();
  const std::string name = DisplayName();
  int32_t leftOut = 0;
  for (int32_t f = 0; f < frames.FrameCount; ++f) {
    const TFrameInformation& r = frames.FrameInformation[f];
    if (!r.Unreadable || !frames.FrameEnabled[f]) continue;
    frames.FrameEnabled[f] = false;
    // Kept in step with FrameEnabled, since the test below and the buttons go by this count.
    --frames.EnabledFrameCount;
    if (firstProblem.empty()) firstProblem = r.UnreadableReason;
    std::string what = "frame " + std::to_string(f + 1);  // counted from 1, as the stacking's notes do
    std::string reason = r.UnreadableReason;
    if (images) {
      const std::string file = recording.GetImageFileName(recording.GetCurrentImageList(), f);
      what += " (" + FileNamePart(file) + ")";
      // The reader's message starts with the file's path, which the note has just named.
      if (!file.empty() && reason.rfind(file + ": ", 0) == 0) reason.erase(0, file.size() + 2);
    }
    const std::string note = name + ": " + what + " could not be read: " + reason + " — left out";
    WriteLog("  " + note, false);
    if (leftOut < kNamedFrames) report_.Notes.push_back(note);
    ++leftOut;
  }
  if (leftOut == 0) return true;
  // With 53 unreadable frames, the notes name 50 and this line adds "3 more frames".
  if (leftOut > kNamedFrames) {
    report_.Notes.push_back(name + ": " + std::to_string(leftOut - kNamedFrames) +
                            " more frames could not be read (the log names them)");
  }
  if (frames.EnabledFrameCount <= 0) return false;
  const std::string summary = name + ": " + std::to_string(leftOut) + " of " + std::to_string(frames.FrameCount) +
                              " frames could not be read and were left out";
  WriteLog("  " + summary, true);
  report_.Notes.push_back(summary);
  return true;
}

void TProcessingDriver::ChooseStabilisationMode() {
  TProcessingState& s = state_;
  // Nine frames spread over the recording: enough to outvote a few odd ones, and quickly read.
  constexpr int32_t kProbes = 9;
  const int32_t count = s.Recording.GetFrameCount();
  TMeasureSettings m;
  m.Threshold = s.Options.CogThreshold;
  m.Dynamic = s.Settings.Settings.CogDynamic;
  int32_t read = 0, filling = 0;
  TImgWord frame, binned;
  for (int32_t k = 0; k < std::min(kProbes, count); ++k) {
    const int32_t f = static_cast<int32_t>(int64_t{k} * count / std::min(kProbes, count));
    try {
      if (!s.Recording.GetFrame(f, frame, false)) continue;
    } catch (const TCorvaneError&) {
      continue;  // the analysis names a frame it cannot read
    }
    const THistogramFigures h = MeasureCentreOf(frame, m, binned);
    ++read;
    if (FillsFrame(h.ObjectArea, h.EdgesTouched, frame.Width, frame.Height)) ++filling;
  }
  const bool surface = read > 0 && filling * 2 > read;
  s.Options.PlanetMode = !surface;
  s.Options.SurfaceMode = surface;
  s.Options.DeepSkyMode = false;
  NoteOfRecording(surface ? "the object fills the frame: stabilised as a surface (--mode auto)"
                          : "a disc on the sky: stabilised as a planet (--mode auto)",
                  true);
}

void TProcessingDriver::NoteDiscCentres() {
  TProcessingState& s = state_;
  if (!s.Options.PlanetMode || s.Options.SurfaceMode || s.Options.DeepSkyMode) return;
  const TDiscCheck check = CheckDiscCentres(s.Work.Frames, s.Recording.GetWidth(), s.Recording.GetHeight());
  const auto named = [](const std::vector<int32_t>& list) {
    constexpr std::size_t kNamed = 12;  // the log and the quality CSV have the rest
    std::string text;
    for (std::size_t i = 0; i < std::min(list.size(), kNamed); ++i) {
      text += (i == 0 ? "" : ", ") + std::to_string(list[i] + 1);  // counted from 1, as the other notes do
    }
    return text + (list.size() > kNamed ? ", …" : "");
  };
  const std::string of = " of " + std::to_string(check.Measured) + " frames";
  if (check.FillsFrame()) {
    NoteOfRecording("the object fills the frame, which planet stabilisation cannot hold still (it follows the "
                    "brightness, not the features): stack it with surface stabilisation (--mode surface)",
                    true);
  }
  if (!check.NoDisc.empty()) {
    NoteOfRecording("no disc found above the background in " + std::to_string(check.NoDisc.size()) + of + " (frame " +
                        named(check.NoDisc) + "): their crops are centred on the frame's corner instead",
                    true);
  }
  if (!check.Jumps.empty()) {
    NoteOfRecording("the centre jumps more than " + std::to_string(std::lround(check.JumpLimit)) +
                        " pixels from its neighbours' in " + std::to_string(check.Jumps.size()) + of + " (frame " +
                        named(check.Jumps) + ")",
                    true);
  }
}

void TProcessingDriver::NoteOfRecording(const std::string& text, bool show) {
  WriteLog("  " + text, show);
  report_.Notes.push_back(DisplayName() + ": " + text);
}

bool TProcessingDriver::TrackStarsOfEntry(int32_t d, int32_t n, bool analyseOnly) {
  TProcessingState& s = state_;
  TFrames& frames = s.Work.Frames;
  s.StarTracking.LastRun.reset();
  if (!RunStage(stages_.StarTracking, "star tracking", d, analyseOnly) || !s.StarTracking.LastRun) return true;
  if (!s.Status.ProcessingRunning) return true;  // cancelled: the caller leaves
  const std::vector<int32_t>& unmeasured = s.StarTracking.LastRun->UnmeasuredFrames;
  if (unmeasured.empty()) return true;
  const std::size_t measured = static_cast<std::size_t>(std::max(frames.FrameCount - 1, 0));
  const std::string which = "star tracking paired fewer than two stars in " + std::to_string(unmeasured.size()) +
                            " of " + std::to_string(measured) + " frames (" + StarFrameList(unmeasured) + ")";
  if (2 * unmeasured.size() > measured) {
    // Stacked unturned, the result would pass for a derotated stack.
    s.StarTracking.StarDerotation = false;
    const std::string problem = which + ": " + (analyseOnly ? "not analysed" : "not stacked") +
                                ", as its frames cannot be derotated";
    WriteLog("  " + DisplayName() + ": " + problem, true);
    report_.Notes.push_back(DisplayName() + ": " + problem);
    ++report_.Untracked;
    if (!analyseOnly) s.Outputs.StacksNotWritten += static_cast<int32_t>(s.Work.StackPlan.Sizes.size());
    s.Status.AnalysisDone = false;
    EndOfEntry(d, n, analyseOnly);
    return false;
  }
  for (const int32_t k : unmeasured) frames.FrameEnabled[static_cast<std::size_t>(k)] = false;
  frames.EnabledFrameCount =
      static_cast<int32_t>(std::count(frames.FrameEnabled.begin(), frames.FrameEnabled.end(), true));
  NoteOfRecording(which + ": they are left out, as they cannot be derotated", true);
  return true;
}

void TProcessingDriver::FailUnreadableEntry(int32_t d, int32_t n, bool analyseOnly, const std::string& problem) {
  WriteLog("  " + DisplayName() + ": " + problem, true);
  report_.Notes.push_back(DisplayName() + ": " + problem);
  ++report_.Unreadable;
  // Makes the next run read the recording again instead of reusing this analysis.
  state_.Status.AnalysisDone = false;
  // Ends the entry as well, so callers only add their return.
  EndOfEntry(d, n, analyseOnly);
}

void TProcessingDriver::EndOfEntry(int32_t d, int32_t n, bool analyseOnly) {
  if (OnEntryEnd) OnEntryEnd(d);
  TMainWindowControls& w = controls_.Main;
  w.progressBarAllFiles.ToMax();
  controls_.ShowStatus(TStatusPlace::File, DisplayName() + "   Done", analyseOnly ? "" : EntryOfEntries(d, n));
  w.progressBarCurrentFile.ToMax();
  w.StatusBar.Repaint();
}

// ---------------------------------------------------------------- buttons

void TProcessingDriver::btnProcessClick() { RunProcessing(false); }

void TProcessingDriver::btnAnalyzeClick() {
  if (active_) {
    RunProcessing(true);  // refused; the active run's analysis stays as it is
    return;
  }
  state_.Status.AnalysisDone = false;
  controls_.FrameView.SortedView = false;
  state_.Status.SurfaceStabilised = false;
  RunProcessing(true);
}

void TProcessingDriver::btnCancelClick() {
  // During a run this is only a request: the run goes on to its next check of the flag, and
  // RunProcessing then cleans up.
  state_.Status.ProcessingRunning = false;
  controls_.Main.checkMonitorFolder.SetChecked(false);  // stops folder monitoring
  // A run ended by an error left the window disabled; Cancel brings it back.
  if (halted_ && !inRun_) FinishRun();
}
