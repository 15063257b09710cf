// SPDX-License-Identifier: GPL-3.0-or-later
// Huffman-table insertion for MJPEG frames and the libjpeg decoding behind it.
#include "input/MjpegDecoder.h"

#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace {

// Makes MJPEG frames decodable and turns them into 8-bit RGB rows. The tables below are joined
// once into a ready DHT segment. PrepareMjpegFrame walks a frame's marker segments and splices
// that segment in when the frame defines no Huffman table before its scan. TJpegDecoder then works
// in two steps, ReadHeader followed by one Decode, on a single libjpeg object whose state both
// share. Fatal libjpeg errors jump back into whichever of the two is running and come out as
// false.
constexpr uint8_t kDcLuminanceBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kDcChrominanceBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kAcLuminanceBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr uint8_t kAcLuminanceValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22,
    0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33,
    0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34,
    0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55,
    0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76,
    0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5,
    0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4,
    0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr uint8_t kAcChrominanceBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr uint8_t kAcChrominanceValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13,
    0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62,
    0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29,
    0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54,
    0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75,
    0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94,
    0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3,
    0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2,
    0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

std::array<uint8_t, kHuffmanSegmentSize> BuildHuffmanSegment() {
  std::array<uint8_t, kHuffmanSegmentSize> segment{};
  std::size_t at = 0;
  // Appends at the running offset. The pieces fill the segment exactly: 4 head bytes, 4 × 17 for
  // class, id and counts, 2 × 12 DC values and 2 × 162 AC values make 420.
  const auto put = [&](const uint8_t* bytes, std::size_t count) {
    std::memcpy(segment.data() + at, bytes, count);
    at += count;
  };
  const uint8_t head[4] = {0xFF, 0xC4, 0x01, 0xA2};  // DHT, length 418
  put(head, 4);
  // ClassAndId holds the table class in the high four bits (0 DC, 1 AC) and the table number in
  // the low four. The sixteen Bits of a table must add up to its Count, or a decoder would misread
  // where the next table begins.
  const struct {
    uint8_t ClassAndId;
    const uint8_t* Bits;
    const uint8_t* Values;
    std::size_t Count;
  } tables[] = {{0x00, kDcLuminanceBits, kDcValues, 12},
                {0x10, kAcLuminanceBits, kAcLuminanceValues, 162},
                {0x01, kDcChrominanceBits, kDcValues, 12},
                {0x11, kAcChrominanceBits, kAcChrominanceValues, 162}};
  for (const auto& t : tables) {
    put(&t.ClassAndId, 1);
    put(t.Bits, 16);
    put(t.Values, t.Count);
  }
  return segment;
}

// Marker segments between SOI and the first scan: calls visit(marker, position) for each; stops
// at the scan, at the end of the data, or when visit returns false.
template <class Visit>
void WalkJpegSegments(const uint8_t* jpeg, std::size_t size, Visit visit) {
  // Starts behind the two SOI bytes, which the caller must have checked. The loop condition keeps
  // the marker and both length bytes inside the data.
  std::size_t at = 2;
  while (at + 4 <= size && jpeg[at] == 0xFF) {
    const uint8_t marker = jpeg[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    // The visitor runs before the stop test, so it also sees the scan marker itself.
    if (!visit(marker, at) || marker == 0xDA || marker == 0xD9) return;
    // The big-endian length counts its own two bytes but not the marker's: a segment at 2 with
    // length 16 leads to 20. Even a length of 0 moves on by 2, so the walk ends.
    at += 2 + (static_cast<std::size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3]);
  }
}

// Six bytes cover SOI, the next marker and its length, which HuffmanInsertPosition reads without a
// further size check.
bool StartsLikeJpeg(const uint8_t* jpeg, std::size_t size) {
  return size >= 6 && jpeg[0] == 0xFF && jpeg[1] == 0xD8;
}

}  // namespace

// Filled during static initialisation, so static initialisers in other source files must not rely
// on it.
const std::array<uint8_t, kHuffmanSegmentSize> kStandardHuffmanSegment = BuildHuffmanSegment();

bool JpegLacksHuffmanTables(const uint8_t* jpeg, std::size_t size) {
  bool found = false;
  if (!StartsLikeJpeg(jpeg, size)) return true;
  WalkJpegSegments(jpeg, size, [&](uint8_t marker, std::size_t) {
    found = found || marker == 0xC4;
    return !found;
  });
  return !found;
}

bool JpegLacksQuantisationTables(const uint8_t* jpeg, std::size_t size) {
  bool found = false, scan = false;
  if (!StartsLikeJpeg(jpeg, size)) return false;  // not a JPEG stream at all: refused elsewhere
  WalkJpegSegments(jpeg, size, [&](uint8_t marker, std::size_t) {
    found = found || marker == 0xDB;
    // Overwritten at each segment, so it ends true only if the walk's last visited segment was the
    // scan.
    scan = marker == 0xDA;
    return !found;
  });
  return scan && !found;  // segments that break off before the scan are damage of another kind
}

std::size_t HuffmanInsertPosition(const uint8_t* jpeg, std::size_t size) {
  if (!StartsLikeJpeg(jpeg, size) || jpeg[2] != 0xFF) return 0;
  // SOI and marker take 4 bytes, and the length covers the rest but counts itself, hence 2 + 2 +
  // length. A first segment of length 16 gives position 20.
  const std::size_t position = 4 + (static_cast<std::size_t>(jpeg[4]) << 8 | jpeg[5]);
  return position <= size ? position : 0;
}

std::size_t PrepareMjpegFrame(uint8_t* buffer, std::size_t size) {
  uint8_t* jpeg = buffer + kHuffmanSegmentSize;
  if (!StartsLikeJpeg(jpeg, size)) return 0;
  if (!JpegLacksHuffmanTables(jpeg, size)) {
    // Source and target overlap once the frame is longer than 420 bytes, hence memmove.
    std::memmove(buffer, jpeg, size);
    return size;
  }
  const std::size_t position = HuffmanInsertPosition(jpeg, size);
  if (position == 0) return 0;
  // Only the bytes before the insert position move down by 420. That opens a gap of exactly the
  // segment's size, and the rest of the frame already lies where it belongs, at buffer + position
  // + 420.
  std::memmove(buffer, jpeg, position);
  std::memcpy(buffer + position, kStandardHuffmanSegment.data(), kHuffmanSegmentSize);
  return size + kHuffmanSegmentSize;
}

// ---- libjpeg ----

struct TJpegDecoder::TState {
  jpeg_decompress_struct Info{};
  jpeg_error_mgr Errors{};
  // Valid only while the method that called setjmp is still running, so ReadHeader and Decode each
  // set it anew.
  std::jmp_buf Failure{};
  bool HeaderRead = false;
  bool CutShort = false;  // a scan needed data the frame does not hold
};

namespace {

// libjpeg requires that error_exit does not return; its default would end the process.
[[noreturn]] void JumpOnError(j_common_ptr info) {
  auto* state = static_cast<TJpegDecoder::TState*>(info->client_data);
  std::longjmp(state->Failure, 1);
}

void SilenceMessages(j_common_ptr) {}

// libjpeg pads a scan whose data run out with gray and only warns: such a frame is damaged. A frame
// that merely lacks its end marker after complete data is not, so running out of the buffer alone
// (JWRN_JPEG_EOF) does not count.
void NoteCutShortScan(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_HIT_MARKER) {
    static_cast<TJpegDecoder::TState*>(info->client_data)->CutShort = true;
  }
}

}  // namespace

TJpegDecoder::TJpegDecoder() : state_(std::make_unique<TState>()) {
  // jpeg_std_error fills in every handler, so the three replacements have to come after it.
  state_->Info.err = jpeg_std_error(&state_->Errors);
  state_->Errors.error_exit = JumpOnError;
  state_->Errors.output_message = SilenceMessages;
  state_->Errors.emit_message = NoteCutShortScan;
  // The handlers find the state through this pointer; jpeg_create_decompress keeps err and
  // client_data when it clears the rest.
  state_->Info.client_data = state_.get();
  jpeg_create_decompress(&state_->Info);
}

TJpegDecoder::~TJpegDecoder() {
  jpeg_destroy_decompress(&state_->Info);
}

bool TJpegDecoder::ReadHeader(const uint8_t* jpeg, std::size_t size, int32_t& width, int32_t& height) {
  TState* s = state_.get();
  s->HeaderRead = false;
  if (size == 0) return false;
  if (setjmp(s->Failure)) {
    jpeg_abort_decompress(&s->Info);
    return false;
  }
  // libjpeg keeps the pointer and does not copy, so the bytes must stay in place until Decode is
  // done.
  jpeg_mem_src(&s->Info, jpeg, static_cast<unsigned long>(size));
  if (jpeg_read_header(&s->Info, TRUE) != JPEG_HEADER_OK) {
    jpeg_abort_decompress(&s->Info);
    return false;
  }
  // jpeg_read_header sets defaults for these fields, so they can only be chosen after it and
  // before decompression starts.
  s->Info.out_color_space = JCS_RGB;
  s->Info.dct_method = JDCT_ISLOW;
  width = static_cast<int32_t>(s->Info.image_width);
  height = static_cast<int32_t>(s->Info.image_height);
  s->HeaderRead = true;
  return true;
}

bool TJpegDecoder::Decode(TRowSink sink, void* context) {
  TState* s = state_.get();
  if (!s->HeaderRead) return false;
  // One header serves one Decode; a second call returns false until ReadHeader succeeds again.
  s->HeaderRead = false;
  s->CutShort = false;
  // The row buffer is sized before the jump point, so nothing is allocated between setjmp and longjmp.
  const std::size_t rowBytes = static_cast<std::size_t>(s->Info.image_width) * 3;
  if (row_.size() < rowBytes) row_.resize(rowBytes);
  uint8_t* row = row_.data();
  if (setjmp(s->Failure)) {
    jpeg_abort_decompress(&s->Info);
    return false;
  }
  jpeg_start_decompress(&s->Info);
  // The row buffer holds three bytes per pixel, so any other layout is turned away before a row is
  // written.
  if (s->Info.output_components != 3) {
    jpeg_abort_decompress(&s->Info);
    return false;
  }
  while (s->Info.output_scanline < s->Info.output_height) {
    const int32_t y = static_cast<int32_t>(s->Info.output_scanline);
    JSAMPROW rows[1] = {row};
    if (jpeg_read_scanlines(&s->Info, rows, 1) != 1) break;
    // The same buffer serves every row, so the sink must use or copy the bytes before it returns.
    sink(context, y, row);
  }
  jpeg_abort_decompress(&s->Info);  // ends this image without insisting on its trailing marker
  return !s->CutShort;
}
