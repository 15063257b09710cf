// SPDX-License-Identifier: GPL-3.0-or-later
// Shift of a rectangle of a frame's crop against the reference: half-resolution search,
// climbing past the search border, full-resolution refinement and sub-pixel fits.
#pragma once

#include <cstdint>
#include <vector>

#include "input/ImageBuffers.h"

// A crop binned 2 × 2 with each pixel taken as pixel shr 6; one spare row and column.
struct TSquareFrame {
  int32_t Cols = 0;
  int32_t Rows = 0;
  TDoubleIntegerArray Pixels;  // [Rows][Cols]
  double Mean = 0;
};

void MakeSquare(const TImgWord& crop, TSquareFrame& square);
void DropSquare(TSquareFrame& square);
// The shape MakeSquare gives a crop's square, with the cells left to MakeSquareCells and no Mean.
void ShapeSquare(const TImgWord& crop, TSquareFrame& square);
// MakeSquare's cells over the square's columns left … right and rows top … bottom (inclusive,
// clipped to the square).
void MakeSquareCells(const TImgWord& crop, const TRect& cells, TSquareFrame& square);

// The cells of the frame's square, and of its summed area, that an estimate of box can read: the
// half box widened by the reach of the search table, clipped to the square.
TRect HalfResolutionReach(const TRect& box, const TSquareFrame& square);

// A frame's square made a tile at a time where estimates ask for it: a frame stacked for a few of
// its points needs only their part of the square.
class TSquareTiles {
 public:
  // Shapes square for crop with no cell made.
  void Begin(const TImgWord& crop, TSquareFrame& square);
  // Makes the cells of the tiles that meet cells and are not made yet.
  void Cover(const TImgWord& crop, const TRect& cells, TSquareFrame& square);

 private:
  static constexpr int32_t kTileCols = 64, kTileRows = 32;
  int32_t across_ = 0;
  std::vector<uint8_t> made_;  // per tile, rows first
};

// Vertex offset of the parabola through the logarithms of three costs (a Gaussian fit);
// Ok only when all three are positive and the middle one is a strict minimum or maximum.
struct TParabolaFit {
  double Offset = 0;
  bool Ok = false;
};
TParabolaFit ParabolaFit(double cm, double c0, double cp);

// Sums of a region of a picture over any rectangle inside it in four lookups: Sums[y][x] = the sum
// over the region's rows < y and columns < x. The cost functions take the frame's brightness over a
// shifted box from it instead of adding the box up for every shift. The entries are kept modulo
// 2^32, half the memory of 64-bit ones: a rectangle's sum is exact whenever it is below 2^32, since
// the differences of wrapped entries wrap back.
struct TSummedArea {
  int32_t Left = 0;  // the region's first column and row in the picture
  int32_t Top = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint32_t> Sums;  // (Height + 1) × (Width + 1)
  uint16_t Peak = 0xFFFF;      // the largest pixel of the crop region the sums were built from
  // Sum over columns left … right and rows top … bottom of the picture, inclusive, all inside the
  // region; exact when below 2^32 (see SumFitsEntries).
  int64_t Over(int32_t left, int32_t top, int32_t right, int32_t bottom) const {
    const std::size_t w = static_cast<std::size_t>(Width) + 1;
    const std::size_t l = static_cast<std::size_t>(left - Left),
                      r = static_cast<std::size_t>(right + 1 - Left);
    const std::size_t t = static_cast<std::size_t>(top - Top), b = static_cast<std::size_t>(bottom + 1 - Top);
    return static_cast<uint32_t>(Sums[b * w + r] - Sums[t * w + r] - Sums[b * w + l] + Sums[t * w + l]);
  }
  // Whether any rectangle of this many values of at most top sums to below 2^32.
  static bool SumFitsEntries(int64_t count, int64_t top) { return count * top < (int64_t{1} << 32); }
};

// Of crop pixel shr 6 (the full-resolution cost's values) over a region of the crop (clipped to
// it), and of a square's cells.
void BuildSummedArea(const TImgWord& crop, const TRect& region, TSummedArea& area);
void BuildSummedArea(const TSquareFrame& square, TSummedArea& area);
// Of a square's cells over a region of it (clipped to it).
void BuildSummedArea(const TSquareFrame& square, const TRect& region, TSummedArea& area);

// Everything one estimate reads. The reference does not change while estimates run.
struct TShiftInputs {
  TRect Box;                         // crop pixels, inclusive
  const TSquareFrame* FrameSquare;   // MakeSquare of the frame's crop
  const TSquareFrame* ReferenceSquare;
  const TImgWord* FrameCrop;         // needed for refinement only
  const TImgWord* ReferenceCrop;
  int32_t OutputWidth = 0;
  int32_t OutputHeight = 0;
  // Optional summed area of the frame's square; without it the half-resolution costs add boxes up.
  const TSummedArea* SquareSums = nullptr;
  // Room for the refinement's sums of the frame around the found shift, reused from estimate to
  // estimate; without it the refinement makes its own.
  TSummedArea* RefinementSums = nullptr;
};

// How a shift estimate went.
inline constexpr int8_t kShiftFound = 0;
inline constexpr int8_t kShiftNoSubPixelFit = -1;       // failed, or no sub-pixel fit
inline constexpr int8_t kShiftRefinementFailed = -2;    // the refinement failed, the coarse fit is good
inline constexpr int8_t kShiftFailed = -3;              // the refinement and the coarse fit failed: no shift

struct TShiftResult {
  double X = 0;
  double Y = 0;
  int8_t Status = kShiftFound;
};

// The reference content at (x, y) lies in the frame at (x + X, y + Y).
TShiftResult EstimateShift(const TShiftInputs& in, bool refine, int32_t radius);

// The two cost functions, exposed for tests and benchmarks: shift (dx, dy) in half-resolution
// cells of the squares, or in crop pixels for the full-resolution cost. frameSums, when given, holds
// the frame's crop over the shifted box; without it the box is added up.
float HalfResolutionCost(const TShiftInputs& in, const TRect& halfBox, double refMean, int32_t dx, int32_t dy);
float FullResolutionCost(const TShiftInputs& in, const TSummedArea* frameSums, double refMean, int32_t dx,
                         int32_t dy);
