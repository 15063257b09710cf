// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's labels and information overlay.
#include "frameview/FrameViewTexts.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "frameview/QualityGraph.h"
#include "input/TinyAvi.h"

// An empty ranking turns the sorted view off, so callers may take a true result as proof that
// SortedFrames has a first entry.
bool SortedViewEffective(const TFrameViewState& view, const TFrames& frames) {
  return view.SortedView && view.AnalysisDone && !frames.SortedFrames.empty();
}

int32_t DisplayedFrame(const TFrameViewState& view, const TFrames& frames, int32_t position) {
  // A position beyond the ranking comes back unchanged and may therefore be no valid frame;
  // InformationOverlay checks its frame number against the records again.
  if (!SortedViewEffective(view, frames) || position < 0 ||
      position >= static_cast<int32_t>(frames.SortedFrames.size())) {
    return position;
  }
  return frames.SortedFrames[position];
}

int32_t DisplayShiftOf(int32_t shrShow) {
  // The scale is reversed: a higher spin value means a smaller shift and a brighter picture. A
  // value of 5 gives shift 3, which ShrShowText writes as "32x".
  return 8 - std::clamp(shrShow, 0, 8);
}

std::string ShrShowText(int32_t displayShift) {
  return std::to_string(256 >> std::clamp(displayShift, 0, 8)) + "x";
}

std::string ZoomText(TZoom zoom) {
  return std::to_string(zoom.Tenths * 10) + "%";
}

std::string ValuesScalingText(int32_t scalingShift, bool autoScale) {
  return "Range " + std::to_string(16 - scalingShift) + " bit" + (autoScale ? "(A)" : "");
}

std::string FormatOneDecimal(double value) {
  if (!std::isfinite(value)) return "0.0";
  // Fixed notation of the largest double needs 309 digits before the point, so 400 characters hold
  // any finite value with its sign and decimal.
  char text[400];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
  if (ec != std::errc()) return "0.0";
  std::string result(text, end);
  // A small negative such as −0.04 rounds to "-0.0", which loses its sign here.
  if (result == "-0.0") result = "0.0";
  return result;
}

namespace {

bool FrameEnabled(const TFrames& frames, int32_t frame) {
  // A frame without an entry counts as enabled. The range tests must come first, since they guard
  // the index.
  return frame < 0 || frame >= static_cast<int32_t>(frames.FrameEnabled.size()) || frames.FrameEnabled[frame];
}

}  // namespace

TRgb SizePanelColour(const TFrames& frames, int32_t frame) {
  return FrameEnabled(frames, frame) ? kMoneyGreen : kMaroon;
}

TInfoOverlay InformationOverlay(const TFrameViewState& view, const TFrames& frames,
                                const TInfoOverlayInput& in) {
  TInfoOverlay overlay;
  const int32_t f = in.Frame;
  const bool known = f >= 0 && f < static_cast<int32_t>(frames.FrameInformation.size());
  const bool enabled =
      f >= 0 && f < static_cast<int32_t>(frames.FrameEnabled.size()) ? frames.FrameEnabled[f] : true;
  overlay.Background = enabled ? kBlack : kMaroon;
  const auto add = [&](int32_t y, TRgb colour, std::string text) {
    // Each item copies the overlay's background, so that colour has to be set before the first
    // add.
    overlay.Items.push_back(TTextItem{4, y, colour, overlay.Background, std::move(text)});
  };

  std::string mode = ModeText(in.Source);
  if (in.Avi) mode += " (" + in.CodecName + (in.Vfw ? ", vfw)" : ", ai)");
  const bool fullRangeYuv =
      in.Source.ColourMode == kColorRGB && in.Source.YuvCodec && !in.Source.YuvStudioRange;
  add(2, fullRangeYuv ? kRed : kSilver, std::move(mode));

  const double meanBright = known ? frames.FrameInformation[f].MeanBright : 0;
  const double quality = known ? frames.FrameInformation[f].Quality : 0;
  add(44, kSilver, "brightness: " + FormatOneDecimal(meanBright));

  // These qualities belong to the current render, not to the ranking, so they must not be placed
  // between its best and worst.
  const bool renderedQuality =
      in.BufferingMode == kBufferingNone && (in.EdgeQuality || in.TransparencyRecovery);
  const TQualityRange range = QualityRangeOf(frames);
  // The Spans test also protects the division by Best − Worst further down.
  if (!SortedViewEffective(view, frames) || renderedQuality || !range.Spans()) {
    add(16, kSilver, "frame # " + std::to_string(f + 1) + "/" + std::to_string(in.TrackMaximum + 1));
    add(30, kSilver, "quality:" + FormatOneDecimal(quality));
    return overlay;
  }
  // One frame is both the first and the last of the ranking: it stands at 0 %.
  const double along = in.TrackMaximum > 0 ? static_cast<double>(in.Position) / in.TrackMaximum * 100 : 0;
  // Position counts from 0, so 25 with a maximum of 100 reads "frame % 25.0 (26/101)", followed by
  // the frame's own number in the recording.
  add(16, kSilver,
      "frame % " + FormatOneDecimal(along) + " (" + std::to_string(in.Position + 1) + "/" +
          std::to_string(in.TrackMaximum + 1) + ")" + " #" + std::to_string(f + 1));
  // With a range of 20 to 80, a quality of 35 gives 15 × 100 / 60, written "quality % 25.0
  // (35.0)". A quality below the lowest positive one comes out negative.
  add(30, kSilver,
      "quality % " + FormatOneDecimal((quality - range.Worst) * 100 / (range.Best - range.Worst)) + "  (" +
          FormatOneDecimal(quality) + ")");
  return overlay;
}
