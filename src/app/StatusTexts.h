// SPDX-License-Identifier: GPL-3.0-or-later
// The texts of the main window's status labels: option summary, memory, threads and stage times.
#pragma once

#include <cstdint>
#include <string>

#include "threading/StageReport.h"

// What the one-line summary of the active processing options is built from.
struct TOptionSummaryInputs {
  int32_t BufferingMode = 1;
  bool DerotationActive = false;
  double SigmaClipping = 0;  // shown when above 0
  bool VerticalBlur = false;
  bool HorizontalBlur = false;
  bool MasterDarkLoaded = false;
  bool MasterFlatLoaded = false;
  bool ColumnNoiseCorrection = false;
  bool RowNoiseCorrection = false;
  double CorrectionStrength = 0.2;
  bool ApplyNewBackground = false;
  double BackgroundValue = 0.1;
};

// The text of lblCores, e.g. "buffering, dark , cV (20%)".
std::string OptionSummary(const TOptionSummaryInputs& in);

// lblMemory: "Mem. usage 12.5 %".
std::string MemoryUsageLabel(uint64_t usedBytes, uint64_t availableBytes);
// lblMemory2: "(used 512 available 3584 MB )".
std::string MemoryFiguresLabel(uint64_t usedBytes, uint64_t availableBytes);
// lblThreads: "multi-core: 4 / 8".
std::string ThreadLabel(int32_t threadCount, int32_t maximum);

// A stage's time label: seconds as "0.0" + " sec.", or "N/A" when the stage was cancelled.
std::string StageTimeLabel(double seconds, bool cancelled);

// The caption a stage's time label gets when the stage is not built yet.
inline constexpr const char* kStageNotBuilt = "not built yet";

// A step's note as its time label shows it: "RETRY", "!#@Anchor"; empty for none.
std::string StepNoteLabel(TStepNote note);
