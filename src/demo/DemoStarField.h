// SPDX-License-Identifier: GPL-3.0-or-later
// A synthetic deep-sky recording: a star field that turns and drifts, with passing light to reject.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Coordinates. Positions are in sensor pixels with the centre of pixel (x, y) at (x, y). A star sits
// at a fixed sky point q (the sky's coordinates are frame 0's pixels: θ_0 = 0, t_0 = 0). Frame k shows
// it at
//   p = R(θ_k) (q − c) + c + t_k,   R(θ) = [cos θ  −sin θ; sin θ  cos θ],
// i.e. the sky is first turned by θ_k about the centre c, then moved by t_k. With y pointing down a
// positive θ turns the field clockwise on the screen. Both are linear in the frame index:
// θ_k = Rotation · k / (Frames − 1) and t_k = Drift · k / (Frames − 1), so the last frame has turned by
// the whole Rotation and moved by the whole Drift.
struct TDemoSkyPoint {
  double X = 0;
  double Y = 0;
};

struct TDemoStarFieldOptions {
  int32_t Frames = 50;
  int32_t Width = 1280;
  int32_t Height = 960;
  int32_t PixelDepth = 16;  // 8 (one byte) or 9..16 (two bytes)
  uint32_t Seed = 1;
  // Stars inside frame 0; the sky around it, which the turn and the drift bring into view, is as dense.
  int32_t Stars = 300;
  // Magnitudes from 0 (the brightest star's peak reaches PeakLevel above the sky) to MagnitudeRange
  // fainter, ever more stars at every fainter magnitude (10^0.35 times as many per magnitude).
  double MagnitudeRange = 7;
  double PeakLevel = 0.75;  // of full scale
  double Fwhm = 3.0;        // of every star, in pixels
  // The point-spread function: a Moffat profile (1 + r²/α²)^−β for β > 1, a Gaussian for β = 0.
  double MoffatBeta = 4.0;
  // The sensor: full scale holds FullWell electrons; the sky adds SkyLevel of full scale; samples carry
  // the electrons' shot noise and ReadNoise electrons rms above a black level of BlackLevel of full scale.
  double FullWell = 20000;
  double ReadNoise = 4.0;
  double SkyLevel = 0.04;
  double BlackLevel = 0.02;
  double Rotation = 2.0;  // degrees over the recording
  double DriftX = 20;     // pixels over the recording
  double DriftY = -12;
  // The centre c of the turn, anywhere, also outside the frame; none: the frame centre
  // ((Width − 1) / 2, (Height − 1) / 2).
  std::optional<TDemoSkyPoint> Centre;
  // Light that no stack should keep. HotPixels pixels of the sensor at full scale in every frame (they
  // stay put while the field turns). A satellite whose trail, TrailWidth pixels (FWHM) wide, crosses
  // the frame in TrailFrames consecutive frames from frame Frames / 3 on: each of them shows the
  // next piece of its line across the frame. An asteroid of magnitude AsteroidMagnitude that moves
  // AsteroidMotion pixels across the sky over the recording (0: none).
  int32_t HotPixels = 3;
  int32_t TrailFrames = 2;
  double TrailLevel = 0.5;  // of full scale, the trail's peak above the sky
  double TrailWidth = 3.0;
  double AsteroidMagnitude = 2.5;
  double AsteroidMotion = 25;
};

// A star on the sky: where it sits, its magnitude and its light in electrons per frame.
struct TDemoStar {
  TDemoSkyPoint Sky;
  double Magnitude = 0;
  double Electrons = 0;
};

// Where the field and the passing light were in one frame. Trail: the satellite's trail from
// TrailFrom to TrailTo (frame pixels, the line's centre) when HasTrail. Asteroid: its place in the frame.
struct TDemoStarFrameTruth {
  double AngleDegrees = 0;  // θ_k
  double ShiftX = 0;        // t_k
  double ShiftY = 0;
  TDemoSkyPoint Centre;     // c
  bool HasTrail = false;
  TDemoSkyPoint TrailFrom, TrailTo;
  bool HasAsteroid = false;
  TDemoSkyPoint Asteroid;
};

// Where frame `truth` shows the sky point q: R(θ)(q − c) + c + t.
TDemoSkyPoint DemoStarFramePoint(const TDemoStarFrameTruth& truth, TDemoSkyPoint q);

// Every star that some frame can show, brightest first (fixed by the options; the seed picks them).
std::vector<TDemoStar> DemoStarCatalogue(const TDemoStarFieldOptions& options);

// The hot pixels' sensor positions (whole pixels).
std::vector<TDemoSkyPoint> DemoStarFieldHotPixels(const TDemoStarFieldOptions& options);

// Each frame's turn, shift and passing light as WriteDemoStarFieldRecording renders them (cheap: no
// pixels are made). Raises TCorvaneError for options out of range.
std::vector<TDemoStarFrameTruth> DemoStarFieldTruth(const TDemoStarFieldOptions& options);

// Writes a mono SER of the turning, drifting, noisy star field (see above) and returns each frame's
// truth; raises TCorvaneError when the options are out of range or the file cannot be written.
std::vector<TDemoStarFrameTruth> WriteDemoStarFieldRecording(const std::string& path,
                                                             const TDemoStarFieldOptions& options);
