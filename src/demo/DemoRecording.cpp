// SPDX-License-Identifier: GPL-3.0-or-later
// Generates the demo recording.
#include "demo/DemoRecording.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "input/SerWriter.h"

namespace {

constexpr int kWarpWaves = 4;     // per axis
constexpr int kBlurWaves = 2;
constexpr float kBankStep = 0.25f;  // sigma step between the pre-blurred truths

double DiscRadius(const TDemoOptions& o) { return 0.3 * std::min(o.Width, o.Height); }

// Position in disc units (the disc is slightly oblate); inside when dx² + dy² < 1.
void DiscPosition(const TDemoOptions& o, double x, double y, double& dx, double& dy) {
  const double radius = DiscRadius(o);
  dx = (x + 0.5 - o.Width / 2.0) / radius;
  dy = (y + 0.5 - o.Height / 2.0) / (radius * 0.94);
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

// splitmix64: one cheap, well-mixed 64-bit number per pixel feeds four noise samples' worth of bits.
struct TNoise {
  uint64_t state;
  // Approximately normal (sum of four 16-bit uniforms), mean 0, sigma 1.
  float Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    const uint32_t sum = static_cast<uint32_t>(z & 0xFFFF) + static_cast<uint32_t>((z >> 16) & 0xFFFF) +
                         static_cast<uint32_t>((z >> 32) & 0xFFFF) + static_cast<uint32_t>(z >> 48);
    return (static_cast<float>(sum) - 131070.0f) * (1.0f / 37837.2f);
  }
};

double WaveSum(const std::vector<TDemoWave>& waves, double u, double v) {
  double sum = 0;
  for (const TDemoWave& w : waves) sum += w.Amplitude * std::sin(w.Kx * u + w.Ky * v + w.Phase);
  return sum;
}

// Smooth random waves whose wavelengths span about one to two disc radii, the scale on which
// the seeing of a planetary image varies; rms is the field's rms over the frame.
std::vector<TDemoWave> RandomWaves(std::mt19937& random, int count, double rms, double radius) {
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

// Per frame: the pre-multiplied sin/cos tables of every wave along x and y, so that a row of a
// field costs two multiply-adds per wave and pixel: sin(a + b) = sin a · cos b + cos a · sin b.
struct TWaveTables {
  std::vector<float> SinX, CosX, SinY, CosY;  // [wave][x] and [wave][y]
  void Build(const std::vector<TDemoWave>& waves, int w, int h, double shiftX, double shiftY) {
    const std::size_t n = waves.size();
    SinX.resize(n * w), CosX.resize(n * w), SinY.resize(n * h), CosY.resize(n * h);
    for (std::size_t m = 0; m < n; ++m) {
      const TDemoWave& wave = waves[m];
      for (int x = 0; x < w; ++x) {
        const double a = wave.Kx * (x - shiftX) + wave.Phase;
        SinX[m * w + x] = static_cast<float>(wave.Amplitude * std::sin(a));
        CosX[m * w + x] = static_cast<float>(wave.Amplitude * std::cos(a));
      }
      for (int y = 0; y < h; ++y) {
        SinY[m * h + y] = static_cast<float>(std::sin(wave.Ky * (y - shiftY)));
        CosY[m * h + y] = static_cast<float>(std::cos(wave.Ky * (y - shiftY)));
      }
    }
  }
  // row[x] = base + Σ waves at (x, y).
  void Row(int y, int w, int h, float base, float* row) const {
    std::fill(row, row + w, base);
    const std::size_t n = SinY.size() / h;
    for (std::size_t m = 0; m < n; ++m) {
      const float cy = CosY[m * h + y], sy = SinY[m * h + y];
      const float* sx = &SinX[m * w];
      const float* cx = &CosX[m * w];
      for (int x = 0; x < w; ++x) row[x] += sx[x] * cy + cx[x] * sy;
    }
  }
};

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

std::vector<float> DemoTruth(const TDemoOptions& o) {
  std::vector<float> truth(static_cast<std::size_t>(o.Width) * o.Height, 0.0f);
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
  for (int y = 0; y < o.Height; ++y) {
    for (int x = 0; x < o.Width; ++x) {
      double dx = 0, dy = 0;
      DiscPosition(o, x, y, dx, dy);
      const double r2 = dx * dx + dy * dy;
      if (r2 >= 1.0) continue;
      const double limb = 0.35 + 0.65 * std::sqrt(1.0 - r2);
      // Cloud bands by latitude with fine structure, and a spot, give every region detail to align on.
      double bands = 0.75 + 0.15 * std::sin(dy * 9.0) + 0.07 * std::sin(dy * 23.0 + dx * 2.0) +
                     0.04 * std::sin(dx * 31.0 + dy * 7.0);
      const double sx = dx - 0.3, sy = dy - 0.25;
      const double spot = -0.25 * std::exp(-(sx * sx * 60.0 + sy * sy * 150.0));
      if (o.FineDetail) {
        // Wavy festoons along the bands and a finer texture: detail of a few pixels.
        bands += 0.07 * std::sin(dy * 70.0 + 2.5 * std::sin(dx * 11.0)) + 0.04 * std::sin(dx * 120.0 + dy * 45.0);
        for (const TOval& v : ovals) {
          const double ox = (dx - v.X) / v.Size, oy = (dy - v.Y) / (0.6 * v.Size);
          bands += v.Depth * std::exp(-(ox * ox + oy * oy));
        }
      }
      truth[static_cast<std::size_t>(y) * o.Width + x] = static_cast<float>(std::clamp(limb * (bands + spot), 0.0, 1.0));
    }
  }
  return truth;
}

std::vector<TDemoFrameSeeing> DemoSeeing(const TDemoOptions& o) {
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
      DiscPosition(o, x, y, dx, dy);
      if (dx * dx + dy * dy < 1.0) disc.emplace_back(x, y);
    }
  }
  auto discMean = [&](const std::vector<TDemoWave>& waves) {
    double sum = 0;
    for (const auto& [u, v] : disc) sum += WaveSum(waves, u, v);
    return disc.empty() ? 0.0 : sum / static_cast<double>(disc.size());
  };

  std::vector<TDemoFrameSeeing> frames(std::max(0, o.Frames));
  double driftX = 0, driftY = 0;
  for (TDemoFrameSeeing& s : frames) {
    driftX += 0.02;  // the mount drifts slowly while seeing jitters the image
    driftY -= 0.01;
    s.Global.ShiftX = driftX + jitter(random);
    s.Global.ShiftY = driftY + jitter(random);
    s.Global.BlurSigma = seeing(random);
    if (!o.LocalSeeing) continue;
    const double warp = o.LocalWarp * strength(local);
    s.WarpX = RandomWaves(local, kWarpWaves, warp, radius);
    s.WarpY = RandomWaves(local, kWarpWaves, warp, radius);
    s.Blur = RandomWaves(local, kBlurWaves, 0.5 * o.LocalBlurSpread, radius);
    s.WarpXMean = discMean(s.WarpX);
    s.WarpYMean = discMean(s.WarpY);
    s.BlurMean = discMean(s.Blur);
  }
  return frames;
}

void DemoDisplacement(const TDemoFrameSeeing& s, double u, double v, double& dx, double& dy) {
  dx = WaveSum(s.WarpX, u, v) - s.WarpXMean;
  dy = WaveSum(s.WarpY, u, v) - s.WarpYMean;
}

double DemoLocalBlur(const TDemoFrameSeeing& s, double u, double v) {
  return std::max(0.0, s.Global.BlurSigma * (1.0 + WaveSum(s.Blur, u, v) - s.BlurMean));
}

std::vector<TDemoFrameTruth> WriteDemoRecording(const std::string& path, const TDemoOptions& o) {
  const std::vector<float> truth = DemoTruth(o);
  const std::vector<TDemoFrameSeeing> frames = DemoSeeing(o);
  const int w = o.Width, h = o.Height;

  // The truth blurred at every sigma step up to the largest any pixel needs; a pixel blends the
  // two steps around its sigma, so the blur may vary from pixel to pixel at no extra cost.
  double largest = 0;
  for (const TDemoFrameSeeing& s : frames) {
    double spread = std::fabs(s.BlurMean);
    for (const TDemoWave& wave : s.Blur) spread += std::fabs(wave.Amplitude);
    largest = std::max(largest, s.Global.BlurSigma * (1.0 + spread));
  }
  const int levels = static_cast<int>(std::ceil(largest / kBankStep)) + 2;
  std::vector<std::vector<float>> bank(levels, truth);
  for (int j = 1; j < levels; ++j) DemoBlur(bank[j], w, h, j * kBankStep);

  TSerWriteOptions so;
  so.Width = o.Width;
  so.Height = o.Height;
  so.PixelDepthPerPlane = o.PixelDepth;
  so.Instrument = "WEB=Corvane demo";
  so.Telescope = "synthetic planet";
  TSerWriter writer;
  writer.Create(path, so);

  const float full = o.PixelDepth <= 8 ? 255.0f : static_cast<float>((1 << o.PixelDepth) - 1);
  const float black = 8.0f * full / 255.0f, gain = 0.85f * full;
  const float noiseScale = static_cast<float>(o.NoiseSigma) * full / 255.0f;
  std::vector<uint16_t> samples(truth.size());
  std::vector<float> fieldX(w), fieldY(w), sigma(w);
  TWaveTables tablesX, tablesY, tablesBlur;
  std::vector<TDemoFrameTruth> truths;
  truths.reserve(frames.size());
  TNoise noise{o.Seed * 0x2545F4914F6CDD1Dull + 1};
  const float maxLevel = static_cast<float>(levels - 1) - 1e-3f;
  for (const TDemoFrameSeeing& s : frames) {
    const TDemoFrameTruth& t = s.Global;
    tablesX.Build(s.WarpX, w, h, t.ShiftX, t.ShiftY);
    tablesY.Build(s.WarpY, w, h, t.ShiftX, t.ShiftY);
    tablesBlur.Build(s.Blur, w, h, t.ShiftX, t.ShiftY);
    for (int y = 0; y < h; ++y) {
      // Frame pixel (x, y) shows the truth at (x − ShiftX − dx, y − ShiftY − dy).
      tablesX.Row(y, w, h, static_cast<float>(t.ShiftX - s.WarpXMean), fieldX.data());
      tablesY.Row(y, w, h, static_cast<float>(t.ShiftY - s.WarpYMean), fieldY.data());
      tablesBlur.Row(y, w, h, static_cast<float>(1.0 - s.BlurMean), sigma.data());
      const float blurScale = static_cast<float>(t.BlurSigma) / kBankStep;
      uint16_t* out = &samples[static_cast<std::size_t>(y) * w];
      for (int x = 0; x < w; ++x) {
        const float u = std::clamp(static_cast<float>(x) - fieldX[x], 0.0f, static_cast<float>(w - 1));
        const float v = std::clamp(static_cast<float>(y) - fieldY[x], 0.0f, static_cast<float>(h - 1));
        const int iu = std::min(static_cast<int>(u), w - 2), iv = std::min(static_cast<int>(v), h - 2);
        const float fu = u - static_cast<float>(iu), fv = v - static_cast<float>(iv);
        const float level = std::clamp(sigma[x] * blurScale, 0.0f, maxLevel);
        const int j = static_cast<int>(level);
        const float fj = level - static_cast<float>(j);
        const std::size_t at = static_cast<std::size_t>(iv) * w + iu;
        auto sample = [&](const std::vector<float>& b) {
          return (b[at] * (1 - fu) + b[at + 1] * fu) * (1 - fv) + (b[at + w] * (1 - fu) + b[at + w + 1] * fu) * fv;
        };
        const float value = sample(bank[j]) * (1 - fj) + sample(bank[j + 1]) * fj;
        const float level16 = std::clamp(black + value * gain + noise.Next() * noiseScale, 0.0f, full);
        out[x] = static_cast<uint16_t>(level16 + 0.5f);
      }
    }
    writer.AddFrame(samples.data());
    truths.push_back(t);
  }
  writer.Finish();
  return truths;
}
