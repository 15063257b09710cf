// SPDX-License-Identifier: GPL-3.0-or-later
// Generates the deep-sky demo recording.
#include "demo/DemoStarField.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "base/CorvaneError.h"
#include "demo/DemoRecording.h"
#include "input/SerWriter.h"

namespace {

// Below this many electrons a star's wing is left out; about a fiftieth of a 16-bit sample.
constexpr double kFaintestElectrons = 0.006;
// Each fainter magnitude has this many times as many stars (10^0.35), near the counts towards the galaxy.
constexpr double kCountSlope = 0.35;

// Floating-point ranges are written as a negated "is inside" test. A NaN fails every comparison,
// so it lands outside and raises, where a plain "is outside" test would let it through.
void CheckOptions(const TDemoStarFieldOptions& o) {
  if (o.Frames < 1) throw TCorvaneError("the star field demo needs at least one frame");
  if (o.Width < 16 || o.Height < 16) throw TCorvaneError("the star field demo needs at least 16 x 16 pixels");
  if (o.PixelDepth < 8 || o.PixelDepth > 16) throw TCorvaneError("the star field demo's pixel depth must be 8 to 16");
  if (o.Stars < 0 || o.Stars > 100000 || !(o.MagnitudeRange >= 0 && o.MagnitudeRange <= 20)) {
    throw TCorvaneError("the star field demo's star count or magnitude range is out of range");
  }
  // Moffat's volume divides by MoffatBeta − 1, which is positive only above 1. The value 0 is let
  // through because it selects the Gaussian instead.
  if (!(o.Fwhm >= 1 && o.Fwhm <= 20) || !(o.MoffatBeta == 0 || o.MoffatBeta > 1)) {
    throw TCorvaneError("the star field demo's point-spread function is out of range");
  }
  const auto share = [](double v) { return v >= 0 && v <= 1; };
  if (!(o.FullWell > 0 && o.ReadNoise >= 0 && share(o.SkyLevel) && share(o.BlackLevel) && share(o.PeakLevel) &&
        share(o.TrailLevel) && o.TrailWidth > 0 && o.HotPixels >= 0 && o.TrailFrames >= 0)) {
    throw TCorvaneError("the star field demo's sensor or passing light options are out of range");
  }
  if (!std::isfinite(o.Rotation) || !std::isfinite(o.DriftX) || !std::isfinite(o.DriftY) ||
      !std::isfinite(o.AsteroidMotion) || std::fabs(o.Rotation) > 360 ||
      (o.Centre && !(std::isfinite(o.Centre->X) && std::isfinite(o.Centre->Y)))) {
    throw TCorvaneError("the star field demo's motion options are out of range");
  }
}

TDemoSkyPoint Centre(const TDemoStarFieldOptions& o) {
  return o.Centre.value_or(TDemoSkyPoint{(o.Width - 1) / 2.0, (o.Height - 1) / 2.0});
}

// A single frame has no interval to divide by, so it stays at 0. With 50 frames, k = 0 gives 0 and
// k = 49 gives exactly 1.
double Progress(const TDemoStarFieldOptions& o, int k) { return o.Frames > 1 ? k / (o.Frames - 1.0) : 0.0; }

// The point-spread function, 1 at its peak, and the volume under it (electrons per electron of peak).
struct TStarProfile {
  // The constructor's initialisers run in the order of these declarations: Scale2 reads Gaussian,
  // and Volume reads both. Reordering the fields would make them read values that are not set yet.
  bool Gaussian;
  double Scale2;  // 2σ² or α²
  double Beta;
  double Volume;
  // Scale2 is solved from the profile being one half at r = Fwhm / 2. For Fwhm 3 and MoffatBeta 4,
  // α² = 1.5² / (2^0.25 − 1) ≈ 11.89 and the volume is π · 11.89 / 3 ≈ 12.45. A Gaussian of the
  // same width has 2σ² ≈ 3.25.
  explicit TStarProfile(const TDemoStarFieldOptions& o)
      : Gaussian(o.MoffatBeta == 0),
        Scale2(Gaussian ? 2 * std::pow(o.Fwhm / (2 * std::sqrt(2 * std::numbers::ln2)), 2)
                        : std::pow(o.Fwhm / (2 * std::sqrt(std::pow(2.0, 1 / o.MoffatBeta) - 1)), 2)),
        Beta(o.MoffatBeta),
        Volume(Gaussian ? std::numbers::pi * Scale2 : std::numbers::pi * Scale2 / (o.MoffatBeta - 1)) {}
  // Takes the squared distance, so callers need no square root per pixel.
  double At(double r2) const { return Gaussian ? std::exp(-r2 / Scale2) : std::pow(1 + r2 / Scale2, -Beta); }
  // The radius beyond which a star of this peak adds less than kFaintestElectrons.
  double Reach(double peak) const {
    // From here on the ratio is above 1, which keeps the value under the square root positive.
    if (peak <= kFaintestElectrons) return 0;
    const double ratio = peak / kFaintestElectrons;
    // Solves peak · At(r²) = kFaintestElectrons for r. A peak of 15000 electrons gives a ratio of
    // 2.5 million, hence about 21.5 pixels for the Moffat profile above but only about 6.9 for the
    // Gaussian, whose wings fall much faster.
    return std::sqrt(Gaussian ? Scale2 * std::log(ratio) : Scale2 * (std::pow(ratio, 1 / Beta) - 1));
  }
};

// Scales the peak of a magnitude 0 star to its total light through the profile's volume; AddStar
// divides by the same volume to get the peak back. Magnitude 2.5 is ten times fainter: with a
// PeakLevel of 0.75 and a FullWell of 20000, its peak is 1500 electrons instead of 15000.
double MagnitudeElectrons(const TDemoStarFieldOptions& o, const TStarProfile& profile, double magnitude) {
  return o.PeakLevel * o.FullWell * profile.Volume * std::pow(10.0, -0.4 * magnitude);
}

// Adds a star of `electrons` centred on p, sampled at the pixel centres.
void AddStar(std::vector<float>& image, int w, int h, const TStarProfile& profile, TDemoSkyPoint p, double electrons) {
  const double peak = electrons / profile.Volume;
  const double reach = profile.Reach(peak);
  // The box is cut to the frame. For a star whose reach misses the frame, a first index exceeds
  // its last one and nothing is drawn.
  const int x0 = std::max(0, static_cast<int>(std::floor(p.X - reach)));
  const int x1 = std::min(w - 1, static_cast<int>(std::ceil(p.X + reach)));
  const int y0 = std::max(0, static_cast<int>(std::floor(p.Y - reach)));
  const int y1 = std::min(h - 1, static_cast<int>(std::ceil(p.Y + reach)));
  for (int y = y0; y <= y1; ++y) {
    float* row = &image[static_cast<std::size_t>(y) * w];
    const double dy2 = (y - p.Y) * (y - p.Y);
    for (int x = x0; x <= x1; ++x) {
      const double r2 = (x - p.X) * (x - p.X) + dy2;
      // Pixels in the box's corners lie outside the circle and skip the costly profile.
      if (r2 <= reach * reach) row[x] += static_cast<float>(peak * profile.At(r2));
    }
  }
}

// Adds the trail from a to b: a line whose cross-section is a Gaussian of the given FWHM, rounded at its ends.
void AddTrail(std::vector<float>& image, int w, int h, TDemoSkyPoint a, TDemoSkyPoint b, double peak, double fwhm) {
  // At five sigma the Gaussian has fallen to about 4 millionths of its peak, so cutting it there
  // leaves no visible edge.
  const double sigma = fwhm / (2 * std::sqrt(2 * std::numbers::ln2)), reach = 5 * sigma;
  // The floor on the squared length avoids dividing by zero when both ends coincide; the trail
  // then becomes a round spot.
  const double dx = b.X - a.X, dy = b.Y - a.Y, length2 = std::max(1e-12, dx * dx + dy * dy);
  const int x0 = std::max(0, static_cast<int>(std::floor(std::min(a.X, b.X) - reach)));
  const int x1 = std::min(w - 1, static_cast<int>(std::ceil(std::max(a.X, b.X) + reach)));
  const int y0 = std::max(0, static_cast<int>(std::floor(std::min(a.Y, b.Y) - reach)));
  const int y1 = std::min(h - 1, static_cast<int>(std::ceil(std::max(a.Y, b.Y) + reach)));
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      // The pixel's projection onto the line, as a fraction of its length. Clamping it to 0 … 1
      // makes pixels past an end measure their distance to that end point.
      const double along = std::clamp(((x - a.X) * dx + (y - a.Y) * dy) / length2, 0.0, 1.0);
      const double ex = x - a.X - along * dx, ey = y - a.Y - along * dy, d2 = ex * ex + ey * ey;
      if (d2 <= reach * reach) image[static_cast<std::size_t>(y) * w + x] += static_cast<float>(peak * std::exp(-d2 / (2 * sigma * sigma)));
    }
  }
}

// The asteroid's sky point at its start and its motion over the recording.
struct TAsteroidPath {
  TDemoSkyPoint Start;
  double MoveX = 0, MoveY = 0;
};

TAsteroidPath AsteroidPath(const TDemoStarFieldOptions& o) {
  // A generator of its own, so the path does not depend on how many numbers the stars or hot
  // pixels draw. The unsigned product may wrap, which is well defined.
  std::mt19937 random(o.Seed * 48271u + 5u);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double direction = 2 * std::numbers::pi * unit(random);
  TAsteroidPath path;
  // Starts in the middle half of each axis, such as x from 320 to 960 on a width of 1280. Braced
  // initialisers are evaluated left to right, so x takes its random number before y.
  path.Start = {o.Width * (0.25 + 0.5 * unit(random)), o.Height * (0.25 + 0.5 * unit(random))};
  path.MoveX = o.AsteroidMotion * std::cos(direction);
  path.MoveY = o.AsteroidMotion * std::sin(direction);
  return path;
}

}  // namespace

TDemoSkyPoint DemoStarFramePoint(const TDemoStarFrameTruth& t, TDemoSkyPoint q) {
  const double angle = t.AngleDegrees * std::numbers::pi / 180, c = std::cos(angle), s = std::sin(angle);
  const double dx = q.X - t.Centre.X, dy = q.Y - t.Centre.Y;
  return {c * dx - s * dy + t.Centre.X + t.ShiftX, s * dx + c * dy + t.Centre.Y + t.ShiftY};
}

std::vector<TDemoStar> DemoStarCatalogue(const TDemoStarFieldOptions& o) {
  CheckOptions(o);
  const TStarProfile profile(o);
  // The sky every frame can show: frame 0 and a margin as wide as a corner can move, plus a star's reach.
  const TDemoSkyPoint c = Centre(o);
  const double farthest = std::hypot(std::max(c.X, o.Width - 1 - c.X), std::max(c.Y, o.Height - 1 - c.Y));
  // A corner's displacement is the chord 2 · sin(turn / 2) · radius, which is longest at half a
  // turn. A larger rotation passes through that position on its way, so the angle is capped there
  // instead of letting the chord shrink again.
  const double turn = std::min(std::numbers::pi, std::fabs(o.Rotation) * std::numbers::pi / 180);
  // With the default options this is about 27.9 for the turn, 23.3 for the drift and 12 for the
  // star's width, together 63.2 pixels on each side.
  const double margin = 2 * std::sin(turn / 2) * farthest + std::hypot(o.DriftX, o.DriftY) + 4 * o.Fwhm;
  const double skyW = o.Width + 2 * margin, skyH = o.Height + 2 * margin;
  // Scales Stars by area to keep the density of frame 0: the default 300 become 373 on the widened
  // sky.
  const int count = static_cast<int>(std::lround(o.Stars * skyW * skyH / (static_cast<double>(o.Width) * o.Height)));

  std::mt19937 random(o.Seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // For a range of 7 this is 10^2.45 − 1 ≈ 280.8. A draw of 0.5 then gives log10(141.4) / 0.35 ≈
  // 6.14, so about half of the stars are fainter than that. A range of 0 makes every star
  // magnitude 0.
  const double spread = std::pow(10.0, kCountSlope * o.MagnitudeRange) - 1;
  std::vector<TDemoStar> stars(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < stars.size(); ++i) {
    TDemoStar& star = stars[i];
    star.Sky = {-margin + skyW * unit(random), -margin + skyH * unit(random)};
    // Inverse of the cumulative count 10^(0.35 m); the first star is the brightest possible.
    star.Magnitude = i == 0 ? 0.0 : std::log10(1 + spread * unit(random)) / kCountSlope;
    star.Electrons = MagnitudeElectrons(o, profile, star.Magnitude);
  }
  std::sort(stars.begin(), stars.end(), [](const TDemoStar& a, const TDemoStar& b) { return a.Magnitude < b.Magnitude; });
  return stars;
}

std::vector<TDemoSkyPoint> DemoStarFieldHotPixels(const TDemoStarFieldOptions& o) {
  CheckOptions(o);
  std::mt19937 random(o.Seed * 69621u + 3u);
  // Keeps four pixels clear of each edge. The smallest allowed width of 16 still leaves columns 4
  // to 11. Positions are drawn independently, so one may occur twice.
  std::uniform_int_distribution<int> column(4, o.Width - 5), row(4, o.Height - 5);
  std::vector<TDemoSkyPoint> pixels;
  for (int i = 0; i < o.HotPixels; ++i) {
    const int x = column(random);
    pixels.push_back({static_cast<double>(x), static_cast<double>(row(random))});
  }
  return pixels;
}

std::vector<TDemoStarFrameTruth> DemoStarFieldTruth(const TDemoStarFieldOptions& o) {
  CheckOptions(o);
  std::mt19937 random(o.Seed * 16807u + 11u);
  std::uniform_real_distribution<double> height(0.2 * o.Height, 0.8 * o.Height);
  // The satellite's line across the whole frame, entering left and leaving right beyond the edges.
  const TDemoSkyPoint from{-10.0, height(random)};
  const TDemoSkyPoint to{o.Width + 10.0, height(random)};
  // Integer division: 50 frames start the trail at frame 16.
  const int firstTrail = o.Frames / 3;
  const TAsteroidPath asteroid = AsteroidPath(o);

  std::vector<TDemoStarFrameTruth> truths(static_cast<std::size_t>(o.Frames));
  for (int k = 0; k < o.Frames; ++k) {
    TDemoStarFrameTruth& t = truths[static_cast<std::size_t>(k)];
    const double progress = Progress(o, k);
    t.AngleDegrees = o.Rotation * progress;
    t.ShiftX = o.DriftX * progress;
    t.ShiftY = o.DriftY * progress;
    t.Centre = Centre(o);
    const int piece = k - firstTrail;
    // Two trail frames from 16 on cover the fractions 0 to 0.5 and 0.5 to 1, so neighbouring
    // pieces meet. The test also keeps a TrailFrames of 0 from reaching the division. If the
    // recording ends first, the remaining pieces are dropped.
    if (piece >= 0 && piece < o.TrailFrames) {
      const double a = static_cast<double>(piece) / o.TrailFrames, b = (piece + 1.0) / o.TrailFrames;
      t.HasTrail = true;
      t.TrailFrom = {from.X + (to.X - from.X) * a, from.Y + (to.Y - from.Y) * a};
      t.TrailTo = {from.X + (to.X - from.X) * b, from.Y + (to.Y - from.Y) * b};
    }
    if (o.AsteroidMotion != 0) {
      t.HasAsteroid = true;
      // Reads the angle, shift and centre from t, so they must be set before this call. The
      // asteroid thus follows the field's turn and drift on top of its own motion.
      t.Asteroid = DemoStarFramePoint(
          t, {asteroid.Start.X + asteroid.MoveX * progress, asteroid.Start.Y + asteroid.MoveY * progress});
    }
  }
  return truths;
}

std::vector<TDemoStarFrameTruth> WriteDemoStarFieldRecording(const std::string& path,
                                                             const TDemoStarFieldOptions& o) {
  // Checks the options before the writer creates the file, so bad options raise without touching
  // the path.
  const std::vector<TDemoStarFrameTruth> truths = DemoStarFieldTruth(o);
  const std::vector<TDemoStar> stars = DemoStarCatalogue(o);
  const std::vector<TDemoSkyPoint> hotPixels = DemoStarFieldHotPixels(o);
  const TStarProfile profile(o);
  const int w = o.Width, h = o.Height;

  TSerWriteOptions so;
  so.Width = w;
  so.Height = h;
  so.PixelDepthPerPlane = o.PixelDepth;
  so.Instrument = "WEB=Corvane demo";
  so.Telescope = "synthetic star field";
  TSerWriter writer;
  writer.Create(path, so);

  const float full = o.PixelDepth <= 8 ? 255.0f : static_cast<float>((1 << o.PixelDepth) - 1);
  const float perElectron = full / static_cast<float>(o.FullWell), black = static_cast<float>(o.BlackLevel) * full;
  // Kept squared because noise variances add, not their deviations.
  const float read2 = static_cast<float>(o.ReadNoise * o.ReadNoise);
  const float sky = static_cast<float>(o.SkyLevel * o.FullWell);
  const double asteroidElectrons = MagnitudeElectrons(o, profile, o.AsteroidMagnitude);
  const double trailPeak = o.TrailLevel * o.FullWell;
  std::vector<float> electrons(static_cast<std::size_t>(w) * h);
  std::vector<uint16_t> samples(electrons.size());
  // Lives outside the frame loop, so its state runs on from frame to frame instead of repeating
  // the same noise.
  TDemoNoise noise{o.Seed * 0x2545F4914F6CDD1Dull + 13};
  for (const TDemoStarFrameTruth& t : truths) {
    std::fill(electrons.begin(), electrons.end(), sky);
    for (const TDemoStar& star : stars) {
      const TDemoSkyPoint p = DemoStarFramePoint(t, star.Sky);
      // Drops stars more than a frame's width or height outside, which also bounds the coordinates
      // that AddStar converts to int.
      if (p.X < -w || p.X > 2.0 * w || p.Y < -h || p.Y > 2.0 * h) continue;
      AddStar(electrons, w, h, profile, p, star.Electrons);
    }
    if (t.HasAsteroid) AddStar(electrons, w, h, profile, t.Asteroid, asteroidElectrons);
    if (t.HasTrail) AddTrail(electrons, w, h, t.TrailFrom, t.TrailTo, trailPeak, o.TrailWidth);
    for (std::size_t i = 0; i < electrons.size(); ++i) {
      const float e = electrons[i];
      // Shot noise has a variance equal to the electron count. Bare sky of 800 electrons with a
      // read noise of 4 gets a deviation of √816 ≈ 28.6 electrons, about 94 levels at 16 bits.
      const float level = black + (e + std::sqrt(e + read2) * noise.Next()) * perElectron;
      // Clamping first keeps the value inside the sample's range; adding one half then turns the
      // cast's truncation into rounding.
      samples[i] = static_cast<uint16_t>(std::clamp(level, 0.0f, full) + 0.5f);
    }
    // Set after the noise and the clamp, so these samples stay at exactly full scale whatever
    // light falls there.
    for (const TDemoSkyPoint& hot : hotPixels) {
      samples[static_cast<std::size_t>(hot.Y) * w + static_cast<std::size_t>(hot.X)] = static_cast<uint16_t>(full);
    }
    writer.AddFrame(samples.data());
  }
  writer.Finish();
  return truths;
}
