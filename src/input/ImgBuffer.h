// SPDX-License-Identifier: GPL-3.0-or-later
// The frame cache: a few full-size colour frames, each read once and calibrated, shared by the
// stacking jobs while they add the frame to its alignment points.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "input/ImageBuffers.h"

class TTinyAvi;

class TImgBuffer {
 public:
  static constexpr int32_t kSlotCount = 20;
  // Applied to a frame once it is in its slot, outside the recording lock (master dark and flat,
  // row and column noise); none by default.
  using TCalibration = std::function<void(TImgWordRGB&)>;

  explicit TImgBuffer(TTinyAvi& recording, TCalibration calibrate = {});
  TImgBuffer(const TImgBuffer&) = delete;
  TImgBuffer& operator=(const TImgBuffer&) = delete;

  // The slot holding the frame, read and calibrated when it was not cached; −1 when it is not
  // cached and no slot is free (ask again once another frame was released). The caller holds
  // the frame's own lock, so one frame is never acquired twice at once.
  int32_t AcquireFrame(int32_t frame);
  // The slot the frame occupies, or −1.
  int32_t FindFrame(int32_t frame) const;
  // Frees the slot; its pixels keep their memory for the next frame.
  void ReleaseSlot(int32_t slot);

  const TImgWordRGB& Slot(int32_t slot) const { return slots_[static_cast<std::size_t>(slot)]; }
  // Empty when the slot's frame was read; otherwise why it could not be (its pixels are then
  // nothing to stack).
  const std::string& ReadError(int32_t slot) const { return errors_[static_cast<std::size_t>(slot)]; }

 private:
  struct TEntry {
    int32_t Frame = -1;
    int32_t Slot = -1;
  };
  int32_t FindLocked(int32_t frame) const;

  TTinyAvi& recording_;
  TCalibration calibrate_;
  std::array<TImgWordRGB, kSlotCount> slots_;
  std::array<TEntry, kSlotCount> map_;
  std::array<std::string, kSlotCount> errors_;
};
