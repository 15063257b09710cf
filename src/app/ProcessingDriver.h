// SPDX-License-Identifier: GPL-3.0-or-later
// The processing driver: the run over all queued recordings, its stages, progress, log and cancel.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/ControlReport.h"
#include "app/Controls.h"
#include "app/ProcessingState.h"
#include "app/StatusTexts.h"

// One call of a stage from the driver's table. The table's entries hand each stage the parts of
// the state it reads and writes; the report is the stage's only way to the windows.
struct TStageRun {
  TProcessingState& State;
  TStageReport& Report;
  int32_t Entry;     // index of the recording in the queue
  bool AnalyseOnly;
};

using TStage = std::function<void(TStageRun&)>;
// A stage that gives the number of frames for the reference.
using TReferenceSizeStage = std::function<int32_t(TStageRun&)>;

// The stages the driver calls, in the order it calls them. An empty entry is a stage that
// is not built yet: the driver skips it, marks it in the window and the log, and never
// pretends it ran (AnalysisDone and SurfaceStabilised stay false).
struct TStageTable {
  TStage ComputeQualityParameters;  // the two gradient parameters of the estimator
  TStage ClearAlignmentPoints;      // per-point work data
  TStage ResetAnalysisSums;
  TStage StarTracking;              // only with the star tracking option; the outcome in StarTracking.LastRun
  TStage SurfaceStabilisation;      // icon im1, with the surface reference
  TStage BufferingAndAnalysis;      // icon im2: planet stabilisation and quality
  TStage FinishAnalysisSums;        // divide the sums, normalise the edge directions
  TStage MarkMisformedFrames;
  TStage SortFrames;
  TStage DiscardWorstFrames;
  TStage PlaceAPGrid;
  TReferenceSizeStage ChooseReferenceSize;
  TStage RankFramesLocally;
  TStage BuildReferenceFrame;       // icon im3
  TStage CullAlignmentPoints;
  TStage ComputeStackBoxes;
  TStage RunMapStage;               // icons im4 … im7: alignment, stacking, maps, recombination
};

// The stages that exist in this build, each handed its inputs (DriverStages.cpp).
TStageTable DefaultStages();

// What a run reads of the windows' controls, copied when it starts: a control that a window
// changes during the run is taken by the next run, never by a running stage.
struct TRunControls {
  int32_t OutputWidth = 0;      // 8 × trackWidth
  int32_t OutputHeight = 0;     // 8 × trackHeight
  int32_t CogThreshold = 0;     // TrackBar1
  int32_t ReferenceFrames = 0;  // trackRefCount, or the size the run chose for its recording
  int32_t ThreadCount = 1;      // what udThreadCount shows
};

// How a run went, for a front end's exit code.
struct TRunReport {
  bool Refused = false;    // another run was active: this one did nothing
  int32_t Entries = 0;     // entries the run walked
  int32_t Processed = 0;   // entries that went through to their end
  int32_t Missing = 0;     // files that no longer exist
  int32_t OpenFailed = 0;  // files that could not be opened (reported as done)
  int32_t NoAPs = 0;       // full runs skipped for lack of alignment points
  int32_t Unreadable = 0;  // recordings of which not one frame could be read
  int32_t Untracked = 0;   // recordings whose stars could not be tracked in most frames
  bool Cancelled = false;
  bool Halted = false;     // an exception ended the run
  std::string HaltMessage;
  std::vector<std::string> SkippedStages;  // stages not built yet that the run met
  std::vector<std::string> Notes;          // what the user should hear of each entry ("a.ser: CV_f500: …")
  uint64_t PeakCropBytes = 0;              // the most the buffered crops held at the end of a stage
};

class TProcessingDriver {
 public:
  TProcessingDriver(TProcessingState& state, TControls& controls, TStageTable stages = DefaultStages());

  TRunReport RunProcessing(bool analyseOnly);

  void btnProcessClick();
  void btnAnalyzeClick();
  void btnCancelClick();

  bool CheckProcessingBreak();
  void StartProcessingFeedback();
  void StopProcessingFeedback();
  void SetControlsEnabled(bool enabled, bool alsoMenus);
  void SetStageIcon(TStageIcon& icon, int state);
  void TakeOutputSize();
  void CheckBufferingMemory();
  // Shows the option summary, the memory labels and the thread label.
  void UpdateStatusLabels();
  // lblCores alone: the active options of the run state.
  void UpdateOptionSummary();
  // The memory timer (every 5000 ms): refreshes the memory labels and sets LowMemory under 250 MB.
  void timerMemoryTimer();

  const TRunReport& LastRun() const { return report_; }
  bool Halted() const { return halted_; }
  // True from the start of RunProcessing until it returns. A second run asked for meanwhile (a
  // click that reached the window through the event pump) is refused.
  bool Active() const { return active_; }
  // What the active run took from the controls at its start.
  const TRunControls& RunControls() const { return run_; }
  // The stage the run is in: its icon step while one has begun, and its name from the table.
  std::optional<TStageStep> ActiveStep() const { return stageReport_.ActiveStep(); }
  const std::string& ActiveStage() const { return activeStage_; }

  // A window asks whether it may close: true when no run is active. During a run the run is
  // cancelled, false is returned, and OnCloseReady is called once the run has returned.
  bool RequestClose();
  bool CloseRequested() const { return closeRequested_; }
  std::function<void()> OnCloseReady;

  // Called when the run is done with entry d (processed or not), while its frames are still there.
  std::function<void(int32_t d)> OnEntryEnd;

 private:
  enum class TEntryEnd { Next, LeaveLoop };
  void RunQueue(bool analyseOnly);
  TRunControls ReadRunControls() const;
  // Puts the run's copy back into the options before a stage reads them.
  void ApplyRunControls();
  TEntryEnd ProcessEntry(int32_t d, int32_t n, bool analyseOnly);
  void EndOfEntry(int32_t d, int32_t n, bool analyseOnly);
  void FinishRun();
  // Runs a stage if it exists; false (and the stage noted as skipped) when it does not.
  bool RunStage(const TStage& stage, const char* name, int32_t d, bool analyseOnly);
  // A stage with an icon and a time label.
  bool RunIconStage(TStageStep step, const TStage& stage, int32_t d, bool analyseOnly);
  // Notes a stage that is not built yet; false.
  bool SkipStage(const char* name);
  // The reference size chosen by the stage, shown on trackRefCount; the track bar's position
  // becomes the run's option either way.
  void TakeReferenceSize(int32_t d, bool analyseOnly);
  std::string DisplayName() const;
  // Disables the frames the analysis could not read and names each with its reason; false (the
  // first reason in firstProblem) when no frame of the recording could be read.
  bool LeaveOutUnreadableFrames(std::string& firstProblem);
  // With the automatic mode: planet or surface stabilisation for the open recording, from a few of
  // its frames, and said which.
  void ChooseStabilisationMode();
  // In planet mode, after the analysis: names the frames without a disc and those whose centre
  // jumps away from their neighbours', and says so when the object fills the frame.
  void NoteDiscCentres();
  // Star tracking of the open recording. A frame it could not measure is left out, being the wrong
  // way round otherwise; most frames unmeasured end the entry (said, not processed): false.
  bool TrackStarsOfEntry(int32_t d, int32_t n, bool analyseOnly);
  // A note on the open recording: logged (shown on the status line too with show) and kept for the
  // run's report with the recording's name before it.
  void NoteOfRecording(const std::string& text, bool show);
  // Ends an entry none of whose frames could be read: said, and counted as not processed.
  void FailUnreadableEntry(int32_t d, int32_t n, bool analyseOnly, const std::string& problem);

  TProcessingState& state_;
  TControls& controls_;
  TControlReport stageReport_;
  TStageTable stages_;
  TRunReport report_;
  int32_t savedBufferingMode_ = 1;
  bool halted_ = false;
  bool inRun_ = false;   // the run has not ended (a halted run has, though its window is still disabled)
  bool active_ = false;  // RunProcessing has not returned
  bool closeRequested_ = false;
  TRunControls run_;
  std::string activeStage_;
};
