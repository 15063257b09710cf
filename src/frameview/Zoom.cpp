// SPDX-License-Identifier: GPL-3.0-or-later
// Exact conversions of the zoom, in whole tenths.
#include "frameview/Zoom.h"

#include <algorithm>

namespace {

// Floor division for a positive divisor.
int32_t FloorDiv(int64_t numerator, int32_t divisor) {
  int64_t q = numerator / divisor;
  if (numerator % divisor != 0 && numerator < 0) --q;
  return static_cast<int32_t>(q);
}

}  // namespace

TZoom TZoom::Valid() const {
  return TZoom{std::clamp(Tenths, 1, 20)};
}

int32_t TZoom::ToScreen(int32_t v) const {
  return FloorDiv(static_cast<int64_t>(v) * Valid().Tenths, 10);
}

int32_t TZoom::FromScreen(int32_t v) const {
  const int32_t t = Valid().Tenths;
  const int64_t numerator = static_cast<int64_t>(v) * 10;
  const int32_t q = FloorDiv(numerator, t);
  const int64_t twiceRest = 2 * (numerator - static_cast<int64_t>(q) * t);
  if (twiceRest > t || (twiceRest == t && q % 2 != 0)) return q + 1;
  return q;
}
