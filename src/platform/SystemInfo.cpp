// SPDX-License-Identifier: GPL-3.0-or-later
// Linux implementation of the memory figures and the processor count.
#include "platform/SystemInfo.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/CorvaneError.h"

namespace {

// Reads "Key:   123 kB" from a /proc file; -1 when absent.
int64_t ReadProcKilobytes(const char* path, const char* key) {
  std::FILE* file = std::fopen(path, "re");
  if (!file) return -1;
  char line[256];
  const std::size_t keyLength = std::strlen(key);
  int64_t value = -1;
  while (std::fgets(line, sizeof line, file)) {
    // The colon test keeps a longer name that merely starts with the key from matching.
    if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') {
      // strtoll skips the padding and stops at the unit, so "VmRSS:   1234 kB" gives 1234.
      value = std::strtoll(line + keyLength + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(file);
  return value;
}

}  // namespace

uint64_t ProcessWorkingSetBytes() {
  const int64_t kb = ReadProcKilobytes("/proc/self/status", "VmRSS");
  if (kb < 0) throw TCorvaneError("Cannot read the process memory counters");
  return static_cast<uint64_t>(kb) * 1024;
}

uint64_t ProcessPeakWorkingSetBytes() {
  const int64_t kb = ReadProcKilobytes("/proc/self/status", "VmHWM");
  return kb < 0 ? 0 : static_cast<uint64_t>(kb) * 1024;
}

uint64_t PhysicalMemoryAvailableBytes() {
  int64_t kb = ReadProcKilobytes("/proc/meminfo", "MemAvailable");
  if (kb < 0) kb = ReadProcKilobytes("/proc/meminfo", "MemFree");  // kernels before 3.14
  if (kb >= 0) return static_cast<uint64_t>(kb) * 1024;
  // Reached when /proc/meminfo gave neither figure. sysconf reports failure as -1, so both values
  // must be positive before the unsigned casts; 0 stands for unknown.
  const long pages = ::sysconf(_SC_AVPHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 0;
}

uint64_t HighestUserAddress() {
  return sizeof(void*) == 8 ? 0x00007FFFFFFFFFFFull : 0xBFFFFFFFull;
}

int ProcessorCount() {
  if (const char* text = std::getenv("NUMBER_OF_PROCESSORS")) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    // The whole text has to be a number from 1 to 4096: "8" passes, while "", "8x", "0" and "5000"
    // give one worker instead of falling through to the core count. An overflowing number
    // saturates in strtol and fails the upper bound.
    if (end == text || *end != '\0' || n < 1 || n > 4096) return 1;
    return static_cast<int>(n);
  }
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown.
  return cores > 0 ? static_cast<int>(cores) : 1;
}
