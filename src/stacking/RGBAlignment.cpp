// SPDX-License-Identifier: GPL-3.0-or-later
// RGB alignment of a colour stack.
#include "stacking/RGBAlignment.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/ShiftEstimation.h"
#include "base/CorvaneError.h"
#include "input/ImageFileReaders.h"
#include "input/TinyAvi.h"

namespace {

constexpr int32_t kSearchRadius = 3;  // dispersion moves the planes by a few pixels at most
// The estimate of a fractional offset is pulled toward the nearest whole pixel. Measuring again on
// the plane moved by the offset found so far shrinks what is left each time, by a steady ratio
// once it is small; the rest of that series is added at the end.
constexpr int32_t kRefinements = 8;
constexpr double kSettled = 0.005;

// The sum of the steps still to come when each is ratio times the one before, from the last two.
double GeometricTail(double previous, double last) {
  if (previous == 0 || last == 0 || (previous > 0) != (last > 0)) return 0;
  const double ratio = last / previous;
  return ratio < 0.9 ? last * ratio / (1 - ratio) : 0;
}

// The fewest pixels a side of the box a measurement is sound over, counted where the resampling
// keeps red and blue (all but a frame of two pixels): below that the search has next to nothing to
// compare, and a picture of a few pixels would come out as its frame of zeros.
constexpr int32_t kSmallestBox = 8;

constexpr int32_t kDetailRadius = 8;  // the local mean a plane's detail is taken against

// The 16-bit picture the shift estimate compares: a plane's relative detail, the logarithm of its
// values less their local mean. The planes of a planet differ in colour from belt to belt and in
// brightness; compared as they are, those broad differences pull the estimate by a fifth of a pixel
// and more. Their relative detail (the limb, festoons, spots) is the same in every colour.
void DetailPicture(const TImgSingle& means, TImgWord& picture) {
  const int32_t W = means.Width, H = means.Height;
  SetImgWordSize(picture, W, H, false);
  if (W <= 0 || H <= 0) return;
  // Values below a fiftieth of the bright end (the sky, noise) are all taken as that floor.
  std::vector<float> sorted(means.Pixels.Data(), means.Pixels.Data() + means.Pixels.Size());
  const std::size_t at = sorted.size() * 99 / 100;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(at), sorted.end());
  const double floor = std::max(1.0, 0.02 * sorted[at]);
  // Summed area of the logarithms: sums[y][x] over rows < y and columns < x.
  const std::size_t stride = static_cast<std::size_t>(W) + 1;
  std::vector<double> logs(static_cast<std::size_t>(W) * H), sums(stride * (H + 1), 0.0);
  for (int32_t y = 0; y < H; ++y) {
    double row = 0;
    for (int32_t x = 0; x < W; ++x) {
      const double v = std::log(std::max(floor, static_cast<double>(means.Pixels[y][x])));
      logs[static_cast<std::size_t>(y) * W + x] = v;
      row += v;
      sums[(y + 1) * stride + x + 1] = sums[y * stride + x + 1] + row;
    }
  }
  for (int32_t y = 0; y < H; ++y) {
    const int32_t y0 = std::max(0, y - kDetailRadius), y1 = std::min(H - 1, y + kDetailRadius);
    uint16_t* out = picture.Pixels[y];
    for (int32_t x = 0; x < W; ++x) {
      const int32_t x0 = std::max(0, x - kDetailRadius), x1 = std::min(W - 1, x + kDetailRadius);
      const double sum = sums[(y1 + 1) * stride + x1 + 1] - sums[y0 * stride + x1 + 1] - sums[(y1 + 1) * stride + x0] +
                         sums[y0 * stride + x0];
      const double mean = sum / ((x1 - x0 + 1) * (y1 - y0 + 1));
      const double detail = logs[static_cast<std::size_t>(y) * W + x] - mean;
      out[x] = static_cast<uint16_t>(std::clamp(std::nearbyint(32768.0 + 20000.0 * detail), 1.0, 65535.0));
    }
  }
}

double CatmullRom(double a, double b, double c, double d, double t) {
  const double a3 = (3 * b - a - 3 * c + d) / 2;
  const double a2 = (2 * a - 5 * b + 4 * c - d) / 2;
  const double a1 = (c - a) / 2;
  return a3 * t * t * t + a2 * t * t + a1 * t + b;
}

}  // namespace

uint16_t FloatBicubic(const TImgSingle& plane, double y, double x) {
  const double column = std::floor(x), row = std::floor(y);
  if (column <= 1 || column >= plane.Width - 2 || row <= 1 || row >= plane.Height - 2) return 0;
  const int32_t c = static_cast<int32_t>(column), r = static_cast<int32_t>(row);
  const double tx = x - column, ty = y - row;
  double h[4];
  for (int32_t k = 0; k < 4; ++k) {
    const float* p = plane.Pixels[r - 1 + k];
    h[k] = std::nearbyint(CatmullRom(p[c - 1], p[c], p[c + 1], p[c + 2], tx));
  }
  return static_cast<uint16_t>(std::clamp(std::nearbyint(CatmullRom(h[0], h[1], h[2], h[3], ty)), 0.0, 65535.0));
}

TRect UnionOfPointBoxes(const TAPList& points, int32_t F) {
  if (points.APCount <= 0) return TRect{};
  TRect u = points.APs[1].Box;
  for (int32_t i = 2; i <= points.APCount; ++i) {
    const TRect& b = points.APs[i].Box;
    u = TRect{std::min(u.Left, b.Left), std::min(u.Top, b.Top), std::max(u.Right, b.Right),
              std::max(u.Bottom, b.Bottom)};
  }
  return TRect{u.Left * F, u.Top * F, u.Right * F, u.Bottom * F};
}

TRGBAlignment AlignRGB(TImageStack& stack, const TRect& box, int32_t pointCount) {
  TRGBAlignment result;
  const int32_t W = stack.Width, H = stack.Height;
  TImgSingle red, green, blue;
  if (!stack.IsColour || !StackPlaneValues(stack.R, W, H, red) || !StackPlaneValues(stack.G, W, H, green) ||
      !StackPlaneValues(stack.B, W, H, blue)) {
    result.Status = "They are... among us.";
    return result;
  }
  if (pointCount <= 0) {
    result.Status = "Don't be silly, I need an alignmentpoint please!";
    return result;
  }
  if (pointCount >= kMaxAPs) {
    result.Status = "I.. why do you try to use too many alignment points?";
    return result;
  }
  const int32_t boxWidth = std::max(0, std::min(box.Right, W - 3) - std::max(box.Left, 2) + 1);
  const int32_t boxHeight = std::max(0, std::min(box.Bottom, H - 3) - std::max(box.Top, 2) + 1);
  if (boxWidth < kSmallestBox || boxHeight < kSmallestBox) {
    result.Status = "too small to align: " + std::to_string(boxWidth) + " x " + std::to_string(boxHeight) +
                    " pixels of the " + std::to_string(W) + " x " + std::to_string(H) + " picture to measure over, " +
                    std::to_string(kSmallestBox) + " x " + std::to_string(kSmallestBox) + " needed";
    return result;
  }

  // Red, then blue, is the frame and green the reference; the estimates' status is not consulted.
  TImgWord reference, frame;
  TSquareFrame referenceSquare, frameSquare;
  DetailPicture(green, reference);
  MakeSquare(reference, referenceSquare);
  TImgSingle moved;
  SetImgSingleSize(moved, W, H);
  auto measure = [&](const TImgSingle& plane) {
    TShiftResult total{0, 0, kShiftFound};
    TShiftResult previous{0, 0, kShiftFound}, last{0, 0, kShiftFound};
    for (int32_t round = 0; round < kRefinements; ++round) {
      if (round == 0) {
        DetailPicture(plane, frame);
      } else {
        for (int32_t i = 0; i < H; ++i) {
          for (int32_t j = 0; j < W; ++j) moved.Pixels[i][j] = FloatBicubic(plane, i + total.Y, j + total.X);
        }
        DetailPicture(moved, frame);
      }
      MakeSquare(frame, frameSquare);
      const TShiftInputs in{box, &frameSquare, &referenceSquare, &frame, &reference, W, H};
      const TShiftResult step = EstimateShift(in, true, kSearchRadius);
      total.X += step.X;
      total.Y += step.Y;
      if (round > 0) previous = last, last = step;  // the first step is the coarse offset, no series
      if (std::fabs(step.X) < kSettled && std::fabs(step.Y) < kSettled) break;
    }
    total.X += GeometricTail(previous.X, last.X);
    total.Y += GeometricTail(previous.Y, last.Y);
    return total;
  };
  const TShiftResult r = measure(red);
  const TShiftResult b = measure(blue);
  result.RedX = r.X;
  result.RedY = r.Y;
  result.BlueX = b.X;
  result.BlueY = b.Y;

  // Green's content at (j, i) lies in red at (j + RedX, i + RedY): sample red there.
  for (int32_t i = 0; i < H; ++i) {
    TAccumCell* outR = stack.R[i];
    TAccumCell* outG = stack.G[i];
    TAccumCell* outB = stack.B[i];
    const float* g = green.Pixels[i];
    for (int32_t j = 0; j < W; ++j) {
      outR[j] = TAccumCell{static_cast<float>(FloatBicubic(red, i + r.Y, j + r.X)), 1.0f};
      outG[j] = TAccumCell{g[j], 1.0f};
      outB[j] = TAccumCell{static_cast<float>(FloatBicubic(blue, i + b.Y, j + b.X)), 1.0f};
    }
  }
  stack.Mono.Fill(TAccumCell{});
  result.Done = true;
  return result;
}

void StackFromPicture(const TImgWordRGB& picture, TImageStack& stack) {
  AllocateStack(stack, picture.Width, picture.Height, 0, 0, kColorRGB);
  for (int32_t y = 0; y < picture.Height; ++y) {
    for (int32_t x = 0; x < picture.Width; ++x) {
      stack.R[y][x] = TAccumCell{static_cast<float>(picture.R.Pixels[y][x]), 1.0f};
      stack.G[y][x] = TAccumCell{static_cast<float>(picture.G.Pixels[y][x]), 1.0f};
      stack.B[y][x] = TAccumCell{static_cast<float>(picture.B.Pixels[y][x]), 1.0f};
    }
  }
}

std::string RGBAlignedName(const std::string& file) {
  const std::size_t slash = file.find_last_of('/');
  const std::size_t dot = file.find_last_of('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? file.substr(0, dot) : file) + "_RGBaligned.png";
}

TRGBAlignment AlignRGBImageFile(const std::string& file, const TRect& box, int32_t pointCount, std::string& written) {
  written.clear();
  TStillImage still;
  std::string reason;
  if (!LoadStillImage(file, still, reason)) throw TCorvaneError(file + ": " + reason);
  TImgWordRGB picture;
  TImageStack stack;
  if (StillImageToRGB(still, picture)) {
    StackFromPicture(picture, stack);
  }
  const TRGBAlignment result = AlignRGB(stack, box, pointCount);
  if (!result.Done) return result;
  // Every cell has weight 1 now: its sum is the value.
  for (int32_t y = 0; y < picture.Height; ++y) {
    for (int32_t x = 0; x < picture.Width; ++x) {
      picture.R.Pixels[y][x] = static_cast<uint16_t>(std::clamp(std::nearbyint(stack.R[y][x].Sum), 0.0f, 65535.0f));
      picture.G.Pixels[y][x] = static_cast<uint16_t>(std::clamp(std::nearbyint(stack.G[y][x].Sum), 0.0f, 65535.0f));
      picture.B.Pixels[y][x] = static_cast<uint16_t>(std::clamp(std::nearbyint(stack.B[y][x].Sum), 0.0f, 65535.0f));
    }
  }
  written = RGBAlignedName(file);
  SaveImgWordRGB(picture, written);
  return result;
}
