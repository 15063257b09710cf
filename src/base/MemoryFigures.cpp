// SPDX-License-Identifier: GPL-3.0-or-later
// Memory figures read under the recording lock, from the system or from a test's source.
#include "base/MemoryFigures.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include "base/RecordingLock.h"
#include "platform/SystemInfo.h"

namespace {

constexpr uint64_t kAddressLimit = 4200000000ull;

TMemorySource& CurrentSource() {
  static TMemorySource source = SystemMemorySource();
  return source;
}

}  // namespace

namespace {

// A system figure read again only when the last reading is older than 50 ms: stages ask for the
// figures after every frame, and reading the process tables each time costs more than the figure
// changes in that time. Callers hold RecordingLock.
class TCachedFigure {
 public:
  explicit TCachedFigure(uint64_t (*read)()) : read_(read) {}
  uint64_t operator()() {
    const auto now = std::chrono::steady_clock::now();
    if (!valid_ || now - when_ > std::chrono::milliseconds(50)) {
      value_ = read_();
      when_ = now;
      valid_ = true;
    }
    return value_;
  }

 private:
  uint64_t (*read_)();
  uint64_t value_ = 0;
  std::chrono::steady_clock::time_point when_{};
  bool valid_ = false;
};

}  // namespace

TMemorySource SystemMemorySource() {
  TMemorySource source;
  source.WorkingSet = TCachedFigure(ProcessWorkingSetBytes);
  source.PhysicalAvailable = TCachedFigure(PhysicalMemoryAvailableBytes);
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
