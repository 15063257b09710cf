// SPDX-License-Identifier: GPL-3.0-or-later
// The frame cache of full colour frames.
#include "input/ImgBuffer.h"

#include <exception>
#include <mutex>

#include "base/RecordingLock.h"
#include "input/TinyAvi.h"

TImgBuffer::TImgBuffer(TTinyAvi& recording, TCalibration calibrate)
    : recording_(recording), calibrate_(std::move(calibrate)) {}

int32_t TImgBuffer::FindLocked(int32_t frame) const {
  for (const TEntry& e : map_) {
    if (e.Frame == frame && e.Slot >= 0) return e.Slot;
  }
  return -1;
}

int32_t TImgBuffer::FindFrame(int32_t frame) const {
  std::lock_guard<std::recursive_mutex> lock(RecordingLock);
  return FindLocked(frame);
}

int32_t TImgBuffer::AcquireFrame(int32_t frame) {
  int32_t slot = -1;
  {
    std::lock_guard<std::recursive_mutex> lock(RecordingLock);
    slot = FindLocked(frame);
    if (slot >= 0) return slot;
    for (int32_t s = 0; s < kSlotCount; ++s) {
      if (slots_[static_cast<std::size_t>(s)].Width == 0) {
        slot = s;
        break;
      }
    }
    if (slot < 0) return -1;
    TImgWordRGB& img = slots_[static_cast<std::size_t>(slot)];
    std::string& error = errors_[static_cast<std::size_t>(slot)];
    error.clear();
    try {
      if (!recording_.GetFrameRGB(frame, img, true)) error = "the frame is not in the recording";
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!error.empty()) {
      // The slot is still taken, so the frame is not read again by every job that needs it; a
      // size keeps it out of the free slots.
      img.Width = img.Width > 0 ? img.Width : 1;
      img.Height = img.Height > 0 ? img.Height : 1;
    }
    for (TEntry& e : map_) {
      if (e.Slot < 0) {
        e = TEntry{frame, slot};
        break;
      }
    }
  }
  // The frame's own lock, held by the caller, keeps every other job away until it is calibrated.
  if (calibrate_ && errors_[static_cast<std::size_t>(slot)].empty()) calibrate_(slots_[static_cast<std::size_t>(slot)]);
  return slot;
}

void TImgBuffer::ReleaseSlot(int32_t slot) {
  std::lock_guard<std::recursive_mutex> lock(RecordingLock);
  for (TEntry& e : map_) {
    if (e.Slot == slot && slot >= 0) {
      TImgWordRGB& img = slots_[static_cast<std::size_t>(slot)];
      img.Width = img.Height = 0;
      e = TEntry{};
      return;
    }
  }
}
