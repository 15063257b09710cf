// SPDX-License-Identifier: GPL-3.0-or-later
// Parses Windows bitmap headers and unpacks 8- and 24-bit rows into 16-bit frames.
#include "input/BmpReader.h"

#include <string>

#include "base/CorvaneError.h"

namespace {

// Turns the bytes of a bitmap already in memory into 16-bit gray or colour planes. ParseBmp must
// run first: it checks the headers and returns the layout from which BmpToGray and BmpToRGB take
// sizes, offsets and row order. Those two check no bounds themselves, so they need a layout whose
// PixelFormat is 8 or 24, the only kinds whose pixel extent has been verified.
constexpr std::size_t kFileHeaderSize = 14;
constexpr uint32_t kUncompressed = 0;  // BI_RGB

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened before its shift, because a top byte of 0x80 or more shifted by 24 would
// overflow a signed int.
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

[[noreturn]] void Damaged(const std::string& why) { throw TCorvaneError("Damaged bitmap file: " + why); }

// The stored row that holds picture row y (row 0 at the top).
const uint8_t* StoredRow(const TBmpLayout& layout, const uint8_t* bytes, int32_t y) {
  // In a bottom-up bitmap of height 3, picture row 0 is stored row 2.
  const int32_t stored = layout.TopDown ? y : layout.Height - 1 - y;
  return bytes + layout.PixelOffset + static_cast<std::size_t>(stored) * layout.Stride;
}

}  // namespace

TBmpLayout ParseBmp(const uint8_t* bytes, std::size_t size) {
  // 26 bytes cover the info size at offset 14 and the whole core header, so the reads below stay
  // inside the buffer.
  if (size < kFileHeaderSize + 12 || bytes[0] != 'B' || bytes[1] != 'M') Damaged("no bitmap header");
  TBmpLayout layout;
  const uint32_t pixelOffset = U32(bytes + 10);
  const uint32_t infoSize = U32(bytes + 14);
  const uint8_t* info = bytes + kFileHeaderSize;
  // 64 bits wide so that negating a height of -2^31 cannot overflow.
  int64_t width, height;
  uint32_t compression = kUncompressed;
  if (infoSize == 12) {  // the old core header: unsigned 16-bit sizes, rows always bottom-up
    width = U16(info + 4);
    height = U16(info + 6);
    layout.BitsPerPixel = U16(info + 10);
  } else if (infoSize >= 40 && kFileHeaderSize + 40 <= size) {
    width = static_cast<int32_t>(U32(info + 4));
    height = static_cast<int32_t>(U32(info + 8));
    layout.BitsPerPixel = U16(info + 14);
    compression = U32(info + 16);
  } else {
    Damaged("unknown info header of " + std::to_string(infoSize) + " bytes");
  }
  layout.TopDown = height < 0;
  if (height < 0) height = -height;
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) {
    Damaged("bitmap size " + std::to_string(width) + " x " + std::to_string(height));
  }
  layout.Width = static_cast<int32_t>(width);
  layout.Height = static_cast<int32_t>(height);
  layout.PixelOffset = pixelOffset;
  // Rounds the row's bits up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, giving 4
  // words or 16 bytes, of which 15 are used.
  layout.Stride = (static_cast<std::size_t>(width) * layout.BitsPerPixel + 31) / 32 * 4;
  const bool known = compression == kUncompressed && (layout.BitsPerPixel == 8 || layout.BitsPerPixel == 24);
  // PixelFormat is still 0 here, and the pixel data have not been checked against the file size.
  if (!known) return layout;  // the caller rejects the pixel format after its size check
  layout.PixelFormat = layout.BitsPerPixel;
  // The last row may lack its padding; every byte a row uses must be in the file.
  const std::size_t lastRowBytes = static_cast<std::size_t>(width) * (layout.BitsPerPixel / 8);
  const std::size_t needed = (static_cast<std::size_t>(height) - 1) * layout.Stride + lastRowBytes;
  // The offset is compared with size before the subtraction, which would otherwise wrap around.
  // For 5 x 3 pixels at 24 bits, needed is 2 * 16 + 15 = 47 bytes.
  if (pixelOffset < kFileHeaderSize + infoSize || pixelOffset > size || size - pixelOffset < needed) {
    Damaged("the pixel data end before " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
  }
  return layout;
}

void BmpToGray(const TBmpLayout& layout, const uint8_t* bytes, TImgWord& img) {
  SetImgWordSize(img, layout.Width, layout.Height, false);
  for (int32_t y = 0; y < layout.Height; ++y) {
    const uint8_t* in = StoredRow(layout, bytes, y);
    uint16_t* out = img.Pixels[y];
    if (layout.PixelFormat == 24) {
      for (int32_t x = 0; x < layout.Width; ++x, in += 3) {
        // The weights add up to 256, so white gives 255 * 256 = 65280, which fits 16 bits and
        // matches the scale of the 8-bit branch.
        out[x] = static_cast<uint16_t>(70 * in[2] + 156 * in[1] + 30 * in[0]);
      }
    } else {
      for (int32_t x = 0; x < layout.Width; ++x) out[x] = static_cast<uint16_t>(in[x] << 8);
    }
  }
}

void BmpToRGB(const TBmpLayout& layout, const uint8_t* bytes, TImgWordRGB& img) {
  SetImgWordRGBSize(img, layout.Width, layout.Height);
  for (int32_t y = 0; y < layout.Height; ++y) {
    const uint8_t* in = StoredRow(layout, bytes, y);
    uint16_t* r = img.R.Pixels[y];
    uint16_t* g = img.G.Pixels[y];
    uint16_t* b = img.B.Pixels[y];
    if (layout.PixelFormat == 24) {
      // The pointer moves only over pixel bytes; row padding is skipped because StoredRow computes
      // each row's start afresh.
      for (int32_t x = 0; x < layout.Width; ++x, in += 3) {
        b[x] = static_cast<uint16_t>(in[0] << 8);
        g[x] = static_cast<uint16_t>(in[1] << 8);
        r[x] = static_cast<uint16_t>(in[2] << 8);
      }
    } else {
      for (int32_t x = 0; x < layout.Width; ++x) r[x] = g[x] = b[x] = static_cast<uint16_t>(in[x] << 8);
    }
  }
}
