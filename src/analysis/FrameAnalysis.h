// SPDX-License-Identifier: GPL-3.0-or-later
// The per-frame analysis (read, measure, stabilise, crop, rate) and the stage that runs it over
// every frame: "Buffering and Image Analysis".
#pragma once

#include <atomic>
#include <cstdint>

struct TProcessingState;
struct TStageContext;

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

// Reads, measures, stabilises, crops and (with computeQuality) rates one frame into its record.
// A frame that cannot be read is analysed as a black 200 × 200 frame.
bool AnalyseFrame(TProcessingState& state, int32_t frame, int32_t threshold, bool forceMeasure, bool evenCentre,
                  bool skipPreFilters, bool computeQuality);

// Lets EnsureFrameCrop rebuild crops through AnalyseFrame (done when the state is made).
void InstallFrameAnalysis(TProcessingState& state);

// The driver's stages of the analysis.
void ComputeQualityParameters(TStageContext& context);  // effective gradient scale and map step
void ResetAnalysisSums(TStageContext& context);
void RunBufferingAnalysis(TStageContext& context);
void FinishAnalysisSums(TStageContext& context);        // MaxLevel average, edge-direction normalisation
void NormaliseEdgeDirections(TProcessingState& state);
