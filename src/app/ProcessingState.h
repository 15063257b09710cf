// SPDX-License-Identifier: GPL-3.0-or-later
// The process-wide values of a processing run, gathered in one object a test can build fresh.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/FrameAnalysis.h"
#include "analysis/FrameInformation.h"
#include "app/Settings.h"
#include "input/TinyAvi.h"
#include "stacking/AlignmentPoints.h"
#include "stacking/PostProcessing.h"
#include "threading/FasterThread.h"

struct TProcessingState {
  TProcessingState() {
    ApplySettings();
    InstallFrameAnalysis(*this);  // EnsureFrameCrop rebuilds crops through it
  }
  TProcessingState(const TProcessingState&) = delete;
  TProcessingState& operator=(const TProcessingState&) = delete;

  TSettings Settings;
  TTinyAvi Recording;
  TFrames Frames;
  TPoolShared Pool;
  TAnalysisOptions AnalysisOptions;
  TAnalysisState Analysis;
  TAPList Points;

  // Reference frame and stacking.
  TImageStack ReferenceStack;   // accumulator of the reference passes
  TImageStack OutputStack;      // the recombined result of the latest stack size
  std::string LastStackFile;    // the last raw stack written
  std::vector<std::string> WrittenStacks;  // every stack file of the run, for the front end
  int32_t StacksNotWritten = 0;           // stacks refused or that could not be written
  TSharpenKernel SharpenKernel = BuiltInKernel();
  int32_t ScaleFactor = 1;      // 1, or 2 / 3 for resampling and drizzle
  int32_t SearchRadius = 2;     // udSearchArea
  bool NoQuality = false;       // reference from the first frames instead of the best
  bool LastStackIsReference = false;
  bool LocalQuality = true;     // each point stacks its own best frames
  bool CompensatePixelShift = true;
  int32_t SigmaClipping = 0;    // 0 none, 1 one clipping pass, 2 two
  bool UseNearest = false;      // nearest instead of sharpest point in the recombination
  int32_t SmartStackRect = 12;  // margin of the stack boxes
  std::string OutputFolder;     // where stacks are written; the recording's folder when empty
  std::string OutputPrefix;

  std::atomic<bool> ProcessingRunning{false};  // cleared by Cancel; every stage loop tests it
  bool Idle = true;
  int32_t FirstFileIndex = 0;
  int32_t CurrentFileIndex = 0;
  std::string CurrentFileName;

  bool AnalysisDone = false;
  bool SurfaceStabilised = false;
  bool ViewRendering = false;
  bool MonitoringMode = false;  // started with /monitoring
  bool CloseToEdge = false;  // "Close to Edge": in planet mode the grid may place points across the limb
  bool AutoGridWhenEmpty = false;  // a stacking run without points places the automatic grid first

  int32_t CogThreshold = 20;
  int32_t ThreadCount = 1;
  int32_t ColourSetting = kColorAutoDetect;
  int32_t ColourMode = kColorMono;
  int32_t PlaneCount = 1;
  bool PlanetMode = true;
  bool SurfaceMode = false;
  bool DeepSkyMode = false;
  bool EdgeQuality = false;
  bool DrizzleOff = true;  // checkDrizzleNone selected
  bool UltraSmoothInEffect = false;
  int32_t SmallerOutputSide = 400;  // the smaller of OutputWidth and OutputHeight
  int32_t ReferenceWidth = 0;       // the output size the reference is built for
  int32_t ReferenceHeight = 0;
  TStackPoints StackPoints;

  // Copies the settings into the program values they stand for, as loading the INI does.
  void ApplySettings() {
    const int processors = ProcessorCount();
    ThreadCount = Settings.Settings.multithreading < 1 ? 1
                  : Settings.Settings.multithreading > processors ? processors
                                                                  : Settings.Settings.multithreading;
    const int32_t buffering = Settings.Settings.buffering;
    Frames.BufferingMode = buffering >= 0 && buffering <= 2 ? buffering : 1;
    ColourSetting = Settings.Settings.color;
    PlanetMode = Settings.Stabilization.Planet;
    SurfaceMode = !PlanetMode && Settings.Stabilization.Surface;
    DeepSkyMode = !SurfaceMode && Settings.Stabilization.Deepsky;
    EdgeQuality = Settings.Quality.edge;
    CogThreshold = Settings.Settings.CogDynamic ? 5 : Settings.Settings.CogThreshold;
  }
};
