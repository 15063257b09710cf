// SPDX-License-Identifier: GPL-3.0-or-later
// Generates the demo recording.
#include "app/DemoRecording.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "input/SerWriter.h"

namespace {

// One pass of a running-sum box filter of radius r along a line (edges clamped).
void BoxLine(const float* in, float* out, int n, int stride, int r) {
  // A zero radius still has to copy, because the caller reads its result from out. Input and
  // output must be separate buffers: the running sum goes back to samples whose output has already
  // been written.
  if (r <= 0) {
    for (int i = 0; i < n; ++i) out[i * stride] = in[i * stride];
    return;
  }
  const float scale = 1.0f / static_cast<float>(2 * r + 1);
  float sum = 0;
  for (int k = -r; k <= r; ++k) sum += in[std::clamp(k, 0, n - 1) * stride];
  for (int i = 0; i < n; ++i) {
    out[i * stride] = sum * scale;
    sum += in[std::min(i + r + 1, n - 1) * stride] - in[std::max(i - r, 0) * stride];
  }
}

// Three box passes per axis approximate a Gaussian of the given sigma.
void BlurApprox(std::vector<float>& image, std::vector<float>& scratch, int w, int h, double sigma) {
  // Three boxes of width 2r + 1 have a combined variance of ((2r + 1)² - 1) / 4, solved here for
  // r. Sigma 2 gives 1.56 and rounds to 2; below about 0.87 the radius is 0 and the image stays as
  // it is.
  const int r = static_cast<int>(std::lround((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0));
  if (r <= 0) return;
  for (int pass = 0; pass < 3; ++pass) {
    // Rows go from image to scratch and columns back, so each pass ends in image. Scratch must be
    // at least as large.
    for (int y = 0; y < h; ++y) BoxLine(&image[static_cast<std::size_t>(y) * w], &scratch[static_cast<std::size_t>(y) * w], w, 1, r);
    for (int x = 0; x < w; ++x) BoxLine(&scratch[x], &image[x], h, w, r);
  }
}

}  // namespace

std::vector<float> DemoTruth(const TDemoOptions& o) {
  std::vector<float> truth(static_cast<std::size_t>(o.Width) * o.Height, 0.0f);
  const double cx = o.Width / 2.0, cy = o.Height / 2.0;
  const double radius = 0.3 * std::min(o.Width, o.Height);
  for (int y = 0; y < o.Height; ++y) {
    for (int x = 0; x < o.Width; ++x) {
      const double dx = (x + 0.5 - cx) / radius, dy = (y + 0.5 - cy) / (radius * 0.94);  // slightly oblate
      const double r2 = dx * dx + dy * dy;
      if (r2 >= 1.0) continue;
      const double limb = 0.35 + 0.65 * std::sqrt(1.0 - r2);
      // Cloud bands by latitude with fine structure, and a spot, give every region detail to align on.
      const double bands = 0.75 + 0.15 * std::sin(dy * 9.0) + 0.07 * std::sin(dy * 23.0 + dx * 2.0) +
                           0.04 * std::sin(dx * 31.0 + dy * 7.0);
      const double sx = dx - 0.3, sy = dy - 0.25;
      const double spot = -0.25 * std::exp(-(sx * sx * 60.0 + sy * sy * 150.0));
      // The clamp matters at the top: the band terms can add up to 1.01 where limb is near 1.
      truth[static_cast<std::size_t>(y) * o.Width + x] = static_cast<float>(std::clamp(limb * (bands + spot), 0.0, 1.0));
    }
  }
  return truth;
}

std::vector<TDemoFrameTruth> WriteDemoRecording(const std::string& path, const TDemoOptions& o) {
  const std::vector<float> truth = DemoTruth(o);
  // One generator feeds shift, blur and pixel noise in that order, so an added, removed or moved
  // draw changes the rest of the recording for the same seed.
  std::mt19937 random(o.Seed);
  std::normal_distribution<double> jitter(0.0, 6.0);
  std::uniform_real_distribution<double> seeing(0.4, 3.5);
  std::normal_distribution<float> noise(0.0f, 1.0f);

  TSerWriteOptions so;
  so.Width = o.Width;
  so.Height = o.Height;
  so.PixelDepthPerPlane = o.PixelDepth;
  so.Instrument = "WEB=Corvane demo";
  so.Telescope = "synthetic planet";
  TSerWriter writer;
  writer.Create(path, so);

  const int w = o.Width, h = o.Height;
  const double full = o.PixelDepth <= 8 ? 255.0 : static_cast<double>((1 << o.PixelDepth) - 1);
  // NoiseSigma is scaled to the sample range: 2.0 stays 2 at 8 bits and becomes about 32 at 12
  // bits, where full is 4095.
  const double noiseScale = o.NoiseSigma * full / 255.0;
  std::vector<float> frame(truth.size()), scratch(truth.size());
  std::vector<uint16_t> samples(truth.size());
  std::vector<TDemoFrameTruth> truths;
  truths.reserve(o.Frames);
  double driftX = 0, driftY = 0;
  for (int f = 0; f < o.Frames; ++f) {
    TDemoFrameTruth t;
    driftX += 0.02;  // the mount drifts slowly while seeing jitters the image
    driftY -= 0.01;
    t.ShiftX = driftX + jitter(random);
    t.ShiftY = driftY + jitter(random);
    t.BlurSigma = seeing(random);
    // Bilinear shift of the truth.
    const int ix = static_cast<int>(std::floor(t.ShiftX)), iy = static_cast<int>(std::floor(t.ShiftY));
    // Because floor rounds down for negative shifts too, the fractions stay within 0 to 1. A shift
    // of 2.25 gives ix = 2 and fx = 0.25, so column 10 takes a quarter of column 7 and three
    // quarters of column 8.
    const float fx = static_cast<float>(t.ShiftX - ix), fy = static_cast<float>(t.ShiftY - iy);
    for (int y = 0; y < h; ++y) {
      const int sy0 = std::clamp(y - iy - 1, 0, h - 1), sy1 = std::clamp(y - iy, 0, h - 1);
      for (int x = 0; x < w; ++x) {
        const int sx0 = std::clamp(x - ix - 1, 0, w - 1), sx1 = std::clamp(x - ix, 0, w - 1);
        const float a = truth[static_cast<std::size_t>(sy0) * w + sx0], b = truth[static_cast<std::size_t>(sy0) * w + sx1];
        const float c = truth[static_cast<std::size_t>(sy1) * w + sx0], d = truth[static_cast<std::size_t>(sy1) * w + sx1];
        frame[static_cast<std::size_t>(y) * w + x] =
            (a * fx + b * (1 - fx)) * fy + (c * fx + d * (1 - fx)) * (1 - fy);
      }
    }
    BlurApprox(frame, scratch, w, h, t.BlurSigma);
    for (std::size_t i = 0; i < frame.size(); ++i) {
      // Noise is added after the blur, so it stays sharp. At 8 bits black sits at 8 and full
      // signal at about 225, which leaves noise some room on both sides before the clamp cuts it.
      const double v = 8.0 * full / 255.0 + frame[i] * 0.85 * full + noise(random) * noiseScale;
      samples[i] = static_cast<uint16_t>(std::clamp(std::lround(v), 0L, static_cast<long>(full)));
    }
    writer.AddFrame(samples.data());
    truths.push_back(t);
  }
  writer.Finish();
  return truths;
}
