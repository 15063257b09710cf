// SPDX-License-Identifier: GPL-3.0-or-later
// The memory figures behind the buffering policy: used, available and the low-memory test.
#pragma once

#include <cstdint>
#include <functional>

// Where the figures come from. The program reads the system; a test installs its
// own numbers to drive the buffering decisions.
struct TMemorySource {
  std::function<uint64_t()> WorkingSet;         // bytes this process holds
  std::function<uint64_t()> PhysicalAvailable;  // bytes the system can still hand out
  uint64_t Limit = 0;                           // bytes the process may address at most
};

// The system's figures, with the limit computed once: the smaller of 4,200,000,000
// bytes and the highest address a user process may use.
TMemorySource SystemMemorySource();

// Installs a source and returns the previous one.
TMemorySource SetMemorySource(TMemorySource source);

// Bytes in use by this process. Raises TCorvaneError when the counters cannot be read.
uint64_t MemoryUsed();
// The smaller of the free physical memory and Limit − MemoryUsed (0 when the process is past its limit).
uint64_t MemoryAvailable();
// True when more than `megabytes` are asked for than MemoryAvailable can give.
bool LowOnMemory(int64_t megabytes);
