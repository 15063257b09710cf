// SPDX-License-Identifier: GPL-3.0-or-later
// Every gesture of the mouse on the frame image: point clicks, "Manual Draw" rectangles, the drag of
// a planet's crop window, the surface anchor, the two field-rotation points, and undo and redo of the
// point edits. Plain C++: the window forwards the pointer and draws the preview it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/Controls.h"
#include "app/PointEditing.h"
#include "app/PointUndo.h"
#include "app/ProcessingState.h"

enum class TGestureCursor { Default, Move, Cross };

// What the window draws while a gesture is pending, in output-window pixels.
struct TGesturePreview {
  enum class TKind { None, Drag, Rectangle };
  TKind Kind = TKind::None;
  // Drag: the clean picture moved by Shift, a white plus (half-size 6) at Centre and a yellow one
  // (half-size 4) at Moved.
  TOutputPoint Shift;
  TOutputPoint Centre;
  TOutputPoint Moved;
  // Rectangle: a white outline over the picture with its overlays.
  TRect Outline;
};

struct TGestureEffect {
  bool RefreshOverlays = false;  // draw the points anew at once
  bool FocusSize = false;        // give udAPSize2 the focus
  bool RequestRedraw = false;    // redraw the frame soon
  bool StopRedrawTimer = false;  // a preview is drawn: no pending redraw may overwrite it
};

struct TGestureMove {
  TGestureCursor Cursor = TGestureCursor::Default;
  TGesturePreview Preview;
};

class TPointGestures {
 public:
  TPointGestures(TProcessingState& state, TControls& controls, TPointEditor& editor, std::function<bool()> runActive);

  // The stabilisation-mode change that follows a new anchor (it shows the first frame again and
  // clears the points); without it only the stabilisation and the analysis are dropped.
  std::function<void()> ModeChange;
  // The experimental window's "Apply", after the rotation points set the derotation.
  std::function<void()> ApplyDerotation;

  // at: the pointer's output-window position (ToOutputWindow), not yet clamped.
  TGestureEffect MouseDown(TOutputPoint at, TPointerButton button, TPointerKeys keys);
  TGestureMove MouseMove(TOutputPoint at, TPointerKeys keys);
  TGestureEffect MouseUp(TOutputPoint at, TPointerButton button);
  // A pending rectangle or drag is completed at the last pointer position.
  TGestureEffect MouseLeave();
  // True when udAPSize2 should take the focus.
  bool MouseEnter() const;

  // The point panel's buttons, kept for undo.
  TGestureEffect Clear();
  TGestureEffect PlaceGrid(int32_t frame, int32_t displayShift);
  // Ctrl+Z and Ctrl+Y: the point list as before the last edit, or again after it.
  TGestureEffect Undo();
  TGestureEffect Redo();

  int32_t SelectedAP() const { return controls_.FrameView.SelectedAP; }
  bool Dragging() const { return dragging_; }
  TOutputPoint FirstCorner() const { return corner_; }
  TOutputPoint RotationP1() const { return p1_; }
  TOutputPoint RotationP2() const { return p2_; }
  const TPointUndo& History() const { return undo_; }

 private:
  bool ShowsPlaceToEdit() const;
  bool PointsEditable() const;
  std::string RecordingKey() const;
  TOutputPoint Clamped(TOutputPoint at) const;
  TGestureEffect Recorded(const std::function<TPointEditEffect()>& edit);
  void PickRotationPoint(TOutputPoint at, TPointerButton button, bool lastOnly);
  TGestureEffect SetAnchor(TOutputPoint at, bool smallMargin);
  TGestureEffect CompleteRectangle(TOutputPoint at);
  TGestureEffect EndDrag(TOutputPoint at);
  TGestureEffect AfterHistoryStep();

  TProcessingState& state_;
  TControls& controls_;
  TPointEditor& editor_;
  std::function<bool()> runActive_;
  TPointUndo undo_;
  TOutputPoint corner_;
  bool dragging_ = false;
  TOutputPoint dragStart_;
  TOutputPoint p1_{-1, -1};
  TOutputPoint p2_{-1, -1};
  TOutputPoint last_;
  TPointerButton lastButton_ = TPointerButton::Other;
  bool lastShift_ = false;
};
