// SPDX-License-Identifier: GPL-3.0-or-later
// Surface stabilisation: a rectangle of the first frame, the anchor, searched in every frame of a
// lunar or solar recording that fills the frame, and the output size that follows from the shifts.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "analysis/FrameInformation.h"
#include "input/ImageBuffers.h"
#include "threading/FasterThread.h"
#include "threading/StageReport.h"

struct TFrameAnalysis;

// The tracking reference: the first frame binned 4 × 4, and where on it the anchor lies.
struct TSurfaceAnchor {
  TImgWord Image;        // the binned first frame
  // The first frame at full resolution under the middle of the anchor window, where the binned
  // search's result is refined to a fraction of a frame pixel; empty: no refinement.
  TImgWord Detail;
  int32_t DetailLeft = 0;  // Detail's place in the first frame
  int32_t DetailTop = 0;
  int32_t X = 0;         // anchor centre relative to the image centre, binned pixels
  int32_t Y = 0;
  int32_t Divisor = 8;   // the anchor's half sizes are the image's sizes divided by this (at most 80)
};

// The anchor window on the anchor image, inclusive edges.
TRect AnchorWindow(const TSurfaceAnchor& anchor);

// How well the anchor window matches the binned frame moved by (sx, sy) binned pixels: the mean
// absolute difference after scaling the frame to the anchor's brightness (so that slow brightness
// changes do not move the minimum); 1e30 when the moved window leaves the frame.
double AnchorCost(const TSurfaceAnchor& anchor, const TRect& window, const TImgWord& binned, int32_t sx, int32_t sy);

struct TTrackResult {
  bool Found = false;  // false: the best match lay on the border of the search (the frame is lost)
  double ShiftX = 0;   // frame pixels
  double ShiftY = 0;
};

// Searches the anchor in the binned frame within ±radius binned pixels around the predicted shift
// (frame pixels, rounded to binned ones), with a sub-pixel fit at the best position. A found shift
// is then refined on the full-resolution frame when the anchor has its detail.
TTrackResult TrackFrame(const TSurfaceAnchor& anchor, const TImgWord& binned, const TImgWord& frame,
                        double predictedX, double predictedY, int32_t binFactor, int32_t radius);

// Copies the anchor's detail from the first frame at full resolution (binFactor frame pixels to a
// binned one).
void MakeAnchorDetail(TSurfaceAnchor& anchor, const TImgWord& frame, int32_t binFactor);

// Moves (shiftX, shiftY), frame pixels, to where the anchor's detail matches the frame best, with a
// quadratic fit of the costs around the best whole-pixel shift. False, leaving the shift as it was,
// when the detail is empty, leaves the frame or no minimum is found near the start.
bool RefineAnchorShift(const TSurfaceAnchor& anchor, const TImgWord& frame, double& shiftX, double& shiftY);

// The spread of the frames' shifts (each range includes 0).
struct TShiftRange {
  double MinX = 0, MaxX = 0, MinY = 0, MaxY = 0;
};
TShiftRange ShiftRangeOf(const std::vector<double>& shiftsX, const std::vector<double>& shiftsY);

// What the shifts leave of the frame: the area every frame covers, and the crop offset that centres
// the output on the middle of the shift range.
struct TSurfaceSize {
  int32_t StableWidth = 0;
  int32_t StableHeight = 0;
  int32_t CropOffsetX = 0;
  int32_t CropOffsetY = 0;
};
TSurfaceSize SurfaceSizeOf(const TShiftRange& range, int32_t width, int32_t height);

// The output size track-bar positions (eighths of the size): "Cropped" keeps only what every frame
// covers, "Expand" is large enough for every frame.
struct TTrackPositions {
  int32_t Width = 0;
  int32_t Height = 0;
};
TTrackPositions SurfaceOutputPositions(const TShiftRange& range, int32_t width, int32_t height, bool expand);

// What the tracking jobs share: the anchor (made from the first frame), the last frame whose
// tracking succeeded, whose shift starts the next search, and the frames lost so far.
struct TSurfaceTracking {
  TSurfaceAnchor Anchor;
  int32_t Predictor = 0;
  std::atomic<int32_t> LostCount{0};
};

// The surface branch of the frame analysis, for the binned frame f: the first frame becomes the
// anchor, any other is searched around the predictor's shift; a lost or black frame takes the
// predictor's shift. frame is the full-resolution frame the binned one was made from.
// Sets the record's SurfaceShiftX/Y and TrackFound; true when found.
bool TrackSurfaceFrame(TSurfaceTracking& tracking, TFrames& frames, int32_t f, const TImgWord& binned,
                       const TImgWord& frame, bool blackFrame, int32_t radius);

// "Surface Image Stabilization": every enabled frame in index order through the analysis with
// anchor tracking on the pool; returns the number of frames lost.
int32_t RunSurfaceTracking(const TFrameAnalysis& analysis, TPoolShared& pool, int32_t threadCount, int32_t radius,
                           TStageReport& report);

// The anchor from the first frame, before the stage runs (it keeps it while the jobs search).
void PrepareSurfaceReference(const TFrameAnalysis& analysis);
