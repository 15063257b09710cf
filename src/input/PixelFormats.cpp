// SPDX-License-Identifier: GPL-3.0-or-later
// Scaling rules shared by the readers.
#include "input/PixelFormats.h"

#include <algorithm>
#include <cmath>

// Picks scale factors and shifts for deep samples, judges from pixel statistics whether a frame
// has colour or is a Bayer mosaic, and decides the YUV range. The functions keep no state of their
// own; range detection works on the caller's TYuvState, with samples noted between Begin and End.
// The SER factors keep the peak within 16 bits: 4095 * 16 = 65520 and 255 * 256 = 65280.
int32_t SerAutoFactorForPeak(uint32_t peak) {
  if (peak > 4095) return 1;
  if (peak > 255) return 16;
  return 256;
}

int32_t ShiftForFactor(int32_t factor) {
  // Keeps zero and negative factors away from the logarithm; 16 gives 4 and 256 gives 8.
  if (factor <= 1) return 0;
  return static_cast<int32_t>(std::nearbyint(std::log2(static_cast<double>(factor))));
}

#include <cstdlib>

#include "input/ImageBuffers.h"

double ColorDifferenceRatio(const TImgWordRGB& rgb) {
  const int blocksX = rgb.Width / 4;
  const int blocksY = rgb.Height / 4;
  double difference = 0;
  double level = 0;
  for (int by = 0; by < blocksY; ++by) {
    for (int bx = 0; bx < blocksX; ++bx) {
      // Summing 16 pixels before comparing the planes lets pixel noise largely cancel. The ratio
      // runs from 0 for gray to 2 for a single pure primary.
      int64_t sR = 0, sG = 0, sB = 0;
      for (int y = by * 4; y < by * 4 + 4; ++y) {
        const uint16_t* r = rgb.R.Pixels[y] + bx * 4;
        const uint16_t* g = rgb.G.Pixels[y] + bx * 4;
        const uint16_t* b = rgb.B.Pixels[y] + bx * 4;
        for (int x = 0; x < 4; ++x) {
          sR += r[x];
          sG += g[x];
          sB += b[x];
        }
      }
      difference += static_cast<double>(std::llabs(sG - sR) + std::llabs(sG - sB) + std::llabs(sR - sB));
      level += static_cast<double>(sR + sG + sB);
    }
  }
  return level == 0 ? 1.0 : difference / level;
}

int32_t DetectBayerPattern(const TImgWord& gray, double threshold) {
  int64_t count[4] = {0, 0, 0, 0};
  double levelSum[4] = {0, 0, 0, 0};
  double gradientSum[4] = {0, 0, 0, 0};
  for (int y = 0; y < gray.Height; ++y) {
    const uint16_t* row = gray.Pixels[y];
    // Two columns back is the same site of a 2 × 2 mosaic, so the gradient compares samples of one
    // filter colour.
    for (int x = 2; x < gray.Width; ++x) {
      const double v = row[x] / 65535.0;
      const double w = row[x - 2] / 65535.0;
      if (v <= 0.003 || v >= 0.99 || w <= 0.003 || w >= 0.99) continue;
      const int site = 2 * (y & 1) + (x & 1);
      ++count[site];
      levelSum[site] += v;
      gradientSum[site] += std::abs(v - w);
    }
  }
  static const int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  // The two sites with the closest level sums are taken as green.
  int green = 0;
  for (int p = 1; p < 6; ++p) {
    if (std::abs(levelSum[kPairs[p][0]] - levelSum[kPairs[p][1]]) <
        std::abs(levelSum[kPairs[green][0]] - levelSum[kPairs[green][1]])) {
      green = p;
    }
  }
  double largest = levelSum[0], smallest = levelSum[0];
  for (double s : levelSum) {
    largest = std::max(largest, s);
    smallest = std::min(smallest, s);
  }
  const double spread = largest == 0 ? 0 : (largest - smallest) / largest;
  double relative[4];
  for (int s = 0; s < 4; ++s) relative[s] = levelSum[s] == 0 ? gradientSum[s] : gradientSum[s] / levelSum[s];
  int smoothest = 0;
  for (int s = 1; s < 4; ++s) {
    if (relative[s] < relative[smoothest]) smoothest = s;
  }
  int outside[2], n = 0;
  for (int s = 0; s < 4; ++s) {
    if (s != kPairs[green][0] && s != kPairs[green][1]) outside[n++] = s;
  }
  // Of the two remaining sites, the one with the larger relative gradient is taken as blue.
  const int c = relative[outside[1]] > relative[outside[0]] ? outside[1] : outside[0];
  static const int32_t kBlueAt[4] = {11, 10, 9, 8};
  // A clear difference in roughness decides without the threshold: 0.03 / 0.05 = 0.6 returns the
  // pattern with blue at c.
  if (relative[c] > 0 && relative[smoothest] / relative[c] < 0.8) return kBlueAt[c];
  if (!(spread > threshold)) return 0;
  const int a = kPairs[green][0], b = kPairs[green][1];
  // Green must lie on a diagonal, sites 0 and 3 or 1 and 2; other pairs mean monochrome.
  if (a == 0 && b == 3) return c == 1 ? 10 : 9;
  if (a == 1 && b == 2) return c == 0 ? 11 : 8;
  return 0;
}

void BeginYuvRangeDetection(TYuvState& yuv) {
  yuv.Collecting = true;
  // Inverted limits let the first sample set both ends.
  yuv.MinY = yuv.MinU = yuv.MinV = 255;
  yuv.MaxY = yuv.MaxU = yuv.MaxV = 0;
}

void EndYuvRangeDetection(TYuvState& yuv) {
  yuv.Collecting = false;
  // Only Y decides. With no samples noted, 255 and 0 pass both tests and give studio range.
  yuv.StudioRange = yuv.MinY >= 16 && yuv.MaxY <= 235;
}
