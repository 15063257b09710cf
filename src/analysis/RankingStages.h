// SPDX-License-Identifier: GPL-3.0-or-later
// The driver's ranking steps on the frames' global quality: misformed and repeated frames, the
// order, discarding and the reference size.
#pragma once

#include <cstdint>

#include "analysis/FrameInformation.h"

void MarkMisformedFrames(TFrames& frames);
void SortFrames(TFrames& frames);
void DiscardWorstFrames(TFrames& frames);
// Frames for the reference: down to half of the best quality, at least start, at most fraction of all.
int32_t AutoReferenceSize(const TFrames& frames, int32_t start, double fraction);
