// SPDX-License-Identifier: GPL-3.0-or-later
// SER writer.
#include "input/SerWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/CorvaneError.h"
#include "input/SerReader.h"
#include "platform/Files.h"

namespace {

// Writes a recording front to back through one stdio handle: Create puts down the header with the
// frame count still zero, AddFrame and AddTrailer append, and Finish goes back to fill in the
// count. A failed write is only remembered by Check, after which further writes are skipped, so
// the caller learns of it when Finish raises. The integer helpers shift bytes out one at a time,
// so the header does not depend on the machine's byte order.
void PutInt32LE(uint8_t* p, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutInt64LE(uint8_t* p, int64_t value) {
  const auto v = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Copies at most size bytes. A shorter text keeps the header's zeros as its padding; one that
// fills the field gets no closing NUL.
void PutText(uint8_t* p, const std::string& text, std::size_t size) {
  std::memcpy(p, text.data(), std::min(size, text.size()));
}

}  // namespace

// Closes a file that Finish was never called for; its header still holds a frame count of 0.
TSerWriter::~TSerWriter() {
  if (file_) std::fclose(file_);
}

void TSerWriter::Create(const std::string& path, const TSerWriteOptions& options) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) throw TCorvaneError("Cannot create " + path + ": " + std::strerror(errno));
  path_ = path;
  options_ = options;
  frames_ = 0;
  failed_ = false;
  error_ = 0;
  uint8_t header[kSerHeaderSize] = {};
  std::memcpy(header, "LUCAM-RECORDER", 14);
  PutInt32LE(header + 18, options.ColorID);
  PutInt32LE(header + 22, options.LittleEndian);
  PutInt32LE(header + 26, options.Width);
  PutInt32LE(header + 30, options.Height);
  PutInt32LE(header + 34, options.PixelDepthPerPlane);
  PutText(header + 42, options.Observer, 40);
  PutText(header + 82, options.Instrument, 40);
  PutText(header + 122, options.Telescope, 40);
  PutInt64LE(header + 162, options.DateTime);
  PutInt64LE(header + 170, options.DateTimeUtc);
  Check(std::fwrite(header, 1, sizeof header, file_) == sizeof header);
}

void TSerWriter::Check(bool written) {
  if (written || failed_) return;
  failed_ = true;
  error_ = errno;  // the first failure's reason: later ones only follow from it
}

void TSerWriter::AddFrame(const uint16_t* samples) {
  const bool threePlanes = options_.ColorID == 100 || options_.ColorID == 101;
  const std::size_t count = static_cast<std::size_t>(options_.Width) * options_.Height * (threePlanes ? 3 : 1);
  const bool twoBytes = options_.PixelDepthPerPlane > 8;
  std::vector<uint8_t> bytes(count * (twoBytes ? 2 : 1));
  for (std::size_t i = 0; i < count; ++i) {
    if (!twoBytes) {
      bytes[i] = static_cast<uint8_t>(samples[i]);
    } else if (options_.LittleEndian == 1) {
      // With LittleEndian 1 a sample of 0x0123 is stored as 01 23, otherwise as 23 01.
      bytes[2 * i] = static_cast<uint8_t>(samples[i] >> 8);
      bytes[2 * i + 1] = static_cast<uint8_t>(samples[i]);
    } else {
      bytes[2 * i] = static_cast<uint8_t>(samples[i]);
      bytes[2 * i + 1] = static_cast<uint8_t>(samples[i] >> 8);
    }
  }
  if (!failed_) Check(std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size());
  ++frames_;
}

void TSerWriter::AddTrailer(const std::string& bytes) {
  if (!failed_) Check(std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size());
}

void TSerWriter::Finish() {
  if (!file_) return;
  uint8_t count[4];
  PutInt32LE(count, options_.FrameCountField >= 0 ? options_.FrameCountField : frames_);
  // Offset 38 is the gap Create left at zero between the depth at 34 and the observer at 42.
  if (!failed_) Check(std::fseek(file_, 38, SEEK_SET) == 0 && std::fwrite(count, 1, 4, file_) == 4);
  if (!failed_) Check(std::fflush(file_) == 0);
  // Runs after a failure too, so that the handle is released. Clearing file_ before the raise
  // keeps the destructor from closing it again.
  Check(std::fclose(file_) == 0);
  file_ = nullptr;
  if (failed_) throw TCorvaneError(WithSystemReason("Error writing " + path_, error_));
}
