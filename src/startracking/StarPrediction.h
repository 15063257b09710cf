// SPDX-License-Identifier: GPL-3.0-or-later
// Pairing a frame's stars with the reference's where the field has turned: each reference star is
// looked for where the last measured turn and shift put it.
#pragma once

#include <cstdint>

#include "startracking/StarTracking.h"

// Where the reference's stars are expected in the current frame: current = C + R(Turn)(reference − C)
// + Shift, with Turn in radians and C the picture's centre, as the derotation turns frames.
struct TStarPrediction {
  float Turn = 0;
  float CentreX = 0, CentreY = 0;
  float ShiftX = 0, ShiftY = 0;
};

// MatchStars with the reference stars moved to their expected places first: the nearest current star
// to each, in the same list rules (of equal distances the first in the list, no distance limit), with
// Distance from the expected place and DeltaX, DeltaY from the reference star. With no turn it is
// MatchStars with the offset −Shift. A shift alone misses the far stars of a field that
// has turned a few degrees against the reference: they lie tens of pixels from their reference place,
// nearer to a neighbour.
void MatchStarsPredicted(const TStarTracking& tracker, int32_t referenceIndex, int32_t currentIndex,
                         TStarMatches& matches, const TStarPrediction& prediction);
