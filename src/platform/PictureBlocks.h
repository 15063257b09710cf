// SPDX-License-Identifier: GPL-3.0-or-later
// Memory for large pictures (frames, crops, maps), kept for the next picture of the same size.
#pragma once

#include <cstddef>
#include <cstdint>

// Blocks of at least kPictureBlockMinimum bytes are carved from large regions, and a released block waits in
// a list of its size for the next request of that size. A recording's crops are then faulted in once per
// process, not once per crop, stage and recording: on a virtual machine a first touch of memory costs more
// than the stacking does with it. Smaller blocks, and every block in a sanitizer build (whose checks need the
// ordinary heap), come from operator new.
inline constexpr std::size_t kPictureBlockMinimum = 256 * 1024;
// What is kept for every frame of a recording (the contrast maps) is pooled from a page up: each
// block is small, but thousands of them would fault in fresh heap pages one by one. Other small
// blocks stay on the heap, where a freed one serves a request of any size.
inline constexpr std::size_t kFrameRecordBlockMinimum = 4 * 1024;

// False in sanitizer builds, where every block comes from operator new.
bool PictureBlocksArePooled();

// Blocks of at least pooledFrom bytes come from the pool; a block is released with the same
// pooledFrom it was acquired with.
void* AcquirePictureBlock(std::size_t bytes, std::size_t pooledFrom = kPictureBlockMinimum);
void ReleasePictureBlock(void* block, std::size_t bytes,
                         std::size_t pooledFrom = kPictureBlockMinimum) noexcept;
// Hands the pages of a block still held back to the system: its content reads as zeros afterwards.
// For a block about to be released that nothing will ask for again soon.
void ReturnPictureBlockPages(void* block, std::size_t bytes,
                             std::size_t pooledFrom = kPictureBlockMinimum) noexcept;

struct TPictureBlockFigures {
  uint64_t InUse = 0;  // bytes of pooled blocks handed out now
  uint64_t Peak = 0;   // the most InUse has been
  uint64_t Free = 0;   // bytes of pooled blocks waiting for reuse
};
TPictureBlockFigures PictureBlockFigures();

// Hands the pages of every waiting block back to the system, and the heap's free pages; the blocks
// stay listed and are faulted in again when reused. For when memory runs low, between recordings
// of other sizes, and when a step's buffers go for good.
void TrimPictureBlocks();
// The same for the sizes no one asked for since the last trim: called as each recording begins, it
// keeps the pages of a series of recordings of one size and lets those of an earlier size go.
void TrimIdlePictureBlocks();
