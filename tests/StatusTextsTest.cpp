// SPDX-License-Identifier: GPL-3.0-or-later
// The status label texts: option summary, memory, threads and stage times.
#include "app/StatusTexts.h"

#include <gtest/gtest.h>

namespace {

TEST(OptionSummary, ListsTheActiveOptionsInTheirOrderAndSeparators) {
  struct TCase {
    TOptionSummaryInputs in;
    const char* expected;
  };
  // Default inputs already read "buffering", so only modes 0 and 2 need setting here.
  TOptionSummaryInputs none;
  none.BufferingMode = 0;
  TOptionSummaryInputs lowMem;
  lowMem.BufferingMode = 2;
  TOptionSummaryInputs filters;
  filters.DerotationActive = true;
  filters.SigmaClipping = 2.5;
  filters.VerticalBlur = true;
  filters.HorizontalBlur = true;
  TOptionSummaryInputs calibration;
  calibration.MasterDarkLoaded = calibration.MasterFlatLoaded = true;
  calibration.ColumnNoiseCorrection = true;
  calibration.RowNoiseCorrection = true;
  // Adds ",black=10%" with no space after the comma, unlike the other separators; the comparison
  // is exact, so the blanks in "dark , flat ," count too.
  calibration.ApplyNewBackground = true;
  TOptionSummaryInputs rowsOnly;
  rowsOnly.RowNoiseCorrection = true;
  // 35.5 % must show as 36%, so cutting off the fraction would fail; the calibration case keeps
  // the default strength, shown as 20%.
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
  // The flag overrides the time: 12.34 gave "12.3 sec." above.
  EXPECT_EQ(StageTimeLabel(12.34, true), "N/A");
}

}  // namespace
