// SPDX-License-Identifier: GPL-3.0-or-later
// What the frame view writes: the frame a track-bar position shows, the labels of its brightness,
// zoom and scaling controls, and the information overlay over the picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/FrameInformation.h"
#include "frameview/FrameViewImage.h"
#include "frameview/PenDrawing.h"

// The view's own state.
struct TFrameViewState {
  bool SortedView = false;    // show the frames in quality order …
  bool AnalysisDone = false;  // … which takes effect only after an analysis, as the driver says
  TZoom Zoom;
  int32_t DisplayShift = 8;  // display value = min(255, sample >> DisplayShift)
};

bool SortedViewEffective(const TFrameViewState& view, const TFrames& frames);
// The frame a track-bar position shows: SortedFrames[position] in quality order, else position.
int32_t DisplayedFrame(const TFrameViewState& view, const TFrames& frames, int32_t position);

// The brightness spin edit udShrShow (0 … 8) as the shift it sets.
int32_t DisplayShiftOf(int32_t shrShow);
// lblShrShow: 256 / 2^DisplayShift, "8x".
std::string ShrShowText(int32_t displayShift);
// lblZoom: "50%".
std::string ZoomText(TZoom zoom);
// lblValuesScaling: "Range 12 bit", with "(A)" while the scaling is automatic.
std::string ValuesScalingText(int32_t scalingShift, bool autoScale);

// A number as "0.0" formats it: one decimal, "." whatever the locale, no "-0.0".
std::string FormatOneDecimal(double value);

// What the information overlay tells besides the frame's record.
struct TInfoOverlayInput {
  int32_t Frame = 0;
  int32_t Position = 0;      // of the frame track bar
  int32_t TrackMaximum = 0;  // the track bar's last position
  TFrameImageSource Source;
  bool Avi = false;  // an AVI recording, read through Video for Windows or the own reader
  bool Vfw = false;
  std::string CodecName;
  // Without buffering, the edge estimator and transparency recovery rate a frame anew on every
  // render, so a rank among the analysed qualities would mislead: the overlay then shows recording order.
  int32_t BufferingMode = kBuffering;
  bool EdgeQuality = false;
  bool TransparencyRecovery = false;
};

// The size panel's colour: money green for an enabled frame, maroon for a disabled one.
TRgb SizePanelColour(const TFrames& frames, int32_t frame);

struct TInfoOverlay {
  TRgb Background = kBlack;  // maroon for a disabled frame
  std::vector<TTextItem> Items;
};

// The texts of "Details". In quality order they rank the frame between the best quality and the
// lowest positive one; when those do not span a range the graph clears the analysis, and the texts
// are those of recording order.
TInfoOverlay InformationOverlay(const TFrameViewState& view, const TFrames& frames,
                                const TInfoOverlayInput& input);
