// SPDX-License-Identifier: GPL-3.0-or-later
// Lines, outlines and marks drawn with a pen of a given width into a 24-bit picture, and the
// texts a window prints over it: the frame view's overlays and its quality graph draw with these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "frameview/Zoom.h"
#include "viewer/DisplayImage.h"

struct TRgb {
  uint8_t R = 0, G = 0, B = 0;
  bool operator==(const TRgb&) const = default;
};

inline constexpr TRgb kBlack{0, 0, 0};
inline constexpr TRgb kWhite{255, 255, 255};
inline constexpr TRgb kRed{255, 0, 0};
inline constexpr TRgb kDarkRed{150, 0, 0};  // a pixel without data
inline constexpr TRgb kMaroon{128, 0, 0};
inline constexpr TRgb kGreen{0, 128, 0};
inline constexpr TRgb kBlue{0, 0, 255};
inline constexpr TRgb kYellow{255, 255, 0};
inline constexpr TRgb kGray{128, 128, 128};
inline constexpr TRgb kSilver{192, 192, 192};
inline constexpr TRgb kMoneyGreen{192, 220, 192};

// A text a window prints with its own font: the top-left corner of the text in picture pixels,
// the text colour and, when set, the colour of the box behind it (else the picture shows through).
struct TTextItem {
  int32_t X = 0, Y = 0;
  TRgb Colour;
  std::optional<TRgb> Background;
  std::string Text;
  bool operator==(const TTextItem&) const = default;
};

struct TPen {
  TRgb Colour;
  int32_t Width = 1;
};

// Sizes the picture and fills it with one colour.
void FillImage(TDisplayImage& image, int32_t width, int32_t height, TRgb colour);
TRgb PixelAt(const TDisplayImage& image, int32_t x, int32_t y);
// The pixel when it lies inside the picture; nothing otherwise.
void PlotPixel(TDisplayImage& image, int32_t x, int32_t y, TRgb colour);

// A straight line from (x0, y0) to (x1, y1), both ends included, clipped to the picture. Every pixel
// of the line is a square of Width pixels, from (Width − 1) / 2 before it to Width / 2 after it.
void DrawLine(TDisplayImage& image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const TPen& pen);
// The shapes below take output-window coordinates and pass each end of each line through
// zoom.ToScreen; the pen's width stays in display pixels.
// The four edges of a rectangle with inclusive corners.
void DrawOutline(TDisplayImage& image, const TRect& box, const TPen& pen, TZoom zoom = {});
// Two diagonals through (cx, cy), each reaching a pixels out.
void DrawXMark(TDisplayImage& image, int32_t cx, int32_t cy, int32_t a, const TPen& pen, TZoom zoom = {});
// A horizontal and a vertical line through (cx, cy), each reaching a pixels out.
void DrawPlusMark(TDisplayImage& image, int32_t cx, int32_t cy, int32_t a, const TPen& pen, TZoom zoom = {});
