// SPDX-License-Identifier: GPL-3.0-or-later
// "Place AP grid" on the current recording: the grid laid over the picture the frame view shows.
#pragma once

#include <cstdint>
#include <functional>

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

// Places the automatic grid on the picture of frame as the frame view shows it at the display
// shift (8 maps 16 bits to 8); returns the number of points added.
// poll, if given, is called between the steps and between bands of rows.
int PlaceAPGridOnFrame(const TGridWork& work, int32_t frame, int32_t displayShift, int32_t colourMode,
                       const TAPContext& area, const TGridSettings& grid, const std::function<void()>& poll = {});

// Places the automatic grid on the best frame's picture at the view's default brightness, as the
// view shows it after an analysis; returns the number of points added.
int PlaceAPGridOnBestFrame(const TGridWork& work, int32_t colourMode, const TAPContext& area,
                           const TGridSettings& grid, const std::function<void()>& poll = {});
