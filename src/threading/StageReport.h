// SPDX-License-Identifier: GPL-3.0-or-later
// How a stage speaks to the outside world: its steps, progress, messages and log lines, and
// whether the run goes on. The driver shows them in the windows; a test records them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// The steps of a run that the main window shows with an icon and a time.
enum class TStageStep : int32_t {
  Surface = 1,        // "Surface Stabilization"
  Analysis = 2,       // "Buffering and Image Analysis"
  Reference = 3,      // "Reference Image"
  Alignment = 4,      // multi-point alignment
  Stacking = 5,
  Maps = 6,           // sharpness maps
  Recombination = 7,  // recombination and the output files
};

// How a step ended. A stage ends its steps Finished or Cancelled; the other two are the driver's.
enum class TStageOutcome {
  Finished,
  Cancelled,
  Stopped,   // it did not run: refused, or the run was cancelled before it
  NotBuilt,  // this build has no such stage: the driver skipped it
};

// What a step has to say beyond its time.
enum class TStepNote {
  None,
  Retry,        // tracking was lost: the step runs again with the wider search
  CheckAnchor,  // tracking was lost in the frames even so: the alignment anchor wants a look
};

// What a stage's progress counts, so that a front end names the right unit and knows how far the
// work has got. Positions run 0 … max.
enum class TProgressUnit : int32_t {
  FrameIndex,   // the index of the frame last done, of 0 … FrameCount - 1: position + 1 frames are through
  Frames,       // frames done
  FramePasses,  // frames done over two passes of the same frames: max is the frames of both passes
  Points,       // alignment points done
  FramePoints,  // frames done for one point each (a frame used by three points counts three)
  Parts,        // parts of the work of unequal size: only the share of max means something
};

class TStageReport {
 public:
  explicit TStageReport(const std::atomic<bool>& processingRunning) : running_(processingRunning) {}
  virtual ~TStageReport() = default;
  TStageReport(const TStageReport&) = delete;
  TStageReport& operator=(const TStageReport&) = delete;

  // False once the user cancelled; every stage loop tests it.
  bool Running() const { return running_.load(); }
  const std::atomic<bool>& RunningFlag() const { return running_; }

  void BeginStep(TStageStep step) { BeginStep(step, std::string()); }
  // detail names what the step works on when it runs more than once ("20 % (300 frames)" for a
  // stack size); it is shown beside the step's name until the step begins again.
  virtual void BeginStep(TStageStep step, const std::string& detail) = 0;
  // The step ended: its time is shown, or that it was cancelled.
  virtual void EndStep(TStageStep step, TStageOutcome outcome) = 0;
  // The step did not run (refused, or the run was cancelled before it).
  virtual void StopStep(TStageStep step) = 0;
  // A note shown in place of the step's time; it stays when the step finishes, until the step
  // begins again.
  virtual void StepNote(TStageStep step, TStepNote note) = 0;

  // The current file's progress: positions 0 … max of unit (a position past max shows it complete).
  // A stage sets it before it counts, and counts up to max exactly when its work is done.
  virtual void ProgressRange(int32_t max, TProgressUnit unit) = 0;
  virtual void Progress(int32_t position) = 0;
  // Called while a stage waits, so the front end can handle its events (Cancel, timers).
  virtual void Poll() = 0;
  // Whether Cancel is offered for the work that follows.
  virtual void Cancellable(bool cancellable) = 0;

  // A modal message for the user, with a fixed text.
  virtual void Message(const std::string& text) = 0;
  virtual void Log(const std::string& text, bool withMemory) = 0;

 private:
  const std::atomic<bool>& running_;
};
