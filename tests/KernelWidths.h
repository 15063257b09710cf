// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a check with each width of the hand-written kernels this machine has: the widest, AVX2 and
// the plain loops, which must all give the same result.
#pragma once

#include <utility>

#include "platform/VectorClones.h"

template <typename TCheck>
void ForEachKernelWidth(const TCheck& check) {
  const int saved = VectorKernelCap().load();
  for (const auto& [cap, name] : {std::pair{2, "widest kernels"}, {1, "AVX2 kernels"}, {0, "plain loops"}}) {
    VectorKernelCap() = cap;
    check(name);
  }
  VectorKernelCap() = saved;
}
