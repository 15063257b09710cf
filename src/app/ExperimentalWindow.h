// SPDX-License-Identifier: GPL-3.0-or-later
// The "Experimental Features" window as plain values: field derotation, the blur pre-filters,
// sigma clipping and the row and column noise parameters, and what each handler does to the run.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/ProcessingState.h"

// What the window needs of the rest of the program; each may be empty.
struct TExperimentalHooks {
  std::function<void()> RefreshSummary = {};        // UpdateOptionSummary
  std::function<void()> ResetViewAnalysis = {};     // the frame view forgets the analysis it showed
  std::function<void()> RedrawFrameViewLater = {};  // the frame view's redraw timer restarted (500 ms)
};

// The group captions and notes.
inline constexpr const char* kFieldRotationGroup = "Field Rotation";
inline constexpr const char* kPreProcessingGroup = "Pre-Processing";
inline constexpr const char* kSigmaClippingGroup = "Sigma Clipping";
inline constexpr const char* kRowColumnGroup = "Row && Column Calibration";
inline constexpr const char* kRememberedNote = "Remembered in INI!!";
inline constexpr const char* kNotRememberedNote = "Not remembered!!";
inline constexpr const char* kSigmaClippingNote = "! only for mono recordings without drizzling !";

// A spin edit's range, step and position.
struct TSpinValue {
  int32_t Min, Max, Step, Position;
};

class TExperimentalWindow {
 public:
  TExperimentalWindow(TProcessingState& state, TExperimentalHooks hooks);

  // FormShow: the observing fields and "Enable Field Derotation" from the stored values; the
  // rotation fields keep what they hold. The other controls show the program's values.
  void FormShow();

  // ---- Field Rotation: the edits as the user typed them.
  bool checkActive = false;
  std::string rot_first = "0.00", rot_last = "0.00";
  std::string obs_lat, obj_alt, obj_az, rec_dur;
  // "Enable Field Derotation" ticked or cleared: only FieldDerotationActive follows.
  void checkActiveClick(bool checked);
  // One of the four observing edits changed: rot_last estimated anew, or left when it cannot be.
  void ObservingChange();
  // "Apply" (btnApplyRotation). Also what a click pair in the frame view calls once it has set
  // the rotation fields.
  void ApplyExperimental();
  // The frame view's two rotation points have set the derotation's angles: "Enable Field
  // Derotation" ticked, both rotation fields showing them, then "Apply".
  void TakeRotationPoints();

  // ---- Pre-Processing
  bool checkVerticalBlur = false, checkHorizontalBlur = false, checkOnlyHorizontalQuality = false;
  TSpinValue udVerticalBlur{5, 100, 5, 15}, udHorizontalBlur{5, 100, 5, 15}, udBlurMultiplier{10, 50, 5, 10};
  void checkVerticalBlurClick(bool checked);
  void checkHorizontalBlurClick(bool checked);
  void checkOnlyHorizontalQualityClick(bool checked);
  void udVerticalBlurChange(int32_t position);
  void udHorizontalBlurChange(int32_t position);
  void udBlurMultiplierChange(int32_t position);
  // "1.5": the sigma (or the modifier) a position stands for.
  static std::string TenthsLabel(int32_t position);

  // ---- Sigma Clipping: 0 "Off" (checkSigmaNone), 1 "Single Pass" (checkSigmaOne), 2 "Two Pass" (checkSigmaTwo).
  int32_t SigmaClipping = 0;
  void SigmaClick(int32_t passes);

  // ---- Row && Column Calibration
  TSpinValue udRowColScaling{0, 100, 1, 10}, udRowColPercentile{0, 100, 5, 20};
  void udRowColScalingChange(int32_t position);
  void udRowColPercentileChange(int32_t position);
  std::string lblRowColScaling() const;     // "10 %"
  std::string lblRowColPercentile() const;  // "20 %"

 private:
  void FilterChanged(bool analysisOutdated);
  void LineNoiseChanged();

  TProcessingState& state_;
  TExperimentalHooks hooks_;
};

// A value as the edits show it: rotations with two decimals ("0.30"), observing values as short as
// they go ("31", "45.5").
std::string RotationText(double degrees);
std::string ObservingText(double value);
// An edit's number: empty when the text is not one (or not finite).
std::optional<double> ReadExperimentalNumber(const std::string& text);
