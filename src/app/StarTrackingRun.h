// SPDX-License-Identifier: GPL-3.0-or-later
// The star tracking run of the main window ("StarTrek! Engage!"): stars detected in every enabled
// frame, then each frame measured against its reference, and "reset ds", which ends the use of it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "startracking/StarTracking.h"

struct TProcessingState;
struct TStarTrackingControls;
class TStageReport;

// Process-wide, not in the settings: the tracker, made by the first run and kept, and whether the
// frame preparation turns the frames by the measurement.
struct TStarTrackingState {
  std::unique_ptr<TStarTracking> Tracker;
  bool StarDerotation = false;
};

// The factor from radians to degrees in the memo lines and the stored angles.
inline constexpr double kStarDegreesPerRadian = 57.2957795;

// What a run did beyond the frame records and the controls.
struct TStarTrackingOutcome {
  bool Cancelled = false;
  // Frames 1 … FrameCount - 1 measured with fewer than 2 pairs: their rotation and shift are 0.
  std::vector<int32_t> UnmeasuredFrames;
  // Frames the measurement did not reach (a cancelled run): they keep their earlier values.
  int32_t FirstUnreached = -1;
};

// Button5Click: detects the stars of every enabled frame of the open recording on the pool, then
// measures frame k = 1 … FrameCount - 1 against frame 0 ("first" ticked, read anew for each frame)
// or frame k - 1, writes a memo line per frame and the frame's StarAngle, StarShiftX and StarShiftY,
// and switches StarDerotation on (a cancelled run too). Cancel through the report's Running;
// progress and the notes on unmeasured frames through the report.
TStarTrackingOutcome Button5Click(TProcessingState& state, TStarTrackingControls& controls, TStageReport& report);

// "reset ds": the frames are no longer turned by the measurement.
void Button1Click(TProcessingState& state);
