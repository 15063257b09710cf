// SPDX-License-Identifier: GPL-3.0-or-later
// Where the two windows open.
#include "app/WindowPlaces.h"

#include <algorithm>

namespace {

// Whether a work area holds (left, top) with below pixels beneath it and right pixels beside it.
bool OnAScreen(const std::vector<TWorkArea>& areas, int32_t left, int32_t top, int32_t right, int32_t below) {
  return std::any_of(areas.begin(), areas.end(), [&](const TWorkArea& a) {
    return a.Top < top + 5 && top + below < a.Bottom && a.Left < left + right && left + right < a.Right;
  });
}

}  // namespace

TWindowPlaces PlaceWindows(const TSettings& settings, int32_t mainWidth, const std::vector<TWorkArea>& areas) {
  const auto& p = settings.Position;
  TWindowPlaces places;
  if (OnAScreen(areas, p.main_left, p.main_top, 300, 200)) {
    places.MainLeft = p.main_left;
    places.MainTop = p.main_top;
  }
  const bool placedBefore = p.frame_left != kBesideMainWindow && p.frame_top != kBesideMainWindow;
  const int32_t frameLeft = placedBefore ? p.frame_left : mainWidth + p.main_left + 10;
  const int32_t frameTop = placedBefore ? p.frame_top : p.main_top;
  if (OnAScreen(areas, frameLeft, frameTop, 200, 200)) {
    places.FrameLeft = frameLeft;
    places.FrameTop = frameTop;
  } else {
    places.FrameLeft = mainWidth + 10;
    places.FrameTop = 0;
  }
  return places;
}
