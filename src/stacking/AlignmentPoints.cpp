// SPDX-License-Identifier: GPL-3.0-or-later
// Alignment-point list operations and stack buffers.
#include "stacking/AlignmentPoints.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Maintains the list of alignment points, decides which part of the crop and which frames a point
// stacks, and turns accumulated sums into pixel values. Live points fill their slots without gaps:
// removing one moves the last point into its place, so slot numbers are not stable across deletion
// or culling. A new point starts with the whole crop as its stacking area, and ComputeStackBoxes
// narrows it once the points are settled. Stack buffers are allocated, filled with weighted sums,
// and either finalized between clipping passes or converted to float images.
int32_t AddAlignmentPoint(TAPList& list, const TAPContext& c, int32_t x, int32_t y, int32_t size,
                          const TPointPlacement& placement) {
  const bool pinned = placement.Pinned, userPlaced = placement.UserPlaced, cullAtOnce = placement.CullAtOnce;
  // The 40 pixels leave room for a 16 pixel border on both sides, so the clamping below can always
  // satisfy both edges. In a crop 640 wide, size 600 is accepted and 601 refused.
  if (list.APCount >= kMaxAPs || size > c.OutputWidth - 40 || size > c.OutputHeight - 40) return 0;
  const int32_t half = size / 2;
  const int32_t margin = pinned ? 0 : 16;
  // With size 70, an unpinned x of 20 moves to 51, giving a box from 16 to 86.
  if (x - half < margin) {
    x = half + margin;
  } else if (x + half > c.OutputWidth - margin - 1) {
    x = c.OutputWidth - margin - 1 - half;
  }
  if (y - half < margin) {
    y = half + margin;
  } else if (y + half > c.OutputHeight - margin - 1) {
    y = c.OutputHeight - margin - 1 - half;
  }
  const TRect box{x - half, y - half, x + half, y + half};
  list.APs[0].Box = box;
  list.LastAddedBox = box;
  ++list.APCount;
  // Deleting lowers APCount but not the vector's size, so a slot made earlier is reused and the
  // vector grows only past its longest use.
  if (list.APs.size() <= static_cast<std::size_t>(list.APCount)) {
    // Copying a vector does not carry over its reserved capacity. This may move the points, so the
    // reference below is taken afterwards.
    if (list.APs.capacity() < kMaxAPs + 1) list.APs.reserve(kMaxAPs + 1);  // a copied list
    list.APs.resize(static_cast<std::size_t>(list.APCount) + 1);
  }
  TAlignmentPoint& p = list.APs[list.APCount];
  p.Box = box;
  p.StackBox = TRect{0, 0, c.OutputWidth - 1, c.OutputHeight - 1};
  p.Pinned = pinned;
  if (userPlaced) list.UserPlacedAPs = true;
  // Kept because culling may lower APCount: if the new point is dropped, its slot lies beyond the
  // count and 0 is returned.
  const int32_t slot = list.APCount;
  if (cullAtOnce && !pinned) CullAlignmentPoints(list, c, true);
  return slot <= list.APCount ? slot : 0;
}

namespace {

// Moves the last point into the slot and shortens the list. Its Pinned flag moves with it: a
// pinned point that kept the slot's old flag would lose its protection against culling.
void ReplaceByLast(TAPList& list, int32_t slot) {
  // Just the boxes and the flag move. Rankings, shifts and stacks stay in the slot they were
  // computed for.
  if (slot != list.APCount) {
    list.APs[slot].Box = list.APs[list.APCount].Box;
    list.APs[slot].StackBox = list.APs[list.APCount].StackBox;
    list.APs[slot].Pinned = list.APs[list.APCount].Pinned;
  }
  --list.APCount;
}

bool Inside(const TRect& inner, const TRect& outer) {
  return inner.Left >= outer.Left && inner.Top >= outer.Top && inner.Right <= outer.Right &&
         inner.Bottom <= outer.Bottom;
}

}  // namespace

void DeleteAlignmentPoint(TAPList& list, int32_t slot) {
  // Slot 0 is scratch and cannot be deleted; slots out of range are ignored.
  if (slot < 1 || slot > list.APCount) return;
  ReplaceByLast(list, slot);
  if (list.APCount == 0) list.UserPlacedAPs = false;
}

TRect UsableArea(const TAPContext& c, int32_t m) {
  const int32_t W = c.OutputWidth, H = c.OutputHeight;
  // The margin lets the area reach that far past the shared part. With W 640, SharedWidth 500 and
  // margin 20, bx is 70 - 20 = 50 and the area runs from 66 to 573.
  const int32_t bx = c.SurfaceStabilised && c.SharedWidth < W ? std::max(0, (W - c.SharedWidth) / 2 - m) : 0;
  const int32_t by = c.SurfaceStabilised && c.SharedHeight < H ? std::max(0, (H - c.SharedHeight) / 2 - m) : 0;
  return TRect{bx + 16, by + 16, W - bx - 17, H - by - 17};
}

void CullAlignmentPoints(TAPList& list, const TAPContext& c, bool lastOnly) {
  if (!c.SurfaceMode || !c.SurfaceStabilised) return;
  const TRect usable = UsableArea(c, 20);
  const int32_t lowest = lastOnly ? list.APCount : 1;
  // Runs downwards so that the point moved into a freed slot is one already checked. Running
  // upwards would skip it.
  for (int32_t slot = list.APCount; slot >= lowest && slot >= 1; --slot) {
    if (!list.APs[slot].Pinned && !Inside(list.APs[slot].Box, usable)) ReplaceByLast(list, slot);
  }
}

void ClearAlignmentPoints(TAPList& list) {
  // Slot 0 is included. APCount stays as it is, so a caller that wants an empty list resets it
  // afterwards.
  for (int32_t slot = 0; slot <= list.APCount && slot < static_cast<int32_t>(list.APs.size()); ++slot) {
    TAlignmentPoint& p = list.APs[slot];
    p.Mask.Release();
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<TRankedFrame>().swap(p.Ranking);
    std::vector<float>().swap(p.FrameQuality);
    std::vector<TAPShift>().swap(p.Shifts);
    std::vector<float>().swap(p.RankShiftX);
    std::vector<float>().swap(p.RankShiftY);
    ReleaseStack(p.Stack);
    ClearSharpnessMap(p.SharpnessMap);
  }
}

void ComputeStackBoxes(TAPList& list, const TAPContext& c, int32_t margin) {
  const int32_t W = c.OutputWidth, H = c.OutputHeight;
  if (W <= 0 || H <= 0) return;
  std::vector<uint8_t> uncovered(static_cast<std::size_t>(W) * H, 1);
  auto cover = [&](int32_t left, int32_t top, int32_t right, int32_t bottom) {
    for (int32_t r = std::max(top, 0); r <= std::min(bottom, H - 1); ++r) {
      for (int32_t col = std::max(left, 0); col <= std::min(right, W - 1); ++col) {
        uncovered[static_cast<std::size_t>(r) * W + col] = 0;
      }
    }
  };
  for (int32_t slot = 1; slot <= list.APCount; ++slot) {
    TAlignmentPoint& p = list.APs[slot];
    p.StackBox = TRect{std::max(0, p.Box.Left - margin), std::max(0, p.Box.Top - margin),
                       std::min(W - 1, p.Box.Right + margin), std::min(H - 1, p.Box.Bottom + margin)};
    // The outer 10 pixels of an area do not count as covered yet, so they go through the
    // nearest-point search below unless another area covers them.
    cover(p.StackBox.Left + 10, p.StackBox.Top + 10, p.StackBox.Right - 10, p.StackBox.Bottom - 10);
  }
  // Without points there is no winner, and the search would otherwise grow the scratch slot.
  if (list.APCount == 0) return;
  auto distance = [](int32_t v, int32_t low, int32_t high) -> int64_t {
    // Distance to the box shrunk by 10 on both sides. For a box from 100 to 170, v = 95 gives 15,
    // 105 gives 5 and 110 gives 0.
    if (v - 10 < low) return low + 10 - v;
    if (high < v + 10) return v - high + 10;
    return 0;
  };
  for (int32_t r = 0; r < H; ++r) {
    for (int32_t col = 0; col < W; ++col) {
      if (!uncovered[static_cast<std::size_t>(r) * W + col]) continue;
      int64_t best = std::numeric_limits<int64_t>::max();
      int32_t winner = 0;
      for (int32_t slot = 1; slot <= list.APCount; ++slot) {
        const TRect& b = list.APs[slot].Box;
        const int64_t dx = distance(col, b.Left, b.Right), dy = distance(r, b.Top, b.Bottom);
        const int64_t d = dx * dx + dy * dy;
        // On equal distance the lower slot wins.
        if (d < best) {
          best = d;
          winner = slot;
        }
      }
      if (best <= 0) continue;
      TRect& s = list.APs[winner].StackBox;
      // Growing 10 pixels past the open pixel covers its neighbours too, so fewer pixels need a
      // search: with Right at 280, column 300 moves it to 310.
      if (col < s.Left) s.Left = std::max(0, col - 10);
      if (col > s.Right) s.Right = std::min(W - 1, col + 10);
      if (r < s.Top) s.Top = std::max(0, r - 10);
      if (r > s.Bottom) s.Bottom = std::min(H - 1, r + 10);
      // The grown area is marked up to its edges, so the rest of the scan skips it.
      cover(s.Left, s.Top, s.Right, s.Bottom);
    }
  }
}

int32_t StackingPosition(const TAPList& list, const TStackingOrder& order, int32_t frame, int32_t lastPosition,
                         int32_t slot) {
  if (!order.FrameEnabled || frame < 0 || frame >= static_cast<int32_t>(order.FrameEnabled->size()) ||
      !(*order.FrameEnabled)[frame]) {
    return -1;
  }
  // A point's own ranking is used for a live slot with local quality and without EdgeQuality;
  // other cases take the global order.
  if (order.LocalQuality && !order.EdgeQuality && slot >= 1 && slot <= list.APCount) {
    const std::vector<TRankedFrame>& ranking = list.APs[slot].Ranking;
    // lastPosition is inclusive. An empty ranking makes end -1, so the loop does not run and the
    // frame counts as not stacked.
    const int32_t end = std::min<int32_t>(lastPosition, static_cast<int32_t>(ranking.size()) - 1);
    for (int32_t k = 0; k <= end; ++k) {
      if (ranking[k].Frame == frame) return k;
    }
    return -1;
  }
  if (!order.SortedFrames) return -1;
  const std::vector<int32_t>& sorted = *order.SortedFrames;
  const int32_t end = std::min<int32_t>(lastPosition, static_cast<int32_t>(sorted.size()) - 1);
  for (int32_t k = 0; k <= end; ++k) {
    if (sorted[k] == frame) return k;
  }
  return -1;
}

TShiftXY GetAPShift(const TAPList& list, const TStackingOrder& order, int32_t slot, int32_t frame,
                    TShiftXY globalShift) {
  if (slot < 0) return globalShift;
  const TAlignmentPoint& p = list.APs[slot];
  TShiftXY s;
  if (frame >= 0 && frame < static_cast<int32_t>(p.Shifts.size())) s = TShiftXY{p.Shifts[frame].X, p.Shifts[frame].Y};
  // Taking off the mean leaves the movement around the point's average position: a shift of 3.5
  // with a mean of 3.0 becomes 0.5.
  if (order.CompensatePixelShift) {
    s.X -= p.MeanShiftX;
    s.Y -= p.MeanShiftY;
  }
  return s;
}

void AllocateStack(TImageStack& stack, int32_t width, int32_t height, int32_t originX, int32_t originY,
                   int32_t colourMode, const TStackPlanes& planes) {
  const bool forceColour = planes.ForceColour, withPixels = planes.WithPixels;
  // Releasing first drops colour planes or pixel statistics from an earlier use that the new
  // layout does not ask for.
  ReleaseStack(stack);
  stack.Width = static_cast<uint16_t>(width);
  stack.Height = static_cast<uint16_t>(height);
  stack.OriginX = originX;
  stack.OriginY = originY;
  stack.IsColour = forceColour || colourMode == 1 || (colourMode >= 8 && colourMode <= 11);
  // The mono plane is made for colour stacks as well.
  stack.Mono.Reshape(height, width);
  if (stack.IsColour) {
    stack.R.Reshape(height, width);
    stack.G.Reshape(height, width);
    stack.B.Reshape(height, width);
  }
  if (withPixels) stack.Pixels.Reshape(height, width);
}

void ReleaseStack(TImageStack& stack) {
  stack.Width = stack.Height = 0;
  stack.Pixels.Release();
  stack.Mono.Release();
  stack.R.Release();
  stack.G.Release();
  stack.B.Release();
}

void CopyStack(const TImageStack& source, TImageStack& destination) {
  destination.IsColour = source.IsColour;
  destination.Width = source.Width;
  destination.Height = source.Height;
  destination.OriginX = source.OriginX;
  destination.OriginY = source.OriginY;
  // Copies as many cells as both planes hold and never reshapes, so the destination has to be
  // allocated to the source's size beforehand. The clipping statistics in Pixels are not copied.
  auto copyPlane = [](const TAAPixelStack& from, TAAPixelStack& to) {
    std::copy_n(from.Data(), std::min(from.Size(), to.Size()), to.Data());
  };
  copyPlane(source.Mono, destination.Mono);
  if (source.IsColour) {
    copyPlane(source.R, destination.R);
    copyPlane(source.G, destination.G);
    copyPlane(source.B, destination.B);
  }
}

void FinalizeStack(TImageStack& stack) {
  // Stacks allocated without pixel statistics keep their sums untouched.
  if (stack.Pixels.Empty()) return;
  const std::size_t n = std::min(stack.Pixels.Size(), stack.Mono.Size());
  TStackPixel* px = stack.Pixels.Data();
  TAccumCell* cell = stack.Mono.Data();
  for (std::size_t i = 0; i < n; ++i) {
    if (!(cell[i].Weight > 0)) continue;  // no sample this pass: keep the previous value and sigma
    px[i].Value = cell[i].Sum / cell[i].Weight;
    // Root of the mean square: SumSq 200 over Count 8 gives a sigma of 5. With SumSq at 0 the
    // sigma of the previous pass stays.
    if (px[i].SumSq > 0) px[i].Sigma = std::sqrt(px[i].SumSq / static_cast<float>(px[i].Count));
    px[i].SumSq = 0;
    px[i].Previous = 0;
    px[i].Count = 0;
    cell[i].Sum = 0;
    cell[i].Weight = 0;
  }
}

void FinalizeAllStacks(TAPList& list) {
  for (int32_t slot = 1; slot <= list.APCount; ++slot) FinalizeStack(list.APs[slot].Stack);
}

bool StackPlaneValues(const TAAPixelStack& plane, int32_t width, int32_t height, TImgSingle& result) {
  // Rows are addressed one by one below, so a plane larger than the requested size is fine and its
  // top left part is read.
  if (plane.RowCount() < height || plane.ColCount() < width) return false;
  SetImgSingleSize(result, width, height);
  for (int32_t y = 0; y < height; ++y) {
    const TAccumCell* cells = plane[y];
    float* out = result.Pixels[y];
    for (int32_t x = 0; x < width; ++x) out[x] = cells[x].Weight > 0 ? cells[x].Sum / cells[x].Weight : 0.0f;
  }
  return true;
}

void StackPlaneToFloat(const TAAPixelStack& plane, int32_t width, int32_t height, TImgSingle& result) {
  SetImgSingleSize(result, width, height);
  // Plane and result are walked with one flat index, so cells line up only when both have the same
  // row length.
  const std::size_t n = std::min(plane.Size(), result.Pixels.Size());
  const TAccumCell* cell = plane.Data();
  float* out = result.Pixels.Data();
  // Scales 16-bit values to 0 … 1: a sum of 131070 with weight 4 gives 0.5.
  for (std::size_t i = 0; i < n; ++i) out[i] = cell[i].Weight > 0 ? cell[i].Sum / (cell[i].Weight * 65535.0f) : 0.0f;
}

void StackToFloatRGB(const TImageStack& stack, TImgSingleRGB& result) {
  SetImgSingleRGBSize(result, stack.Width, stack.Height);
  // Mono is not consulted, so the stack needs its colour planes.
  StackPlaneToFloat(stack.R, stack.Width, stack.Height, result.R);
  StackPlaneToFloat(stack.G, stack.Width, stack.Height, result.G);
  StackPlaneToFloat(stack.B, stack.Width, stack.Height, result.B);
}

bool SetSharpnessMapSize(TSharpnessMap& map, int32_t width, int32_t height) {
  map.Width = static_cast<uint16_t>(width);
  map.Height = static_cast<uint16_t>(height);
  map.Map.Reshape(height, width);
  // Zeroing here means a map that is sized again carries no values over.
  map.Map.Fill(0.0f);
  return true;
}

void ClearSharpnessMap(TSharpnessMap& map) {
  map.Width = map.Height = 0;
  map.Map.Release();
}
