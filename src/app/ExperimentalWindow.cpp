// SPDX-License-Identifier: GPL-3.0-or-later
// The experimental window's handlers: they write the derotation settings, the pre-filters, sigma
// clipping and the line-noise parameters, and tell the windows what to refresh.
#include "app/ExperimentalWindow.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "experimental/FieldDerotation.h"

namespace {

// Moves values between the window's controls and the run state. FormShow fills the controls from
// the state, and the handlers write edits, ticks and spin positions back. Number texts pass
// through ReadExperimentalNumber, and spin positions are limited by Stepped and stored divided by
// 10 or 100. The rotation and observing texts stay plain edits until ApplyExperimental stores them
// together. Handlers that outdate the analysis clear AnalysisDone before they call the hooks,
// which may be empty.
void Call(const std::function<void()>& f) {
  if (f) f();
}

// Limits a position to the spin's range but does not round it to Step: in a range of 5 to 100 with
// step 5, 3 becomes 5 while 17 stays 17.
int32_t Stepped(const TSpinValue& spin, int32_t position) {
  if (position < spin.Min) position = spin.Min;
  if (position > spin.Max) position = spin.Max;
  return position;
}

// The format must hold exactly one conversion for a double, which is why integer positions are
// cast or divided by a floating value first. Text beyond 63 characters is cut.
std::string Printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Hundredths of a degree within ±360°, or empty.
std::optional<int32_t> Hundredths(const std::string& text) {
  const std::optional<double> degrees = ReadExperimentalNumber(text);
  if (!degrees) return std::nullopt;
  const double hundredths = std::nearbyint(*degrees * 100);
  // The limit is tested after rounding, so 360.004 gives 36000 and passes while 360.01 gives 36001
  // and is refused. Testing the double first also keeps the cast below within the range of
  // int32_t.
  if (std::fabs(hundredths) > 36000) return std::nullopt;
  return static_cast<int32_t>(hundredths);
}

}  // namespace

std::string RotationText(double degrees) { return Printed("%.2f", degrees); }
// The format keeps six significant digits: 45.5 stays as it is, but 123.4567 shows as 123.457, and
// that shorter value is what Apply would store.
std::string ObservingText(double value) { return Printed("%g", value); }

std::optional<double> ReadExperimentalNumber(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtod sets errno only on a range error and never clears it, so an old ERANGE would make a
  // good number look bad.
  errno = 0;
  const double value = std::strtod(begin, &end);
  // An empty text parses nothing and leaves end at begin. The finite test is needed because strtod
  // accepts words such as inf and nan.
  if (end == begin || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
  while (*end == ' ') ++end;
  // Leading blanks are skipped by strtod and trailing spaces by the loop above; anything else left
  // over, as in 45x, makes the whole text invalid.
  if (*end != '\0') return std::nullopt;
  return value;
}

TExperimentalWindow::TExperimentalWindow(TProcessingState& state, TExperimentalHooks hooks)
    : state_(state), hooks_(std::move(hooks)) {
  FormShow();
}

// Only the controls are written and no hook is called. A stored value outside a spin's range shows
// at the nearest limit, while the state keeps its own value until that spin's handler runs.
void TExperimentalWindow::FormShow() {
  const TAltAzSettings& altAz = state_.Settings.AltAz;
  checkActive = altAz.FieldDerotationActive;
  obs_lat = ObservingText(altAz.ObserverLatitude);
  obj_alt = ObservingText(altAz.ObjectAltitude);
  obj_az = ObservingText(altAz.ObjectAzimuth);
  rec_dur = ObservingText(altAz.RecordingDuration);
  const TExperimentalSettings& filters = state_.Options.Experimental;
  checkVerticalBlur = filters.VerticalBlur;
  checkHorizontalBlur = filters.HorizontalBlur;
  checkOnlyHorizontalQuality = state_.Options.Quality.OnlyHorizontalQuality;
  udVerticalBlur.Position = Stepped(udVerticalBlur, static_cast<int32_t>(std::lround(filters.VerticalSigma * 10)));
  udHorizontalBlur.Position = Stepped(udHorizontalBlur, static_cast<int32_t>(std::lround(filters.HorizontalSigma * 10)));
  udBlurMultiplier.Position = Stepped(udBlurMultiplier, static_cast<int32_t>(std::lround(filters.BrightnessModifier * 10)));
  SigmaClipping = state_.Options.SigmaClipping;
  const TLineNoiseSettings& lines = state_.Options.Calibration.LineNoise;
  // Rounding matters because 0.29 * 100 comes out just below 29 in binary; a plain cast would show
  // 28.
  udRowColScaling.Position = Stepped(udRowColScaling, static_cast<int32_t>(std::lround(lines.NewBackground * 100)));
  udRowColPercentile.Position = Stepped(udRowColPercentile, static_cast<int32_t>(std::lround(lines.Percentile * 100)));
}

void TExperimentalWindow::checkActiveClick(bool checked) {
  checkActive = checked;
  state_.Settings.AltAz.FieldDerotationActive = checked;
}

void TExperimentalWindow::ObservingChange() {
  const std::optional<double> first = ReadExperimentalNumber(rot_first);
  const std::optional<double> lat = ReadExperimentalNumber(obs_lat), alt = ReadExperimentalNumber(obj_alt),
                              az = ReadExperimentalNumber(obj_az), dur = ReadExperimentalNumber(rec_dur);
  if (!first || !lat || !alt || !az || !dur) return;
  // The estimate works on a local copy, so typing in these edits leaves the stored observing
  // values alone until Apply.
  TAltAzSettings observing;
  observing.ObserverLatitude = *lat;
  observing.ObjectAltitude = *alt;
  observing.ObjectAzimuth = *az;
  observing.RecordingDuration = *dur;
  if (const std::optional<double> last = EstimateLastFrameRotation(*first, observing)) rot_last = RotationText(*last);
}

void TExperimentalWindow::ApplyExperimental() {
  TAltAzSettings& altAz = state_.Settings.AltAz;
  const std::optional<int32_t> first = Hundredths(rot_first), last = Hundredths(rot_last);
  const std::optional<double> lat = ReadExperimentalNumber(obs_lat), alt = ReadExperimentalNumber(obj_alt),
                              az = ReadExperimentalNumber(obj_az), dur = ReadExperimentalNumber(rec_dur);
  // All seven fields are stored or none is. One unreadable text switches derotation off and zeroes
  // both angles, while the stored observing values stay.
  if (first && last && lat && alt && az && dur) {
    altAz.RotationFirstFrame = *first;
    altAz.RotationLastFrame = *last;
    altAz.ObserverLatitude = *lat;
    altAz.ObjectAltitude = *alt;
    altAz.ObjectAzimuth = *az;
    altAz.RecordingDuration = *dur;
    altAz.FieldDerotationActive = checkActive;
  } else {
    altAz.FieldDerotationActive = false;
    altAz.RotationFirstFrame = altAz.RotationLastFrame = 0;
  }
  // The analysis is marked outdated in both cases, since clearing the angles changes the
  // derotation as well.
  state_.Status.AnalysisDone = false;
  Call(hooks_.ResetViewAnalysis);
  Call(hooks_.RefreshSummary);
  Call(hooks_.RedrawFrameViewLater);
}

void TExperimentalWindow::TakeRotationPoints() {
  const TAltAzSettings& altAz = state_.Settings.AltAz;
  checkActive = true;
  // The stored angles are hundredths of a degree: 30 becomes 0.30, which ApplyExperimental reads
  // back as 30. Both texts must be filled before that call, because it takes the angles from the
  // texts and overwrites the stored ones.
  rot_first = RotationText(altAz.RotationFirstFrame / 100.0);
  rot_last = RotationText(altAz.RotationLastFrame / 100.0);
  ApplyExperimental();
}

std::string TExperimentalWindow::TenthsLabel(int32_t position) { return Printed("%.1f", position / 10.0); }

// The two blur ticks pass true; the three spin handlers pass false and leave AnalysisDone as it
// is.
void TExperimentalWindow::FilterChanged(bool analysisOutdated) {
  if (analysisOutdated) state_.Status.AnalysisDone = false;
  Call(hooks_.RefreshSummary);
  Call(hooks_.RedrawFrameViewLater);
}

void TExperimentalWindow::checkVerticalBlurClick(bool checked) {
  checkVerticalBlur = state_.Options.Experimental.VerticalBlur = checked;
  FilterChanged(true);
}

void TExperimentalWindow::checkHorizontalBlurClick(bool checked) {
  checkHorizontalBlur = state_.Options.Experimental.HorizontalBlur = checked;
  FilterChanged(true);
}

void TExperimentalWindow::checkOnlyHorizontalQualityClick(bool checked) {
  checkOnlyHorizontalQuality = state_.Options.Quality.OnlyHorizontalQuality = checked;
  state_.Status.AnalysisDone = false;
}

void TExperimentalWindow::udVerticalBlurChange(int32_t position) {
  udVerticalBlur.Position = Stepped(udVerticalBlur, position);
  // The limited position is used, not the argument: 17 gives a sigma of 1.7, and 3 is raised to 5
  // and gives 0.5.
  state_.Options.Experimental.VerticalSigma = udVerticalBlur.Position / 10.0;
  FilterChanged(false);
}

void TExperimentalWindow::udHorizontalBlurChange(int32_t position) {
  udHorizontalBlur.Position = Stepped(udHorizontalBlur, position);
  state_.Options.Experimental.HorizontalSigma = udHorizontalBlur.Position / 10.0;
  FilterChanged(false);
}

void TExperimentalWindow::udBlurMultiplierChange(int32_t position) {
  udBlurMultiplier.Position = Stepped(udBlurMultiplier, position);
  state_.Options.Experimental.BrightnessModifier = udBlurMultiplier.Position / 10.0;
  FilterChanged(false);
}

void TExperimentalWindow::SigmaClick(int32_t passes) {
  // Anything outside 0 to 2 means off: both -1 and 3 store 0.
  SigmaClipping = state_.Options.SigmaClipping = passes < 0 || passes > 2 ? 0 : passes;
}

void TExperimentalWindow::LineNoiseChanged() {
  state_.Status.AnalysisDone = false;
  Call(hooks_.RefreshSummary);
  Call(hooks_.RedrawFrameViewLater);
}

void TExperimentalWindow::udRowColScalingChange(int32_t position) {
  udRowColScaling.Position = Stepped(udRowColScaling, position);
  // Positions are percentages here, so 10 is stored as 0.10, unlike the tenths of the blur spins.
  state_.Options.Calibration.LineNoise.NewBackground = udRowColScaling.Position / 100.0;
  LineNoiseChanged();
}

void TExperimentalWindow::udRowColPercentileChange(int32_t position) {
  udRowColPercentile.Position = Stepped(udRowColPercentile, position);
  state_.Options.Calibration.LineNoise.Percentile = udRowColPercentile.Position / 100.0;
  LineNoiseChanged();
}

// The number is padded to two digits, so 5 shows as 05 %; the percentile label below shows 5 %.
std::string TExperimentalWindow::lblRowColScaling() const { return Printed("%02.0f", static_cast<double>(udRowColScaling.Position)) + " %"; }
std::string TExperimentalWindow::lblRowColPercentile() const { return Printed("%.0f", static_cast<double>(udRowColPercentile.Position)) + " %"; }
