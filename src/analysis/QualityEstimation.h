// SPDX-License-Identifier: GPL-3.0-or-later
// Sharpness of a frame's crop: the gradient estimator with its contrast map, and the limb-edge estimator.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "input/ImageBuffers.h"

// Gradient statistics of one crop: a map of where the detail is, and per block column and row sums.
struct TContrastImg {
  int32_t Cols = 0;
  int32_t Rows = 0;
  TDoubleArray<float, kFrameRecordBlockMinimum> Map;  // [Rows][Cols]
  std::vector<float> ColumnSums;
  std::vector<float> RowSums;
};

// Blocks per contrast-map cell along each axis for a gradient block size (cells of about 8 to 12 pixels).
int32_t MapStepFor(int32_t gradientScale);

// Gradient block size in effect: in the Bayer colour modes 6 above scale 4, else 4.
int32_t EffectiveGradientScale(int32_t gradientScale, int32_t colourMode);

struct TGradientSettings {
  int32_t BlockSize = 3;
  int32_t MapStep = 3;
  bool OnlyHorizontal = false;
  bool Diagonal = false;
  // Normalise block values by the frame's brightness range (planet mode with transparency recovery).
  bool TransparencyRecovery = false;
  double BackgroundLevel = 0;  // 8-bit scale
  double MeanBright = 0;       // 16-bit scale, used as it is
  bool operator==(const TGradientSettings&) const = default;
};

// Mean squared neighbour difference of the block image over the central half of the crop;
// fills contrast. Blocks touching missing data (crop value 0) are skipped.
double GradientEstimateOf(const TImgWord& crop, const TGradientSettings& settings, TContrastImg& contrast);

// The crop pixel of a 16-bit frame pixel: the value + 1, at most 65535, as 0 marks a crop pixel
// outside the frame.
inline uint16_t CropPixelOf(uint16_t value) {
  return static_cast<uint16_t>(value + (value != 65535));
}

// The crop CutCropFrom would cut (without normalisation) from a frame, read where it lies in the
// frame: crop pixel (0, 0) is frame pixel (Left, Top).
template <typename TFrame>
struct TUncutCrop {
  const TFrame& Frame;
  int32_t Left = 0, Top = 0;
  int32_t Width = 0, Height = 0;
};
using TByteCrop = TUncutCrop<TByteFrame>;  // from stored 8-bit samples
using TWordCrop = TUncutCrop<TImgWord>;

// The same estimate and map as of the cut crop, read from the frame.
double GradientEstimateOf(const TByteCrop& crop, const TGradientSettings& settings, TContrastImg& contrast);
double GradientEstimateOf(const TWordCrop& crop, const TGradientSettings& settings, TContrastImg& contrast);

// Row and column sums of squared block differences for the edge estimator (the map is not touched).
void EdgeRowColumnSumsOf(const TImgWord& crop, const TGradientSettings& settings, TContrastImg& contrast);

// Brightness profiles through the crop centre: 7 pixels wide, entries summed as value div 256;
// 0xFFFF marks an entry that touched missing data.
struct TEdgeProfiles {
  std::vector<uint16_t> Row, Column, Diagonal, AntiDiagonal;
};

void BuildEdgeProfiles(const TImgWord& crop, TEdgeProfiles& profiles);

// Steepest rise entering and fall leaving the disc along one profile of half length c.
struct TEdgeSides {
  int32_t Rise = 0;
  int32_t Fall = 0;
};
TEdgeSides EdgeSidesOf(const std::vector<uint16_t>& profile, int32_t halfLength);

// Edge strengths in field order: top-left, top, top-right, left, right, bottom-left, bottom, bottom-right.
using TEdgeValues = std::array<int32_t, 8>;

// Fills the edges of the enabled directions (0 for the others) and returns 40 × their total;
// directions is the number enabled, or 1 when none is.
int64_t EdgeEstimateOf(const TEdgeProfiles& profiles, int32_t width, int32_t height,
                       const std::array<bool, 8>& enabled, TEdgeValues& edges, int32_t& directions);

// The five figures the repeated-frame test compares.
struct TDuplicateFigures {
  double Quality, MeanBright, MaxLevel, CentreX, CentreY;
};
bool FiguresRepeat(const TDuplicateFigures& a, const TDuplicateFigures& b);
