// SPDX-License-Identifier: GPL-3.0-or-later
// corvane_star_quality: how well star tracking measures the demo star field's turn and shift per frame,
// against the truth converted into the shift the analysis's derotation applies.
//
// The derotation (RotateFrame with Theta = -StarAngle, Dx = StarShiftX, Dy = StarShiftY) gives output
// pixel x the frame's sample at C + R(Theta)(x - C) + d, with C = (W / 2, H / 2) (not the pixel-centre
// middle) and the shift added after the turn. The demo shows sky point q at R(θ_k)(q - c) + c + t_k. So
// the frame lands on its reference when Theta is the turn from the reference and
//   d = R(Δθ)(C - c - t_ref) + c + t_k - C,   Δθ = θ_k - θ_ref,
// which against frame 0 is t_k + (R(θ_k) - I)(C - c).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "QuietReport.h"
#include "app/Controls.h"
#include "app/ProcessingState.h"
#include "app/StarTrackingRun.h"
#include "demo/DemoStarField.h"

namespace {

struct TErrors {
  double MaxAngle = 0, SumAngle2 = 0;
  double MaxShift = 0, SumShift2 = 0;
  double MaxPlain = 0;  // the shift against t_k - t_ref alone, to show what the centre convention is worth
  int Frames = 0;
  void Add(double angle, double shift, double plain) {
    MaxAngle = std::max(MaxAngle, std::abs(angle));
    SumAngle2 += angle * angle;
    MaxShift = std::max(MaxShift, shift);
    SumShift2 += shift * shift;
    MaxPlain = std::max(MaxPlain, plain);
    ++Frames;
  }
};

// The shift the derotation must add for a frame with truth `k` measured against `ref`.
TDemoSkyPoint ExpectedShift(const TDemoStarFrameTruth& k, const TDemoStarFrameTruth& ref, double cx, double cy) {
  const double a = (k.AngleDegrees - ref.AngleDegrees) * std::acos(-1.0) / 180;
  const double ux = cx - k.Centre.X - ref.ShiftX, uy = cy - k.Centre.Y - ref.ShiftY;
  return {std::cos(a) * ux - std::sin(a) * uy + k.Centre.X + k.ShiftX - cx,
          std::sin(a) * ux + std::cos(a) * uy + k.Centre.Y + k.ShiftY - cy};
}

TErrors Measure(const std::string& path, const TDemoStarFieldOptions& options, bool first, bool perFrame) {
  const std::vector<TDemoStarFrameTruth> truth = WriteDemoStarFieldRecording(path, options);
  TProcessingState state;
  TControls controls;
  TQuietReport report(state.Status.ProcessingRunning, true);  // the run's notes, but no progress
  if (!state.Recording.Open(path, 0, kWholeRecording, true, true, false)) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    std::exit(1);
  }
  TFrames& frames = state.Work.Frames;
  frames.FrameCount = state.Recording.GetFrameCount();
  frames.FrameEnabled.assign(static_cast<std::size_t>(frames.FrameCount), true);
  frames.EnabledFrameCount = frames.FrameCount;
  InitFrameRecords(frames, true);
  controls.Main.StarTracking.checkFirst.SetChecked(first);
  Button5Click(state, controls.Main.StarTracking, report);
  const double cx = options.Width / 2.0, cy = options.Height / 2.0;
  TErrors e;
  for (int32_t k = 1; k < frames.FrameCount; ++k) {
    const TFrameInformation& r = frames.FrameInformation[static_cast<std::size_t>(k)];
    // Either way each frame is turned back to frame 0: against the frame before, the run chains the steps.
    const TDemoStarFrameTruth& ref = truth[0];
    const TDemoStarFrameTruth& now = truth[static_cast<std::size_t>(k)];
    const TDemoSkyPoint d = ExpectedShift(now, ref, cx, cy);
    const double angle = -r.StarAngle - (now.AngleDegrees - ref.AngleDegrees);
    const double shift = std::hypot(r.StarShiftX - d.X, r.StarShiftY - d.Y);
    const double plain = std::hypot(r.StarShiftX - (now.ShiftX - ref.ShiftX), r.StarShiftY - (now.ShiftY - ref.ShiftY));
    e.Add(angle, shift, plain);
    if (perFrame) {
      std::printf("  frame %2d: turn %.4f (truth %.4f) shift (%.3f, %.3f) (expected (%.3f, %.3f))\n", k, -r.StarAngle,
                  now.AngleDegrees - ref.AngleDegrees, r.StarShiftX, r.StarShiftY, d.X, d.Y);
    }
  }
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  bool perFrame = false;
  std::vector<double> rotations = {1.0, 2.0, 3.0, 5.0};
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--frames") {
      perFrame = true;
    } else if (std::string(argv[i]) == "--turn" && i + 1 < argc) {
      rotations = {std::atof(argv[++i])};
    } else {
      std::fprintf(stderr,
                   "usage: corvane_star_quality [--frames] [--turn DEGREES]\n"
                   "  tracks the demo star field (50 frames, 1280 x 960, drift 20,-12) turned by 1, 2, 3 and 5\n"
                   "  degrees, with \"first\" on and off, and prints each run's turn and shift errors against\n"
                   "  the truth; --frames also prints every frame's figures, --turn only that turn\n");
      return 2;
    }
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "corvane_star_quality";
  std::filesystem::create_directories(dir);
  std::printf("%-8s %-6s %12s %12s %12s %12s %14s\n", "turn", "first", "max turn°", "rms turn°", "max shift",
              "rms shift", "max vs t only");
  for (const double rotation : rotations) {
    for (const bool first : {true, false}) {
      TDemoStarFieldOptions o;
      o.Rotation = rotation;
      const std::string path = (dir / "stars.ser").string();
      const TErrors e = Measure(path, o, first, perFrame);
      std::printf("%-8.0f %-6s %12.4f %12.4f %12.3f %12.3f %14.3f\n", rotation, first ? "on" : "off", e.MaxAngle,
                  std::sqrt(e.SumAngle2 / e.Frames), e.MaxShift, std::sqrt(e.SumShift2 / e.Frames), e.MaxPlain);
      std::fflush(stdout);
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
