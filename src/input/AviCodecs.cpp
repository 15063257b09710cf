// SPDX-License-Identifier: GPL-3.0-or-later
// Frame decoders of the own AVI reader: every raw layout into gray and colour 16-bit frames.
#include "input/AviCodecs.h"

#include <algorithm>
#include <type_traits>

#include "base/CorvaneError.h"

namespace {

// Rounds a bitmap row up to a multiple of 4 bytes: 5 pixels of 3 bytes are 15 bytes, stored as 16.
// The product is taken in 64 bits, so a wide row cannot overflow.
int64_t DibRowSize(int32_t bytesPerPixel, int32_t width) {
  return (static_cast<int64_t>(bytesPerPixel) * width + 3) / 4 * 4;
}

// kAviBitmap8 is named separately because its code lies outside the range IsBitmapCodec tests, yet
// its rows are stored like those of the other bitmaps. Gray and YUV layouts keep their stored
// order whatever TopDown says.
bool StoredBottomUp(const TAviLayout& layout) {
  return (IsBitmapCodec(layout.Codec) || layout.Codec == kAviBitmap8) && !layout.TopDown;
}

// The stored row that holds picture row y.
const uint8_t* StoredRow(const TAviLayout& layout, const uint8_t* data, int64_t stride, int32_t y) {
  // In a bottom-up frame of 480 rows, picture row 0 is stored row 479 and picture row 479 is
  // stored row 0.
  const int32_t row = StoredBottomUp(layout) ? layout.Height - 1 - y : y;
  return data + row * stride;
}

// Codes whose gray rows are one byte per pixel at RowStride (1).
bool IsEightBitLayout(const TAviLayout& layout) {
  return layout.Codec == kAviGray8 || layout.Codec == kAviBitmap8 ||
         (IsBitmapCodec(layout.Codec) && layout.Bitmap.biBitCount == 8);
}

// Rounds up to whole bytes, so 15 bits take 2 bytes as 16 bits do.
int32_t BitmapBytesPerPixel(const TAviLayout& layout) {
  return (layout.Bitmap.biBitCount + 7) / 8;
}

// The stride follows from the frame size. One-byte rows of 10 pixels, 4 of them in 48 bytes, are
// not packed (40 bytes); 16-byte rows would need 64, so the stride is 12.
int64_t Stride(const TAviLayout& layout, int32_t bytesPerPixel) {
  return RowStride(bytesPerPixel, layout.Width, layout.Height, layout.FrameSize);
}

// Offsets of the chroma planes of a 4:2:0 frame, by the frame size as the index gives it.
struct TPlanarOffsets {
  int64_t U, V;
};
TPlanarOffsets PlanarOffsets(const TAviLayout& layout) {
  // A 4:2:0 frame holds four parts Y, one part U and one part V, hence the sixths. For 640 × 480
  // in 460800 bytes a sixth is 76800, which puts the chroma planes at 307200 and 384000; YV12
  // swaps the two.
  const int64_t sixth = layout.FrameSize / 6;
  return layout.Codec == kAviI420 ? TPlanarOffsets{sixth * 4, sixth * 5}
                                  : TPlanarOffsets{sixth * 5, sixth * 4};
}

// Calls body(std::bool_constant<Studio>, std::bool_constant<Collect>) with the variant chosen
// once per frame, so the pixel loops carry no branch on either.
template <class Body>
void WithYuvVariant(const TYuvState& yuv, Body body) {
  // StudioRange is read here, before the pixel loops, so one frame is converted with one range
  // throughout, whatever NoteYuv gathers on the way.
  if (yuv.Collecting) {
    if (yuv.StudioRange)
      body(std::true_type{}, std::true_type{});
    else
      body(std::false_type{}, std::true_type{});
  } else {
    if (yuv.StudioRange)
      body(std::true_type{}, std::false_type{});
    else
      body(std::false_type{}, std::false_type{});
  }
}

// Rows are taken as packed, two bytes per pixel without padding. In YUY2, pixel 3 belongs to the
// group at byte 4: its Y is byte 6, and it shares U at byte 5 and V at byte 7 with pixel 2.
void DecodePackedYuv(const TAviLayout& layout, const uint8_t* data, TYuvState& yuv, TImgWordRGB& img) {
  // Within a group of two pixels: where the pixel's own Y sits in its two bytes, and U and V in the group.
  const bool uyvy = layout.Codec == kAviUyvy;
  const int yAt = uyvy ? 1 : 0, uAt = uyvy ? 0 : 1, vAt = uyvy ? 2 : 3;
  const int32_t w = layout.Width;
  WithYuvVariant(yuv, [&](auto studio, auto collect) {
    for (int32_t y = 0; y < layout.Height; ++y) {
      const uint8_t* row = data + static_cast<int64_t>(y) * w * 2;
      uint16_t* r = img.R.Pixels[y];
      uint16_t* g = img.G.Pixels[y];
      uint16_t* b = img.B.Pixels[y];
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* group = row + (x >> 1) * 4;
        const uint8_t Y = row[2 * x + yAt], U = group[uAt], V = group[vAt];
        // Decided at compile time: the variant that does not collect contains no call at all.
        if constexpr (decltype(collect)::value) NoteYuv(yuv, Y, U, V);
        const TRgb16 c = YuvToRgb16<decltype(studio)::value>(Y, U, V);
        r[x] = c.R;
        g[x] = c.G;
        b[x] = c.B;
      }
    }
  });
}

void DecodePlanarYuv(const TAviLayout& layout, const uint8_t* data, TYuvState& yuv, TImgWordRGB& img) {
  const TPlanarOffsets planes = PlanarOffsets(layout);
  const int32_t w = layout.Width;
  const int32_t halfWidth = w / 2;
  WithYuvVariant(yuv, [&](auto studio, auto collect) {
    for (int32_t y = 0; y < layout.Height; ++y) {
      const uint8_t* yRow = data + static_cast<int64_t>(y) * w;
      // Two picture rows share one chroma row, as two neighbouring pixels share one sample: rows 6
      // and 7 both read chroma row 3.
      const int64_t chroma = static_cast<int64_t>(y / 2) * halfWidth;
      const uint8_t* uRow = data + planes.U + chroma;
      const uint8_t* vRow = data + planes.V + chroma;
      uint16_t* r = img.R.Pixels[y];
      uint16_t* g = img.G.Pixels[y];
      uint16_t* b = img.B.Pixels[y];
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t Y = yRow[x], U = uRow[x >> 1], V = vRow[x >> 1];
        if constexpr (decltype(collect)::value) NoteYuv(yuv, Y, U, V);
        const TRgb16 c = YuvToRgb16<decltype(studio)::value>(Y, U, V);
        r[x] = c.R;
        g[x] = c.G;
        b[x] = c.B;
      }
    }
  });
}

}  // namespace

// Sizes a buffer, not a row: 4:2:0 frames need one and a half bytes per pixel and are given 2.
int32_t BufferBytesPerPixel(const TAviLayout& layout) {
  switch (layout.Codec) {
    case kAviGray8:
    case kAviBitmap8:
      return 1;
    case kAviGray16:
    case kAviUyvy:
    case kAviYuy2:
    case kAviI420:
    case kAviYv12:
      return 2;
    case kAviMjpeg:
      return 3;
    default:
      // The lower bound of 1 keeps the buffer from being sized with 0 when the header gives a
      // depth of 0 bits.
      return std::max(1, BitmapBytesPerPixel(layout));
  }
}

// Must follow the strides the decoders use, since CheckFrameSize relies on it. The last row counts
// without its padding, which is not read: a 24-bit frame of 5 × 4 pixels with 16-byte rows needs 3
// × 16 + 15 = 63 bytes.
int64_t DecodedFrameBytes(const TAviLayout& layout) {
  const int64_t w = layout.Width, h = layout.Height;
  // Tested before the bitmap depth, because the switch below has no case for 8 bits and would
  // report such a frame as unsupported.
  if (IsEightBitLayout(layout)) return (h - 1) * Stride(layout, 1) + w;
  switch (layout.Codec) {
    case kAviGray16:
      return (h - 1) * Stride(layout, 2) + 2 * w;
    case kAviUyvy:
    case kAviYuy2:
      return 2 * w * h;
    case kAviI420:
    case kAviYv12: {
      const TPlanarOffsets planes = PlanarOffsets(layout);
      // The end of the Y plane or of the later chroma plane, whichever is further. A 4 × 4 frame
      // of 24 bytes has its last plane at 20; one row of 2 and two more samples bring the end to
      // 24.
      return std::max(w * h, std::max(planes.U, planes.V) + (h - 1) / 2 * (w / 2) + (w - 1) / 2 + 1);
    }
    case kAviMjpeg:
      return 0;
    default:
      break;
  }
  switch (layout.Bitmap.biBitCount) {
    case 15:
    case 16:
      return (h - 1) * DibRowSize(2, layout.Width) + 2 * w;
    case 24:
    case 32: {
      const int32_t a = layout.Bitmap.biBitCount / 8;
      // The gray decoder steps by Stride and the colour decoder by DibRowSize, so the larger of
      // the two bounds both.
      return (h - 1) * std::max(Stride(layout, a), DibRowSize(a, layout.Width)) + a * w;
    }
    default:
      // A negative value marks a depth without a decoder, apart from the 0 that stands for MJPEG.
      return -1;
  }
}

void CheckFrameSize(const TAviLayout& layout) {
  // Without frames there is nothing to measure, and JPEG frames have no fixed size to compare
  // with.
  if (layout.Offsets.empty() || layout.Codec == kAviMjpeg) return;
  const int64_t needed = DecodedFrameBytes(layout);
  // Has to come before the size comparison, which a needed size of -1 would pass.
  if (needed < 0) {
    throw TCorvaneError("Unsupported AVI bitmap depth of " + std::to_string(layout.Bitmap.biBitCount) +
                        " bits");
  }
  if (layout.FrameSize >= needed) return;
  if (layout.Codec == kAviI420 || layout.Codec == kAviYv12) {
    throw TCorvaneError("Invalid frame size for I420/YV12 format");
  }
  throw TCorvaneError("AVI frames of " + std::to_string(layout.FrameSize) + " bytes are too small for " +
                      std::to_string(layout.Width) + " x " + std::to_string(layout.Height) + " pixels of " +
                      (layout.CodecName.empty() ? std::string("uncompressed") : layout.CodecName) + " video");
}

void GrayRowFromRgb8(const uint8_t* rgb, int32_t width, uint16_t* out) {
  for (int32_t x = 0; x < width; ++x) out[x] = GrayFromRgb8(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]);
}

void ColourRowFromRgb8(const uint8_t* rgb, int32_t width, uint16_t* r, uint16_t* g, uint16_t* b) {
  for (int32_t x = 0; x < width; ++x) {
    // The byte becomes the high byte of the sample, so 255 turns into 65280 and not 65535.
    r[x] = static_cast<uint16_t>(rgb[3 * x] << 8);
    g[x] = static_cast<uint16_t>(rgb[3 * x + 1] << 8);
    b[x] = static_cast<uint16_t>(rgb[3 * x + 2] << 8);
  }
}

void DecodeAviGray(const TAviLayout& layout, const uint8_t* data, TImgWord& img) {
  const int32_t w = layout.Width;
  SetImgWordSize(img, w, layout.Height, false);
  const bool planar = layout.Codec == kAviI420 || layout.Codec == kAviYv12;
  if (IsEightBitLayout(layout) || planar) {
    // One byte per pixel; the gray of planar YUV is its Y plane, rows of exactly the width.
    const int64_t stride = planar ? w : Stride(layout, 1);
    for (int32_t y = 0; y < layout.Height; ++y) {
      // Flips bottom-up bitmaps only; Y8 and planar frames come through here in stored order.
      const uint8_t* src = StoredRow(layout, data, stride, y);
      uint16_t* out = img.Pixels[y];
      for (int32_t x = 0; x < w; ++x) out[x] = static_cast<uint16_t>(src[x] << 8);
    }
    return;
  }
  if (layout.Codec == kAviGray16) {
    // Rows are found in bytes; a stride counted in samples would walk off rows not a multiple of 8 wide.
    const int64_t stride = Stride(layout, 2);
    for (int32_t y = 0; y < layout.Height; ++y) {
      const uint8_t* src = data + y * stride;
      uint16_t* out = img.Pixels[y];
      for (int32_t x = 0; x < w; ++x) out[x] = ReadU16LE(src + 2 * x);
    }
    return;
  }
  if (layout.Codec == kAviUyvy || layout.Codec == kAviYuy2) {
    // The gray is the Y byte moved up by 8 bits. The studio range plays no part, as this decoder
    // is not given the YUV state.
    const int yAt = layout.Codec == kAviUyvy ? 1 : 0;
    for (int32_t y = 0; y < layout.Height; ++y) {
      const uint8_t* src = data + static_cast<int64_t>(y) * w * 2 + yAt;
      uint16_t* out = img.Pixels[y];
      for (int32_t x = 0; x < w; ++x) out[x] = static_cast<uint16_t>(src[2 * x] << 8);
    }
    return;
  }
  // What is left are bitmaps of 15, 16, 24 or 32 bits. The code below does not check this again;
  // it depends on CheckFrameSize having refused other depths.
  const int32_t bits = layout.Bitmap.biBitCount;
  if (bits == 15 || bits == 16) {
    const int64_t stride = DibRowSize(2, w);
    for (int32_t y = 0; y < layout.Height; ++y) {
      const uint8_t* src = StoredRow(layout, data, stride, y);
      uint16_t* out = img.Pixels[y];
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t v = ReadU16LE(src + 2 * x);
        // Five bits per channel, red highest; bit 15 is ignored, at a depth of 16 bits too. Full
        // red, 0x7C00, gives 31 × 8 = 248.
        out[x] = GrayFromRgb8((v >> 10 & 31) * 8, (v >> 5 & 31) * 8, (v & 31) * 8);
      }
    }
    return;
  }
  const int32_t a = bits / 8;  // 3 or 4: bytes B, G, R (and one ignored)
  const int64_t stride = Stride(layout, a);
  for (int32_t y = 0; y < layout.Height; ++y) {
    const uint8_t* src = StoredRow(layout, data, stride, y);
    uint16_t* out = img.Pixels[y];
    for (int32_t x = 0; x < w; ++x) out[x] = GrayFromRgb8(src[a * x + 2], src[a * x + 1], src[a * x]);
  }
}

bool DecodeAviRGB(const TAviLayout& layout, const uint8_t* data, TYuvState& yuv, TImgWordRGB& img) {
  // Leaves before img is resized, so the caller's colour frame is untouched when the result is
  // false.
  if (IsEightBitLayout(layout) || layout.Codec == kAviGray16) return false;
  const int32_t w = layout.Width;
  SetImgWordRGBSize(img, w, layout.Height);
  if (layout.Codec == kAviUyvy || layout.Codec == kAviYuy2) {
    DecodePackedYuv(layout, data, yuv, img);
    return true;
  }
  if (layout.Codec == kAviI420 || layout.Codec == kAviYv12) {
    DecodePlanarYuv(layout, data, yuv, img);
    return true;
  }
  const int32_t bits = layout.Bitmap.biBitCount;
  if (bits == 15 || bits == 16) {
    const int64_t stride = DibRowSize(2, w);
    for (int32_t y = 0; y < layout.Height; ++y) {
      const uint8_t* src = StoredRow(layout, data, stride, y);
      uint16_t* r = img.R.Pixels[y];
      uint16_t* g = img.G.Pixels[y];
      uint16_t* b = img.B.Pixels[y];
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t v = ReadU16LE(src + 2 * x);
        // Multiplying by 2048 equals the gray path's factor of 8 followed by the shift to 16 bits:
        // 31 becomes 63488, which is 248 × 256.
        r[x] = static_cast<uint16_t>((v >> 10 & 31) * 2048);
        g[x] = static_cast<uint16_t>((v >> 5 & 31) * 2048);
        b[x] = static_cast<uint16_t>((v & 31) * 2048);
      }
    }
    return true;
  }
  const int32_t a = bits / 8;
  // Rows are padded to 4 bytes here whatever the frame size; at 32 bits that adds nothing.
  const int64_t stride = DibRowSize(a, w);
  for (int32_t y = 0; y < layout.Height; ++y) {
    const uint8_t* src = StoredRow(layout, data, stride, y);
    uint16_t* r = img.R.Pixels[y];
    uint16_t* g = img.G.Pixels[y];
    uint16_t* b = img.B.Pixels[y];
    for (int32_t x = 0; x < w; ++x) {
      // Bitmap pixels store blue first, so red is read from the third byte.
      r[x] = static_cast<uint16_t>(src[a * x + 2] << 8);
      g[x] = static_cast<uint16_t>(src[a * x + 1] << 8);
      b[x] = static_cast<uint16_t>(src[a * x] << 8);
    }
  }
  return true;
}
