// SPDX-License-Identifier: GPL-3.0-or-later
// "Place AP grid" on the current recording: the grid laid over the picture the frame view shows.
#pragma once

#include <cstdint>

#include "analysis/FrameInformation.h"
#include "input/TinyAvi.h"
#include "stacking/APGrid.h"

// What placing the grid reads and writes.
struct TGridWork {
  TTinyAvi& Recording;  // the full colour frame, for an RGB recording
  TFrames& Frames;
  const TCropBuilder& Crops;
  TAPList& Points;
};

// Places the automatic grid on the best frame's picture; returns the number of points added.
int PlaceAPGridOnBestFrame(const TGridWork& work, int32_t colourMode, const TAPContext& area,
                           const TGridSettings& grid);
