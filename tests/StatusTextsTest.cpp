// SPDX-License-Identifier: GPL-3.0-or-later
// The status label texts: option summary, memory, threads and stage times.
#include "app/StatusTexts.h"

#include "app/ProcessingDriver.h"

#include <gtest/gtest.h>

namespace {

// Checks the wording of the status labels at two levels. The text functions are first called
// directly with filled-in inputs and compared with literal strings, separators and stray spaces
// included. The last test then sets options in a run state, lets a driver refresh its labels and
// reads the summary back from a control's caption. A wrong text fails the direct tests, while an
// option read from the wrong place in the state fails only the driver's.
TEST(OptionSummary, ListsTheActiveOptionsInTheirOrderAndSeparators) {
  struct TCase {
    TOptionSummaryInputs in;
    const char* expected;
  };
  TOptionSummaryInputs none;
  none.BufferingMode = 0;
  TOptionSummaryInputs lowMem;
  lowMem.BufferingMode = 2;
  TOptionSummaryInputs filters;
  filters.DerotationActive = true;
  filters.SigmaClipping = 2.5;
  filters.VerticalBlur = true;
  filters.HorizontalBlur = true;
  // Strength and background level stay at their defaults, which the expected text shows as 20% and
  // black=10%.
  TOptionSummaryInputs calibration;
  calibration.MasterDarkLoaded = calibration.MasterFlatLoaded = true;
  calibration.ColumnNoiseCorrection = true;
  calibration.RowNoiseCorrection = true;
  calibration.ApplyNewBackground = true;
  TOptionSummaryInputs rowsOnly;
  rowsOnly.RowNoiseCorrection = true;
  // 0.355 is 35.5 percent, shown as the whole number 36; without ApplyNewBackground no black level
  // follows.
  rowsOnly.CorrectionStrength = 0.355;
  const TCase cases[] = {
      {TOptionSummaryInputs{}, "buffering"},
      {none, "no buffering"},
      {lowMem, "v. low mem"},
      {filters, "buffering, rotation, sigma cl. 2.5, v blur, h blur"},
      {calibration, "buffering, dark , flat , cV , cH (20%),black=10%"},
      {rowsOnly, "buffering, cH (36%)"},
  };
  for (const TCase& c : cases) EXPECT_EQ(OptionSummary(c.in), c.expected);
}

TEST(StatusLabels, MemoryThreadAndStageTimeTexts) {
  // The second argument is the memory still available, not the total: 512 / (512 + 3584) = 12.5 %.
  EXPECT_EQ(MemoryUsageLabel(1048576ull * 512, 1048576ull * 3584), "Mem. usage 12.5 %");
  EXPECT_EQ(MemoryFiguresLabel(1048576ull * 512, 1048576ull * 3584), "(used 512 available 3584 MB )");
  EXPECT_EQ(ThreadLabel(4, 8), "multi-core: 4 / 8");
  EXPECT_EQ(StageTimeLabel(12.34, false), "12.3 sec.");
  EXPECT_EQ(StageTimeLabel(0.04, false), "0.0 sec.");
  // The flag wins over the time: 12.34 seconds are given, yet the label shows none.
  EXPECT_EQ(StageTimeLabel(12.34, true), "N/A");
}

}  // namespace

namespace {

// The driver's summary is built from where each option lives in the run state.
TEST(OptionSummary, TheDriverNamesEveryActiveOptionOfTheRunState) {
  struct TCase {
    const char* option;
    // A plain function pointer is enough, since the lambdas below capture nothing.
    void (*set)(TProcessingState&);
    const char* expected;
  };
  const TCase cases[] = {
      {"nothing", [](TProcessingState&) {}, "buffering"},
      {"derotation", [](TProcessingState& s) { s.Settings.AltAz.FieldDerotationActive = true; }, "buffering, rotation"},
      {"sigma clipping", [](TProcessingState& s) { s.Options.SigmaClipping = 2; }, "buffering, sigma cl. 2"},
      {"blurs",
       [](TProcessingState& s) {
         s.Options.Experimental.VerticalBlur = true;
         s.Options.Experimental.HorizontalBlur = true;
       },
       "buffering, v blur, h blur"},
      {"dark", [](TProcessingState& s) { s.Options.Calibration.DarkActive = true; }, "buffering, dark "},
      {"flat", [](TProcessingState& s) { s.Options.Calibration.FlatActive = true; }, "buffering, flat "},
      {"columns and percentile",
       [](TProcessingState& s) {
         s.Options.Calibration.ColumnCorrection = true;
         s.Options.Calibration.LineNoise.Percentile = 0.35;
       },
       "buffering, cV (35%)"},
      {"rows with a new background",
       [](TProcessingState& s) {
         s.Options.Calibration.RowCorrection = true;
         // The black level shows only beside a row or column correction; the last case sets this
         // flag alone and expects plain "buffering".
         s.Options.Calibration.LineNoise.FixedBackground = true;
         s.Options.Calibration.LineNoise.NewBackground = 0.05;
       },
       "buffering, cH (20%),black=5%"},
      {"a new background alone", [](TProcessingState& s) { s.Options.Calibration.LineNoise.FixedBackground = true; },
       "buffering"},
  };
  for (const TCase& c : cases) {
    // A fresh state for each case, so that no option carries over into the next one's summary.
    TProcessingState state;
    state.Work.Frames.BufferingMode = 1;
    TControls controls;
    // The option must be in the state before UpdateStatusLabels builds the caption from it.
    c.set(state);
    TProcessingDriver driver(state, controls, TStageTable{});
    driver.UpdateStatusLabels();
    EXPECT_EQ(controls.Main.lblCores.Caption(), c.expected) << c.option;
  }
}

}  // namespace
