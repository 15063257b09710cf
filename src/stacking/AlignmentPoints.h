// SPDX-License-Identifier: GPL-3.0-or-later
// Alignment points: the point list, stack buffers, sharpness maps and the list operations.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "analysis/FrameRanking.h"
#include "input/ImageBuffers.h"

inline constexpr int32_t kMaxAPs = 20000;

struct TAPShift {
  int32_t Status = 0;  // the shift estimate's status (kShiftFound … kShiftFailed)
  double X = 0;
  double Y = 0;
};

struct TRankedFrame {
  int32_t Frame = 0;
  float Quality = 0;
};

struct TAccumCell {
  float Sum = 0;
  float Weight = 0;
};
using TAAPixelStack = TDoubleArray<TAccumCell>;

// Per-pixel statistics for the sigma-clipping passes.
struct TStackPixel {
  float Value = 0;
  uint16_t Previous = 0;
  int32_t Count = 0;
  float SumSq = 0;
  float Sigma = 0;
};

// The accumulation buffer of one stack; a cell's value is Sum / Weight.
struct TImageStack {
  bool IsColour = false;
  uint16_t Width = 0;
  uint16_t Height = 0;
  int32_t OriginX = 0;
  int32_t OriginY = 0;
  TDoubleArray<TStackPixel> Pixels;
  TAAPixelStack Mono;
  TAAPixelStack R, G, B;
};

struct TSharpnessMap {
  uint16_t Width = 0;
  uint16_t Height = 0;
  TDoubleSingleArray Map;
};

using TMask = TDoubleSingleArray;
using TSubStackMap = TDoubleIntegerArray;

struct TAlignmentPoint {
  bool Pinned = false;
  bool StackAllocated = false;
  TRect Box;
  TRect StackBox;
  TMask Mask;
  TImageStack Stack;
  TSharpnessMap SharpnessMap;
  std::vector<TRankedFrame> Ranking;
  std::vector<float> FrameQuality;
  std::vector<TAPShift> Shifts;
  double MeanShiftX = 0;
  double MeanShiftY = 0;
  std::vector<float> RankShiftX;
  std::vector<float> RankShiftY;
};

// Slot 0 in a vector with room for kMaxAPs more.
inline std::vector<TAlignmentPoint> ReservedSlots() {
  std::vector<TAlignmentPoint> slots;
  slots.reserve(kMaxAPs + 1);
  slots.emplace_back();
  return slots;
}

// The point list of the current recording: slots 1 … APCount are live, slot 0 is scratch
// holding the box of the most recently added point.
struct TAPList {
  // Slot 0 and the live points. Room for every slot is reserved at once, so adding a point never
  // moves the others, but a slot is only made when a point first needs it: 20001 zeroed slots
  // (8 MB) would cost every run and every state the first touch of that memory.
  std::vector<TAlignmentPoint> APs = ReservedSlots();
  int32_t APCount = 0;
  TRect LastAddedBox;
  bool UserPlacedAPs = false;
};

// What the list operations read of the current run.
struct TAPContext {
  int32_t OutputWidth = 0;
  int32_t OutputHeight = 0;
  bool SurfaceMode = false;
  bool SurfaceStabilised = false;
  int32_t SharedWidth = 0;   // width of the area all frames share after surface stabilisation
  int32_t SharedHeight = 0;
};

// How a point is added.
struct TPointPlacement {
  bool Pinned = false;      // may sit at the very border and is never culled
  bool UserPlaced = false;  // placed by hand: a batch keeps it
  bool CullAtOnce = false;  // cull it at once when it lies outside the usable area
};

// Appends a point centred near (x, y), clamped off the border; refused silently when the list is
// full or the point does not fit. Returns the new slot, or 0 when refused.
int32_t AddAlignmentPoint(TAPList& list, const TAPContext& context, int32_t x, int32_t y, int32_t size,
                          const TPointPlacement& placement = {});
void DeleteAlignmentPoint(TAPList& list, int32_t slot);
void CullAlignmentPoints(TAPList& list, const TAPContext& context, bool lastOnly);
void ClearAlignmentPoints(TAPList& list);
TRect UsableArea(const TAPContext& context, int32_t margin);
// Grows every point's StackBox so that together they cover the whole crop.
void ComputeStackBoxes(TAPList& list, const TAPContext& context, int32_t margin);

// Which frames a point stacks: its own ranking (local quality with the gradient estimator) or the global one.
struct TStackingOrder {
  const std::vector<bool>* FrameEnabled = nullptr;
  const std::vector<int32_t>* SortedFrames = nullptr;
  bool LocalQuality = true;
  bool EdgeQuality = false;
  bool CompensatePixelShift = true;
};
int32_t StackingPosition(const TAPList& list, const TStackingOrder& order, int32_t frame, int32_t lastPosition,
                         int32_t slot);

struct TShiftXY {
  double X = 0;
  double Y = 0;
};
// A point's shift in a frame (around its mean position when pixel-shift compensation is on);
// globalShift is used for a negative slot.
TShiftXY GetAPShift(const TAPList& list, const TStackingOrder& order, int32_t slot, int32_t frame,
                    TShiftXY globalShift);

// Stack buffers.
// What a new stack holds besides its mono or colour planes.
struct TStackPlanes {
  bool ForceColour = false;  // colour planes whatever the colour mode
  bool WithPixels = false;   // the per-pixel statistics of the sigma-clipping passes
};
void AllocateStack(TImageStack& stack, int32_t width, int32_t height, int32_t originX, int32_t originY,
                   int32_t colourMode, const TStackPlanes& planes = {});
void ReleaseStack(TImageStack& stack);
void CopyStack(const TImageStack& source, TImageStack& destination);
// Ends one sigma-clipping pass: the mean becomes the value, the spread the sigma, accumulators restart.
void FinalizeStack(TImageStack& stack);
void FinalizeAllStacks(TAPList& list);
// The plane's values Sum / Weight (0 where nothing was added), width × height of them; false when the
// plane is smaller than that.
bool StackPlaneValues(const TAAPixelStack& plane, int32_t width, int32_t height, TImgSingle& result);
void StackPlaneToFloat(const TAAPixelStack& plane, int32_t width, int32_t height, TImgSingle& result);
void StackToFloatRGB(const TImageStack& stack, TImgSingleRGB& result);
bool SetSharpnessMapSize(TSharpnessMap& map, int32_t width, int32_t height);
void ClearSharpnessMap(TSharpnessMap& map);
