// SPDX-License-Identifier: GPL-3.0-or-later
// MJPEG frames: the inserted Huffman tables, where they go, and frames that bring their own.
#include <gtest/gtest.h>

#include <map>

#include "TestAviFiles.h"
#include "input/MjpegDecoder.h"

namespace {

// Every Huffman table the stream defines: (class << 4 | id) → its 16 counts and its values.
std::map<int, std::string> HuffmanTables(const std::string& jpeg) {
  std::map<int, std::string> tables;
  // The walk starts behind the two-byte start marker and ends at the scan marker 0xDA, because the
  // coded data after it is not divided into segments with lengths.
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[at + 1]) != 0xDA) {
    // The length is big-endian and counts its own two bytes but not the marker, hence the step of
    // 2 + length to the next segment.
    const std::size_t length = static_cast<std::size_t>(static_cast<uint8_t>(jpeg[at + 2])) << 8 |
                               static_cast<uint8_t>(jpeg[at + 3]);
    if (static_cast<uint8_t>(jpeg[at + 1]) == 0xC4) {
      // One segment may hold several tables, each an id byte, 16 counts and as many values as the
      // counts add up to, so a table takes 17 + count bytes. An id defined twice keeps the later
      // table, as in a decoder.
      for (std::size_t p = at + 4; p < at + 2 + length;) {
        int count = 0;
        for (int i = 0; i < 16; ++i) count += static_cast<uint8_t>(jpeg[p + 1 + i]);
        tables[static_cast<uint8_t>(jpeg[p])] = jpeg.substr(p + 1, 16 + count);
        p += 17 + count;
      }
    }
    at += 2 + length;
  }
  return tables;
}

// Three different patterns, so that swapped channels or misplaced rows would show; red wraps past
// 255 in the wider picture (x = 31, y = 15 gives 294, stored as 38).
std::vector<uint8_t> Picture(int w, int h) {
  std::vector<uint8_t> rgb;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      rgb.insert(rgb.end(), {static_cast<uint8_t>(x * 9 + y), static_cast<uint8_t>(255 - y * 11),
                             static_cast<uint8_t>((x * y * 7) & 0xFF)});
    }
  }
  return rgb;
}

// Decodes a stream to R, G, B bytes; empty when it does not decode.
std::vector<uint8_t> Decode(const uint8_t* bytes, std::size_t size) {
  TJpegDecoder decoder;
  int32_t w = 0, h = 0;
  if (!decoder.ReadHeader(bytes, size, w, h)) return {};
  std::vector<uint8_t> out(static_cast<std::size_t>(w) * h * 3);
  struct TSink {
    uint8_t* Out;
    int32_t Width;
  } sink{out.data(), w};
  // The lambda captures nothing and finds its target through the context pointer; each row is
  // placed by its y, so the order of delivery does not matter.
  const auto store = [](void* context, int32_t y, const uint8_t* row) {
    auto* s = static_cast<TSink*>(context);
    std::copy_n(row, s->Width * 3, s->Out + static_cast<std::size_t>(y) * s->Width * 3);
  };
  // A failure partway drops the rows already stored, so callers never compare half a picture.
  if (!decoder.Decode(store, &sink)) return {};
  return out;
}

std::vector<uint8_t> Decode(const std::string& jpeg) {
  return Decode(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size());
}

// The frame laid into a buffer the way the reader reads it (behind room for the tables) and prepared.
std::string Prepared(const std::string& jpeg) {
  std::vector<uint8_t> buffer(kHuffmanSegmentSize + jpeg.size());
  std::copy(jpeg.begin(), jpeg.end(), buffer.begin() + kHuffmanSegmentSize);
  // The call gets the start of the buffer but the length of the frame alone, without the gap. The
  // result is read from the buffer's start, and a length of 0 comes out as an empty string.
  const std::size_t length = PrepareMjpegFrame(buffer.data(), jpeg.size());
  return std::string(reinterpret_cast<const char*>(buffer.data()), length);
}

TEST(MjpegDecoder, InsertedTablesAreTheStandardOnesLibjpegWrites) {
  const std::string jpeg = EncodeJpeg(Picture(16, 16), 16, 16, 3, false);
  const std::string segment(reinterpret_cast<const char*>(kStandardHuffmanSegment.data()),
                            kHuffmanSegmentSize);
  // The bare segment is framed by a start and a scan marker because HuffmanTables skips the first
  // two bytes and walks segments from there.
  const auto ours = HuffmanTables("\xFF\xD8" + segment + "\xFF\xDA");
  EXPECT_EQ(ours.size(), 4u);
  EXPECT_EQ(ours, HuffmanTables(jpeg));
}

TEST(MjpegDecoder, TablesGoAfterTheFirstSegmentOfAFrameWithout) {
  const std::string jpeg = EncodeJpeg(Picture(16, 16), 16, 16, 3, false);
  const std::string stripped = StripHuffmanTables(jpeg);
  ASSERT_TRUE(JpegLacksHuffmanTables(reinterpret_cast<const uint8_t*>(stripped.data()), stripped.size()));
  const std::string ready = Prepared(stripped);
  ASSERT_EQ(ready.size(), stripped.size() + kHuffmanSegmentSize);
  // The first segment ends at 4 + its length: two bytes of start marker and two of its own marker
  // come before the counted part. A length of 16 gives 20.
  const std::size_t app0 = 4 + (static_cast<uint8_t>(stripped[4]) << 8 | static_cast<uint8_t>(stripped[5]));
  EXPECT_EQ(ready.substr(0, app0), stripped.substr(0, app0));
  // The marker 0xFFC4 and the length 0x01A2 = 418: 2 for the length itself, 4 × 17 for ids and
  // counts, and 348 values.
  EXPECT_EQ(ready.substr(app0, 4), std::string("\xFF\xC4\x01\xA2", 4));
  EXPECT_EQ(ready.substr(app0 + kHuffmanSegmentSize), stripped.substr(app0));
  EXPECT_EQ(Decode(ready), Decode(jpeg));
}

TEST(MjpegDecoder, AFrameWhoseOwnTablesComeFirstKeepsThem) {
  // Optimised tables, moved right behind the start marker.
  const std::string jpeg = EncodeJpeg(Picture(32, 16), 32, 16, 3, true);
  std::string tables, rest;
  std::size_t at = 2;
  while (static_cast<uint8_t>(jpeg[at + 1]) != 0xDA) {
    const std::size_t length =
        2 + (static_cast<uint8_t>(jpeg[at + 2]) << 8 | static_cast<uint8_t>(jpeg[at + 3]));
    (static_cast<uint8_t>(jpeg[at + 1]) == 0xC4 ? tables : rest) += jpeg.substr(at, length);
    at += length;
  }
  // The remainder from the scan marker on is copied unchanged; only the segments before it change
  // places.
  const std::string reordered = "\xFF\xD8" + tables + rest + jpeg.substr(at);
  const std::vector<uint8_t> expected = Decode(jpeg);
  // Without this check two failed decodes would both be empty and compare equal.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Decode(Prepared(reordered)), expected);
  // Negative control: standard tables inserted after the first segment override the frame's own.
  const auto* bytes = reinterpret_cast<const uint8_t*>(reordered.data());
  // The first segment of the reordered frame holds tables of its own, so the standard ones land
  // behind it and replace those with the same id.
  const std::size_t position = HuffmanInsertPosition(bytes, reordered.size());
  ASSERT_GT(position, 0u);
  const std::string forced =
      reordered.substr(0, position) +
      std::string(reinterpret_cast<const char*>(kStandardHuffmanSegment.data()), kHuffmanSegmentSize) +
      reordered.substr(position);
  EXPECT_NE(Decode(forced), expected);
}

TEST(MjpegDecoder, BytesThatAreNoJpegAreRefused) {
  EXPECT_EQ(Prepared("not a jpeg at all"), "");
  EXPECT_EQ(Prepared(std::string("\xFF\xD8\xFF", 3)), "");
  // The segment claims 0xFFF0 = 65520 bytes in a stream of 10, so following its length would run
  // far past the end.
  const std::string lyingLength("\xFF\xD8\xFF\xE0\xFF\xF0JFIF", 10);
  EXPECT_EQ(Prepared(lyingLength), "");
  // A start marker followed at once by the end marker holds no picture, and Decode reports that as
  // empty.
  EXPECT_TRUE(Decode(reinterpret_cast<const uint8_t*>("\xFF\xD8\xFF\xD9"), 4).empty());
}

}  // namespace
