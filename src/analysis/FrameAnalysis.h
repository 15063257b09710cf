// SPDX-License-Identifier: GPL-3.0-or-later
// The per-frame analysis (read, measure, stabilise, crop, rate) and the stage that runs it over
// every frame: "Buffering and Image Analysis".
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "analysis/FrameInformation.h"
#include "calibration/MasterFrames.h"
#include "experimental/ExperimentalSettings.h"
#include "input/TinyAvi.h"
#include "threading/FasterThread.h"

// Options of the quality estimation that are not INI settings (menus and the experimental window).
struct TAnalysisOptions {
  bool OnlyHorizontalQuality = false;
  bool DiagonalQuality = false;
  bool TransparencyRecovery = false;
  bool NormalizeBrightness = false;
  int32_t NormalizeOutliers = 1;
};

// Values the analysis derives per run.
struct TAnalysisState {
  int32_t GradientScale = 3;  // block size in effect (Bayer modes use 4 or 6)
  int32_t MapStep = 3;        // blocks per contrast-map cell
  std::atomic<int32_t> EdgeDirections{1};
  double MaxLevelSum = 0;     // under RecordingLock while jobs run
};

struct TDeadPixelList;

// What the per-frame analysis reads of the user's choices, copied by the driver for a recording.
struct TFrameAnalysisOptions {
  int32_t CogThreshold = 20;
  bool CogDynamic = true;
  bool PlanetMode = true;
  bool SurfaceMode = false;
  bool DeepSkyMode = false;
  bool EdgeQuality = false;
  // The edge estimator's boxes: top-left, top, top-right, left, right, bottom-left, bottom, bottom-right.
  std::array<bool, 8> EdgeBoxes = {true, true, true, true, true, true, true, true};
  bool MarkArtefacts = true;  // measure what the misformed-frame test needs
  TAnalysisOptions Quality;
  const TDeadPixelList* DeadPixels = nullptr;  // repaired in every frame read; owned by the caller
  // Master dark and flat, row and column noise, applied to every frame read; owned by the caller.
  const TCalibrationState* Calibration = nullptr;
  // Field derotation and the blur and power pre-filters; none when null. Owned by the caller.
  const TAltAzSettings* AltAz = nullptr;
  const TExperimentalSettings* PreFilters = nullptr;
  // Turn every frame back by the star tracking's measurement (the records' StarAngle, StarShiftX and
  // StarShiftY) in place of field derotation.
  bool StarDerotation = false;
};

// What the per-frame analysis reads and writes.
struct TSurfaceTracking;

struct TFrameAnalysis {
  TTinyAvi& Recording;
  TFrames& Frames;
  TAnalysisState& Analysis;
  const TFrameAnalysisOptions& Options;
  const std::atomic<bool>& ProcessingRunning;  // outside a run every call measures afresh
  TSurfaceTracking* Surface = nullptr;         // the anchor and predictor of surface tracking
};

// How one frame is analysed.
struct TAnalyseRequest {
  bool ForceMeasure = false;    // measure the centre again although it was measured in this run
  bool EvenCentre = false;      // round the centre to even values
  bool SkipPreFilters = false;
  bool ComputeQuality = false;  // rate the crop too
  bool TrackSurface = false;    // find the surface anchor in the frame (needs analysis.Surface)
  int32_t SearchRadius = 10;    // of the anchor search, binned pixels
  // False when the caller drops the crop at once: only its figures are wanted, and where the
  // quality can be read from the frame itself the crop is not cut at all.
  bool CropKept = true;
};

// Reads, measures, stabilises, crops and (with ComputeQuality) rates one frame into its record.
// A frame that cannot be read is marked Unreadable with the reason, gets no quality and an empty
// crop, and gives false; only an error that ended the whole image list is raised.
bool AnalyseFrame(const TFrameAnalysis& analysis, int32_t frame, const TAnalyseRequest& request);

// Makes crops through AnalyseFrame, for every stage that needs a frame's crop.
class TFrameCropBuilder final : public TCropBuilder {
 public:
  explicit TFrameCropBuilder(const TFrameAnalysis& analysis) : analysis_(analysis) {}
  bool BuildCrop(int32_t frame, const TCropRequest& request) const override;

 private:
  TFrameAnalysis analysis_;
};

// The effective gradient scale and map step for the colour mode (Bayer modes use 4 or 6).
void ComputeQualityParameters(int32_t gradientScaleSetting, int32_t colourMode, TAnalysisState& analysis);
void ResetAnalysisSums(TAnalysisState& analysis);
// "Buffering and Image Analysis": every enabled frame analysed on the pool.
void RunBufferingAnalysis(const TFrameAnalysis& analysis, TPoolShared& pool, int32_t threadCount,
                          TStageReport& report);
// The MaxLevel average and, for the edge estimator, the edge-direction normalisation.
void FinishAnalysisSums(TFrames& frames, TAnalysisState& analysis, const TFrameAnalysisOptions& options);
void NormaliseEdgeDirections(TFrames& frames, const TAnalysisState& analysis, const std::array<bool, 8>& edgeBoxes);
