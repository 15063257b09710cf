// SPDX-License-Identifier: GPL-3.0-or-later
// Drawing the quality graph.
#include "frameview/QualityGraph.h"

#include <algorithm>
#include <cmath>

#include "base/Rounding.h"

namespace {

double QualityOf(const TFrames& frames, int32_t frame) {
  return frame >= 0 && frame < static_cast<int32_t>(frames.FrameInformation.size())
             ? frames.FrameInformation[frame].Quality
             : kQualityNotAnalysed;
}

struct TPlot {
  TDisplayImage& Image;
  int32_t Count;  // points along the width
  int32_t w;
  // The product is formed in 64 bits because width times frame number can exceed int32. Dividing
  // by Count rather than Count − 1 leaves the last point short of the right edge: with w = 264 and
  // Count = 4 the points lie at 0, 66, 132 and 198. Count must not be 0.
  int32_t X(int32_t k) const { return static_cast<int32_t>(static_cast<int64_t>(w) * k / Count); }
};

// A line through the qualities that quality(k) gives for k = 0 … Count − 1. With redTail, the
// excluded frames at the end of the ranking, which fall below the graph, run along its foot in red.
template <typename TQuality>
void DrawPolyline(const TPlot& plot, const TQualityRange& range, TPen pen, TQuality quality,
                  bool redTail = false) {
  const int32_t h = plot.Image.Height - 1;
  bool tail = false;
  int32_t lastX = 0, lastY = 0;
  for (int32_t k = 0; k < plot.Count; ++k) {
    int32_t y = GraphRow(quality(k), range, plot.Image.Height);
    // A row below h means a quality under the range's Worst. The switch is never undone, so from
    // the first such frame the rest of the curve stays red, including the segment leading into it.
    if (redTail && y > h && !tail) {
      tail = true;
      pen = {kRed, 3};
    }
    // Two rows above the bottom, the three-pixel pen covers rows h − 3 to h − 1 and stays wholly
    // visible.
    if (tail) y = h - 2;
    const int32_t x = plot.X(k);
    if (k > 0) DrawLine(plot.Image, lastX, lastY, x, y, pen);
    lastX = x;
    lastY = y;
  }
}

}  // namespace

TQualityRange QualityRangeOf(const TFrames& frames) {
  TQualityRange range;
  range.Worst = frames.LowestPositiveQuality;
  // With no ranked frame Best equals Worst, so Spans() is false and the graph is not plotted.
  range.Best = frames.SortedFrames.empty() ? range.Worst : QualityOf(frames, frames.SortedFrames.front());
  return range;
}

int32_t GraphRow(double quality, const TQualityRange& range, int32_t height) {
  const int32_t h = height - 1;
  // The best quality lands on row 0 and the worst on row h. For height 110 and a range of 20 to
  // 80, quality 50 gives 109 − floor(54.5 + 0.5) = 54. The range must span, or the division is by
  // zero.
  const double row = h - std::floor(h * (quality - range.Worst) / (range.Best - range.Worst) + 0.5);
  // Far off the graph a row only has to stay far off: the lines are clipped to the picture.
  return static_cast<int32_t>(std::clamp(row, -1.0e6, 1.0e6));
}

void DrawQualityGraph(const TFrames& frames, const TQualityGraphView& view, TQualityGraph& graph) {
  FillImage(graph.Bitmap, view.Width, view.Height, kGraphBackground);
  graph.Texts.clear();
  const TQualityRange range = QualityRangeOf(frames);
  graph.ClearAnalysis = !range.Spans();
  const auto text = [&](int32_t x, int32_t y, TRgb colour, const char* words) {
    graph.Texts.push_back(TTextItem{x, y, colour, kGraphBackground, words});
  };
  // Leaving here keeps GraphRow from a zero range and TPlot from a zero Count, since an empty
  // ranking never spans.
  if (graph.ClearAnalysis) {
    text(10, 20, kBlack, "Quality Graph - All frames were rejected");
    text(10, 40, kBlack, "Try cropping the image size more!");
    return;
  }
  TDisplayImage& image = graph.Bitmap;
  const int32_t h = view.Height - 1, w = view.Width - 1;
  for (int32_t i = 0; i <= 4; ++i) {
    // Quarter rows are rounded, not cut off: for h = 109 the lines lie at 0, 27, 54, 82 and 109.
    const auto y = static_cast<int32_t>(RoundHalfEven(i * h / 4.0));
    DrawLine(image, 0, y, w, y, {kGraphGrid, 1});
  }
  for (int32_t i = 0; i <= 4; ++i) {
    const auto x = static_cast<int32_t>(RoundHalfEven(i * w / 4.0));
    DrawLine(image, x, 0, x, h, {kGraphGrid, 3});
  }
  DrawLine(image, 0, h / 2, w, h / 2, {kBlue, 1});

  const auto& sorted = frames.SortedFrames;
  // Both curves use the ranking's length as their number of points, so one track position has the
  // same x on either.
  const TPlot plot{image, static_cast<int32_t>(sorted.size()), w};
  const auto sortedQuality = [&](int32_t k) { return QualityOf(frames, sorted[k]); };
  const auto recordedQuality = [&](int32_t k) { return QualityOf(frames, k); };
  // The track position is held within the points; Count is at least 1 here because the range
  // spans.
  const int32_t barX = plot.X(std::max(0, std::min(view.TrackPosition, plot.Count - 1)));
  // Later lines cover earlier ones, so the curve of the order being viewed is drawn second and the
  // position bar last. Only the ranked curve gets the red tail, as the excluded frames sit
  // together at its end.
  if (!view.SortedOrder) {
    DrawPolyline(plot, range, {kGreen, 1}, sortedQuality);
    DrawPolyline(plot, range, {kGray, 1}, recordedQuality);
    DrawLine(image, barX, 0, barX, h, {kBlack, 3});
  } else {
    DrawPolyline(plot, range, {kSilver, 1}, recordedQuality);
    DrawPolyline(plot, range, {kGreen, 1}, sortedQuality, true);
    DrawLine(image, barX, 0, barX, h, {kGreen, 3});
  }
  text(w - 30, h / 2 - 8, kBlue, "50%");
  text(80, 0, kBlack, "Quality Graph");
}
