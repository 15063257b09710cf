// SPDX-License-Identifier: GPL-3.0-or-later
// A synthetic planetary recording for trying the program without data, and for tests and benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

// How the camera records colour: mono, three samples per pixel (R, G, B), or one colour per pixel
// through a Bayer filter whose pattern names row 0, columns 0 and 1, then row 1 (RGGB: red at (0, 0)).
enum class TDemoColour { Mono, RGB, BayerRGGB, BayerGRBG, BayerGBRG, BayerBGGR };

// One picture of the scene: the colour planet's red, green or blue, or its luminance (the mono
// picture; for a colour recording the mean of the three channels).
enum class TDemoChannel { Luminance, Red, Green, Blue };

// A camera's fixed pattern, the same in every frame, that darks and flats are made to take away.
struct TDemoSensorPattern {
  int32_t HotPixels = 0;   // pixels with a fixed extra signal of HotLevel
  double HotLevel = 0.4;   // of full scale
  double RowOffsets = 0;   // rms of a fixed offset of every row, in 8-bit levels
  double Vignetting = 0;   // share of the light the frame's corners lose; it falls with the squared radius
  double DustShadow = 0;   // share of the light a dust particle's ring-shaped shadow takes where it is darkest
  uint32_t Seed = 11;
  bool Any() const { return HotPixels > 0 || RowOffsets > 0 || Vignetting > 0 || DustShadow > 0; }
};

struct TDemoOptions {
  int32_t Frames = 300;
  int32_t Width = 640;
  int32_t Height = 480;
  int32_t PixelDepth = 8;  // 8 (one byte) or 9..16 (two bytes)
  uint32_t Seed = 1;
  double NoiseSigma = 2.0;  // in 8-bit levels
  // The sky's level in 8-bit levels before noise. At 0 or below the sky clips to black, as with a
  // camera run at a low offset, an MJPEG that compresses the dark sky to 0, or a colour camera's
  // weaker channels: then almost every sky pixel is exactly 0.
  double BlackLevel = 8.0;
  // Seeing that differs across the frame: every frame gets its own smooth field of local
  // displacements on top of the global shift, and a blur that varies across the disc.
  bool LocalSeeing = false;
  double LocalWarp = 1.5;         // typical rms of the local displacement along each axis, in pixels
  double LocalBlurSpread = 0.4;   // the local blur sigma strays by about this fraction of the frame's
  bool FineDetail = false;        // small-scale structure on the disc (festoons, small ovals)
  TDemoColour Colour = TDemoColour::Mono;
  // Atmospheric dispersion in sensor pixels: red sits this far above green (towards row 0), blue as
  // far below; green stays where the mono picture would be.
  double Dispersion = 0;
  // 1 … 4: the scene is rendered, shifted, warped and blurred on a grid this many times finer than
  // the sensor and every Undersample² block is averaged into one sensor pixel, so the sensor sees a
  // sharper scene than it can resolve. The seeing's blur and warp keep their numbers, in fine pixels.
  int32_t Undersample = 1;
  bool Jitter = true;  // false: every frame stays centred (no jitter, no drift), for pixel-exact comparisons
  TDemoSensorPattern Pattern;
  // Passing light that no two frames share, for what sigma clipping must keep out of a stack:
  // CosmicRays single-pixel hits at full scale in every frame, and a satellite's bright trail,
  // two pixels wide and at its own angle through the frame centre, in SatelliteTrails frames spread
  // evenly over the recording.
  int32_t CosmicRays = 0;
  int32_t SatelliteTrails = 0;
  // Degrees the field turns about the frame centre over the recording, as on an alt-azimuth mount:
  // frame k is turned by FieldRotation · k / Frames, so that turning it back by that angle restores
  // the scene of frame 0 (the truth).
  double FieldRotation = 0;
};

// What seeing did to one frame: the disc's offset from the frame centre and the blur applied, in
// sensor pixels (with Undersample U the blur is the fine grid's sigma / U).
struct TDemoFrameTruth {
  double ShiftX = 0;
  double ShiftY = 0;
  double BlurSigma = 0;
};

// One smooth plane wave Amplitude · sin(Kx·u + Ky·v + Phase) of a seeing field.
struct TDemoWave {
  double Kx = 0, Ky = 0, Phase = 0, Amplitude = 0;
};

// Everything that seeing did to one frame. The local fields are functions of the position (u, v)
// relative to the frame's global shift, i.e. of the frame pixel (ShiftX + u, ShiftY + v); their
// mean over the disc is zero, so the global shift stays the disc's offset and BlurSigma the frame's
// overall blur. The Blur waves give the local sigma's relative deviation. Empty without local seeing.
struct TDemoFrameSeeing {
  TDemoFrameTruth Global;
  std::vector<TDemoWave> WarpX, WarpY, Blur;
  double WarpXMean = 0, WarpYMean = 0, BlurMean = 0;  // subtracted from the wave sums
};

// The sharp picture every frame is made from: a banded, limb-darkened disc on black,
// values 0..1, row-major Width × Height. The luminance: DemoTruthChannel(options, Luminance, 1).
std::vector<float> DemoTruth(const TDemoOptions& options);

// One channel of the scene as a sensor of infinite resolution would see it, point-sampled on a grid
// `scale` times finer than the sensor: lround(Width · scale) × lround(Height · scale) pixels, pixel
// (x, y) at the sensor position ((x + 0.5) / scale, (y + 0.5) / scale) measured from the frame's
// corner. Without dispersion: a perfect stack aligns the channels, with green as the reference.
// The colour planet is the mono pattern tinted (red 1.0, green 0.85, blue 0.62, the dark belts
// redder); a mono recording's red, green and blue are its luminance. Values 0..1.
std::vector<float> DemoTruthChannel(const TDemoOptions& options, TDemoChannel channel, double scale);

// The channel a Bayer recording's sensor pixel (x, y) records: Red, Green or Blue (Luminance for
// Mono and RGB, whose pixels record everything).
TDemoChannel DemoBayerChannel(TDemoColour colour, int x, int y);

// The seeing of every frame, as WriteDemoRecording renders it (cheap: no pixels are made), in
// sensor pixels.
std::vector<TDemoFrameSeeing> DemoSeeing(const TDemoOptions& options);

// The local displacement on top of the global shift: the frame pixel (ShiftX + u, ShiftY + v)
// shows the truth's point (u − dx, v − dy).
void DemoDisplacement(const TDemoFrameSeeing& seeing, double u, double v, double& dx, double& dy);

// The blur sigma of the frame around its pixel (ShiftX + u, ShiftY + v).
double DemoLocalBlur(const TDemoFrameSeeing& seeing, double u, double v);

// The demo's blur: a sampled Gaussian along each axis (edges clamped) that also moves the picture
// by (shiftX, shiftY), so that out(x, y) ≈ in(x − shiftX, y − shiftY) without a second resampling.
void DemoBlur(std::vector<float>& image, int width, int height, double sigma, double shiftX = 0, double shiftY = 0);

// Writes a SER (ColorID 0, 100 for R, G, B samples, 8 … 11 for the Bayer patterns): the truth
// shifted and blurred differently in every frame, dispersed and undersampled as the options say,
// with noise on every sample. Returns each frame's shift and blur; raises TCorvaneError when the
// file cannot be written.
std::vector<TDemoFrameTruth> WriteDemoRecording(const std::string& path, const TDemoOptions& options);

// The fixed pattern per sensor pixel, row-major: the light that reaches it (1 without vignetting or
// dust) and its dark signal in 8-bit levels (hot pixels and row offsets).
struct TDemoPatternPlanes {
  std::vector<float> Light, Dark;
};
TDemoPatternPlanes DemoPatternPlanes(const TDemoOptions& options);

// Calibration recordings of the options' camera: darks (the telescope covered: black level, dark
// signal and noise) and flats (an even field at FlatLevel of the scene's brightest, through the
// vignetting and dust, plus the dark signal). Mono only.
enum class TDemoCalibration { Dark, Flat };
inline constexpr float kDemoFlatLevel = 0.6f;
void WriteDemoCalibrationRecording(const std::string& path, const TDemoOptions& options, TDemoCalibration kind,
                                   int32_t frames);

// Pieces the synthetic recordings share (the planet here, the lunar surface in DemoSurface).

// Sigma step between the pre-blurred truths of a blur bank.
constexpr float kDemoBankStep = 0.25f;

// Smooth random waves whose wavelengths span about 0.8 to 2.2 times `radius`, the scale on which
// the seeing varies; rms is the field's rms over the frame.
std::vector<TDemoWave> DemoRandomWaves(std::mt19937& random, int count, double rms, double radius);

// Per frame: the pre-multiplied sin/cos tables of every wave along x and y, so that a row of a
// field costs two multiply-adds per wave and pixel: sin(a + b) = sin a · cos b + cos a · sin b.
// The tables span a grid of w × h pixels `1 / unit` times finer than the sensor; its pixel x lies
// at the sensor pixel (x + 0.5) · unit − 0.5 − shift, where the waves are evaluated.
struct TDemoWaveTables {
  std::vector<float> SinX, CosX, SinY, CosY;  // [wave][x] and [wave][y]
  void Build(const std::vector<TDemoWave>& waves, int w, int h, double unit, double shiftX, double shiftY);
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

// splitmix64: one cheap, well-mixed 64-bit number per pixel feeds four noise samples' worth of bits.
struct TDemoNoise {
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

// How many pre-blurred truths a bank needs so that every pixel of these frames (their local blur
// included, on a grid `fine` times finer than the sensor) finds the two steps around its sigma.
int DemoBankLevels(const std::vector<TDemoFrameSeeing>& frames, int fine);

// The truth blurred by 0, 1, … levels − 1 times kDemoBankStep: a pixel blends the two steps around
// its sigma, so the blur may vary from pixel to pixel at no extra cost.
std::vector<std::vector<float>> DemoBlurBank(std::vector<float> truth, int w, int h, int levels);

// The blur bank's value at bank pixel `at` of a bank `width` wide, (fu, fv) of the way to the next
// pixel in each direction, blended between the two steps around `level` (in steps).
inline float SampleBlurBank(const std::vector<std::vector<float>>& bank, int width, std::size_t at, float fu, float fv,
                            float level) {
  const int j = static_cast<int>(level);
  const float fj = level - static_cast<float>(j);
  auto sample = [&](const std::vector<float>& b) {
    return (b[at] * (1 - fu) + b[at + 1] * fu) * (1 - fv) + (b[at + width] * (1 - fu) + b[at + width + 1] * fu) * fv;
  };
  return sample(bank[j]) * (1 - fj) + sample(bank[j + 1]) * fj;
}

// How a demo recording turns scene values 0 … 1 into samples: the bit depth's full scale, a black
// level (8 by default) and a gain of 0.85 of it, and noise of noiseSigma 8-bit levels.
struct TDemoExposure {
  float Full, Black, Gain, NoiseScale;
  TDemoExposure(int pixelDepth, double noiseSigma, double blackLevel = 8.0)
      : Full(pixelDepth <= 8 ? 255.0f : static_cast<float>((1 << pixelDepth) - 1)),
        Black(static_cast<float>(blackLevel) * Full / 255.0f),
        Gain(0.85f * Full),
        NoiseScale(static_cast<float>(noiseSigma) * Full / 255.0f) {}
  uint16_t Sample(float value, TDemoNoise& noise) const {
    const float level = std::clamp(Black + value * Gain + noise.Next() * NoiseScale, 0.0f, Full);
    return static_cast<uint16_t>(level + 0.5f);
  }
  // Through a fixed pattern: light reaching the pixel, and a dark signal in 8-bit levels.
  uint16_t Sample(float value, float light, float dark, TDemoNoise& noise) const {
    const float level =
        std::clamp(Black + value * light * Gain + dark * (Full / 255.0f) + noise.Next() * NoiseScale, 0.0f, Full);
    return static_cast<uint16_t>(level + 0.5f);
  }
};

// A frame's local seeing drawn from `random`: displacement waves of rms `warp` along x, then along y,
// then waves of the blur's relative spread, each field made mean-free over `points`.
void DemoLocalSeeing(TDemoFrameSeeing& seeing, std::mt19937& random, double warp, double blurSpread, double radius,
                     const std::vector<std::pair<double, double>>& points);
