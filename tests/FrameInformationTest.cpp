// SPDX-License-Identifier: GPL-3.0-or-later
// Frame records: creation, the crop bracket under each buffering mode, and releasing buffers.
#include "analysis/FrameInformation.h"

#include <gtest/gtest.h>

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
    SetImgWordSize(record.Binned, 4, 2, true);
    record.CropWidth = frames_.OutputWidth;
    record.CropHeight = frames_.OutputHeight;
    record.CropOffX = frames_.CropOffsetX;
    record.CropOffY = frames_.CropOffsetY;
    return true;
  }
  mutable int Builds = 0;
  bool Fails = false;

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
