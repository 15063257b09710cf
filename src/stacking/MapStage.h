// SPDX-License-Identifier: GPL-3.0-or-later
// "3) Stack" after the reference: the alignment of every point, then for each stack size the
// stacking passes, sharpness maps, recombination and the output files.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/FrameInformation.h"
#include "input/ImgBuffer.h"
#include "input/RecordingProvenance.h"
#include "input/TinyAvi.h"
#include "stacking/AlignmentPoints.h"
#include "stacking/StackFileNames.h"
#include "stacking/StackOutput.h"
#include "threading/FasterThread.h"

// The stack sizes of a run, computed once per recording.
struct TStackPlan {
  std::vector<TStackSize> Sizes;  // in the order they are written
  int32_t LastPosition = 0;       // the deepest list position any requested size reaches
  std::vector<std::string> LeftOut;  // requested sizes the recording cannot give: "CV_f500: …why"
};

// What the stage reads and writes.
struct TMapWork {
  TTinyAvi& Recording;
  TFrames& Frames;
  const TCropBuilder& Crops;
  TAPList& Points;
  TPoolShared& Pool;
  TRunOutputs& Outputs;
  TImgBuffer::TCalibration Calibration = {};  // applied to each full colour frame as it is read
};

struct TMapOptions {
  int32_t ColourMode = 0;
  int32_t ScaleFactor = 1;  // 3 for drizzle, 2 for resampling
  bool RefineSuperPixel = true;
  int32_t SearchRadius = 2;
  bool LocalQuality = true;
  bool EdgeQuality = false;
  bool CompensatePixelShift = true;
  int32_t SigmaClipping = 0;
  bool UseNearest = false;   // the nearest point instead of the sharpest in the recombination
  bool UltraSmooth = false;  // wider maps and masks (ultra-smooth recombination, drizzle, Bayer)
  int32_t ThreadCount = 1;
  // Once the last size is stacked no step reads a crop again: a run of one pass can let them go.
  bool DropCropsAfterStacking = false;
  TStackPlan Plan;
  TOutputSettings Output;
  TStackNaming Naming;
  // What the stack files say made them: the recording-level facts (RecordingProvenance), to which
  // each stack adds its frame and point counts. None: the files carry no provenance.
  std::optional<TStackProvenance> Provenance;
};

void RunMapStage(const TMapWork& work, const TMapOptions& options, TStageReport& report);
