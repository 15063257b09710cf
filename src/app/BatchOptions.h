// SPDX-License-Identifier: GPL-3.0-or-later
// The batch command line: its options, their parsing and usage text, and how they override the settings.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/Priority.h"

struct TProcessingState;

// What the command line asks of a batch besides the files.
struct TBatchOptions {
  bool AnalyseOnly = false;
  bool APGrid = true;           // place the automatic grid when no points exist
  int APSize = -1;              // point size of the grid (-1: the setting)
  int APMinBrightness = -1;     // 8-bit brightness below which the grid places no point (-1: the setting)
  bool CloseToEdge = false;     // let grid points straddle the planet's limb
  std::string QualityCsv;       // write the frames' qualities here after the run
  std::vector<int> FrameCounts;  // stack sizes in frames (up to four), replacing the settings' sizes
  std::vector<int> Percentages;  // stack sizes in percent of the frames (up to four)
  std::string Format;           // "tif", "png" or "fit"; empty: the setting
  bool Sharpened = false;       // also write the sharpened copy
  int Normalize = -1;           // normalise the stack to this white level in percent (5 … 100)
  std::string OutputFolder;     // where stacks go; the recording's folder by default
  int Colour = -1;              // colour mode code (99 detect, 0 gray, 1 RGB, 8 … 11 Bayer, 98 any Bayer); -1: the setting
  int Drizzle = -1;             // 0 off, 15 "1.5 X", 20 "2.0 X", 30 "3.0 X"; -1: off
  bool RGBAlign = false;        // align the red and blue planes of colour stacks to green
  std::string Mode;             // "planet", "surface" or "auto"; empty: the setting
  std::string SurfaceSize;      // "expand" or "cropped"; empty: the setting
  std::string IniFile;          // the settings file to read instead of the usual one
  std::vector<std::string> Assignments;  // "Section.key=value" over the settings file's values
  bool LimitFrames = false;     // every video queued keeps frames MinFrame … MaxFrame − 1
  int MinFrame = 0;
  int MaxFrame = 9999999;
  std::vector<int> Split;       // first, last, frames per part, interval; empty: the whole recording
  TPriorityClass Priority = TPriorityClass::BelowNormal;  // the process's, as at start-up
  bool Expanding = false;       // "/expanding": the desktop's "Expand" link (--split is its command line)
  bool Monitoring = false;      // "/monitoring": monitoring mode, idle priority
  bool NoRaw = false;           // "/monitoring_no_raw": no raw stacks, only sharpened ones
  std::vector<std::string> SwitchLog;  // the log lines the switches ask for, in their order
  // The common choices of the main and experimental windows; empty or -1: the setting or default.
  std::string Quality;          // "gradient" or "edge"
  int QualityScale = -1;        // the gradient estimator's block size, 2 … 8
  int SigmaClipping = -1;       // 0 off, 1 single pass, 2 two passes
  std::string Recombination;    // "sharpest", "nearest" or "ultra-smooth"
  std::string QualityScope;     // "local" (each point's own best frames) or "global"
  int ReferenceFrames = -1;     // frames averaged into the reference (automatic size off)
  int SearchRadius = -1;        // of the alignment, 1 … 10
  std::string Prefix;           // put before every stack's name
  std::string Kernel;           // the sharpening kernel file (".acf")
  bool PrefixGiven = false;
  // Calibration: master files, and row and column noise correction of frames and stacks.
  std::string Dark;             // master dark picture (TIFF, PNG, JPEG, BMP or FITS)
  std::string Flat;             // master flat picture
  bool RowNoise = false;
  bool ColumnNoise = false;
  int NoisePercentile = -1;     // of the segment means that gives a line's background, 0 … 100 (-1: 20)
  int NewBackground = -1;       // a fixed background in percent of full scale (-1: the frame's own)
  // Field derotation: the field's rotation at the first and the last frame, in degrees.
  bool Derotate = false;
  double RotationFirst = 0;
  double RotationLast = 0;
  // The analysis's pre-filters: blur sigmas (0: off), the brightness modifier and the power filter.
  double VerticalBlur = 0;
  double HorizontalBlur = 0;
  double BrightnessModifier = 1;
  bool PowerFilter = false;
  // Star tracking before each analysis: frame 0 the reference of all (else each frame's previous),
  // and the file its per-frame table goes to.
  bool StarTracking = false;
  bool StarFirst = false;
  std::string StarCsv;
  bool Quiet = false;           // -q: only problems and the files written
};

// A whole number within [low, high] from the text; false when it is not one.
bool ParseWholeNumber(const std::string& text, int low, int high, int& value);

// Parses the options after "--batch"; false (with a message on err) for a wrong command line.
bool ParseBatchOptions(const std::vector<std::string>& args, TBatchOptions& options, std::vector<std::string>& files,
                       std::FILE* err);

// The options "--batch" takes, one per line; with monitor, as the options of "--monitor DIR".
void PrintBatchUsage(std::FILE* out, bool monitor = false);

// Puts the command line's choices over the settings and into the run state: the grid and its
// points, stack sizes, format and output folder. Options left at their defaults keep the settings.
void ApplyBatchOptions(const TBatchOptions& options, TProcessingState& state);
