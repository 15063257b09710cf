// SPDX-License-Identifier: GPL-3.0-or-later
// MJPEG frames: restoring the Huffman tables capture devices leave out, and decoding with libjpeg.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The four standard Huffman tables (luminance and chrominance, DC and AC) as one DHT segment,
// marker included.
inline constexpr std::size_t kHuffmanSegmentSize = 420;
extern const std::array<uint8_t, kHuffmanSegmentSize> kStandardHuffmanSegment;

// True when the JPEG stream defines no Huffman table before its first scan.
bool JpegLacksHuffmanTables(const uint8_t* jpeg, std::size_t size);

// True when the JPEG stream's segments lead to its first scan without a quantisation table. Unlike the
// Huffman tables these have no standard values: the camera's own scaling of them is lost, and
// any decoder can only guess.
bool JpegLacksQuantisationTables(const uint8_t* jpeg, std::size_t size);

// Where the tables go: right after the first marker segment that follows the start-of-image
// marker. 0 when the bytes do not start like a JPEG stream.
std::size_t HuffmanInsertPosition(const uint8_t* jpeg, std::size_t size);

// Makes buffer[0, size + 420) a decodable stream from the JPEG bytes held at
// buffer[420, 420 + size): the standard tables are inserted when the frame lacks its own.
// Returns the stream length, 0 when the bytes are not a JPEG stream.
std::size_t PrepareMjpegFrame(uint8_t* buffer, std::size_t size);

// A libjpeg decompressor kept for the life of a reader, so frames reuse its memory.
class TJpegDecoder {
 public:
  TJpegDecoder();
  ~TJpegDecoder();
  TJpegDecoder(const TJpegDecoder&) = delete;
  TJpegDecoder& operator=(const TJpegDecoder&) = delete;

  // Reads the stream's header; false when it is not a decodable JPEG.
  bool ReadHeader(const uint8_t* jpeg, std::size_t size, int32_t& width, int32_t& height);
  // After ReadHeader: decodes to 8-bit R, G, B rows, top row first, handing each to sink(context,
  // row, bytes). False when the data are corrupt beyond decoding, or end before the picture does
  // (the rows already handed over are then padded, not the frame's).
  using TRowSink = void (*)(void* context, int32_t row, const uint8_t* rgb);
  bool Decode(TRowSink sink, void* context);

  struct TState;  // libjpeg's structures and the jump point its error handler returns to

 private:
  std::unique_ptr<TState> state_;
  std::vector<uint8_t> row_;
};
