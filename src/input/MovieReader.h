// SPDX-License-Identifier: GPL-3.0-or-later
// The interface behind which each recording format (SER, AVI, ...) serves the container.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "input/ImageBuffers.h"
#include "input/PixelFormats.h"

// State the container lends to whichever reader serves the open file: scaling,
// YUV range, and the one read buffer reused for every frame.
struct TReaderShared {
  TScalingState Scaling;
  TYuvState Yuv;
  std::vector<uint8_t> ReadBuffer = std::vector<uint8_t>(1050000);
  bool FastMjpeg = false;
};

// Makes the read buffer hold at least `needed` bytes; it is reallocated to exactly
// that size when it is smaller or more than twice as large.
void EnsureReadBuffer(std::vector<uint8_t>& buffer, std::size_t needed);

// Which reader serves the open recording.
enum class TRecordingKind { None, OwnAvi, VfwAvi, Ser, ImageLists };

// One open movie file. Frame numbers here are absolute (0 = first frame of the file).
class TMovieReader {
 public:
  virtual ~TMovieReader() = default;
  virtual TRecordingKind Kind() const = 0;
  virtual int32_t FrameCount() const = 0;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  virtual int32_t PlaneCount() const = 0;
  // Colour mode right after opening (a SER header fixes it; other readers start at -2, test pending).
  virtual int32_t InitialColorMode() const = 0;
  virtual std::string CodecName() const { return {}; }
  // What the reader had to assume to read the file at all (a frame count the file cannot hold, an
  // index it rebuilt, a colour layout it does not know), one sentence each; the user is told each.
  virtual std::vector<std::string> OpenNotes() const { return {}; }
  virtual bool IsYuvCodec() const { return false; }
  // Whether a frame is read again at little more than the cost of copying its samples: any frame
  // at once, no decoding worth keeping its result for.
  virtual bool ReadsCheaply() const { return false; }
  // The share of the recording's file in the system's page cache (TSharedFile::CachedShare); −1
  // when the reader cannot tell.
  virtual double CachedShare() const { return -1; }
  // Frames the one-frame cache may keep (SER frames are never cached).
  virtual bool Cacheable() const { return true; }
  // False when the frame cannot be read; format errors raise TCorvaneError.
  // Whether ReadGray gives the G plane of ReadRGB, so that a colour read may serve a later gray
  // read of the same frame. An AVI's or a decoded video's gray is a weighted sum of the colours.
  virtual bool GrayIsGreenPlane() const { return false; }
  virtual bool ReadGray(int32_t frame, TImgWord& img) = 0;
  virtual bool ReadRGB(int32_t frame, TImgWordRGB& img) = 0;

  // Gray reads several threads may make at once. Readers whose reads share state keep the
  // defaults, which say "not supported".
  // Called under RecordingLock: the shift concurrent reads decode with, or nothing when this
  // reader cannot read concurrently now (the container then reads the ordinary way).
  virtual std::optional<int32_t> ConcurrentGrayShift() { return std::nullopt; }
  // Called without RecordingLock, with a shift ConcurrentGrayShift gave; touches nothing
  // shared between callers. Same results and errors as ReadGray.
  virtual bool ReadGrayConcurrently(int32_t /*frame*/, int32_t /*shift*/, TImgWord& /*img*/) const {
    return false;
  }
  // The same read for a caller that widens the samples itself: fills buffer with the frame's
  // stored 8-bit gray samples and describes them in out (its Shift left to the caller). False,
  // reading nothing, when this reader's frames are not stored so.
  virtual bool ReadGrayBytesConcurrently(int32_t /*frame*/, std::vector<uint8_t>& /*buffer*/,
                                         TByteFrame& /*out*/) const {
    return false;
  }
  // The same for rows first … first + count − 1 of the frame only (clipped to it): out describes
  // the whole frame, with FirstRow where the band begins. A count of 0 reads nothing and leaves
  // buffer as it is: whether the frame can be read so, and its size.
  virtual bool ReadGrayRowsConcurrently(int32_t /*frame*/, int32_t /*first*/, int32_t /*count*/,
                                        std::vector<uint8_t>& /*buffer*/, TByteFrame& /*out*/) const {
    return false;
  }
};
