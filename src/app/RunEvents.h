// SPDX-License-Identifier: GPL-3.0-or-later
// What a run tells those who show it: its steps, their progress, the status texts and messages.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "threading/StageReport.h"

// A step began, or began again: its icon, its name and what it works on ("20 % (300 frames)" for
// a stack size; empty when it runs once).
struct TStepBegan {
  TStageStep Step = TStageStep::Analysis;
  std::string Name;
  std::string Detail;
};

// A running step said something beyond its time.
struct TStepNoted {
  TStageStep Step = TStageStep::Analysis;
  TStepNote Note = TStepNote::None;
};

// A step ended: the seconds since it last began, how it ended, and the note that stands at its end.
struct TStepEnded {
  TStageStep Step = TStageStep::Analysis;
  std::string Name;
  std::string Detail;
  double Seconds = 0;
  TStageOutcome Outcome = TStageOutcome::Finished;
  TStepNote Note = TStepNote::None;
};

// How far a stage got, of how much, in the unit it counts.
struct TProgressCount {
  int Done = 0;
  int Total = 0;
  TProgressUnit Unit = TProgressUnit::Frames;
};

// The current file's gauge moved (position 0 … Max), or a new count of Max began from 0.
struct TProgressEvent {
  int32_t Position = 0;
  int32_t Max = 0;
  TProgressUnit Unit = TProgressUnit::Frames;
  bool NewCount = false;
};

// Where a status text is shown.
enum class TStatusPlace {
  Notes,   // lblProgress_Notes: "Processing...", "Done!", "3 recordings open"
  Notes2,  // lblNotes2: "switched to no buffering …"
  File,    // status panel 1, the file and its state, repeated in the frame view's caption
};

// A status text. For the file's state, Entry is "entry/entries" (status panel 2), empty where the
// panel keeps what it shows.
struct TStatusEvent {
  TStatusPlace Place = TStatusPlace::Notes;
  std::string Text;
  std::string Entry;
};

// A modal message box.
struct TMessageEvent {
  std::string Text;
};

using TRunEvent = std::variant<TStepBegan, TStepNoted, TStepEnded, TProgressEvent, TStatusEvent, TMessageEvent>;

// What a gauge's position means in its unit: a frame index of 0 … max is index + 1 frames through.
inline TProgressCount CountOf(int32_t position, int32_t max, TProgressUnit unit) {
  if (unit == TProgressUnit::FrameIndex) return {position + 1, max + 1, TProgressUnit::Frames};
  return {position, max, unit};
}
inline TProgressCount CountOf(const TProgressEvent& e) { return CountOf(e.Position, e.Max, e.Unit); }

// A step's name as a line shows it, with what it works on ("Image Stacking 20 % (300 frames)").
inline std::string StepLineLabel(const std::string& name, const std::string& detail) {
  return detail.empty() ? name : name + " " + detail;
}
