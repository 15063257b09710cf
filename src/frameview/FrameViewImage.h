// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's picture of one frame: the output window cut from the frame by its centre and
// the crop offset, mapped to 8 bits by colour mode, and zoomed into the display image; with the
// zoom's conversions between output-window and display pixels.
#pragma once

#include <cstdint>
#include <string>

#include "analysis/FrameInformation.h"
#include "frameview/Zoom.h"
#include "viewer/DisplayImage.h"

// The output window's top-left corner in frame coordinates: floor(centre + 0.5) + offset − size / 2.
int32_t OutputWindowOrigin(double centre, int32_t cropOffset, int32_t outputSize);

// What the view needs to draw a frame's output window.
struct TFrameImageSource {
  int32_t ColourMode = 0;              // 0 gray, 1 RGB, 8 … 11 Bayer
  int32_t PlaneCount = 1;              // of the recording; RGB needs 3
  const TImgWordRGB* Frame = nullptr;  // the whole corrected RGB frame (mode 1), null when unread
  bool YuvCodec = false;               // the AVI's codec is a YUV one …
  bool YuvStudioRange = true;          // … whose values span 16 … 235
};

// The text that names the colour mode in the information overlay.
std::string ModeText(const TFrameImageSource& source);

// The work image (at least 250 × 250, gray, the output window at its top-left) of frame `frame`,
// from its crop Img (gray and Bayer) or source.Frame (RGB).
void RenderFrameWorkImage(const TFrames& frames, int32_t frame, const TFrameImageSource& source,
                          int32_t displayShift, TDisplayImage& work);

// floor(OutputWidth × Zoom) × floor(OutputHeight × Zoom).
int32_t DisplaySize(int32_t outputSize, TZoom zoom);

// The output window of the work image zoomed into the display image, nearest neighbour: display pixel
// X shows the output pixel v with ToScreen(v) ≤ X < ToScreen(v + 1), so an overlay drawn at ToScreen(v)
// lands on v's first display pixel. Only the output window is shown, not the gray beyond it that a
// window narrower than 250 pixels leaves in the work image: that gray would squeeze the picture
// away from the overlays.
void ScaleToDisplay(const TDisplayImage& work, int32_t outputWidth, int32_t outputHeight, TZoom zoom,
                    TDisplayImage& display);
