// SPDX-License-Identifier: GPL-3.0-or-later
// Scoring of stacks against the demo truth, the baseline stack, and the gray image files they use.
#include "StackScore.h"

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <limits>
#include <memory>
#include <numeric>

#include "base/CorvaneError.h"
#include "input/ImageBuffers.h"
#include "input/ImageFileWriters.h"
#include "input/TinyAvi.h"
#include "platform/Files.h"

namespace {

constexpr int kCoarseRange = 20;    // pixels searched either way
constexpr int kErosion = 3;         // pixels taken off the disc's edge
constexpr int kBlurMargin = 24;     // room around the disc for the widest blur
constexpr double kSigmaStep = 0.05;
constexpr int kSigmaSteps = 100;    // 0 … 5

// Sums for a least-squares fit stack ≈ a · model + b and its residual.
struct TFitSums {
  double N = 0, M = 0, S = 0, MM = 0, MS = 0, SS = 0;
  void Add(double m, double s) {
    N += 1, M += m, S += s, MM += m * m, MS += m * s, SS += s * s;
  }
  double Gain() const {
    const double varM = MM - M * M / N;
    return varM > 0 ? (MS - M * S / N) / varM : 0.0;
  }
  double Offset() const { return (S - Gain() * M) / N; }
  // Mean squared residual of the best fit.
  double Residual() const {
    const double varM = MM - M * M / N, varS = SS - S * S / N, cov = MS - M * S / N;
    return std::max(0.0, varM > 0 ? varS - cov * cov / varM : varS) / N;
  }
};

struct TPoint {
  int X, Y;
};

// The truth's pixels that lie inside the disc by at least kErosion pixels.
std::vector<TPoint> ErodedDisc(const TGrayImage& truth) {
  const int w = truth.Width, h = truth.Height;
  std::vector<uint8_t> inside(truth.Pixels.size()), rows(truth.Pixels.size());
  for (std::size_t i = 0; i < inside.size(); ++i) inside[i] = truth.Pixels[i] > 0 ? 1 : 0;
  // Separable minimum over a (2e + 1)² square.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t m = 1;
      for (int k = -kErosion; k <= kErosion && m; ++k) m = (x + k >= 0 && x + k < w) ? inside[y * w + x + k] : 0;
      rows[y * w + x] = m;
    }
  }
  std::vector<TPoint> points;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t m = 1;
      for (int k = -kErosion; k <= kErosion && m; ++k) m = (y + k >= 0 && y + k < h) ? rows[(y + k) * w + x] : 0;
      if (m) points.push_back({x, y});
    }
  }
  return points;
}

// Mean residual of the brightness-matched fit of the stack, sampled bilinearly at truth point + (ox, oy),
// to the truth; infinite when less than half of the points fall inside the stack.
double ShiftResidual(const TGrayImage& stack, const TGrayImage& truth, const std::vector<TPoint>& points,
                     double ox, double oy) {
  TFitSums fit;
  const int w = stack.Width, h = stack.Height;
  std::size_t used = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double u = points[i].X + ox, v = points[i].Y + oy;
    if (u < 0 || v < 0 || u > w - 1 || v > h - 1) continue;
    const int iu = std::min(static_cast<int>(u), w - 2), iv = std::min(static_cast<int>(v), h - 2);
    const double fu = u - iu, fv = v - iv;
    const float* p = &stack.Pixels[static_cast<std::size_t>(iv) * w + iu];
    const double s = (p[0] * (1 - fu) + p[1] * fu) * (1 - fv) + (p[w] * (1 - fu) + p[w + 1] * fu) * fv;
    fit.Add(truth.Pixels[static_cast<std::size_t>(points[i].Y) * truth.Width + points[i].X], s);
    ++used;
  }
  if (2 * used < points.size()) return std::numeric_limits<double>::infinity();
  return fit.Residual();
}

// The fit of the truth blurred by sigma and moved by the fraction (fx, fy) ∈ [0, 1)² to the stack,
// the truth's point p facing the stack's pixel p − (dx, dy). `peak` gets the fitted model's maximum.
TFitSums BlurFit(const TGrayImage& stack, const TGrayImage& truth, const std::vector<TPoint>& points,
                 const TPoint& low, const TPoint& high, double sigma, double fx, double fy, int dx, int dy,
                 double* peak) {
  const int cw = high.X - low.X + 1, ch = high.Y - low.Y + 1;
  std::vector<float> crop(static_cast<std::size_t>(cw) * ch);
  for (int y = 0; y < ch; ++y) {
    std::copy_n(&truth.Pixels[static_cast<std::size_t>(y + low.Y) * truth.Width + low.X], cw, &crop[static_cast<std::size_t>(y) * cw]);
  }
  DemoBlur(crop, cw, ch, sigma, -fx, -fy);  // crop(p) now holds the blurred truth at p + (fx, fy)
  TFitSums fit;
  for (const TPoint& p : points) {
    const int sx = p.X - dx, sy = p.Y - dy;
    if (sx < 0 || sy < 0 || sx >= stack.Width || sy >= stack.Height) continue;
    fit.Add(crop[static_cast<std::size_t>(p.Y - low.Y) * cw + (p.X - low.X)], stack.Pixels[static_cast<std::size_t>(sy) * stack.Width + sx]);
  }
  if (peak && fit.N > 0) {
    const double a = fit.Gain(), b = fit.Offset();
    double top = -std::numeric_limits<double>::infinity();
    for (const TPoint& p : points) top = std::max(top, a * crop[static_cast<std::size_t>(p.Y - low.Y) * cw + (p.X - low.X)] + b);
    *peak = top;
  }
  return fit;
}

struct TTiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

TGrayImage ReadTiff(const std::string& path) {
  std::unique_ptr<TIFF, TTiffCloser> tif(TIFFOpen(path.c_str(), "r"));
  if (!tif) throw TCorvaneError(path + ": cannot open as TIFF");
  uint32_t w = 0, h = 0;
  uint16_t bits = 0, channels = 1, planar = PLANARCONFIG_CONTIG;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &channels);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  if (w == 0 || h == 0 || w > 65535 || h > 65535 || (bits != 8 && bits != 16) || channels < 1 || channels > 4 ||
      (channels > 1 && planar != PLANARCONFIG_CONTIG)) {
    throw TCorvaneError(path + ": not an 8- or 16-bit gray or RGB TIFF");
  }
  const tmsize_t lineSize = TIFFScanlineSize(tif.get());
  if (lineSize < static_cast<tmsize_t>(w) * channels * (bits / 8)) throw TCorvaneError(path + ": bad TIFF line size");
  TGrayImage image{static_cast<int>(w), static_cast<int>(h), std::vector<float>(static_cast<std::size_t>(w) * h)};
  std::vector<uint8_t> line(lineSize);
  const int colours = channels >= 3 ? 3 : 1;
  for (uint32_t y = 0; y < h; ++y) {
    if (TIFFReadScanline(tif.get(), line.data(), y, 0) < 0) throw TCorvaneError(path + ": TIFF read failed");
    for (uint32_t x = 0; x < w; ++x) {
      float sum = 0;
      for (int c = 0; c < colours; ++c) {
        const std::size_t at = static_cast<std::size_t>(x) * channels + c;
        sum += bits == 8 ? line[at] : reinterpret_cast<const uint16_t*>(line.data())[at];
      }
      image.Pixels[static_cast<std::size_t>(y) * w + x] = sum / colours;
    }
  }
  return image;
}

struct TPngRead {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::FILE* file = nullptr;
  ~TPngRead() {
    png_destroy_read_struct(&png, &info, nullptr);
    if (file) std::fclose(file);
  }
};

// libpng reports errors by longjmp, so this frame holds nothing that needs destroying after setjmp.
bool ReadPngRows(TPngRead& r, std::vector<uint16_t>& samples, int& w, int& h, int& channels) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_set_user_limits(r.png, 65535, 65535);  // never allocate for an absurd header
  png_init_io(r.png, r.file);
  png_read_png(r.png, r.info, PNG_TRANSFORM_EXPAND | PNG_TRANSFORM_STRIP_ALPHA | PNG_TRANSFORM_PACKING, nullptr);
  w = static_cast<int>(png_get_image_width(r.png, r.info));
  h = static_cast<int>(png_get_image_height(r.png, r.info));
  channels = png_get_channels(r.png, r.info);
  const int depth = png_get_bit_depth(r.png, r.info);
  png_bytepp rows = png_get_rows(r.png, r.info);
  if (w <= 0 || h <= 0 || (channels != 1 && channels != 3) || (depth != 8 && depth != 16) || !rows) return false;
  samples.resize(static_cast<std::size_t>(w) * h * channels);
  for (int y = 0; y < h; ++y) {
    for (int i = 0; i < w * channels; ++i) {
      samples[static_cast<std::size_t>(y) * w * channels + i] =
          depth == 8 ? rows[y][i] : static_cast<uint16_t>(rows[y][2 * i] << 8 | rows[y][2 * i + 1]);
    }
  }
  return true;
}

TGrayImage ReadPng(const std::string& path) {
  TPngRead r;
  r.file = std::fopen(path.c_str(), "rb");
  if (!r.file) throw TCorvaneError(path + ": cannot open");
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (r.png) r.info = png_create_info_struct(r.png);
  if (!r.info) throw TCorvaneError(path + ": out of memory");
  std::vector<uint16_t> samples;
  int w = 0, h = 0, channels = 0;
  if (!ReadPngRows(r, samples, w, h, channels)) throw TCorvaneError(path + ": not an 8- or 16-bit gray or RGB PNG");
  TGrayImage image{w, h, std::vector<float>(static_cast<std::size_t>(w) * h)};
  for (std::size_t i = 0; i < image.Pixels.size(); ++i) {
    float sum = 0;
    for (int c = 0; c < channels; ++c) sum += samples[i * channels + c];
    image.Pixels[i] = sum / channels;
  }
  return image;
}

// The frame moved back onto the truth, point by point: the truth's point p shows in the frame at
// Shift + u with u − d(u) = p, solved by two fixed-point steps (the field is smooth).
void UndoWarp(const TImgWord& img, const TDemoFrameSeeing& seeing, std::vector<float>& out) {
  const int w = img.Width, h = img.Height;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double u = x, v = y, dx = 0, dy = 0;
      for (int step = 0; step < 2; ++step) {
        DemoDisplacement(seeing, u, v, dx, dy);
        u = x + dx, v = y + dy;
      }
      const double fu = std::clamp(u + seeing.Global.ShiftX, 0.0, w - 1.0), fv = std::clamp(v + seeing.Global.ShiftY, 0.0, h - 1.0);
      const int iu = std::min(static_cast<int>(fu), w - 2), iv = std::min(static_cast<int>(fv), h - 2);
      const double au = fu - iu, av = fv - iv;
      const uint16_t* p0 = img.Pixels[iv] + iu;
      const uint16_t* p1 = img.Pixels[iv + 1] + iu;
      out[static_cast<std::size_t>(y) * w + x] =
          static_cast<float>((p0[0] * (1 - au) + p0[1] * au) * (1 - av) + (p1[0] * (1 - au) + p1[1] * au) * av);
    }
  }
}

}  // namespace

TGrayImage ReadGrayImage(const std::string& path) {
  const std::string ext = LowerExtension(path);
  if (ext == ".tif" || ext == ".tiff") return ReadTiff(path);
  if (ext == ".png") return ReadPng(path);
  throw TCorvaneError(path + ": only .tif and .png stacks can be scored");
}

void WriteGrayImage16(const std::string& path, const TGrayImage& image) {
  std::vector<uint16_t> samples(image.Pixels.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<uint16_t>(std::clamp(image.Pixels[i], 0.0f, 65535.0f) + 0.5f);
  }
  WriteImage16(path, {samples.data(), image.Width, image.Height, 1});
}

TGrayImage DemoTruthImage(const TDemoOptions& options) {
  return {options.Width, options.Height, DemoTruth(options)};
}

TStackScore ScoreStack(const TGrayImage& stack, const TGrayImage& truth) {
  const std::vector<TPoint> points = ErodedDisc(truth);
  if (points.empty() || stack.Width < 2 || stack.Height < 2) throw TCorvaneError("nothing to compare: empty disc or stack");
  // Stack pixel = truth point + offset; the centred placement is the start.
  const double centreX = (stack.Width - truth.Width) / 2.0, centreY = (stack.Height - truth.Height) / 2.0;
  double bestX = centreX, bestY = centreY, best = std::numeric_limits<double>::infinity();
  // Coarse: whole pixels, compared on the points of a 2-pixel grid (a quarter of the disc).
  std::vector<TPoint> sparse;
  for (const TPoint& p : points) {
    if (p.X % 2 == 0 && p.Y % 2 == 0) sparse.push_back(p);
  }
  for (int dy = -kCoarseRange; dy <= kCoarseRange; ++dy) {
    for (int dx = -kCoarseRange; dx <= kCoarseRange; ++dx) {
      const double r = ShiftResidual(stack, truth, sparse, centreX + dx, centreY + dy);
      if (r < best) best = r, bestX = centreX + dx, bestY = centreY + dy;
    }
  }
  if (!std::isfinite(best)) throw TCorvaneError("the stack does not overlap the disc");
  // Fine: ±1 pixel in tenths, bilinear.
  const double coarseX = bestX, coarseY = bestY;
  for (int j = -10; j <= 10; ++j) {
    for (int i = -10; i <= 10; ++i) {
      const double ox = coarseX + 0.1 * i, oy = coarseY + 0.1 * j;
      const double r = ShiftResidual(stack, truth, points, ox, oy);
      if (r < best) best = r, bestX = ox, bestY = oy;
    }
  }
  // The blur scan moves the truth by the fraction of the offset inside the blur, so the stack is
  // never resampled (resampling would add a blur of its own).
  const int dx = static_cast<int>(std::floor(-bestX)), dy = static_cast<int>(std::floor(-bestY));
  const double fx = -bestX - dx, fy = -bestY - dy;
  TPoint low{truth.Width, truth.Height}, high{0, 0};
  for (const TPoint& p : points) {
    low = {std::min(low.X, p.X), std::min(low.Y, p.Y)};
    high = {std::max(high.X, p.X), std::max(high.Y, p.Y)};
  }
  low = {std::max(0, low.X - kBlurMargin), std::max(0, low.Y - kBlurMargin)};
  high = {std::min(truth.Width - 1, high.X + kBlurMargin), std::min(truth.Height - 1, high.Y + kBlurMargin)};
  std::vector<double> residual(kSigmaSteps + 1);
  for (int k = 0; k <= kSigmaSteps; ++k) {
    residual[k] = BlurFit(stack, truth, points, low, high, k * kSigmaStep, fx, fy, dx, dy, nullptr).Residual();
  }
  const int k = static_cast<int>(std::min_element(residual.begin(), residual.end()) - residual.begin());
  double sigma = k * kSigmaStep;
  if (k > 0 && k < kSigmaSteps) {  // the parabola through the minimum and its neighbours
    const double curve = residual[k - 1] - 2 * residual[k] + residual[k + 1];
    if (curve > 0) sigma += kSigmaStep * 0.5 * (residual[k - 1] - residual[k + 1]) / curve;
  }
  double peak = 0;
  const TFitSums fit = BlurFit(stack, truth, points, low, high, sigma, fx, fy, dx, dy, &peak);
  const double mse = fit.Residual();
  TStackScore score;
  score.Sigma = sigma;
  score.Psnr = mse > 0 ? 10.0 * std::log10(peak * peak / mse) : std::numeric_limits<double>::infinity();
  score.ShiftX = bestX - centreX;
  score.ShiftY = bestY - centreY;
  return score;
}

TGrayImage BaselineStack(const std::string& recording, TDemoOptions options, int frames, double percent,
                         bool undoLocalWarp) {
  TTinyAvi rec;
  if (!rec.Open(recording, 0, kWholeRecording, true, false, true)) throw TCorvaneError(recording + ": cannot open");
  options.Frames = rec.GetFrameCount();
  if (rec.GetWidth() != options.Width || rec.GetHeight() != options.Height) {
    throw TCorvaneError(recording + ": its size differs from the demo options'");
  }
  const std::vector<TDemoFrameSeeing> seeing = DemoSeeing(options);
  std::vector<int> order(seeing.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return seeing[a].Global.BlurSigma < seeing[b].Global.BlurSigma; });
  if (percent > 0) frames = static_cast<int>(std::lround(percent / 100.0 * static_cast<double>(order.size())));
  if (order.empty()) throw TCorvaneError(recording + ": no frames");
  order.resize(std::clamp(frames, 1, static_cast<int>(order.size())));
  const int w = options.Width, h = options.Height;
  TGrayImage sum{w, h, std::vector<float>(static_cast<std::size_t>(w) * h)};
  TImgWord img;
  std::vector<float> frame(sum.Pixels.size());
  for (int f : order) {
    if (!rec.GetFrame(f, img, false)) throw TCorvaneError(recording + ": cannot read frame " + std::to_string(f));
    std::copy_n(img.Pixels.Data(), frame.size(), frame.begin());
    if (undoLocalWarp) {
      UndoWarp(img, seeing[f], frame);
    } else {  // back to the truth's place: a zero-width blur kernel is a bilinear shift
      DemoBlur(frame, w, h, 0.0, -seeing[f].Global.ShiftX, -seeing[f].Global.ShiftY);
    }
    for (std::size_t i = 0; i < frame.size(); ++i) sum.Pixels[i] += frame[i];
  }
  for (float& v : sum.Pixels) v /= static_cast<float>(order.size());
  return sum;
}
