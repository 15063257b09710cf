// SPDX-License-Identifier: GPL-3.0-or-later
// The recording container: queue, range clamping, splitting, one-frame cache, colour mode and
// concurrent reads.
#include "input/TinyAvi.h"

#include <gtest/gtest.h>

#include "ConcurrentReads.h"
#include "CountingReader.h"
#include "TestAviFiles.h"
#include "TestFiles.h"

namespace {

// Which of a colour and a gray read of a frame comes first depends on the jobs' timing, so the gray
// frame must be the same either way: the green plane serves only where it is the reader's gray (an
// RGB SER); an AVI's gray is a weighted sum of the colours and is read again.
TEST(TinyAviCache, AGrayReadAfterAColourReadGivesWhatAGrayReadGives) {
  for (const bool grayIsGreen : {false, true}) {
    SCOPED_TRACE(grayIsGreen ? "gray is the green plane" : "gray of its own");
    TOpenedFake f(10, 3, 0, kWholeRecording, -1, grayIsGreen);
    TImgWordRGB rgb;
    TImgWord fresh, afterColour;
    // The reference is read without the cache and before the counter is cleared, so the count
    // below covers just the colour read and the gray read after it.
    ASSERT_TRUE(f.rec.GetFrame(4, fresh, false));
    f.decodes = 0;
    ASSERT_TRUE(f.rec.GetFrameRGB(4, rgb, true));
    ASSERT_TRUE(f.rec.GetFrame(4, afterColour, true));
    EXPECT_EQ(afterColour.Pixels[1][3], fresh.Pixels[1][3]);
    EXPECT_EQ(f.decodes, grayIsGreen ? 1 : 2);
  }
}

// A cached gray frame holds no colours, so it cannot serve the colour read: the gray read is
// decode 1, the colour read decode 2. The repeated colour read comes from the cache and leaves the
// count at 2.
TEST(TinyAviCache, GrayReadThenColourReadDecodesAgain) {
  TOpenedFake f(10, 3);
  TImgWordRGB rgb;
  TImgWord gray;
  ASSERT_TRUE(f.rec.GetFrame(4, gray, true));
  ASSERT_TRUE(f.rec.GetFrameRGB(4, rgb, true));
  EXPECT_EQ(f.decodes, 2);
  ASSERT_TRUE(f.rec.GetFrameRGB(4, rgb, true));
  EXPECT_EQ(f.decodes, 2);
  // This reader's gray is no plane of its colour frame: the gray read decodes again.
  ASSERT_TRUE(f.rec.GetFrame(4, gray, true));
  EXPECT_EQ(f.decodes, 3);
}

// Traced by the count: frame 2 makes it 1, frame 3 makes it 2, frame 3 without the cache 3, and
// the last read of frame 3 is served from the cache and leaves it at 3.
TEST(TinyAviCache, OnlyTheSameFrameAndOnlyWithUseCache) {
  TOpenedFake f(10, 3);
  TImgWord gray;
  f.rec.GetFrame(2, gray, true);
  f.rec.GetFrame(3, gray, true);
  // The first pixel of frame n is (n + 1) × 1000, so 4000 is frame 3; a stale frame 2 would give
  // 3000.
  EXPECT_EQ(gray.Pixels[0][0], 4000);
  f.rec.GetFrame(3, gray, false);
  EXPECT_EQ(f.decodes, 3);
  f.rec.GetFrame(3, gray, true);
  EXPECT_EQ(f.decodes, 3);
}

TEST(TinyAviCache, SerFramesAreNeverCached) {
  TTempDir dir;
  TSerWriteOptions o;
  o.Width = 4;
  o.Height = 4;
  WriteSer(dir.File("a.ser"), o, {std::vector<uint16_t>(16, 10)});
  TTinyAvi rec;
  // With a factor of 1 the pixels equal the stored samples, as the 10 and the 99 expected below
  // need.
  rec.SetSerScaleFactor(1);
  ASSERT_TRUE(rec.Open(dir.File("a.ser"), 0, kWholeRecording, true, true, false));
  TImgWord img;
  ASSERT_TRUE(rec.GetFrame(0, img, true));
  EXPECT_EQ(img.Pixels[0][0], 10);
  // Rewrite the frame behind the reader's back: a cached copy would still say 10.
  std::string bytes = ReadBytes(dir.File("a.ser"));
  bytes[kSerHeaderSize] = 99;
  WriteBytes(dir.File("a.ser"), bytes);
  ASSERT_TRUE(rec.GetFrame(0, img, true));
  EXPECT_EQ(img.Pixels[0][0], 99);
}

struct RangeCase {
  const char* name;
  // The end is exclusive: 10 to 20 gives ten frames.
  int start, end;
  int frameCount;  // GetFrameCount afterwards
  int firstValue;  // value of frame index 0 (frame start + 1) × 1000, or -1 when none
};

// gtest prints the case by its name rather than as a dump of its bytes.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class TinyAviRange : public ::testing::TestWithParam<RangeCase> {};

// The recording has 100 frames and the wanted range is cut to them. Frame indexes count from the
// range's start, not the file's: with start 30, index 0 is file frame 30, whose value is 31000.
TEST_P(TinyAviRange, ClampsTheRangeToTheFile) {
  const RangeCase& c = GetParam();
  TOpenedFake f(100, 1, c.start, c.end);
  EXPECT_EQ(f.rec.GetFrameCount(), c.frameCount);
  TImgWord img;
  if (c.firstValue < 0) {
    EXPECT_FALSE(f.rec.GetFrame(0, img, false));
  } else {
    ASSERT_TRUE(f.rec.GetFrame(0, img, false));
    EXPECT_EQ(img.Pixels[0][0], c.firstValue);
  }
  // The first index past the range fails even where the file goes on: in the Inside case index 10
  // would be file frame 20, which exists.
  EXPECT_FALSE(f.rec.GetFrame(c.frameCount, img, false));
  EXPECT_FALSE(f.rec.GetFrame(-1, img, false));
}

// A start of 100 is already past the last frame, 99, so that range is empty. A negative start
// becomes 0 before the length is taken: -5 to 3 gives 3 frames, not 8.
INSTANTIATE_TEST_SUITE_P(Cases, TinyAviRange,
                         ::testing::Values(RangeCase{"Whole", 0, kWholeRecording, 100, 1000},
                                           RangeCase{"EndBeyondFile", 30, 500, 70, 31000},
                                           RangeCase{"StartBeyondFile", 150, 500, 0, -1},
                                           RangeCase{"LimitFrames100To199", 100, 199, 0, -1},
                                           RangeCase{"Inside", 10, 20, 10, 11000},
                                           RangeCase{"NegativeStartMeansFirstFrame", -5, 3, 3, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SplitCase {
  const char* name;
  int minFrame, maxFrame, framesPerPart, interval;
  std::vector<std::pair<int, int>> parts;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class TinyAviSplit : public ::testing::TestWithParam<SplitCase> {};

// SplitRecording cuts the open recording between minFrame and maxFrame into parts whose starts lie
// interval frames apart and appends them to the queue. It returns the index of the first part, or
// -1 when it queued none.
TEST_P(TinyAviSplit, QueuesPartsOfTheCurrentRecording) {
  const SplitCase& c = GetParam();
  TOpenedFake f(100, 1);
  // The whole recording takes queue entry 0, which is why the parts are looked up from 1 on.
  f.rec.AddMovie(f.dir.File("fake.avi"), 0, kWholeRecording);
  const int first = f.rec.SplitRecording(c.minFrame, c.maxFrame, c.framesPerPart, c.interval);
  ASSERT_EQ(f.rec.GetRecordingCount(), 1 + static_cast<int>(c.parts.size()));
  EXPECT_EQ(first, c.parts.empty() ? -1 : 1);
  for (std::size_t i = 0; i < c.parts.size(); ++i) {
    EXPECT_EQ(f.rec.GetRecordingStart(1 + i), c.parts[i].first) << "part " << i;
    EXPECT_EQ(f.rec.GetRecordingEnd(1 + i), c.parts[i].second) << "part " << i;
    EXPECT_EQ(f.rec.GetRecordingName(1 + i), f.dir.File("fake.avi"));
  }
}

// The parts overlap, as a new one starts after 5 frames but lasts 20. From start 85 on the end is
// cut to 100, so the last part, 95 to 100, has just 5 frames.
std::vector<std::pair<int, int>> EveryFive() {
  std::vector<std::pair<int, int>> parts;
  for (int s = 0; s < 100; s += 5) parts.emplace_back(s, std::min(s + 20, 100));
  return parts;
}

// With interval 30 the start at 90 leaves 10 frames, fewer than half of 30, so no part is queued
// there; with interval 5 the 5 frames left at 95 are enough. A maxFrame of 99999 is cut to the
// file's 100 frames. An interval of 0 would never move the start forward, so it has to queue
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, TinyAviSplit,
    ::testing::Values(SplitCase{"EveryFiveFramesParts20", 0, 99999, 20, 5, EveryFive()},
                      SplitCase{"Interval30", 0, 99999, 20, 30, {{0, 20}, {30, 50}, {60, 80}}},
                      SplitCase{"PartShorterThanHalfTheIntervalStops", 0, 99999, 2, 10, {}},
                      SplitCase{"WindowInside", 10, 40, 10, 10, {{10, 20}, {20, 30}, {30, 40}}},
                      SplitCase{"ZeroIntervalQueuesNothing", 0, 99999, 10, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The paths are queued without a recording being opened, and AddMovie answers with the new entry's
// index. Lookups outside the queue do not throw: numbers come back as -1, the name as an empty
// text.
TEST(TinyAviQueue, OutOfRangeIndexesAnswerEmptyOrMinusOne) {
  TTinyAvi rec;
  EXPECT_EQ(rec.AddMovie("/a.ser", 0, kWholeRecording), 0);
  EXPECT_EQ(rec.AddMovie("/b.ser", 5, 10), 1);
  EXPECT_EQ(rec.GetRecordingCount(), 2);
  EXPECT_EQ(rec.GetRecordingName(1), "/b.ser");
  EXPECT_EQ(rec.GetRecordingStart(1), 5);
  EXPECT_EQ(rec.GetRecordingStart(2), -1);
  EXPECT_EQ(rec.GetRecordingEnd(-1), -1);
  EXPECT_EQ(rec.GetRecordingName(7), "");
  rec.ClearMovies();
  EXPECT_EQ(rec.GetRecordingCount(), 0);
}

// A one-plane recording refuses RGB and keeps its mode, but takes a Bayer pattern, since a single
// plane can hold the mosaic. Asking for auto-detect changes neither the mode in use nor the
// detected one.
TEST(TinyAviColour, SetColorModeRules) {
  TOpenedFake mono(5, 1);
  mono.rec.SetColorMode(kColorRGB);
  EXPECT_EQ(mono.rec.GetColorMode(), kColorMono);
  mono.rec.SetColorMode(kColorRGGB);
  EXPECT_EQ(mono.rec.GetColorMode(), kColorRGGB);
  const int detected = mono.rec.GetDetectedColorMode();
  mono.rec.SetColorMode(kColorAutoDetect);
  EXPECT_EQ(mono.rec.GetColorMode(), kColorRGGB);
  EXPECT_EQ(mono.rec.GetDetectedColorMode(), detected);
  TOpenedFake colour(5, 3);
  colour.rec.SetColorMode(kColorRGB);
  EXPECT_EQ(colour.rec.GetColorMode(), kColorRGB);
}

TEST(TinyAviColour, OpenRunsTheColourTestOnFrameZero) {
  // The fake's planes differ strongly, so frame 0 counts as RGB colour.
  TOpenedFake f(5, 3);
  EXPECT_EQ(f.rec.GetDetectedColorMode(), kColorRGB);
  EXPECT_GT(f.rec.GetColourfulness(), 0.002);
}

TEST(TinyAviOpen, CloseForgetsTheRecordingButKeepsTheQueueAndScaling) {
  TOpenedFake f(5, 1);
  f.rec.AddMovie("/x.ser", 0, 10);
  f.rec.SetScalingShift(3);
  f.rec.Close();
  EXPECT_FALSE(f.rec.IsOpen());
  EXPECT_EQ(f.rec.GetFrameCount(), 0);
  EXPECT_EQ(f.rec.GetRecordingCount(), 1);
  EXPECT_EQ(f.rec.GetScalingShift(), 3);
  TImgWord img;
  EXPECT_FALSE(f.rec.GetFrame(0, img, true));
}

// The factor is 2 to the power of the shift: -2 gives 0.25 and 4 gives 16. A negative shift leaves
// the manual SER factor at 0. Setting a shift ends the automatic mode; the reset brings it back
// with a scaling still pending.
TEST(TinyAviScaling, SetScalingShiftAndReset) {
  TTinyAvi rec;
  rec.SetScalingShift(-2);
  EXPECT_FLOAT_EQ(rec.Scaling().Factor, 0.25f);
  EXPECT_EQ(rec.Scaling().SerManualFactor, 0);
  EXPECT_FALSE(rec.Scaling().AutoMode);
  rec.SetScalingShift(4);
  EXPECT_EQ(rec.Scaling().SerManualFactor, 16);
  rec.ResetScaling();
  EXPECT_EQ(rec.GetScalingShift(), 0);
  EXPECT_EQ(rec.Scaling().SerManualFactor, 0);
  EXPECT_TRUE(rec.Scaling().AutoMode);
  EXPECT_TRUE(rec.Scaling().AutoScalePending);
}

TEST(TinyAviOpen, OtherFormatsAreRefusedCleanly) {
  TTempDir dir;
  WriteBytes(dir.File("clip.avi"), std::string(500, '\0'));
  WriteBytes(dir.File("clip.mp4"), "garbage");
  TTinyAvi rec;
  EXPECT_FALSE(rec.Open(dir.File("clip.avi"), 0, kWholeRecording, true, true, false));
  EXPECT_FALSE(rec.Open(dir.File("clip.mp4"), 0, kWholeRecording, true, true, false));
  EXPECT_FALSE(rec.Open(dir.File("clip.avi"), 0, kWholeRecording, true, true, true));
  EXPECT_EQ(rec.GetFrameCount(), 0);
}

TEST(TinyAviConcurrentReads, ReadersWithoutTheCapabilityServeThreadsUnderTheLock) {
  TTempDir dir;
  TAviFixture fixture;
  fixture.Handler = fixture.Compression = "Y800";
  fixture.Width = 16;
  fixture.Height = 8;
  std::vector<std::string> frames;
  for (int f = 0; f < 9; ++f) {
    std::string bytes(16 * 8, '\0');
    // Byte i of frame f is (7i + 29f) mod 256, so any two of the nine frames differ in every byte
    // and a mixed-up frame cannot pass for the right one.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + f * 29);
    frames.push_back(bytes);
  }
  WriteAvi(dir.File("g.avi"), fixture, frames);
  TTinyAvi rec;
  ASSERT_TRUE(rec.Open(dir.File("g.avi"), 2, kWholeRecording, true, false, false));
  ASSERT_EQ(rec.GetKind(), TRecordingKind::OwnAvi);
  const std::vector<TThreadReads> reads = ReadFromThreads(rec, 7, 3);
  for (int i = 0; i < 7; ++i) {
    TImgWord expected;
    ASSERT_TRUE(rec.GetFrame(i, expected, false));
    // Stored byte 1 times 256: for i = 0 it is 7 + 58 = 65, so 16640.
    EXPECT_EQ(expected.Pixels[0][1], static_cast<uint8_t>(7 + (i + 2) * 29) * 256);  // the range starts at 2
    for (std::size_t t = 0; t < reads.size(); ++t) {
      EXPECT_EQ(reads[t].Error, "");
      EXPECT_TRUE(SameImage(reads[t].Frames[i], expected)) << "thread " << t << " frame " << i;
    }
  }
  TImgWord img;
  EXPECT_FALSE(rec.GetFrameConcurrently(7, img));
}

}  // namespace
