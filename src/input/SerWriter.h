// SPDX-License-Identifier: GPL-3.0-or-later
// Writes SER recordings (the demo recording, test fixtures, benchmark input).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct TSerWriteOptions {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t ColorID = 0;             // 0 mono, 8..11 Bayer, 100 RGB, 101 BGR
  int32_t PixelDepthPerPlane = 8;  // up to 8: one byte per sample, else two
  int32_t LittleEndian = 0;        // 1: two-byte samples most significant byte first
  std::string Observer;
  std::string Instrument;
  std::string Telescope;
  // Stored in the header instead of the real count when not negative (0 = "count from file size").
  int32_t FrameCountField = -1;
  // The capture's start, local and UTC, in 100 ns ticks since 0001-01-01 (0: not recorded).
  int64_t DateTime = 0;
  int64_t DateTimeUtc = 0;
};

class TSerWriter {
 public:
  TSerWriter() = default;
  ~TSerWriter();
  TSerWriter(const TSerWriter&) = delete;
  TSerWriter& operator=(const TSerWriter&) = delete;

  // Raises TCorvaneError when the file cannot be created.
  void Create(const std::string& path, const TSerWriteOptions& options);
  // One frame of raw sample values, interleaved for three planes, rows top to bottom.
  void AddFrame(const uint16_t* samples);
  // Bytes after the last frame (a time-stamp trailer).
  void AddTrailer(const std::string& bytes);
  // Patches the frame count and closes; raises TCorvaneError with the system's reason when a write
  // failed ("Error writing x.ser: No space left on device").
  void Finish();
  int32_t FramesWritten() const { return frames_; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  TSerWriteOptions options_;
  int32_t frames_ = 0;
  bool failed_ = false;
  int error_ = 0;  // errno of the first write that failed

  void Check(bool written);
};
