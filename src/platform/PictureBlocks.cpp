// SPDX-License-Identifier: GPL-3.0-or-later
// Memory for large pictures: large regions carved into blocks, and lists of released blocks by size.
#include "platform/PictureBlocks.h"

#include <sys/mman.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CORVANE_PLAIN_PICTURE_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CORVANE_PLAIN_PICTURE_BLOCKS 1
#endif
#endif

namespace {

// New blocks are carved at the page size, so no block shares a page with another; a released
// block serves later requests up to a quarter or kReuseSlack smaller, whichever is less, as crops
// of one recording differ by a few rows.
constexpr std::size_t kGranule = 4 * 1024;
constexpr std::size_t kReuseSlack = 64 * 1024;
constexpr std::size_t kRegionBytes = 512 * 1024 * 1024;  // of address space; pages come on use

std::size_t Rounded(std::size_t bytes, std::size_t to) {
  return (bytes + to - 1) / to * to;
}

class TPictureBlockPool {
 public:
  void* Acquire(std::size_t bytes) {
    const std::size_t size = Rounded(bytes, kGranule);
    std::lock_guard<std::mutex> guard(lock_);
    free_[size].Wanted = true;
    void* block = nullptr;
    std::size_t capacity = size;
    // The smallest released block that is large enough and not much larger.
    const std::size_t slack = std::min(kReuseSlack, size / 4);
    for (auto it = free_.lower_bound(size); it != free_.end() && it->first <= size + slack; ++it) {
      if (it->second.Blocks.empty()) continue;
      block = it->second.Blocks.back();
      it->second.Blocks.pop_back();
      it->second.Wanted = true;
      capacity = it->first;
      figures_.Free -= capacity;
      break;
    }
    if (block == nullptr) block = Carve(size);
    try {
      if (capacity != size) larger_[block] = capacity;
    } catch (...) {
      capacity = size;  // the block goes back under the size asked for; its tail is lost for reuse
    }
    figures_.InUse += capacity;
    figures_.Peak = std::max(figures_.Peak, figures_.InUse);
    return block;
  }

  void Release(void* block, std::size_t bytes) {
    std::size_t size = Rounded(bytes, kGranule);
    std::lock_guard<std::mutex> guard(lock_);
    if (auto it = larger_.find(block); it != larger_.end()) {
      size = it->second;
      larger_.erase(it);
    }
    TSizeClass& blocks = free_[size];
    figures_.InUse -= size;
    blocks.Blocks.push_back(block);  // may allocate; a failure here only loses the block for reuse
    figures_.Free += size;
  }

  TPictureBlockFigures Figures() {
    std::lock_guard<std::mutex> guard(lock_);
    return figures_;
  }

  void Trim(bool onlyIdle) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& [size, blocks] : free_) {
      if (!onlyIdle || !blocks.Wanted) {
        for (void* block : blocks.Blocks) ::madvise(block, size, MADV_DONTNEED);
      }
      // Only the trims between recordings start a new count of what is asked for: a trim within a
      // recording must not make the sizes it still uses look idle at the next recording's start.
      if (onlyIdle) blocks.Wanted = false;
    }
  }

 private:
  // A new block from the current region, or from a new region when it is used up.
  void* Carve(std::size_t size) {
    if (next_ + size > end_) {
      const std::size_t bytes = std::max(kRegionBytes, size);
      // Ordinary pages, not huge ones: on a virtual machine that hands its free memory back to
      // the host, a huge page first touched costs about six times what its 512 small pages cost.
      void* raw =
          ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (raw == MAP_FAILED) throw std::bad_alloc();
      char* start = static_cast<char*>(raw);
      // What is left of the previous region stays mapped but unused: at most one block's worth.
      next_ = start;
      end_ = start + bytes;
    }
    void* block = next_;
    next_ += size;
    return block;
  }

  // The released blocks of one size, and whether a block of that size was asked for since the last trim.
  struct TSizeClass {
    std::vector<void*> Blocks;
    bool Wanted = false;
  };

  std::mutex lock_;
  std::map<std::size_t, TSizeClass> free_;
  std::unordered_map<void*, std::size_t> larger_;  // blocks handed out for a smaller request, and their size
  char* next_ = nullptr;
  char* end_ = nullptr;
  TPictureBlockFigures figures_;
};

#ifndef CORVANE_PLAIN_PICTURE_BLOCKS
TPictureBlockPool& Pool() {
  static TPictureBlockPool* pool = new TPictureBlockPool;  // never destroyed: blocks may outlive statics
  return *pool;
}
#endif

}  // namespace

bool PictureBlocksArePooled() {
#ifndef CORVANE_PLAIN_PICTURE_BLOCKS
  return true;
#else
  return false;
#endif
}

void* AcquirePictureBlock(std::size_t bytes, std::size_t pooledFrom) {
#ifndef CORVANE_PLAIN_PICTURE_BLOCKS
  if (bytes >= pooledFrom) return Pool().Acquire(bytes);
#else
  (void)pooledFrom;
#endif
  return ::operator new(bytes);
}

void ReleasePictureBlock(void* block, std::size_t bytes, std::size_t pooledFrom) noexcept {
  if (block == nullptr) return;
#ifndef CORVANE_PLAIN_PICTURE_BLOCKS
  if (bytes >= pooledFrom) {
    try {
      Pool().Release(block, bytes);
    } catch (...) {
      // Only the list could not grow: the block is lost for reuse, nothing else.
    }
    return;
  }
#else
  (void)pooledFrom;
#endif
  ::operator delete(block);
}

void ReturnPictureBlockPages(void* block, std::size_t bytes, std::size_t pooledFrom) noexcept {
#ifndef CORVANE_PLAIN_PICTURE_BLOCKS
  // Only pooled blocks own whole pages; a block from operator new may share its pages.
  if (block != nullptr && bytes >= pooledFrom) ::madvise(block, Rounded(bytes, kGranule), MADV_DONTNEED);
#else
  (void)block, (void)bytes, (void)pooledFrom;
#endif
}

TPictureBlockFigures PictureBlockFigures() {
#ifndef CORVANE_PLAIN_PICTURE_BLOCKS
  return Pool().Figures();
#else
  return {};
#endif
}

void TrimPictureBlocks() {
#ifndef CORVANE_PLAIN_PICTURE_BLOCKS
  Pool().Trim(false);
#if defined(__GLIBC__)
  // Freed small blocks leave whole free pages inside the heap that it keeps for later requests.
  ::malloc_trim(0);
#endif
#endif
}

void TrimIdlePictureBlocks() {
#ifndef CORVANE_PLAIN_PICTURE_BLOCKS
  Pool().Trim(true);
#endif
}
