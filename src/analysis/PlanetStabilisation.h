// SPDX-License-Identifier: GPL-3.0-or-later
// Planet stabilisation: histogram figures and brightness centre of a frame, and cutting its crop.
#pragma once

#include <cstdint>
#include <functional>

#include <vector>

#include "analysis/FrameInformation.h"
#include "analysis/QualityEstimation.h"
#include "input/ImageBuffers.h"

// What the histogram measurement finds in one frame (levels on the 8-bit scale, value div 256).
struct THistogramFigures {
  bool BlackFrame = true;
  double MaxLevel = 0;
  double PeakLevel = 0;
  double BackgroundLevel = 0;
  double MeanBright = 0;  // 16-bit scale
  double CentreX = 0;     // frame pixels
  double CentreY = 0;
  // Frame pixels (16 per binned pixel) of the inner binned pixels above the threshold: 0 when no
  // disc was found there and the centre fell back to (1.5, 1.5).
  int64_t DiscArea = 0;
  // What the object covers, whatever the threshold: frame pixels of the binned pixels above the
  // object cut (the darkest twentieth's level plus a quarter of the range up to the brightest
  // thousandth's, at least 5 levels), and which edges of the inner binned frame such pixels line
  // for a tenth or more of their length (kEdgeLeft | kEdgeTop | …). A disc on the sky covers a
  // small part and touches at most two edges; the Moon filling the frame covers most and three or four.
  int64_t ObjectArea = 0;
  uint32_t EdgesTouched = 0;
  uint64_t LowLevelPixels = 0;  // frame pixels at levels 1 … 10
};
inline constexpr uint32_t kEdgeLeft = 1, kEdgeTop = 2, kEdgeRight = 4, kEdgeBottom = 8;

struct TMeasureSettings {
  int32_t Threshold = 20;         // CogThreshold, used when Dynamic is off
  bool Dynamic = true;            // threshold from the histogram of each frame
  bool PlanetMode = true;         // BackgroundLevel is measured in planet mode only
  int32_t NormalizeOutliers = 1;  // brightest binned pixels PeakLevel ignores
};

// Bins the frame 4 × 4 into binned (rounded block means) and measures the histograms and the
// centre of gravity of the binned pixels above the threshold.
THistogramFigures MeasureCentreOf(const TImgWord& frame, const TMeasureSettings& settings, TImgWord& binned);
// The same from stored 8-bit samples, without widening them first: the same figures and binned
// frame as the widened frame gives.
THistogramFigures MeasureCentreOf(const TByteFrame& frame, const TMeasureSettings& settings,
                                  TImgWord& binned);

// Whether the object the measurement found fills a width × height frame, as the Moon or the Sun
// close up does: it lines three or four edges, or covers half the frame. Planet stabilisation
// cannot hold such an object still; surface stabilisation can.
bool FillsFrame(int64_t objectArea, uint32_t edgesTouched, int32_t width, int32_t height);

// What the centres of a recording's frames say about its planet stabilisation.
struct TDiscCheck {
  std::vector<int32_t> NoDisc;  // frames (from 0) with nothing above the threshold
  std::vector<int32_t> Jumps;   // frames whose centre lies more than JumpLimit from their neighbours'
  double JumpLimit = 0;         // pixels
  int32_t Measured = 0;         // frames whose centre is a measured centre of gravity
  int32_t Filling = 0;          // of those, frames whose object fills the frame
  bool FillsFrame() const { return Filling * 2 > Measured; }
};
// Over the enabled frames whose centre is their centre of gravity. A centre jumps when it lies
// farther than the limit from the median of its (up to) four measured neighbours on either side:
// the limit is 16 pixels or a sixth of the disc's median diameter, whichever is larger; seeing
// moves a disc by a few pixels from frame to frame, a threshold that cuts the disc in the wrong
// place by tens.
TDiscCheck CheckDiscCentres(const TFrames& frames, int32_t width, int32_t height);

// Rounds to the nearest integer, ties to even.
int32_t RoundHalfEven(double value);

// Brightness normalisation of a crop: the background to 0, the peak level to about 83 % of full scale.
struct TCropNormalisation {
  bool Enabled = false;
  double BackgroundLevel = 0;
  double PeakLevel = 0;
};

// Cuts the width × height crop centred on (cx, cy) of the frame into crop: frame value + 1
// (at most 65535) where the crop lies on the frame, 0 where it does not; then the optional
// brightness normalisation. Exposure and Temperature come from the frame.
void CutCropFrom(const TImgWord& frame, int32_t cx, int32_t cy, int32_t width, int32_t height,
                 const TCropNormalisation& normalisation, TImgWord& crop);
// The same from stored 8-bit samples; such frames carry no exposure or temperature.
void CutCropFrom(const TByteFrame& frame, int32_t cx, int32_t cy, int32_t width, int32_t height,
                 const TCropNormalisation& normalisation, TImgWord& crop);
// The same without normalisation, the samples read a band of bandRows rows at a time by
// readRows(first, count), which gives the band as a frame of FirstRow first (clipped to the frame):
// a band is cut while it is still in the processor's cache, which a whole large frame is not.
// pastCaches: the crop is written past the caches, for a crop that would leave them before it
// is read; the pixels are the same.
void CutCropFromBands(int32_t cx, int32_t cy, int32_t width, int32_t height, int32_t bandRows,
                      bool pastCaches,
                      const std::function<TByteFrame(int32_t first, int32_t count)>& readRows,
                      TImgWord& crop);
// Where such a crop (without normalisation) lies in the frame, for reading it uncut.
TByteCrop UncutCropOf(const TByteFrame& frame, int32_t cx, int32_t cy, int32_t width, int32_t height);
TWordCrop UncutCropOf(const TImgWord& frame, int32_t cx, int32_t cy, int32_t width, int32_t height);
