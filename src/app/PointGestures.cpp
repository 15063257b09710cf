// SPDX-License-Identifier: GPL-3.0-or-later
// The frame image's mouse gestures and the undo of point edits.
#include "app/PointGestures.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "app/DriverStages.h"
#include "app/FrameViewRules.h"

namespace {

// Sorts the pointer's actions on the frame image into gestures and carries each through to its
// end, keeping point edits undoable. A press either acts at once, through the point editor, the
// anchor or the rotation points, or starts a rectangle or a crop drag that a later event
// completes. SelectedAP holds the rectangle's state: -1 when none is pending, 0 while the second
// corner is awaited; dragging_ does the same for the drag. Moves change no points and only
// describe a preview. Edits of the list are enclosed in Begin and Commit of the undo history.
TGestureEffect EffectOf(const TPointEditEffect& e) {
  return TGestureEffect{.RefreshOverlays = e.RefreshOverlays, .FocusSize = e.FocusSize};
}

// Sorts the corners, so a rectangle may be drawn in any direction: (80, 20) and (30, 60) give left
// 30, top 20, right 80, bottom 60.
TRect Spanned(TOutputPoint a, TOutputPoint b) {
  return TRect{std::min(a.X, b.X), std::min(a.Y, b.Y), std::max(a.X, b.X), std::max(a.Y, b.Y)};
}

}  // namespace

TPointGestures::TPointGestures(TProcessingState& state, TControls& controls, TPointEditor& editor,
                               std::function<bool()> runActive)
    : state_(state), controls_(controls), editor_(editor), runActive_(std::move(runActive)) {}

bool TPointGestures::ShowsPlaceToEdit() const {
  if (state_.Status.ProcessingRunning || (runActive_ && runActive_())) return false;
  return state_.Work.Frames.FrameCount > 0 && controls_.FrameView.ShownFrame >= 0;
}

bool TPointGestures::PointsEditable() const {
  return !state_.Options.SurfaceMode || state_.Status.SurfaceStabilised;
}

// The key joins file name and frame count, so the same file with 400 instead of 500 frames counts
// as another recording. The history drops its steps when the key changes, which keeps points of
// one recording from being restored into another.
std::string TPointGestures::RecordingKey() const {
  // Another recording (or the same one opened again) starts a history of its own.
  if (!state_.Recording.IsOpen()) return {};
  return state_.Recording.GetFileName() + '\n' + std::to_string(state_.Work.Frames.FrameCount);
}

TOutputPoint TPointGestures::Clamped(TOutputPoint at) const {
  const TRect usable = UsableArea(PointContextOf(state_), 0);
  // The max keeps each upper bound at or above its lower one, as std::clamp requires, even if the
  // usable area is empty.
  return TOutputPoint{std::clamp(at.X, usable.Left, std::max(usable.Left, usable.Right)),
                      std::clamp(at.Y, usable.Top, std::max(usable.Top, usable.Bottom))};
}

// Runs an edit between Begin and Commit. An edit that leaves the points as they were, such as a
// right click with no point near, adds no undo step, because Commit compares the list with the
// snapshot.
TGestureEffect TPointGestures::Recorded(const std::function<TPointEditEffect()>& edit) {
  TAPList& list = state_.Work.Points;
  const int32_t before = list.APCount;
  undo_.Begin(list, RecordingKey());
  TGestureEffect effect = EffectOf(edit());
  undo_.Commit(list);
  // More points than before means the edit added some, so a rectangle still waiting for its second
  // corner is given up.
  if (list.APCount > before) controls_.FrameView.SelectedAP = -1;
  return effect;
}

// The order of the tests decides which gesture wins: Alt without Ctrl first, then the anchor,
// deletion, a new point or first corner, the second corner, and last the crop drag. Moving a test
// can hand a key combination to another gesture.
TGestureEffect TPointGestures::MouseDown(TOutputPoint at, TPointerButton button, TPointerKeys keys) {
  if (!ShowsPlaceToEdit()) return {};
  // Kept unclamped for MouseLeave, which has no position of its own and clamps this one when it
  // completes a gesture.
  last_ = at;
  lastButton_ = button;
  lastShift_ = keys.Shift;
  const TOutputPoint c = Clamped(at);
  const bool surface = state_.Options.SurfaceMode;
  if (keys.Alt && !keys.Ctrl) {
    PickRotationPoint(c, button, keys.Shift);
    return {};
  }
  if (button == TPointerButton::Left && keys.Ctrl && surface) return SetAnchor(c, keys.Shift);
  if (button == TPointerButton::Right) {
    if (!PointsEditable()) return {};
    // Empty keys are passed on purpose: the editor ignores clicks with Ctrl or Alt, so a right
    // click that gets this far deletes whatever keys are held.
    TGestureEffect effect = Recorded([&] { return editor_.FrameImageMouseDown(at, button, TPointerKeys{}); });
    effect.RequestRedraw = effect.RefreshOverlays;
    return effect;
  }
  if (button != TPointerButton::Left) return {};
  // In planet mode Shift must fall through to the crop drag below, while in surface mode it stays
  // here and pins the new point.
  if (controls_.FrameView.SelectedAP == -1 && !keys.Ctrl && (!keys.Shift || surface)) {
    if (!PointsEditable()) return {};
    if (!controls_.FrameView.checkCustomSize.Checked())
      return Recorded([&] { return editor_.FrameImageMouseDown(at, button, keys); });
    // The first corner changes no points, so nothing is recorded yet; CompleteRectangle takes the
    // snapshot. Setting SelectedAP to 0 makes the next plain left click the second corner.
    corner_ = c;
    controls_.FrameView.SelectedAP = 0;
    controls_.Main.StatusBar.SetPanel(1, "Click Bottom Right");
    return TGestureEffect{.StopRedrawTimer = true};
  }
  if (controls_.FrameView.SelectedAP == 0 && !keys.Shift && !keys.Ctrl) return CompleteRectangle(c);
  if (keys.Shift && state_.Options.PlanetMode) {
    dragging_ = true;
    dragStart_ = c;
  }
  return {};
}

// The left button sets the first point and the right button the second, and only the right one
// computes. Coordinates start at -1, so a right click before any left click just stores its point.
void TPointGestures::PickRotationPoint(TOutputPoint at, TPointerButton button, bool lastOnly) {
  if (button == TPointerButton::Left) p1_ = at;
  else if (button == TPointerButton::Right) p2_ = at;
  if (button != TPointerButton::Right || p1_.X < 0 || p1_.Y < 0 || p2_.X < 0 || p2_.Y < 0) return;
  TAltAzSettings& altAz = state_.Settings.AltAz;
  const double base = altAz.FieldDerotationActive ? altAz.RotationFirstFrame / 100.0 : 0.0;
  // Screen y grows downwards and the angle is subtracted from the base. With base 0, points (100,
  // 100) and (200, 200) give atan2(100, 100) = 45 degrees, so -45 degrees, stored as -4500.
  double angle = base - std::atan2(p2_.Y - p1_.Y, p2_.X - p1_.X) * 180.0 / std::numbers::pi;
  if (!std::isfinite(angle)) angle = base;
  // The settings keep hundredths of a degree within a full turn either way.
  const auto hundredths = static_cast<int32_t>(std::clamp<long>(std::lround(angle * 100.0), -36000L, 36000L));
  altAz.FieldDerotationActive = true;
  // Without Shift both ends get the same angle, a constant rotation. With Shift only the last
  // frame's angle changes, so the rotation runs from the earlier first angle to the new one.
  if (!lastOnly) altAz.RotationFirstFrame = hundredths;
  altAz.RotationLastFrame = hundredths;
  if (ApplyDerotation) ApplyDerotation();
}

TGestureEffect TPointGestures::SetAnchor(TOutputPoint at, bool smallMargin) {
  // Stabilisation and analysis rest on the old anchor, so both are marked undone before ModeChange
  // runs.
  state_.Status.SurfaceStabilised = false;
  state_.Status.AnalysisDone = false;
  const int32_t w = state_.Work.Frames.OutputWidth, h = state_.Work.Frames.OutputHeight;
  TSurfaceAnchor& anchor = state_.Work.Surface.Anchor;
  const int32_t divisor = std::max(1, anchor.Divisor);
  // The margin is the anchor's share of the window plus a border. With w = 640 and a divisor of 4
  // it is 160 + 53 = 213, so x may lie from 213 to 427; with the small margin it is 162, giving
  // 162 to 478.
  const int32_t mx = w / divisor + (smallMargin ? 2 : w / 12);
  const int32_t my = h / divisor + (smallMargin ? 2 : h / 12);
  const int32_t x = std::clamp(at.X, mx, std::max(mx, w - mx));
  const int32_t y = std::clamp(at.Y, my, std::max(my, h - my));
  // The anchor is stored at quarter scale relative to the centre. With w = 640, x = 300 becomes 75
  // - 80 = -5.
  anchor.X = x / 4 - (w / 4) / 2;
  anchor.Y = y / 4 - (h / 4) / 2;
  if (ModeChange) ModeChange();
  return TGestureEffect{.RefreshOverlays = true, .RequestRedraw = true};
}

TGestureEffect TPointGestures::CompleteRectangle(TOutputPoint at) {
  TAPList& list = state_.Work.Points;
  TFrames& frames = state_.Work.Frames;
  // The snapshot has to come before LastAddedBox is overwritten, or undo would bring back the new
  // box instead of the earlier one.
  undo_.Begin(list, RecordingKey());
  const TRect box = Spanned(corner_, at);
  list.LastAddedBox = box;
  // A drawn point keeps its shape: neither the border rule nor the size limits of a click apply.
  if (AppendPoint(list, box, TRect{0, 0, frames.OutputWidth - 1, frames.OutputHeight - 1}, false))
    list.UserPlacedAPs = true;
  undo_.Commit(list);
  UpdateAPCountLabel(state_, controls_.FrameView);
  controls_.FrameView.SelectedAP = -1;
  controls_.Main.StatusBar.SetPanel(1, "Done! Reference Rectangle Set");
  if (frames.EnabledFrameCount > 2) controls_.Main.btnProcess.SetEnabled(true);
  return TGestureEffect{.RefreshOverlays = true, .RequestRedraw = true};
}

TGestureEffect TPointGestures::EndDrag(TOutputPoint at) {
  TFrames& frames = state_.Work.Frames;
  // The window moves against the picture: dragging from x = 100 to 130 lowers CropOffsetX by 30.
  frames.CropOffsetX += dragStart_.X - at.X;
  frames.CropOffsetY += dragStart_.Y - at.Y;
  ShowCropOffset(state_, controls_.FrameView);
  dragging_ = false;
  // The buffered crops no longer fit the moved window.
  state_.Status.AnalysisDone = false;
  ToRecordingOrder(state_, controls_.FrameView);
  return TGestureEffect{.RequestRedraw = true};
}

TGestureMove TPointGestures::MouseMove(TOutputPoint at, TPointerKeys keys) {
  TGestureMove move;
  // The checks come in steps: during a run neither cursor nor position is updated, and without
  // frames the cursor and last_ still are, but no preview is built.
  if (state_.Status.ProcessingRunning || (runActive_ && runActive_())) return move;
  const bool planet = state_.Options.PlanetMode;
  if (planet && keys.Shift && !keys.Ctrl && !keys.Alt) move.Cursor = TGestureCursor::Move;
  else if (planet && keys.Alt && !keys.Ctrl) move.Cursor = TGestureCursor::Cross;
  last_ = at;
  lastShift_ = keys.Shift;
  if (state_.Work.Frames.FrameCount <= 0) return move;
  const TFrames& frames = state_.Work.Frames;
  const int32_t w = frames.OutputWidth, h = frames.OutputHeight;
  const TOutputPoint c = Clamped(at);
  TGesturePreview& p = move.Preview;
  if (dragging_) {
    p.Kind = TGesturePreview::TKind::Drag;
    p.Shift = TOutputPoint{c.X - dragStart_.X, c.Y - dragStart_.Y};
    p.Centre = TOutputPoint{w / 2, h / 2};
    // This is the negative of the offset EndDrag would store. With CropOffsetX = 10 and a drag of
    // 30 the label shows 20, and EndDrag ends at 10 - 30 = -20.
    const TOutputPoint offset{p.Shift.X - frames.CropOffsetX, p.Shift.Y - frames.CropOffsetY};
    p.Moved = TOutputPoint{p.Centre.X + offset.X, p.Centre.Y + offset.Y};
    controls_.FrameView.lblOffset.SetCaption(std::to_string(offset.X) + ", " + std::to_string(offset.Y));
  } else if (controls_.FrameView.SelectedAP == 0) {
    p.Kind = TGesturePreview::TKind::Rectangle;
    p.Outline = Spanned(corner_, TOutputPoint{std::min(c.X, w - 21), std::min(c.Y, h - 21)});
  }
  return move;
}

TGestureEffect TPointGestures::MouseUp(TOutputPoint at, TPointerButton button) {
  if (button != TPointerButton::Left || !dragging_ || !ShowsPlaceToEdit()) return {};
  return EndDrag(Clamped(at));
}

TGestureEffect TPointGestures::MouseLeave() {
  if (!ShowsPlaceToEdit()) return {};
  if (controls_.FrameView.SelectedAP == 0) return CompleteRectangle(Clamped(last_));
  if (dragging_) return EndDrag(Clamped(last_));
  return {};
}

// The focus is asked for only while the size control can be used; "Manual Draw" hides its group,
// so the answer is then false.
bool TPointGestures::MouseEnter() const {
  if (runActive_ && runActive_()) return false;
  const TFrameViewControls& view = controls_.FrameView;
  return view.udAPSize2.Enabled() && view.groupMAPsize.Visible() && view.groupMAPsize.Enabled();
}

TGestureEffect TPointGestures::Clear() {
  TGestureEffect effect = Recorded([this] { return editor_.btnResetAPClick(); });
  effect.RequestRedraw = true;
  return effect;
}

TGestureEffect TPointGestures::PlaceGrid(int32_t frame, int32_t displayShift) {
  return Recorded([&] { return editor_.btnPlaceAPsClick(frame, displayShift); });
}

// A restored list may be empty or filled again, so the button is set both ways from the current
// counts, just as after an edit.
TGestureEffect TPointGestures::AfterHistoryStep() {
  TAPList& list = state_.Work.Points;
  UpdateAPCountLabel(state_, controls_.FrameView);
  controls_.Main.btnProcess.SetEnabled(state_.Work.Frames.EnabledFrameCount > 2 && list.APCount > 0);
  return TGestureEffect{.RefreshOverlays = true, .RequestRedraw = true};
}

TGestureEffect TPointGestures::Undo() {
  // The key goes along with the request, so if the recording has changed the old steps are dropped
  // and nothing is restored.
  if (!ShowsPlaceToEdit() || !undo_.Undo(state_.Work.Points, RecordingKey())) return {};
  return AfterHistoryStep();
}

TGestureEffect TPointGestures::Redo() {
  if (!ShowsPlaceToEdit() || !undo_.Redo(state_.Work.Points, RecordingKey())) return {};
  return AfterHistoryStep();
}
