// SPDX-License-Identifier: GPL-3.0-or-later
// Where the two windows open: the places the settings file remembers, kept only on a screen.
#pragma once

#include <cstdint>
#include <vector>

#include "app/Settings.h"

// A monitor's work area in desktop pixels; Right and Bottom lie one past its last column and row.
struct TWorkArea {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

struct TWindowPlaces {
  int32_t MainLeft = 0, MainTop = 0;
  int32_t FrameLeft = 0, FrameTop = 0;
};

// The main window keeps its remembered place when a work area holds its top-left corner with room
// for its title and buttons (5 pixels above, 200 below, 300 to the right), else it opens at (0, 0).
// The frame view likewise (5 above, 200 below, 200 to the right), else at the top, beside a main
// window of mainWidth. A frame view never placed before opens beside the main window.
TWindowPlaces PlaceWindows(const TSettings& settings, int32_t mainWidth, const std::vector<TWorkArea>& areas);
