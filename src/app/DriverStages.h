// SPDX-License-Identifier: GPL-3.0-or-later
// The driver's stage table: each entry hands one stage exactly the parts of the run state it
// reads and writes, and the inputs those stages are built from.
#pragma once

#include "app/ProcessingDriver.h"

// The per-frame analysis options of the run.
TFrameAnalysisOptions FrameAnalysisOptionsOf(const TProcessingState& state);
// What the point-list operations read of the run: the output window and the surface mode.
TAPContext PointContextOf(const TProcessingState& state);
// The file settings of the stacks of the current recording.
TOutputSettings OutputSettingsOf(const TProcessingState& state);
