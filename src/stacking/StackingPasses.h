// SPDX-License-Identifier: GPL-3.0-or-later
// The stacking passes of one stack size: every point's shifted patches of its best frames added
// to its stack, with the sigma-clipping passes when asked for.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/FrameInformation.h"
#include "input/ImgBuffer.h"
#include "input/TinyAvi.h"
#include "stacking/AlignmentPoints.h"
#include "stacking/MultiPointAlignment.h"

// What the passes read and write.
struct TStackingWork {
  TTinyAvi& Recording;  // the full colour frames of an RGB recording
  TFrames& Frames;
  const TCropBuilder& Crops;
  TAPList& Points;      // every point's stack, mask and sharpness map
  TPoolShared& Pool;
  TImgBuffer::TCalibration Calibration = {};  // applied to each full colour frame as it is read
};

struct TStackingOptions {
  int32_t ColourMode = 0;
  int32_t ScaleFactor = 1;
  int32_t SigmaClipping = 0;  // 0 none, 1 one clipping pass, 2 two
  bool LocalQuality = true;
  bool EdgeQuality = false;
  bool CompensatePixelShift = true;
  int32_t ThreadCount = 1;
};

// A gray stack of more bytes than FromBytes is taken a band of about BandBytes at a time for the
// frames of a block: one that outgrows a core's cache then stays in it from one frame to the next.
// Every cell adds its frames in the same order either way; tests move the figures to check that.
struct TStackBanding {
  std::atomic<int64_t> FromBytes{1 << 20};
  std::atomic<int64_t> BandBytes{256 << 10};
};
TStackBanding& StackBanding();

// Centres every point on its mean shift over the first `frames` of its list, then runs the passes.
// The progress counts the (frame, point) pairs added over all passes; the step is shown with
// sizeName ("20 % (300 frames)").
void RunStackingPasses(const TStackingWork& work, const TStackingPositions& positions, int32_t frames,
                       const TStackingOptions& options, TStageReport& report, const std::string& sizeName = {});

// Where each block of frames the passes take in turn begins: at most maxFrames frames of the
// recording each (at least one), of which at most maxStacked have stacked[f] set.
std::vector<int32_t> StackingBlockStarts(const std::vector<uint8_t>& stacked, int32_t maxFrames,
                                         int32_t maxStacked);
