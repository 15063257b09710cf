// SPDX-License-Identifier: GPL-3.0-or-later
// The experimental window's model: the rotation estimate, Apply and what each control changes.
#include "app/ExperimentalWindow.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace {

// The window fills its fields from the state on construction, so both settings have to be in place
// before it is built. Latitude, altitude and duration are held as text, which is why they are
// compared with strings.
TEST(ExperimentalWindow, ShowsTheStoredObservingValuesAndTheDefaults) {
  TProcessingState state;
  state.Settings.AltAz.ObserverLatitude = 52.5;
  state.Settings.AltAz.FieldDerotationActive = true;
  TExperimentalWindow window(state, {});
  EXPECT_TRUE(window.checkActive);
  EXPECT_EQ(window.obs_lat, "52.5");
  EXPECT_EQ(window.obj_alt, "45");
  EXPECT_EQ(window.rec_dur, "60");
  EXPECT_EQ(window.udVerticalBlur.Position, 15);
  // Blur positions count whole tenths: 15 is labelled "1.5" and the multiplier's default, labelled
  // "1.0", stands at 10.
  EXPECT_EQ(TExperimentalWindow::TenthsLabel(window.udVerticalBlur.Position), "1.5");
  EXPECT_EQ(TExperimentalWindow::TenthsLabel(window.udBlurMultiplier.Position), "1.0");
  EXPECT_EQ(window.lblRowColScaling(), "10 %");
  EXPECT_EQ(window.lblRowColPercentile(), "20 %");
  // The line noise position is a percentage. 5 is padded to two digits in the label and stored as
  // the fraction 5 / 100 = 0.05.
  window.udRowColScalingChange(5);
  EXPECT_EQ(window.lblRowColScaling(), "05 %");
  EXPECT_DOUBLE_EQ(state.Options.Calibration.LineNoise.NewBackground, 0.05);
  // The rotation fields keep what they hold when the window is shown again.
  window.rot_first = "7.00";
  window.FormShow();
  EXPECT_EQ(window.rot_first, "7.00");
}

// The estimate adds the rotation during the recording to rot_first. At altitude 45, 60 seconds
// give 0.3039, shown as "0.30"; ten times the duration gives 3.04, and starting from 1 gives 1.30.
// The latitude is not set by the rows, so these numbers hold for the state's default one.
TEST(ExperimentalWindow, EstimatesTheLastRotationOrLeavesItWhenItCannot) {
  struct TCase {
    const char* first;
    const char* altitude;
    const char* duration;
    const char* expectedLast;
  };
  const TCase cases[] = {
      {"0", "45", "60", "0.30"},     // 0.3039°
      {"1", "45", "60", "1.30"},     // from the first frame's rotation
      {"0", "45", "600", "3.04"},
      {"0", "90", "60", "keep"},     // cos(altitude) = 0
      {"0", "high", "60", "keep"},   // not a number
      {"x", "45", "60", "keep"},
  };
  for (const TCase& c : cases) {
    TProcessingState state;
    TExperimentalWindow window(state, {});
    // A text that is no number, so a row that cannot be estimated shows that rot_last was left
    // alone and not cleared or set to zero.
    window.rot_last = "keep";
    window.rot_first = c.first;
    window.obj_alt = c.altitude;
    window.rec_dur = c.duration;
    // Called once the whole row is in place, so the estimate is made from all three inputs
    // together.
    window.ObservingChange();
    EXPECT_EQ(window.rot_last, c.expectedLast) << c.first << " " << c.altitude << " " << c.duration;
  }
}

TEST(ExperimentalWindow, ApplyTakesTheFieldsOrSwitchesDerotationOffWhenOneCannotBeRead) {
  struct TCase {
    const char* first;
    const char* last;
    const char* latitude;
    bool active;
    int32_t expectedFirst, expectedLast;
    bool expectedActive;
  };
  const TCase cases[] = {
      {"1.25", "-2.5", "40", true, 125, -250, true},
      {"0.004", "0.006", "40", true, 0, 1, true},  // hundredths, rounded
      {"1.25", "-2.5", "40", false, 125, -250, false},
      {"abc", "2", "40", true, 0, 0, false},
      {"1", "", "40", true, 0, 0, false},
      {"1", "360.01", "40", true, 0, 0, false},  // beyond a whole turn
      {"1", "2", "north", true, 0, 0, false},
  };
  for (const TCase& c : cases) {
    TProcessingState state;
    // 999 is expected by no row, so a 0 afterwards was written by Apply and is not merely a value
    // it left untouched.
    state.Settings.AltAz.RotationFirstFrame = 999;
    state.Settings.AltAz.RotationLastFrame = 999;
    state.Status.AnalysisDone = true;
    int summaries = 0, redraws = 0, resets = 0;
    // The callbacks capture the counters by reference, so the counters are declared before the
    // window and outlive it.
    TExperimentalWindow window(state, {.RefreshSummary = [&] { ++summaries; },
                                       .ResetViewAnalysis = [&] { ++resets; },
                                       .RedrawFrameViewLater = [&] { ++redraws; }});
    window.rot_first = c.first;
    window.rot_last = c.last;
    window.obs_lat = c.latitude;
    window.checkActive = c.active;
    window.ApplyExperimental();
    const TAltAzSettings& altAz = state.Settings.AltAz;
    EXPECT_EQ(altAz.RotationFirstFrame, c.expectedFirst) << c.first;
    EXPECT_EQ(altAz.RotationLastFrame, c.expectedLast) << c.last;
    EXPECT_EQ(altAz.FieldDerotationActive, c.expectedActive) << c.first << " " << c.last;
    // The latitude is compared only where derotation stays on; for the other rows this test fixes
    // nothing about it.
    if (c.expectedActive) {
      EXPECT_DOUBLE_EQ(altAz.ObserverLatitude, 40.0);
    }
    // These hold for the refused rows too: Apply outdates the analysis and notifies once whether
    // or not the fields could be read.
    EXPECT_FALSE(state.Status.AnalysisDone);
    EXPECT_EQ(summaries, 1);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(redraws, 1);
  }
}

TEST(ExperimentalWindow, EachControlSetsItsValueAndTellsWhatItShould) {
  struct TCase {
    const char* control;
    std::function<void(TExperimentalWindow&)> change;
    // The sigma and fraction rows compare doubles with ==, so the stored value has to be the very
    // double the literal gives, as 45 / 100 does for 0.45.
    std::function<bool(const TProcessingState&)> taken;
    // Kept apart from refreshes because the two do not go together: the blur positions refresh
    // without outdating the analysis, and checkOnlyHorizontalQuality does the reverse.
    bool analysisOutdated;
    bool refreshes;  // the summary rebuilt and the frame view's redraw restarted
  };
  const TCase cases[] = {
      {"checkActive", [](TExperimentalWindow& w) { w.checkActiveClick(true); },
       [](const TProcessingState& s) { return s.Settings.AltAz.FieldDerotationActive; }, false, false},
      {"checkVerticalBlur", [](TExperimentalWindow& w) { w.checkVerticalBlurClick(true); },
       [](const TProcessingState& s) { return s.Options.Experimental.VerticalBlur; }, true, true},
      {"checkHorizontalBlur", [](TExperimentalWindow& w) { w.checkHorizontalBlurClick(true); },
       [](const TProcessingState& s) { return s.Options.Experimental.HorizontalBlur; }, true, true},
      {"checkOnlyHorizontalQuality", [](TExperimentalWindow& w) { w.checkOnlyHorizontalQualityClick(true); },
       [](const TProcessingState& s) { return s.Options.Quality.OnlyHorizontalQuality; }, true, false},
      {"udVerticalBlur", [](TExperimentalWindow& w) { w.udVerticalBlurChange(25); },
       [](const TProcessingState& s) { return s.Options.Experimental.VerticalSigma == 2.5; }, false, true},
      {"udHorizontalBlur", [](TExperimentalWindow& w) { w.udHorizontalBlurChange(200); },  // clamped to 100
       [](const TProcessingState& s) { return s.Options.Experimental.HorizontalSigma == 10.0; }, false, true},
      {"udBlurMultiplier", [](TExperimentalWindow& w) { w.udBlurMultiplierChange(35); },
       [](const TProcessingState& s) { return s.Options.Experimental.BrightnessModifier == 3.5; }, false, true},
      {"checkSigmaOne", [](TExperimentalWindow& w) { w.SigmaClick(1); },
       [](const TProcessingState& s) { return s.Options.SigmaClipping == 1; }, false, false},
      {"udRowColScaling", [](TExperimentalWindow& w) { w.udRowColScalingChange(30); },
       [](const TProcessingState& s) { return s.Options.Calibration.LineNoise.NewBackground == 0.3; }, true, true},
      {"udRowColPercentile", [](TExperimentalWindow& w) { w.udRowColPercentileChange(45); },
       [](const TProcessingState& s) { return s.Options.Calibration.LineNoise.Percentile == 0.45; }, true, true},
  };
  for (const TCase& c : cases) {
    // A fresh state for each row, so a value set by one control cannot make the next row pass.
    TProcessingState state;
    state.Status.AnalysisDone = true;
    int summaries = 0, redraws = 0;
    TExperimentalWindow window(state, {.RefreshSummary = [&] { ++summaries; },
                                       .RedrawFrameViewLater = [&] { ++redraws; }});
    c.change(window);
    EXPECT_TRUE(c.taken(state)) << c.control;
    // Compared in both directions: a control that outdates the analysis needlessly fails just as
    // one that forgets to.
    EXPECT_EQ(!state.Status.AnalysisDone, c.analysisOutdated) << c.control;
    EXPECT_EQ(summaries, c.refreshes ? 1 : 0) << c.control;
    EXPECT_EQ(redraws, c.refreshes ? 1 : 0) << c.control;
  }
}

}  // namespace
