// SPDX-License-Identifier: GPL-3.0-or-later
// The experimental preparation of a gray frame before the analysis measures it: derotation, the
// blur pre-filters and the power filter, in that order.
#pragma once

#include <optional>

#include "experimental/ExperimentalSettings.h"
#include "input/ImageBuffers.h"

// A rotation to apply: the angle in degrees and the shift in pixels (RotateFrame).
struct TFrameRotation {
  double Theta = 0;
  double Dx = 0;
  double Dy = 0;
};

// Which blurs changed the frame: the stacking rebuilds such a frame's crop without them.
struct TFrameBlurs {
  bool VerticalBlurDone = false;
  bool HorizontalBlurDone = false;
};

inline constexpr double kPowerFilterExponent = 0.33;

// Turns the frame when a rotation is given, then blurs it vertically with the brightness modifier,
// horizontally with the modifier when the vertical blur did not run and with 1 when it did (the
// modifier applies once), then applies the power filter when it is on. Raises TCorvaneError for
// settings or an angle out of range.
TFrameBlurs PrepareAnalysisFrame(TImgWord& picture, const TExperimentalSettings& settings,
                                 const std::optional<TFrameRotation>& rotation);

// Whether PrepareAnalysisFrame would change a frame at all.
bool PreparationChangesFrame(const TExperimentalSettings& settings,
                             const std::optional<TFrameRotation>& rotation);
