// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's control rules on the control model and the run's state.
#include "app/FrameViewRules.h"

#include <algorithm>
#include <charconv>

#include "app/DriverStages.h"
#include "app/PointEditing.h"
#include "frameview/FrameViewTexts.h"

namespace {

// Applies what the user does in the frame view to the controls and to the run's state. A change to
// the scaling, the output size or the crop offset passes through one helper that ends the analysis
// and returns the view to recording order, since the ranking no longer fits the frames. Values are
// mostly written to a control and read back from it, so state and labels follow what the control
// holds. Functions that return a bool tell the caller whether something changed or needs
// redrawing.
inline constexpr TRgb kSortedGreen{0, 128, 0};
inline constexpr char kSortedHint[] = "The frames are now sorted by quality";
inline constexpr char kRecordingOrderHint[] = "Standard frame order";

// A whole number, blanks around it allowed; nothing else.
std::optional<int32_t> ParseInt(const std::string& text) {
  // Blanks at both ends are cut off, then the rest must be used up entirely: " 640 " gives 640,
  // while "640px", "+5", an empty text and a number too large for 32 bits give none.
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  const auto last = text.find_last_not_of(" \t");
  int32_t value = 0;
  const char* begin = text.data() + first;
  const char* end = text.data() + last + 1;
  const auto [stop, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// Any change of what the frames are cut or scaled to makes the analysis stale.
void DropAnalysis(TProcessingState& state, TFrameViewControls& view) {
  // The flag is cleared first because the hints set by the next call depend on it; the other way
  // round they would still offer the sorted view.
  state.Status.AnalysisDone = false;
  ToRecordingOrder(state, view);
}

// A margin of 20 pixels must stay free on each side. At width 640 a Right of 619 is kept and 620
// is too near.
bool TooNearTheEdge(const TRect& box, int32_t width, int32_t height) {
  return box.Left < 20 || box.Top < 20 || box.Right > width - 21 || box.Bottom > height - 21;
}

}  // namespace

void ShowPlaying(TFrameViewControls& view, bool playing) { view.btnPlay.SetCaption(playing ? "Stop" : "Play"); }

void AdvancePlayback(TRangeControl& track) {
  if (!track.Enabled()) return;
  track.SetPosition(track.Position() >= track.Max() ? track.Min() : track.Position() + 1);
}

// A filled ranking alone proves nothing, since opening a recording fills it in recording order;
// the flag has to be set too.
bool AnalysisExists(const TProcessingState& state) {
  return state.Status.AnalysisDone && !state.Work.Frames.SortedFrames.empty();
}

void SetFrameOrder(const TProcessingState& state, TFrameViewControls& view, bool toggle) {
  const bool analysed = AnalysisExists(state);
  view.SortedView = toggle ? !view.SortedView && analysed : analysed;
  ShowFrameOrder(state, view);
}

void ToRecordingOrder(const TProcessingState& state, TFrameViewControls& view) {
  view.SortedView = false;
  ShowFrameOrder(state, view);
}

void ShowFrameOrder(const TProcessingState& state, TFrameViewControls& view) {
  // The analysis is checked again here, so a SortedView left over from a dropped analysis is not
  // shown as sorted.
  const bool sorted = view.SortedView && AnalysisExists(state);
  const std::string hint = sorted ? kSortedHint : kRecordingOrderHint;
  view.lblFrame.SetColour(sorted ? std::optional<TRgb>(kSortedGreen) : std::nullopt);
  view.trackFrame.SetHint(hint);
  view.lblFrame.SetHint(AnalysisExists(state) ? hint + " (click to switch viewing mode)" : hint);
}

void ShowScaling(TProcessingState& state, TFrameViewControls& view) {
  view.udScalingShift.SetPosition(state.Recording.GetScalingShift());
  view.lblValuesScaling.SetCaption(ValuesScalingText(state.Recording.GetScalingShift(), view.checkAutoScale.Checked()));
}

void AutoScaleClicked(TProcessingState& state, TFrameViewControls& view, bool ticked) {
  view.checkAutoScale.SetChecked(ticked);
  if (ticked) {
    // The reset comes before ShowScaling, which reads the shift back from the recording. Unticking
    // changes no shift.
    state.Recording.ResetScaling();
    ShowScaling(state, view);
  }
  DropAnalysis(state, view);
}

void ScalingShiftChangedByUser(TProcessingState& state, TFrameViewControls& view, int32_t shift) {
  // Unticked before ShowScaling runs, because the caption depends on this tick as well as on the
  // shift.
  view.checkAutoScale.SetChecked(false);
  DropAnalysis(state, view);
  view.udScalingShift.SetPosition(shift);
  // The recording gets the position read back from the control, not the argument, so the two
  // agree.
  state.Recording.SetScalingShift(view.udScalingShift.Position());
  ShowScaling(state, view);
}

// With step 4, 7 becomes 4 and -7 becomes -4. A step of 1 or less returns the value unchanged,
// which also keeps 0 out of the division.
int32_t TruncateToStep(int32_t value, int32_t step) { return step <= 1 ? value : value / step * step; }

void ChooseScalingStep(TProcessingState& state, TFrameViewControls& view, int32_t step) {
  state.Settings.Scaling.udShiftIncrement = step;
  const int32_t truncated = TruncateToStep(view.udScalingShift.Position(), step);
  // A shift of 6 with step 4 moves to 4 and counts as a user change; a shift of 8 stays, and
  // "Auto" and the analysis stay with it.
  if (truncated != view.udScalingShift.Position()) ScalingShiftChangedByUser(state, view, truncated);
}

bool OutputSizeChanged(TProcessingState& state, TControls& controls, const TSizeChangeOrigin& origin) {
  TFrameViewControls& view = controls.FrameView;
  TFrames& frames = state.Work.Frames;
  // The track bars count in units of 8 pixels: position 80 is 640.
  const int32_t width = 8 * view.trackWidth.Position();
  const int32_t height = 8 * view.trackHeight.Position();
  view.lblW.SetCaption(std::to_string(width));
  view.lblH.SetCaption(std::to_string(height));
  // The labels are already set by now, but an unchanged size must not cost the analysis or any
  // points.
  if (width == frames.OutputWidth && height == frames.OutputHeight) return false;
  DropAnalysis(state, view);
  frames.OutputWidth = width;
  frames.OutputHeight = height;
  state.Work.SmallerOutputSide = std::min(width, height);
  view.ImageWidth = width;
  view.ImageHeight = height;

  // The last point moves into a freed slot; it is looked at there too, so that no box is left
  // reaching past the new window.
  TAPList& points = state.Work.Points;
  const int32_t before = points.APCount;
  // Points occupy slots 1 to APCount; slot 0 is a scratch box, set further down. After a deletion
  // the slot number stays the same.
  for (int32_t slot = 1; slot <= points.APCount;) {
    if (TooNearTheEdge(points.APs[slot].Box, width, height)) {
      DeleteAlignmentPoint(points, slot);
    } else {
      ++slot;
    }
  }
  if (points.APCount == 0) controls.Main.btnProcess.SetEnabled(false);
  if (points.APCount != before) UpdateAPCountLabel(state, view);

  // A disabled track bar leaves the preferred size alone, even with "remember" ticked.
  if (view.trackWidth.Enabled() && view.checkRememberSize.Checked()) {
    state.Settings.Settings.prefWidth = width;
    state.Settings.Settings.prefHeight = height;
  }
  // Outside surface mode the area is fixed by the size: 640 × 480 gives 20, 20, 618, 458.
  const TRect usable = state.Options.SurfaceMode ? UsableArea(PointContextOf(state), 0)
                                                 : TRect{20, 20, width - 22, height - 22};
  points.APs[0].Box = usable;
  points.LastAddedBox = usable;
  view.SelectedAP = -1;  // a pending rectangle's first corner belongs to the old window
  return !origin.RunActive && !origin.FromProgram;
}

bool TakeSizeText(TProcessingState& state, TControls& controls, bool width, const std::string& text) {
  TFrameViewControls& view = controls.FrameView;
  const std::optional<int32_t> value = ParseInt(text);
  if (!value) {
    const int32_t preferred = width ? state.Settings.Settings.prefWidth : state.Settings.Settings.prefHeight;
    (width ? view.lblW : view.lblH).SetCaption(std::to_string(preferred));
    return false;
  }
  (width ? view.trackWidth : view.trackHeight).SetPosition(*value / 8);
  // The position was rounded down to whole units, so a typed 645 becomes 80 and the size 640. The
  // default origin marks this as a user change outside a run.
  const bool redraw = OutputSizeChanged(state, controls, {});
  // The label shows what the track bar took, also when it limited the value.
  (width ? view.lblW : view.lblH).SetCaption(std::to_string(8 * (width ? view.trackWidth : view.trackHeight).Position()));
  return redraw;
}

std::optional<int32_t> TimedSizePosition(const std::string& text) {
  const std::optional<int32_t> value = ParseInt(text);
  // "80" gives none and "88" gives 11, so a half-typed "64" on the way to "640" is not applied.
  if (!value || *value <= 80) return std::nullopt;
  return *value / 8;
}

void RememberSizeClicked(TProcessingState& state, TControls& controls, bool ticked, bool recordingShown) {
  TFrameViewControls& view = controls.FrameView;
  view.checkRememberSize.SetChecked(ticked);
  state.Settings.Settings.rememberSize = ticked;
  // Unticking leaves the preferred size stored as it was.
  if (recordingShown && ticked) {
    state.Settings.Settings.prefWidth = 8 * view.trackWidth.Position();
    state.Settings.Settings.prefHeight = 8 * view.trackHeight.Position();
  }
}

void ShowCropOffset(const TProcessingState& state, TFrameViewControls& view) {
  const TFrames& frames = state.Work.Frames;
  view.lblOffset.SetCaption(std::to_string(-frames.CropOffsetX) + ", " + std::to_string(-frames.CropOffsetY));
}

bool ResetCropOffset(TProcessingState& state, TFrameViewControls& view, bool recordingShown) {
  if (!state.Options.PlanetMode || !recordingShown) return false;
  state.Work.Frames.CropOffsetX = state.Work.Frames.CropOffsetY = 0;
  DropAnalysis(state, view);
  ShowCropOffset(state, view);
  return true;
}

bool ToggleShownFrame(TProcessingState& state, TControls& controls, bool runActive) {
  // A run's jobs read the enabled frames; they change between runs only.
  TFrames& frames = state.Work.Frames;
  if (runActive || frames.FrameCount <= 0) return false;
  TFrameViewState order;
  order.SortedView = controls.FrameView.SortedView;
  order.AnalysisDone = state.Status.AnalysisDone;
  // The position is resolved by the same function as in the renderer, so in the sorted view the
  // key acts on the frame at that rank, not on the frame with that number.
  const int32_t frame = DisplayedFrame(order, frames, controls.FrameView.trackFrame.Position());
  if (frame < 0 || frame >= frames.FrameCount || frame >= static_cast<int32_t>(frames.FrameEnabled.size())) return false;
  const bool enabled = !frames.FrameEnabled[frame];
  frames.FrameEnabled[frame] = enabled;
  // The count moves by one with each flip, which keeps it equal to the number of set flags without
  // a recount.
  frames.EnabledFrameCount += enabled ? 1 : -1;
  // Stacking needs at least three enabled frames and one point.
  controls.Main.btnProcess.SetEnabled(frames.EnabledFrameCount > 2 && state.Work.Points.APCount > 0);
  controls.FrameView.PanelSize.SetColour(SizePanelColour(frames, frame));
  return true;
}

bool AnchorKey(TProcessingState& state, char key, bool runActive) {
  if (!state.Options.SurfaceMode || runActive || state.Status.SurfaceStabilised) return false;
  static constexpr int32_t kDivisors[] = {128, 64, 32, 16, 8, 6, 4, 3, 2};
  // A reference, so the branches below write straight into the anchor's state.
  int32_t& divisor = state.Work.Surface.Anchor.Divisor;
  if (key >= '1' && key <= '9') {
    // Key '1' gives 128, '4' gives 16 and '9' gives 2.
    divisor = kDivisors[key - '1'];
  } else if (key == '+') {
    // '+' lowers the divisor, 6 to 5 for example, and stops at 1, so it never reaches 0.
    divisor = std::max(1, divisor - 1);
  } else if (key == '-') {
    divisor += 1;
  } else {
    return false;
  }
  return true;
}

TViewCursor CursorForModifiers(bool planetMode, bool shift, bool alt, bool ctrl) {
  if (!planetMode) return TViewCursor::Keep;
  // Shift is tested first and wins over Alt. Alt with Ctrl, which is also how Windows reports
  // AltGr, leaves the cursor as it is.
  if (shift) return TViewCursor::Move;
  if (alt && !ctrl) return TViewCursor::Cross;
  return TViewCursor::Keep;
}

void PaintPanels(TFrameViewControls& view) {
  view.PanelSize.SetColour(kPanelScalingColour);
  view.PanelScaling.SetColour(kPanelScalingColour);
  view.PanelVisualisation.SetColour(kPanelVisualisationColour);
}

TFitSize FitFrameView(const TFitInput& in) {
  TFitSize size;
  // The image plus its surroundings is limited to the room on the monitor, then raised to what the
  // panels need. For an image height of 480 with 940 free and the panel ending at 500, that is
  // max(536, min(940, 602)) = 602. With only 400 free it is 536: the panels win over the work
  // area.
  size.Height = std::max(in.PanelAPBottom + 36, std::min(in.WorkBottom - in.WindowTop, in.ImageHeight + 122));
  size.Width = std::max(in.PanelExportRight + 8, std::min(in.WorkRight - in.WindowLeft, in.ImageWidth + 120));
  return size;
}
