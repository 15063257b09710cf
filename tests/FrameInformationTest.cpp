// SPDX-License-Identifier: GPL-3.0-or-later
// Frame records: creation, the crop bracket under each buffering mode, and releasing buffers.
#include "analysis/FrameInformation.h"

#include <gtest/gtest.h>

#include <functional>

#include "MemoryTestSource.h"

namespace {

// A stand-in per-frame analysis that builds a crop (or fails to) and counts its calls.
class TCountingBuilder final : public TCropBuilder {
 public:
  explicit TCountingBuilder(TFrames& frames) : frames_(frames) {}
  bool BuildCrop(int32_t frame, const TCropRequest&) const override {
    ++Builds;
    if (Fails) return false;
    TFrameInformation& record = frames_.FrameInformation[static_cast<std::size_t>(frame)];
    SetImgWordSize(record.Img, frames_.OutputWidth, frames_.OutputHeight, true);
    if (Content) {
      for (int32_t y = 0; y < record.Img.Height; ++y) {
        for (int32_t x = 0; x < record.Img.Width; ++x) record.Img.Pixels[y][x] = Content(x, y);
      }
    }
    SetImgWordSize(record.Binned, 4, 2, true);
    record.CropWidth = frames_.OutputWidth;
    record.CropHeight = frames_.OutputHeight;
    record.CropOffX = frames_.CropOffsetX;
    record.CropOffY = frames_.CropOffsetY;
    return true;
  }
  mutable int Builds = 0;
  bool Fails = false;
  std::function<uint16_t(int32_t x, int32_t y)> Content;  // of the crops built; all 0 when empty

 private:
  TFrames& frames_;
};

struct TFramesFixture {
  TFrames frames;
  TCountingBuilder builder{frames};
  int& builds = builder.Builds;
  explicit TFramesFixture(int32_t count, int32_t bufferingMode) {
    frames.FrameCount = count;
    frames.OutputWidth = 16;
    frames.OutputHeight = 8;
    frames.BufferingMode = bufferingMode;
    InitFrameRecords(frames, true);
  }
  TFrameInformation& Record(int32_t frame) { return frames.FrameInformation[static_cast<std::size_t>(frame)]; }
};

TEST(FrameRecords, ARecordingOfNFramesHasNPlusOneRecordsWithTheReferenceLast) {
  TFrames frames;
  frames.FrameCount = 4;
  InitFrameRecords(frames, true);
  ASSERT_EQ(frames.FrameInformation.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(frames.FrameInformation[static_cast<std::size_t>(i)].Quality, -1);
  EXPECT_EQ(frames.FrameInformation[4].Quality, 0);

  // An analyse-only run on a kept analysis resets only the qualities.
  frames.FrameInformation[1].Quality = 7;
  frames.FrameInformation[1].CentreMeasured = true;
  frames.FrameInformation[1].CropWidth = 16;
  InitFrameRecords(frames, false);
  EXPECT_EQ(frames.FrameInformation[1].Quality, -1);
  EXPECT_TRUE(frames.FrameInformation[1].CentreMeasured);
  EXPECT_EQ(frames.FrameInformation[1].CropWidth, 16);

  // Records of another recording are never taken as kept.
  frames.FrameCount = 6;
  InitFrameRecords(frames, false);
  ASSERT_EQ(frames.FrameInformation.size(), 7u);
  EXPECT_EQ(frames.FrameInformation[1].CropWidth, 0);
}

TEST(FrameCrop, BufferingModeDecidesWhetherTheNextUseRebuildsTheCrop) {
  struct TCase {
    int32_t mode;
    double availableMegabytes;
    int expectedBuilds;
    bool expectedLowMemory;
  } cases[] = {
      {0, 4000, 2, false},
      {1, 4000, 1, false},  // kept from the first use to the second
      {1, 100, 2, true},    // under 150 MB: low memory, dropped
      {2, 4000, 2, false},
  };
  for (const TCase& c : cases) {
    TFixedMemory memory(100, c.availableMegabytes);
    TFramesFixture f(3, c.mode);
    for (int use = 0; use < 2; ++use) {
      ASSERT_TRUE(EnsureFrameCrop(f.frames, f.builder, 1));
      EXPECT_EQ(f.Record(1).CropInUse, 1);
      ReleaseFrameCrop(f.frames, 1);
      EXPECT_EQ(f.Record(1).CropInUse, 0);
    }
    EXPECT_EQ(f.builds, c.expectedBuilds) << "mode " << c.mode;
    EXPECT_EQ(f.frames.LowMemory, c.expectedLowMemory) << "mode " << c.mode;
    // Mode 2 also drops the analysis data; mode 1 with room keeps it.
    EXPECT_EQ(f.Record(1).Binned.Pixels.Empty(), c.mode == 2) << "mode " << c.mode;
  }
}

TEST(FrameCrop, ChangingTheCropOffsetRebuildsEvenWhenBuffering) {
  TFixedMemory memory(100, 4000);
  TFramesFixture f(2, 1);
  ASSERT_TRUE(EnsureFrameCrop(f.frames, f.builder, 0));
  ReleaseFrameCrop(f.frames, 0);
  f.frames.CropOffsetX = 8;
  ASSERT_TRUE(EnsureFrameCrop(f.frames, f.builder, 0));
  EXPECT_EQ(f.builds, 2);
  EXPECT_EQ(f.Record(0).CropOffX, 8);
  ReleaseFrameCrop(f.frames, 0, {.Force = true});  // force drops it even in mode 1
  EXPECT_EQ(f.Record(0).CropWidth, 0);
  EXPECT_TRUE(f.Record(0).Img.Pixels.Empty());
}

// A kept crop of an 8-bit frame, (v << 8) + 1 inside the frame's rectangle and 0 outside it, waits a
// byte a pixel and comes back the same; any other crop is kept as it is.
TEST(FrameCrop, AKeptCropOfAnEightBitFrameWaitsAByteAPixel) {
  const auto inside = [](int32_t x, int32_t y) { return x >= 3 && x < 14 && y >= 2 && y < 8; };
  const auto eightBit = [&](int32_t x, int32_t y) { return inside(x, y) ? uint16_t(((x * 37 + y * 11) % 256 << 8) + 1) : uint16_t(0); };
  const struct {
    const char* Name;
    std::function<uint16_t(int32_t, int32_t)> Content;
    bool Packs;
    std::size_t PackedSize;
  } cases[] = {
      {"8-bit samples, the frame's rectangle", eightBit, true, 11 * 6},
      {"all outside the frame", [](int32_t, int32_t) { return uint16_t(0); }, true, 0},
      {"16-bit samples", [&](int32_t x, int32_t y) { return uint16_t(eightBit(x, y) + (inside(x, y) ? 2 : 0)); }, false, 0},
      {"a dark pixel inside", [&](int32_t x, int32_t y) { return x == 5 && y == 4 ? uint16_t(0) : eightBit(x, y); }, false, 0},
      {"a frame pixel beyond the rectangle", [&](int32_t x, int32_t y) { return x == 1 && y == 6 ? uint16_t(257) : eightBit(x, y); }, false, 0},
  };
  TFixedMemory memory(100, 4000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFramesFixture f(1, 1);
    f.builder.Content = c.Content;
    ASSERT_TRUE(EnsureFrameCrop(f.frames, f.builder, 0));
    const TImgWord cut = f.Record(0).Img;
    ReleaseFrameCrop(f.frames, 0);
    EXPECT_EQ(f.Record(0).Packed.Empty(), !c.Packs);
    EXPECT_EQ(f.Record(0).Packed.Samples.Size(), c.PackedSize);
    EXPECT_EQ(f.Record(0).Img.Pixels.Empty(), c.Packs);
    ASSERT_TRUE(EnsureFrameCrop(f.frames, f.builder, 0));
    EXPECT_EQ(f.builds, 1);  // made from what was kept, not cut again
    const TImgWord& back = f.Record(0).Img;
    ASSERT_EQ(back.Width, cut.Width);
    ASSERT_EQ(back.Height, cut.Height);
    EXPECT_TRUE(std::equal(cut.Pixels.Data(), cut.Pixels.Data() + cut.Pixels.Size(), back.Pixels.Data()));
    // A crop cut again (another offset) replaces what was kept.
    ReleaseFrameCrop(f.frames, 0);
    f.frames.CropOffsetX = 8;
    f.builder.Content = [](int32_t, int32_t) { return uint16_t(3); };
    ASSERT_TRUE(EnsureFrameCrop(f.frames, f.builder, 0));
    EXPECT_TRUE(f.Record(0).Packed.Empty());
    EXPECT_EQ(f.Record(0).Img.Pixels[0][0], 3);
  }
}

TEST(FrameCrop, FailsOutsideTheRecordingAndWhenTheCropCannotBeBuilt) {
  TFixedMemory memory(100, 4000);
  TFramesFixture f(2, 1);
  EXPECT_FALSE(EnsureFrameCrop(f.frames, f.builder, 2));  // the reference entry is no frame
  EXPECT_FALSE(EnsureFrameCrop(f.frames, f.builder, -1));
  f.builder.Fails = true;
  EXPECT_FALSE(EnsureFrameCrop(f.frames, f.builder, 0));
  EXPECT_EQ(f.Record(0).CropInUse, 0);
  ReleaseFrameCrop(f.frames, 5);  // ignored
}

TEST(FrameBuffers, ReleaseOnlyWhenLowOnceAndNeverACropInUseOrTheKeptFrame) {
  TFixedMemory memory(100, 4000);
  TFramesFixture f(4, 1);
  for (int32_t frame = 0; frame < 4; ++frame) {
    ASSERT_TRUE(EnsureFrameCrop(f.frames, f.builder, frame));
    if (frame != 2) ReleaseFrameCrop(f.frames, frame);  // frame 2 stays in use
  }
  ReleaseFrameBuffers(f.frames);
  EXPECT_EQ(f.Record(0).CropWidth, 16);  // memory is fine: nothing happens
  EXPECT_FALSE(f.frames.BuffersReleased);

  f.frames.LowMemory = true;
  ReleaseFrameBuffers(f.frames, {.KeepFrame = 3});
  EXPECT_TRUE(f.frames.BuffersReleased);
  EXPECT_EQ(f.Record(0).CropWidth, 0);
  EXPECT_TRUE(f.Record(0).Img.Pixels.Empty());
  EXPECT_EQ(f.Record(1).CropWidth, 0);
  EXPECT_EQ(f.Record(2).CropWidth, 16);  // in use
  EXPECT_EQ(f.Record(3).CropWidth, 16);  // kept
  EXPECT_FALSE(f.Record(0).Binned.Pixels.Empty());

  ASSERT_TRUE(EnsureFrameCrop(f.frames, f.builder, 0));
  ReleaseFrameCrop(f.frames, 0);
  f.frames.LowMemory = false;  // next ReleaseFrameCrop must not drop it, and the buffers were released once
  ReleaseFrameBuffers(f.frames);
  ReleaseFrameBuffers(f.frames, {.Force = true, .AlsoAnalysisData = true});
  EXPECT_EQ(f.Record(3).CropWidth, 0);
  EXPECT_TRUE(f.Record(3).Binned.Pixels.Empty());
}

TEST(FrameRecords, FreeFrameWorkArraysForgetsCropsAndCentres) {
  TFixedMemory memory(100, 4000);
  TFramesFixture f(2, 1);
  ASSERT_TRUE(EnsureFrameCrop(f.frames, f.builder, 0));
  f.Record(0).CentreMeasured = true;
  FreeFrameWorkArrays(f.frames);
  EXPECT_FALSE(f.Record(0).CentreMeasured);
  EXPECT_EQ(f.Record(0).CropWidth, 0);
  EXPECT_TRUE(f.Record(0).Img.Pixels.Empty());
  EXPECT_TRUE(f.Record(0).Binned.Pixels.Empty());
}

}  // namespace
