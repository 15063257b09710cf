// SPDX-License-Identifier: GPL-3.0-or-later
// Master dark and flat: loading, the arithmetic of applying them, and averaging a recording.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <random>

#include "KernelWidths.h"
#include "TestFiles.h"
#include "TestImages.h"
#include "calibration/MasterFrames.h"
#include "input/ImageFileReaders.h"
#include "input/TinyAvi.h"

namespace {

// A gray frame of the given pixels, row by row.
TImgWord GrayFrame(int32_t width, int32_t height, const std::vector<uint16_t>& pixels) {
  TImgWord frame;
  SetImgWordSize(frame, width, height, true);
  std::copy(pixels.begin(), pixels.end(), frame.Pixels.Data());
  return frame;
}

TImgWordRGB ColourFrame(int32_t width, int32_t height, const std::vector<uint16_t>& r,
                        const std::vector<uint16_t>& g, const std::vector<uint16_t>& b) {
  TImgWordRGB frame;
  SetImgWordRGBSize(frame, width, height);
  std::copy(r.begin(), r.end(), frame.R.Pixels.Data());
  std::copy(g.begin(), g.end(), frame.G.Pixels.Data());
  std::copy(b.begin(), b.end(), frame.B.Pixels.Data());
  return frame;
}

std::vector<uint16_t> Pixels(const TImgWord& plane) {
  return {plane.Pixels.Data(), plane.Pixels.Data() + plane.Pixels.Size()};
}

void WriteGrayPng16(const std::string& path, int width, int height, const std::vector<uint16_t>& pixels) {
  WritePng(path, width, height, PNG_COLOR_TYPE_GRAY, 16, pixels);
}

// A written master as its three 16-bit planes; a failure when it cannot be read.
TImgWordRGB ReadMaster(const std::string& path) {
  TStillImage still;
  std::string reason;
  TImgWordRGB image;
  EXPECT_TRUE(LoadStillImage(path, still, reason)) << reason;
  EXPECT_EQ(still.Bits, 16);
  EXPECT_TRUE(StillImageToRGB(still, image)) << path << " is not an RGB picture";
  return image;
}

// The mean of the values rounded to the nearest, ties to even.
uint16_t RoundedMean(const std::vector<uint16_t>& values) {
  double sum = 0;
  for (const uint16_t v : values) sum += v;
  return static_cast<uint16_t>(std::nearbyint(sum / static_cast<double>(values.size())));
}

// ---- the arithmetic of applying a master, the examples of the design among them ----

struct TApplyCase {
  const char* Name;
  bool IsFlat;
  std::vector<uint16_t> Master;  // 2 × 2 gray, written as a 16-bit PNG and loaded
  uint16_t Mean;                 // MeanR/G/B the load must give
  uint16_t Max;
  std::vector<uint16_t> Frame;
  std::vector<uint16_t> Expected;
};

TEST(MasterFrames, ApplyingAMasterFollowsTheArithmeticInGrayAndColour) {
  const TApplyCase cases[] = {
      // Dark of mean 500: 1000 over 700 gives 800, 100 over 700 is clamped to 0, and above full scale to 65535.
      {"dark", false, {700, 300, 500, 500}, 500, 700, {1000, 65500, 7, 500}, {800, 65535, 7, 500}},
      {"dark clamped at 0", false, {700, 300, 500, 500}, 500, 700, {100, 0, 0, 0}, {0, 200, 0, 0}},
      // Mean 2.5 rounds to 2 (ties to even): 10 over 3 gives 9, not the 10 that rounding up would give.
      {"dark mean ties to even", false, {3, 2, 2, 3}, 2, 3, {10, 10, 10, 10}, {9, 10, 10, 9}},
      // An all-zero dark still has mean and maximum 1.
      {"zero dark", false, {0, 0, 0, 0}, 1, 1, {5, 0, 65535, 9}, {6, 1, 65535, 10}},
      // Flat of mean 30000: gain 2 at 15000 sends 40000 to 65535; a pixel of 0 counts as 1 (gain = mean);
      // gain 0.5 at 60000 turns 5 into 2.5, which rounds to 2 (ties to even).
      {"flat", true, {15000, 0, 60000, 45000}, 30000, 60000, {40000, 2, 5, 3}, {65535, 60000, 2, 2}},
      {"flat gain 2", true, {15000, 0, 60000, 45000}, 30000, 60000, {1000, 0, 7, 45000}, {2000, 0, 4, 30000}},
  };
  TTempDir dir;
  TTinyAvi recording;
  for (const TApplyCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = dir.File("master.png");
    WriteGrayPng16(path, 2, 2, c.Master);
    TCalibrationState state;
    TImgWordRGBExtra& master = c.IsFlat ? state.MasterFlat : state.MasterDark;
    LoadMasterFrame(path, master, c.IsFlat, recording);
    EXPECT_EQ(master.MeanR, c.Mean);
    EXPECT_EQ(master.MeanG, c.Mean);
    EXPECT_EQ(master.MeanB, c.Mean);
    EXPECT_EQ(master.MaxG, c.Max);
    EXPECT_EQ(master.Gain.G.Pixels.Empty(), !c.IsFlat);
    if (c.IsFlat) {
      EXPECT_FLOAT_EQ(master.Gain.G.Pixels[0][0], 2.0f);
    }

    TImgWord gray = GrayFrame(2, 2, c.Frame);
    TImgWordRGB colour = ColourFrame(2, 2, c.Frame, c.Frame, c.Frame);
    EXPECT_TRUE(c.IsFlat ? ApplyFlat(gray, state) : ApplyDark(gray, state));
    EXPECT_TRUE(c.IsFlat ? ApplyFlat(colour, state) : ApplyDark(colour, state));
    EXPECT_EQ(Pixels(gray), c.Expected);
    EXPECT_EQ(Pixels(colour.R), c.Expected);
    EXPECT_EQ(Pixels(colour.G), c.Expected);
    EXPECT_EQ(Pixels(colour.B), c.Expected);
  }
}

// Every pixel against the definition worked out in double precision: random levels and gains, and
// gains that put products exactly on, or one step of the float beside, a half (1.5 × an odd level),
// above full scale, and far below 1. Rows of 219 pixels, so that each width of kernel has its part
// and the last few go one at a time.
TEST(MasterFrames, DarkAndFlatGiveWhatExactArithmeticGivesOnEveryPixel) {
  constexpr int32_t kWidth = 219, kHeight = 17, kCount = kWidth * kHeight;
  std::mt19937 random(5);
  const float special[] = {1.5f, 0.5f, 2.5f, 0.75f, std::nextafter(1.5f, 2.0f), std::nextafter(1.5f, 1.0f),
                           std::nextafter(0.5f, 0.0f), 65535.0f, 1.0f / 65535, 3.0f, 1.0f};
  TCalibrationState state;
  TImgWordRGBExtra& dark = state.MasterDark;
  TImgWordRGBExtra& flat = state.MasterFlat;
  SetImgWordRGBSize(dark.Image, kWidth, kHeight);
  SetImgWordRGBSize(flat.Image, kWidth, kHeight);
  SetImgSingleRGBSize(flat.Gain, kWidth, kHeight);
  dark.MeanG = 3000;
  std::vector<uint16_t> levels(kCount);
  for (int32_t i = 0; i < kCount; ++i) {
    const bool crafted = i % 3 == 0;
    levels[i] = static_cast<uint16_t>(crafted ? 2 * (random() % 30000) + 1 : random() % 65536);
    flat.Gain.G.Pixels.Data()[i] =
        crafted ? special[random() % std::size(special)] : std::uniform_real_distribution<float>(0.05f, 4.0f)(random);
    dark.Image.G.Pixels.Data()[i] = static_cast<uint16_t>(random() % 6000);
  }
  const auto expected = [&](int32_t level, int32_t i) {
    const double v = std::min(level * static_cast<double>(flat.Gain.G.Pixels.Data()[i]), 65535.0);
    return static_cast<uint16_t>(std::nearbyint(v));
  };
  ForEachKernelWidth([&](const char* kernels) {
    for (const bool withDark : {false, true}) {
      state.DarkActive = withDark;
      state.FlatActive = true;
      TImgWord frame = GrayFrame(kWidth, kHeight, levels);
      CalibrateAnalysisFrame(frame, state);
      int32_t differing = 0;
      for (int32_t i = 0; i < kCount; ++i) {
        const int32_t level =
            withDark ? std::clamp(levels[i] + 3000 - dark.Image.G.Pixels.Data()[i], 0, 65535) : levels[i];
        differing += frame.Pixels.Data()[i] != expected(level, i);
      }
      EXPECT_EQ(differing, 0) << (withDark ? "dark and flat, " : "flat, ") << kernels;
    }
  });
  // A colour frame of the frame cache: every plane through its own planes of the masters.
  dark.Image.R = dark.Image.B = dark.Image.G;
  flat.Gain.R = flat.Gain.B = flat.Gain.G;
  dark.MeanR = dark.MeanB = 3000;
  TImgWordRGB colour = ColourFrame(kWidth, kHeight, levels, levels, levels);
  CalibrateCachedColourFrame(colour, state);
  const TImgWord reference = [&] {
    TImgWord frame = GrayFrame(kWidth, kHeight, levels);
    CalibrateAnalysisFrame(frame, state);
    return frame;
  }();
  EXPECT_EQ(Pixels(colour.R), Pixels(reference));
  EXPECT_EQ(Pixels(colour.B), Pixels(reference));
}

// Colour frames take each plane with its own mean; gray frames take the G plane and MeanG.
TEST(MasterFrames, ColourFramesUseEachPlaneAndGrayFramesTheGreenOne) {
  TTempDir dir;
  const std::string path = dir.File("dark.png");
  // Interleaved R, G, B of a 2 × 1 dark: R = {100, 300} (mean 200), G = {1000, 3000} (2000), B = {10, 30} (20).
  WritePng(path, 2, 1, PNG_COLOR_TYPE_RGB, 16, {100, 1000, 10, 300, 3000, 30});
  TTinyAvi recording;
  TCalibrationState state;
  LoadMasterFrame(path, state.MasterDark, false, recording);
  EXPECT_EQ(state.MasterDark.MeanR, 200);
  EXPECT_EQ(state.MasterDark.MeanG, 2000);
  EXPECT_EQ(state.MasterDark.MeanB, 20);
  EXPECT_EQ(state.MasterDark.MaxR, 300);
  EXPECT_EQ(state.MasterDark.MaxB, 30);

  TImgWordRGB colour = ColourFrame(2, 1, {5000, 5000}, {5000, 5000}, {5000, 5000});
  ASSERT_TRUE(ApplyDark(colour, state));
  EXPECT_EQ(Pixels(colour.R), (std::vector<uint16_t>{5100, 4900}));
  EXPECT_EQ(Pixels(colour.G), (std::vector<uint16_t>{6000, 4000}));
  EXPECT_EQ(Pixels(colour.B), (std::vector<uint16_t>{5010, 4990}));

  TImgWord gray = GrayFrame(2, 1, {5000, 5000});
  ASSERT_TRUE(ApplyDark(gray, state));
  EXPECT_EQ(Pixels(gray), (std::vector<uint16_t>{6000, 4000}));
}

TEST(MasterFrames, GrayFitsMasterFillsThreeEqualPlanes) {
  TTempDir dir;
  const std::string path = dir.File("dark.FIT");
  WriteBytes(path, FitsImage(16, 3, 2, {100, 200, 300, 400, 500, 601}));
  TTinyAvi recording;
  TImgWordRGBExtra master;
  LoadMasterFrame(path, master, true, recording);
  ASSERT_EQ(master.Image.Width, 3);
  ASSERT_EQ(master.Image.Height, 2);
  const std::vector<uint16_t> gray = Pixels(master.Image.G);
  EXPECT_EQ(Pixels(master.Image.R), gray);
  EXPECT_EQ(Pixels(master.Image.B), gray);
  EXPECT_EQ(gray, (std::vector<uint16_t>{400, 500, 601, 100, 200, 300}));  // the bottom row is stored first
  for (const uint16_t mean : {master.MeanR, master.MeanG, master.MeanB}) EXPECT_EQ(mean, 350);  // 350.17
  for (const uint16_t max : {master.MaxR, master.MaxG, master.MaxB}) EXPECT_EQ(max, 601);
  EXPECT_FLOAT_EQ(master.Gain.R.Pixels[0][0], 350.0f / 400.0f);
  EXPECT_FLOAT_EQ(master.Gain.B.Pixels[1][2], 350.0f / 300.0f);
}

// A master of another size than the frames leaves them as they are and switches itself off; the
// other master, of the right size, goes on being applied.
TEST(MasterFrames, MasterOfAnotherSizeLeavesFramesAndSwitchesItselfOff) {
  TTempDir dir;
  TTinyAvi recording;
  WriteGrayPng16(dir.File("big.png"), 4, 2, std::vector<uint16_t>(8, 100));
  WriteGrayPng16(dir.File("fits.png"), 2, 2, {1000, 1000, 2000, 4000});  // mean 2000: gains 2, 2, 1, 0.5
  for (const bool darkTooBig : {true, false}) {
    SCOPED_TRACE(darkTooBig ? "dark of another size" : "flat of another size");
    TCalibrationState state;
    LoadMasterFrame(dir.File(darkTooBig ? "big.png" : "fits.png"), state.MasterDark, false, recording);
    LoadMasterFrame(dir.File(darkTooBig ? "fits.png" : "big.png"), state.MasterFlat, true, recording);
    state.DarkActive = state.FlatActive = true;

    TImgWord gray = GrayFrame(2, 2, {100, 200, 300, 400});
    CalibrateAnalysisFrame(gray, state);
    TImgWordRGB colour = ColourFrame(2, 2, {100, 200, 300, 400}, {100, 200, 300, 400}, {100, 200, 300, 400});
    CalibrateCachedColourFrame(colour, state);
    const std::vector<uint16_t> expected =
        darkTooBig ? std::vector<uint16_t>{200, 400, 300, 200}     // only the flat
                   : std::vector<uint16_t>{1100, 1200, 300, 0};  // only the dark (mean 2000), clamped at 0
    EXPECT_EQ(Pixels(gray), expected);
    EXPECT_EQ(Pixels(colour.R), expected);
    EXPECT_EQ(Pixels(colour.B), expected);
    EXPECT_EQ(state.DarkActive.load(), !darkTooBig);
    EXPECT_EQ(state.FlatActive.load(), darkTooBig);

    // Applied directly, the unfitting master reports it and changes nothing.
    TImgWord untouched = GrayFrame(2, 2, {1, 2, 3, 4});
    EXPECT_FALSE(darkTooBig ? ApplyDark(untouched, state) : ApplyFlat(untouched, state));
    EXPECT_EQ(Pixels(untouched), (std::vector<uint16_t>{1, 2, 3, 4}));
  }
  // An empty master is never applied either.
  TCalibrationState empty;
  empty.DarkActive = empty.FlatActive = true;
  TImgWord frame = GrayFrame(1, 1, {7});
  EXPECT_FALSE(ApplyDark(frame, empty));
  EXPECT_FALSE(ApplyFlat(frame, empty));
  EXPECT_FALSE(empty.DarkActive.load() || empty.FlatActive.load());
  EXPECT_EQ(Pixels(frame), std::vector<uint16_t>{7});
}

TEST(MasterFrames, UnreadableFileRaisesNamingItAndLeavesTheMasterEmpty) {
  TTempDir dir;
  WriteGrayPng16(dir.File("good.png"), 2, 2, {1, 2, 3, 4});
  WriteBytes(dir.File("claims.png"), PngClaiming(4000, 4000));
  WriteBytes(dir.File("short.fits"), FitsImage(16, 4, 4, std::vector<double>(16, 5)).substr(0, 2880 + 8));
  WriteBytes(dir.File("text.tif"), "not a picture");
  WriteBytes(dir.File("image.psd"), "8BPS");
  const char* const files[] = {"missing.png", "missing.fit", "claims.png", "short.fits", "text.tif", "image.psd"};
  TTinyAvi recording;
  for (const char* name : files) {
    SCOPED_TRACE(name);
    TImgWordRGBExtra master;
    LoadMasterFrame(dir.File("good.png"), master, true, recording);
    ASSERT_EQ(master.Image.Width, 2);
    const std::string message = ErrorOf([&] { LoadMasterFrame(dir.File(name), master, true, recording); });
    EXPECT_NE(message.find(dir.File(name)), std::string::npos) << message;
    EXPECT_GT(message.size(), dir.File(name).size() + 4) << "no reason given: " << message;
    EXPECT_EQ(master.Image.Width, 0);
    EXPECT_EQ(master.Image.Height, 0);
    EXPECT_TRUE(master.Image.G.Pixels.Empty());
    EXPECT_TRUE(master.Gain.G.Pixels.Empty());
    EXPECT_EQ(master.MeanG, 0);
  }
}

// Files that would make a master of garbage: refused naming the file and the reason, leaving the
// master empty. A FIFO is not opened (a reader would wait for a writer).
TEST(MasterFrames, AMasterThatCannotServeIsRefusedWithTheReason) {
  TTempDir dir;
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  WriteBytes(dir.File("inf.fits"), FitsImage(-32, 2, 2, {100, inf, 300, 400}));
  WriteBytes(dir.File("nan.fits"), FitsImage(-32, 2, 2, {100, 200, nan, nan}));
  WriteTiff(dir.File("inf.tif"), TTiffLayout{.Width = 2, .Height = 1, .BitsPerSample = 32}, {0.5, -inf});
  WriteGrayPng16(dir.File("black.png"), 2, 2, {0, 0, 0, 0});
  // R, G, B of a 2 × 1 flat without blue light.
  WritePng(dir.File("noblue.png"), 2, 1, PNG_COLOR_TYPE_RGB, 16, {1000, 2000, 0, 1200, 2100, 0});
  std::filesystem::create_directory(dir.File("folder.png"));
  ASSERT_EQ(::mkfifo(dir.File("fifo.fits").c_str(), 0600), 0);
  const struct {
    const char* Name;
    bool IsFlat;
    const char* Reason;
  } cases[] = {
      {"inf.fits", false, "1 pixel is not a number or infinite"},
      {"nan.fits", true, "2 pixels are not a number or infinite"},
      {"inf.tif", false, "1 pixel is not a number or infinite"},
      {"black.png", true, "every pixel is 0: a flat without light"},
      {"noblue.png", true, "every pixel of the blue plane is 0"},
      {"folder.png", false, "is a folder"},
      {"fifo.fits", true, "is a named pipe (FIFO), not a file"},
  };
  TTinyAvi recording;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TImgWordRGBExtra master;
    const std::string message = ErrorOf([&] { LoadMasterFrame(dir.File(c.Name), master, c.IsFlat, recording); });
    EXPECT_EQ(message.rfind(dir.File(c.Name) + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(c.Reason), std::string::npos) << message;
    EXPECT_EQ(master.Image.Width, 0);
  }
  // As a dark, black is harmless (it changes no frame) and said so; a finite float FITS loads.
  TImgWordRGBExtra dark;
  const std::vector<std::string> notes = LoadMasterFrame(dir.File("black.png"), dark, false, recording);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], dir.File("black.png") + ": every pixel is 0: the master changes no frame");
  WriteBytes(dir.File("finite.fits"), FitsImage(-32, 2, 2, {100, 200, 300, 400}));
  EXPECT_TRUE(LoadMasterFrame(dir.File("finite.fits"), dark, false, recording).empty());
  EXPECT_EQ(dark.Image.Width, 2);
}

// A flat with some pixels of 0 multiplies the frames by its mean there (a pixel of 0 counts as 1):
// loaded, with a warning that counts them.
TEST(MasterFrames, AFlatWithPixelsOfZeroLoadsWithAWarning) {
  TTempDir dir;
  WriteGrayPng16(dir.File("flat.png"), 2, 2, {0, 20000, 20000, 0});
  TTinyAvi recording;
  TCalibrationState state;
  const std::vector<std::string> notes = LoadMasterFrame(dir.File("flat.png"), state.MasterFlat, true, recording);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], dir.File("flat.png") + ": 2 of 4 pixels are 0: there the frames are multiplied by the "
                                             "flat's mean (10000)");
  state.FlatActive = true;
  TImgWord frame = GrayFrame(2, 2, {3, 10000, 10000, 7});
  EXPECT_TRUE(ApplyFlat(frame, state));
  EXPECT_EQ(Pixels(frame), (std::vector<uint16_t>{30000, 5000, 5000, 65535}));
}

TEST(MasterFrames, ClearingEmptiesBothMastersAndSwitchesThemOff) {
  TTempDir dir;
  WriteGrayPng16(dir.File("m.png"), 2, 2, {1, 2, 3, 4});
  TTinyAvi recording;
  TCalibrationState state;
  LoadMasterFrame(dir.File("m.png"), state.MasterDark, false, recording);
  LoadMasterFrame(dir.File("m.png"), state.MasterFlat, true, recording);
  state.DarkActive = state.FlatActive = true;
  ClearMasters(state);
  EXPECT_FALSE(state.DarkActive.load() || state.FlatActive.load());
  EXPECT_EQ(state.MasterDark.Image.Width, 0);
  EXPECT_TRUE(state.MasterFlat.Gain.G.Pixels.Empty());
}

constexpr int kCalWidth = 70, kCalHeight = 64;

// A dark with hot pixels and a flat with vignetting, kCalWidth x kCalHeight, written as 16-bit
// PNGs into dir and loaded into state; neither is switched on.
void LoadTestMasters(const TTempDir& dir, TCalibrationState& state) {
  std::vector<uint16_t> dark(kCalWidth * kCalHeight), flat(dark.size());
  for (int y = 0; y < kCalHeight; ++y) {
    for (int x = 0; x < kCalWidth; ++x) {
      const int i = y * kCalWidth + x;
      dark[i] = static_cast<uint16_t>(100 + (x * 31 + y * 17) % 50 + (i % 211 == 0 ? 9000 : 0));
      flat[i] = static_cast<uint16_t>(30000 - 40 * ((x - 35) * (x - 35) + (y - 32) * (y - 32)) / 10);
    }
  }
  WriteGrayPng16(dir.File("dark.png"), kCalWidth, kCalHeight, dark);
  WriteGrayPng16(dir.File("flat.png"), kCalWidth, kCalHeight, flat);
  TTinyAvi none;
  LoadMasterFrame(dir.File("dark.png"), state.MasterDark, false, none);
  LoadMasterFrame(dir.File("flat.png"), state.MasterFlat, true, none);
}

// The line corrections come after dark and flat, columns first for the analysis and for a new
// master, rows first for the colour frame cache; the two orders give different frames here. The
// masters are taken out row by row inside the corrections' passes, with the same result as before
// them.
TEST(MasterFrames, CalibrationChainsRunTheLineCorrectionsInTheirOrder) {
  constexpr int kWidth = kCalWidth, kHeight = kCalHeight;
  std::vector<uint16_t> pixels(kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int blob = (x - 30) * (x - 30) + (y - 20) * (y - 20) < 200 ? 20000 : 0;
      pixels[y * kWidth + x] =
          static_cast<uint16_t>(3000 + 400 * (y % 4) + 250 * (x % 3) + blob + (x * 7919 + y * 104729) % 97);
    }
  }
  TTempDir dir;
  TCalibrationState state;
  LoadTestMasters(dir, state);
  state.DarkActive = state.FlatActive = true;
  state.ColumnCorrection = state.RowCorrection = true;
  const TImgWord source = GrayFrame(kWidth, kHeight, pixels);
  const auto chain = [&](bool flatToo, bool columnsFirst) {
    TImgWord frame;
    CopyImgWord(source, frame);
    ApplyDark(frame, state);
    if (flatToo) ApplyFlat(frame, state);
    for (const bool rows : {!columnsFirst, columnsFirst}) {
      rows ? CorrectRowNoise(frame, state.LineNoise) : CorrectColumnNoise(frame, state.LineNoise);
    }
    return Pixels(frame);
  };
  const std::vector<uint16_t> columnsFirst = chain(true, true), rowsFirst = chain(true, false);
  ASSERT_NE(columnsFirst, rowsFirst) << "the fixture cannot tell the orders apart";

  TImgWord gray;
  CopyImgWord(source, gray);
  CalibrateAnalysisFrame(gray, state);
  EXPECT_EQ(Pixels(gray), columnsFirst);
  TImgWordRGB colour = ColourFrame(kWidth, kHeight, pixels, pixels, pixels);
  CalibrateCachedColourFrame(colour, state);
  EXPECT_EQ(Pixels(colour.G), rowsFirst);
  EXPECT_EQ(Pixels(colour.R), rowsFirst);

  // A new master takes the dark out but never applies the flat.
  TSerWriteOptions o;
  o.Width = kWidth;
  o.Height = kHeight;
  o.PixelDepthPerPlane = 16;
  WriteSer(dir.File("one.ser"), o, {pixels});
  TTinyAvi recording;
  ASSERT_TRUE(recording.Open(dir.File("one.ser"), 0, kWholeRecording, true, true, false));
  std::atomic<bool> running{true};
  CreateMasterFrame(recording, state, true, dir.File("one.tif"), running);
  EXPECT_EQ(Pixels(ReadMaster(dir.File("one.tif")).B), chain(false, true));
}

// The analysis calibrates a stored 8-bit frame while widening it: the same pixels as widening it
// first, for every mix of corrections, and with a master of another size.
TEST(MasterFrames, StoredBytesCalibrateAsTheWidenedFrame) {
  std::vector<uint8_t> samples(kCalWidth * kCalHeight);
  for (int y = 0; y < kCalHeight; ++y) {
    for (int x = 0; x < kCalWidth; ++x) {
      samples[y * kCalWidth + x] =
          static_cast<uint8_t>(12 + 2 * (y % 4) + (x % 3) + ((x - 30) * (x - 30) + y * y < 300 ? 150 : 0));
    }
  }
  TTempDir dir;
  for (const int shift : {8, 5}) {
    const TByteFrame stored{kCalWidth, kCalHeight, shift, samples.data()};
    for (const bool masters : {false, true}) {
      for (const bool lines : {false, true}) {
        for (const bool otherSize : {false, true}) {
          TCalibrationState state;
          LoadTestMasters(dir, state);
          if (otherSize) state.MasterDark = TImgWordRGBExtra{};  // an empty master fits no frame
          state.DarkActive = state.FlatActive = masters;
          state.ColumnCorrection = state.RowCorrection = lines;
          TImgWord widened, calibrated;
          WidenStoredFrame(stored, widened);
          CalibrateAnalysisFrame(widened, state);
          state.DarkActive = state.FlatActive = masters;
          CalibrateAnalysisFrame(stored, calibrated, state);
          EXPECT_EQ(Pixels(calibrated), Pixels(widened))
              << "shift " << shift << ", masters " << masters << ", lines " << lines << ", other size "
              << otherSize;
          EXPECT_EQ(state.DarkActive, masters && !otherSize);
        }
      }
    }
  }
}

// ---- creating a master from a recording ----

constexpr int kW = 6, kH = 4;

// Four 16-bit mono frames whose means have fractions, halves among them.
std::vector<std::vector<uint16_t>> MasterSourceFrames() {
  std::vector<std::vector<uint16_t>> frames(4, std::vector<uint16_t>(kW * kH));
  for (int i = 0; i < kW * kH; ++i) {
    frames[0][i] = static_cast<uint16_t>(60000 - 37 * i);  // a peak that needs no scaling
    frames[1][i] = static_cast<uint16_t>(1001 + 11 * i);
    frames[2][i] = static_cast<uint16_t>(40000 - 101 * i);
    frames[3][i] = static_cast<uint16_t>(2000 + (i % 5));
  }
  return frames;
}

struct TMonoRecording {
  TTempDir Dir;
  TTinyAvi Recording;
  std::vector<std::vector<uint16_t>> Frames;  // as the recording reads them

  TMonoRecording() {
    TSerWriteOptions o;
    o.Width = kW;
    o.Height = kH;
    o.PixelDepthPerPlane = 16;
    WriteSer(Dir.File("dark.ser"), o, MasterSourceFrames());
    EXPECT_TRUE(Recording.Open(Dir.File("dark.ser"), 0, kWholeRecording, true, true, false));
    // What the frames read as, scaling included, from a recording of its own.
    TTinyAvi reference;
    EXPECT_TRUE(reference.Open(Dir.File("dark.ser"), 0, kWholeRecording, true, true, false));
    TImgWord frame;
    for (int f = 0; f < reference.GetFrameCount(); ++f) {
      EXPECT_TRUE(reference.GetFrame(f, frame, false));
      Frames.push_back(Pixels(frame));
    }
  }

  // Per pixel, the rounded mean of what transform makes of each frame's value.
  std::vector<uint16_t> Mean(const std::function<uint16_t(std::size_t, uint16_t)>& transform = {}) const {
    std::vector<uint16_t> mean(kW * kH);
    for (std::size_t i = 0; i < mean.size(); ++i) {
      std::vector<uint16_t> values;
      for (const auto& frame : Frames) values.push_back(transform ? transform(i, frame[i]) : frame[i]);
      mean[i] = RoundedMean(values);
    }
    return mean;
  }
};

TEST(CreateMasterFrame, MonoRecordingGivesThreeEqualChannelsOfTheFramesMean) {
  TMonoRecording mono;
  ASSERT_EQ(mono.Frames.size(), 4u);
  TCalibrationState state;
  std::atomic<bool> running{true};
  std::vector<int32_t> progress;
  const std::string out = mono.Dir.File("master.tif");
  const TMasterFrameResult result = CreateMasterFrame(mono.Recording, state, true, out, running,
                                                      [&](int32_t done, int32_t total) {
                                                        EXPECT_EQ(total, 4);
                                                        progress.push_back(done);
                                                      });
  EXPECT_EQ(result.FramesAveraged, 4);
  EXPECT_TRUE(result.Skipped.empty());
  EXPECT_FALSE(result.Cancelled);
  EXPECT_EQ(progress, (std::vector<int32_t>{1, 2, 3, 4}));
  const TImgWordRGB master = ReadMaster(out);
  ASSERT_EQ(master.Width, kW);
  ASSERT_EQ(master.Height, kH);
  const std::vector<uint16_t> expected = mono.Mean();
  EXPECT_EQ(Pixels(master.R), expected);
  EXPECT_EQ(Pixels(master.G), expected);
  EXPECT_EQ(Pixels(master.B), expected);
  // The fixture holds means that end in .5, so rounding them up instead of to even would show.
  int ties = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    uint32_t sum = 0;
    for (const auto& frame : mono.Frames) sum += frame[i];
    ties += sum % 4 == 2;
  }
  EXPECT_GT(ties, 0);
}

// The dark is taken out of every frame when loaded and active; the flat never is.
TEST(CreateMasterFrame, TakesTheDarkOutButNeverAppliesTheFlat) {
  TMonoRecording mono;
  std::vector<uint16_t> dark(kW * kH);
  for (std::size_t i = 0; i < dark.size(); ++i) dark[i] = static_cast<uint16_t>(1000 + 300 * (i % 3));  // mean 1300
  WriteGrayPng16(mono.Dir.File("dark.png"), kW, kH, dark);
  WriteGrayPng16(mono.Dir.File("flat.png"), kW, kH, std::vector<uint16_t>(kW * kH, 9));
  TCalibrationState state;
  LoadMasterFrame(mono.Dir.File("dark.png"), state.MasterDark, false, mono.Recording);
  LoadMasterFrame(mono.Dir.File("flat.png"), state.MasterFlat, true, mono.Recording);
  ASSERT_EQ(state.MasterDark.MeanG, 1300);
  state.MasterFlat.Gain.G.Pixels.Fill(3.0f);  // would triple every value if it were applied
  state.MasterFlat.Gain.R.Pixels.Fill(3.0f);
  state.MasterFlat.Gain.B.Pixels.Fill(3.0f);
  state.DarkActive = state.FlatActive = true;
  std::atomic<bool> running{true};
  for (const bool useDark : {true, false}) {
    SCOPED_TRACE(useDark ? "useDark" : "without the dark");
    const std::string out = mono.Dir.File(useDark ? "flat-master.tif" : "plain.tif");
    const TMasterFrameResult result = CreateMasterFrame(mono.Recording, state, useDark, out, running);
    EXPECT_EQ(result.DarkSubtracted, useDark ? 4 : 0);
    const std::vector<uint16_t> expected = mono.Mean([&](std::size_t i, uint16_t v) {
      return useDark ? static_cast<uint16_t>(std::clamp(int32_t{v} + 1300 - dark[i], 0, 65535)) : v;
    });
    EXPECT_EQ(Pixels(ReadMaster(out).G), expected);
    EXPECT_TRUE(state.DarkActive.load() && state.FlatActive.load());
  }
}

TEST(CreateMasterFrame, UnreadableFrameIsSkippedAndNamed) {
  TTempDir dir;
  const std::string folder = dir.File("frames");
  std::filesystem::create_directory(folder);
  WriteGrayPng16(folder + "/a.png", 3, 2, {10, 20, 30, 40, 50, 60});
  WriteBytes(folder + "/b.png", "not a picture");
  WriteGrayPng16(folder + "/c.png", 3, 2, {13, 20, 31, 40, 50, 61});
  TTinyAvi recording;
  recording.AddImageList(folder, true);
  ASSERT_TRUE(recording.SelectImageList(0));
  ASSERT_EQ(recording.GetFrameCount(), 3);
  TCalibrationState state;
  std::atomic<bool> running{true};
  const TMasterFrameResult result = CreateMasterFrame(recording, state, true, dir.File("m.png"), running);
  EXPECT_EQ(result.FramesAveraged, 2);
  ASSERT_EQ(result.Skipped.size(), 1u);
  EXPECT_EQ(result.Skipped[0].Frame, 1);
  EXPECT_NE(result.Skipped[0].Reason.find("b.png"), std::string::npos) << result.Skipped[0].Reason;
  const TImgWordRGB master = ReadMaster(dir.File("m.png"));
  const std::vector<uint16_t> expected{12, 20, 30, 40, 50, 60};  // 11.5 → 12 and 30.5 → 30, 60.5 → 60
  EXPECT_EQ(Pixels(master.R), expected);
  EXPECT_EQ(Pixels(master.G), expected);
  EXPECT_EQ(Pixels(master.B), expected);
}

// A black recording averages into zeros: refused as a flat (nothing written), written as a dark
// with the warning that it changes no frame, as is a flat of one value.
TEST(CreateMasterFrame, ABlackRecordingMakesNoFlatAndAConstantMasterIsSaidToChangeNothing) {
  TTempDir dir;
  TSerWriteOptions o;
  o.Width = o.Height = 4;
  o.PixelDepthPerPlane = 16;
  WriteSer(dir.File("black.ser"), o, {std::vector<uint16_t>(16, 0), std::vector<uint16_t>(16, 0)});
  WriteSer(dir.File("grey.ser"), o, {std::vector<uint16_t>(16, 5000), std::vector<uint16_t>(16, 5000)});
  TCalibrationState state;
  std::atomic<bool> running{true};
  const struct {
    const char* Recording;
    TMasterUse Use;
    const char* Refusal;  // nullptr: written with the note
    const char* Note;
  } cases[] = {
      {"black.ser", TMasterUse::Flat, "every pixel is 0: a flat without light cannot correct the frames", nullptr},
      {"black.ser", TMasterUse::Dark, nullptr, "every pixel is 0: the master changes no frame"},
      {"black.ser", TMasterUse::Unknown, nullptr, "every pixel is 0: the master changes no frame"},
      {"grey.ser", TMasterUse::Flat, nullptr, "every pixel is "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Recording) + (c.Use == TMasterUse::Flat ? " as a flat" : " as a dark"));
    TTinyAvi recording;
    ASSERT_TRUE(recording.Open(dir.File(c.Recording), 0, kWholeRecording, true, true, false));
    const std::string out = dir.File("master.tif");
    std::filesystem::remove(out);
    TMasterFrameResult result;
    const std::string message =
        ErrorOf([&] { result = CreateMasterFrame(recording, state, true, out, running, {}, c.Use); });
    if (c.Refusal != nullptr) {
      EXPECT_NE(message.find(dir.File(c.Recording)), std::string::npos) << message;
      EXPECT_NE(message.find(c.Refusal), std::string::npos) << message;
      EXPECT_FALSE(std::filesystem::exists(out));
      continue;
    }
    EXPECT_EQ(message, "");
    EXPECT_TRUE(std::filesystem::exists(out));
    ASSERT_EQ(result.Notes.size(), 1u);
    EXPECT_EQ(result.Notes[0].rfind(c.Note, 0), 0u) << result.Notes[0];
  }
}

TEST(CreateMasterFrame, FailsOrStopsWithoutWritingAnything) {
  TTempDir dir;
  std::atomic<bool> running{true};
  TCalibrationState state;
  {
    SCOPED_TRACE("no frame can be read");
    TSerWriteOptions o;
    o.Width = o.Height = 4;
    WriteSer(dir.File("cut.ser"), o, {std::vector<uint16_t>(16, 1), std::vector<uint16_t>(16, 2)});
    TTinyAvi recording;
    ASSERT_TRUE(recording.Open(dir.File("cut.ser"), 0, kWholeRecording, true, true, false));
    std::filesystem::resize_file(dir.File("cut.ser"), 178);  // the frames are gone, the header stays
    const std::string message =
        ErrorOf([&] { CreateMasterFrame(recording, state, true, dir.File("cut.tif"), running); });
    EXPECT_NE(message.find("no frame of " + dir.File("cut.ser") + " could be read: "), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(dir.File("cut.tif")));
  }
  TMonoRecording mono;
  {
    SCOPED_TRACE("cancelled after the first frame");
    const std::string out = mono.Dir.File("cancelled.tif");
    const TMasterFrameResult result =
        CreateMasterFrame(mono.Recording, state, true, out, running, [&](int32_t, int32_t) { running = false; });
    EXPECT_TRUE(result.Cancelled);
    EXPECT_FALSE(std::filesystem::exists(out));
    running = true;
  }
  {
    SCOPED_TRACE("an output of another kind");
    const std::string message =
        ErrorOf([&] { CreateMasterFrame(mono.Recording, state, true, mono.Dir.File("m.jpg"), running); });
    EXPECT_NE(message.find("m.jpg"), std::string::npos) << message;
  }
  {
    SCOPED_TRACE("no recording open");
    TTinyAvi closed;
    EXPECT_NE(ErrorOf([&] { CreateMasterFrame(closed, state, true, dir.File("none.tif"), running); }), "");
    EXPECT_FALSE(std::filesystem::exists(dir.File("none.tif")));
  }
}

}  // namespace
