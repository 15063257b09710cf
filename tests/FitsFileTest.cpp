// SPDX-License-Identifier: GPL-3.0-or-later
// FITS reading (sample types, scaling, header layout, bad files) and the float FITS stack writer.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "TestFiles.h"
#include "TestImages.h"
#include "base/CorvaneError.h"
#include "base/Messages.h"
#include "input/FitsFile.h"
#include "input/TinyAvi.h"
#include "stacking/AlignmentPoints.h"
#include "stacking/StackOutput.h"

namespace {

// Values go through the program's own FitsCard, which right-aligns them to column 30. Tests that
// need a value elsewhere on the card, or a card that is deliberately odd, pass the raw text to
// Card instead.
std::string Key(const std::string& key, const std::string& value) { return FitsCard(key, value, ""); }

// The order is fixed and tests index into it: cards[2] is NAXIS, and NAXIS1 is the fourth card,
// starting at byte 240. Only naxis 3 adds a third axis card. Another value changes just the NAXIS
// number, so naxis 4 gives a header that claims four axes but describes two.
std::vector<std::string> ImageCards(int bitpix, int width, int height, int naxis = 2) {
  std::vector<std::string> cards = {Key("SIMPLE", "T"), Key("BITPIX", std::to_string(bitpix)),
                                    Key("NAXIS", std::to_string(naxis)), Key("NAXIS1", std::to_string(width)),
                                    Key("NAXIS2", std::to_string(height))};
  if (naxis == 3) cards.push_back(Key("NAXIS3", "3"));
  return cards;
}

// Picture pixel (x, y) of a frame whose samples were given in stored order (bottom row first).
uint16_t StoredPixel(const TImgWord& img, std::size_t storedIndex) {
  // FITS stores the bottom row first while the picture has row 0 on top, so the row is mirrored
  // and the column is not. In a picture 3 wide and 2 high, stored index 4 is column 1 of stored
  // row 1, which is picture row 2 - 1 - 1 = 0.
  const int x = static_cast<int>(storedIndex % img.Width);
  const int y = img.Height - 1 - static_cast<int>(storedIndex / img.Width);
  return img.Pixels[y][x];
}

struct TSampleCase {
  const char* name;
  int bitpix;
  std::vector<std::string> extraCards;
  std::vector<double> stored;  // 2 × 2, bottom row first
  // The exponent of the expected factor, which is 2^shift: 4 multiplies samples by 16, -2 divides
  // them by 4.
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
    // A new recording for each case, because the first read fixes the scale and later reads reuse
    // it. A shared one would carry the previous case's shift into the next.
    TTinyAvi rec;
    TImgWord img;
    // The third argument is noAutoScale, the fourth says that this is the recording's first frame.
    ASSERT_TRUE(rec.ReadFitsImage(path, img, false, true));
    ASSERT_EQ(img.Width, 2);
    ASSERT_EQ(img.Height, 2);
    for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(StoredPixel(img, i), c.expected[i]) << i;
    EXPECT_EQ(rec.GetScalingShift(), c.shift);
    // Exact comparison of floats is fine here, since a power of two such as 2^-18 has an exact
    // float form.
    EXPECT_EQ(rec.Scaling().Factor, std::ldexp(1.0f, c.shift));
    EXPECT_EQ(rec.Scaling().AutoScalePending, c.bitpix == 8);  // 8-bit data leave the scale pending
    EXPECT_EQ(rec.GetColorMode(), kColorMono);
    EXPECT_EQ(rec.GetPlaneCount(), 1);
    EXPECT_EQ(rec.GetWidth(), 2);
  }
}

// From 256 upwards each fourfold rise of the peak lowers the shift by 2, so the scaled peak lands
// in 16384 up to but not including 65536: 1023.5 × 64 = 65504, while 1024 drops to 16 and gives
// 16384. Peaks below 256, negative ones and NaN share shift 8. The shift 16 of normalised floats
// is not decided here: this function answers 8 for a peak of 1.0.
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

// One scale for a whole sequence keeps the brightness of its frames comparable, at the price of
// clipping a frame much brighter than the first. The faint file peaks at 4095 and sets shift 4,
// and the bright one must then use it too, although its own peak of 30000 would ask for shift 0.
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
  // Resetting only marks the scale as undecided again. The next read passes noAutoScale, so it
  // must use factor 1 without settling the question, and the automatic read after it makes the
  // decision.
  rec.ResetScaling();
  ASSERT_TRUE(rec.ReadFitsImage(dir.File("bright.fits"), img, true, false));  // noAutoScale: factor 1 stays
  EXPECT_EQ(img.Pixels[0][0], 30000);
  EXPECT_TRUE(rec.Scaling().AutoScalePending);
  ASSERT_TRUE(rec.ReadFitsImage(dir.File("bright.fits"), img, false, false));
  EXPECT_EQ(rec.GetScalingShift(), 0);
  // Undecided and decided both mean factor 1 for this file, since a peak of 30000 gives shift 0.
  // Only this flag tells the two states apart.
  EXPECT_FALSE(rec.Scaling().AutoScalePending);
}

TEST(FitsFile, HeaderOverTwoBlocksPutsTheDataAt5760AndKeepsLateCards) {
  std::vector<std::string> cards = ImageCards(16, 3, 2);
  // A block holds 36 cards. The 5 image cards and 33 fillers make 38, so the four cards that
  // matter all lie in the second block and are found only if parsing goes on past the first.
  for (int i = 0; i < 33; ++i) cards.push_back(Card("COMMENT filler card " + std::to_string(i)));
  cards.push_back(Card("EXPTIME =                 0.25 / seconds"));
  cards.push_back(Card("EXPOSURE=                 0.5"));  // the later card wins
  cards.push_back(Card("CCD-TEMP=                -12.5"));
  cards.push_back(Card("ENDTIME = '2026-01-01'"));  // a keyword that starts with END ends nothing
  const std::string bytes = FitsBytes(cards, FitsData(16, {1, 2, 3, 4, 5, 6}));
  // With END there are 43 cards, 3440 bytes, which are padded to two blocks; the 12 bytes of
  // samples fill a third.
  ASSERT_EQ(bytes.size(), 3u * 2880);
  TTempDir dir;
  WriteBytes(dir.File("long.fit"), bytes);
  TSharedFile file;
  file.Open(dir.File("long.fit"));
  const TFitsLayout layout = ReadFitsLayout(file);
  EXPECT_EQ(layout.DataOffset, 5760);
  TTinyAvi rec;
  TImgWord img;
  ASSERT_TRUE(rec.ReadFitsImage(dir.File("long.fit"), img, false, true));
  EXPECT_EQ(img.Pixels[0][0], 4 * 256);  // top row = second stored row; peak 6 → factor 256
  // The bottom picture row is the first stored row, 1 2 3, so its last column holds 3.
  EXPECT_EQ(img.Pixels[1][2], 3 * 256);
  EXPECT_FLOAT_EQ(img.Exposure, 0.5f);
  EXPECT_FLOAT_EQ(img.Temperature, -12.5f);
}

// The two defaults differ: 0 is a possible temperature, so only NaN can stand for a missing one,
// and code that uses Temperature has to test with isnan because NaN equals nothing, itself
// included.
TEST(FitsFile, MissingExposureAndTemperatureGiveZeroAndNaN) {
  const std::string bytes = FitsBytes(ImageCards(8, 1, 1), FitsData(8, {1}));
  const TFitsHeader h = ParseFitsHeader(bytes.data(), bytes.size());
  EXPECT_EQ(h.Exposure, 0.0f);
  EXPECT_TRUE(std::isnan(h.Temperature));
  EXPECT_TRUE(h.Valid());
}

TEST(FitsFile, ColourFitsGivesItsFirstPlaneAsGray) {
  TTempDir dir;
  // Three planes of six samples each, one after the other. The second and third hold 200 and 9, so
  // mixing planes or reading the samples as interleaved RGB would show. Sample 10 comes first and
  // lands bottom left; 60 is the sixth and lands top right.
  std::vector<double> planes = {10, 20, 30, 40, 50, 60, 200, 200, 200, 200, 200, 200, 9, 9, 9, 9, 9, 9};
  WriteBytes(dir.File("rgb.fits"), FitsBytes(ImageCards(8, 3, 2, 3), FitsData(8, planes)));
  TTinyAvi rec;
  TImgWord img;
  ASSERT_TRUE(rec.ReadFitsImage(dir.File("rgb.fits"), img, false, true));
  EXPECT_EQ(img.Pixels[1][0], 10 * 256);
  EXPECT_EQ(img.Pixels[0][2], 60 * 256);
  EXPECT_EQ(rec.GetPlaneCount(), 1);
}

// A bad file and what its refusal must say: nullptr for the unsupported-format message, otherwise
// a fragment that the message holds besides the file's path.
struct TBadCase {
  const char* name;
  std::string bytes;
  const char* fragment;
};

// Reads path as a recording's first frame and returns the error it raises ("" when none). A refused
// file must leave the recording without a size and the frame as it was.
std::string RefusalOf(const std::string& path, bool noAutoScale = false) {
  TTinyAvi rec;
  TImgWord img;
  // The 1 × 1 size is a marker: the files given to this helper are larger or have no valid size,
  // so a width still at 1 afterwards shows that the refused read did not resize the caller's
  // frame.
  SetImgWordSize(img, 1, 1, true);
  const std::string message = ErrorOf([&] { rec.ReadFitsImage(path, img, noAutoScale, true); });
  // The checks run only after a refusal. A file that is read by mistake returns an empty text, and
  // it is up to the caller to compare the message.
  if (!message.empty()) {
    EXPECT_EQ(rec.GetWidth(), 0) << message;
    EXPECT_EQ(img.Width, 1) << message;
    // A refused file must not use up the one automatic decision, or the next good file would be
    // scaled by a peak that was never accepted.
    EXPECT_TRUE(rec.Scaling().AutoScalePending) << message;
  }
  return message;
}

TEST(FitsFile, BadFilesAreRefusedWithTheFileAndTheReason) {
  const std::string pixels = FitsData(16, {1, 2, 3, 4});
  const auto with = [&](std::vector<std::string> cards) { return FitsBytes(cards, pixels); };
  const auto plus = [](std::vector<std::string> cards, const std::vector<std::string>& more) {
    cards.insert(cards.end(), more.begin(), more.end());
    return cards;
  };
  std::vector<std::string> noEnd = ImageCards(16, 2, 2);
  std::string noEndBytes;
  for (const std::string& c : noEnd) noEndBytes += c;
  // Five cards and then blanks to the end of the second block: the search for END has whole blocks
  // to go through and finds nothing, and the sample bytes that follow must not be taken for
  // header.
  noEndBytes.resize(2880 * 2, ' ');
  const std::string complete = with(ImageCards(16, 2, 2));
  const std::vector<std::string> threeAxes = ImageCards(8, 40, 40, 2);
  // Turns the 40 × 40 header into one with three axes by replacing the NAXIS card and appending
  // NAXIS3, which is where the standard order wants it. A null planes leaves NAXIS3 out while
  // NAXIS still says 3.
  const auto axes3 = [&](const char* planes) {
    std::vector<std::string> cards = threeAxes;
    cards[2] = Key("NAXIS", "3");
    if (planes) cards.push_back(Key("NAXIS3", planes));
    return cards;
  };
  // Colour needs 3 × 1600 = 4800 bytes, so a file with one plane is too short even when its
  // padding is counted. A smaller picture would fit all three planes inside the padded block and
  // the missing ones would go unnoticed.
  const std::string plane(40 * 40, '\x10');  // one plane of 1600 bytes: the padding stops at 2880
  // Two kinds of refusal. Headers that are not a basic FITS image or whose numbers cannot be
  // parsed get the general message: 2147483648, written over the ten value columns of the NAXIS1
  // card at byte 3 × 80 + 20, does not fit 32 bits. Numbers that parse but cannot be used get a
  // message naming the card and the value, as 2147483647 does. Sides of 65535 pass that limit and
  // are refused by comparing the size they need with the file's length.
  const TBadCase cases[] = {
      {"empty file", "", nullptr},
      {"fewer than five cards", Key("SIMPLE", "T") + Key("BITPIX", "16"), nullptr},
      {"keys out of order", with({Key("BITPIX", "16"), Key("SIMPLE", "T"), Key("NAXIS", "2"), Key("NAXIS1", "2"),
                                  Key("NAXIS2", "2")}),
       nullptr},
      {"SIMPLE = F", with({Key("SIMPLE", "F"), Key("BITPIX", "16"), Key("NAXIS", "2"), Key("NAXIS1", "2"),
                           Key("NAXIS2", "2")}),
       nullptr},
      {"BITPIX 64", with(ImageCards(64, 2, 2)), nullptr},
      {"BITPIX -64", with(ImageCards(-64, 2, 2)), nullptr},
      {"NAXIS 0", with({Key("SIMPLE", "T"), Key("BITPIX", "16"), Key("NAXIS", "0"), Key("NAXIS1", "2"),
                        Key("NAXIS2", "2")}),
       nullptr},
      {"NAXIS 4", with(ImageCards(16, 2, 2, 4)), nullptr},
      {"width not a number", with({Key("SIMPLE", "T"), Key("BITPIX", "16"), Key("NAXIS", "2"), Key("NAXIS1", "abc"),
                                   Key("NAXIS2", "2")}),
       nullptr},
      {"width beyond 32 bits", with(ImageCards(16, 2, 2)).replace(3 * 80 + 20, 10, "2147483648"), nullptr},
      {"zero width", with(ImageCards(16, 0, 2)), "has NAXIS1 = 0"},
      {"width -1", with(ImageCards(16, -1, 2)), "has NAXIS1 = -1"},
      {"negative height", with(ImageCards(16, 2, -5)), "has NAXIS2 = -5"},
      {"width 2^31 - 1", with(ImageCards(16, 2147483647, 1)),
       "has NAXIS1 = 2147483647; at most 65535 pixels a side can be read"},
      {"both sides 2^31 - 1, float", with(ImageCards(-32, 2147483647, 2147483647)), "has NAXIS1 = 2147483647"},
      {"height one over the limit", with(ImageCards(16, 2, 65536)), "has NAXIS2 = 65536; at most 65535"},
      {"largest sides in a small file", with(ImageCards(-32, 65535, 65535)),
       "ends before its image data (65535 x 65535)"},
      {"lower-case t", with({Key("SIMPLE", "t"), Key("BITPIX", "16"), Key("NAXIS", "2"), Key("NAXIS1", "2"),
                             Key("NAXIS2", "2")}),
       "is not marked SIMPLE = T"},
      {"a later NAXIS1 card says otherwise", with(plus(ImageCards(16, 2, 2), {Key("NAXIS1", "3")})),
       "repeats its NAXIS cards with other values"},
      {"a later NAXIS card says 0", with(plus(ImageCards(16, 2, 2), {Key("NAXIS", "0")})),
       "repeats its NAXIS cards with other values"},
      {"three axes, two planes", FitsBytes(axes3("2"), plane + plane), "has NAXIS3 = 2; only 1 (gray) or 3 (RGB)"},
      {"three axes, five planes", FitsBytes(axes3("5"), plane), "has NAXIS3 = 5"},
      {"three axes, no planes", FitsBytes(axes3("0"), plane), "has NAXIS3 = 0"},
      {"three axes, NAXIS3 missing", FitsBytes(axes3(nullptr), plane), "has NAXIS = 3 but no NAXIS3 card"},
      {"colour file without its last planes", FitsBytes(axes3("3"), plane),
       "ends before its image data (40 x 40 x 3)"},
      {"no END card", noEndBytes + pixels, "has no END card"},
      {"data cut short", complete.substr(0, 2880 + 5), "ends before its image data (2 x 2)"},
  };
  TTempDir dir;
  for (const TBadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("bad.fits");
    WriteBytes(path, c.bytes);
    const std::string message = RefusalOf(path);
    // The general message is compared whole and carries no path; the specific ones must name both
    // the file and the reason.
    if (!c.fragment) {
      EXPECT_EQ(message, kFitsUnsupportedMessage);
      continue;
    }
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
  }
  // The controls: a single plane through NAXIS3 = 1 and a complete colour file are read.
  for (const char* planes : {"1", "3"}) {
    const std::string path = dir.File("good.fits");
    WriteBytes(path, FitsBytes(axes3(planes), std::string(planes) == "1" ? plane : plane + plane + plane));
    TTinyAvi rec;
    TImgWord img;
    ASSERT_TRUE(rec.ReadFitsImage(path, img, false, true)) << planes;
    EXPECT_EQ(img.Pixels[0][0], 0x10 * 256) << planes;
  }
  TTinyAvi rec;
  TImgWord img;
  // A file that cannot be opened is reported by returning false, not by an exception, so callers
  // have to handle both outcomes.
  EXPECT_FALSE(rec.ReadFitsImage(dir.File("missing.fits"), img, false, true));
}

// Non-finite numbers: NaN pixels are missing data and read as 0, -Inf as 0 and +Inf as white, the
// clipping finite values out of range get; the peak comes from finite values only. A plane with no
// finite value, and a BZERO or BSCALE that cannot scale, are refused.
struct TNonFiniteCase {
  const char* name;
  int bitpix;
  std::vector<std::string> extraCards;
  std::vector<double> stored;  // 2 × 2, bottom row first
  // Passed on to the read. The refusals must not depend on automatic scaling, so some of the bad
  // files are read with it switched off.
  bool noAutoScale;
  const char* fragment;  // of the refusal; nullptr: the file is read
  // Used only when fragment is null; the refused cases carry 0 and an empty list as fillers.
  int32_t shift;
  std::vector<uint16_t> expected;  // in stored order
};

// Finite samples decide the shift alone: with +Inf beside 100, 200 and 1000 the peak is 1000, the
// shift 6, and the results are 6400, 12800 and 64000. BZERO and BSCALE are judged by the double
// they give, so -1E999 counts as infinite and 1E-400 as 0. A finite BSCALE can still fail later,
// as 2e9 × 1E300 exceeds the largest double, about 1.8e308. 8-bit data ignore both cards and are
// therefore read even with a NaN there.
TEST(FitsFile, NonFiniteNumbersAreClippedOrRefusedAndNeverDecideTheScale) {
  const double inf = HUGE_VAL, nan = NAN;
  const TNonFiniteCase cases[] = {
      {"all +Inf", -32, {}, {inf, inf, inf, inf}, false, "has no finite pixel values", 0, {}},
      {"all NaN", -32, {}, {nan, nan, nan, nan}, false, "has no finite pixel values", 0, {}},
      {"NaN and -Inf only, without automatic scaling", -32, {}, {nan, -inf, nan, -inf}, true,
       "has no finite pixel values", 0, {}},
      {"NaN among values 0..1 reads as 0", -32, {}, {nan, 0.25, 0.5, 1.0}, false, nullptr, 16, {0, 16384, 32768, 65535}},
      // Taken into the peak, +Inf would give the smallest factor and a black frame.
      {"+Inf is white and the finite values set the scale", -32, {}, {inf, 100, 200, 1000}, false, nullptr, 6,
       {65535, 6400, 12800, 64000}},
      {"-Inf is black", -32, {}, {-inf, 100, 200, 1000}, false, nullptr, 6, {0, 6400, 12800, 64000}},
      {"NaN BZERO", 16, {"BZERO   =                  NaN"}, {1, 2, 3, 4}, false, "has a BZERO of nan; cannot scale its data",
       0, {}},
      {"BZERO below a double's range", 16, {"BZERO   =               -1E999"}, {1, 2, 3, 4}, false,
       "has a BZERO of -inf", 0, {}},
      {"infinite BSCALE", -32, {"BSCALE  =                  Inf"}, {1, 2, 3, 4}, false,
       "has a BSCALE of inf; cannot scale its data", 0, {}},
      {"BSCALE beyond a double's range, D exponent", 32, {"BSCALE  =               1.0D400"}, {1, 2, 3, 4}, false,
       "has a BSCALE of inf", 0, {}},
      {"BSCALE 0", 16, {"BSCALE  =                  0.0"}, {1, 2, 3, 4}, true, "has a BSCALE of 0;", 0, {}},
      {"BSCALE too small for a double is 0", 16, {"BSCALE  =               1E-400"}, {1, 2, 3, 4}, false,
       "has a BSCALE of 0;", 0, {}},
      {"a finite BSCALE that scales the peak beyond the range of numbers", 32, {"BSCALE  =                1E300"},
       {2e9, 1, 2, 3}, false, "that scale its data beyond the range of numbers", 0, {}},
      // Taken as absent, they would read unsigned 16-bit data as signed: a stack of wrapped values.
      {"BZERO that is no number", 16, {"BZERO   =                32x68"}, {1, 2, 3, 4}, false,
       "has the card BZERO = 32x68, which is no number", 0, {}},
      {"BSCALE that is text", 16, {"BSCALE  = 'one'"}, {1, 2, 3, 4}, true, "has the card BSCALE = 'one', which is no number",
       0, {}},
      {"empty BZERO", -32, {"BZERO   =                      / offset"}, {1, 2, 3, 4}, false,
       "has the card BZERO = , which is no number", 0, {}},
      {"8-bit data do not use a NaN BSCALE", 8, {"BSCALE  =                  NaN"}, {0, 1, 128, 255}, false, nullptr,
       0, {0, 256, 32768, 65280}},
  };
  TTempDir dir;
  for (const TNonFiniteCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> cards = ImageCards(c.bitpix, 2, 2);
    for (const std::string& extra : c.extraCards) cards.push_back(Card(extra));
    const std::string path = dir.File("nonfinite.fits");
    WriteBytes(path, FitsBytes(cards, FitsData(c.bitpix, c.stored)));
    if (c.fragment) {
      const std::string message = RefusalOf(path, c.noAutoScale);
      // The blank after the path matters: it shows that the whole path stands in the message as
      // the subject of the sentence.
      EXPECT_NE(message.find("The FITS file " + path + " "), std::string::npos) << message;
      EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
      continue;
    }
    TTinyAvi rec;
    TImgWord img;
    ASSERT_TRUE(rec.ReadFitsImage(path, img, c.noAutoScale, true));
    for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(StoredPixel(img, i), c.expected[i]) << i;
    EXPECT_EQ(rec.GetScalingShift(), c.shift);
    // Checked besides the shift because an infinite or NaN peak kept in the scaling could still
    // reach code that uses Peak directly.
    EXPECT_TRUE(std::isfinite(rec.Scaling().Peak));
  }
}

// A plane of NaN and +Inf offers no peak to scale by. Had its refusal settled the scale anyway,
// the next file would not get its own shift: 100000 needs -2, which makes 25000 of it.
TEST(FitsFile, ARefusedFileLeavesTheScaleToTheNextFile) {
  TTempDir dir;
  WriteBytes(dir.File("blank.fits"), FitsBytes(ImageCards(-32, 2, 1), FitsData(-32, {NAN, HUGE_VAL})));
  WriteBytes(dir.File("good.fits"), FitsBytes(ImageCards(-32, 2, 1), FitsData(-32, {100000, 50000})));
  TTinyAvi rec;
  TImgWord img;
  EXPECT_NE(ErrorOf([&] { rec.ReadFitsImage(dir.File("blank.fits"), img, false, true); }), "");
  ASSERT_TRUE(rec.ReadFitsImage(dir.File("good.fits"), img, false, true));
  EXPECT_EQ(rec.GetScalingShift(), -2);
  EXPECT_EQ(img.Pixels[0][0], 25000);
  // Read later under that scale, the file is still refused rather than shown blank.
  EXPECT_NE(ErrorOf([&] { rec.ReadFitsImage(dir.File("blank.fits"), img, false, false); }).find("no finite"),
            std::string::npos);
  // The frame still holds the good file's second sample, 50000 / 4, so a refusal leaves the pixels
  // alone as well as the size.
  EXPECT_EQ(img.Pixels[0][1], 12500);
}

// The first card has 9 characters up to the equals sign, 18 blanks and 3 digits, which ends the
// value in column 30. The second has every part too long: the key is trimmed and cut to 8
// characters, the 25 digits to the 21 columns from 10 to 30, and the comment to the 47 columns
// left after the slash, so the card stays at 80.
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
  // Rows come first here, matching the [y][x] indexing of the planes, while Stack itself takes the
  // width first.
  stack.Mono.Reshape(height, width);
  if (colour) {
    for (TAAPixelStack* plane : {&stack.R, &stack.G, &stack.B}) plane->Reshape(height, width);
  }
  return stack;
}

float BigEndianFloat(const std::string& bytes, std::size_t at) {
  uint32_t u = 0;
  // The cast to uint8_t is needed where char is signed: a byte such as 0xC8 would otherwise extend
  // to 0xFFFFFFC8 and overwrite the bytes already shifted in. The bytes 42 C8 00 00 give
  // 0x42C80000, which is 100.0.
  for (int i = 0; i < 4; ++i) u = u << 8 | static_cast<uint8_t>(bytes[at + i]);
  return std::bit_cast<float>(u);
}

// Each cell holds a sum and a weight, and the file gets their quotient: 300 / 3 = 100 and 7.5 /
// 2.5 = 3. A weight of 0 or less means that nothing was stacked there; writing 0 keeps infinities
// and meaningless negative weights out of the file.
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
  // The search stops at the first data byte, which is the zero byte of a 0.0 and not a blank. With
  // a first sample whose leading byte was 0x20 this check would run on into the data.
  EXPECT_EQ(bytes.find_first_not_of(' ', 9 * 80), 2880u);  // the rest of the block is blank
  // Bottom row first: (0,1) (1,1) (2,1), then the top row.
  const float data[] = {0, 3, 0, 100, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(BigEndianFloat(bytes, 2880 + 4 * i), data[i]) << i;
  // Unlike the header, which is padded with blanks, the data block is padded with zero bytes after
  // its 24 bytes of samples.
  EXPECT_EQ(bytes.find_first_not_of('\0', 2880 + 24), std::string::npos);
}

TEST(FitsFile, ColourStackWritesThreePlanesAndReadsBackItsRedPlane) {
  TImageStack stack = Stack(4, 3, true);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      // The planes differ in weight as well as in value, so a plane written as plain sums would
      // show: G holds 2 × (100y + x) with weight 2 and must come out as 100y + x.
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
  // R takes 4 × 3 = 12 floats, so G starts 48 bytes into the data. Its first stored cell is column
  // 0 of picture row 2, where 400 / 2 = 200.
  EXPECT_EQ(BigEndianFloat(bytes, 2880 + 4 * 12), 200.0f);  // G plane starts with the bottom row
  TTinyAvi rec;
  TImgWord img;
  ASSERT_TRUE(rec.ReadFitsImage(path, img, false, true));
  EXPECT_EQ(rec.GetScalingShift(), 4);  // R peaks at 1203 → factor 16
  // Writing turns the rows over and reading turns them back, so the picture coordinates match
  // again. The reader yields only the first plane, which is why R alone can be compared.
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
  // Only the stated width changes; the Mono plane keeps its 2 × 2 cells. The writer has to compare
  // the two before it starts on the rows.
  broken.Width = 50;  // planes smaller than the size: refused instead of read past
  EXPECT_FALSE(SaveStackAsFits(dir.File("broken.fit"), broken));
  // Put back before the comparison below, because the sink refers to the local shown and must not
  // be called once this test has returned.
  SetMessageSink(previous);
  EXPECT_EQ(shown, (std::vector<std::string>{"Failed saving file as FITS", "Failed saving file as FITS"}));
  // The folder must be empty altogether: no half-written stack, no temporary file and no parent
  // folders created for the first path.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// ---- provenance ----

// Everything known, with quotes in the camera and the object to be doubled.
TStackProvenance FullProvenance() {
  TStackProvenance p;
  p.Software = "Corvane 9.8.7.6";
  p.RecordingName = "Jupiter's moons.ser";
  p.FramesStacked = 40;
  p.PointCount = 28;
  p.CaptureStartUtc = "2024-05-01T21:14:03";
  p.ExposureSeconds = 0.005;
  p.Instrument = "Bob's C224";
  p.Object = "Barnard's star";
  return p;
}

std::vector<std::string> HeaderCards(const std::string& bytes) {
  std::vector<std::string> cards;
  for (std::size_t at = 0; at + 80 <= bytes.size(); at += 80) {
    cards.push_back(bytes.substr(at, 80));
    // The blank after END keeps keywords that merely begin with those letters from ending the
    // list. The END card itself is included, so callers subtract one to count the others.
    if (cards.back().rfind("END ", 0) == 0) break;
  }
  return cards;
}

// The text between the quotes of a card's value, quotes undoubled and trailing blanks dropped.
std::string TextValue(const std::string& card) {
  // The value must begin with a quote in column 11, so the text starts at index 11.
  EXPECT_EQ(card.substr(8, 3), "= '") << card;
  std::string text;
  for (std::size_t i = 11; i < card.size(); ++i) {
    if (card[i] == '\'') {
      // A quote followed by another quote is one quote of the text, and the extra step skips its
      // twin; a single one closes the value. In 'Bob''s C224' the pair after Bob gives one quote,
      // and the one after C224 ends the text before the card's comment is reached.
      if (i + 1 < card.size() && card[i + 1] == '\'') {
        text += '\'';
        ++i;
        continue;
      }
      break;
    }
    text += card[i];
  }
  // For a text of blanks only, find_last_not_of returns npos, and npos + 1 wraps to 0, which gives
  // an empty string.
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

std::string NumberValue(const std::string& card) {
  const std::string value = card.substr(10, 20);
  // Takes columns 11 to 30 and needs a non-blank field: on a blank one the search returns npos and
  // substr throws.
  return value.substr(value.find_first_not_of(' '));
}

std::time_t ParseUtc(const std::string& iso) {
  std::tm parts{};
  EXPECT_NE(strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%S", &parts), nullptr) << iso;
  // timegm reads the fields as UTC. mktime would take them as local time, and the comparison with
  // the clock would fail wherever the two differ.
  return timegm(&parts);
}

TImageStack FilledStack(int width, int height, bool colour) {
  TImageStack stack = Stack(width, height, colour);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The value changes with both column and row, so swapped or shifted samples show, and the
      // quarter is exact in a float.
      stack.Mono[y][x] = {static_cast<float>(x * 7 + y * 1000) + 0.25f, 1};
      if (colour) {
        stack.R[y][x] = {static_cast<float>(x + 1), 1};
        stack.G[y][x] = {static_cast<float>(100 * y), 2};
        stack.B[y][x] = {12345.5f, 1};
      }
    }
  }
  return stack;
}

TEST(FitsFile, ProvenanceCardsComeAfterExtendAndTheSpecFixedCardsStayAsTheyWere) {
  for (const bool colour : {false, true}) {
    SCOPED_TRACE(colour ? "colour" : "gray");
    const TImageStack stack = FilledStack(5, 3, colour);
    TTempDir dir;
    const std::string plain = dir.File("plain.fit"), marked = dir.File("marked.fit");
    ASSERT_TRUE(SaveStackAsFits(plain, stack));
    const TStackProvenance p = FullProvenance();
    // The clock is read on both sides of the write. DATE has whole seconds, so it can only be
    // required to lie between the two readings, both included.
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(SaveStackAsFits(marked, stack, &p));
    const std::time_t after = std::time(nullptr);
    const std::string plainBytes = ReadBytes(plain), bytes = ReadBytes(marked);

    // The cards written before stay byte for byte, in their order, and END follows the new ones.
    const std::vector<std::string> before_cards = HeaderCards(plainBytes);
    const std::vector<std::string> cards = HeaderCards(bytes);
    const std::size_t fixed = before_cards.size() - 1;  // without END
    // The common cards are SIMPLE, BITPIX, NAXIS, NAXIS1, NAXIS2, BZERO, BSCALE and EXTEND; colour
    // adds NAXIS3.
    EXPECT_EQ(fixed, colour ? 9u : 8u);
    ASSERT_GT(cards.size(), fixed);
    for (std::size_t i = 0; i < fixed; ++i) EXPECT_EQ(cards[i], before_cards[i]) << i;
    EXPECT_EQ(cards[fixed - 1].substr(0, 8), "EXTEND  ");
    std::vector<std::string> keys;
    for (std::size_t i = fixed; i < cards.size(); ++i) keys.push_back(cards[i].substr(0, 8));
    EXPECT_EQ(keys, (std::vector<std::string>{"DATE    ", "DATE-OBS", "EXPTIME ", "INSTRUME", "OBJECT  ",
                                              "NCOMBINE", "CREATOR ", "PROGRAM ", "HISTORY ", "HISTORY ",
                                              "END     "}));
    // Both sides are compared as keywords padded to 8 characters, so DATE does not match DATE-OBS.
    // A missing card is recorded as a failure, and a blank card is returned in its place.
    const auto card = [&](const std::string& key) {
      for (const std::string& c : cards) {
        if (c.substr(0, 8) == (key + "        ").substr(0, 8)) return c;
      }
      ADD_FAILURE() << "no " << key;
      return std::string(80, ' ');
    };
    const std::time_t written = ParseUtc(TextValue(card("DATE")));
    EXPECT_GE(written, before);
    EXPECT_LE(written, after);
    EXPECT_EQ(TextValue(card("DATE")).size(), 19u);
    EXPECT_EQ(TextValue(card("DATE-OBS")), "2024-05-01T21:14:03");
    EXPECT_EQ(card("EXPTIME"), Card("EXPTIME =                0.005 / [s] exposure of each frame"));
    EXPECT_EQ(card("INSTRUME"), Card("INSTRUME= 'Bob''s C224' / camera"));
    EXPECT_EQ(TextValue(card("INSTRUME")), "Bob's C224");
    EXPECT_EQ(TextValue(card("OBJECT")), "Barnard's star");
    EXPECT_EQ(NumberValue(card("NCOMBINE")), "40");
    EXPECT_EQ(TextValue(card("CREATOR")), "Corvane 9.8.7.6");
    EXPECT_EQ(TextValue(card("PROGRAM")), "Corvane 9.8.7.6");
    // The description, broken at a blank over as many HISTORY cards as it needs.
    std::string history;
    // A HISTORY card has 72 columns for text, and this description of 98 characters needs two. The
    // line break uses up a blank, so the pieces are joined with one again. The length is the last
    // used index minus 7: text in columns 9 to 11 ends at index 10 and has 3 characters.
    for (const std::string& c : cards) {
      if (c.substr(0, 8) == "HISTORY ")
        history += (history.empty() ? "" : " ") + c.substr(8, c.find_last_not_of(' ') - 7);
    }
    EXPECT_EQ(history, StackDescription(p));
    EXPECT_EQ(
        history,
        "Jupiter's moons.ser: 40 frames stacked, 28 alignment points, capture start 2024-05-01T21:14:03 UTC");
    for (const std::string& c : cards) EXPECT_EQ(c.size(), 80u);

    // The data start on the same block boundary and are the same bytes; the rest of the block is blank.
    EXPECT_EQ(bytes.size(), plainBytes.size());
    // Possible at offset 2880 in both files because the longer header still fits one block: at
    // most 20 cards, 1600 bytes.
    EXPECT_EQ(bytes.substr(2880), plainBytes.substr(2880));
    EXPECT_EQ(bytes.find_first_not_of(' ', cards.size() * 80), 2880u);
    TSharedFile file;
    file.Open(marked);
    const TFitsLayout layout = ReadFitsLayout(file);
    EXPECT_EQ(layout.DataOffset, 2880);
    EXPECT_FLOAT_EQ(layout.Header.Exposure, 0.005f);  // the reader takes EXPTIME
    TTinyAvi plainRec, markedRec;
    TImgWord plainImg, markedImg;
    ASSERT_TRUE(plainRec.ReadFitsImage(plain, plainImg, false, true));
    ASSERT_TRUE(markedRec.ReadFitsImage(marked, markedImg, false, true));
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 5; ++x) EXPECT_EQ(markedImg.Pixels[y][x], plainImg.Pixels[y][x]) << x << "," << y;
    }
  }
}

// Only Software is set. DATE is still written, since it comes from the clock, and the program's
// name fills two cards. There is no HISTORY at all rather than a sentence with gaps.
TEST(FitsFile, UnknownProvenanceFactsAreLeftOut) {
  TStackProvenance p;
  p.Software = "Corvane 1.2.3.4";
  TTempDir dir;
  ASSERT_TRUE(SaveStackAsFits(dir.File("s.fit"), FilledStack(2, 2, false), &p));
  const std::vector<std::string> cards = HeaderCards(ReadBytes(dir.File("s.fit")));
  std::vector<std::string> keys;
  // Skips the 8 fixed cards of a gray stack.
  for (std::size_t i = 8; i < cards.size(); ++i) keys.push_back(cards[i].substr(0, 8));
  EXPECT_EQ(keys, (std::vector<std::string>{"DATE    ", "CREATOR ", "PROGRAM ", "END     "}));
}

// Each value needs a decimal point to be read as a real number, hence 2.0 rather than 2. The
// shortest form that reproduces the double is kept while it is short enough; a longer one falls
// back to twelve significant digits, which turns a third of a millisecond into 0.000333333333333.
// An exposure of 0 counts as known and is written, unlike one that was never set.
TEST(FitsFile, ExposuresAreWrittenAsRealNumbers) {
  const struct {
    double seconds;
    const char* value;
  } cases[] = {{2, "2.0"},
               {0.0125, "0.0125"},
               {1e-5, "1.0E-05"},
               {2.5e-7, "2.5E-07"},
               {0, "0.0"},
               {std::nextafter(1e-5, 1.0), "1.0E-05"},  // 22 characters in its shortest form
               {0.1 + 0.2, "0.3"},                      // 19: twelve digits
               {1.0 / 3 * 1e-3, "0.000333333333333"}};
  TTempDir dir;
  for (const auto& c : cases) {
    TStackProvenance p;
    p.ExposureSeconds = c.seconds;
    ASSERT_TRUE(SaveStackAsFits(dir.File("e.fit"), FilledStack(2, 2, false), &p));
    const std::vector<std::string> cards = HeaderCards(ReadBytes(dir.File("e.fit")));
    ASSERT_GT(cards.size(), 9u);
    // Index 9 follows from what is known: eight fixed cards, then DATE, then EXPTIME, because no
    // capture start was given for a DATE-OBS card between them.
    EXPECT_EQ(cards[9], FitsCard("EXPTIME", c.value, "[s] exposure of each frame")) << c.seconds;
  }
}

TEST(FitsFile, AHeaderLongerThanOneBlockPutsTheDataOnTheNextBoundary) {
  TStackProvenance p = FullProvenance();
  // The long name has no blank to break at, so the text has to be cut in mid-word to fit the 72
  // columns of each card.
  p.RecordingName = std::string(2000, 'n') + ".ser";  // 28 HISTORY cards: 46 cards in all
  const TImageStack stack = FilledStack(4, 2, false);
  TTempDir dir;
  ASSERT_TRUE(SaveStackAsFits(dir.File("plain.fit"), stack));
  ASSERT_TRUE(SaveStackAsFits(dir.File("long.fit"), stack, &p));
  const std::string plain = ReadBytes(dir.File("plain.fit")), bytes = ReadBytes(dir.File("long.fit"));
  // Any header of 37 to 72 cards takes exactly one block more than the plain one, and the data
  // must move by the whole 2880 bytes without changing.
  ASSERT_EQ(bytes.size(), plain.size() + 2880);
  const std::vector<std::string> cards = HeaderCards(bytes);
  EXPECT_GT(cards.size(), 36u);
  EXPECT_EQ(cards.back().substr(0, 4), "END ");
  EXPECT_EQ(bytes.find_first_not_of(' ', cards.size() * 80), 5760u);
  EXPECT_EQ(bytes.substr(5760), plain.substr(2880));
  TSharedFile file;
  file.Open(dir.File("long.fit"));
  const TFitsLayout layout = ReadFitsLayout(file);
  EXPECT_EQ(layout.DataOffset, 5760);
}

// Text is padded to at least 8 characters inside the quotes, counted after quotes are doubled:
// Bob''s has 6 and gets 2 blanks. Leading blanks are kept and trailing ones dropped. Each byte
// outside printable ASCII becomes one question mark, so the two bytes of the accented letter and
// the tab give three.
TEST(FitsFile, TextCardsQuoteFromColumnElevenAndFitTheCard) {
  EXPECT_EQ(FitsTextCard("OBJECT", "Mars", "object"), Card("OBJECT  = 'Mars    ' / object"));
  EXPECT_EQ(FitsTextCard("OBJECT", "Bob's", ""), Card("OBJECT  = 'Bob''s  '"));
  EXPECT_EQ(FitsTextCard("OBJECT", "", ""), Card("OBJECT  = '        '"));
  EXPECT_EQ(FitsTextCard("OBJECT", "  lead and trail  ", ""), Card("OBJECT  = '  lead and trail'"));
  EXPECT_EQ(FitsTextCard("INSTRUME", "caf\xc3\xa9\tcam", "x"), Card("INSTRUME= 'caf??\?cam' / x"));
  // 67 characters and a quote: the doubled quote would need 69, so it is left out whole.
  const std::string card = FitsTextCard("OBJECT", std::string(67, 'a') + "'b", "no room for this");
  // The key, the equals sign and both quotes take 12 of the 80 columns, which leaves 68 for the
  // text. It ends at the first character that does not fit, so the b behind the quote goes too,
  // and the comment is dropped because only one column is left.
  EXPECT_EQ(card, "OBJECT  = '" + std::string(67, 'a') + "'" + std::string(1, ' '));
  EXPECT_EQ(card.size(), 80u);
  const std::string full = FitsTextCard("OBJECT", std::string(100, 'z'), "");
  EXPECT_EQ(full, "OBJECT  = '" + std::string(68, 'z') + "'");
  EXPECT_EQ(FitsText("ok \x01\x7f\xff"), "ok ???");
}

// fitsverify's verdict on a file: the summary line with the counts.
std::string FitsVerify(const std::string& path, int& warnings, int& errors) {
  // The path stands in single quotes for the shell, so it must not contain one itself. Error
  // output is merged in so that a failing test can show it.
  const std::string command = "fitsverify '" + path + "' 2>&1";
  std::string out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  ::pclose(pipe);
  // The counts stay at -1 when the summary line is not found, so a run that crashed or printed
  // something else fails the comparison with 0 instead of looking like a file without faults.
  warnings = errors = -1;
  const std::size_t at = out.find("Verification found ");
  if (at != std::string::npos)
    std::sscanf(out.c_str() + at, "Verification found %d warning(s) and %d error(s)", &warnings, &errors);
  return out;
}

TEST(FitsFile, FitsverifyFindsNothingWrongWithGrayAndColourStacks) {
  // The shell's own lookup decides whether the tool exists; without it the test is skipped and
  // does not fail.
  if (std::system("command -v fitsverify >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "fitsverify is not installed";
  TStackProvenance utf8 = FullProvenance();
  utf8.RecordingName = "J\xc3\xbcpiter 'n' moons.ser";
  utf8.Instrument = "Caf\xc3\xa9 cam";
  TStackProvenance longName = FullProvenance();
  longName.RecordingName = std::string(500, 'x') + ".ser";
  const TStackProvenance full = FullProvenance();
  const struct {
    const char* name;
    bool colour;
    // Points at the locals above, which therefore have to outlive the loop; null writes the stack
    // without provenance.
    const TStackProvenance* provenance;
  } cases[] = {{"gray, no provenance", false, nullptr},
               {"gray", false, &full},
               {"colour", true, &full},
               {"gray, UTF-8 names", false, &utf8},
               {"colour, long name", true, &longName}};
  TTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("verify.fit");
    ASSERT_TRUE(SaveStackAsFits(path, FilledStack(6, 4, c.colour), c.provenance));
    int warnings = -1, errors = -1;
    const std::string out = FitsVerify(path, warnings, errors);
    EXPECT_EQ(warnings, 0) << out;
    EXPECT_EQ(errors, 0) << out;
  }
}

// ---- interoperability with astropy ----

// The first Python that imports astropy: the one on the PATH, else the system's (Debian installs
// python3-astropy for /usr/bin/python3, which a Python on the PATH may not see). Empty when none.
std::string AstropyPython() {
  for (const char* python : {"python3", "/usr/bin/python3"}) {
    // Importing the module is the test, since an interpreter may well be present without it. The
    // result is not kept, so RunPython starts the probe again.
    const std::string probe = std::string(python) + " -c 'import astropy.io.fits' >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return python;
  }
  return {};
}

// Runs the script with argument as its sys.argv[1] and returns what it printed, tracebacks
// included. Callers check AstropyAvailable first: with no interpreter found, the command would
// start with the script's own path.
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
  // A script killed by a signal has no exit status and counts as -1, so comparing with 0 catches
  // it just like an uncaught Python exception.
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
      // The middle column has weight 0 and must be read back as 0; the others give 0 and 2 / 4 =
      // 0.5, which are exact in binary, as are the R values, so no tolerance is needed.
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
  // NAXIS 3, width 3, height 2, 3 planes, and a floating-point sample type.
  EXPECT_EQ(shape, "3 3 2 3 f");
  // numpy order: plane, stored row (bottom first), column.
  std::istringstream numbers(values);
  for (const TAAPixelStack* plane : {&stack.R, &stack.G, &stack.B}) {
    for (int y = 1; y >= 0; --y) {
      for (int x = 0; x < 3; ++x) {
        // If the script printed too few numbers, the extraction leaves v at -1, which no cell of
        // this stack equals.
        double v = -1;
        numbers >> v;
        const TAccumCell c = (*plane)[y][x];
        EXPECT_EQ(v, c.Weight > 0 ? c.Sum / c.Weight : 0.0f) << x << "," << y;
      }
    }
  }
}

TEST(FitsFile, AstropyReadsTheProvenanceCards) {
  if (!AstropyAvailable()) GTEST_SKIP() << "python3 with astropy is not installed";
  TTempDir dir;
  const std::string path = dir.File("provenance.fit");
  const TStackProvenance p = FullProvenance();
  ASSERT_TRUE(SaveStackAsFits(path, FilledStack(3, 2, true), &p));
  int exitCode = 0;
  const std::string out = RunPython(
      "import sys\n"
      "from astropy.io import fits\n"
      "with fits.open(sys.argv[1]) as hdul:\n"
      "    hdul.verify('exception')\n"
      "    h = hdul[0].header\n"
      "    for key in ('DATE-OBS', 'EXPTIME', 'INSTRUME', 'OBJECT', 'NCOMBINE', 'CREATOR', 'PROGRAM'):\n"
      "        print(key, repr(h[key]))\n"
      "    print('HISTORY', ' '.join(str(line) for line in h['HISTORY']))\n"
      "    print('DATE', len(h['DATE']), h['DATE'][:2], h['DATE'][10])\n"
      "    print(hdul[0].data.shape)\n",
      path, exitCode);
  ASSERT_EQ(exitCode, 0) << out;
  // Python quotes a string with double quotes when it contains a single one, which is why two
  // lines look different. DATE depends on the clock, so only its length, century and separator are
  // printed. The shape runs opposite to the NAXIS numbers: planes, height, width.
  EXPECT_EQ(out,
            "DATE-OBS '2024-05-01T21:14:03'\n"
            "EXPTIME 0.005\n"
            "INSTRUME \"Bob's C224\"\n"
            "OBJECT \"Barnard's star\"\n"
            "NCOMBINE 40\n"
            "CREATOR 'Corvane 9.8.7.6'\n"
            "PROGRAM 'Corvane 9.8.7.6'\n"
            "HISTORY Jupiter's moons.ser: 40 frames stacked, 28 alignment points, capture start "
            "2024-05-01T21:14:03 UTC\n"
            "DATE 19 20 T\n"
            "(3, 2, 3)\n");
}

TEST(FitsFile, FilesWrittenByAstropyReadWithTheirOffsetAndOrientation) {
  if (!AstropyAvailable()) GTEST_SKIP() << "python3 with astropy is not installed";
  TTempDir dir;
  int exitCode = 0;
  // Astropy stores unsigned 16-bit arrays as signed samples with a BZERO of 32768, so this checks
  // the offset on a file that the program did not write. The values are chosen to lie on both
  // sides of that offset.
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
  // A second recording, because the first has already settled on shift 0 and would apply it to the
  // float file, leaving values of at most 1 almost black.
  TTinyAvi floats;
  ASSERT_TRUE(floats.ReadFitsImage(dir.File("f32.fits"), img, false, true));
  EXPECT_EQ(floats.GetScalingShift(), 16);  // normalised data: 1 is white
  EXPECT_EQ(img.Pixels[0][0], 65535);
  // Second column of the array's first row, which is the bottom row: 0.5 × 65536.
  EXPECT_EQ(img.Pixels[1][1], 32768);
}

}  // namespace
