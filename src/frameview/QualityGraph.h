// SPDX-License-Identifier: GPL-3.0-or-later
// The quality graph the frame view draws into the main window after an analysis: the frames'
// qualities in quality and in recording order, where the shown frame stands, and which frames
// the ranking excluded.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/FrameInformation.h"
#include "frameview/PenDrawing.h"
#include "viewer/DisplayImage.h"

// The best quality (of SortedFrames[0]) and the lowest positive one the sort found.
struct TQualityRange {
  double Best = 0;
  double Worst = 0;
  bool Spans() const { return Best > Worst; }  // else every frame was rejected
};
TQualityRange QualityRangeOf(const TFrames& frames);

inline constexpr TRgb kGraphBackground{240, 240, 240};
inline constexpr TRgb kGraphGrid{150, 150, 250};

struct TQualityGraphView {
  int32_t Width = 265;  // of the main window's picture
  int32_t Height = 110;
  bool SortedOrder = false;  // the frame view shows the frames in quality order
  int32_t TrackPosition = 0;
};

struct TQualityGraph {
  TDisplayImage Bitmap;
  std::vector<TTextItem> Texts;
  bool ClearAnalysis = false;  // every frame was rejected: the analysis is no use
};

// The row a quality is plotted at: h − floor(h × (q − worst) / (best − worst) + 0.5), h = Height − 1.
int32_t GraphRow(double quality, const TQualityRange& range, int32_t height);
void DrawQualityGraph(const TFrames& frames, const TQualityGraphView& view, TQualityGraph& graph);
