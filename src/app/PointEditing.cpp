// SPDX-License-Identifier: GPL-3.0-or-later
// Adding and deleting alignment points by hand, and the point panel's buttons.
#include "app/PointEditing.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <utility>

#include "app/DriverStages.h"

namespace {

// Turns clicks on the frame image and actions on the point panel into changes of the run's point
// list and settings, then brings the controls into line with them. A click is first checked
// against the run, the shown frame, the mode and the keys. It then goes to the shared point
// routines, and the count label and stack button are updated only if the list changed. The caller
// gets back what it still has to redraw or focus. The handlers work on the state and controls held
// by reference, so they must not outlive either.
constexpr const char* kHelpClick = "Click in image\r\nto add an\r\nalignment point";
constexpr const char* kHelpDraw = "Draw in image\r\nto add single\r\nalignment point";

// The number lblSQRef shows; the spin edit's value when the caption is no number.
int32_t ShownPointSize(const TFrameViewControls& view) {
  // The whole caption has to be a number: "50" gives 50, while "50 px" stops before the end and an
  // empty caption fails to parse, so both fall back to the spin edit.
  const std::string& caption = view.lblSQRef.Caption();
  int32_t size = 0;
  const auto [end, error] = std::from_chars(caption.data(), caption.data() + caption.size(), size);
  return error == std::errc{} && end == caption.data() + caption.size() ? size : view.udAPSize2.Position();
}

}  // namespace

TOutputPoint ToOutputWindow(int32_t displayX, int32_t displayY, TZoom zoom) {
  return TOutputPoint{zoom.FromScreen(displayX), zoom.FromScreen(displayY)};
}

// Points live in slots 1 to APCount and slot 0 is not searched, which leaves 0 free to mean "none
// found". Starting best at maxDistance does both jobs at once: a point exactly 300 away is refused
// by the default limit, and each hit narrows the search for the next.
int32_t NearestAlignmentPoint(const TAPList& list, double x, double y, double maxDistance) {
  int32_t nearest = 0;
  double best = maxDistance;
  // The count is capped by the slots that really exist, so an APCount ahead of the storage cannot
  // read past it. An empty vector gives -1 and the loop does not run.
  const int32_t count = std::min<int32_t>(list.APCount, static_cast<int32_t>(list.APs.size()) - 1);
  for (int32_t slot = 1; slot <= count; ++slot) {
    const TRect& box = list.APs[slot].Box;
    const double distance = std::hypot((box.Left + box.Right) / 2.0 - x, (box.Top + box.Bottom) / 2.0 - y);
    // Strictly nearer only: the first of equally near points stays chosen.
    if (distance < best) {
      best = distance;
      nearest = slot;
    }
  }
  return nearest;
}

// Colour and hint are set on every call, so a warning from an earlier state disappears once it no
// longer applies. Outside surface mode, or with fewer than two recordings queued, the label is
// silver with an empty hint.
void UpdateAPCountLabel(const TProcessingState& s, TFrameViewControls& view) {
  view.lblNumAPs.SetCaption("  " + std::to_string(s.Work.Points.APCount) + " APs");
  const int32_t queued = s.Recording.GetRecordingCount();
  std::string hint;
  TRgb colour = kSilver;
  if (s.Options.SurfaceMode) {
    if (s.Work.Points.UserPlacedAPs && queued > 1) {
      colour = kYellow;
      hint = "APs will NOT be reset during batch processing, Clear all APs first";
    } else if (queued >= 2) {
      hint = "APs will be reset during batch processing";
    }
  }
  view.lblNumAPs.SetColour(colour);
  view.lblNumAPs.SetHint(hint);
}

void SetAPControlsEnabled(TFrameViewControls& view, bool enabled) {
  view.PanelAP.SetEnabled(enabled);
  for (TControl* control : view.APPanelControls()) control->SetEnabled(enabled);
}

void TakePointSettingsIntoControls(const TSettings& settings, TFrameViewControls& view) {
  const auto& s = settings.Settings;
  // Each position is set first and then read back for the caption, so the text shows what the
  // control holds and not the raw setting.
  view.udRefMinBright2.SetPosition(s.MAP_Background_threshold);
  view.lblRefMinBright.SetCaption(std::to_string(view.udRefMinBright2.Position()));
  view.checkReplace.SetChecked(s.ReplaceAPGrid);
  view.udAPSize2.SetPosition(s.MAP_AP_size);
  view.lblSQRef.SetCaption(std::to_string(view.udAPSize2.Position()));
  const int32_t size = view.udAPSize2.Position();
  // The ticked button last: a window's radio group unticks the others itself.
  std::pair<TControl*, bool> buttons[] = {{&view.rad25, size == 25},
                                          {&view.rad50, size == 50},
                                          {&view.rad100, size == 100},
                                          {&view.rad200, size == 200},
                                          {&view.radCustom, size != 25 && size != 50 && size != 100 && size != 200}};
  for (auto& [button, ticked] : buttons)
    if (!ticked) button->SetChecked(false);
  for (auto& [button, ticked] : buttons)
    if (ticked) button->SetChecked(true);
}

TPointEditor::TPointEditor(TProcessingState& state, TControls& controls, std::function<bool()> runActive)
    : state_(state), controls_(controls), runActive_(std::move(runActive)) {}

bool TPointEditor::ShowsPlaceToEdit() const {
  // runActive_ may be an empty function, and calling one throws, so it is tested before the call.
  // The same guard stands wherever a run is checked for.
  if (state_.Status.ProcessingRunning || (runActive_ && runActive_())) return false;
  return state_.Work.Frames.FrameCount > 0 && controls_.FrameView.ShownFrame >= 0;
}

bool TPointEditor::PointsEditable() const { return !state_.Options.SurfaceMode || state_.Status.SurfaceStabilised; }

// Works in both directions: three enabled frames and one point enable the button, while two frames
// or no points disable it.
void TPointEditor::EnableStackWhenReady() {
  controls_.Main.btnProcess.SetEnabled(state_.Work.Frames.EnabledFrameCount > 2 && state_.Work.Points.APCount > 0);
}

// An ignored gesture returns the default effect, which asks the window for nothing. Deleting and
// adding both end by refreshing the count label before they ask for new overlays.
TPointEditEffect TPointEditor::FrameImageMouseDown(TOutputPoint at, TPointerButton button, TPointerKeys keys) {
  TPointEditEffect effect;
  if (!ShowsPlaceToEdit() || !PointsEditable()) return effect;
  // Alt picks the field-rotation points and Ctrl sets the surface anchor: neither edits points.
  if (keys.Alt || keys.Ctrl) return effect;
  TAPList& list = state_.Work.Points;
  TFrameViewControls& view = controls_.FrameView;
  if (button == TPointerButton::Right) {
    const TRect usable = UsableArea(PointContextOf(state_), 0);
    // The click is pulled into the usable area before the search. The inner max keeps the upper
    // bound from falling below the lower one, which std::clamp does not allow, should the area be
    // empty.
    const int32_t x = std::clamp(at.X, usable.Left, std::max(usable.Left, usable.Right));
    const int32_t y = std::clamp(at.Y, usable.Top, std::max(usable.Top, usable.Bottom));
    const int32_t slot = NearestAlignmentPoint(list, x, y);
    if (slot == 0) return effect;
    DeleteAlignmentPoint(list, slot);
    UpdateAPCountLabel(state_, view);
    // Deleting can only take away the condition for stacking, so the button is switched off with
    // the last point and otherwise left as it is.
    if (list.APCount == 0) controls_.Main.btnProcess.SetEnabled(false);
    effect.RefreshOverlays = true;
    return effect;
  }
  // Shift in planet mode drags the crop window; "Manual Draw" draws a rectangle instead of a click.
  if (button != TPointerButton::Left || (keys.Shift && !state_.Options.SurfaceMode) || view.checkCustomSize.Checked())
    return effect;
  // Shift reaches this line only in surface mode, because the test above has already returned for
  // it in planet mode. Points pinned by a click therefore arise in surface mode alone.
  const TPointPlacement placement{.Pinned = keys.Shift, .UserPlaced = true, .CullAtOnce = true};
  // A result of 0 means no point was added, so label, status panel and button stay untouched and
  // no redraw is asked for.
  if (AddAlignmentPoint(list, PointContextOf(state_), at.X, at.Y, ShownPointSize(view), placement) == 0) return effect;
  UpdateAPCountLabel(state_, view);
  controls_.Main.StatusBar.SetPanel(1, "Done! Click for new reference");
  EnableStackWhenReady();
  effect.RefreshOverlays = true;
  effect.FocusSize = view.groupMAPsize.Visible();
  return effect;
}

// "Manual Draw" keeps its tick: passing its present state to checkCustomSizeClick only sets the
// help text and the size group to match it again.
TPointEditEffect TPointEditor::btnResetAPClick() {
  TAPList& list = state_.Work.Points;
  ClearAlignmentPoints(list);
  list.APCount = 0;
  list.UserPlacedAPs = false;
  UpdateAPCountLabel(state_, controls_.FrameView);
  checkCustomSizeClick(controls_.FrameView.checkCustomSize.Checked());
  controls_.Main.btnProcess.SetEnabled(false);
  return TPointEditEffect{.RefreshOverlays = true};
}

void TPointEditor::checkCustomSizeClick(bool checked) {
  TFrameViewControls& view = controls_.FrameView;
  view.checkCustomSize.SetChecked(checked);
  view.groupMAPsize.SetVisible(!checked);
  view.lblAPhelp.SetCaption(checked ? kHelpDraw : kHelpClick);
}

// The position is read back before it is stored, so the setting holds what the control accepted.
// It must be stored before the refresh, which takes the size from the settings to set the caption
// and the radio buttons.
void TPointEditor::udAPSize2Change(int32_t size) {
  TFrameViewControls& view = controls_.FrameView;
  view.udAPSize2.SetPosition(size);
  state_.Settings.Settings.MAP_AP_size = view.udAPSize2.Position();
  TakePointSettingsIntoControls(state_.Settings, view);
}

void TPointEditor::udRefMinBright2Change(int32_t value) {
  TFrameViewControls& view = controls_.FrameView;
  view.udRefMinBright2.SetPosition(value);
  state_.Settings.Settings.MAP_Background_threshold = view.udRefMinBright2.Position();
  view.lblRefMinBright.SetCaption(std::to_string(view.udRefMinBright2.Position()));
}

void TPointEditor::checkReplaceClick(bool checked) {
  controls_.FrameView.checkReplace.SetChecked(checked);
  state_.Settings.Settings.ReplaceAPGrid = checked;
}

// This choice goes into the run's Options, whereas the neighbouring handlers write to Settings.
void TPointEditor::checkSaturnClick(bool checked) {
  controls_.FrameView.checkSaturn.SetChecked(checked);
  state_.Options.CloseToEdge = checked;
}

// During a run or without frames nothing happens and the empty effect is returned. Otherwise the
// stack button is set after the grid is placed, because it depends on the new number of points.
TPointEditEffect TPointEditor::btnPlaceAPsClick(int32_t frame, int32_t displayShift) {
  if (state_.Status.ProcessingRunning || (runActive_ && runActive_()) || state_.Work.Frames.FrameCount <= 0) return {};
  PlaceAPGridOnView(state_, frame, displayShift);
  UpdateAPCountLabel(state_, controls_.FrameView);
  EnableStackWhenReady();
  return TPointEditEffect{.RefreshOverlays = true};
}
