// SPDX-License-Identifier: GPL-3.0-or-later
// Generates the lunar surface demo recording.
#include "demo/DemoSurface.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <utility>

#include "base/CorvaneError.h"
#include "input/SerWriter.h"

namespace {

constexpr int kCellSize = 16;  // pixels per side of the crater lookup grid's cells

// Sunlight from low in the upper left: the direction it travels in the image (right and down)
// and the tangent of the sun's elevation, low as near the terminator so that shadows are long.
constexpr double kLightX = 0.94, kLightY = 0.342;
constexpr double kTanElevation = 0.22;

void CheckOptions(const TDemoSurfaceOptions& o) {
  if (o.Width < 16 || o.Height < 16) throw TCorvaneError("the surface demo needs at least 16 x 16 pixels");
  if (o.PixelDepth < 8 || o.PixelDepth > 16) throw TCorvaneError("the surface demo's pixel depth must be 8 to 16");
  if (!(o.BlurMin >= 0 && o.BlurMax >= o.BlurMin && o.Jitter >= 0 && o.LocalWarp >= 0 && o.LocalBlurSpread >= 0)) {
    throw TCorvaneError("the surface demo's seeing options are out of range");
  }
}

// Seeing varies on the scale of a few hundred pixels on a full frame, as it does on the planet demo's disc.
double SeeingScale(const TDemoSurfaceOptions& o) { return 0.3 * std::min(o.Width, o.Height); }

uint32_t Hash(int32_t x, int32_t y, uint32_t salt) {
  uint32_t h = static_cast<uint32_t>(x) * 0x8DA6B343u ^ static_cast<uint32_t>(y) * 0xD8163841u ^ salt * 0xCB1AB31Fu;
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  h ^= h >> 15;
  return h;
}

// Smooth value noise in −1 … 1 with features about one unit wide.
double ValueNoise(double x, double y, uint32_t salt) {
  const double fx = std::floor(x), fy = std::floor(y);
  const int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
  double tx = x - fx, ty = y - fy;
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  auto at = [&](int32_t dx, int32_t dy) { return Hash(ix + dx, iy + dy, salt) * (2.0 / 4294967295.0) - 1.0; };
  const double top = at(0, 0) + (at(1, 0) - at(0, 0)) * tx, bottom = at(0, 1) + (at(1, 1) - at(0, 1)) * tx;
  return top + (bottom - top) * ty;
}

// 0 on the highlands, 1 inside the maria: large smooth patches.
double MareShare(double x, double y) {
  const double n = ValueNoise(x / 260.0, y / 260.0, 1) + 0.5 * ValueNoise(x / 110.0, y / 110.0, 2);
  const double t = std::clamp((n - 0.1) / 0.35, 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

struct TCrater {
  double X, Y, Radius, Depth;  // depth below the rim in radii
};

// The craters over the truth's area, fixed for a frame size, and a grid of cells listing the
// craters whose reach (RimReach radii) touches each cell.
class TCraterField {
 public:
  static constexpr double RimReach = 2.2;

  TCraterField(double x0, double y0, double width, double height) : x0_(x0), y0_(y0) {
    const double largest = std::max(12.0, 0.12 * std::min(width, height)), smallest = 1.5;
    // Cumulative counts fall as 1 / radius², as on the real highlands; the maria keep fewer.
    std::mt19937 random(20261);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double pad = RimReach * largest;
    const double areaX = width + 2 * pad, areaY = height + 2 * pad;
    const int count = static_cast<int>(0.035 * areaX * areaY / (smallest * smallest));
    columns_ = static_cast<int>(std::ceil(width / kCellSize)) + 1;
    rows_ = static_cast<int>(std::ceil(height / kCellSize)) + 1;
    cells_.resize(static_cast<std::size_t>(columns_) * rows_);
    for (int i = 0; i < count; ++i) {
      const double x = x0 - pad + areaX * unit(random), y = y0 - pad + areaY * unit(random);
      const double radius = std::min(largest, smallest / std::sqrt(std::max(1e-9, unit(random))));
      const double keep = unit(random), depth = radius < 8 ? 0.18 : 0.16;
      if (keep < 0.6 * MareShare(x, y)) continue;
      const double reach = RimReach * radius;
      const int cx0 = std::max(0, static_cast<int>(std::floor((x - reach - x0) / kCellSize)));
      const int cy0 = std::max(0, static_cast<int>(std::floor((y - reach - y0) / kCellSize)));
      const int cx1 = std::min(columns_ - 1, static_cast<int>(std::floor((x + reach - x0) / kCellSize)));
      const int cy1 = std::min(rows_ - 1, static_cast<int>(std::floor((y + reach - y0) / kCellSize)));
      if (cx0 > cx1 || cy0 > cy1) continue;
      const int id = static_cast<int>(craters_.size());
      craters_.push_back({x, y, radius, depth});
      for (int cy = cy0; cy <= cy1; ++cy) {
        for (int cx = cx0; cx <= cx1; ++cx) cells_[static_cast<std::size_t>(cy) * columns_ + cx].push_back(id);
      }
    }
  }

  // The slope of the cratered ground along the light at the point, and whether a rim shades it.
  void Shade(double x, double y, double& slope, bool& shadow) const {
    const int cx = std::clamp(static_cast<int>((x - x0_) / kCellSize), 0, columns_ - 1);
    const int cy = std::clamp(static_cast<int>((y - y0_) / kCellSize), 0, rows_ - 1);
    double gx = 0, gy = 0;
    shadow = false;
    for (int k : cells_[static_cast<std::size_t>(cy) * columns_ + cx]) {
      const TCrater& c = craters_[k];
      const double du = (x - c.X) / c.Radius, dv = (y - c.Y) / c.Radius, r2 = du * du + dv * dv;
      if (r2 >= RimReach * RimReach) continue;
      if (r2 < 1) {
        // A parabolic bowl; the sunward rim shades what lies deeper below it than the sun rises
        // over the distance to it.
        gx += 2 * c.Depth * du;
        gy += 2 * c.Depth * dv;
        const double along = du * kLightX + dv * kLightY, across = -du * kLightY + dv * kLightX;
        const double toRim = along + std::sqrt(std::max(0.0, 1 - across * across));
        shadow = shadow || c.Depth * (1 - r2) > toRim * kTanElevation;
      } else {  // the raised rim, falling away outside
        const double r = std::sqrt(r2), fall = -0.12 * std::exp(-(r - 1) / 0.3) / r;
        gx += fall * du;
        gy += fall * dv;
      }
    }
    slope = gx * kLightX + gy * kLightY;
  }

 private:
  double x0_, y0_;
  int columns_ = 0, rows_ = 0;
  std::vector<TCrater> craters_;
  std::vector<std::vector<int>> cells_;
};

// The scene's brightness at the point (x, y) of the plane, in pixels from the frame's corner.
float SurfaceAt(const TCraterField& craters, double x, double y) {
  const double mare = MareShare(x, y);
  double albedo = 0.42 - 0.2 * mare;
  albedo *= 1 + 0.12 * ValueNoise(x / 40.0, y / 40.0, 3) + 0.1 * ValueNoise(x / 9.0, y / 9.0, 4) +
            0.05 * ValueNoise(x / 3.5, y / 3.5, 5);
  double slope = 0;
  bool shadow = false;
  craters.Shade(x, y, slope, shadow);
  slope += 0.06 * ValueNoise(x / 2.5, y / 2.5, 6);  // rough ground
  const double light = shadow ? 0.12 : std::clamp(1 + 2.5 * slope, 0.06, 2.3);
  return static_cast<float>(std::clamp(albedo * light, 0.0, 1.0));
}

}  // namespace

int DemoSurfaceMargin(const TDemoSurfaceOptions& o) {
  const double drift = std::max(std::fabs(o.DriftX), std::fabs(o.DriftY));
  const double warp = o.LocalSeeing ? 6 * o.LocalWarp : 0.0;
  const double blur = 4 * o.BlurMax * (1 + (o.LocalSeeing ? 2 * o.LocalBlurSpread : 0.0));
  return static_cast<int>(std::ceil(drift + 4 * o.Jitter + warp + blur)) + 4;
}

std::vector<float> DemoSurfaceTruth(const TDemoSurfaceOptions& o, double scale) {
  CheckOptions(o);
  const int m = DemoSurfaceMargin(o);
  const int w = static_cast<int>(std::lround((o.Width + 2 * m) * scale));
  const int h = static_cast<int>(std::lround((o.Height + 2 * m) * scale));
  if (!(scale > 0) || w < 1 || h < 1) throw TCorvaneError("the surface truth needs a positive scale");
  const TCraterField craters(-m, -m, o.Width + 2.0 * m, o.Height + 2.0 * m);
  std::vector<float> truth(static_cast<std::size_t>(w) * h);
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      truth[static_cast<std::size_t>(j) * w + i] = SurfaceAt(craters, (i + 0.5) / scale - m, (j + 0.5) / scale - m);
    }
  }
  return truth;
}

std::vector<TDemoFrameSeeing> DemoSurfaceSeeing(const TDemoSurfaceOptions& o) {
  CheckOptions(o);
  std::mt19937 random(o.Seed);
  std::normal_distribution<double> jitter(0.0, 1.0);
  std::uniform_real_distribution<double> seeing(o.BlurMin, o.BlurMax);
  // A second stream for the local fields, so that switching them on keeps every global shift and blur.
  std::mt19937 local(o.Seed * 2654435761u + 12345u);
  std::uniform_real_distribution<double> strength(0.6, 1.4);
  const double radius = SeeingScale(o);
  // The frame, sampled coarsely, for removing the fields' mean over it.
  std::vector<std::pair<double, double>> grid;
  const int step = std::max(2, std::min(o.Width, o.Height) / 32);
  for (int y = step / 2; y < o.Height; y += step) {
    for (int x = step / 2; x < o.Width; x += step) grid.emplace_back(x, y);
  }

  std::vector<TDemoFrameSeeing> frames(std::max(0, o.Frames));
  const double last = std::max(1, o.Frames - 1);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    TDemoFrameSeeing& s = frames[k];
    const double jx = std::clamp(jitter(random), -4.0, 4.0), jy = std::clamp(jitter(random), -4.0, 4.0);
    s.Global.ShiftX = o.DriftX * static_cast<double>(k) / last + o.Jitter * jx;
    s.Global.ShiftY = o.DriftY * static_cast<double>(k) / last + o.Jitter * jy;
    s.Global.BlurSigma = o.BlurMax > o.BlurMin ? seeing(random) : o.BlurMin;
    if (!o.LocalSeeing) continue;
    DemoLocalSeeing(s, local, o.LocalWarp * strength(local), o.LocalBlurSpread, radius, grid);
  }
  return frames;
}

std::vector<TDemoFrameTruth> WriteDemoSurfaceRecording(const std::string& path, const TDemoSurfaceOptions& o) {
  const std::vector<TDemoFrameSeeing> frames = DemoSurfaceSeeing(o);
  const int w = o.Width, h = o.Height, m = DemoSurfaceMargin(o);
  const int tw = w + 2 * m, th = h + 2 * m;
  const int levels = DemoBankLevels(frames, 1);
  const std::vector<std::vector<float>> bank = DemoBlurBank(DemoSurfaceTruth(o, 1.0), tw, th, levels);

  TSerWriteOptions so;
  so.Width = w;
  so.Height = h;
  so.PixelDepthPerPlane = o.PixelDepth;
  so.Instrument = "WEB=Corvane demo";
  so.Telescope = "synthetic moon";
  TSerWriter writer;
  writer.Create(path, so);

  const TDemoExposure exposure(o.PixelDepth, o.NoiseSigma);
  std::vector<uint16_t> samples(static_cast<std::size_t>(w) * h);
  std::vector<float> fieldX(w), fieldY(w), sigma(w);
  TDemoWaveTables tablesX, tablesY, tablesBlur;
  TDemoNoise noise{o.Seed * 0x2545F4914F6CDD1Dull + 7};
  const float maxLevel = static_cast<float>(levels - 1) - 1e-3f;
  const float margin = static_cast<float>(m), highU = static_cast<float>(tw - 1), highV = static_cast<float>(th - 1);
  std::vector<TDemoFrameTruth> truths;
  truths.reserve(frames.size());
  for (const TDemoFrameSeeing& s : frames) {
    const TDemoFrameTruth& t = s.Global;
    tablesX.Build(s.WarpX, w, h, 1.0, t.ShiftX, t.ShiftY);
    tablesY.Build(s.WarpY, w, h, 1.0, t.ShiftX, t.ShiftY);
    tablesBlur.Build(s.Blur, w, h, 1.0, t.ShiftX, t.ShiftY);
    const float blurScale = static_cast<float>(t.BlurSigma) / kDemoBankStep;
    for (int y = 0; y < h; ++y) {
      tablesX.Row(y, w, h, static_cast<float>(t.ShiftX - s.WarpXMean), fieldX.data());
      tablesY.Row(y, w, h, static_cast<float>(t.ShiftY - s.WarpYMean), fieldY.data());
      tablesBlur.Row(y, w, h, static_cast<float>(1.0 - s.BlurMean), sigma.data());
      uint16_t* out = &samples[static_cast<std::size_t>(y) * w];
      for (int x = 0; x < w; ++x) {
        // Frame pixel (x, y) shows the truth's pixel (x − ShiftX − dx + M, y − ShiftY − dy + M).
        const float u = std::clamp(static_cast<float>(x) - fieldX[x] + margin, 0.0f, highU);
        const float v = std::clamp(static_cast<float>(y) - fieldY[x] + margin, 0.0f, highV);
        const int iu = std::min(static_cast<int>(u), tw - 2), iv = std::min(static_cast<int>(v), th - 2);
        const float fu = u - static_cast<float>(iu), fv = v - static_cast<float>(iv);
        const float level = std::clamp(sigma[x] * blurScale, 0.0f, maxLevel);
        const std::size_t at = static_cast<std::size_t>(iv) * tw + iu;
        out[x] = exposure.Sample(SampleBlurBank(bank, tw, at, fu, fv, level), noise);
      }
    }
    writer.AddFrame(samples.data());
    truths.push_back(t);
  }
  writer.Finish();
  return truths;
}
