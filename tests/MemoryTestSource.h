// SPDX-License-Identifier: GPL-3.0-or-later
// Fixed memory figures for tests of the buffering policy and the log.
#pragma once

#include <cstdint>

#include "base/MemoryFigures.h"

// Installs fixed figures (in megabytes) while alive and restores the system's afterwards.
class TFixedMemory {
 public:
  TFixedMemory(double usedMegabytes, double availableMegabytes) {
    TMemorySource source;
    const auto used = static_cast<uint64_t>(usedMegabytes * 1048576.0);
    const auto available = static_cast<uint64_t>(availableMegabytes * 1048576.0);
    source.WorkingSet = [used] { return used; };
    source.PhysicalAvailable = [available] { return available; };
    source.Limit = UINT64_MAX;
    previous_ = SetMemorySource(source);
  }
  ~TFixedMemory() { SetMemorySource(previous_); }
  TFixedMemory(const TFixedMemory&) = delete;
  TFixedMemory& operator=(const TFixedMemory&) = delete;

 private:
  TMemorySource previous_;
};
