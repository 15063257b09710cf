// SPDX-License-Identifier: GPL-3.0-or-later
// The reference frame: the average of the best frames, built unaligned and then aligned to that
// first average, kept in the last frame record and as a 2 × 2-binned square.
#pragma once

#include <cstdint>
#include <string>

#include "stacking/AlignmentPoints.h"

struct TProcessingState;
struct TStageContext;

// Adds frame f's crop, read at (x + dx, y + dy), to the reference accumulator; missing data never counts.
void AddToReference(TImageStack& reference, const TImgWord& crop, int32_t dx, int32_t dy);

// Turns the accumulator into the reference crop (rounded means, 0 where nothing was added).
void FinishReferenceInto(const TImageStack& reference, int32_t width, int32_t height, TImgWord& crop);

// Takes the last stack as the reference when it fits the output window; false when it does not.
bool UseLastStackAsReference(TProcessingState& state, bool copy);

// The stage "Reference Image".
void BuildReferenceFrame(TStageContext& context);

// Where "lastReferenceFrame.tif" is written: the debug folder.
std::string ReferenceFramePath();
