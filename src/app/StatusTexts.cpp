// SPDX-License-Identifier: GPL-3.0-or-later
// Builds the status label texts with "." as the decimal separator.
#include "app/StatusTexts.h"

#include <cmath>
#include <cstdio>

namespace {

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Rounds to a whole percentage, a half going to the even neighbour in the default rounding mode:
// 0.2 gives "20", 0.125 gives "12".
std::string Percent(double fraction) { return std::to_string(static_cast<long long>(std::nearbyint(fraction * 100))); }

void AppendItem(std::string& text, const std::string& item) {
  if (!text.empty()) text += ", ";
  text += item;
}

}  // namespace

std::string OptionSummary(const TOptionSummaryInputs& in) {
  // A mode other than 0 and 2 reads as "buffering", so the text is never empty from here on and
  // each item below gets its ", ".
  std::string text = in.BufferingMode == 0 ? "no buffering" : in.BufferingMode == 2 ? "v. low mem" : "buffering";
  if (in.DerotationActive) AppendItem(text, "rotation");
  if (in.SigmaClipping > 0) {
    char value[32];
    // %g leaves out trailing zeros: 2.5 shows as "2.5", 3.0 as "3".
    std::snprintf(value, sizeof value, "%g", in.SigmaClipping);
    AppendItem(text, std::string("sigma cl. ") + value);
  }
  if (in.VerticalBlur) AppendItem(text, "v blur");
  if (in.HorizontalBlur) AppendItem(text, "h blur");
  // These items bring their own separator and a closing blank, so dark and column correction
  // together read ", dark , cV ".
  if (in.MasterDarkLoaded) text += ", dark ";
  if (in.MasterFlatLoaded) text += ", flat ";
  if (in.ColumnNoiseCorrection) text += ", cV ";
  if (in.RowNoiseCorrection) text += ", cH ";
  // Both corrections share one strength, written once after them; the background value appears
  // only inside this block.
  if (in.ColumnNoiseCorrection || in.RowNoiseCorrection) {
    text += "(" + Percent(in.CorrectionStrength) + "%)";
    if (in.ApplyNewBackground) text += ",black=" + Percent(in.BackgroundValue) + "%";
  }
  return text;
}

std::string MemoryUsageLabel(uint64_t usedBytes, uint64_t availableBytes) {
  // Each figure becomes a double before the addition, so the sum cannot wrap around in 64 bits.
  // 512 used and 3584 available give 12.5 %; two zeros give 0.0 instead of a division by zero.
  const double total = static_cast<double>(usedBytes) + static_cast<double>(availableBytes);
  const double percent = total > 0 ? static_cast<double>(usedBytes) * 100.0 / total : 0.0;
  return "Mem. usage " + Fixed(percent, 1) + " %";
}

std::string MemoryFiguresLabel(uint64_t usedBytes, uint64_t availableBytes) {
  return "(used " + Fixed(usedBytes / 1048576.0, 0) + " available " + Fixed(availableBytes / 1048576.0, 0) + " MB )";
}

std::string ThreadLabel(int32_t threadCount, int32_t maximum) {
  return "multi-core: " + std::to_string(threadCount) + " / " + std::to_string(maximum);
}

std::string StageTimeLabel(double seconds, bool cancelled) {
  return cancelled ? "N/A" : Fixed(seconds, 1) + " sec.";
}

std::string StepNoteLabel(TStepNote note) {
  switch (note) {
    case TStepNote::Retry: return "RETRY";
    case TStepNote::CheckAnchor: return "!#@Anchor";
    case TStepNote::None: break;
  }
  // Also reached for a value outside the enumeration.
  return {};
}
