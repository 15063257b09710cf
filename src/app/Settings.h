// SPDX-License-Identifier: GPL-3.0-or-later
// The user's settings with their defaults, named by INI section and key; the INI loader fills them.
#pragma once

#include <cstdint>
#include <array>
#include <string>
#include <utility>

#include "experimental/ExperimentalSettings.h"
#include "platform/SystemInfo.h"
#include "stacking/MapStage.h"

inline constexpr int32_t kBesideMainWindow = -32768;

struct TSettings {
  struct {
    int32_t main_left = 0;
    int32_t main_top = 0;
    // The frame view's place; kBesideMainWindow puts it right of the main window, as at first start.
    int32_t frame_left = kBesideMainWindow;
    int32_t frame_top = kBesideMainWindow;
  } Position;
  struct {
    int32_t udShiftIncrement = 2;
  } Scaling;
  struct {
    bool gradient = true;
    int32_t gradientScale = 3;
    bool edge = false;
  } Quality;
  struct {
    bool topleft = true, top = true, topright = true, left = true, right = true, bottomleft = true, bottom = true,
         bottomright = true;
  } Edge;
  struct {
    bool UtlraSmoothMAP_recombination = false;
    bool TurnOffMisformedFrames = true;
    bool DiscardWorstGlobalQuality = true;
    bool radioSurfaceSize100 = false;
    bool radioSurfaceSizeMaximum = true;
    bool rememberSize = false;
    int32_t prefWidth = 400;
    int32_t prefHeight = 400;
    bool ReplaceAPGrid = true;
    bool AutoReferenceSize = true;
    int32_t MAP_Background_threshold = 30;
    int32_t MAP_AP_size = 70;
    bool RefineSuperPixel = true;
    bool normalizeStack = false;
    int32_t normalizeStackBrightness = 75;
    int32_t multithreading = ProcessorCount();
    int32_t buffering = 1;
    int32_t color = 99;
    bool folders = true;
    bool simple_filename = false;
    int32_t maxWidth = 8000;
    int32_t maxHeight = 6000;
    bool CogDynamic = true;
    int32_t CogThreshold = 20;
  } Settings;
  struct {
    int32_t refCount = 200;
  } Reference;
  struct {
    bool Planet = true;
    bool Surface = false;
    bool Deepsky = false;
    bool MaximumSize = true;
  } Stabilization;
  struct {
    bool formAfterStack_PreviewStack = false;
    bool formAfterStack_SendToPhotoshop = false;
    bool formAfterStack_SendToRegistax = false;
    // The programs of the three switches: the image viewer (empty: the desktop's own, xdg-open),
    // the image editor and the wavelet sharpener that a stack is handed to while they run.
    std::string formAfterStack_PreviewProgram;
    std::string formAfterStack_PhotoshopProgram = "gimp";
    std::string formAfterStack_RegistaxProgram = "imppg";
    bool automatic_rgb_grayscale = true;
    bool tif = true;
    bool png = true;
    int32_t atFrame1 = 0, atFrame2 = 0, atFrame3 = 0, atFrame4 = 0;
    int32_t atPercentage1 = 50, atPercentage2 = 0, atPercentage3 = 0, atPercentage4 = 0;
    std::string defaultKernel = "sharpened_filter.acf";
    std::string defaultKernelReference;
    bool saveConvolved = false;
    bool checkRGBalign = false;
    int32_t blendRawInConvolved = 50;
  } Output;
  struct {
    std::string avi;
    std::string kernel;
  } Directories;
  struct {
    int32_t serMultiplier = 0;
    std::string FFmpegFiles = "mov mpg mpeg mkv mp4 wmv avi mts";
  } Input;
  TAltAzSettings AltAz;
  struct {
    int32_t theme = 0;  // 0 day, 1 night, 2 red
  } View;
};

// The four "at frames" and the four "at percentage" fields of the output settings, in their order,
// as pointers (to const fields for const settings).
template <typename TOutput>
auto StackSizeFields(TOutput& out) {
  return std::pair{std::array{&out.atFrame1, &out.atFrame2, &out.atFrame3, &out.atFrame4},
                   std::array{&out.atPercentage1, &out.atPercentage2, &out.atPercentage3, &out.atPercentage4}};
}

// The stack sizes of a recording of frameCount frames: each frame count f gives f frames, each
// percentage p round-half-even(p / 100 × frameCount) frames; a size is stacked when it holds
// 2 … frameCount frames, frame counts first, a size asked for twice once. The sizes asked for
// that the recording cannot give are in LeftOut with the reason. LastPosition is the largest
// of the eight sizes minus one, within 0 … frameCount − 1.
TStackPlan ComputeStackPlan(const TSettings& settings, int32_t frameCount);
