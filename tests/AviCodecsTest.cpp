// SPDX-License-Identifier: GPL-3.0-or-later
// Row strides and FourCC texts of the AVI reader.
#include <gtest/gtest.h>

#include "input/AviCodecs.h"

namespace {

TEST(AviCodecs, RowStrideFitsTheFrameSize) {
  const struct {
    int32_t BytesPerPixel, Width, Height;
    int64_t FrameSize, Stride;
  } cases[] = {
      {1, 643, 10, 6480, 648},  // rows padded to 8
      {1, 643, 10, 6430, 643},  // packed
      {1, 643, 10, 6440, 644},  // padded to 4
      {1, 643, 10, 6445, 644},  // a few spare bytes at the end
      {1, 643, 10, 6420, 643},  // too small: packed anyway
      {3, 5, 4, 64, 16},        // a 24-bit DIB row of 5 pixels
      {2, 643, 2, 2572, 1286},  // 16-bit rows of 643 samples
      {1, 641, 3, 1926, 642},   // padded to 2
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RowStride(c.BytesPerPixel, c.Width, c.Height, c.FrameSize), c.Stride)
        << c.BytesPerPixel << " x " << c.Width << " x " << c.Height << " in " << c.FrameSize;
  }
}

TEST(AviCodecs, FourCCTextIsUpperCasedAndTrimmed) {
  const auto fourcc = [](const char* s) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
  };
  EXPECT_EQ(FourCCText(fourcc("dib ")), "DIB");
  EXPECT_EQ(FourCCText(fourcc("mjpg")), "MJPG");
  EXPECT_EQ(FourCCText(fourcc(" Y8 ")), "Y8");
  EXPECT_EQ(FourCCText(0), "");
  EXPECT_EQ(FourCCText(fourcc("Y16\x01")), "Y16");
}

}  // namespace
