// SPDX-License-Identifier: GPL-3.0-or-later
// Alignment points by hand: the frame view's clicks that add and delete points, the point panel's
// buttons ("Clear", the sizes, "Manual Draw", "Place AP grid") and the count label, acting on the run
// state and the control model so that a window only forwards the user's actions.
#pragma once

#include <cstdint>
#include <functional>

#include "app/Controls.h"
#include "app/ProcessingState.h"
#include "frameview/Zoom.h"

enum class TPointerButton { Left, Right, Other };

struct TPointerKeys {
  bool Shift = false;
  bool Ctrl = false;
  bool Alt = false;
};

// A position in the output window.
struct TOutputPoint {
  int32_t X = 0;
  int32_t Y = 0;
};

// A pointer position on the frame image (display pixels) in the output window: divided by the
// zoom, to the nearest integer.
TOutputPoint ToOutputWindow(int32_t displayX, int32_t displayY, TZoom zoom);

// The slot of the point whose box centre lies nearest to (x, y) and closer than maxDistance; the
// first slot wins a tie. 0 when none is that close.
int32_t NearestAlignmentPoint(const TAPList& list, double x, double y, double maxDistance = 300);

// lblNumAPs: "  N APs", silver; in surface mode with several recordings queued its hint says whether
// a batch keeps the points, yellow when hand-placed points would be kept.
void UpdateAPCountLabel(const TProcessingState& state, TFrameViewControls& view);

// Enables or disables every control of the alignment-point panel.
void SetAPControlsEnabled(TFrameViewControls& view, bool enabled);

// The panel's settings at start: point size, grid brightness and "Replace".
void TakePointSettingsIntoControls(const TSettings& settings, TFrameViewControls& view);

// What the window does after a gesture or a button.
struct TPointEditEffect {
  bool RefreshOverlays = false;  // the points changed: draw them anew
  bool FocusSize = false;        // give udAPSize2 the focus
};

// The point editing of one program run: the handlers of the frame image
// and of the point panel. runActive tells while a run owns the frames; gestures are ignored then.
class TPointEditor {
 public:
  TPointEditor(TProcessingState& state, TControls& controls, std::function<bool()> runActive);

  // Mouse down at the output-window position (already divided by the zoom): the right button
  // deletes the nearest point, the left button adds one of the size shown (pinned with Shift).
  TPointEditEffect FrameImageMouseDown(TOutputPoint at, TPointerButton button, TPointerKeys keys);

  // "Clear": no points, none placed by hand, "3) Stack" disabled.
  TPointEditEffect btnResetAPClick();
  // "Manual Draw" ticked or unticked: the help text and the size group follow it.
  void checkCustomSizeClick(bool checked);
  // A new size from the spin edit or a size button: shown, its radio button ticked, saved.
  void udAPSize2Change(int32_t size);
  void udRefMinBright2Change(int32_t value);
  void checkReplaceClick(bool checked);
  void checkSaturnClick(bool checked);
  // "Place AP grid" on the picture of frame at the view's display shift; "3) Stack" is enabled when
  // points were placed and enough frames are enabled.
  TPointEditEffect btnPlaceAPsClick(int32_t frame, int32_t displayShift);

 private:
  bool ShowsPlaceToEdit() const;  // a recording shown, no run active
  bool PointsEditable() const;    // planet mode, or surface mode after surface stabilisation
  void EnableStackWhenReady();

  TProcessingState& state_;
  TControls& controls_;
  std::function<bool()> runActive_;
};
