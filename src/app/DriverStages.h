// SPDX-License-Identifier: GPL-3.0-or-later
// The driver's stage table: each entry hands one stage exactly the parts of the run state it
// reads and writes, and the inputs those stages are built from.
#pragma once

#include "app/ProcessingDriver.h"
#include "stacking/APGrid.h"

// The per-frame analysis options of the run.
TFrameAnalysisOptions FrameAnalysisOptionsOf(const TProcessingState& state);
// What the point-list operations read of the run: the output window and the surface mode.
TAPContext PointContextOf(const TProcessingState& state);
// The automatic grid's settings: the point size, the minimum brightness, "Replace" and the edge
// rule ("Close to Edge" relaxes it in planet mode). The driver's grid and "Place AP grid" share them.
TGridSettings GridSettingsOf(const TProcessingState& state);
// "Place AP grid" on the picture of frame at the display shift, with the run's grid settings;
// returns the number of points added.
int PlaceAPGridOnView(TProcessingState& state, int32_t frame, int32_t displayShift);
// The drizzle setting that applies to the current recording: "2.0 X" resamples gray recordings
// only and falls back to "Off" for colour ones, as the window's colour menu switches it off.
int32_t DrizzleInEffect(const TProcessingState& state);
// The stack's scale for a drizzle setting: 3 for "1.5 X" and "3.0 X", 2 for "2.0 X", else 1.
int32_t ScaleFactorOf(int32_t drizzle);
// The file settings of the stacks of the current recording.
TOutputSettings OutputSettingsOf(const TProcessingState& state);
// The folder the stacks of recording go to: the one the options name, else the recording's own.
std::string OutputFolderOf(const TProcessingState& state, const std::string& recording);
