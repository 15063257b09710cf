// SPDX-License-Identifier: GPL-3.0-or-later
// Generates the demo recording.
#include "demo/DemoRecording.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <utility>

#include "base/CorvaneError.h"
#include "input/SerWriter.h"

namespace {

constexpr int kWarpWaves = 4;  // per axis
constexpr int kBlurWaves = 2;

double DiscRadius(const TDemoOptions& o) {
  return 0.3 * std::min(o.Width, o.Height);
}

// Position in disc units of the sensor point (px, py), measured in pixels from the frame's corner
// (pixel x spans x … x + 1); inside when dx² + dy² < 1. The disc is slightly oblate.
void DiscPosition(const TDemoOptions& o, double px, double py, double& dx, double& dy) {
  const double radius = DiscRadius(o);
  dx = (px - o.Width / 2.0) / radius;
  dy = (py - o.Height / 2.0) / (radius * 0.94);
}

int Undersample(const TDemoOptions& o) {
  if (o.Undersample < 1 || o.Undersample > 4) {
    throw TCorvaneError("demo undersampling must be 1 to 4, not " + std::to_string(o.Undersample));
  }
  return o.Undersample;
}

bool IsColour(const TDemoOptions& o) {
  return o.Colour != TDemoColour::Mono;
}

// The colour channels' tint: gain · luminance · (1 + Belt · b), where b = sin(9 · latitude) is the
// main band term (+1 in the bright zones, −1 in the dark belts): the belts are redder.
struct TTint {
  double Gain, Belt;
};
constexpr TTint kTints[3] = {{1.0, -0.08}, {0.85, 0.0}, {0.62, 0.10}};

// A rectangle of pixels of some grid: columns X0 … X0 + Width − 1, rows Y0 … Y0 + Height − 1.
struct TGridRect {
  int X0 = 0, Y0 = 0, Width = 0, Height = 0;
};

// One channel of the scene point-sampled over a rect of the grid `scale` times finer than the
// sensor; pixel (x, y) of that grid lies at the sensor point ((x + 0.5) / scale, (y + 0.5) / scale).
std::vector<float> RenderTruth(const TDemoOptions& o, TDemoChannel channel, double scale,
                               const TGridRect& r) {
  std::vector<float> truth(static_cast<std::size_t>(r.Width) * r.Height, 0.0f);
  // Small ovals at fixed places for the fine-detail picture (independent of the seed).
  struct TOval {
    double X, Y, Size, Depth;
  };
  std::vector<TOval> ovals;
  if (o.FineDetail) {
    std::mt19937 place(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 14; ++i) {
      const double a = 2 * std::numbers::pi * unit(place), r = 0.85 * std::sqrt(unit(place));
      ovals.push_back({r * std::cos(a), r * std::sin(a), 0.02 + 0.03 * unit(place), (i % 2 ? 0.2 : -0.2)});
    }
  }
  const bool colour = IsColour(o);
  for (int y = 0; y < r.Height; ++y) {
    for (int x = 0; x < r.Width; ++x) {
      double dx = 0, dy = 0;
      DiscPosition(o, (r.X0 + x + 0.5) / scale, (r.Y0 + y + 0.5) / scale, dx, dy);
      const double r2 = dx * dx + dy * dy;
      if (r2 >= 1.0) continue;
      const double limb = 0.35 + 0.65 * std::sqrt(1.0 - r2);
      // Cloud bands by latitude with fine structure, and a spot, give every region detail to align on.
      const double belt = std::sin(dy * 9.0);
      double bands =
          0.75 + 0.15 * belt + 0.07 * std::sin(dy * 23.0 + dx * 2.0) + 0.04 * std::sin(dx * 31.0 + dy * 7.0);
      const double sx = dx - 0.3, sy = dy - 0.25;
      const double spot = -0.25 * std::exp(-(sx * sx * 60.0 + sy * sy * 150.0));
      if (o.FineDetail) {
        // Wavy festoons along the bands and a finer texture: detail of a few pixels.
        bands +=
            0.07 * std::sin(dy * 70.0 + 2.5 * std::sin(dx * 11.0)) + 0.04 * std::sin(dx * 120.0 + dy * 45.0);
        for (const TOval& v : ovals) {
          const double ox = (dx - v.X) / v.Size, oy = (dy - v.Y) / (0.6 * v.Size);
          bands += v.Depth * std::exp(-(ox * ox + oy * oy));
        }
      }
      const double luminance = std::clamp(limb * (bands + spot), 0.0, 1.0);
      double value = luminance;
      if (colour) {
        auto tinted = [&](int c) {
          return std::clamp(kTints[c].Gain * luminance * (1.0 + kTints[c].Belt * belt), 0.0, 1.0);
        };
        value = channel == TDemoChannel::Luminance ? (tinted(0) + tinted(1) + tinted(2)) / 3.0
                                                   : tinted(static_cast<int>(channel) - 1);
      }
      truth[static_cast<std::size_t>(y) * r.Width + x] = static_cast<float>(value);
    }
  }
  return truth;
}

// Weights of one axis of DemoBlur: out(x) = Σ weights[k] · in(x + first + k).
std::vector<float> BlurKernel(double sigma, double shift, int& first) {
  if (sigma < 0.25) {  // too narrow to sample: plain linear interpolation at x − shift
    first = static_cast<int>(std::floor(-shift));
    const double f = -shift - first;
    return {static_cast<float>(1 - f), static_cast<float>(f)};
  }
  const int r = static_cast<int>(std::ceil(4 * sigma + std::fabs(shift)));
  first = -r;
  std::vector<float> w(2 * r + 1);
  double sum = 0;
  for (int k = 0; k <= 2 * r; ++k) {
    const double o = k - r + shift;
    sum += w[k] = static_cast<float>(std::exp(-o * o / (2 * sigma * sigma)));
  }
  for (float& v : w) v = static_cast<float>(v / sum);
  return w;
}

double WaveSum(const std::vector<TDemoWave>& waves, double u, double v) {
  double sum = 0;
  for (const TDemoWave& w : waves) sum += w.Amplitude * std::sin(w.Kx * u + w.Ky * v + w.Phase);
  return sum;
}

}  // namespace

void DemoBlur(std::vector<float>& image, int w, int h, double sigma, double shiftX, double shiftY) {
  if (sigma <= 0 && shiftX == 0 && shiftY == 0) return;
  std::vector<float> out(image.size());
  // Along rows: a padded copy of the row makes the inner loop branch-free.
  int first = 0;
  std::vector<float> kx = BlurKernel(sigma, shiftX, first);
  const int taps = static_cast<int>(kx.size());
  const int before = std::max(0, -first), after = std::max(0, first + taps - 1);
  std::vector<float> pad(static_cast<std::size_t>(w) + before + after);
  for (int y = 0; y < h; ++y) {
    const float* in = &image[static_cast<std::size_t>(y) * w];
    for (int i = 0; i < static_cast<int>(pad.size()); ++i) pad[i] = in[std::clamp(i - before, 0, w - 1)];
    float* o = &out[static_cast<std::size_t>(y) * w];
    std::fill(o, o + w, 0.0f);
    for (int k = 0; k < taps; ++k) {
      const float* src = &pad[before + first + k];
      const float wk = kx[k];
      for (int x = 0; x < w; ++x) o[x] += wk * src[x];
    }
  }
  // Along columns: whole rows weighted and added.
  std::vector<float> ky = BlurKernel(sigma, shiftY, first);
  for (int y = 0; y < h; ++y) {
    float* o = &image[static_cast<std::size_t>(y) * w];
    std::fill(o, o + w, 0.0f);
    for (int k = 0; k < static_cast<int>(ky.size()); ++k) {
      const float* src = &out[static_cast<std::size_t>(std::clamp(y + first + k, 0, h - 1)) * w];
      const float wk = ky[k];
      for (int x = 0; x < w; ++x) o[x] += wk * src[x];
    }
  }
}

std::vector<TDemoWave> DemoRandomWaves(std::mt19937& random, int count, double rms, double radius) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<TDemoWave> waves(count);
  const double amplitude = rms * std::sqrt(2.0 / count);
  for (TDemoWave& w : waves) {
    const double k = 2 * std::numbers::pi / (radius * (0.8 + 1.4 * unit(random)));
    const double angle = 2 * std::numbers::pi * unit(random);
    w.Kx = k * std::cos(angle);
    w.Ky = k * std::sin(angle);
    w.Phase = 2 * std::numbers::pi * unit(random);
    w.Amplitude = amplitude * (0.5 + unit(random));
  }
  return waves;
}

void TDemoWaveTables::Build(const std::vector<TDemoWave>& waves, int w, int h, double unit, double shiftX,
                            double shiftY) {
  const std::size_t n = waves.size();
  SinX.resize(n * w), CosX.resize(n * w), SinY.resize(n * h), CosY.resize(n * h);
  for (std::size_t m = 0; m < n; ++m) {
    const TDemoWave& wave = waves[m];
    for (int x = 0; x < w; ++x) {
      const double a = wave.Kx * ((x + 0.5) * unit - 0.5 - shiftX) + wave.Phase;
      SinX[m * w + x] = static_cast<float>(wave.Amplitude * std::sin(a));
      CosX[m * w + x] = static_cast<float>(wave.Amplitude * std::cos(a));
    }
    for (int y = 0; y < h; ++y) {
      const double b = wave.Ky * ((y + 0.5) * unit - 0.5 - shiftY);
      SinY[m * h + y] = static_cast<float>(std::sin(b));
      CosY[m * h + y] = static_cast<float>(std::cos(b));
    }
  }
}

int DemoBankLevels(const std::vector<TDemoFrameSeeing>& frames, int fine) {
  double largest = 0;
  for (const TDemoFrameSeeing& s : frames) {
    double spread = std::fabs(s.BlurMean);
    for (const TDemoWave& wave : s.Blur) spread += std::fabs(wave.Amplitude);
    largest = std::max(largest, s.Global.BlurSigma * fine * (1.0 + spread));
  }
  return static_cast<int>(std::ceil(largest / kDemoBankStep)) + 2;
}

std::vector<std::vector<float>> DemoBlurBank(std::vector<float> truth, int w, int h, int levels) {
  std::vector<std::vector<float>> bank(levels, std::move(truth));
  for (int j = 1; j < levels; ++j) DemoBlur(bank[j], w, h, j * kDemoBankStep);
  return bank;
}

std::vector<float> DemoTruth(const TDemoOptions& o) {
  return DemoTruthChannel(o, TDemoChannel::Luminance, 1.0);
}

std::vector<float> DemoTruthChannel(const TDemoOptions& o, TDemoChannel channel, double scale) {
  const int w = static_cast<int>(std::lround(o.Width * scale)),
            h = static_cast<int>(std::lround(o.Height * scale));
  if (!(scale > 0) || w < 1 || h < 1) throw TCorvaneError("the demo truth needs a positive scale");
  return RenderTruth(o, channel, scale, {0, 0, w, h});
}

TDemoChannel DemoBayerChannel(TDemoColour colour, int x, int y) {
  // Row 0's two colours, then row 1's; 0 red … 2 blue.
  static constexpr int kPatterns[4][4] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {1, 2, 0, 1}, {2, 1, 1, 0}};
  int pattern = 0;
  switch (colour) {
    case TDemoColour::Mono:
    case TDemoColour::RGB:
      return TDemoChannel::Luminance;
    case TDemoColour::BayerRGGB:
      pattern = 0;
      break;
    case TDemoColour::BayerGRBG:
      pattern = 1;
      break;
    case TDemoColour::BayerGBRG:
      pattern = 2;
      break;
    case TDemoColour::BayerBGGR:
      pattern = 3;
      break;
  }
  return static_cast<TDemoChannel>(kPatterns[pattern][(y & 1) * 2 + (x & 1)] + 1);
}

std::vector<TDemoFrameSeeing> DemoSeeing(const TDemoOptions& o) {
  // Drawn in pixels of the grid the scene is rendered on, reported in sensor pixels.
  const int fine = Undersample(o);
  std::mt19937 random(o.Seed);
  std::normal_distribution<double> jitter(0.0, 6.0);
  std::uniform_real_distribution<double> seeing(0.4, 3.5);
  // A second stream for the local fields, so that switching them on keeps every global shift and blur.
  std::mt19937 local(o.Seed * 2654435761u + 12345u);
  std::uniform_real_distribution<double> strength(0.6, 1.4);
  const double radius = DiscRadius(o);
  // The disc, sampled coarsely, for removing the fields' mean over it.
  std::vector<std::pair<double, double>> disc;
  const int step = std::max(2, static_cast<int>(radius / 16));
  for (int y = 0; y < o.Height; y += step) {
    for (int x = 0; x < o.Width; x += step) {
      double dx = 0, dy = 0;
      DiscPosition(o, x + 0.5, y + 0.5, dx, dy);
      if (dx * dx + dy * dy < 1.0) disc.emplace_back(x, y);
    }
  }

  std::vector<TDemoFrameSeeing> frames(std::max(0, o.Frames));
  double driftX = 0, driftY = 0;
  for (TDemoFrameSeeing& s : frames) {
    driftX += 0.02;  // the mount drifts slowly while seeing jitters the image
    driftY -= 0.01;
    const double jitterX = jitter(random), jitterY = jitter(random);
    s.Global.ShiftX = o.Jitter ? driftX + jitterX : 0.0;
    s.Global.ShiftY = o.Jitter ? driftY + jitterY : 0.0;
    s.Global.BlurSigma = seeing(random) / fine;
    if (!o.LocalSeeing) continue;
    DemoLocalSeeing(s, local, o.LocalWarp * strength(local) / fine, o.LocalBlurSpread, radius, disc);
  }
  return frames;
}

void DemoLocalSeeing(TDemoFrameSeeing& s, std::mt19937& random, double warp, double blurSpread, double radius,
                     const std::vector<std::pair<double, double>>& points) {
  auto mean = [&](const std::vector<TDemoWave>& waves) {
    double sum = 0;
    for (const auto& [u, v] : points) sum += WaveSum(waves, u, v);
    return points.empty() ? 0.0 : sum / static_cast<double>(points.size());
  };
  s.WarpX = DemoRandomWaves(random, kWarpWaves, warp, radius);
  s.WarpY = DemoRandomWaves(random, kWarpWaves, warp, radius);
  s.Blur = DemoRandomWaves(random, kBlurWaves, 0.5 * blurSpread, radius);
  s.WarpXMean = mean(s.WarpX);
  s.WarpYMean = mean(s.WarpY);
  s.BlurMean = mean(s.Blur);
}

void DemoDisplacement(const TDemoFrameSeeing& s, double u, double v, double& dx, double& dy) {
  dx = WaveSum(s.WarpX, u, v) - s.WarpXMean;
  dy = WaveSum(s.WarpY, u, v) - s.WarpYMean;
}

double DemoLocalBlur(const TDemoFrameSeeing& s, double u, double v) {
  return std::max(0.0, s.Global.BlurSigma * (1.0 + WaveSum(s.Blur, u, v) - s.BlurMean));
}

namespace {

// Cosmic-ray hits and, in every few frames, a satellite trail, drawn into frame f's samples
// (`samplesPerPixel` interleaved per pixel).
void AddTransients(const TDemoOptions& o, int32_t f, float full, std::vector<uint16_t>& samples,
                   int samplesPerPixel, std::mt19937& random) {
  const int w = o.Width, h = o.Height;
  const auto brighten = [&](std::size_t pixel, float by) {
    for (int c = 0; c < samplesPerPixel; ++c) {
      uint16_t& v = samples[pixel * samplesPerPixel + c];
      v = static_cast<uint16_t>(std::min(full, static_cast<float>(v) + by));
    }
  };
  std::uniform_int_distribution<int> column(0, w - 1), line(0, h - 1);
  for (int32_t i = 0; i < o.CosmicRays; ++i)
    brighten(static_cast<std::size_t>(line(random)) * w + column(random), full);
  if (o.SatelliteTrails <= 0 || o.Frames <= 0) return;
  const int32_t every = std::max(1, o.Frames / o.SatelliteTrails);
  if (f % every != every / 2 || f / every >= o.SatelliteTrails) return;
  const double angle = std::uniform_real_distribution<double>(0, std::numbers::pi)(random);
  const double dx = std::cos(angle), dy = std::sin(angle), length = std::hypot(w, h);
  // The pixels two wide along the line, each brightened once by half of full scale.
  std::vector<bool> trail(static_cast<std::size_t>(w) * h, false);
  for (double t = -length / 2; t <= length / 2; t += 0.5) {
    for (const double side : {-0.5, 0.5}) {
      const long x = std::lround(w / 2.0 + t * dx - side * dy), y = std::lround(h / 2.0 + t * dy + side * dx);
      if (x >= 0 && y >= 0 && x < w && y < h) trail[static_cast<std::size_t>(y) * w + x] = true;
    }
  }
  for (std::size_t i = 0; i < trail.size(); ++i) {
    if (trail[i]) brighten(i, 0.5f * full);
  }
}

}  // namespace

std::vector<TDemoFrameTruth> WriteDemoRecording(const std::string& path, const TDemoOptions& o) {
  const std::vector<TDemoFrameSeeing> frames = DemoSeeing(o);
  const int w = o.Width, h = o.Height, fine = Undersample(o);
  const int fw = w * fine, fh = h * fine;  // the grid the scene is rendered on

  // The truth blurred at every sigma step up to the largest any pixel needs; a pixel blends the
  // two steps around its sigma, so the blur may vary from pixel to pixel at no extra cost.
  const int levels = DemoBankLevels(frames, fine);
  // Only the disc and the reach of the widest blur around it are kept: the rest is black at every
  // step, and sampling clamped to the rect reads the same zeros there.
  const int margin = static_cast<int>(std::ceil(4 * (levels - 1) * kDemoBankStep)) + 2;
  const double radius = DiscRadius(o) * fine;
  TGridRect rect;
  rect.X0 = std::max(0, static_cast<int>(std::floor(fw / 2.0 - radius)) - margin);
  rect.Y0 = std::max(0, static_cast<int>(std::floor(fh / 2.0 - radius)) - margin);
  rect.Width = std::min(fw - 1, static_cast<int>(std::ceil(fw / 2.0 + radius)) + margin) - rect.X0 + 1;
  rect.Height = std::min(fh - 1, static_cast<int>(std::ceil(fh / 2.0 + radius)) + margin) - rect.Y0 + 1;
  // A bank per channel the file needs: the luminance for mono, red, green and blue otherwise.
  const bool colour = IsColour(o);
  std::vector<std::vector<std::vector<float>>> banks;
  for (int c = 0; c < (colour ? 3 : 1); ++c) {
    const TDemoChannel channel = colour ? static_cast<TDemoChannel>(c + 1) : TDemoChannel::Luminance;
    banks.push_back(DemoBlurBank(RenderTruth(o, channel, fine, rect), rect.Width, rect.Height, levels));
  }

  TSerWriteOptions so;
  so.Width = o.Width;
  so.Height = o.Height;
  so.PixelDepthPerPlane = o.PixelDepth;
  so.Instrument = "WEB=Corvane demo";
  so.Telescope = "synthetic planet";
  switch (o.Colour) {
    case TDemoColour::Mono:
      so.ColorID = 0;
      break;
    case TDemoColour::RGB:
      so.ColorID = 100;
      break;
    case TDemoColour::BayerRGGB:
      so.ColorID = 8;
      break;
    case TDemoColour::BayerGRBG:
      so.ColorID = 9;
      break;
    case TDemoColour::BayerGBRG:
      so.ColorID = 10;
      break;
    case TDemoColour::BayerBGGR:
      so.ColorID = 11;
      break;
  }
  const bool threeSamples = o.Colour == TDemoColour::RGB, bayer = colour && !threeSamples;
  TSerWriter writer;
  writer.Create(path, so);

  const TDemoExposure exposure(o.PixelDepth, o.NoiseSigma, o.BlackLevel);
  std::vector<uint16_t> samples(static_cast<std::size_t>(w) * h * (threeSamples ? 3 : 1));
  std::vector<float> fieldX(fw), fieldY(fw), sigma(fw);
  std::vector<std::vector<float>> sums(threeSamples ? 3 : 1, std::vector<float>(w));
  TDemoWaveTables tablesX, tablesY, tablesBlur;
  std::vector<TDemoFrameTruth> truths;
  truths.reserve(frames.size());
  TDemoNoise noise{o.Seed * 0x2545F4914F6CDD1Dull + 1};
  const float maxLevel = static_cast<float>(levels - 1) - 1e-3f;
  const float fineScale = static_cast<float>(fine), blockArea = 1.0f / static_cast<float>(fine * fine);
  // Red is drawn from a point lower in the truth, so that it shows higher in the frame; blue the other way.
  const float dispersion[3] = {static_cast<float>(-o.Dispersion), 0.0f, static_cast<float>(o.Dispersion)};
  const float lowU = static_cast<float>(rect.X0), highU = static_cast<float>(rect.X0 + rect.Width - 1);
  const float lowV = static_cast<float>(rect.Y0), highV = static_cast<float>(rect.Y0 + rect.Height - 1);
  const int rw = rect.Width;
  const TDemoPatternPlanes pattern = o.Pattern.Any() ? DemoPatternPlanes(o) : TDemoPatternPlanes{};
  std::mt19937 transients(o.Seed * 7919u + 17u);  // a stream of its own: the scene stays the same
  // The frame centre on the fine grid, about which the field turns.
  const float centreU = static_cast<float>(fw) / 2.0f - 0.5f, centreV = static_cast<float>(fh) / 2.0f - 0.5f;
  const bool turned = o.FieldRotation != 0;
  float turnCos = 1, turnSin = 0;
  for (const TDemoFrameSeeing& s : frames) {
    const TDemoFrameTruth& t = s.Global;
    const double angle =
        o.FieldRotation * static_cast<double>(truths.size()) / o.Frames * std::numbers::pi / 180.0;
    turnCos = static_cast<float>(std::cos(angle));
    turnSin = static_cast<float>(std::sin(angle));
    tablesX.Build(s.WarpX, fw, fh, 1.0 / fine, t.ShiftX, t.ShiftY);
    tablesY.Build(s.WarpY, fw, fh, 1.0 / fine, t.ShiftX, t.ShiftY);
    tablesBlur.Build(s.Blur, fw, fh, 1.0 / fine, t.ShiftX, t.ShiftY);
    const float blurScale = static_cast<float>(t.BlurSigma * fine) / kDemoBankStep;
    // Adds fine row Y of one bank, seen at every `step`-th sensor column from `first`, to the sums.
    auto addRow = [&](const std::vector<std::vector<float>>& bank, float channelShiftY, int Y, int first,
                      int step, float* sum) {
      for (int x = first; x < w; x += step) {
        for (int k = 0; k < fine; ++k) {
          const int X = x * fine + k;
          // Fine pixel (X, Y) shows the truth at (X − U·(ShiftX + dx), Y − U·(ShiftY + dy + channelShiftY)).
          float u = static_cast<float>(X) - fineScale * fieldX[X];
          float v = static_cast<float>(Y) - fineScale * (fieldY[X] + channelShiftY);
          if (turned) {  // the sky turned against the sensor: the point seen lies turned back by the angle
            const float ex = u - centreU, ey = v - centreV;
            u = centreU + ex * turnCos - ey * turnSin;
            v = centreV + ex * turnSin + ey * turnCos;
          }
          u = std::clamp(u, lowU, highU);
          v = std::clamp(v, lowV, highV);
          const int iu = std::min(static_cast<int>(u), rect.X0 + rw - 2);
          const int iv = std::min(static_cast<int>(v), rect.Y0 + rect.Height - 2);
          const float fu = u - static_cast<float>(iu), fv = v - static_cast<float>(iv);
          const float level = std::clamp(sigma[X] * blurScale, 0.0f, maxLevel);
          const std::size_t at = static_cast<std::size_t>(iv - rect.Y0) * rw + (iu - rect.X0);
          sum[x] += SampleBlurBank(bank, rw, at, fu, fv, level);
        }
      }
    };
    auto quantise = [&](float value, int x, int y) {
      if (pattern.Light.empty()) return exposure.Sample(value, noise);
      const std::size_t at = static_cast<std::size_t>(y) * w + x;
      return exposure.Sample(value, pattern.Light[at], pattern.Dark[at], noise);
    };
    for (int y = 0; y < h; ++y) {
      for (std::vector<float>& sum : sums) std::fill(sum.begin(), sum.end(), 0.0f);
      for (int Y = y * fine; Y < (y + 1) * fine; ++Y) {
        tablesX.Row(Y, fw, fh, static_cast<float>(t.ShiftX - s.WarpXMean), fieldX.data());
        tablesY.Row(Y, fw, fh, static_cast<float>(t.ShiftY - s.WarpYMean), fieldY.data());
        tablesBlur.Row(Y, fw, fh, static_cast<float>(1.0 - s.BlurMean), sigma.data());
        if (bayer) {  // each sensor pixel sees only its filter's channel
          for (int first = 0; first < 2; ++first) {
            const int c = static_cast<int>(DemoBayerChannel(o.Colour, first, y)) - 1;
            addRow(banks[c], dispersion[c], Y, first, 2, sums[0].data());
          }
        } else if (threeSamples) {
          for (int c = 0; c < 3; ++c) addRow(banks[c], dispersion[c], Y, 0, 1, sums[c].data());
        } else {
          addRow(banks[0], 0.0f, Y, 0, 1, sums[0].data());
        }
      }
      uint16_t* out = &samples[static_cast<std::size_t>(y) * w * sums.size()];
      if (threeSamples) {
        for (int x = 0; x < w; ++x) {
          for (int c = 0; c < 3; ++c) out[3 * x + c] = quantise(sums[c][x] * blockArea, x, y);
        }
      } else {
        for (int x = 0; x < w; ++x) out[x] = quantise(sums[0][x] * blockArea, x, y);
      }
    }
    AddTransients(o, static_cast<int32_t>(truths.size()), exposure.Full, samples, threeSamples ? 3 : 1,
                  transients);
    writer.AddFrame(samples.data());
    truths.push_back(t);
  }
  writer.Finish();
  return truths;
}

TDemoPatternPlanes DemoPatternPlanes(const TDemoOptions& o) {
  const TDemoSensorPattern& p = o.Pattern;
  const int w = std::max(0, o.Width), h = std::max(0, o.Height);
  TDemoPatternPlanes planes;
  planes.Light.assign(static_cast<std::size_t>(w) * h, 1.0f);
  planes.Dark.assign(static_cast<std::size_t>(w) * h, 0.0f);
  if (w == 0 || h == 0) return planes;
  std::mt19937 random(p.Seed);
  // Vignetting: the light falls with the squared distance from the centre, by Vignetting at the corners.
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0, corner = cx * cx + cy * cy;
  // Dust: a ring-shaped shadow (an out-of-focus particle on the window) in a quarter of the frame
  // away from the centre, so that it crosses the sky and the edge of the planet alike.
  std::uniform_real_distribution<double> place(0.15, 0.35);
  const double dustX = w * place(random), dustY = h * place(random);
  const double dustRadius = 0.07 * std::min(w, h), ringWidth = 0.3 * dustRadius;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double r2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / corner;
      const double ring = (std::hypot(x - dustX, y - dustY) - dustRadius) / ringWidth;
      const double light = (1.0 - p.Vignetting * r2) * (1.0 - p.DustShadow * std::exp(-0.5 * ring * ring));
      planes.Light[static_cast<std::size_t>(y) * w + x] = static_cast<float>(light);
    }
  }
  std::normal_distribution<double> offset(0.0, p.RowOffsets);
  for (int y = 0; y < h; ++y) {
    const float row = p.RowOffsets > 0 ? static_cast<float>(offset(random)) : 0.0f;
    std::fill_n(planes.Dark.begin() + static_cast<std::ptrdiff_t>(y) * w, w, row);
  }
  // Hot pixels away from the border, where every correction can reach them.
  std::uniform_int_distribution<int> column(2, std::max(2, w - 3)), line(2, std::max(2, h - 3));
  for (int32_t i = 0; i < p.HotPixels; ++i) {
    planes.Dark[static_cast<std::size_t>(line(random)) * w + column(random)] +=
        static_cast<float>(p.HotLevel * 255.0);
  }
  return planes;
}

void WriteDemoCalibrationRecording(const std::string& path, const TDemoOptions& o, TDemoCalibration kind,
                                   int32_t frames) {
  const TDemoPatternPlanes pattern = DemoPatternPlanes(o);
  TSerWriteOptions so;
  so.Width = o.Width;
  so.Height = o.Height;
  so.PixelDepthPerPlane = o.PixelDepth;
  so.Instrument = "WEB=Corvane demo";
  so.Telescope = kind == TDemoCalibration::Dark ? "synthetic dark" : "synthetic flat";
  TSerWriter writer;
  writer.Create(path, so);
  const TDemoExposure exposure(o.PixelDepth, o.NoiseSigma, o.BlackLevel);
  // Its own noise stream, so that the calibration frames do not repeat the recording's noise.
  TDemoNoise noise{(o.Seed + 977) * 0x2545F4914F6CDD1Dull + 3};
  const float scene = kind == TDemoCalibration::Dark ? 0.0f : kDemoFlatLevel;
  std::vector<uint16_t> samples(pattern.Light.size());
  for (int32_t f = 0; f < frames; ++f) {
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = exposure.Sample(scene, pattern.Light[i], pattern.Dark[i], noise);
    writer.AddFrame(samples.data());
  }
  writer.Finish();
}
