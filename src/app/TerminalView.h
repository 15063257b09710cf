// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the events of a run in a terminal: a line per stage, status texts, message boxes.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "app/Controls.h"

// Where and how the run is shown.
struct TTerminalOutput {
  std::FILE* Out = stdout;  // progress lines of the stages
  std::FILE* Err = stderr;  // status texts and message boxes
  bool Interactive = false; // a terminal: redrawn progress bars with counts and rate
  bool Quiet = false;       // no stage lines, progress or status texts; messages still appear
};

// Draws one line per stage: on a terminal a bar redrawn in place with counts and rate,
// otherwise a line when the stage starts and one when it ends. Subscribes to the run's events of
// the controls from construction to destruction.
class TTerminalView {
 public:
  TTerminalView(TControlModel& controls, const TTerminalOutput& output);
  ~TTerminalView();
  TTerminalView(const TTerminalView&) = delete;
  TTerminalView& operator=(const TTerminalView&) = delete;

  // Prints text as a line of its own on stream (Out or Err): a progress line still open is ended
  // first, since on a terminal both streams share the screen.
  void Say(std::FILE* stream, const std::string& text);

 private:
  using TClock = std::chrono::steady_clock;

  void Show(const TRunEvent& event);
  void Show(const TStepBegan& began);
  void Show(const TStepNoted& noted);
  void Show(const TStepEnded& ended);
  void Show(const TProgressEvent& progress);
  void Show(const TStatusEvent& status);
  void Show(const TMessageEvent& message);
  void Status(const std::string& text);
  void DrawBar(bool force);
  void EndBarLine();

  TTerminalOutput out_;
  std::optional<TStageStep> stage_;  // the step whose line is open
  std::string stageLabel_;
  TClock::time_point stageStart_{};
  TClock::time_point lastDraw_{};
  bool counted_ = false;  // the stage has set or moved the gauge since it began
  TProgressCount count_;  // what the gauge says
  TProgressCount drawn_;  // the count last drawn: a new total is drawn at once
  bool barOpen_ = false;
  std::string entry_;     // the entry of entries ("2/3") the file's state goes with
  std::string lastStatus_;
  TListenerHandle subscription_;  // last: it goes first, before the state its listener uses
};

// The width of the terminal out writes to (80 when it is not one).
int TerminalColumns(std::FILE* out);

// A text bar of the given width for position of max: "[#####.....]".
std::string ProgressBarText(int position, int max, int width);

// What the gauge's position means in its unit: a frame index of 0 … max is index + 1 frames through.
TProgressCount CountOf(const TGauge& gauge);

// The stage's name as its line shows it, with what it works on ("Image Stacking 20 % (300 frames)").
std::string StageLineLabel(const TStageIcon& icon);

// A stage's progress line fitted to columns: label, bar, the count in its unit ("12/40 points",
// "37 % of 6000 frames x points"), the rate once it means something (half a second in), the time
// spent and an estimate of the time left. Without a count, only the label and an empty bar.
std::string ProgressLine(const std::string& label, const std::optional<TProgressCount>& count, double seconds,
                         int columns);
// The same for a count of frames.
std::string ProgressLine(const std::string& label, int done, int total, double seconds, int columns);
