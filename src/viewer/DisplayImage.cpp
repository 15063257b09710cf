// SPDX-License-Identifier: GPL-3.0-or-later
// Rendering the frame view's work image.
#include "viewer/DisplayImage.h"

#include <algorithm>

namespace {

// The sample is promoted to int before the shift, so the cap sees the full value: with shift 4,
// 4096 becomes 256 and shows as 255 instead of wrapping to 0.
inline uint8_t Map(uint16_t sample, int32_t shift) { return static_cast<uint8_t>(std::min(255, sample >> shift)); }

inline void DarkRed(uint8_t* p) {
  p[0] = 150;
  p[1] = 0;
  p[2] = 0;
}

// Channel (0 red, 1 green, 2 blue) of a Bayer site at frame parities (xOdd, yOdd).
int32_t BayerChannel(int32_t pattern, bool xOdd, bool yOdd) {
  bool redX = false, redY = false;  // parities of the red site; blue is at the opposite parities
  switch (pattern) {
    case 8: redX = false, redY = false; break;  // RGGB
    case 9: redX = true, redY = false; break;   // GRBG
    case 10: redX = false, redY = true; break;  // GBRG
    default: redX = true, redY = true; break;   // BGGR
  }
  // With pattern 8 red sits at even x and even y: site (0, 0) gives 0, (1, 1) gives 2, and the two
  // sites with one odd parity give 1.
  if (xOdd == redX && yOdd == redY) return 0;
  if (xOdd != redX && yOdd != redY) return 2;
  return 1;
}

}  // namespace

void RenderWorkImage(const TImgWord* crop, const TImgWordRGB* frame, const TDisplaySettings& s,
                     TDisplayImage& image) {
  // The image is at least as large as the output window in both directions, which keeps the Pixel
  // calls below in range.
  image.Width = std::max(250, s.OutputWidth);
  image.Height = std::max(250, s.OutputHeight);
  image.Rgb.assign(static_cast<std::size_t>(image.Width) * image.Height * 3, 128);
  const int32_t shift = s.DisplayShift;
  if (s.ColourMode == 1) {
    if (!frame) return;
    for (int32_t y = 0; y < s.OutputHeight; ++y) {
      for (int32_t x = 0; x < s.OutputWidth; ++x) {
        uint8_t* p = image.Pixel(x, y);
        const int32_t fx = s.OriginX + x, fy = s.OriginY + y;
        if (fx < 0 || fy < 0 || fx >= frame->Width || fy >= frame->Height) {
          DarkRed(p);
          continue;
        }
        p[0] = Map(frame->R.Pixels[fy][fx], shift);
        p[1] = Map(frame->G.Pixels[fy][fx], shift);
        p[2] = Map(frame->B.Pixels[fy][fx], shift);
      }
    }
    return;
  }
  if (!crop) return;
  // A crop smaller than the output window leaves the rest of the window gray.
  const int32_t w = std::min(s.OutputWidth, crop->Width), h = std::min(s.OutputHeight, crop->Height);
  const bool bayer = s.ColourMode >= 8 && s.ColourMode <= 11;
  for (int32_t y = 0; y < h; ++y) {
    const uint16_t* row = crop->Pixels[y];
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = image.Pixel(x, y);
      // The raw sample is tested before the shift: a sample of 5 with shift 8 shows black, not
      // dark red.
      if (row[x] == 0) {
        DarkRed(p);
        continue;
      }
      const uint8_t v = Map(row[x], shift);
      if (!bayer) {
        p[0] = p[1] = p[2] = v;
        continue;
      }
      // Nearest-neighbour mosaic preview: the site's channel, spread to the left and upper neighbours.
      p[0] = p[1] = p[2] = 0;
      const int32_t fx = s.OriginX + x, fy = s.OriginY + y;
      const int32_t channel = BayerChannel(s.ColourMode, fx % 2 != 0, fy % 2 != 0);
      p[channel] = v;
      // Spreading goes left and up because those pixels are already drawn; pixels to the right or
      // below would be reset when the loop reaches them.
      if (x >= 1) image.Pixel(x - 1, y)[channel] = v;
      // Every row has a green site at each second pixel, so its left neighbour is enough for
      // green. Red and blue occur once per 2 × 2 block and must fill the row above too.
      if (channel != 1 && y > 0) {
        image.Pixel(x, y - 1)[channel] = v;
        if (x >= 1) image.Pixel(x - 1, y - 1)[channel] = v;
      }
    }
  }
}
