// SPDX-License-Identifier: GPL-3.0-or-later
// Bresenham lines with square pens, clipped to the picture.
#include "frameview/PenDrawing.h"

#include <cmath>
#include <cstdlib>

void FillImage(TDisplayImage& image, int32_t width, int32_t height, TRgb colour) {
  // Negative sizes become 0, which leaves an empty picture instead of a huge buffer after the cast
  // to size_t.
  image.Width = width > 0 ? width : 0;
  image.Height = height > 0 ? height : 0;
  image.Rgb.resize(static_cast<std::size_t>(image.Width) * image.Height * 3);
  for (std::size_t i = 0; i < image.Rgb.size(); i += 3) {
    image.Rgb[i] = colour.R;
    image.Rgb[i + 1] = colour.G;
    image.Rgb[i + 2] = colour.B;
  }
}

TRgb PixelAt(const TDisplayImage& image, int32_t x, int32_t y) {
  // The caller must pass a point inside the picture: unlike PlotPixel, this reads without a bounds
  // test.
  const std::size_t i = (static_cast<std::size_t>(y) * image.Width + x) * 3;
  return TRgb{image.Rgb[i], image.Rgb[i + 1], image.Rgb[i + 2]};
}

void PlotPixel(TDisplayImage& image, int32_t x, int32_t y, TRgb colour) {
  // Stamp relies on this test, as a wide pen near the border reaches pixels outside the picture.
  if (x < 0 || y < 0 || x >= image.Width || y >= image.Height) return;
  uint8_t* p = image.Pixel(x, y);
  p[0] = colour.R;
  p[1] = colour.G;
  p[2] = colour.B;
}

namespace {

void Stamp(TDisplayImage& image, int32_t x, int32_t y, const TPen& pen) {
  // Integer division puts the extra pixel of an even pen after the point: width 2 covers 0 to +1,
  // width 3 covers −1 to +1.
  const int32_t before = (pen.Width - 1) / 2, after = pen.Width / 2;
  for (int32_t dy = -before; dy <= after; ++dy) {
    for (int32_t dx = -before; dx <= after; ++dx) PlotPixel(image, x + dx, y + dy, pen.Colour);
  }
}

// Cuts a line whose ends lie far outside the picture down to the part that can touch it, so that a
// graph point mapped a million pixels below costs no million steps. False when nothing is left.
bool ClipToPicture(const TDisplayImage& image, int32_t margin, int32_t& x0, int32_t& y0, int32_t& x1,
                   int32_t& y1) {
  const double left = -margin, top = -margin;
  // The picture is widened by the margin on all sides, so a line running just outside it still
  // leaves the part of its pen that reaches in.
  const double right = image.Width - 1.0 + margin, bottom = image.Height - 1.0 + margin;
  const auto inside = [&](int32_t x, int32_t y) {
    return x >= left && x <= right && y >= top && y <= bottom;
  };
  // Lines wholly inside keep their exact ends and skip the rounding below.
  if (inside(x0, y0) && inside(x1, y1)) return true;
  // Doubles keep the difference of two far-apart int32 ends from overflowing.
  const double dx = static_cast<double>(x1) - x0, dy = static_cast<double>(y1) - y0;
  double t0 = 0, t1 = 1;
  // Liang-Barsky: each edge narrows the part of the line that lies on its inner side.
  const double p[4] = {-dx, dx, -dy, dy};
  // A point at parameter t is inside edge i when t × p[i] ≤ q[i]. Negative p means the line enters
  // across that edge and raises t0; positive p means it leaves and lowers t1.
  const double q[4] = {x0 - left, right - x0, y0 - top, bottom - y0};
  for (int i = 0; i < 4; ++i) {
    // The line runs parallel to this edge, so it is either wholly outside, with q negative, or not
    // limited by it.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    // A level line from x = −100 to 100 with left = −1 has p = −200 and q = −99, so t is 0.495 and
    // the line starts at x = −1.
    const double t = q[i] / p[i];
    if (p[i] < 0) {
      if (t > t1) return false;
      if (t > t0) t0 = t;
    } else {
      if (t < t0) return false;
      if (t < t1) t1 = t;
    }
  }
  // Both new ends are measured from the original start, which the next assignments overwrite.
  const double ax = x0, ay = y0;
  x0 = static_cast<int32_t>(std::lround(ax + t0 * dx));
  y0 = static_cast<int32_t>(std::lround(ay + t0 * dy));
  x1 = static_cast<int32_t>(std::lround(ax + t1 * dx));
  y1 = static_cast<int32_t>(std::lround(ay + t1 * dy));
  return true;
}

}  // namespace

void DrawLine(TDisplayImage& image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const TPen& pen) {
  if (!ClipToPicture(image, pen.Width, x0, y0, x1, y1)) return;
  const int32_t dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  // Bresenham's error term, with dy held negative. From (0, 0) to (4, 2) it starts at 4 − 2 = 2
  // and the loop stamps (0, 0), (1, 1), (2, 1), (3, 2), (4, 2).
  int32_t error = dx + dy;
  for (;;) {
    Stamp(image, x0, y0, pen);
    // Testing after the stamp includes the last pixel and draws a line of zero length as one
    // stamp.
    if (x0 == x1 && y0 == y1) return;
    // Both tests use the value from before either step, so x and y can advance together for a
    // diagonal move.
    const int32_t twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      x0 += sx;
    }
    if (twice <= dx) {
      error += dx;
      y0 += sy;
    }
  }
}

namespace {

void ZoomedLine(TDisplayImage& image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const TPen& pen,
                TZoom zoom) {
  // Only the ends are scaled, before rasterising, so a zoomed line stays unbroken and its pen
  // keeps its width.
  DrawLine(image, zoom.ToScreen(x0), zoom.ToScreen(y0), zoom.ToScreen(x1), zoom.ToScreen(y1), pen);
}

}  // namespace

void DrawOutline(TDisplayImage& image, const TRect& box, const TPen& pen, TZoom zoom) {
  ZoomedLine(image, box.Left, box.Top, box.Right, box.Top, pen, zoom);
  ZoomedLine(image, box.Right, box.Top, box.Right, box.Bottom, pen, zoom);
  ZoomedLine(image, box.Right, box.Bottom, box.Left, box.Bottom, pen, zoom);
  ZoomedLine(image, box.Left, box.Bottom, box.Left, box.Top, pen, zoom);
}

void DrawXMark(TDisplayImage& image, int32_t cx, int32_t cy, int32_t a, const TPen& pen, TZoom zoom) {
  // With a = 4 each diagonal runs from −4 to +4 around the centre, nine output pixels with both
  // ends included.
  ZoomedLine(image, cx - a, cy - a, cx + a, cy + a, pen, zoom);
  ZoomedLine(image, cx + a, cy - a, cx - a, cy + a, pen, zoom);
}

void DrawPlusMark(TDisplayImage& image, int32_t cx, int32_t cy, int32_t a, const TPen& pen, TZoom zoom) {
  ZoomedLine(image, cx - a, cy, cx + a, cy, pen, zoom);
  ZoomedLine(image, cx, cy - a, cx, cy + a, pen, zoom);
}
