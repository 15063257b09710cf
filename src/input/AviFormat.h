// SPDX-License-Identifier: GPL-3.0-or-later
// What the own AVI parser learns from a file's headers and index, and the frame layouts it decodes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TSharedFile;

// Frame layouts the own reader decodes, by the codes the container keeps.
enum TAviCodec : int32_t {
  kAviNone = 0,
  kAviGray8 = 1,      // Y8, Y800, GREY, BY8
  kAviBmp = 2,        // uncompressed bitmap named "BMP"
  kAviDib = 3,        // uncompressed bitmap named "DIB"
  kAviRawBitmap = 4,  // uncompressed bitmap without a handler
  kAviGray16 = 5,     // Y16, little-endian
  kAviBitmap8 = 6,    // a bitmap whose frames hold about one byte per pixel
  kAviUyvy = 15,      // packed 4:2:2, bytes U Y0 V Y1
  kAviYuy2 = 16,      // packed 4:2:2, bytes Y0 U Y1 V
  kAviI420 = 17,      // planar 4:2:0, Y then U then V
  kAviYv12 = 18,      // planar 4:2:0, Y then V then U
  kAviMjpeg = 19,     // one JPEG image per frame
};

inline bool IsBitmapCodec(int32_t codec) {
  return codec >= kAviBmp && codec <= kAviRawBitmap;
}
inline bool IsYuvAviCodec(int32_t codec) {
  return codec >= kAviUyvy && codec <= kAviYv12;
}

// The BITMAPINFOHEADER at the start of a video stream's "strf".
struct TBitmapInfoHeader {
  uint32_t biSize = 0;
  int32_t biWidth = 0;
  int32_t biHeight = 0;  // negative: rows stored top-down
  uint16_t biPlanes = 0;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};

// Everything needed to find and decode frame n.
struct TAviLayout {
  int32_t Width = 0;  // of the decoded frames
  int32_t Height = 0;
  int32_t Codec = kAviNone;
  TBitmapInfoHeader Bitmap;
  bool TopDown = false;
  int64_t FrameSize = 0;         // bytes of one frame, from the last index entry read
  int64_t MoviOffset = 0;        // file position of the "movi" list type
  std::vector<int64_t> Offsets;  // absolute position of every frame's chunk header
  std::string CodecName;
  int32_t Planes = 1;
  int32_t InitialColorMode = -1;
  std::vector<std::string> Notes;  // what the parser had to repair to read the file, one sentence each
};

inline uint16_t ReadU16LE(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t ReadU32LE(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t ReadU64LE(const uint8_t* p) {
  return ReadU32LE(p) | static_cast<uint64_t>(ReadU32LE(p + 4)) << 32;
}

// A FourCC as text: its four bytes upper-cased, spaces and control characters trimmed at both ends.
std::string FourCCText(uint32_t fourcc);

// Row length in bytes for a pixels of a bytes each: packed when packed rows fill the frame,
// else the first of packed rounded up to 8, 4, 2 whose rows fit into the frame.
int64_t RowStride(int32_t bytesPerPixel, int32_t width, int32_t height, int64_t frameSize);

// Reads the headers and the index. An index that is missing or does not fit the file is rebuilt
// from the frame chunks themselves, and a note says so. False when the file is not an AVI this
// parser reads (the caller may then try another decoder); raises TCorvaneError for an unknown
// codec, an impossible frame size, or frames too small for their pixels.
bool ParseAvi(const TSharedFile& file, bool quiet, TAviLayout& layout);
