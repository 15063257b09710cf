// SPDX-License-Identifier: GPL-3.0-or-later
// The star tracking run of the main window ("StarTrek! Engage!"): stars detected in every enabled
// frame, then each frame measured against its reference, and "reset ds", which ends the use of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "startracking/StarTracking.h"

struct TProcessingState;
struct TStarTrackingControls;
class TStageReport;

// The factor from radians to degrees in the memo lines and the stored angles.
inline constexpr double kStarDegreesPerRadian = 57.2957795;

// One frame's measurement, as its memo line shows it.
struct TStarTrackingRow {
  int32_t Frame = 0;
  double Seconds = 0;   // the pairing and measurement of the frame
  TStarShift Shift;
  float Rotation = 0;   // radians
  int32_t Matches = 0;  // left after the rejection
};

// The memo line of a row: the duration ("0.123s"), the mean distance ("-" without one), the shift,
// the rotation in degrees and the matches, separated by tabs.
std::string StarTrackingLine(const TStarTrackingRow& row);

// What a run did beyond the frame records and the controls.
struct TStarTrackingOutcome {
  bool Cancelled = false;
  double Seconds = 0;  // the whole run
  std::vector<TStarTrackingRow> Rows;  // frames 1 … in order, as far as the run got
  // Frames 1 … FrameCount - 1 measured with fewer than 2 pairs: their rotation and shift are 0.
  std::vector<int32_t> UnmeasuredFrames;
  // Frames the measurement did not reach (a cancelled run): they keep their earlier values.
  int32_t FirstUnreached = -1;
};

// Process-wide, not in the settings: the tracker, made by the first run and kept, and whether the
// frame preparation turns the frames by the measurement.
struct TStarTrackingState {
  std::unique_ptr<TStarTracking> Tracker;
  bool StarDerotation = false;
  // The last run of the batch's stage, for the front end to show and write; reset when it has.
  std::optional<TStarTrackingOutcome> LastRun;
};

// What the run reads and tells while it measures: whether frame 0 is every frame's reference (asked
// anew for each frame), and each row as soon as it is measured.
struct TStarTrackingHooks {
  std::function<bool()> First;
  std::function<void(const TStarTrackingRow&)> Measured;
};

// The run without the window's controls: the detection, then each frame measured, its record
// written and StarDerotation switched on, as Button5Click describes. Says nothing on the log.
TStarTrackingOutcome TrackStars(TProcessingState& state, const TStarTrackingHooks& hooks, TStageReport& report);

// The frames of a list, "1, 4, 7".
std::string StarFrameList(const std::vector<int32_t>& frames);

// Button5Click: detects the stars of every enabled frame of the open recording on the pool, then
// measures frame k = 1 … FrameCount - 1 against frame 0 ("first" ticked, read anew for each frame)
// or frame k - 1, writes a memo line per frame and the frame's StarAngle, StarShiftX and StarShiftY,
// and switches StarDerotation on (a cancelled run too). Cancel through the report's Running;
// progress and the notes on unmeasured frames through the report.
TStarTrackingOutcome Button5Click(TProcessingState& state, TStarTrackingControls& controls, TStageReport& report);

// "reset ds": the frames are no longer turned by the measurement.
void Button1Click(TProcessingState& state);
