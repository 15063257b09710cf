// SPDX-License-Identifier: GPL-3.0-or-later
// The order of the experimental frame preparation.
#include "experimental/FramePreparation.h"

#include "experimental/BlurFilters.h"
#include "experimental/FieldDerotation.h"

TFrameBlurs PrepareAnalysisFrame(TImgWord& picture, const TExperimentalSettings& s,
                                 const std::optional<TFrameRotation>& rotation) {
  // The turn comes before the blurs, so they run along the rows and columns of the turned picture,
  // and the zeros RotateFrame leaves near its edges are blurred with the rest.
  if (rotation) RotateFrame(picture, rotation->Theta, rotation->Dx, rotation->Dy);
  TFrameBlurs done;
  if (s.VerticalBlur) {
    VerticalBlurFilter(picture, s.VerticalSigma, s.BrightnessModifier);
    done.VerticalBlurDone = true;
  }
  if (s.HorizontalBlur) {
    // With a modifier of 1.5 and both blurs on, the vertical pass gets 1.5 and this one 1.0; on
    // its own, this pass gets 1.5.
    HorizontalBlurFilter(picture, s.HorizontalSigma, done.VerticalBlurDone ? 1.0 : s.BrightnessModifier);
    done.HorizontalBlurDone = true;
  }
  if (s.PowerFilter) PowerFilter(picture, kPowerFilterExponent);
  return done;
}

// Has to test the same switches as PrepareAnalysisFrame. A rotation counts as a change even when
// its angle and shift are 0.
bool PreparationChangesFrame(const TExperimentalSettings& s, const std::optional<TFrameRotation>& rotation) {
  return rotation.has_value() || s.VerticalBlur || s.HorizontalBlur || s.PowerFilter;
}
