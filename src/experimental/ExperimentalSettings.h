// SPDX-License-Identifier: GPL-3.0-or-later
// The settings of the experimental tools: field derotation, kept in the INI (section AltAz), and
// the pre-processing filters, which start from their defaults at every program start.
#pragma once

#include <cstdint>

// Field derotation for recordings made on an altitude-azimuth mount. The INI keys keep their
// names (FieldDerotationActive is stored as "Active").
struct TAltAzSettings {
  bool FieldDerotationActive = false;
  // The observing values the last frame's rotation is estimated from (EstimateLastFrameRotation).
  double ObjectAltitude = 45.0;     // degrees
  double ObjectAzimuth = 0.0;       // degrees
  double ObserverLatitude = 31.0;   // degrees
  double RecordingDuration = 60.0;  // seconds
  // The field's rotation at the first and the last frame, in hundredths of a degree (±36000).
  int32_t RotationFirstFrame = 0;
  int32_t RotationLastFrame = 0;
};

// The blur pre-filters and the power filter of the per-frame analysis (PrepareAnalysisFrame).
// Two settings of the same window live where their users read them: "Only Horizontal Quality" is
// TAnalysisOptions::OnlyHorizontalQuality and the sigma clipping passes are the run options'
// SigmaClipping (0 off, 1 single pass, 2 two passes).
struct TExperimentalSettings {
  bool VerticalBlur = false;
  double VerticalSigma = 1.5;  // 0.5 … 10
  bool HorizontalBlur = false;
  double HorizontalSigma = 1.5;     // 0.5 … 10
  double BrightnessModifier = 1.0;  // 1 … 5, applied once by the first blur that runs
  bool PowerFilter = false;         // "Gamme Power": the tone curve v^0.33 after the blurs
};
