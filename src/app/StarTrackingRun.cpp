// SPDX-License-Identifier: GPL-3.0-or-later
// The star tracking run over the open recording and its memo lines.
#include "app/StarTrackingRun.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/Controls.h"
#include "app/ProcessingState.h"
#include "startracking/StarPrediction.h"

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

}  // namespace

std::string StarTrackingLine(const TStarTrackingRow& row) {
  const TStarShift& shift = row.Shift;
  char distance[32] = "-";
  if (shift.MeanDistance) std::snprintf(distance, sizeof distance, "%.2f", static_cast<double>(*shift.MeanDistance));
  char line[160];
  std::snprintf(line, sizeof line, "%s\t%s\t%.2f\t%.2f\t%.5f\t%d", SecondsText(row.Seconds).c_str(), distance,
                static_cast<double>(shift.X), static_cast<double>(shift.Y), row.Rotation * kStarDegreesPerRadian,
                row.Matches);
  return line;
}

std::string StarFrameList(const std::vector<int32_t>& frames) {
  std::string list;
  for (const int32_t f : frames) list += (list.empty() ? "" : ", ") + std::to_string(f);
  return list;
}

TStarTrackingOutcome TrackStars(TProcessingState& state, const TStarTrackingHooks& hooks, TStageReport& report) {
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
  // Frames are turned about the picture's centre, as the frame preparation turns them.
  const float centreX = static_cast<float>(state.Recording.GetWidth()) / 2.0f;
  const float centreY = static_cast<float>(state.Recording.GetHeight()) / 2.0f;
  // Measured against the frame before, the turns and shifts are chained into each frame's against
  // frame 0, the one every frame is turned back to: frame-to-frame values turned every frame by one
  // step only. The chain: frame k = C + R(turn)(frame 0 − C) + shift.
  double chainTurn = 0, chainX = 0, chainY = 0;
  report.ProgressRange(frameCount, TProgressUnit::Frames);
  for (int32_t k = 0; k < frameCount && report.Running(); ++k) {
    const int32_t reference = hooks.First && hooks.First() ? 0 : k - 1;
    report.Poll();
    if (k > 0) {
      const auto step = std::chrono::steady_clock::now();
      if (reference == 0 && chainTurn != 0) {
        // Against frame 0 the field may have turned by degrees: its stars are looked for where the
        // last measured frame's turn and shift put them, not where a shift alone would.
        MatchStarsPredicted(tracker, reference, k, matches,
                            {static_cast<float>(chainTurn), centreX, centreY, static_cast<float>(chainX),
                             static_cast<float>(chainY)});
      } else {
        tracker.MatchStars(reference, k, matches, -predictionX, -predictionY);
      }
      RejectOutliers(matches, kRejectPasses, kRejectFactor);
      const float rotation = MeasureRotation(matches);
      const TStarShift shift = MeasureShift(matches);
      // The shift is the next frame's prediction; with fewer than 2 pairs it is (0, 0).
      predictionX = shift.X;
      predictionY = shift.Y;
      const bool measured = matches.Count >= 2;
      if (!measured) outcome.UnmeasuredFrames.push_back(k);
      const TStarTrackingRow row{k, SecondsSince(step), shift, rotation, matches.Count};
      outcome.Rows.push_back(row);
      if (hooks.Measured) hooks.Measured(row);
      TFrameInformation& record = frames.FrameInformation[static_cast<std::size_t>(k)];
      // The shift that lands the turned frame on its reference, not the stars' median move, which
      // is it only for a field turning about the centre.
      const TStarShift moved = DerotationShift(matches, rotation, centreX, centreY);
      double turn = rotation, shiftX = moved.X, shiftY = moved.Y;
      if (reference > 0 && measured) {
        const double c = std::cos(rotation), s = std::sin(rotation);
        turn = chainTurn + rotation;
        shiftX = c * chainX - s * chainY + moved.X;
        shiftY = s * chainX + c * chainY + moved.Y;
      }
      if (measured) {
        chainTurn = turn;
        chainX = shiftX;
        chainY = shiftY;
      } else {
        // Not measured: stored as no turn and no shift; the chain goes on from the frame before.
        turn = shiftX = shiftY = 0;
      }
      record.StarAngle = -turn * kStarDegreesPerRadian;
      record.StarShiftX = static_cast<float>(shiftX);
      record.StarShiftY = static_cast<float>(shiftY);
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
  outcome.Seconds = SecondsSince(start);
  return outcome;
}

TStarTrackingOutcome Button5Click(TProcessingState& state, TStarTrackingControls& controls, TStageReport& report) {
  controls.Memo6.Clear();
  state.Status.ProcessingRunning = true;
  report.Cancellable(true);
  const TStarTrackingHooks hooks{[&controls] { return controls.checkFirst.Checked(); },
                                 [&controls](const TStarTrackingRow& row) {
                                   controls.Memo6.AppendLine(StarTrackingLine(row));
                                 }};
  const TStarTrackingOutcome outcome = TrackStars(state, hooks, report);
  controls.Label31.SetCaption(SecondsText(outcome.Seconds));
  if (!outcome.UnmeasuredFrames.empty()) {
    report.Log("Star tracking paired fewer than two stars in frame(s) " + StarFrameList(outcome.UnmeasuredFrames) +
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
