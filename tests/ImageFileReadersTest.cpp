// SPDX-License-Identifier: GPL-3.0-or-later
// Loading TIFF, PNG and JPEG files and their 16-bit gray and colour forms.
#include "input/ImageFileReaders.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdlib>

#include "TestFiles.h"
#include "TestImages.h"
#include "platform/Files.h"

namespace {

// What CheckImage demands of one loaded file: its format, its gray form and, where there is one,
// its colour form. An empty rgb means that StillImageToRGB has to return false, as it does for
// gray and palette pictures.
struct TExpect {
  TStillFormat format;
  std::vector<uint16_t> gray;  // per pixel
  std::vector<uint16_t> rgb;   // R, G, B per pixel; empty when the colour form is refused
};

// Loads the file once and derives both forms from the same TStillImage, so the gray conversion
// must leave the image usable for the colour one.
void CheckImage(const std::string& path, const TExpect& e) {
  TStillImage image;
  std::string reason;
  ASSERT_TRUE(LoadStillImage(path, image, reason)) << reason;
  EXPECT_EQ(image.Format, e.format);
  // A palette picture does not count as colour, even when its palette holds colours.
  EXPECT_EQ(IsColourStillImage(image), e.format == TStillFormat::Colour);
  TImgWord gray;
  StillImageToGray(image, gray);
  // Fatal, because the loop below indexes the pixels by the expected count.
  ASSERT_EQ(static_cast<std::size_t>(gray.Width) * gray.Height, e.gray.size());
  for (std::size_t i = 0; i < e.gray.size(); ++i) EXPECT_EQ(gray.Pixels.Data()[i], e.gray[i]) << "gray " << i;
  TImgWordRGB rgb;
  ASSERT_EQ(StillImageToRGB(image, rgb), !e.rgb.empty());
  for (std::size_t i = 0; i < e.rgb.size() / 3; ++i) {
    EXPECT_EQ(rgb.R.Pixels.Data()[i], e.rgb[3 * i]) << "R " << i;
    EXPECT_EQ(rgb.G.Pixels.Data()[i], e.rgb[3 * i + 1]) << "G " << i;
    EXPECT_EQ(rgb.B.Pixels.Data()[i], e.rgb[3 * i + 2]) << "B " << i;
  }
}

// Luminance of (10, 20, 30) widened by 256: 0.299 × 2560 + 0.587 × 5120 + 0.114 × 7680 = 4646.4.
constexpr uint16_t kLuma102030 = 4646;

// One PNG to write and what loading it must give. The samples are interleaved as the colour type
// demands, with alpha last, and the palette is a list of R, G, B triples.
struct TPngCase {
  const char* name;
  int colorType;
  int depth;
  std::vector<uint16_t> samples;  // two pixels
  std::vector<uint8_t> palette;
  TExpect expect;
};

TEST(ImageFileReaders, PngSamplesWidenBy256AndColourGetsTheQuotedRules) {
  // An 8-bit gray value v becomes 256 * v, so 200 gives 51200. In the colour form, RGB without
  // alpha becomes 256 * v + 255 (10 gives 2815, 255 gives 65535), while RGBA stays at 256 * v (10
  // gives 2560). 16-bit values pass unchanged and alpha is ignored. The gray form of 8-bit colour
  // weighs the 256 * v values, so white gives 65280; palette red gives 0.299 * 65280 = 19519 after
  // rounding.
  const TPngCase cases[] = {
      {"8-bit gray", PNG_COLOR_TYPE_GRAY, 8, {0, 200}, {}, {TStillFormat::Gray, {0, 51200}, {}}},
      {"16-bit gray", PNG_COLOR_TYPE_GRAY, 16, {1234, 65535}, {}, {TStillFormat::Gray, {1234, 65535}, {}}},
      {"gray with alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, {100, 0, 7, 255}, {}, {TStillFormat::Gray, {25600, 1792}, {}}},
      {"8-bit RGB", PNG_COLOR_TYPE_RGB, 8, {10, 20, 30, 255, 255, 255}, {},
       {TStillFormat::Colour, {kLuma102030, 65280}, {2815, 5375, 7935, 65535, 65535, 65535}}},
      {"8-bit RGBA", PNG_COLOR_TYPE_RGBA, 8, {10, 20, 30, 0, 0, 0, 0, 255}, {},
       {TStillFormat::Colour, {kLuma102030, 0}, {2560, 5120, 7680, 0, 0, 0}}},
      {"16-bit RGB", PNG_COLOR_TYPE_RGB, 16, {1000, 2000, 3000, 65535, 0, 1}, {},
       {TStillFormat::Colour, {1815, 19595}, {1000, 2000, 3000, 65535, 0, 1}}},
      {"palette", PNG_COLOR_TYPE_PALETTE, 8, {0, 1}, {255, 0, 0, 0, 0, 255},
       {TStillFormat::Palette, {19519, 7442}, {}}},
  };
  TTempDir dir;
  for (const TPngCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("case.png");
    WritePng(path, 2, 1, c.colorType, c.depth, c.samples, c.palette);
    CheckImage(path, c.expect);
  }
}

// The TIFF counterpart of TPngCase. Samples are doubles so that one list can carry 8-bit, 16-bit
// and floating-point pixels; they are listed interleaved even for the case stored in separate
// planes.
struct TTiffCase {
  const char* name;
  TTiffLayout layout;  // two pixels, 2 × 1
  std::vector<double> samples;
  TExpect expect;
};

TEST(ImageFileReaders, TiffLayoutsReadLikeThePngOnes) {
  // Min-is-white is inverted before widening: 0 gives 255 * 256 = 65280. Floats are scaled by
  // 65535, rounded and clipped: 0.5 gives 32768, 0.25 gives 16384, 2.0 gives 65535 and -1 gives 0.
  // The gray form of float RGB is the luminance of the values already converted. The other layouts
  // give the same results as their PNG counterparts.
  const TTiffCase cases[] = {
      {"8-bit gray", {2, 1, 1, 8, PHOTOMETRIC_MINISBLACK}, {0, 200}, {TStillFormat::Gray, {0, 51200}, {}}},
      {"min-is-white", {2, 1, 1, 8, PHOTOMETRIC_MINISWHITE}, {0, 255}, {TStillFormat::Gray, {65280, 0}, {}}},
      {"16-bit gray with alpha", {2, 1, 2, 16, PHOTOMETRIC_MINISBLACK}, {300, 0, 65535, 9},
       {TStillFormat::Gray, {300, 65535}, {}}},
      {"float gray", {2, 1, 1, 32, PHOTOMETRIC_MINISBLACK}, {0.5, 2.0}, {TStillFormat::Gray, {32768, 65535}, {}}},
      {"8-bit RGB", {2, 1, 3, 8, PHOTOMETRIC_RGB}, {10, 20, 30, 255, 255, 255},
       {TStillFormat::Colour, {kLuma102030, 65280}, {2815, 5375, 7935, 65535, 65535, 65535}}},
      {"8-bit RGBA", {2, 1, 4, 8, PHOTOMETRIC_RGB}, {10, 20, 30, 255, 1, 2, 3, 0},
       {TStillFormat::Colour, {kLuma102030, 465}, {2560, 5120, 7680, 256, 512, 768}}},
      {"16-bit RGB, separate planes", {2, 1, 3, 16, PHOTOMETRIC_RGB, true}, {1000, 2000, 3000, 65535, 0, 1},
       {TStillFormat::Colour, {1815, 19595}, {1000, 2000, 3000, 65535, 0, 1}}},
      {"float RGB", {2, 1, 3, 32, PHOTOMETRIC_RGB}, {0.5, 0, 1, -1, 0.25, 7},
       {TStillFormat::Colour, {Luminance16(32768, 0, 65535), Luminance16(0, 16384, 65535)},
        {32768, 0, 65535, 0, 16384, 65535}}},
  };
  TTempDir dir;
  for (const TTiffCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("case.tif");
    WriteTiff(path, c.layout, c.samples);
    CheckImage(path, c.expect);
  }
}

TEST(ImageFileReaders, TiledTiffWithPartialTilesKeepsEveryPixelInPlace) {
  // TIFF tile sides are multiples of 16, so neither 20 nor 18 can be filled by whole tiles, and
  // the tiles at the right and bottom edges carry padding that must not reach the picture.
  const int w = 20, h = 18;
  std::vector<double> samples;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) samples.push_back(static_cast<double>((x * 7 + y * 13 + c * 50) % 256));
    }
  }
  TTempDir dir;
  WriteTiff(dir.File("tiled.tiff"), {w, h, 3, 8, PHOTOMETRIC_RGB, false, true}, samples);
  TStillImage image;
  std::string reason;
  ASSERT_TRUE(LoadStillImage(dir.File("tiled.tiff"), image, reason)) << reason;
  TImgWordRGB rgb;
  ASSERT_TRUE(StillImageToRGB(image, rgb));
  ASSERT_EQ(rgb.Width, w);
  ASSERT_EQ(rgb.Height, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Blue is channel 2, hence the 100. At x = 19, y = 17 the sample is 454 % 256 = 198, which
      // widens to 198 * 256 + 255 = 50943.
      ASSERT_EQ(rgb.B.Pixels[y][x], 256 * ((x * 7 + y * 13 + 100) % 256) + 255) << x << "," << y;
    }
  }
}

TEST(ImageFileReaders, PaletteTiffIsGrayByLuminanceOfItsColours) {
  TTempDir dir;
  WritePaletteTiff(dir.File("pal.tif"), 2, 1, {0, 1}, {255, 0, 0, 0, 0, 255});
  // The indexes and colours are those of the PNG palette case, and so are the expected grays and
  // the refused colour form.
  CheckImage(dir.File("pal.tif"), {TStillFormat::Palette, {19519, 7442}, {}});
}

TEST(ImageFileReaders, JpegGrayAndColourDecode) {
  TTempDir dir;
  // JPEG is lossy, so the pictures are flat and the values are compared with a margin: one 8-bit
  // step (256) for gray, three steps for colour.
  WriteJpeg(dir.File("gray.jpg"), 16, 16, 1, std::vector<uint8_t>(256, 100));
  std::vector<uint8_t> colour;
  for (int i = 0; i < 256; ++i) colour.insert(colour.end(), {200, 50, 10});
  WriteJpeg(dir.File("colour.jpeg"), 16, 16, 3, colour);
  TStillImage image;
  std::string reason;
  ASSERT_TRUE(LoadStillImage(dir.File("gray.jpg"), image, reason)) << reason;
  EXPECT_EQ(image.Format, TStillFormat::Gray);
  TImgWord gray;
  StillImageToGray(image, gray);
  EXPECT_NEAR(gray.Pixels[8][8], 100 * 256, 256);
  ASSERT_TRUE(LoadStillImage(dir.File("colour.jpeg"), image, reason)) << reason;
  EXPECT_TRUE(IsColourStillImage(image));
  TImgWordRGB rgb;
  ASSERT_TRUE(StillImageToRGB(image, rgb));
  // Colour JPEG widens like RGB without alpha, so 200 is expected near 200 * 256 + 255 = 51455.
  EXPECT_NEAR(rgb.R.Pixels[5][5], 200 * 256 + 255, 3 * 256);
  EXPECT_NEAR(rgb.G.Pixels[5][5], 50 * 256 + 255, 3 * 256);
  EXPECT_NEAR(rgb.B.Pixels[5][5], 10 * 256 + 255, 3 * 256);
}

TEST(ImageFileReaders, DamagedFilesGiveFalseWithAReason) {
  TTempDir dir;
  WritePng(dir.File("good.png"), 8, 8, PNG_COLOR_TYPE_RGB, 8, std::vector<uint16_t>(192, 77));
  WriteJpeg(dir.File("good.jpg"), 16, 16, 3, std::vector<uint8_t>(768, 77));
  WriteTiff(dir.File("good.tif"), {8, 8, 1, 16}, std::vector<double>(64, 77));
  const std::string png = ReadBytes(dir.File("good.png"));
  const std::string jpg = ReadBytes(dir.File("good.jpg"));
  const std::string tif = ReadBytes(dir.File("good.tif"));
  // Each format is tried empty and cut short, and with text in place of a picture. The two claimed
  // PNG sizes fail differently: 60000 x 60000 is 3.6 billion pixels, while 2000000 x 1 has few
  // pixels but one very long side. The last entry has an extension outside the three formats.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty.png", ""},
      {"text.png", "this is not a picture"},
      {"cut.png", png.substr(0, png.size() / 2)},
      {"huge.png", PngClaiming(60000, 60000)},
      {"wide.png", PngClaiming(2000000, 1)},
      {"empty.jpg", ""},
      {"cut.jpg", jpg.substr(0, 40)},
      {"text.jpeg", "this is not a picture"},
      {"empty.tif", ""},
      {"cut.tif", tif.substr(0, 16)},
      {"text.tiff", "II*\0garbage"},
      {"pixels.bmp", "BM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir.File(c.name), c.bytes);
    TStillImage image;
    std::string reason;
    EXPECT_FALSE(LoadStillImage(dir.File(c.name), image, reason));
    EXPECT_FALSE(reason.empty());
    // A failed load leaves an empty image, so a caller that overlooks the result finds no
    // half-read pixels.
    EXPECT_EQ(image.Width, 0);
  }
  TStillImage image;
  std::string reason;
  EXPECT_FALSE(LoadStillImage(dir.File("missing.png"), image, reason));
  EXPECT_EQ(reason, "file not found");
}

TEST(ImageFileReaders, AJpegCutOffIsDamagedNotPaddedWithGray) {
  TTempDir dir;
  // Uneven content keeps the compressed data long, so cutting the file in half falls well inside
  // the picture data.
  std::vector<uint8_t> noise(64 * 48 * 3);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 37 + i / 7);
  WriteJpeg(dir.File("whole.jpg"), 64, 48, 3, noise);
  const std::string whole = ReadBytes(dir.File("whole.jpg"));
  TStillImage image;
  std::string reason;
  ASSERT_TRUE(LoadStillImage(dir.File("whole.jpg"), image, reason)) << reason;
  // The last cut takes away just the two bytes of the end marker: all the picture data is there,
  // yet the file still counts as cut off. libjpeg by itself only warns about missing data and
  // fills in the rest.
  for (const std::size_t keep : {whole.size() / 2, whole.size() - 20, whole.size() - 2}) {
    SCOPED_TRACE(keep);
    WriteBytes(dir.File("cut.jpg"), whole.substr(0, keep));
    EXPECT_FALSE(LoadStillImage(dir.File("cut.jpg"), image, reason));
    EXPECT_NE(reason.find("cut off"), std::string::npos) << reason;
    // The image still held the whole picture from the load above, so this also shows that a
    // failure clears earlier contents.
    EXPECT_EQ(image.Width, 0);
  }
}

// A little-endian TIFF of one gray strip that claims width x height 8-bit pixels, stored with the
// given compression; the strip holds only a few bytes.
std::string TiffHeaderOnly(uint32_t width, uint32_t height, uint16_t compression) {
  // The length is given because the header contains zero bytes, at which a plain C string would
  // end.
  std::string tiff("II*\0\x08\0\0\0", 8);
  // Appends the lowest byte first, matching the little-endian header.
  const auto put = [&tiff](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) tiff.push_back(static_cast<char>(v >> (8 * i)));
  };
  // TIFF wants directory entries in ascending order of tag, so a new one has to go in at its
  // place.
  const struct {
    uint16_t tag, type;
    uint32_t value;
  } entries[] = {{256, 4, width}, {257, 4, height},      {258, 3, 8},      {259, 3, compression}, {262, 3, 1},
                 {273, 4, 200},   {277, 3, 1},           {278, 4, height}, {279, 4, width * height}};
  put(std::size(entries), 2);
  for (const auto& e : entries) {
    // An entry takes 12 bytes: tag, type, a count of 1 and the value. Short values may be written
    // as four bytes because, in little-endian order, they still occupy the first two.
    put(e.tag, 2), put(e.type, 2), put(1, 4), put(e.value, 4);
  }
  // A zero offset ends the chain of directories. 8 + 2 + 9 * 12 + 4 = 122 bytes are written by
  // now, and the resize fills the rest with zeros.
  put(0, 4);
  tiff.resize(216, '\0');
  return tiff;
}

// A copy of a JPEG whose frame header claims another size.
std::string JpegClaiming(std::string jpeg, uint16_t width, uint16_t height) {
  // In the frame header the marker, the length and the precision take five bytes; then come height
  // and width, two bytes each with the high byte first. 8000 is stored as 1F 40.
  const std::size_t sof = jpeg.find("\xff\xc0");
  // Without the marker the result is empty, which the test below catches before it tries to load
  // anything.
  if (sof == std::string::npos) return {};
  jpeg[sof + 5] = static_cast<char>(height >> 8), jpeg[sof + 6] = static_cast<char>(height);
  jpeg[sof + 7] = static_cast<char>(width >> 8), jpeg[sof + 8] = static_cast<char>(width);
  return jpeg;
}

TEST(ImageFileReaders, HeadersPromisingMorePixelsThanTheFileHoldsAreRefusedBeforeDecoding) {
  TTempDir dir;
  WriteJpeg(dir.File("small.jpg"), 16, 16, 1, std::vector<uint8_t>(256, 77));
  // Sizes within the absolute limits, so that only the file's size can tell they are false.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"claims.png", PngClaiming(8000, 8000)},
      {"stored.tif", TiffHeaderOnly(8000, 8000, COMPRESSION_NONE)},
      {"deflated.tif", TiffHeaderOnly(8000, 8000, COMPRESSION_ADOBE_DEFLATE)},
      {"claims.jpg", JpegClaiming(ReadBytes(dir.File("small.jpg")), 8000, 8000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    WriteBytes(dir.File(c.name), c.bytes);
    TStillImage image;
    std::string reason;
    EXPECT_FALSE(LoadStillImage(dir.File(c.name), image, reason));
    EXPECT_NE(reason.find("8000 x 8000 pixels, more than a file of"), std::string::npos) << reason;
    // The refusal has to come before any buffer is sized: 8000 x 8000 would otherwise reserve 64
    // million pixels for a tiny file.
    EXPECT_TRUE(image.Samples8.empty() && image.Scratch.empty()) << "sized from the header";
  }
  // A genuine picture that deflate packs about a thousandfold still loads.
  WritePng(dir.File("flat.png"), 2000, 2000, PNG_COLOR_TYPE_GRAY, 8, std::vector<uint16_t>(2000 * 2000, 0));
  // Confirms that the file takes less than 8000 bytes for 4 million pixels. The limit on pixels
  // per byte must leave room for such a picture, so tightening it can break this load.
  ASSERT_LT(FileSizeOf(dir.File("flat.png")), 2000 * 2000 / 500);
  TStillImage image;
  std::string reason;
  EXPECT_TRUE(LoadStillImage(dir.File("flat.png"), image, reason)) << reason;
}

}  // namespace
