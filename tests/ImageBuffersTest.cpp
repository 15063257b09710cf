// SPDX-License-Identifier: GPL-3.0-or-later
// Sizing, copying and saving of the picture records.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <filesystem>
#include <functional>
#include <random>

#include "TestFiles.h"
#include "base/CorvaneError.h"
#include "base/Messages.h"
#include "input/ImageBuffers.h"

namespace {

// What ReadTiff and ReadPng hand back to the save tests: the picture's shape and its samples, row
// by row with the channels of a pixel side by side. A file that cannot be opened leaves every
// count at 0, so a test has to assert the size before it indexes samples.
struct TReadBack {
  int width = 0, height = 0, channels = 0, bits = 0;
  std::vector<uint16_t> samples;
};

// Goes to libtiff directly rather than through the program's own loader. A row is taken as w * spp
// 16-bit values, so the function suits only 16-bit files with interleaved channels.
TReadBack ReadTiff(const std::string& path) {
  TReadBack r;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return r;
  uint32_t w = 0, h = 0;
  uint16_t spp = 0, bps = 0, compression = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  // Makes LZW a condition of every TIFF read here, gray or RGB. The check is not fatal, so the
  // samples are still compared after a mismatch.
  EXPECT_EQ(compression, COMPRESSION_LZW);
  r.width = static_cast<int>(w);
  r.height = static_cast<int>(h);
  r.channels = spp;
  r.bits = bps;
  r.samples.resize(static_cast<std::size_t>(w) * h * spp);
  for (uint32_t y = 0; y < h; ++y) TIFFReadScanline(tif, r.samples.data() + y * w * spp, y, 0);
  TIFFClose(tif);
  return r;
}

TReadBack ReadPng(const std::string& path) {
  TReadBack r;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return r;
  // After the begin call, format describes the file itself. Keeping only its colour flag drops any
  // alpha and leaves a gray file with one channel, so the channel count still tells how the
  // picture was stored.
  const bool colour = image.format & PNG_FORMAT_FLAG_COLOR;
  image.format = colour ? PNG_FORMAT_LINEAR_RGB : PNG_FORMAT_LINEAR_Y;
  r.width = static_cast<int>(image.width);
  r.height = static_cast<int>(image.height);
  r.channels = colour ? 3 : 1;
  // The linear formats deliver 16-bit samples whatever the file's depth, so this is a constant and
  // not a value read from the file.
  r.bits = 16;
  // PNG_IMAGE_SIZE counts bytes, two to a sample: 37 x 11 in RGB is 2442 bytes, hence 1221
  // samples.
  r.samples.resize(PNG_IMAGE_SIZE(image) / 2);
  // Linear 16-bit output of an sRGB-less 16-bit file keeps the stored values.
  png_image_finish_read(&image, nullptr, r.samples.data(), 0, nullptr);
  return r;
}

// A picture whose values differ between neighbours in both directions, so shifted or swapped
// pixels show up. At x = 4, y = 2 it holds 24604 + 514 = 25118; from x = 11 on, the values wrap
// past 65535.
TImgWord Ramp(int w, int h) {
  TImgWord img;
  SetImgWordSize(img, w, h, true);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) img.Pixels[y][x] = static_cast<uint16_t>((x * 6151 + y * 257) % 65536);
  }
  // Both ends of the 16-bit range are put in by hand, which needs a width of at least 2.
  img.Pixels[0][0] = 65535;
  img.Pixels[0][1] = 0;
  return img;
}

TEST(ImageBuffers, SameShapeKeepsPixelsButResetsExposureAndTemperature) {
  TImgWord img = Ramp(5, 3);
  img.Exposure = 12.5f;
  img.Temperature = -10.0f;
  // The address is kept to prove that an unchanged shape reuses its block instead of allocating a
  // new one.
  const uint16_t* block = img.Pixels.Data();
  SetImgWordSize(img, 5, 3, false);
  EXPECT_EQ(img.Pixels.Data(), block);
  EXPECT_EQ(img.Pixels[2][4], (4 * 6151 + 2 * 257) % 65536);
  EXPECT_EQ(img.Exposure, -1.0f);
  EXPECT_EQ(img.Temperature, -9999.0f);
  // With the last argument true, the same shape is zeroed as well: the 25118 at this place becomes
  // 0.
  SetImgWordSize(img, 5, 3, true);
  EXPECT_EQ(img.Pixels[2][4], 0);
}

TEST(ImageBuffers, NewShapeGetsZeroedContiguousRows) {
  TImgWord img = Ramp(5, 3);
  // 5 x 3 and 3 x 5 both hold 15 pixels, so comparing the counts alone would miss the change. A
  // new shape is zeroed even though the flag is false.
  SetImgWordSize(img, 3, 5, false);
  ASSERT_EQ(img.Pixels.RowCount(), 5);
  ASSERT_EQ(img.Pixels.ColCount(), 3);
  EXPECT_EQ(img.Pixels[1], img.Pixels[0] + 3);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(img.Pixels[y][x], 0);
  }
}

TEST(ImageBuffers, CopyCarriesExposureAndTemperatureAndSharesNothing) {
  TImgWord a = Ramp(4, 4);
  a.Exposure = 0.02f;
  a.Temperature = 18.0f;
  TImgWord b;
  CopyImgWord(a, b);
  EXPECT_EQ(b.Exposure, 0.02f);
  EXPECT_EQ(b.Temperature, 18.0f);
  EXPECT_EQ(b.Pixels[3][3], a.Pixels[3][3]);
  // Written after the copy: a keeps its 18453 + 771 = 19224 only if the two records own separate
  // pixels.
  b.Pixels[3][3] = 1;
  EXPECT_NE(a.Pixels[3][3], 1);
  TImgWordRGB rgb, copy;
  SetImgWordRGBSize(rgb, 2, 2);
  rgb.B.Pixels[1][1] = 77;
  CopyImgWordRGB(rgb, copy);
  EXPECT_EQ(copy.Width, 2);
  EXPECT_EQ(copy.B.Pixels[1][1], 77);
}

TEST(ImageBuffers, ClearReleasesButKeepsExposure) {
  TImgWord img = Ramp(4, 4);
  img.Exposure = 3.0f;
  // Unlike SetImgWordSize, which puts the exposure back to -1, clearing drops the size and the
  // pixels but leaves the exposure alone.
  ClearImgWord(img);
  EXPECT_EQ(img.Width, 0);
  EXPECT_TRUE(img.Pixels.Empty());
  EXPECT_EQ(img.Exposure, 3.0f);
}

struct SaveCase {
  const char* name;
  const char* file;
  bool rgb;      // SaveImgWordRGB, or SaveImgWord as RGB
  bool asRgb;
};

// gtest prints the case by its name rather than as a dump of its bytes.
void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

// The parameterized cases run under the name Cases/ImageSave, so the plain ImageSave tests further
// down can share the name without sharing this fixture.
class ImageSave : public ::testing::TestWithParam<SaveCase> {};

TEST_P(ImageSave, WritesSixteenBitValuesUnchanged) {
  const SaveCase& c = GetParam();
  TTempDir dir;
  const std::string path = dir.File(c.file);
  const TImgWord gray = Ramp(37, 11);
  TImgWordRGB colour;
  SetImgWordRGBSize(colour, 37, 11);
  CopyImgWord(gray, colour.R);
  for (int y = 0; y < 11; ++y) {
    for (int x = 0; x < 37; ++x) {
      // Green is the inverse of red and blue follows a ramp of its own, so channels written in the
      // wrong order cannot pass.
      colour.G.Pixels[y][x] = static_cast<uint16_t>(65535 - gray.Pixels[y][x]);
      colour.B.Pixels[y][x] = static_cast<uint16_t>(x * 1000 + y);
    }
  }
  if (c.rgb) {
    SaveImgWordRGB(colour, path);
  } else {
    SaveImgWord(gray, path, c.asRgb);
  }
  // Both spellings are looked for because the cases mix upper and lower case; ".TIF" also matches
  // "g3.TIFF".
  const bool tiff = std::string(c.file).find(".tif") != std::string::npos ||
                    std::string(c.file).find(".TIF") != std::string::npos;
  const TReadBack r = tiff ? ReadTiff(path) : ReadPng(path);
  ASSERT_EQ(r.width, 37);
  ASSERT_EQ(r.height, 11);
  ASSERT_EQ(r.bits, 16);
  const int channels = c.rgb || c.asRgb ? 3 : 1;
  ASSERT_EQ(r.channels, channels);
  for (int y = 0; y < 11; ++y) {
    for (int x = 0; x < 37; ++x) {
      // Index of the pixel's first channel: x = 2, y = 1 in RGB gives (37 + 2) * 3 = 117.
      const std::size_t i = (static_cast<std::size_t>(y) * 37 + x) * channels;
      if (c.rgb) {
        ASSERT_EQ(r.samples[i], colour.R.Pixels[y][x]);
        ASSERT_EQ(r.samples[i + 1], colour.G.Pixels[y][x]);
        ASSERT_EQ(r.samples[i + 2], colour.B.Pixels[y][x]);
      } else {
        // Gray saved as RGB has to repeat the same value in all three channels.
        for (int ch = 0; ch < channels; ++ch) ASSERT_EQ(r.samples[i + ch], gray.Pixels[y][x]) << x << "," << y;
      }
    }
  }
  // Nothing but the picture is left in the folder (no temporary file).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageSave,
                         ::testing::Values(SaveCase{"GrayTiff", "g.tif", false, false},
                                           SaveCase{"GrayAsRgbTiff", "g3.TIFF", false, true},
                                           SaveCase{"RgbTiff", "c.tif", true, false},
                                           SaveCase{"GrayPng", "g.png", false, false},
                                           SaveCase{"GrayAsRgbPng", "g3.png", false, true},
                                           SaveCase{"RgbPng", "c.PNG", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// TIFF strips compressed in parts, in any order, make the file the one compressing them in turn
// makes, byte for byte: gray and as RGB, strips of a few rows with a short last one, and a picture
// of too few strips to share out.
TEST(ImageSave, StripsCompressedInPartsMakeTheSameFile) {
  TTempDir dir;
  std::mt19937 random(3);
  std::uniform_int_distribution<int> noise(0, 900);
  int32_t partsRun = 0;
  // The parts backwards, as no one would run them in turn.
  const TPartRunner backwards = [&](int32_t count, const std::function<void(int32_t)>& part) {
    for (int32_t i = count; i >= 1; --i) part(i);
    partsRun += count;
  };
  for (const auto& [width, height] : {std::pair{300, 419}, std::pair{257, 1000}, std::pair{64, 20}}) {
    TImgWord img;
    SetImgWordSize(img, width, height, false);
    // In the picture 1000 rows high the sum can exceed 65535, and the cast wraps it.
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x)
        img.Pixels[y][x] = static_cast<uint16_t>(x * 150 + y * 40 + noise(random));
    }
    for (const bool asRgb : {false, true}) {
      SCOPED_TRACE(testing::Message() << width << " x " << height << (asRgb ? ", as RGB" : ", gray"));
      SaveImgWord(img, dir.File("turn.tif"), asRgb);
      // partsRun adds up over all the saves, so only the difference belongs to this one. The
      // picture of 20 rows must not call the runner at all.
      const int32_t before = partsRun;
      SaveImgWord(img, dir.File("parts.tif"), asRgb, backwards);
      EXPECT_EQ(partsRun > before, height > 20) << "parts run: " << partsRun - before;
      // Comparing inside EXPECT_TRUE keeps gtest from printing both files when they differ.
      EXPECT_TRUE(ReadBytes(dir.File("turn.tif")) == ReadBytes(dir.File("parts.tif")));
      const TReadBack r = ReadTiff(dir.File("parts.tif"));
      ASSERT_EQ(r.width, width);
      ASSERT_EQ(r.height, height);
      // The last pixel lies in the short last strip, the one most easily lost or misplaced.
      EXPECT_EQ(r.samples[(static_cast<std::size_t>(height - 1) * width + width - 1) * (asRgb ? 3 : 1)],
                img.Pixels[height - 1][width - 1]);
    }
  }
}

TEST(ImageSave, EmptyRecordShowsTheMessageAndWritesNothing) {
  TTempDir dir;
  std::vector<std::string> shown;
  // The sink is shared by the whole program, so the previous one is put back before any assertion
  // can leave the test.
  const TMessageSink previous = SetMessageSink([&](const std::string& t) { shown.push_back(t); });
  TImgWordRGB empty;
  SaveImgWordRGB(empty, dir.File("e.tif"));
  TImgWord gray;
  SaveImgWord(gray, dir.File("e.png"), false);
  SetMessageSink(previous);
  ASSERT_EQ(shown.size(), 2u);
  // The text, the size and the path follow one another without separators.
  EXPECT_EQ(shown[0], "Image height or width too small0 x 0" + dir.File("e.tif"));
  EXPECT_FALSE(std::filesystem::exists(dir.File("e.tif")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("e.png")));
}

TEST(ImageSave, FailedWriteRaisesAndLeavesTheOldFileUntouched) {
  TTempDir dir;
  const TImgWord img = Ramp(8, 8);
  EXPECT_THROW(SaveImgWord(img, dir.File("missing/folder/x.tif"), false), TCorvaneError);
  EXPECT_THROW(SaveImgWord(img, dir.File("x.jpg"), false), TCorvaneError);
  // A target that cannot be replaced (a folder in the way): the error is raised,
  // and no temporary file stays behind.
  std::filesystem::create_directory(dir.File("taken.png"));
  EXPECT_THROW(SaveImgWord(img, dir.File("taken.png"), false), TCorvaneError);
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("taken.png")));
  // The folder made above is the only entry, which also shows that the two earlier failures left
  // nothing behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

}  // namespace
