// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's title-bar toggle: to the top-left of its monitor's work area and back.
#pragma once

#include <cstdint>

struct TWindowPlace {
  int32_t Left = 0;
  int32_t Top = 0;
  bool operator==(const TWindowPlace&) const = default;
};

struct TWindowToggle {
  bool Active = false;
  TWindowPlace Saved;  // where the first toggle found the window
  // A double click on the title bar: the first goes to workTopLeft and remembers where the window
  // was, the second goes back there. Returns where the window goes (it is fitted there).
  TWindowPlace Toggle(TWindowPlace current, TWindowPlace workTopLeft);
  // The user ended a move or resize: the next toggle starts anew.
  void Clear() { Active = false; }
};
