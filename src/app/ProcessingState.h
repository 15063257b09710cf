// SPDX-License-Identifier: GPL-3.0-or-later
// The process-wide values of a processing run, gathered in one object a test can build fresh.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "analysis/FrameInformation.h"
#include "app/Settings.h"
#include "input/TinyAvi.h"
#include "threading/FasterThread.h"

struct TProcessingState {
  TProcessingState() { ApplySettings(); }

  TSettings Settings;
  TTinyAvi Recording;
  TFrames Frames;
  TPoolShared Pool;

  std::atomic<bool> ProcessingRunning{false};  // cleared by Cancel; every stage loop tests it
  bool Idle = true;
  int32_t FirstFileIndex = 0;
  int32_t CurrentFileIndex = 0;
  std::string CurrentFileName;

  bool AnalysisDone = false;
  bool SurfaceStabilised = false;
  bool UserPlacedAPs = false;
  bool ViewRendering = false;
  bool MonitoringMode = false;  // started with /monitoring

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

  // The alignment points are entries 1 … APCount; until the point list exists only the count.
  int32_t APCount = 1;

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
