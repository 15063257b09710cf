// SPDX-License-Identifier: GPL-3.0-or-later
// SER header, capture metadata, scaling, byte order, colour placement, bad files and concurrent reads.
#include "input/SerReader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>

#include "ConcurrentReads.h"
#include "TestFiles.h"
#include "base/CorvaneError.h"
#include "base/Messages.h"
#include "input/TinyAvi.h"

namespace {

// Writes small SER files with known samples, reads them back through TTinyAvi or directly through
// TSerReader, and compares pixels, notes and error texts. Cases the writer does not produce by
// itself are made by patching header bytes or cutting the file afterwards. Much depends on the
// scaling factor: unless one is set by hand, the first frame read decides it for the open file, so
// the order of reads matters, and tests that want raw sample values set a factor of 1. The
// concurrent tests take ordinary reads of the same file as their reference, for pixels as well as
// for errors.
TSerWriteOptions Options(int w, int h, int colorId, int depth, int littleEndian = 0) {
  TSerWriteOptions o;
  o.Width = w;
  o.Height = h;
  o.ColorID = colorId;
  o.PixelDepthPerPlane = depth;
  o.LittleEndian = littleEndian;
  return o;
}

// Opens quietly and fails the test when the file does not open.
void OpenOrFail(TTinyAvi& rec, const std::string& path) {
  // A failed ASSERT_TRUE leaves only this helper, not the test that called it.
  ASSERT_TRUE(rec.Open(path, 0, kWholeRecording, true, true, false)) << path;
}

// ---- scaling ----

struct ScalingCase {
  // Also becomes the suffix of the test's name, so it must be unique in its suite and made of
  // letters, digits or underscores.
  const char* name;
  int depth;
  uint16_t firstPeak;   // largest raw sample of frame 0
  uint16_t laterRaw;    // a raw sample of frame 1
  int manualFactor;     // SetSerScaleFactor; 0 = automatic
  // The exponent of the factor: 16 gives 4, 256 gives 8, 1 gives 0.
  int expectedShift;
  uint16_t expectedLater;
};

// gtest prints the case by its name rather than as a dump of its bytes.
void PrintTo(const ScalingCase& c, std::ostream* os) { *os << c.name; }

class SerScaling : public ::testing::TestWithParam<ScalingCase> {};

TEST_P(SerScaling, ShiftsSamplesByTheFactorDecidedOnTheFirstFrame) {
  const ScalingCase& c = GetParam();
  TTempDir dir;
  const int w = 6, h = 4;
  // The background of 1 lies below each case's firstPeak, so that one sample is the peak that
  // decides the factor.
  std::vector<uint16_t> first(w * h, 1), later(w * h, 0);
  first[5] = c.firstPeak;
  // With a width of 6, index 7 is row 1, column 1, the pixel checked after frame 1 is read.
  later[7] = c.laterRaw;
  WriteSer(dir.File("s.ser"), Options(w, h, 0, c.depth), {first, later});
  TTinyAvi rec;
  // Set before the file is opened, and still in force at the first read: a factor given by hand
  // survives Open, unlike an automatic one.
  rec.SetSerScaleFactor(c.manualFactor);
  OpenOrFail(rec, dir.File("s.ser"));
  TImgWord img;
  // Frame 0 has to be read first, because an automatic factor comes from the first frame read.
  // Reading frame 1 first would let laterRaw decide.
  ASSERT_TRUE(rec.GetFrame(0, img, false));
  EXPECT_EQ(rec.GetScalingShift(), c.expectedShift);
  // No peak in the cases passes 16 bits when shifted, so the cast loses nothing: 3000 << 4 is
  // 48000 and 4095 << 4 is 65520.
  EXPECT_EQ(img.Pixels[0][5], static_cast<uint16_t>(c.firstPeak << c.expectedShift));
  ASSERT_TRUE(rec.GetFrame(1, img, false));
  // Here the shift can overflow: 40000 << 4 would be 640000, which must arrive as 65535 and not
  // wrap round.
  EXPECT_EQ(img.Pixels[1][1], c.expectedLater);
  EXPECT_EQ(img.Exposure, kNoExposure);
  EXPECT_EQ(img.Temperature, kNoTemperature);
}

// Peaks up to 255 give shift 8, peaks up to 4095 give shift 4 and larger ones none, even when the
// file declares 16 bits. The two exact-limit cases pin the upper ends of those ranges. A manual
// factor of 4 gives shift 2, so 1000 becomes 4000, although the peak of 3000 would have chosen
// shift 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, SerScaling,
    ::testing::Values(
        // 12-bit data peaking at 3000: factor 16; 4096 would pass 16 bits and is held at full scale,
        // as is a later 16-bit sample far brighter than the first frame.
        ScalingCase{"TwelveBit", 12, 3000, 4096, 0, 4, 65535},
        ScalingCase{"BrighterLaterFrameHeldAtFullScale", 16, 3000, 40000, 0, 4, 65535},
        // 8-bit: factor 256, so 255 arrives as 65280, never 65535.
        ScalingCase{"EightBit", 8, 200, 255, 0, 8, 65280},
        ScalingCase{"SixteenBitFull", 16, 5000, 60000, 0, 0, 60000},
        ScalingCase{"PeakExactly4095", 16, 4095, 100, 0, 4, 1600},
        ScalingCase{"PeakExactly255", 16, 255, 100, 0, 8, 25600},
        ScalingCase{"ManualFactorWins", 16, 3000, 1000, 4, 2, 4000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerReader, AutomaticFactorIsForgottenWhenAnotherFileOpens) {
  TTempDir dir;
  WriteSer(dir.File("a.ser"), Options(4, 4, 0, 16), {std::vector<uint16_t>(16, 200)});
  WriteSer(dir.File("b.ser"), Options(4, 4, 0, 16), {std::vector<uint16_t>(16, 9000)});
  TTinyAvi rec;
  TImgWord img;
  OpenOrFail(rec, dir.File("a.ser"));
  ASSERT_TRUE(rec.GetFrame(0, img, false));
  EXPECT_EQ(rec.GetScalingShift(), 8);
  // The same reader opens the second file without being told to reset. Its peak of 9000 needs
  // shift 0; if the old shift of 8 were kept, the samples would be held at full scale.
  OpenOrFail(rec, dir.File("b.ser"));
  ASSERT_TRUE(rec.GetFrame(0, img, false));
  EXPECT_EQ(rec.GetScalingShift(), 0);
  EXPECT_EQ(img.Pixels[3][3], 9000);
}

// ---- byte order ----

TEST(SerReader, ByteOrderFlagOneMeansMostSignificantByteFirst) {
  // Flag 1 stores the high byte first, in spite of the option being called LittleEndian. The
  // writer stores flag 2 in the same order as 0, and the reader has to return the same samples for
  // all three.
  for (int flag : {0, 1, 2}) {
    TTempDir dir;
    const std::string path = dir.File("b.ser");
    WriteSer(path, Options(2, 1, 0, 16, flag), {{0x1234, 0xABCD}});
    const std::string bytes = ReadBytes(path);
    // The fixture itself: check the stored bytes, not only the round trip.
    const std::string expected = flag == 1 ? std::string("\x12\x34\xAB\xCD", 4) : std::string("\x34\x12\xCD\xAB", 4);
    ASSERT_EQ(bytes.substr(kSerHeaderSize, 4), expected) << "flag " << flag;
    TTinyAvi rec;
    // Factor 1 means shift 0, so the pixels can be compared with the stored samples directly.
    rec.SetSerScaleFactor(1);
    OpenOrFail(rec, path);
    TImgWord img;
    ASSERT_TRUE(rec.GetFrame(0, img, false));
    EXPECT_EQ(img.Pixels[0][0], 0x1234) << "flag " << flag;
    EXPECT_EQ(img.Pixels[0][1], 0xABCD) << "flag " << flag;
  }
}

TEST(SerReader, AnUndefinedByteOrderFlagIsSettledByTheSamplesAndSaidSo) {
  // A smooth 12-bit picture; stored in either byte order under a flag of 7.
  std::vector<uint16_t> frame;
  for (int y = 0; y < 16; ++y) {
    // The largest value stays below 2500, well within 12 bits. Read in the wrong order, 1000
    // (0x03E8) would become 0xE803, or 59395, so the two orders are easy to tell apart.
    for (int x = 0; x < 32; ++x) frame.push_back(static_cast<uint16_t>(1000 + 40 * x + 17 * y + (x * y) % 5));
  }
  for (const int storedAs : {0, 1}) {
    SCOPED_TRACE(storedAs);
    TTempDir dir;
    const std::string path = dir.File("b.ser");
    WriteSer(path, Options(32, 16, 0, 12, storedAs), {frame, frame});
    std::string bytes = ReadBytes(path);
    // Byte 22 is the lowest byte of the header's LittleEndian field. Only the flag changes; the
    // samples keep the order they were written in.
    bytes[22] = 7;
    WriteBytes(path, bytes);
    TTinyAvi rec;
    rec.SetSerScaleFactor(1);
    OpenOrFail(rec, path);
    TImgWord img;
    // Frame 1 is read, not frame 0, so the order that was settled has to hold beyond the start of
    // the data.
    ASSERT_TRUE(rec.GetFrame(1, img, false));
    EXPECT_EQ(img.Pixels[5][9], frame[5 * 32 + 9]);
    EXPECT_EQ(img.Pixels[15][31], frame[15 * 32 + 31]);
    const std::vector<std::string> notes = rec.OpenNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], std::string("LittleEndian is 7, neither 0 nor 1; the samples look stored ") +
                            (storedAs == 1 ? "most" : "least") + " significant byte first and are read so");
  }
}

TEST(SerReader, AHeaderWhoseFramesDoNotFitTheFileIsRefusedAsDamaged) {
  TTempDir dir;
  const std::string path = dir.File("d.ser");
  WriteSer(path, Options(64, 48, 0, 8), {RampFrame(64, 48, 0, 255), RampFrame(64, 48, 1, 255)});
  std::string bytes = ReadBytes(path);
  // ImageWidth starts at byte 26, lowest byte first: 0x40 followed by 0x7F reads as 0x7F40, which
  // is 32576. The file still holds the 2 x 64 x 48 = 6144 bytes of its real frames.
  bytes[27] = 0x7F;  // ImageWidth 64 becomes 32576
  WriteBytes(path, bytes);
  TTinyAvi rec;
  std::string reason;
  // The sink is shared by the whole program, so the previous one is put back before the text is
  // examined. The open below is not quiet, as a quiet one would show no message.
  const TMessageSink previous = SetMessageSink([&reason](const std::string& text) { reason = text; });
  EXPECT_FALSE(rec.Open(path, 0, kWholeRecording, false, true, false));
  SetMessageSink(previous);
  EXPECT_NE(reason.find("frames of 32576 x 48 pixels of 8 bits (1563648 bytes each), and the 6144 bytes after it "
                        "hold not one: the header is damaged"),
            std::string::npos)
      << reason;
}

// ---- colour layouts ----

struct ColourCase {
  // The colour modes expected here follow the ColorID for the Bayer layouts, are 1 for both RGB
  // and BGR, and 0 for mono and undefined values.
  const char* name;
  int colorId;
  int planes;
  int colorMode;
  uint16_t r, g, b;  // expected colour output of the pixel stored as samples (10, 20, 30) or mono 10
  uint16_t gray;
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class SerColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(SerColour, PlacesSamplesByColorId) {
  const ColourCase& c = GetParam();
  TTempDir dir;
  const int w = 3, h = 2;
  // Three-plane files store the samples of a pixel side by side, so pixel i starts at 3 * i.
  std::vector<uint16_t> frame(static_cast<std::size_t>(w) * h * c.planes);
  for (int i = 0; i < w * h; ++i) {
    if (c.planes == 3) {
      frame[3 * i] = 10;
      frame[3 * i + 1] = 20;
      frame[3 * i + 2] = 30;
    } else {
      frame[i] = 10;
    }
  }
  WriteSer(dir.File("c.ser"), Options(w, h, c.colorId, 8), {frame});
  TTinyAvi rec;
  rec.SetSerScaleFactor(1);
  OpenOrFail(rec, dir.File("c.ser"));
  EXPECT_EQ(rec.GetPlaneCount(), c.planes);
  EXPECT_EQ(rec.GetColorMode(), c.colorMode);
  EXPECT_EQ(rec.GetDetectedColorMode(), c.colorMode);
  TImgWordRGB rgb;
  ASSERT_TRUE(rec.GetFrameRGB(0, rgb, false));
  // Row 1, column 2 is the last pixel of the 3 x 2 frame, so a wrong stride or plane offset would
  // show here.
  EXPECT_EQ(rgb.R.Pixels[1][2], c.r);
  EXPECT_EQ(rgb.G.Pixels[1][2], c.g);
  EXPECT_EQ(rgb.B.Pixels[1][2], c.b);
  TImgWord gray;
  ASSERT_TRUE(rec.GetFrame(0, gray, false));
  EXPECT_EQ(gray.Pixels[1][2], c.gray);
}

// RGB and BGR get the same stored triple 10, 20, 30; only red and blue change places in the
// output, while green and therefore gray stay at 20.
INSTANTIATE_TEST_SUITE_P(Cases, SerColour,
                         ::testing::Values(ColourCase{"Mono", 0, 1, 0, 10, 10, 10, 10},
                                           ColourCase{"BayerRGGB", 8, 1, 8, 10, 10, 10, 10},
                                           ColourCase{"BayerBGGR", 11, 1, 11, 10, 10, 10, 10},
                                           // Gray of RGB is the green sample, not a luminance.
                                           ColourCase{"Rgb", 100, 3, 1, 10, 20, 30, 20},
                                           ColourCase{"Bgr", 101, 3, 1, 30, 20, 10, 20},
                                           // A value the format does not define is read as mono, not
                                           // as the colour mode of the same number (1 would be RGB).
                                           ColourCase{"UndefinedOneIsMono", 1, 1, 0, 10, 10, 10, 10},
                                           ColourCase{"UndefinedNegativeIsMono", -1, 1, 0, 10, 10, 10, 10},
                                           ColourCase{"UndefinedSevenIsMono", 7, 1, 0, 10, 10, 10, 10},
                                           ColourCase{"UndefinedNinetyNineIsMono", 99, 1, 0, 10, 10, 10, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- frame count and trailer ----

TEST(SerReader, FrameCountZeroIsTakenFromTheFileSizeIgnoringATrailer) {
  TTempDir dir;
  TSerWriteOptions o = Options(5, 3, 0, 8);
  // With a count of 0 the reader works it out: 157 bytes follow the header, ten frames of 15 and a
  // trailer of 7, and 157 / 15 is 10 with the rest ignored.
  o.FrameCountField = 0;
  std::vector<std::vector<uint16_t>> frames;
  for (int f = 0; f < 10; ++f) frames.push_back(RampFrame(5, 3, f, 255));
  WriteSer(dir.File("z.ser"), o, frames, "1234567");
  TTinyAvi rec;
  OpenOrFail(rec, dir.File("z.ser"));
  EXPECT_EQ(rec.GetFrameCount(), 10);
  TImgWord img;
  ASSERT_TRUE(rec.GetFrame(9, img, false));
  // The terms belong to column 4, row 2 and frame 9 and add up to 73. This is the first frame read
  // and its samples fit 8 bits, so the shift is 8 and the pixel is 18688.
  EXPECT_EQ(img.Pixels[2][4], ((4 + 6 + 63) % 256) << 8);
}

// ---- capture metadata ----

struct MetaCase {
  const char* name;
  const char* instrument;
  const char* observer;
  const char* maker;
  const char* model;
  // A value that is absent or cannot be parsed is expected as kMetaMissing, not as 0.
  double temperature, gain, exposure;
};

void PrintTo(const MetaCase& c, std::ostream* os) { *os << c.name; }

class SerMetadata : public ::testing::TestWithParam<MetaCase> {};

TEST_P(SerMetadata, ParsesMakerModelAndValues) {
  const MetaCase& c = GetParam();
  const TSerMetadata m = ParseSerMetadata(c.instrument, c.observer, "");
  EXPECT_EQ(m.CameraMaker, c.maker);
  EXPECT_EQ(m.CameraModel, c.model);
  EXPECT_DOUBLE_EQ(m.MetaTemperature, c.temperature);
  EXPECT_DOUBLE_EQ(m.MetaGain, c.gain);
  EXPECT_DOUBLE_EQ(m.MetaExposure, c.exposure);
}

// A capture key ends the model even when its value is unusable: "ASI=x gain=1.2.3" gives the model
// "x " with its space, and no gain. In the list-order case WEB stands first in the text, yet PGR
// is the maker, so the position in the text does not decide.
INSTANTIATE_TEST_SUITE_P(
    Cases, SerMetadata,
    ::testing::Values(
        MetaCase{"MakerAndModelOnly", "XYZ=x ASI=C224", "", "ASI", "C224", kMetaMissing, kMetaMissing,
                 kMetaMissing},
        MetaCase{"NoMakerCode", "Planetary cam", "", "", "", kMetaMissing, kMetaMissing, kMetaMissing},
        // The model ends where the furthest capture key begins; the gain at the very end keeps its last digit.
        MetaCase{"ValuesAfterModel", "QHY=QHY5III462C exp=12.5 temp=21.25 gain=300", "", "QHY",
                 "QHY5III462C exp=12.5 temp=21.25 ", 21.25, 300, 12.5},
        // A minus sign ends the digits: a negative temperature reads as absent.
        MetaCase{"NegativeTemperatureIsAbsent", "TIS=DMK21 temp=-5.0", "", "TIS", "DMK21 ", kMetaMissing,
                 kMetaMissing, kMetaMissing},
        // Values are found in the observer text too; the maker only in the instrument.
        MetaCase{"ValueInObserver", "Cam", "ASI=fake gain=150", "", "", kMetaMissing, 150, kMetaMissing},
        MetaCase{"FirstCodeInListOrderWins", "WEB=a PGR=b", "", "PGR", "b", kMetaMissing, kMetaMissing,
                 kMetaMissing},
        MetaCase{"UnparsableValue", "ASI=x gain=1.2.3", "", "ASI", "x ", kMetaMissing, kMetaMissing,
                 kMetaMissing}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerReader, MetadataComesFromTheHeaderTexts) {
  TTempDir dir;
  TSerWriteOptions o = Options(4, 4, 0, 8);
  o.Instrument = "ASI=M290 temp=31.5 fps=120.2";
  // The gain stands in the telescope text and the other values in the instrument text, so the
  // reader has to pass on more than one header field.
  o.Telescope = "C11 gain=250";
  WriteSer(dir.File("m.ser"), o, {std::vector<uint16_t>(16, 3)});
  TTinyAvi rec;
  OpenOrFail(rec, dir.File("m.ser"));
  EXPECT_EQ(rec.SerHeader().Instrument, o.Instrument);
  EXPECT_EQ(rec.SerMetadata().CameraMaker, "ASI");
  EXPECT_DOUBLE_EQ(rec.SerMetadata().MetaTemperature, 31.5);
  EXPECT_DOUBLE_EQ(rec.SerMetadata().MetaFps, 120.2);
  EXPECT_DOUBLE_EQ(rec.SerMetadata().MetaGain, 250);
}

// ---- bad files ----

TEST(SerReader, ShortHeaderFailsToOpenWithTheHeaderMessage) {
  TTempDir dir;
  // A SER header is 178 bytes long, so 100 bytes end in the middle of it.
  WriteBytes(dir.File("short.ser"), std::string(100, 'x'));
  std::string shown;
  const TMessageSink previous = SetMessageSink([&](const std::string& t) { shown = t; });
  TTinyAvi rec;
  EXPECT_FALSE(rec.Open(dir.File("short.ser"), 0, kWholeRecording, false, true, false));
  SetMessageSink(previous);
  EXPECT_EQ(shown, "Contact author with this message: Oops, error reading SER header");
  // A failed open has to leave the reader closed and without frames, not half set up.
  EXPECT_FALSE(rec.IsOpen());
  EXPECT_EQ(rec.GetFrameCount(), 0);
}

TEST(SerReader, QuietOpenShowsNothing) {
  TTempDir dir;
  WriteBytes(dir.File("short.ser"), std::string(10, 'x'));
  bool shown = false;
  const TMessageSink previous = SetMessageSink([&](const std::string&) { shown = true; });
  TTinyAvi rec;
  // The same kind of damaged file as above, but opened quietly: failure is told by the return
  // value alone and the sink must not be called.
  EXPECT_FALSE(rec.Open(dir.File("short.ser"), 0, kWholeRecording, true, true, false));
  SetMessageSink(previous);
  EXPECT_FALSE(shown);
}

struct BadHeaderCase {
  const char* name;
  int width, height, frameCountField;
};

void PrintTo(const BadHeaderCase& c, std::ostream* os) { *os << c.name; }

class SerBadHeader : public ::testing::TestWithParam<BadHeaderCase> {};

TEST_P(SerBadHeader, RefusesToOpenWithoutAllocating) {
  const BadHeaderCase& c = GetParam();
  TTempDir dir;
  TSerWriteOptions o = Options(c.width, c.height, 0, 8);
  o.FrameCountField = c.frameCountField;
  WriteSer(dir.File("bad.ser"), o, {});
  // The 64 added bytes give the file some data behind the header, so a refusal cannot be put down
  // to an empty file.
  std::string bytes = ReadBytes(dir.File("bad.ser")) + std::string(64, '\1');
  // Converted to unsigned so that the shifts below are plain bit moves: -5 becomes 0xFFFFFFFB,
  // stored as FB FF FF FF.
  const uint32_t count = static_cast<uint32_t>(c.frameCountField);
  // The frame count is at bytes 38 to 41. It is written here directly, so the header holds the
  // case's number whatever the writer put there.
  for (int i = 0; i < 4; ++i) bytes[38 + i] = static_cast<char>(count >> (8 * i));
  WriteBytes(dir.File("bad.ser"), bytes);
  TTinyAvi rec;
  EXPECT_FALSE(rec.Open(dir.File("bad.ser"), 0, kWholeRecording, true, true, false));
  EXPECT_EQ(rec.GetFrameCount(), 0);
}

// The absurd size multiplies to 4 x 10^18 pixels, far beyond 32 bits, so a product taken in 32
// bits could wrap to something that looks acceptable.
INSTANTIATE_TEST_SUITE_P(Cases, SerBadHeader,
                         ::testing::Values(BadHeaderCase{"ZeroWidth", 0, 10, 1},
                                           BadHeaderCase{"NegativeHeight", 10, -480, 1},
                                           BadHeaderCase{"AbsurdSize", 2000000000, 2000000000, 1},
                                           BadHeaderCase{"NegativeFrameCount", 10, 10, -5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SerReader, HeaderPromisingMoreFramesThanTheFileHoldsCountsTheFramesHeldAndSaysSo) {
  TTempDir dir;
  TSerWriteOptions o = Options(8, 8, 0, 8);
  o.FrameCountField = 2000000000;  // arrays sized from this would take gigabytes
  WriteSer(dir.File("t.ser"), o, {RampFrame(8, 8, 0, 255), RampFrame(8, 8, 1, 255)});
  TTinyAvi rec;
  OpenOrFail(rec, dir.File("t.ser"));
  EXPECT_EQ(rec.GetFrameCount(), 2);
  // The header is still reported as it was stored; only GetFrameCount is corrected to what the
  // file holds.
  EXPECT_EQ(rec.SerHeader().FrameCount, 2000000000);
  ASSERT_EQ(rec.OpenNotes().size(), 1u);
  EXPECT_EQ(rec.OpenNotes()[0], "the header promises 2000000000 frames, the file holds 2 complete frames; those are read");
  TImgWord img;
  EXPECT_TRUE(rec.GetFrame(1, img, false));
  // An index past the corrected count makes GetFrame return false. That differs from a frame that
  // was counted but has since gone, which raises an error.
  EXPECT_FALSE(rec.GetFrame(2, img, false));
}

TEST(SerReader, FileCutAfterOpeningRaisesOnTheMissingFrame) {
  TTempDir dir;
  WriteSer(dir.File("t.ser"), Options(8, 8, 0, 8),
           {RampFrame(8, 8, 0, 255), RampFrame(8, 8, 1, 255), RampFrame(8, 8, 2, 255)});
  TTinyAvi rec;
  OpenOrFail(rec, dir.File("t.ser"));
  // The header and the file agree when it is opened, so there is nothing to note; the damage comes
  // afterwards.
  EXPECT_TRUE(rec.OpenNotes().empty());
  // Leaves one whole frame of 64 bytes and 10 bytes of the second, which must not count as
  // present.
  std::filesystem::resize_file(dir.File("t.ser"), kSerHeaderSize + 64 + 10);
  EXPECT_EQ(rec.SerFile()->FramesPresent(), 1);
  TImgWord img;
  // Frame 1 was counted when the file was opened, so the index is accepted and the read itself has
  // to find that the data is missing.
  const std::string error = ErrorOf([&] { rec.GetFrame(1, img, false); });
  EXPECT_NE(error.find("SER frame 1 lies beyond the end of the file"), std::string::npos) << error;
}

TEST(SerReader, FrameReadsRaiseThePartsMessages) {
  TTempDir dir;
  WriteSer(dir.File("d.ser"), Options(4, 4, 0, 17), {std::vector<uint16_t>(16, 1)});
  WriteSer(dir.File("y.ser"), Options(4, 4, 17, 8), {std::vector<uint16_t>(16, 1)});
  TTinyAvi rec;
  TImgWord img;
  TImgWordRGB rgb;
  // An unsupported depth or colour does not stop the file from opening; the error comes with the
  // first read, for gray and for colour alike.
  OpenOrFail(rec, dir.File("d.ser"));
  EXPECT_EQ(ErrorOf([&] { rec.GetFrame(0, img, false); }), "Unsupported SER PixelDepth: 17");
  EXPECT_EQ(ErrorOf([&] { rec.GetFrameRGB(0, rgb, false); }), "Unsupported SER PixelDepth: 17");
  OpenOrFail(rec, dir.File("y.ser"));
  EXPECT_EQ(ErrorOf([&] { rec.GetFrame(0, img, false); }),
            "Unsupported SER ColorID, expected MONO, or (RAW) RGB, but found some weird YMC stuff that I have not yet "
            "bothered to implement 17");
}

TEST(SerReader, FrameOutsideTheFileRaisesCannotFind) {
  TTempDir dir;
  WriteSer(dir.File("r.ser"), Options(4, 4, 0, 8), {std::vector<uint16_t>(16, 1)});
  TReaderShared shared;
  TSerReader ser(shared);
  ser.Open(dir.File("r.ser"));
  TImgWord img;
  // TSerReader raises for an index out of range, where TTinyAvi returns false in the test of the
  // overpromising header.
  EXPECT_EQ(ErrorOf([&] { ser.ReadGray(1, img); }), "Cannot find SER frame 1");
  EXPECT_EQ(ErrorOf([&] { ser.ReadGray(-1, img); }), "Cannot find SER frame -1");
}

TEST(SerReader, FolderAndMissingFileDoNotOpen) {
  TTempDir dir;
  TTinyAvi rec;
  EXPECT_FALSE(rec.Open(dir.Path(), 0, kWholeRecording, true, true, false));
  EXPECT_FALSE(rec.Open(dir.File("none.ser"), 0, kWholeRecording, true, true, false));
  // The folder carries the .ser extension, so the name alone cannot lead to its being opened as a
  // recording.
  std::filesystem::create_directory(dir.File("folder.ser"));
  EXPECT_FALSE(rec.Open(dir.File("folder.ser"), 0, kWholeRecording, true, true, false));
}

TEST(SerReader, ReadBufferIsReusedByOrdinaryReadsAndLeftAloneByConcurrentOnes) {
  TTempDir dir;
  WriteSer(dir.File("r.ser"), Options(64, 48, 0, 8), {RampFrame(64, 48, 0, 255), RampFrame(64, 48, 1, 255)});
  TReaderShared shared;
  TSerReader ser(shared);
  ser.Open(dir.File("r.ser"));
  EXPECT_FALSE(ser.ConcurrentGrayShift().has_value());  // until the first read decides the factor
  TImgWord img;
  ser.ReadGray(0, img);
  // The addresses of the read buffer and of the image are kept to show that a second read of the
  // same size allocates neither anew.
  const uint8_t* buffer = shared.ReadBuffer.data();
  const uint16_t* pixels = img.Pixels.Data();
  ser.ReadGray(1, img);
  EXPECT_EQ(shared.ReadBuffer.data(), buffer);
  EXPECT_EQ(img.Pixels.Data(), pixels);
  // The buffer is larger than the frame: 68 x 52 is 3536 bytes for a frame of 64 x 48, or 3072.
  EXPECT_EQ(shared.ReadBuffer.size(), static_cast<std::size_t>(68 * 52));

  ASSERT_EQ(ser.ConcurrentGrayShift(), std::optional<int32_t>(8));
  // Filled with a marker, so that a single byte written by the concurrent read would be seen. That
  // read is given the shift of 8 decided by the ordinary reads.
  shared.ReadBuffer.assign(shared.ReadBuffer.size(), 0xEE);
  TImgWord concurrent;
  ASSERT_TRUE(ser.ReadGrayConcurrently(1, 8, concurrent));
  EXPECT_TRUE(
      std::all_of(shared.ReadBuffer.begin(), shared.ReadBuffer.end(), [](uint8_t b) { return b == 0xEE; }));
  EXPECT_TRUE(SameImage(concurrent, img));
}

// ---- concurrent gray reads ----

struct ConcurrentCase {
  const char* name;
  int colorId;
  int depth;
  int littleEndian;
  int maxValue;  // every frame holds it once, so whichever frame is read first decides alike
  int expectedShift;
};

void PrintTo(const ConcurrentCase& c, std::ostream* os) { *os << c.name; }

class SerConcurrent : public ::testing::TestWithParam<ConcurrentCase> {};

TEST_P(SerConcurrent, ThreadsReadTheFramesGetFrameReadsAndTheFirstReadDecidesTheScaling) {
  const ConcurrentCase& c = GetParam();
  TTempDir dir;
  // The recording is opened from frame 3, so index i means frame i + 3 of the file and 21 of the
  // 24 frames can be read. A reader that forgot the offset would return other pictures.
  const int w = 37, h = 11, frames = 24, start = 3;
  const int samples = c.colorId >= 100 ? 3 : 1;
  std::vector<std::vector<uint16_t>> data;
  for (int f = 0; f < frames; ++f) {
    std::vector<uint16_t> v(static_cast<std::size_t>(w) * h * samples);
    for (std::size_t i = 0; i < v.size(); ++i)
      v[i] = static_cast<uint16_t>((i * 97 + f * 13) % (c.maxValue + 1));
    // Puts the maximum into the middle pixel. Of 407 pixels that is number 203: index 203 in mono,
    // and 203 * 3 + 1 = 610 in colour, the sample that gray is taken from.
    v[v.size() / samples / 2 * samples + samples / 2] = static_cast<uint16_t>(c.maxValue);  // green in colour
    data.push_back(v);
  }
  const std::string path = dir.File("c.ser");
  WriteSer(path, Options(w, h, c.colorId, c.depth, c.littleEndian), data);
  const int count = frames - start;

  // A separate reader supplies the reference with ordinary reads, so that rec still has no factor
  // when the threads start.
  TTinyAvi expected;
  ASSERT_TRUE(expected.Open(path, start, kWholeRecording, true, true, false));
  std::vector<TImgWord> reference(count);
  for (int i = 0; i < count; ++i) ASSERT_TRUE(expected.GetFrame(i, reference[i], false));
  ASSERT_EQ(expected.GetScalingShift(), c.expectedShift);

  TTinyAvi rec;  // freshly opened: no factor decided until the threads' first read
  ASSERT_TRUE(rec.Open(path, start, kWholeRecording, true, true, false));
  const std::vector<TThreadReads> reads = ReadFromThreads(rec, count, 4);
  EXPECT_EQ(rec.GetScalingShift(), c.expectedShift);
  for (std::size_t t = 0; t < reads.size(); ++t) {
    EXPECT_EQ(reads[t].Error, "") << "thread " << t;
    for (int i = 0; i < count; ++i)
      EXPECT_TRUE(SameImage(reads[t].Frames[i], reference[i])) << "thread " << t << " frame " << i;
  }
  TImgWord img;
  // Indexes run from 0 to count - 1; outside them the concurrent read returns false and raises
  // nothing.
  EXPECT_FALSE(rec.GetFrameConcurrently(count, img));
  EXPECT_FALSE(rec.GetFrameConcurrently(-1, img));
  // Only mono 8-bit files hand out their stored samples, and those widen to the frame.
  const auto storedBytesGive = [&rec](int frame, const TImgWord& wanted) {
    std::vector<uint8_t> buffer;
    TByteFrame stored;
    if (!rec.GetFrameBytesConcurrently(frame, buffer, stored)) return false;
    TImgWord widened;
    // The stored bytes are unscaled; they match the wanted image only after widening with the
    // frame's shift.
    WidenStoredFrame(stored, widened);
    EXPECT_TRUE(SameImage(widened, wanted)) << "frame " << frame;
    // Bands of rows read alone hold those rows, clipped to the frame; a band of no rows reads nothing.
    const int h = wanted.Height;
    // With 11 rows, the band from 9 with 5 rows holds rows 9 and 10, the one from -3 with 4 rows
    // holds row 0, and the one from 11 holds none.
    for (const auto& [first, rows] : {std::pair{0, 1}, std::pair{2, 3}, std::pair{h - 2, 5}, std::pair{-3, 4},
                                      std::pair{h, 2}, std::pair{1, 0}}) {
      // Three sevens go in as a marker, so a band of no rows can be shown to leave the caller's
      // buffer as it was.
      std::vector<uint8_t> band(3, 7);
      TByteFrame part;
      EXPECT_TRUE(rec.GetFrameRowsConcurrently(frame, first, rows, band, part));
      EXPECT_EQ(part.Width, stored.Width);
      EXPECT_EQ(part.Height, stored.Height);
      EXPECT_EQ(part.Shift, stored.Shift);
      // The first row is reported after clipping: -3 becomes 0, while 11 stays 11, just past the
      // last row.
      EXPECT_EQ(part.FirstRow, std::clamp(first, 0, h));
      if (rows == 0) {
        EXPECT_EQ(band, std::vector<uint8_t>(3, 7));
      }
      // Rows are addressed by their number in the frame, not in the band, so the same y serves
      // both the part and the whole frame.
      for (int y = std::max(first, 0); y < std::min(first + rows, h); ++y) {
        EXPECT_TRUE(std::equal(part.Row(y), part.Row(y) + part.Width, stored.Row(y)))
            << "frame " << frame << ", row " << y << " of the band from " << first;
      }
    }
    return true;
  };
  const bool storesBytes = c.depth == 8 && samples == 1;
  for (int i = 0; i < count; ++i) EXPECT_EQ(storedBytesGive(i, reference[i]), storesBytes) << "frame " << i;

  // A factor set by hand later (as the frame view does between runs) is taken up as well.
  expected.SetSerScaleFactor(2);
  rec.SetSerScaleFactor(2);
  // The old reference was made with the automatic factor, so frame 5 is read again with factor 2,
  // a shift of 1, before the comparison.
  ASSERT_TRUE(expected.GetFrame(5, reference[5], false));
  ASSERT_TRUE(rec.GetFrameConcurrently(5, img));
  EXPECT_TRUE(SameImage(img, reference[5]));
  EXPECT_EQ(rec.GetScalingShift(), expected.GetScalingShift());
  EXPECT_EQ(storedBytesGive(5, reference[5]), storesBytes);
}

// The maximum equals the largest value of each depth, which fixes the shift: 255 gives 8, 4095
// gives 4 and 65535 gives 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SerConcurrent,
    ::testing::Values(ConcurrentCase{"EightBitMono", 0, 8, 0, 255, 8},
                      ConcurrentCase{"TwelveBitBayer", 8, 12, 0, 4095, 4},
                      ConcurrentCase{"TwelveBitMostSignificantByteFirst", 0, 12, 1, 4095, 4},
                      ConcurrentCase{"SixteenBitMostSignificantByteFirst", 0, 16, 1, 65535, 0},
                      ConcurrentCase{"EightBitBgrTakesGreen", 101, 8, 0, 255, 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerReader, ConcurrentReadsRaiseTheOrdinaryReadsErrors) {
  TTempDir dir;
  WriteSer(dir.File("d.ser"), Options(4, 4, 0, 17),
           {std::vector<uint16_t>(16, 1), std::vector<uint16_t>(16, 1)});
  struct {
    const char* file;
    int frame;
    const char* message;
  } const files[] = {{"t.ser", 3, "SER frame 3 lies beyond the end of the file"},
                     {"d.ser", 1, "Unsupported SER PixelDepth: 17"}};
  for (const auto& f : files) {
    for (const int manualFactor : {0, 1}) {  // undecided: the locked read; set by hand: the concurrent one
      TTinyAvi rec;
      rec.SetSerScaleFactor(manualFactor);
      // t.ser is cut after it was opened: frame 3 is counted but no longer there.
      const bool cut = std::string(f.file) == "t.ser";
      // Written again in each round, because the previous round left the file cut; it must be
      // whole when it is opened for all four frames to be counted.
      if (cut) WriteSer(dir.File(f.file), Options(8, 8, 0, 8), std::vector<std::vector<uint16_t>>(4, RampFrame(8, 8, 0, 255)));
      OpenOrFail(rec, dir.File(f.file));
      // Two of the four frames remain, so frame 3 lies wholly beyond the end.
      if (cut) std::filesystem::resize_file(dir.File(f.file), kSerHeaderSize + 2 * 64);
      TImgWord img;
      const std::string concurrent = ErrorOf([&] { rec.GetFrameConcurrently(f.frame, img); });
      EXPECT_NE(concurrent.find(f.message), std::string::npos) << concurrent;
      // Both ways of reading must give the same text, so a caller can switch between them without
      // new error handling.
      EXPECT_EQ(concurrent, ErrorOf([&] { rec.GetFrame(f.frame, img, false); }))
          << f.file << " factor " << manualFactor;
      // The stored samples of the cut 8-bit file fail the same way once the factor is decided.
      std::vector<uint8_t> buffer;
      TByteFrame stored;
      const std::string bytes = ErrorOf([&] { rec.GetFrameBytesConcurrently(f.frame, buffer, stored); });
      // With no factor decided, or for the 17-bit file, the call declines without raising and the
      // text is empty. Only the cut file with a factor set by hand gets as far as the missing
      // data.
      EXPECT_EQ(bytes, cut && manualFactor != 0 ? concurrent : "") << f.file << " factor " << manualFactor;
      // And so do a band of its rows, and the question whether it can be read so.
      EXPECT_EQ(ErrorOf([&] { rec.GetFrameRowsConcurrently(f.frame, 2, 3, buffer, stored); }), bytes);
      // Asking for no rows reads no samples, yet it must still raise for a frame that is no longer
      // there.
      EXPECT_EQ(ErrorOf([&] { rec.GetFrameRowsConcurrently(f.frame, 0, 0, buffer, stored); }), bytes);
    }
  }
}

TEST(SerWriter, AWriteOntoAFullDiskRaisesTheSystemsReason) {
  // Linux provides this device, on which writes fail for lack of space; elsewhere the test is
  // skipped.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  TSerWriter writer;
  writer.Create("/dev/full", Options(64, 64, 0, 8));
  const std::vector<uint16_t> frame(64 * 64, 7);
  // An error raised by AddFrame would end the test here, so the failure is expected to come from
  // Finish, the call that has to be checked before a file is taken as written.
  for (int f = 0; f < 4; ++f) writer.AddFrame(frame.data());
  EXPECT_EQ(ErrorOf([&] { writer.Finish(); }), "Error writing /dev/full: No space left on device");
}

}  // namespace
