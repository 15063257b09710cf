// SPDX-License-Identifier: GPL-3.0-or-later
// Row and column noise correction: the offset some sensors add to every row or column, estimated
// from a low percentile of segment means and taken out.
#pragma once

#include <cstdint>
#include <functional>

#include "input/ImageBuffers.h"

// The value that would stand at position k if values[first..last] were sorted ascending; the
// entries are rearranged (quickselect around the middle entry).
int32_t SelectInteger(int32_t* values, int32_t k, int32_t first, int32_t last);
float SelectSingle(float* values, int32_t k, int32_t first, int32_t last);

// How a line's background is replaced.
struct TLineNoiseSettings {
  bool FixedBackground = false;  // set every line's background to NewBackground instead of the frame's mean
  double Percentile = 0.2;       // which segment mean, 0 … 1 from the darkest, is the line's background
  double NewBackground = 0.1;    // of full scale
};

// Rows: each row's background is the segment mean of rank floor(e × Percentile) among its e
// half-overlapping 30-pixel segments of more than 15 pixels; it is replaced by the mean of all rows'
// backgrounds, or with FixedBackground by NewBackground with the contrast stretched to keep full
// scale. Columns: the same down the columns, with 30-pixel segments that do not overlap. A plane
// too narrow (rows) or too low (columns) for one such segment is left as it is.
void CorrectRowNoise(TImgWord& plane, const TLineNoiseSettings& settings);
void CorrectColumnNoise(TImgWord& plane, const TLineNoiseSettings& settings);

// Work on a row before either correction reads it (the masters); y is the row's index.
using TRowPreparation = std::function<void(uint16_t* row, int32_t y)>;
enum class TLineOrder { RowsFirst, ColumnsFirst };

// The corrections asked for, in the given order, with the same result as the single calls one
// after the other but in at most three passes over the plane; prepare, when given, runs on every
// row first.
void CorrectLineNoise(TImgWord& plane, const TLineNoiseSettings& settings, TLineOrder order, bool rows,
                      bool columns, const TRowPreparation& prepare = {});
void CorrectRowNoise(TImgWordRGB& image, const TLineNoiseSettings& settings);
void CorrectColumnNoise(TImgWordRGB& image, const TLineNoiseSettings& settings);
// A finished stack, full scale 1: means are not rounded and results neither rounded nor clamped.
void CorrectRowNoise(TImgSingle& plane, const TLineNoiseSettings& settings);
void CorrectColumnNoise(TImgSingle& plane, const TLineNoiseSettings& settings);
void CorrectRowNoise(TImgSingleRGB& image, const TLineNoiseSettings& settings);
void CorrectColumnNoise(TImgSingleRGB& image, const TLineNoiseSettings& settings);
