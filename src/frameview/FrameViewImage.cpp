// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's work image by colour mode and its zoom into the display image.
#include "frameview/FrameViewImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "input/TinyAvi.h"

namespace {

// The output pixel a display pixel shows: the last v with ToScreen(v) ≤ X.
int32_t SourceOf(int32_t displayPixel, int32_t tenths) {
  // ToScreen(v) is floor(v × tenths / 10), so the last v with v × tenths ≤ 10X + 9 is the one
  // wanted. At 50 % (tenths 5) X = 3 gives 39 / 5 = 7, and ToScreen(7) = 3 while ToScreen(8) = 4.
  // The divisor must be positive.
  return (10 * displayPixel + 9) / tenths;
}

}  // namespace

int32_t OutputWindowOrigin(double centre, int32_t cropOffset, int32_t outputSize) {
  // Adding 0.5 before floor rounds halves upwards for negative centres too. A centre of 100.5 with
  // offset 0 and size 50 gives 101 − 25 = 76.
  return static_cast<int32_t>(std::floor(centre + 0.5)) + cropOffset - outputSize / 2;
}

std::string ModeText(const TFrameImageSource& source) {
  switch (source.ColourMode) {
    case kColorMono:
      return "gray";
    case kColorRGB:
      if (source.PlaneCount < 3)
        return "The file does not have enough channels! Please select a different Color format.";
      if (!source.YuvCodec) return "rgb";
      // The asterisk marks values that are not studio range; InformationOverlay prints the same
      // case in red.
      return source.YuvStudioRange ? "yuv" : "yuv *";
    case kColorRGGB:
      return "bayer rggb";
    case kColorGRBG:
      return "bayer grbg";
    case kColorGBRG:
      return "bayer gbrg";
    case kColorBGGR:
      return "bayer bggr";
    default:
      return "";
  }
}

void RenderFrameWorkImage(const TFrames& frames, int32_t frame, const TFrameImageSource& source,
                          int32_t displayShift, TDisplayImage& work) {
  TDisplaySettings settings;
  settings.OutputWidth = frames.OutputWidth;
  settings.OutputHeight = frames.OutputHeight;
  settings.DisplayShift = std::clamp(displayShift, 0, 8);
  settings.ColourMode = source.ColourMode;
  const TImgWord* crop = nullptr;
  const TImgWordRGB* colour = source.PlaneCount >= 3 ? source.Frame : nullptr;
  // An index outside the records leaves crop null and the origin at its default, so a stale frame
  // number never indexes the vector.
  if (frame >= 0 && frame < static_cast<int32_t>(frames.FrameInformation.size())) {
    const TFrameInformation& r = frames.FrameInformation[frame];
    settings.OriginX = OutputWindowOrigin(r.CentreX, frames.CropOffsetX, frames.OutputWidth);
    settings.OriginY = OutputWindowOrigin(r.CentreY, frames.CropOffsetY, frames.OutputHeight);
    if (!r.Img.Pixels.Empty()) crop = &r.Img;
  }
  RenderWorkImage(crop, colour, settings, work);
}

int32_t DisplaySize(int32_t outputSize, TZoom zoom) {
  return std::max(0, zoom.ToScreen(outputSize));
}

void ScaleToDisplay(const TDisplayImage& work, int32_t outputWidth, int32_t outputHeight, TZoom zoom,
                    TDisplayImage& display) {
  // Clamping to the work image keeps every source column and row readable. It happens before
  // zooming, so a 200-pixel window in a 250-pixel work image gives 100 display pixels at 50 %.
  const int32_t shownWidth = std::clamp(outputWidth, 0, work.Width);
  const int32_t shownHeight = std::clamp(outputHeight, 0, work.Height);
  const int32_t t = zoom.Valid().Tenths;
  display.Width = DisplaySize(shownWidth, zoom);
  display.Height = DisplaySize(shownHeight, zoom);
  display.Rgb.resize(static_cast<std::size_t>(display.Width) * display.Height * 3);
  const std::size_t displayRow = static_cast<std::size_t>(display.Width) * 3;
  std::vector<int32_t> columns(display.Width);
  // Byte offsets of the source columns, computed once because they are the same for every row. At
  // 200 % they run 0, 0, 3, 3, 6, 6.
  for (int32_t X = 0; X < display.Width; ++X) columns[X] = SourceOf(X, t) * 3;
  // No source row is −1, so the first row is always built from the work image and the copy below
  // never reaches before the buffer.
  int32_t previous = -1;
  for (int32_t Y = 0; Y < display.Height; ++Y) {
    uint8_t* out = display.Rgb.data() + Y * displayRow;
    const int32_t source = SourceOf(Y, t);
    if (source == previous) {
      std::memcpy(out, out - displayRow, displayRow);
      continue;
    }
    previous = source;
    // Source rows are stepped by the full work width, which can exceed the width shown.
    const uint8_t* in = work.Rgb.data() + static_cast<std::size_t>(source) * work.Width * 3;
    // At 100 % each display column is its own source column, so one copy of displayRow bytes
    // replaces the pixel loop.
    if (t == 10) {
      std::memcpy(out, in, displayRow);
      continue;
    }
    for (int32_t X = 0; X < display.Width; ++X) {
      const uint8_t* p = in + columns[X];
      out[3 * X] = p[0];
      out[3 * X + 1] = p[1];
      out[3 * X + 2] = p[2];
    }
  }
}
