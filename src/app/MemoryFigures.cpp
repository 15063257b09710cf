// SPDX-License-Identifier: GPL-3.0-or-later
// Memory figures read under the recording lock, from the system or from a test's source.
#include "app/MemoryFigures.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "input/TinyAvi.h"
#include "platform/SystemInfo.h"

namespace {

constexpr uint64_t kAddressLimit = 4200000000ull;

TMemorySource& CurrentSource() {
  static TMemorySource source = SystemMemorySource();
  return source;
}

}  // namespace

TMemorySource SystemMemorySource() {
  TMemorySource source;
  source.WorkingSet = ProcessWorkingSetBytes;
  source.PhysicalAvailable = PhysicalMemoryAvailableBytes;
  source.Limit = std::min(kAddressLimit, HighestUserAddress());
  return source;
}

TMemorySource SetMemorySource(TMemorySource source) {
  std::lock_guard<std::recursive_mutex> guard(RecordingLock);
  return std::exchange(CurrentSource(), std::move(source));
}

uint64_t MemoryUsed() {
  std::lock_guard<std::recursive_mutex> guard(RecordingLock);
  return CurrentSource().WorkingSet();
}

uint64_t MemoryAvailable() {
  std::lock_guard<std::recursive_mutex> guard(RecordingLock);
  const TMemorySource& source = CurrentSource();
  const uint64_t used = source.WorkingSet();
  // A process already past its limit has nothing left, not a wrapped-around huge number.
  const uint64_t headroom = source.Limit > used ? source.Limit - used : 0;
  return std::min(source.PhysicalAvailable(), headroom);
}

bool LowOnMemory(int64_t megabytes) {
  return megabytes > static_cast<int64_t>(MemoryAvailable() / 1048576);
}
