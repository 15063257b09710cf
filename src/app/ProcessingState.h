// SPDX-License-Identifier: GPL-3.0-or-later
// The process-wide values of a processing run, gathered in one object a test can build fresh:
// the user's options, the run's status, the current recording's work and what the run wrote.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "analysis/DeadPixels.h"
#include "analysis/FrameAnalysis.h"
#include "analysis/FrameInformation.h"
#include "analysis/SurfaceStabilisation.h"
#include "app/Settings.h"
#include "app/StarTrackingRun.h"
#include "calibration/MasterFrames.h"
#include "experimental/ExperimentalSettings.h"
#include "input/TinyAvi.h"
#include "stacking/AlignmentPoints.h"
#include "stacking/MapStage.h"
#include "stacking/PostProcessing.h"
#include "stacking/StackOutput.h"
#include "threading/FasterThread.h"

// What the user chose for the run, beside the INI settings: menus, the experimental window and the
// command line. The driver copies the values it reads from controls in here once per recording.
struct TRunOptions {
  int32_t CogThreshold = 20;
  int32_t ThreadCount = 1;
  int32_t ColourSetting = kColorAutoDetect;
  bool PlanetMode = true;
  bool SurfaceMode = false;
  bool DeepSkyMode = false;
  // Planet or surface chosen per recording from a few of its frames: surface where the object fills
  // the frame (the Moon, the Sun close up), planet otherwise.
  bool AutoMode = false;
  bool EdgeQuality = false;
  // The drizzle radio group: 0 "Off", 15 "1.5 X", 30 "3.0 X", 20 "2.0 X" (resample).
  int32_t Drizzle = kDrizzleOff;
  TAnalysisOptions Quality;     // the quality estimation's menu options
  int32_t ReferenceFrames = 200;  // trackRefCount: frames averaged into the reference
  int32_t SearchRadius = 2;     // udSearchArea
  bool NoQuality = false;       // reference from the first frames instead of the best
  bool LastStackIsReference = false;
  bool LocalQuality = true;     // each point stacks its own best frames
  bool CompensatePixelShift = true;
  int32_t SigmaClipping = 0;    // 0 none, 1 one clipping pass, 2 two
  TExperimentalSettings Experimental;  // the blur and power pre-filters (the derotation is Settings.AltAz)
  bool UseNearest = false;      // nearest instead of sharpest point in the recombination
  int32_t SmartStackRect = 12;  // margin of the stack boxes
  std::string OutputFolder;     // where stacks are written; the recording's folder when empty
  std::string OutputPrefix;
  TSharpenKernel SharpenKernel = BuiltInKernel();
  bool MonitoringMode = false;     // started with /monitoring
  bool NoRawStacks = false;        // started with /monitoring_no_raw: only sharpened stacks are written
  bool CloseToEdge = false;        // "Close to Edge": in planet mode the grid may place points across the limb
  bool AutoGridWhenEmpty = false;  // a stacking run without points places the automatic grid first
  bool ImprovedTracking = false;   // "Improved Tracking": surface search radius 20 instead of 10
  bool SurfaceExpand = true;       // "Expand" (every frame fits) rather than "Cropped" after surface tracking
  // Star tracking before the analysis of every recording, and whether frame 0 is every frame's reference.
  bool StarTracking = false;
  bool StarFirst = false;
  // Every recording of a run gets an output window of its own size and a fresh grid (a batch of
  // unrelated recordings); the desktop carries the first recording's over to the next.
  bool OwnWindowPerRecording = false;
  // Every recording is processed once (a batch): what only another processing of it would use
  // again, the frames' contrast maps, is let go once the points are ranked and the reference built.
  bool OnePass = false;
  TDeadPixelList DeadPixels;       // from deadPixels.txt, repaired in every frame analysed
  TCalibrationState Calibration;   // master dark and flat, row and column noise
};

// Where the run stands.
struct TRunStatus {
  std::atomic<bool> ProcessingRunning{false};  // cleared by Cancel; every stage loop tests it
  bool Idle = true;
  int32_t FirstFileIndex = 0;
  int32_t CurrentFileIndex = 0;
  std::string CurrentFileName;
  bool AnalysisDone = false;
  bool ContrastMapsReleased = false;  // a one-pass run let them go: another processing analyses again
  bool SurfaceStabilised = false;
  bool ViewRendering = false;
};

// The current recording's analysis, points and reference.
struct TRecordingWork {
  TFrames Frames;
  TAnalysisState Analysis;
  TAPList Points;
  TImageStack ReferenceStack;  // accumulator of the reference passes, empty outside them
  int32_t ColourMode = kColorMono;
  int32_t PlaneCount = 1;
  bool UltraSmoothInEffect = false;
  int32_t SmallerOutputSide = 400;  // the smaller of OutputWidth and OutputHeight
  int32_t ReferenceWidth = 0;       // the output size the reference is built for
  int32_t ReferenceHeight = 0;
  TStackPlan StackPlan;
  TSurfaceTracking Surface;     // the anchor and predictor of surface stabilisation
  TShiftRange ShiftRange;       // of the surface shifts
  int32_t StableWidth = 0;      // the area every frame covers after surface stabilisation
  int32_t StableHeight = 0;
};

struct TProcessingState {
  TProcessingState() { ApplySettings(); }
  TProcessingState(const TProcessingState&) = delete;
  TProcessingState& operator=(const TProcessingState&) = delete;

  TSettings Settings;
  TTinyAvi Recording;
  TPoolShared Pool;
  TRunOptions Options;
  TRunStatus Status;
  TRecordingWork Work;
  TRunOutputs Outputs;
  TStarTrackingState StarTracking;

  // Copies the settings into the program values they stand for, as loading the INI does.
  void ApplySettings() {
    const int processors = ProcessorCount();
    Options.ThreadCount = Settings.Settings.multithreading < 1            ? 1
                          : Settings.Settings.multithreading > processors ? processors
                                                                          : Settings.Settings.multithreading;
    const int32_t buffering = Settings.Settings.buffering;
    Work.Frames.BufferingMode = buffering >= 0 && buffering <= 2 ? buffering : 1;
    Options.ColourSetting = Settings.Settings.color;
    Options.PlanetMode = Settings.Stabilization.Planet;
    Options.SurfaceMode = !Options.PlanetMode && Settings.Stabilization.Surface;
    Options.DeepSkyMode = !Options.SurfaceMode && Settings.Stabilization.Deepsky;
    Options.EdgeQuality = Settings.Quality.edge;
    Options.SurfaceExpand = Settings.Stabilization.MaximumSize;
    Options.CogThreshold = Settings.Settings.CogDynamic ? 5 : Settings.Settings.CogThreshold;
  }
};
