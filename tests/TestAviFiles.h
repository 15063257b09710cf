// SPDX-License-Identifier: GPL-3.0-or-later
// A tiny AVI writer for the tests: hand-built RIFF chunks with idx1 or OpenDML indexes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class TAviIndex { Idx1Absolute, Idx1Relative, OpenDml };

struct TAviFixture {
  std::string Handler;      // strh fccHandler, "" for zero
  std::string Compression;  // strf biCompression, "" for zero
  int32_t Width = 0;
  int32_t Height = 0;  // biHeight as stored; negative for top-down rows
  uint16_t BitCount = 8;
  TAviIndex Index = TAviIndex::Idx1Absolute;
  int OpenDmlIndexes = 1;    // standard indexes the frames are spread over
  bool RepeatEntry = false;  // each further standard index repeats the previous one's last entry
  int64_t FarOffset = 0;     // > 0: the last standard index and its frames lie at this file offset
  bool ExtensionRiff = false;  // the last standard index and its frames lie in a second RIFF "AVIX"
  // Between frames an odd-sized audio chunk "01wb" and a "JUNK" chunk; every third frame inside a
  // "rec " list. Only the frames are indexed.
  bool OtherChunks = false;
  int64_t AvihFrames = -1;   // dwTotalFrames; -1 for the number of frames
  int64_t AvihWidth = -1;    // dwWidth / dwHeight; -1 for the bitmap's
  int64_t AvihHeight = -1;
};

// The file's bytes, and for FarOffset > 0 the bytes to be placed at that offset.
struct TAviBytes {
  std::string Head;
  std::string Far;
};

TAviBytes BuildAvi(const TAviFixture& fixture, const std::vector<std::string>& frames);
// Builds and writes the file (sparse when part of it lies far out).
void WriteAvi(const std::string& path, const TAviFixture& fixture, const std::vector<std::string>& frames);

// A baseline JPEG of 8-bit R, G, B rows (components 3) or gray rows (components 1).
std::string EncodeJpeg(const std::vector<uint8_t>& pixels, int width, int height, int components,
                       bool optimize);
// The JPEG without its Huffman tables (every DHT segment removed), as many MJPEG cameras write it.
std::string StripHuffmanTables(const std::string& jpeg);
// Whether the ffmpeg program is on PATH.
bool HaveFfmpeg();
