// SPDX-License-Identifier: GPL-3.0-or-later
// Pairing stars at the places the last measured turn and shift predict.
#include "startracking/StarPrediction.h"

#include <cmath>

// Pairs each reference star with the current star nearest to where a turn about the centre and a
// shift put it. Without a turn it hands over to TStarTracking::MatchStars, with the shift negated
// because that method moves the current stars back instead of the reference stars forward.
// Otherwise it empties the list, works out each expected place and appends one match per reference
// star through AppendMatch.
void MatchStarsPredicted(const TStarTracking& tracker, int32_t referenceIndex, int32_t currentIndex,
                         TStarMatches& matches, const TStarPrediction& p) {
  if (p.Turn == 0) {
    tracker.MatchStars(referenceIndex, currentIndex, matches, -p.ShiftX, -p.ShiftY);
    return;
  }
  matches.Count = 0;
  matches.Capacity = 0;
  matches.Items.clear();
  if (referenceIndex < 0 || referenceIndex >= tracker.FieldCount || currentIndex < 0 ||
      currentIndex >= tracker.FieldCount)
    return;
  const TStars& a = tracker.Fields[static_cast<std::size_t>(referenceIndex)].Stars;
  const TStars& b = tracker.Fields[static_cast<std::size_t>(currentIndex)].Stars;
  const float c = std::cos(p.Turn), s = std::sin(p.Turn);
  for (int32_t i = 0; i < a.Count; ++i) {
    const TStar& star = a.Items[static_cast<std::size_t>(i)];
    const float ex = star.X - p.CentreX, ey = star.Y - p.CentreY;
    // With centre (100, 100), Turn 0.1 and no shift, a star at (110, 100) is expected near
    // (109.95, 101.0).
    const float expectedX = p.CentreX + ex * c - ey * s + p.ShiftX;
    const float expectedY = p.CentreY + ex * s + ey * c + p.ShiftY;
    float best = 3.4e38f;
    int32_t nearest = -1;
    for (int32_t j = 0; j < b.Count; ++j) {
      const TStar& t = b.Items[static_cast<std::size_t>(j)];
      const float dx = t.X - expectedX, dy = t.Y - expectedY;
      const float distance = std::sqrt(dx * dx + dy * dy);
      if (distance < best) {
        best = distance;
        nearest = j;
      }
    }
    // A current field with no stars, or not detected yet (Count -1), leaves nothing to pair.
    if (nearest < 0) continue;
    const TStar& t = b.Items[static_cast<std::size_t>(nearest)];
    AppendMatch(matches, TStarMatch{.Reference = star,
                                    .Current = t,
                                    .Distance = best,
                                    .DeltaX = t.X - star.X,
                                    .DeltaY = t.Y - star.Y,
                                    .FluxRatio = star.Flux > 0 ? t.Flux / star.Flux : 0.0f});
  }
}
