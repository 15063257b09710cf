// SPDX-License-Identifier: GPL-3.0-or-later
// The star tracking run over the open recording and its memo lines.
#include "app/StarTrackingRun.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "app/Controls.h"
#include "app/ProcessingState.h"

namespace {

constexpr int32_t kRejectPasses = 2;
constexpr float kRejectFactor = 1.0f;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3fs", seconds);
  return text;
}

// The duration, the mean distance ("-" when there was none), the shift, the rotation in degrees
// and the matches left, separated by tabs.
std::string MemoLine(double seconds, const TStarShift& shift, float rotation, int32_t matches) {
  char distance[32] = "-";
  if (shift.MeanDistance) std::snprintf(distance, sizeof distance, "%.2f", static_cast<double>(*shift.MeanDistance));
  char line[160];
  std::snprintf(line, sizeof line, "%s\t%s\t%.2f\t%.2f\t%.5f\t%d", SecondsText(seconds).c_str(), distance,
                static_cast<double>(shift.X), static_cast<double>(shift.Y), rotation * kStarDegreesPerRadian, matches);
  return line;
}

std::string FrameList(const std::vector<int32_t>& frames) {
  std::string list;
  for (const int32_t f : frames) list += (list.empty() ? "" : ", ") + std::to_string(f);
  return list;
}

}  // namespace

TStarTrackingOutcome Button5Click(TProcessingState& state, TStarTrackingControls& controls, TStageReport& report) {
  TFrames& frames = state.Work.Frames;
  const int32_t frameCount = std::min<int32_t>(frames.FrameCount, static_cast<int32_t>(frames.FrameEnabled.size()));
  TStarTrackingState& stars = state.StarTracking;
  if (!stars.Tracker) {
    stars.Tracker = std::make_unique<TStarTracking>(frameCount);
  } else {
    stars.Tracker->InitFields(frameCount);
  }
  TStarTracking& tracker = *stars.Tracker;
  report.ProgressRange(frameCount, TProgressUnit::Frames);
  controls.Memo6.Clear();
  state.Status.ProcessingRunning = true;
  report.Cancellable(true);
  const auto start = std::chrono::steady_clock::now();

  const TStarFrameReader readFrame = [&state](int32_t frame, TImgWord& image) {
    return state.Recording.GetFrame(frame, image, true);
  };
  std::vector<bool> enabled(frames.FrameEnabled.begin(), frames.FrameEnabled.begin() + frameCount);
  DetectAllStars(tracker, enabled, state.Pool, readFrame, report);

  stars.StarDerotation = false;
  TStarTrackingOutcome outcome;
  float predictionX = 0, predictionY = 0;
  TStarMatches matches;
  report.ProgressRange(frameCount, TProgressUnit::Frames);
  for (int32_t k = 0; k < frameCount && report.Running(); ++k) {
    const int32_t reference = controls.checkFirst.Checked() ? 0 : k - 1;
    report.Poll();
    if (k > 0) {
      const auto step = std::chrono::steady_clock::now();
      tracker.MatchStars(reference, k, matches, -predictionX, -predictionY);
      RejectOutliers(matches, kRejectPasses, kRejectFactor);
      const float rotation = MeasureRotation(matches);
      const TStarShift shift = MeasureShift(matches);
      // The shift is the next frame's prediction; with fewer than 2 pairs it is (0, 0).
      predictionX = shift.X;
      predictionY = shift.Y;
      if (matches.Count < 2) outcome.UnmeasuredFrames.push_back(k);
      controls.Memo6.AppendLine(MemoLine(SecondsSince(step), shift, rotation, matches.Count));
      TFrameInformation& record = frames.FrameInformation[static_cast<std::size_t>(k)];
      record.StarAngle = -rotation * kStarDegreesPerRadian;
      record.StarShiftX = shift.X;
      record.StarShiftY = shift.Y;
    }
    report.Progress(k + 1);
    report.Poll();
    if (!report.Running() && k + 1 < frameCount) outcome.FirstUnreached = k + 1;
  }
  if (!report.Running() && outcome.FirstUnreached < 0 && frameCount > 0) {
    // Cancelled during the detection, before the first frame was measured.
    outcome.FirstUnreached = 1;
  }
  outcome.Cancelled = !report.Running();

  // Switched on after every run, a cancelled one too.
  stars.StarDerotation = true;
  controls.Label31.SetCaption(SecondsText(SecondsSince(start)));
  if (!outcome.UnmeasuredFrames.empty()) {
    report.Log("Star tracking paired fewer than two stars in frame(s) " + FrameList(outcome.UnmeasuredFrames) +
                   ": they are not derotated (rotation and shift 0)",
               false);
  }
  if (outcome.Cancelled && outcome.FirstUnreached > 0) {
    report.Log("Star tracking was cancelled: frames from " + std::to_string(outcome.FirstUnreached) +
                   " on keep their earlier rotation and shift",
               false);
  }
  report.Cancellable(false);
  state.Status.ProcessingRunning = false;
  return outcome;
}

void Button1Click(TProcessingState& state) { state.StarTracking.StarDerotation = false; }
