// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's parameter groups: their controls, what each user action on them does to the
// settings and run options, the stack points of the eight stack edits and the mode rules.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "app/Controls.h"
#include "app/ProcessingState.h"

inline constexpr TRgb kEditGreen{200, 255, 200};  // a stack edit that asks for a stack
inline constexpr TRgb kEditPink{255, 200, 200};   // one that does not, or repeats an earlier one
inline constexpr TRgb kLime{0, 255, 0};
inline constexpr TRgb kNavy{0, 0, 128};

// The five groups' controls (TrackBar1 and trackRefCount stay in TMainWindowControls: the driver
// reads them). Edits keep their text as the caption.
struct TParameterControls {
  explicit TParameterControls(TControlModel& m);

  // Image Stabilization.
  TControl checkPlanet, checkSurface, checkDeepSky, checkDynamicThreshold, lblCog, lblCogInfo;
  TControl radioMaximumSize, radioOptimalSize, checkSurfaceAccuracy, checkAutoSize, panelSurfaceSize;
  // Quality Estimator.
  TControl radEdge, radGrad, panelEdge, panelGradient;
  TControl qLB, qB, qRB, qL, qR, qLO, qO, qRO;
  TRangeControl udGradient2;
  TControl lblGradientSize, Label23, radLocalQuality, radGlobalQuality;
  // Reference Frame.
  TControl checkRestack, checkAutoReferenceSize, editRefCount, Label2;
  // Stack Options.
  TControl radioTIF, radioPNG, radioFIT;
  TControl tSaveF1, tSaveF2, tSaveF3, tSaveF4, tSaveP1, tSaveP2, tSaveP3, tSaveP4;
  TControl checkNormBrightnessStack;
  TRangeControl udStackBrightness2;
  TControl lblStackBright, checkOutputConvolved;
  TRangeControl udBlend2;
  TControl lblBlend, Label11, checkRGBalign, checkFolders, editOutputPrefix, checkSimpleFilename,
      btnMoreFileOptions, lblSO_r, lblSO_g, lblSO_b;
  // Advanced Settings.
  TControl checkDrizzleNone, checkDrizzle15, checkDrizzle30, checkResample20, lblDrizzle, lblResample,
      checkHQRefine, editSmartStackRect;

  int32_t ColourMode = 0;  // the colour mode the Color menu last put in effect

  // tSaveF1 … tSaveF4 then tSaveP1 … tSaveP4.
  std::array<TControl*, 8> StackEdits();
  // The eight edge-direction boxes.
  std::array<TControl*, 8> EdgeBoxes();
  // Every control of the groups, for enabling and for drawing a window once.
  std::vector<TControl*> All();
};

// The stack points of the eight edits: the index of the last frame of each stack, below 0 for none.
struct TStackPoints {
  std::array<int32_t, 4> F{-1, -1, -1, -1};
  std::array<int32_t, 4> P{-1, -1, -1, -1};
  int32_t Max = 0;  // how many frames the stacking stage must process, as an index
};

// The control and what it sets in the settings: its edge-direction flag.
bool& EdgeFlagOf(TSettings& settings, int index);

// The mode rules of both windows after a mode change and when the controls are enabled.
void ApplyModeVisibility(TControls& controls, TProcessingState& state);

// The groups enabled or disabled for a run; enabling keeps the colour-mode rules and applies the mode
// rules again.
void SetParameterGroupsEnabled(TControls& controls, TProcessingState& state, bool enabled);

// The controls as the settings say, at start-up.
void TakeSettingsIntoParameters(TProcessingState& state, TControls& controls);

// The text of Label23 for a gradient scale setting, with the Bayer override of the colour mode.
std::string GradientScaleNote(int32_t scale, int32_t colourMode);

// Keys held at a mouse release.
struct TModifierKeys {
  bool Ctrl = false;
  bool Alt = false;
};

// What a parameter change asks of the rest of the program.
struct TParameterHooks {
  std::function<void()> ClearPoints;      // the frame view's "Clear"; empties the point list when unset
  std::function<void()> ShowFirstFrame;   // the first frame of the recording again
  std::function<void()> RedrawFrameView;  // the current frame drawn again
  std::function<void()> ShowAfterStack;   // "More file options": the after-stack window shown or hidden
  std::function<void()> ModeChanged;      // the stabilisation mode changed: the menus' planet-only items follow
};

// The user's actions on the groups: each the handler of one control.
class TMainParameters {
 public:
  TMainParameters(TProcessingState& state, TControls& controls) : state_(state), controls_(controls) {}

  TParameterHooks Hooks;

  // Image Stabilization.
  void OnPlanetClick() { OnModeClick(false); }
  void OnSurfaceClick() { OnModeClick(true); }
  void OnDeepSkyClick(bool checked);
  void OnDynamicThresholdClick(bool checked);
  void OnBackgroundChange(int position);  // TrackBar1
  // radioMaximumSize / radioOptimalSize (start-up sets the buttons without calling this).
  void OnOutputSizeClick(bool expand);
  void OnImprovedTrackingClick(bool checked);
  void OnAutoSizeClick(bool checked);
  // Quality Estimator.
  void OnEstimatorClick(bool edge);  // radEdge / radGrad
  void OnEdgeBoxClick(int index, bool checked);  // index of EdgeBoxes()
  void OnGradientChange(int value);
  void OnQualityScopeClick(bool local);
  // Reference Frame.
  void OnRestackClick(bool checked);
  void OnAutoReferenceSizeClick(bool checked);
  void OnRefCountChange(int position);  // trackRefCount
  void OnRefCountExit(const std::string& text);
  void OnRefCountKeyUp(const std::string& text);
  // Stack Options.
  void OnFormatClick(const std::string& extension);  // ".tif", ".png" or ".fit"
  // The edit's text taken on exit: clamped, written back, painted, and the stack points recomputed.
  void ValidateStackEdit(int index, const std::string& text);
  void ValidateStackEdit(int index) { ValidateStackEdit(index, Edit(index).Caption()); }
  TStackPoints ComputeStackPoints();
  const TStackPoints& StackPoints() const { return points_; }
  void OnNormalizeStackClick(bool checked);
  void OnStackBrightnessChange(int value);
  void OnSharpenedClick(bool checked);
  void OnBlendChange(int value);
  void OnRGBAlignClick(bool checked);
  void OnFoldersClick(bool checked);
  void OnPrefixChange(const std::string& text);
  void OnSimpleFilenameClick(bool checked);
  void OnMoreFileOptionsClick();
  void SetAutomaticOutputColour(bool automatic);  // the colour dots' pop-up menu
  // Advanced Settings.
  void OnDrizzleClick(int32_t drizzle);  // kDrizzleOff, kDrizzle15, kDrizzle30, kResample20
  void OnHQRefineClick(bool checked);
  void OnSmartStackRectExit(const std::string& text);

  // The Color menu's effect on the groups, for the mode now in effect.
  void ApplyColourMode(int32_t colourMode);
  // The quality graph's mouse release at x of a graph width pixels wide.
  void OnQualityGraphRelease(int x, int width, TModifierKeys keys);

 private:
  void OnModeClick(bool surface);
  void ClearPoints();
  void Call(const std::function<void()>& hook) const {
    if (hook) hook();
  }
  TControl& Edit(int index) { return *controls_.Parameters().StackEdits().at(static_cast<std::size_t>(index)); }
  void ShowDrizzle(int32_t drizzle);
  void ShowReferenceSize();

  TProcessingState& state_;
  TControls& controls_;
  TStackPoints points_;
};

// Characters the prefix edit refuses.
bool PrefixRefuses(char c);
