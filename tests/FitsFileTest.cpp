// SPDX-License-Identifier: GPL-3.0-or-later
// FITS reading (sample types, scaling, header layout, bad files) and the float FITS stack writer.
#include "input/FitsFile.h"
#include "stacking/StackOutput.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "TestFiles.h"
#include "TestImages.h"
#include "base/CorvaneError.h"
#include "base/Messages.h"
#include "input/TinyAvi.h"
#include "stacking/AlignmentPoints.h"

namespace {

std::string Key(const std::string& key, const std::string& value) { return FitsCard(key, value, ""); }

std::vector<std::string> ImageCards(int bitpix, int width, int height, int naxis = 2) {
  std::vector<std::string> cards = {Key("SIMPLE", "T"), Key("BITPIX", std::to_string(bitpix)),
                                    Key("NAXIS", std::to_string(naxis)), Key("NAXIS1", std::to_string(width)),
                                    Key("NAXIS2", std::to_string(height))};
  if (naxis == 3) cards.push_back(Key("NAXIS3", "3"));
  return cards;
}

// Picture pixel (x, y) of a frame whose samples were given in stored order (bottom row first).
uint16_t StoredPixel(const TImgWord& img, std::size_t storedIndex) {
  const int x = static_cast<int>(storedIndex % img.Width);
  const int y = img.Height - 1 - static_cast<int>(storedIndex / img.Width);
  return img.Pixels[y][x];
}

struct TSampleCase {
  const char* name;
  int bitpix;
  std::vector<std::string> extraCards;
  std::vector<double> stored;  // 2 × 2, bottom row first
  int32_t shift;
  std::vector<uint16_t> expected;  // in stored order
};

TEST(FitsFile, EverySampleTypeScalesByPowersOfTwoWithBzeroAndBscale) {
  const TSampleCase cases[] = {
      {"16-bit with BZERO 32768 spans the full range", 16, {"BZERO   =                32768", "BSCALE  =   1"},
       {-32768, -1, 0, 32767}, 0, {0, 32767, 32768, 65535}},
      {"16-bit from a 12-bit camera", 16, {}, {0, 1, 2048, 4095}, 4, {0, 16, 32768, 65520}},
      {"12-bit camera stored unsigned through BZERO 32768", 16, {"BZERO   = 32768"}, {-32768, -32767, -30720, -28673},
       4, {0, 16, 32768, 65520}},
      {"negative floats only", -32, {}, {-3, -2, -1, -0.5}, 8, {0, 0, 0, 0}},
      {"float 0..1 fills the range", -32, {}, {0, 0.25, 0.5, 1.0}, 16, {0, 16384, 32768, 65535}},
      {"float peak 0.5, kept at half", -32, {}, {0, 0.125, 0.5, 0.25}, 16, {0, 8192, 32768, 16384}},
      {"float peak just over 1, like 8-bit data", -32, {}, {0, 1.5, 1, 0.5}, 8, {0, 384, 256, 128}},
      {"float peak 100000, ties to even", -32, {}, {6, 2, 50000, 100000}, -2, {2, 0, 12500, 25000}},
      {"8-bit ignores BZERO and BSCALE", 8, {"BZERO   = -128", "BSCALE  = 2"}, {0, 1, 128, 255}, 0,
       {0, 256, 32768, 65280}},
      {"32-bit with BSCALE and BZERO", 32, {"BZERO   = 1000 / offset", "BSCALE  = 0.5"}, {-2000, 0, 1000, 9000}, 2,
       {0, 4000, 6000, 22000}},
      {"unsigned 32-bit through BZERO 2^31", 32, {"BZERO   = 2147483648"}, {-2147483648.0, 0, 2147483647, 1}, -16,
       {0, 32768, 65535, 32768}},
      {"peak beyond 2^32 goes on by powers of four", 32, {"BZERO   = 2147483648", "BSCALE  = 4"},
       {-2147483648.0, 0, 2147483647, 1}, -18, {0, 8192, 40960, 8192}},
      {"FITS D exponent and a comment", -32, {"BSCALE  =                2.0D0 / doubled"}, {0, 0.25, 0.5, 0.125}, 16,
       {0, 32768, 65535, 16384}},
  };
  TTempDir dir;
  for (const TSampleCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> cards = ImageCards(c.bitpix, 2, 2);
    for (const std::string& extra : c.extraCards) cards.push_back(Card(extra));
    const std::string path = dir.File("case.fits");
    WriteBytes(path, FitsBytes(cards, FitsData(c.bitpix, c.stored)));
    TTinyAvi rec;
    TImgWord img;
    ASSERT_TRUE(rec.ReadFitsImage(path, img, false, true));
    ASSERT_EQ(img.Width, 2);
    ASSERT_EQ(img.Height, 2);
    for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(StoredPixel(img, i), c.expected[i]) << i;
    EXPECT_EQ(rec.GetScalingShift(), c.shift);
    EXPECT_EQ(rec.Scaling().Factor, std::ldexp(1.0f, c.shift));
    EXPECT_EQ(rec.Scaling().AutoScalePending, c.bitpix == 8);  // 8-bit data leave the scale pending
    EXPECT_EQ(rec.GetColorMode(), kColorMono);
    EXPECT_EQ(rec.GetPlaneCount(), 1);
    EXPECT_EQ(rec.GetWidth(), 2);
  }
}

TEST(FitsFile, ShiftTableBringsPeaksIntoSixteenBitsByPowersOfFour) {
  const struct {
    double peak;
    int32_t shift;
  } cases[] = {
      {0, 8},          {1.0, 8},           {255.99, 8},        {256, 6},           {1023.5, 6},
      {1024, 4},       {4095, 4},          {4096, 2},          {16383, 2},         {16384, 0},
      {65535, 0},      {65535.99, 0},      {65536, -2},        {262143, -2},       {262144, -4},
      {1048575, -4},   {1048576, -6},      {4194304, -8},      {16777216, -10},    {67108864, -12},
      {268435456, -14}, {1073741823, -14}, {1073741824, -16},  {4294967295.0, -16}, {4294967296.0, -18},
      {-5, 8},         {NAN, 8},           {INFINITY, -126},
  };
  for (const auto& c : cases) EXPECT_EQ(FitsShiftForPeak(c.peak), c.shift) << c.peak;
}

TEST(FitsFile, TheFirstReadDecidesTheScaleUntilItIsReset) {
  TTempDir dir;
  WriteBytes(dir.File("faint.fits"), FitsBytes(ImageCards(16, 2, 1), FitsData(16, {4095, 100})));
  WriteBytes(dir.File("bright.fits"), FitsBytes(ImageCards(16, 2, 1), FitsData(16, {30000, 100})));
  TTinyAvi rec;
  TImgWord img;
  ASSERT_TRUE(rec.ReadFitsImage(dir.File("faint.fits"), img, false, true));
  EXPECT_EQ(rec.GetScalingShift(), 4);
  ASSERT_TRUE(rec.ReadFitsImage(dir.File("bright.fits"), img, false, false));
  EXPECT_EQ(img.Pixels[0][0], 65535);  // 30000 × 16, clamped
  EXPECT_EQ(img.Pixels[0][1], 1600);
  rec.ResetScaling();
  ASSERT_TRUE(rec.ReadFitsImage(dir.File("bright.fits"), img, true, false));  // noAutoScale: factor 1 stays
  EXPECT_EQ(img.Pixels[0][0], 30000);
  EXPECT_TRUE(rec.Scaling().AutoScalePending);
  ASSERT_TRUE(rec.ReadFitsImage(dir.File("bright.fits"), img, false, false));
  EXPECT_EQ(rec.GetScalingShift(), 0);
  EXPECT_FALSE(rec.Scaling().AutoScalePending);
}

TEST(FitsFile, HeaderOverTwoBlocksPutsTheDataAt5760AndKeepsLateCards) {
  std::vector<std::string> cards = ImageCards(16, 3, 2);
  for (int i = 0; i < 33; ++i) cards.push_back(Card("COMMENT filler card " + std::to_string(i)));
  cards.push_back(Card("EXPTIME =                 0.25 / seconds"));
  cards.push_back(Card("EXPOSURE=                 0.5"));  // the later card wins
  cards.push_back(Card("CCD-TEMP=                -12.5"));
  cards.push_back(Card("ENDTIME = '2026-01-01'"));  // a keyword that starts with END ends nothing
  const std::string bytes = FitsBytes(cards, FitsData(16, {1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(bytes.size(), 3u * 2880);
  TTempDir dir;
  WriteBytes(dir.File("long.fit"), bytes);
  TSharedFile file;
  file.Open(dir.File("long.fit"));
  TFitsLayout layout;
  ASSERT_TRUE(ReadFitsLayout(file, layout));
  EXPECT_EQ(layout.DataOffset, 5760);
  TTinyAvi rec;
  TImgWord img;
  ASSERT_TRUE(rec.ReadFitsImage(dir.File("long.fit"), img, false, true));
  EXPECT_EQ(img.Pixels[0][0], 4 * 256);  // top row = second stored row; peak 6 → factor 256
  EXPECT_EQ(img.Pixels[1][2], 3 * 256);
  EXPECT_FLOAT_EQ(img.Exposure, 0.5f);
  EXPECT_FLOAT_EQ(img.Temperature, -12.5f);
}

TEST(FitsFile, MissingExposureAndTemperatureGiveZeroAndNaN) {
  const std::string bytes = FitsBytes(ImageCards(8, 1, 1), FitsData(8, {1}));
  const TFitsHeader h = ParseFitsHeader(bytes.data(), bytes.size());
  EXPECT_EQ(h.Exposure, 0.0f);
  EXPECT_TRUE(std::isnan(h.Temperature));
  EXPECT_TRUE(h.Valid());
}

TEST(FitsFile, ColourFitsGivesItsFirstPlaneAsGray) {
  TTempDir dir;
  std::vector<double> planes = {10, 20, 30, 40, 50, 60, 200, 200, 200, 200, 200, 200, 9, 9, 9, 9, 9, 9};
  WriteBytes(dir.File("rgb.fits"), FitsBytes(ImageCards(8, 3, 2, 3), FitsData(8, planes)));
  TTinyAvi rec;
  TImgWord img;
  ASSERT_TRUE(rec.ReadFitsImage(dir.File("rgb.fits"), img, false, true));
  EXPECT_EQ(img.Pixels[1][0], 10 * 256);
  EXPECT_EQ(img.Pixels[0][2], 60 * 256);
  EXPECT_EQ(rec.GetPlaneCount(), 1);
}

enum class TOutcome { Unsupported, Error, False };

struct TBadCase {
  const char* name;
  std::string bytes;
  TOutcome outcome;
};

TEST(FitsFile, BadFilesGiveAClearErrorOrFalse) {
  const std::string pixels = FitsData(16, {1, 2, 3, 4});
  const auto with = [&](std::vector<std::string> cards) { return FitsBytes(cards, pixels); };
  std::vector<std::string> noEnd = ImageCards(16, 2, 2);
  std::string noEndBytes;
  for (const std::string& c : noEnd) noEndBytes += c;
  noEndBytes.resize(2880 * 2, ' ');
  const std::string complete = with(ImageCards(16, 2, 2));
  const TBadCase cases[] = {
      {"empty file", "", TOutcome::Unsupported},
      {"fewer than five cards", Key("SIMPLE", "T") + Key("BITPIX", "16"), TOutcome::Unsupported},
      {"keys out of order", with({Key("BITPIX", "16"), Key("SIMPLE", "T"), Key("NAXIS", "2"), Key("NAXIS1", "2"),
                                  Key("NAXIS2", "2")}),
       TOutcome::Unsupported},
      {"SIMPLE = F", with({Key("SIMPLE", "F"), Key("BITPIX", "16"), Key("NAXIS", "2"), Key("NAXIS1", "2"),
                           Key("NAXIS2", "2")}),
       TOutcome::Unsupported},
      {"BITPIX 64", with(ImageCards(64, 2, 2)), TOutcome::Unsupported},
      {"BITPIX -64", with(ImageCards(-64, 2, 2)), TOutcome::Unsupported},
      {"NAXIS 0", with({Key("SIMPLE", "T"), Key("BITPIX", "16"), Key("NAXIS", "0"), Key("NAXIS1", "2"),
                        Key("NAXIS2", "2")}),
       TOutcome::Unsupported},
      {"NAXIS 4", with(ImageCards(16, 2, 2, 4)), TOutcome::Unsupported},
      {"width not a number", with({Key("SIMPLE", "T"), Key("BITPIX", "16"), Key("NAXIS", "2"), Key("NAXIS1", "abc"),
                                   Key("NAXIS2", "2")}),
       TOutcome::Unsupported},
      {"zero width", with(ImageCards(16, 0, 2)), TOutcome::False},
      {"negative height", with(ImageCards(16, 2, -5)), TOutcome::False},
      {"lower-case t", with({Key("SIMPLE", "t"), Key("BITPIX", "16"), Key("NAXIS", "2"), Key("NAXIS1", "2"),
                             Key("NAXIS2", "2")}),
       TOutcome::False},
      {"no END card", noEndBytes + pixels, TOutcome::Error},
      {"data cut short", complete.substr(0, 2880 + 5), TOutcome::Error},
      {"huge size in the header", with(ImageCards(-32, 2000000000, 2000000000)), TOutcome::Error},
  };
  TTempDir dir;
  for (const TBadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("bad.fits");
    WriteBytes(path, c.bytes);
    TTinyAvi rec;
    TImgWord img;
    switch (c.outcome) {
      case TOutcome::Unsupported:
        try {
          rec.ReadFitsImage(path, img, false, true);
          ADD_FAILURE() << "no error";
        } catch (const TCorvaneError& e) {
          EXPECT_STREQ(e.what(), kFitsUnsupportedMessage);
        }
        break;
      case TOutcome::Error:
        try {
          rec.ReadFitsImage(path, img, false, true);
          ADD_FAILURE() << "no error";
        } catch (const TCorvaneError& e) {
          EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
        break;
      case TOutcome::False: EXPECT_FALSE(rec.ReadFitsImage(path, img, false, true)); break;
    }
  }
  TTinyAvi rec;
  TImgWord img;
  EXPECT_FALSE(rec.ReadFitsImage(dir.File("missing.fits"), img, false, true));
}

TEST(FitsFile, CardsPutEqualsInColumnNineAndTheValueEndingInColumnThirty) {
  const std::string card = FitsCard("NAXIS1", "640", "width");
  ASSERT_EQ(card.size(), 80u);
  EXPECT_EQ(card, "NAXIS1  =" + std::string(18, ' ') + "640 / width" + std::string(42, ' '));
  const std::string cut = FitsCard(" LONGKEYWORD ", std::string(25, '9'), std::string(60, 'c'));
  EXPECT_EQ(cut.substr(0, 9), "LONGKEYW=");
  EXPECT_EQ(cut.substr(9, 21), std::string(21, '9'));
  EXPECT_EQ(cut.substr(30, 3), " / ");
  EXPECT_EQ(cut.substr(33), std::string(47, 'c'));
}

// An empty stack of the given size; a colour one has R, G and B besides Mono.
TImageStack Stack(int width, int height, bool colour = false) {
  TImageStack stack;
  stack.IsColour = colour;
  stack.Width = static_cast<uint16_t>(width);
  stack.Height = static_cast<uint16_t>(height);
  stack.Mono.Reshape(height, width);
  if (colour) {
    for (TAAPixelStack* plane : {&stack.R, &stack.G, &stack.B}) plane->Reshape(height, width);
  }
  return stack;
}

float BigEndianFloat(const std::string& bytes, std::size_t at) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u = u << 8 | static_cast<uint8_t>(bytes[at + i]);
  return std::bit_cast<float>(u);
}

TEST(FitsFile, WriterLaysOutHeaderDataAndPaddingAsTheStandardWants) {
  TImageStack stack = Stack(3, 2);
  stack.Mono[0][0] = {300, 3};     // top-left: 100
  stack.Mono[0][2] = {50, 0};      // weight 0: written as 0
  stack.Mono[1][1] = {7.5f, 2.5f};  // bottom row: 3
  stack.Mono[1][2] = {9, -1};      // negative weight: 0
  TTempDir dir;
  const std::string path = dir.File("stack.fit");
  ASSERT_TRUE(SaveStackAsFits(path, stack));
  const std::string bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 2u * 2880);
  const char* const expected[] = {
      "SIMPLE  =                    T / file does conform fits standard",
      "BITPIX  =                  -32 / number of bits per data pixel",
      "NAXIS   =                    2 / number of data axes",
      "NAXIS1  =                    3 / width",
      "NAXIS2  =                    2 / height",
      "BZERO   =                 0.00 / /physical = BZERO + BSCALE*array_value",
      "BSCALE  =                 1.00 / /physical = BZERO + BSCALE*array_value",
      "EXTEND  =                    F / No extensions",
      "END"};
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(bytes.substr(i * 80, 80), Card(expected[i])) << i;
  EXPECT_EQ(bytes.find_first_not_of(' ', 9 * 80), 2880u);  // the rest of the block is blank
  // Bottom row first: (0,1) (1,1) (2,1), then the top row.
  const float data[] = {0, 3, 0, 100, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(BigEndianFloat(bytes, 2880 + 4 * i), data[i]) << i;
  EXPECT_EQ(bytes.find_first_not_of('\0', 2880 + 24), std::string::npos);
}

TEST(FitsFile, ColourStackWritesThreePlanesAndReadsBackItsRedPlane) {
  TImageStack stack = Stack(4, 3, true);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      stack.R[y][x] = {static_cast<float>(1000 + 100 * y + x), 1};
      stack.G[y][x] = {2.0f * (100 * y + x), 2};
      stack.B[y][x] = {4000, 1};
    }
  }
  TTempDir dir;
  const std::string path = dir.File("rgb.fit");
  ASSERT_TRUE(SaveStackAsFits(path, stack));
  const std::string bytes = ReadBytes(path);
  EXPECT_EQ(bytes.size() % 2880, 0u);
  EXPECT_EQ(bytes.substr(2 * 80, 80), Card("NAXIS   =                    3 / number of data axes"));
  EXPECT_EQ(bytes.substr(5 * 80, 80), Card("NAXIS3  =                    3 / rgb"));
  EXPECT_EQ(BigEndianFloat(bytes, 2880 + 4 * 12), 200.0f);  // G plane starts with the bottom row
  TTinyAvi rec;
  TImgWord img;
  ASSERT_TRUE(rec.ReadFitsImage(path, img, false, true));
  EXPECT_EQ(rec.GetScalingShift(), 4);  // R peaks at 1203 → factor 16
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(img.Pixels[y][x], 16 * (1000 + 100 * y + x));
  }
}

TEST(FitsFile, FailedWriteShowsTheMessageAndLeavesNoFile) {
  std::vector<std::string> shown;
  const TMessageSink previous = SetMessageSink([&shown](const std::string& text) { shown.push_back(text); });
  TTempDir dir;
  EXPECT_FALSE(SaveStackAsFits(dir.File("no/such/folder/stack.fit"), Stack(2, 2)));
  TImageStack broken = Stack(2, 2);
  broken.Width = 50;  // planes smaller than the size: refused instead of read past
  EXPECT_FALSE(SaveStackAsFits(dir.File("broken.fit"), broken));
  SetMessageSink(previous);
  EXPECT_EQ(shown, (std::vector<std::string>{"Failed saving file as FITS", "Failed saving file as FITS"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// ---- interoperability with astropy ----

// The first Python that imports astropy: the one on the PATH, else the system's (Debian installs
// python3-astropy for /usr/bin/python3, which a Python on the PATH may not see). Empty when none.
std::string AstropyPython() {
  for (const char* python : {"python3", "/usr/bin/python3"}) {
    const std::string probe = std::string(python) + " -c 'import astropy.io.fits' >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return python;
  }
  return {};
}

std::string RunPython(const std::string& script, const std::string& argument, int& exitCode) {
  TTempDir dir;
  WriteBytes(dir.File("check.py"), script);
  const std::string command = AstropyPython() + " '" + dir.File("check.py") + "' '" + argument + "' 2>&1";
  std::string out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    exitCode = -1;
    return out;
  }
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

bool AstropyAvailable() { return !AstropyPython().empty(); }

TEST(FitsFile, AstropyReadsWrittenStacksWithTheSameValues) {
  if (!AstropyAvailable()) GTEST_SKIP() << "python3 with astropy is not installed";
  TImageStack stack = Stack(3, 2, true);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      stack.R[y][x] = {1.5f * (10 * y + x), 1};
      stack.G[y][x] = {65535.0f, 1};
      stack.B[y][x] = {static_cast<float>(x), x == 1 ? 0.0f : 4.0f};
    }
  }
  TTempDir dir;
  const std::string path = dir.File("interop.fit");
  ASSERT_TRUE(SaveStackAsFits(path, stack));
  int exitCode = 0;
  const std::string out = RunPython(
      "import sys\n"
      "from astropy.io import fits\n"
      "with fits.open(sys.argv[1]) as hdul:\n"
      "    hdul.verify('exception')\n"
      "    h = hdul[0]\n"
      "    print(h.header['NAXIS'], h.header['NAXIS1'], h.header['NAXIS2'], h.header['NAXIS3'], h.data.dtype.kind)\n"
      "    print(' '.join(repr(float(v)) for v in h.data.ravel()))\n",
      path, exitCode);
  ASSERT_EQ(exitCode, 0) << out;
  std::istringstream lines(out);
  std::string shape, values;
  std::getline(lines, shape);
  std::getline(lines, values);
  EXPECT_EQ(shape, "3 3 2 3 f");
  // numpy order: plane, stored row (bottom first), column.
  std::istringstream numbers(values);
  for (const TAAPixelStack* plane : {&stack.R, &stack.G, &stack.B}) {
    for (int y = 1; y >= 0; --y) {
      for (int x = 0; x < 3; ++x) {
        double v = -1;
        numbers >> v;
        const TAccumCell c = (*plane)[y][x];
        EXPECT_EQ(v, c.Weight > 0 ? c.Sum / c.Weight : 0.0f) << x << "," << y;
      }
    }
  }
}

TEST(FitsFile, FilesWrittenByAstropyReadWithTheirOffsetAndOrientation) {
  if (!AstropyAvailable()) GTEST_SKIP() << "python3 with astropy is not installed";
  TTempDir dir;
  int exitCode = 0;
  const std::string out = RunPython(
      "import sys\n"
      "import numpy as np\n"
      "from astropy.io import fits\n"
      "hdu = fits.PrimaryHDU(np.array([[0, 1000, 2000], [40000, 65535, 7]], dtype=np.uint16))\n"
      "hdu.header['EXPTIME'] = 0.004\n"
      "hdu.header['CCD-TEMP'] = -10.5\n"
      "hdu.writeto(sys.argv[1] + '/u16.fits')\n"
      "fits.PrimaryHDU(np.array([[0.0, 0.5], [1.0, 0.25]], dtype=np.float32)).writeto(sys.argv[1] + '/f32.fits')\n",
      dir.Path(), exitCode);
  ASSERT_EQ(exitCode, 0) << out;
  TTinyAvi rec;
  TImgWord img;
  ASSERT_TRUE(rec.ReadFitsImage(dir.File("u16.fits"), img, false, true));
  EXPECT_EQ(rec.GetScalingShift(), 0);
  ASSERT_EQ(img.Width, 3);
  EXPECT_EQ(img.Pixels[0][0], 40000);  // astropy's first row is the bottom row
  EXPECT_EQ(img.Pixels[0][1], 65535);
  EXPECT_EQ(img.Pixels[1][2], 2000);
  EXPECT_FLOAT_EQ(img.Exposure, 0.004f);
  EXPECT_FLOAT_EQ(img.Temperature, -10.5f);
  TTinyAvi floats;
  ASSERT_TRUE(floats.ReadFitsImage(dir.File("f32.fits"), img, false, true));
  EXPECT_EQ(floats.GetScalingShift(), 16);  // normalised data: 1 is white
  EXPECT_EQ(img.Pixels[0][0], 65535);
  EXPECT_EQ(img.Pixels[1][1], 32768);
}

}  // namespace
