// SPDX-License-Identifier: GPL-3.0-or-later
// Bitmap headers, row order, padding and the 8/24-bit pixel conversions.
#include "input/BmpReader.h"

#include <gtest/gtest.h>

#include <climits>

#include "TestImages.h"
#include "base/CorvaneError.h"

namespace {

// The pointer leads into the string's own buffer, so the string has to outlive every use of it.
// That is why the files below are kept in named variables.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The low byte goes first, as bitmap headers store their numbers: 100000 is written as A0 86 01
// 00. Four existing bytes are overwritten, so the string must already reach to at + 4.
void PutU32(std::string& s, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// A 3 × 2 picture, top row first: B, G, R per pixel.
const std::vector<uint8_t> kBgr = {10, 20, 30, 0, 0, 0, 255, 255, 255,  // top
                                   1, 2, 3, 4, 5, 6, 7, 8, 9};          // bottom

TEST(BmpReader, TwentyFourBitRowsReadTheSameBottomUpAndTopDown) {
  for (const bool topDown : {false, true}) {
    SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
    const std::string file = BmpBytes(3, 2, 24, topDown, kBgr);
    const TBmpLayout layout = ParseBmp(Bytes(file), file.size());
    EXPECT_EQ(layout.PixelFormat, 24);
    EXPECT_EQ(layout.Stride, 12u);  // 9 bytes padded to 4
    TImgWord gray;
    BmpToGray(layout, Bytes(file), gray);
    ASSERT_EQ(gray.Width, 3);
    ASSERT_EQ(gray.Height, 2);
    // The weights 70, 156 and 30 add up to 256, so the gray value fills 16 bits without a
    // division, and white gives 255 times 256, which is 65280. The bytes are stored blue first, so
    // the first pixel has red 30.
    EXPECT_EQ(gray.Pixels[0][0], 70 * 30 + 156 * 20 + 30 * 10);  // 5520
    EXPECT_EQ(gray.Pixels[0][2], 65280);                         // white
    EXPECT_EQ(gray.Pixels[1][2], 70 * 9 + 156 * 8 + 30 * 7);
    TImgWordRGB rgb;
    BmpToRGB(layout, Bytes(file), rgb);
    EXPECT_EQ(rgb.R.Pixels[0][0], 7680);
    EXPECT_EQ(rgb.G.Pixels[0][0], 5120);
    EXPECT_EQ(rgb.B.Pixels[0][0], 2560);
    EXPECT_EQ(rgb.R.Pixels[1][1], 6 * 256);
  }
}

// The three picture columns are padded to a four-byte row here too. The stored byte is used as
// brightness itself, without a look into the palette, and all colour planes get the same value.
TEST(BmpReader, EightBitPixelsAreTheStoredIndexTimes256) {
  const std::string file = BmpBytes(3, 2, 8, false, {0, 1, 255, 7, 8, 9});
  const TBmpLayout layout = ParseBmp(Bytes(file), file.size());
  EXPECT_EQ(layout.PixelFormat, 8);
  TImgWord gray;
  BmpToGray(layout, Bytes(file), gray);
  EXPECT_EQ(gray.Pixels[0][1], 256);
  EXPECT_EQ(gray.Pixels[0][2], 65280);
  EXPECT_EQ(gray.Pixels[1][0], 7 * 256);
  TImgWordRGB rgb;
  BmpToRGB(layout, Bytes(file), rgb);
  EXPECT_EQ(rgb.R.Pixels[1][2], 9 * 256);
  EXPECT_EQ(rgb.B.Pixels[1][2], 9 * 256);
}

// Parsing succeeds with a pixel format of 0, so a caller has to look at that field before
// converting any pixels.
TEST(BmpReader, OtherDepthsAndCompressionParseWithoutAPixelFormat) {
  const std::string file32 = BmpBytes(2, 2, 32, false, std::vector<uint8_t>(16, 1));
  EXPECT_EQ(ParseBmp(Bytes(file32), file32.size()).PixelFormat, 0);
  std::string rle = BmpBytes(4, 2, 8, false, std::vector<uint8_t>(8, 1));
  PutU32(rle, 30, 1);  // BI_RLE8
  const TBmpLayout layout = ParseBmp(Bytes(rle), rle.size());
  EXPECT_EQ(layout.PixelFormat, 0);
  EXPECT_EQ(layout.Width, 4);  // the size is still known, for the caller's size check
}

TEST(BmpReader, LastRowWithoutItsPaddingIsAccepted) {
  std::string file = BmpBytes(3, 2, 24, true, kBgr);
  // A row is nine pixel bytes and three of padding. Cutting three bytes off the end leaves the
  // pixels of the last row whole. The file is top-down, so that row is also the bottom row of the
  // picture.
  file.resize(file.size() - 3);
  TImgWord gray;
  BmpToGray(ParseBmp(Bytes(file), file.size()), Bytes(file), gray);
  EXPECT_EQ(gray.Pixels[1][2], 70 * 9 + 156 * 8 + 30 * 7);
}

// Cutting 13 bytes removes the whole last row of 12 and one more byte, which is beyond the missing
// padding allowed above. A negative height marks a top-down file, but the most negative one has no
// positive counterpart in 32 bits, so turning its sign would overflow. The other rows claim sizes
// or offsets that the few bytes present cannot satisfy.
TEST(BmpReader, DamagedOrLyingHeadersRaiseAClearError) {
  const std::string good = BmpBytes(3, 2, 24, false, kBgr);
  const auto patched = [&](std::size_t at, uint32_t v) {
    std::string s = good;
    PutU32(s, at, v);
    return s;
  };
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"not a bitmap", "PK" + good.substr(2)},
      {"header cut", good.substr(0, 20)},
      {"pixels cut", good.substr(0, good.size() - 13)},
      {"huge width", patched(18, 100000)},
      {"huge height", patched(22, 70000)},
      {"width 4e9", patched(18, 4000000000u)},
      {"zero height", patched(22, 0)},
      {"most negative height", patched(22, static_cast<uint32_t>(INT_MIN))},
      {"pixel offset past the end", patched(10, 0xFFFFFFF0u)},
      {"pixel offset inside the header", patched(10, 4)},
      {"unknown info header size", patched(14, 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(ParseBmp(Bytes(c.bytes), c.bytes.size()), TCorvaneError);
  }
}

}  // namespace
