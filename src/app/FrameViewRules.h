// SPDX-License-Identifier: GPL-3.0-or-later
// What the frame view's controls do to the view and the run's state: playback, frame order, the
// SER/FITS scaling, the output size and offset, the keys and the window's geometry, without a window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/Controls.h"
#include "app/ProcessingState.h"

// Playback: 1000 / udFPS, with udFPS fixed at 50.
inline constexpr int32_t kPlayIntervalMs = 20;
// btnPlay's caption: "Stop" while playing.
void ShowPlaying(TFrameViewControls& view, bool playing);
// One tick: the track bar one position on, back to its first after the last; nothing while disabled.
void AdvancePlayback(TRangeControl& track);

// Frame order. An analysis exists when one is done and has sorted the frames.
bool AnalysisExists(const TProcessingState& state);
// With toggle false the view becomes sorted whenever an analysis exists (else recording order);
// with toggle true it switches between the two, to sorted only when an analysis exists.
void SetFrameOrder(const TProcessingState& state, TFrameViewControls& view, bool toggle);
// Recording order, shown at once.
void ToRecordingOrder(const TProcessingState& state, TFrameViewControls& view);
// lblFrame's colour and hint and the frame track bar's hint, as the order stands.
void ShowFrameOrder(const TProcessingState& state, TFrameViewControls& view);

// The SER/FITS scaling of the recording's samples.
// The renderer's change: udScalingShift shows the recording's shift, lblValuesScaling its range.
void ShowScaling(TProcessingState& state, TFrameViewControls& view);
// "Auto" clicked: when ticked the recording scales anew by itself; either way the analysis goes.
void AutoScaleClicked(TProcessingState& state, TFrameViewControls& view, bool ticked);
// udScalingShift changed by the user: a fixed shift, "Auto" unticked, the analysis gone.
void ScalingShiftChangedByUser(TProcessingState& state, TFrameViewControls& view, int32_t shift);
// value truncated towards zero to a multiple of step.
int32_t TruncateToStep(int32_t value, int32_t step);
// "Step 1", "Step 2", "Step 4": the spin's increment (kept as udShiftIncrement); a larger step also
// truncates the shift to a multiple of it, as a user change when that moves it.
void ChooseScalingStep(TProcessingState& state, TFrameViewControls& view, int32_t step);

// The output size.
struct TSizeChangeOrigin {
  bool FromProgram = false;  // the program moved the track bar (opening, a mode change)
  bool RunActive = false;
};
// After trackWidth or trackHeight moved: the analysis goes, the new size is taken, points too near
// the new edges are deleted ("3) Stack" disabled when none is left), remembered as the preferred
// size when asked, the scratch boxes become the usable area, and the labels follow. True when the
// view should be redrawn; false also when the size did not change.
bool OutputSizeChanged(TProcessingState& state, TControls& controls, const TSizeChangeOrigin& origin);
// lblW (width) or lblH left: the track bar goes to value div 8; a text that is no number restores
// the preferred size in the label. True when the view should be redrawn.
bool TakeSizeText(TProcessingState& state, TControls& controls, bool width, const std::string& text);
// What timerSize applies 2 s after the last key in lblW or lblH: the track position of a value above 80.
std::optional<int32_t> TimedSizePosition(const std::string& text);
// "remember" clicked: the choice kept, and with a recording shown the current size preferred.
void RememberSizeClicked(TProcessingState& state, TControls& controls, bool ticked, bool recordingShown);
// lblOffset: the crop offset negated, "-3, 5".
void ShowCropOffset(const TProcessingState& state, TFrameViewControls& view);
// A click on lblOffset or "offset": in planet mode with a recording shown the offset goes back to
// 0, 0 and the analysis with it. True when the view should be redrawn.
bool ResetCropOffset(TProcessingState& state, TFrameViewControls& view, bool recordingShown);

// Keys.
// Space: the shown frame enabled or disabled for stacking, outside a run. True when it changed.
bool ToggleShownFrame(TProcessingState& state, TControls& controls, bool runActive);
// 1 … 9, '+' and '-' in surface mode before stabilisation, outside a run: the size of the surface
// anchor (its divisor). True when the key was one of them and applied.
bool AnchorKey(TProcessingState& state, char key, bool runActive);
enum class TViewCursor { Keep, Default, Move, Cross };
// The frame image's cursor while modifiers are held (planet mode): Shift drags, Alt rotates.
TViewCursor CursorForModifiers(bool planetMode, bool shift, bool alt, bool ctrl);

// Panels' faces on the first show; the size panel then follows the shown frame.
inline constexpr TRgb kPanelScalingColour{100, 140, 100};
inline constexpr TRgb kPanelVisualisationColour{100, 120, 120};
void PaintPanels(TFrameViewControls& view);

// Window geometry, in screen coordinates.
struct TFitInput {
  int32_t WindowLeft = 0, WindowTop = 0;
  int32_t WorkRight = 0, WorkBottom = 0;  // the monitor's work area, exclusive right and bottom
  int32_t PanelAPBottom = 0;              // PanelAP's top + height in the window
  int32_t PanelExportRight = 0;           // panelExport's left + width in the window
  int32_t ImageWidth = 0, ImageHeight = 0;
};
struct TFitSize {
  int32_t Width = 0, Height = 0;
};
TFitSize FitFrameView(const TFitInput& input);
