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

// In sensor pixels; a stack at scale S has all of them S times.
constexpr int kCoarseRange = 20;    // pixels searched either way
constexpr int kErosion = 3;         // pixels taken off the disc's edge
constexpr int kBlurMargin = 24;     // room around the disc for the widest blur
constexpr double kSigmaStep = 0.05;
constexpr int kSigmaSteps = 100;    // 0 … 5
constexpr int kCoarseSigmaStride = 4;  // steps between the first scan's sigmas on a finer stack
constexpr double kLeastShiftSigma = 0.7;  // narrowest blur the precise shift measures with

int Scaled(int pixels, double scale) { return static_cast<int>(std::lround(pixels * scale)); }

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

// The truth's pixels that lie inside the disc by at least `erosion` pixels.
std::vector<TPoint> ErodedDisc(const TGrayImage& truth, int erosion) {
  const int w = truth.Width, h = truth.Height;
  std::vector<uint8_t> inside(truth.Pixels.size()), rows(truth.Pixels.size());
  for (std::size_t i = 0; i < inside.size(); ++i) inside[i] = truth.Pixels[i] > 0 ? 1 : 0;
  // Separable minimum over a (2e + 1)² square.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t m = 1;
      for (int k = -erosion; k <= erosion && m; ++k) m = (x + k >= 0 && x + k < w) ? inside[y * w + x + k] : 0;
      rows[y * w + x] = m;
    }
  }
  std::vector<TPoint> points;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t m = 1;
      for (int k = -erosion; k <= erosion && m; ++k) m = (y + k >= 0 && y + k < h) ? rows[(y + k) * w + x] : 0;
      if (m) points.push_back({x, y});
    }
  }
  return points;
}

// The picture's bilinear value at (u, v); false when (u, v) lies off it.
bool SampleBilinear(const TGrayImage& image, double u, double v, double& value) {
  const int w = image.Width, h = image.Height;
  if (u < 0 || v < 0 || u > w - 1 || v > h - 1) return false;
  const int iu = std::min(static_cast<int>(u), w - 2), iv = std::min(static_cast<int>(v), h - 2);
  const double fu = u - iu, fv = v - iv;
  const float* p = &image.Pixels[static_cast<std::size_t>(iv) * w + iu];
  value = (p[0] * (1 - fu) + p[1] * fu) * (1 - fv) + (p[w] * (1 - fu) + p[w + 1] * fu) * fv;
  return true;
}

// Mean residual of the brightness-matched fit of the stack, sampled bilinearly at truth point + (ox, oy),
// to the truth; infinite when less than half of the points fall inside the stack.
double ShiftResidual(const TGrayImage& stack, const TGrayImage& truth, const std::vector<TPoint>& points,
                     double ox, double oy) {
  TFitSums fit;
  std::size_t used = 0;
  for (const TPoint& p : points) {
    double s = 0;
    if (!SampleBilinear(stack, p.X + ox, p.Y + oy, s)) continue;
    fit.Add(truth.Pixels[static_cast<std::size_t>(p.Y) * truth.Width + p.X], s);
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

// A decoded picture: one or three colours per pixel, interleaved.
struct TDecoded {
  int Width = 0, Height = 0, Colours = 1;
  std::vector<float> Samples;
};

TDecoded ReadTiff(const std::string& path) {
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
  const int colours = channels >= 3 ? 3 : 1;  // alpha is left out
  TDecoded image{static_cast<int>(w), static_cast<int>(h), colours,
                 std::vector<float>(static_cast<std::size_t>(w) * h * colours)};
  std::vector<uint8_t> line(lineSize);
  for (uint32_t y = 0; y < h; ++y) {
    if (TIFFReadScanline(tif.get(), line.data(), y, 0) < 0) throw TCorvaneError(path + ": TIFF read failed");
    float* out = &image.Samples[static_cast<std::size_t>(y) * w * colours];
    for (uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < colours; ++c) {
        const std::size_t at = static_cast<std::size_t>(x) * channels + c;
        out[x * colours + c] = bits == 8 ? line[at] : reinterpret_cast<const uint16_t*>(line.data())[at];
      }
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

TDecoded ReadPng(const std::string& path) {
  TPngRead r;
  r.file = std::fopen(path.c_str(), "rb");
  if (!r.file) throw TCorvaneError(path + ": cannot open");
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (r.png) r.info = png_create_info_struct(r.png);
  if (!r.info) throw TCorvaneError(path + ": out of memory");
  std::vector<uint16_t> samples;
  int w = 0, h = 0, channels = 0;
  if (!ReadPngRows(r, samples, w, h, channels)) throw TCorvaneError(path + ": not an 8- or 16-bit gray or RGB PNG");
  return {w, h, channels, std::vector<float>(samples.begin(), samples.end())};
}

TDecoded ReadImage(const std::string& path) {
  const std::string ext = LowerExtension(path);
  if (ext == ".tif" || ext == ".tiff") return ReadTiff(path);
  if (ext == ".png") return ReadPng(path);
  throw TCorvaneError(path + ": only .tif and .png stacks can be scored");
}

// The frame moved back onto the truth, point by point: the truth's point p shows in the frame at
// Shift + u with u − d(u) = p + (0, offsetY), solved by two fixed-point steps (the field is smooth).
// offsetY is where the channel sits against green: −Dispersion for red, +Dispersion for blue.
void UndoWarp(const std::vector<float>& frame, int w, int h, const TDemoFrameSeeing& seeing, double offsetY,
              std::vector<float>& out) {
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double u = x, v = y + offsetY, dx = 0, dy = 0;
      for (int step = 0; step < 2; ++step) {
        DemoDisplacement(seeing, u, v, dx, dy);
        u = x + dx, v = y + offsetY + dy;
      }
      const double fu = std::clamp(u + seeing.Global.ShiftX, 0.0, w - 1.0), fv = std::clamp(v + seeing.Global.ShiftY, 0.0, h - 1.0);
      const int iu = std::min(static_cast<int>(fu), w - 2), iv = std::min(static_cast<int>(fv), h - 2);
      const double au = fu - iu, av = fv - iv;
      const float* p0 = &frame[static_cast<std::size_t>(iv) * w + iu];
      const float* p1 = p0 + w;
      out[static_cast<std::size_t>(y) * w + x] =
          static_cast<float>((p0[0] * (1 - au) + p0[1] * au) * (1 - av) + (p1[0] * (1 - au) + p1[1] * au) * av);
    }
  }
}

// Adds one plane of a frame, moved back onto the truth, to the sum (`plane` is used up).
void AddMovedBack(std::vector<float>& plane, int w, int h, const TDemoFrameSeeing& seeing, bool undoLocalWarp,
                  double offsetY, std::vector<float>& scratch, std::vector<float>& sum) {
  const std::vector<float>* moved = &plane;
  if (undoLocalWarp) {
    UndoWarp(plane, w, h, seeing, offsetY, scratch);
    moved = &scratch;
  } else {  // back to the truth's place: a zero-width blur kernel is a bilinear shift
    DemoBlur(plane, w, h, 0.0, -seeing.Global.ShiftX, -(seeing.Global.ShiftY + offsetY));
  }
  for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += (*moved)[i];
}

int DemoColorID(TDemoColour colour) {
  switch (colour) {
    case TDemoColour::Mono: return 0;
    case TDemoColour::RGB: return 100;
    case TDemoColour::BayerRGGB: return 8;
    case TDemoColour::BayerGRBG: return 9;
    case TDemoColour::BayerGBRG: return 10;
    case TDemoColour::BayerBGGR: return 11;
  }
  return -1;
}

// Opens a demo recording for a baseline and picks its frames, least blurred first; options.Frames
// becomes the file's count and `seeing` the frames' seeing.
std::vector<int> BaselineFrames(TTinyAvi& rec, const std::string& recording, TDemoOptions& options, int frames,
                                double percent, std::vector<TDemoFrameSeeing>& seeing) {
  if (!rec.Open(recording, 0, kWholeRecording, true, false, true)) throw TCorvaneError(recording + ": cannot open");
  options.Frames = rec.GetFrameCount();
  if (rec.GetWidth() != options.Width || rec.GetHeight() != options.Height) {
    throw TCorvaneError(recording + ": its size differs from the demo options'");
  }
  if (rec.SerHeader().ColorID != DemoColorID(options.Colour)) {
    throw TCorvaneError(recording + ": its colour differs from the demo options'");
  }
  seeing = DemoSeeing(options);
  std::vector<int> order(seeing.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return seeing[a].Global.BlurSigma < seeing[b].Global.BlurSigma; });
  if (percent > 0) frames = static_cast<int>(std::lround(percent / 100.0 * static_cast<double>(order.size())));
  if (order.empty()) throw TCorvaneError(recording + ": no frames");
  order.resize(std::clamp(frames, 1, static_cast<int>(order.size())));
  return order;
}

// Bilinear demosaicing: the pixel's own colour as recorded, each other colour the mean of the
// pixels around it that have it (only the nearest of a colour do: two or four of them).
void Demosaic(const TImgWord& img, TDemoColour colour, std::vector<float> planes[3]) {
  const int w = img.Width, h = img.Height;
  int channel[2][2];
  for (int py = 0; py < 2; ++py) {
    for (int px = 0; px < 2; ++px) channel[py][px] = static_cast<int>(DemoBayerChannel(colour, px, py)) - 1;
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float sum[3] = {0, 0, 0};
      int count[3] = {0, 0, 0};
      for (int ky = std::max(0, y - 1); ky <= std::min(h - 1, y + 1); ++ky) {
        for (int kx = std::max(0, x - 1); kx <= std::min(w - 1, x + 1); ++kx) {
          const int c = channel[ky & 1][kx & 1];
          sum[c] += img.Pixels[ky][kx];
          ++count[c];
        }
      }
      const int own = channel[y & 1][x & 1];
      for (int c = 0; c < 3; ++c) {
        const float value = c == own ? img.Pixels[y][x] : sum[c] / static_cast<float>(count[c]);
        planes[c][static_cast<std::size_t>(y) * w + x] = value;
      }
    }
  }
}

// What ScoreStack found, and what refining its shift goes on with.
struct TScoring {
  TStackScore Score;
  std::vector<TPoint> Points;
  TPoint Low{0, 0}, High{0, 0};  // the truth's crop the blur works on
  double CentreX = 0, CentreY = 0;
};

TScoring Score(const TGrayImage& stack, const TGrayImage& truth, double scale) {
  if (!(scale >= 1.0)) throw TCorvaneError("the scale must be 1 or more");
  TScoring result;
  std::vector<TPoint>& points = result.Points;
  points = ErodedDisc(truth, Scaled(kErosion, scale));
  if (points.empty() || stack.Width < 2 || stack.Height < 2) throw TCorvaneError("nothing to compare: empty disc or stack");
  // Stack pixel = truth point + offset; the centred placement is the start.
  const double centreX = (stack.Width - truth.Width) / 2.0, centreY = (stack.Height - truth.Height) / 2.0;
  double bestX = centreX, bestY = centreY, best = std::numeric_limits<double>::infinity();
  // Coarse: whole pixels, compared on the points of a 2-pixel grid (a quarter of the disc), a grid
  // as many times coarser as the stack is finer.
  const int sparseStep = std::max(2, Scaled(2, scale)), range = Scaled(kCoarseRange, scale);
  std::vector<TPoint> sparse;
  for (const TPoint& p : points) {
    if (p.X % sparseStep == 0 && p.Y % sparseStep == 0) sparse.push_back(p);
  }
  for (int dy = -range; dy <= range; ++dy) {
    for (int dx = -range; dx <= range; ++dx) {
      const double r = ShiftResidual(stack, truth, sparse, centreX + dx, centreY + dy);
      if (r < best) best = r, bestX = centreX + dx, bestY = centreY + dy;
    }
  }
  if (!std::isfinite(best)) throw TCorvaneError("the stack does not overlap the disc");
  // Fine: ±1 pixel in tenths, bilinear; a finer stack on a grid of about a sensor pixel.
  const int fineStep = std::max(1, Scaled(1, scale));
  std::vector<TPoint> thinned;
  for (const TPoint& p : points) {
    if (fineStep > 1 && p.X % fineStep == 0 && p.Y % fineStep == 0) thinned.push_back(p);
  }
  const std::vector<TPoint>& finePoints = fineStep > 1 ? thinned : points;
  const double coarseX = bestX, coarseY = bestY;
  for (int j = -10; j <= 10; ++j) {
    for (int i = -10; i <= 10; ++i) {
      const double ox = coarseX + 0.1 * i, oy = coarseY + 0.1 * j;
      const double r = ShiftResidual(stack, truth, finePoints, ox, oy);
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
  const int blurMargin = Scaled(kBlurMargin, scale);
  low = {std::max(0, low.X - blurMargin), std::max(0, low.Y - blurMargin)};
  high = {std::min(truth.Width - 1, high.X + blurMargin), std::min(truth.Height - 1, high.Y + blurMargin)};
  // Every sigma step; on a finer stack every fourth first, then the steps around the best of those.
  const double sigmaStep = kSigmaStep * scale;
  const int stride = scale == 1.0 ? 1 : kCoarseSigmaStride;
  std::vector<double> residual(kSigmaSteps + 1, std::numeric_limits<double>::infinity());
  std::vector<bool> done(kSigmaSteps + 1, false);
  auto scan = [&](int first, int last, int step) {
    for (int k = std::max(0, first); k <= std::min(kSigmaSteps, last); k += step) {
      if (done[k]) continue;
      residual[k] = BlurFit(stack, truth, points, low, high, k * sigmaStep, fx, fy, dx, dy, nullptr).Residual();
      done[k] = true;
    }
  };
  scan(0, kSigmaSteps, stride);
  if (stride > 1) {
    const int coarse = static_cast<int>(std::min_element(residual.begin(), residual.end()) - residual.begin());
    scan(coarse - stride + 1, coarse + stride - 1, 1);
  }
  const int k = static_cast<int>(std::min_element(residual.begin(), residual.end()) - residual.begin());
  double sigma = k * sigmaStep;
  if (k > 0 && k < kSigmaSteps) {  // the parabola through the minimum and its neighbours
    const double curve = residual[k - 1] - 2 * residual[k] + residual[k + 1];
    if (curve > 0) sigma += sigmaStep * 0.5 * (residual[k - 1] - residual[k + 1]) / curve;
  }
  double peak = 0;
  const TFitSums fit = BlurFit(stack, truth, points, low, high, sigma, fx, fy, dx, dy, &peak);
  const double mse = fit.Residual();
  TStackScore& score = result.Score;
  score.Sigma = sigma;
  score.Psnr = mse > 0 ? 10.0 * std::log10(peak * peak / mse) : std::numeric_limits<double>::infinity();
  score.ShiftX = bestX - centreX;
  score.ShiftY = bestY - centreY;
  result.Low = low;
  result.High = high;
  result.CentreX = centreX;
  result.CentreY = centreY;
  return result;
}

// The channels' mean, summed as ReadGrayImage sums a colour file's samples.
TGrayImage ChannelMean(const TColourImage& image) {
  const std::size_t n = image.R.Pixels.size();
  if (image.G.Pixels.size() != n || image.B.Pixels.size() != n) throw TCorvaneError("channels of different sizes");
  TGrayImage mean{image.R.Width, image.R.Height, std::vector<float>(n)};
  for (std::size_t i = 0; i < n; ++i) {
    float sum = 0;
    sum += image.R.Pixels[i];
    sum += image.G.Pixels[i];
    sum += image.B.Pixels[i];
    mean.Pixels[i] = sum / 3;
  }
  return mean;
}

// Catmull-Rom taps of one axis: out[i] = Σ Weights[k] · in[clamp(First + k)].
struct TCubicTaps {
  int First = 0;
  float Weights[4] = {};
};

std::vector<TCubicTaps> CubicTaps(int outSize, double scale) {
  std::vector<TCubicTaps> taps(outSize);
  for (int i = 0; i < outSize; ++i) {
    const double p = (i + 0.5) / scale - 0.5;
    const double base = std::floor(p), f = p - base;
    taps[i].First = static_cast<int>(base) - 1;
    taps[i].Weights[0] = static_cast<float>(((-0.5 * f + 1.0) * f - 0.5) * f);
    taps[i].Weights[1] = static_cast<float>((1.5 * f - 2.5) * f * f + 1.0);
    taps[i].Weights[2] = static_cast<float>(((-1.5 * f + 2.0) * f + 0.5) * f);
    taps[i].Weights[3] = static_cast<float>((0.5 * f - 0.5) * f * f);
  }
  return taps;
}

}  // namespace

TGrayImage ReadGrayImage(const std::string& path) {
  const TDecoded d = ReadImage(path);
  TGrayImage image{d.Width, d.Height, std::vector<float>(static_cast<std::size_t>(d.Width) * d.Height)};
  for (std::size_t i = 0; i < image.Pixels.size(); ++i) {
    float sum = 0;
    for (int c = 0; c < d.Colours; ++c) sum += d.Samples[i * d.Colours + c];
    image.Pixels[i] = sum / d.Colours;
  }
  return image;
}

TColourImage ReadColourImage(const std::string& path) {
  const TDecoded d = ReadImage(path);
  TColourImage image;
  TGrayImage* planes[3] = {&image.R, &image.G, &image.B};
  for (int c = 0; c < 3; ++c) {
    *planes[c] = {d.Width, d.Height, std::vector<float>(static_cast<std::size_t>(d.Width) * d.Height)};
    const int from = d.Colours == 3 ? c : 0;
    for (std::size_t i = 0; i < planes[c]->Pixels.size(); ++i) planes[c]->Pixels[i] = d.Samples[i * d.Colours + from];
  }
  return image;
}

void WriteGrayImage16(const std::string& path, const TGrayImage& image) {
  std::vector<uint16_t> samples(image.Pixels.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<uint16_t>(std::clamp(image.Pixels[i], 0.0f, 65535.0f) + 0.5f);
  }
  WriteImage16(path, {samples.data(), image.Width, image.Height, 1});
}

void WriteColourImage16(const std::string& path, const TColourImage& image) {
  const TGrayImage* planes[3] = {&image.R, &image.G, &image.B};
  std::vector<uint16_t> samples(image.R.Pixels.size() * 3);
  for (int c = 0; c < 3; ++c) {
    if (planes[c]->Pixels.size() != image.R.Pixels.size()) throw TCorvaneError(path + ": channels of different sizes");
    for (std::size_t i = 0; i < image.R.Pixels.size(); ++i) {
      samples[3 * i + c] = static_cast<uint16_t>(std::clamp(planes[c]->Pixels[i], 0.0f, 65535.0f) + 0.5f);
    }
  }
  WriteImage16(path, {samples.data(), image.R.Width, image.R.Height, 3});
}

TGrayImage DemoTruthImage(const TDemoOptions& options, double scale) {
  return {static_cast<int>(std::lround(options.Width * scale)), static_cast<int>(std::lround(options.Height * scale)),
          DemoTruthChannel(options, TDemoChannel::Luminance, scale)};
}

TColourImage DemoColourTruthImage(const TDemoOptions& options, double scale) {
  const int w = static_cast<int>(std::lround(options.Width * scale));
  const int h = static_cast<int>(std::lround(options.Height * scale));
  return {{w, h, DemoTruthChannel(options, TDemoChannel::Red, scale)},
          {w, h, DemoTruthChannel(options, TDemoChannel::Green, scale)},
          {w, h, DemoTruthChannel(options, TDemoChannel::Blue, scale)}};
}

TStackScore ScoreStack(const TGrayImage& stack, const TGrayImage& truth, double scale) {
  return Score(stack, truth, scale).Score;
}

TStackScore ScoreStackPrecisely(const TGrayImage& stack, const TGrayImage& truth, double scale) {
  const TScoring s = Score(stack, truth, scale);
  const double sigma = std::max(s.Score.Sigma, kLeastShiftSigma * scale);
  auto residualAt = [&](const double (&o)[2]) {
    const int dx = static_cast<int>(std::floor(-o[0])), dy = static_cast<int>(std::floor(-o[1]));
    return BlurFit(stack, truth, s.Points, s.Low, s.High, sigma, -o[0] - dx, -o[1] - dy, dx, dy, nullptr).Residual();
  };
  // Stack pixel = truth point + offset, as in Score; each axis in turn, with ever smaller steps.
  double offset[2] = {s.CentreX + s.Score.ShiftX, s.CentreY + s.Score.ShiftY};
  for (const double step : {0.3, 0.1, 0.04, 0.015}) {
    for (int axis = 0; axis < 2; ++axis) {
      const double h = step * scale;
      double residual[3];
      for (int i = 0; i < 3; ++i) {
        double o[2] = {offset[0], offset[1]};
        o[axis] += (i - 1) * h;
        residual[i] = residualAt(o);
      }
      const double curve = residual[0] - 2 * residual[1] + residual[2];
      const double move =
          curve > 0 ? 0.5 * h * (residual[0] - residual[2]) / curve : (residual[0] < residual[2] ? -h : h);
      offset[axis] += std::clamp(move, -h, h);
    }
  }
  TStackScore score = s.Score;
  score.ShiftX = offset[0] - s.CentreX;
  score.ShiftY = offset[1] - s.CentreY;
  return score;
}

TColourScore ScoreColourStack(const TColourImage& stack, const TColourImage& truth, double scale) {
  TColourScore score;
  score.Luminance = ScoreStack(ChannelMean(stack), ChannelMean(truth), scale);
  score.Red = ScoreStackPrecisely(stack.R, truth.R, scale);
  score.Green = ScoreStackPrecisely(stack.G, truth.G, scale);
  score.Blue = ScoreStackPrecisely(stack.B, truth.B, scale);
  return score;
}

TGrayImage EnlargeCatmullRom(const TGrayImage& image, double scale) {
  const int w = static_cast<int>(std::lround(image.Width * scale));
  const int h = static_cast<int>(std::lround(image.Height * scale));
  if (!(scale > 0) || w < 1 || h < 1 || image.Width < 1 || image.Height < 1) throw TCorvaneError("nothing to enlarge");
  const std::vector<TCubicTaps> columns = CubicTaps(w, scale), rows = CubicTaps(h, scale);
  // Along rows first, into w × Height, then along columns.
  std::vector<float> wide(static_cast<std::size_t>(w) * image.Height);
  for (int y = 0; y < image.Height; ++y) {
    const float* in = &image.Pixels[static_cast<std::size_t>(y) * image.Width];
    for (int x = 0; x < w; ++x) {
      float sum = 0;
      const TCubicTaps& t = columns[x];
      for (int k = 0; k < 4; ++k) sum += t.Weights[k] * in[std::clamp(t.First + k, 0, image.Width - 1)];
      wide[static_cast<std::size_t>(y) * w + x] = sum;
    }
  }
  TGrayImage out{w, h, std::vector<float>(static_cast<std::size_t>(w) * h, 0.0f)};
  for (int y = 0; y < h; ++y) {
    float* o = &out.Pixels[static_cast<std::size_t>(y) * w];
    for (int k = 0; k < 4; ++k) {
      const float* in = &wide[static_cast<std::size_t>(std::clamp(rows[y].First + k, 0, image.Height - 1)) * w];
      const float weight = rows[y].Weights[k];
      for (int x = 0; x < w; ++x) o[x] += weight * in[x];
    }
  }
  return out;
}

std::vector<TGrayImage> ReadRecordingFrames(const std::string& path) {
  TTinyAvi rec;
  if (!rec.Open(path, 0, kWholeRecording, true, false, true)) throw TCorvaneError(path + ": cannot be opened");
  std::vector<TGrayImage> frames;
  TImgWord img;
  for (int f = 0; f < rec.GetFrameCount(); ++f) {
    if (!rec.GetFrame(f, img, false)) throw TCorvaneError(path + ": cannot read frame " + std::to_string(f));
    TGrayImage frame{img.Width, img.Height, {}};
    frame.Pixels.assign(img.Pixels.Data(), img.Pixels.Data() + static_cast<std::size_t>(img.Width) * img.Height);
    frames.push_back(std::move(frame));
  }
  return frames;
}

TGrayImage BaselineStack(const std::string& recording, TDemoOptions options, int frames, double percent,
                         bool undoLocalWarp) {
  if (options.Colour != TDemoColour::Mono) {
    throw TCorvaneError(recording + ": a colour recording has a colour baseline");
  }
  TTinyAvi rec;
  std::vector<TDemoFrameSeeing> seeing;
  const std::vector<int> order = BaselineFrames(rec, recording, options, frames, percent, seeing);
  const int w = options.Width, h = options.Height;
  TGrayImage sum{w, h, std::vector<float>(static_cast<std::size_t>(w) * h)};
  TImgWord img;
  std::vector<float> frame(sum.Pixels.size()), scratch(sum.Pixels.size());
  for (int f : order) {
    if (!rec.GetFrame(f, img, false)) throw TCorvaneError(recording + ": cannot read frame " + std::to_string(f));
    std::copy_n(img.Pixels.Data(), frame.size(), frame.begin());
    AddMovedBack(frame, w, h, seeing[f], undoLocalWarp, 0.0, scratch, sum.Pixels);
  }
  for (float& v : sum.Pixels) v /= static_cast<float>(order.size());
  return sum;
}

TColourImage ColourBaselineStack(const std::string& recording, TDemoOptions options, int frames, double percent,
                                 bool undoLocalWarp) {
  if (options.Colour == TDemoColour::Mono) throw TCorvaneError(recording + ": a mono recording has a gray baseline");
  TTinyAvi rec;
  std::vector<TDemoFrameSeeing> seeing;
  const std::vector<int> order = BaselineFrames(rec, recording, options, frames, percent, seeing);
  const int w = options.Width, h = options.Height;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  TColourImage sum{{w, h, std::vector<float>(n)}, {w, h, std::vector<float>(n)}, {w, h, std::vector<float>(n)}};
  TGrayImage* sums[3] = {&sum.R, &sum.G, &sum.B};
  // Where each channel sits against green in the frames; only the flawless alignment undoes it.
  const double offsetY[3] = {undoLocalWarp ? -options.Dispersion : 0.0, 0.0, undoLocalWarp ? options.Dispersion : 0.0};
  TImgWord img;
  TImgWordRGB rgb;
  std::vector<float> planes[3] = {std::vector<float>(n), std::vector<float>(n), std::vector<float>(n)};
  std::vector<float> scratch(n);
  for (int f : order) {
    if (options.Colour == TDemoColour::RGB) {
      if (!rec.GetFrameRGB(f, rgb, false)) throw TCorvaneError(recording + ": cannot read frame " + std::to_string(f));
      std::copy_n(rgb.R.Pixels.Data(), n, planes[0].begin());
      std::copy_n(rgb.G.Pixels.Data(), n, planes[1].begin());
      std::copy_n(rgb.B.Pixels.Data(), n, planes[2].begin());
    } else {
      if (!rec.GetFrame(f, img, false)) throw TCorvaneError(recording + ": cannot read frame " + std::to_string(f));
      Demosaic(img, options.Colour, planes);
    }
    for (int c = 0; c < 3; ++c) {
      AddMovedBack(planes[c], w, h, seeing[f], undoLocalWarp, offsetY[c], scratch, sums[c]->Pixels);
    }
  }
  for (TGrayImage* plane : sums) {
    for (float& v : plane->Pixels) v /= static_cast<float>(order.size());
  }
  return sum;
}

namespace {

constexpr int kSurfaceReduction = 4;  // the coarse shift search works on pictures this many times smaller

// The picture reduced by averaging factor² blocks; a block with a black pixel becomes black, so that
// black rows of a stack stay out of the coarse search too.
TGrayImage Reduced(const TGrayImage& image, int factor) {
  TGrayImage out{image.Width / factor, image.Height / factor, {}};
  out.Pixels.assign(static_cast<std::size_t>(out.Width) * out.Height, 0.0f);
  for (int y = 0; y < out.Height; ++y) {
    for (int x = 0; x < out.Width; ++x) {
      float sum = 0;
      bool black = false;
      for (int j = 0; j < factor; ++j) {
        const float* row = &image.Pixels[static_cast<std::size_t>(y * factor + j) * image.Width + x * factor];
        for (int i = 0; i < factor; ++i) sum += row[i], black = black || row[i] <= 0;
      }
      const float mean = sum / static_cast<float>(factor * factor);
      out.Pixels[static_cast<std::size_t>(y) * out.Width + x] = black ? 0.0f : mean;
    }
  }
  return out;
}

// The stack's pixels worth comparing: not black, at least `edge` pixels inside, on a grid of `step`.
std::vector<TPoint> StackPoints(const TGrayImage& stack, int edge, int step) {
  std::vector<TPoint> points;
  for (int y = edge; y < stack.Height - edge; y += step) {
    for (int x = edge; x < stack.Width - edge; x += step) {
      if (stack.Pixels[static_cast<std::size_t>(y) * stack.Width + x] > 0) points.push_back({x, y});
    }
  }
  return points;
}

// Mean residual of the brightness-matched fit of the truth, sampled bilinearly at stack point + (ox, oy),
// to the stack; infinite when less than half of the points fall inside the truth.
double SurfaceShiftResidual(const TGrayImage& stack, const TGrayImage& truth, const std::vector<TPoint>& points,
                            double ox, double oy) {
  TFitSums fit;
  std::size_t used = 0;
  for (const TPoint& p : points) {
    double m = 0;
    if (!SampleBilinear(truth, p.X + ox, p.Y + oy, m)) continue;
    fit.Add(m, stack.Pixels[static_cast<std::size_t>(p.Y) * stack.Width + p.X]);
    ++used;
  }
  if (used < 16 || 2 * used < points.size()) return std::numeric_limits<double>::infinity();
  return fit.Residual();
}

// The whole-pixel offset (truth = stack + offset) with the least residual within ±reach of (x0, y0).
void SearchOffsets(const TGrayImage& stack, const TGrayImage& truth, const std::vector<TPoint>& points, double x0,
                   double y0, int reach, double& bestX, double& bestY, double& best) {
  for (int j = -reach; j <= reach; ++j) {
    for (int i = -reach; i <= reach; ++i) {
      const double ox = x0 + i, oy = y0 + j;
      const double r = SurfaceShiftResidual(stack, truth, points, ox, oy);
      if (r < best) best = r, bestX = ox, bestY = oy;
    }
  }
}

}  // namespace

TGrayImage DemoSurfaceTruthImage(const TDemoSurfaceOptions& options) {
  const int m = DemoSurfaceMargin(options);
  return {options.Width + 2 * m, options.Height + 2 * m, DemoSurfaceTruth(options, 1.0)};
}

int SurfaceSearchRange(const TDemoSurfaceOptions& options) {
  return static_cast<int>(std::ceil(std::max(std::fabs(options.DriftX), std::fabs(options.DriftY)))) + 40;
}

TSurfaceScore ScoreSurfaceStack(const TGrayImage& stack, const TGrayImage& truth, int margin, int range) {
  if (stack.Width < 16 || stack.Height < 16 || truth.Width < 16 || truth.Height < 16) {
    throw TCorvaneError("nothing to compare: the stack or the truth is too small");
  }
  TSurfaceScore score;
  const std::size_t black = static_cast<std::size_t>(std::count_if(stack.Pixels.begin(), stack.Pixels.end(),
                                                                   [](float v) { return v <= 0; }));
  score.BlackFraction = static_cast<double>(black) / static_cast<double>(stack.Pixels.size());
  // Coarse: whole reduced pixels over the range, on the reduced pictures' every pixel.
  const int f = kSurfaceReduction;
  const TGrayImage smallStack = Reduced(stack, f), smallTruth = Reduced(truth, f);
  double best = std::numeric_limits<double>::infinity(), bestX = margin, bestY = margin;
  const int centre = static_cast<int>(std::lround(static_cast<double>(margin) / f));
  SearchOffsets(smallStack, smallTruth, StackPoints(smallStack, 1, 1), centre, centre, range / f + 1, bestX,
                bestY, best);
  if (!std::isfinite(best)) throw TCorvaneError("the stack does not overlap the surface truth");
  // Whole pixels around the coarse best, on every second pixel of the stack. Fractions are left to
  // the blur fit: a bilinearly sampled sharp truth is smoothest half-way between pixels, which would
  // draw a blurred stack's fit there.
  const std::vector<TPoint> sparse = StackPoints(stack, kErosion, 2);
  best = std::numeric_limits<double>::infinity();
  SearchOffsets(stack, truth, sparse, bestX * f, bestY * f, f, bestX, bestY, best);
  if (!std::isfinite(best)) throw TCorvaneError("the stack does not overlap the surface truth");

  // The blur: the truth moved by the offset's fraction inside the blur, the stack never resampled.
  const int dx = static_cast<int>(std::lround(bestX)), dy = static_cast<int>(std::lround(bestY));
  std::vector<TPoint> points;  // in the truth's pixels; stack pixel = point − (dx, dy)
  TPoint low{truth.Width, truth.Height}, high{0, 0};
  for (const TPoint& s : StackPoints(stack, kErosion, 1)) {
    const TPoint p{s.X + dx, s.Y + dy};
    if (p.X < kBlurMargin || p.Y < kBlurMargin || p.X >= truth.Width - kBlurMargin - 1 ||
        p.Y >= truth.Height - kBlurMargin - 1) {
      continue;
    }
    points.push_back(p);
    low = {std::min(low.X, p.X), std::min(low.Y, p.Y)};
    high = {std::max(high.X, p.X), std::max(high.Y, p.Y)};
  }
  if (points.size() < 64) throw TCorvaneError("too little of the stack lies inside the surface truth");
  low = {low.X - kBlurMargin, low.Y - kBlurMargin};
  high = {high.X + kBlurMargin, high.Y + kBlurMargin};
  // Every fourth sigma step first, then the steps around the best of them.
  auto fitSigma = [&](double fx, double fy) {
    std::vector<double> residual(kSigmaSteps + 1, std::numeric_limits<double>::infinity());
    auto scan = [&](int first, int last, int step) {
      for (int k = std::max(0, first); k <= std::min(kSigmaSteps, last); k += step) {
        if (std::isfinite(residual[k])) continue;
        residual[k] = BlurFit(stack, truth, points, low, high, k * kSigmaStep, fx, fy, dx, dy, nullptr).Residual();
      }
    };
    scan(0, kSigmaSteps, kCoarseSigmaStride);
    const int coarse = static_cast<int>(std::min_element(residual.begin(), residual.end()) - residual.begin());
    scan(coarse - kCoarseSigmaStride + 1, coarse + kCoarseSigmaStride - 1, 1);
    const int k = static_cast<int>(std::min_element(residual.begin(), residual.end()) - residual.begin());
    double sigma = k * kSigmaStep;
    if (k > 0 && k < kSigmaSteps) {
      const double curve = residual[k - 1] - 2 * residual[k] + residual[k + 1];
      if (curve > 0) sigma += kSigmaStep * 0.5 * (residual[k - 1] - residual[k + 1]) / curve;
    }
    return sigma;
  };
  // The fraction of the offset, each axis in turn with ever smaller steps, fitting the truth blurred
  // by the stack's blur (no less than a sampled Gaussian moves faithfully) and moved by the fraction.
  const double shiftSigma = std::max(fitSigma(0, 0), kLeastShiftSigma);
  double fraction[2] = {0, 0};
  for (const double h : {0.5, 0.25, 0.1, 0.04, 0.015}) {
    for (int axis = 0; axis < 2; ++axis) {
      double residual[3];
      for (int i = 0; i < 3; ++i) {
        double o[2] = {fraction[0], fraction[1]};
        o[axis] += (i - 1) * h;
        residual[i] = BlurFit(stack, truth, points, low, high, shiftSigma, o[0], o[1], dx, dy, nullptr).Residual();
      }
      const double curve = residual[0] - 2 * residual[1] + residual[2];
      const double move =
          curve > 0 ? 0.5 * h * (residual[0] - residual[2]) / curve : (residual[0] < residual[2] ? -h : h);
      fraction[axis] = std::clamp(fraction[axis] + std::clamp(move, -h, h), -0.75, 0.75);
    }
  }
  const double fx = fraction[0], fy = fraction[1];
  bestX = dx + fx;
  bestY = dy + fy;
  const double sigma = fitSigma(fx, fy);
  double peak = 0;
  const double mse = BlurFit(stack, truth, points, low, high, sigma, fx, fy, dx, dy, &peak).Residual();
  score.Sigma = sigma;
  score.Psnr = mse > 0 ? 10.0 * std::log10(peak * peak / mse) : std::numeric_limits<double>::infinity();
  score.ShiftX = margin - bestX;
  score.ShiftY = margin - bestY;
  return score;
}

TCommonField SurfaceCommonField(const TGrayImage& stack, const TSurfaceScore& score,
                                const TDemoSurfaceOptions& options) {
  // Frame k's pixel x shows scene point x − ShiftX_k: the scene points every frame shows are
  // −min ShiftX … w − 1 − max ShiftX, narrowed by the local warp's reach.
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
  bool first = true;
  for (const TDemoFrameSeeing& s : DemoSurfaceSeeing(options)) {
    const double x = s.Global.ShiftX, y = s.Global.ShiftY;
    minX = first ? x : std::min(minX, x), maxX = first ? x : std::max(maxX, x);
    minY = first ? y : std::min(minY, y), maxY = first ? y : std::max(maxY, y);
    first = false;
  }
  const double reach = options.LocalSeeing ? std::ceil(4 * options.LocalWarp) : 0;
  // Stack pixel x shows scene point x − score.ShiftX.
  TCommonField field;
  field.Left = std::max(0, static_cast<int>(std::ceil(-minX + reach + score.ShiftX)));
  field.Top = std::max(0, static_cast<int>(std::ceil(-minY + reach + score.ShiftY)));
  field.Right = std::min(stack.Width - 1, static_cast<int>(std::floor(options.Width - 1 - maxX - reach + score.ShiftX)));
  field.Bottom =
      std::min(stack.Height - 1, static_cast<int>(std::floor(options.Height - 1 - maxY - reach + score.ShiftY)));
  if (field.Right < field.Left || field.Bottom < field.Top) return field;
  std::vector<int> blackInColumn(static_cast<std::size_t>(field.Right - field.Left + 1), 0);
  for (int y = field.Top; y <= field.Bottom; ++y) {
    int blackInRow = 0;
    for (int x = field.Left; x <= field.Right; ++x) {
      if (stack.Pixels[static_cast<std::size_t>(y) * stack.Width + x] > 0) continue;
      ++blackInRow;
      ++blackInColumn[static_cast<std::size_t>(x - field.Left)];
    }
    field.BlackPixels += blackInRow;
    field.BlackRows += blackInRow == field.Right - field.Left + 1;
  }
  for (const int n : blackInColumn) field.BlackColumns += n == field.Bottom - field.Top + 1;
  return field;
}

TGrayImage SurfaceBaselineStack(const std::string& recording, TDemoSurfaceOptions options, int frames, double percent,
                                int& shiftX, int& shiftY) {
  TTinyAvi rec;
  if (!rec.Open(recording, 0, kWholeRecording, true, false, true)) throw TCorvaneError(recording + ": cannot open");
  options.Frames = rec.GetFrameCount();
  const int w = options.Width, h = options.Height;
  if (rec.GetWidth() != w || rec.GetHeight() != h || rec.SerHeader().ColorID != 0) {
    throw TCorvaneError(recording + ": its size or colour differs from the surface demo's");
  }
  const std::vector<TDemoFrameSeeing> seeing = DemoSurfaceSeeing(options);
  std::vector<int> order(seeing.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return seeing[a].Global.BlurSigma < seeing[b].Global.BlurSigma; });
  if (percent > 0) frames = static_cast<int>(std::lround(percent / 100.0 * static_cast<double>(order.size())));
  if (order.empty()) throw TCorvaneError(recording + ": no frames");
  order.resize(std::clamp(frames, 1, static_cast<int>(order.size())));
  // Moved back, frame pixel x + ShiftX lands on x: the columns every frame covers are those with
  // 0 ≤ x + ShiftX ≤ w − 1 for all of them.
  double x0 = 0, y0 = 0, x1 = w - 1, y1 = h - 1;
  for (int f : order) {
    x0 = std::max(x0, -seeing[f].Global.ShiftX), x1 = std::min(x1, w - 1 - seeing[f].Global.ShiftX);
    y0 = std::max(y0, -seeing[f].Global.ShiftY), y1 = std::min(y1, h - 1 - seeing[f].Global.ShiftY);
  }
  const int left = static_cast<int>(std::ceil(x0)), top = static_cast<int>(std::ceil(y0));
  const int cw = static_cast<int>(std::floor(x1)) - left + 1, ch = static_cast<int>(std::floor(y1)) - top + 1;
  if (cw < 16 || ch < 16) throw TCorvaneError(recording + ": the frames share too small an area");
  TGrayImage sum{cw, ch, std::vector<float>(static_cast<std::size_t>(cw) * ch)};
  TImgWord img;
  std::vector<float> frame(static_cast<std::size_t>(w) * h);
  for (int f : order) {
    if (!rec.GetFrame(f, img, false)) throw TCorvaneError(recording + ": cannot read frame " + std::to_string(f));
    std::copy_n(img.Pixels.Data(), frame.size(), frame.begin());
    DemoBlur(frame, w, h, 0.0, -seeing[f].Global.ShiftX, -seeing[f].Global.ShiftY);
    for (int y = 0; y < ch; ++y) {
      const float* in = &frame[static_cast<std::size_t>(y + top) * w + left];
      float* out = &sum.Pixels[static_cast<std::size_t>(y) * cw];
      for (int x = 0; x < cw; ++x) out[x] += in[x];
    }
  }
  for (float& v : sum.Pixels) v /= static_cast<float>(order.size());
  shiftX = -left;
  shiftY = -top;
  return sum;
}
