// SPDX-License-Identifier: GPL-3.0-or-later
// The frame cache: slots are found, filled once, calibrated once, released and reused.
#include "input/ImgBuffer.h"

#include <gtest/gtest.h>

#include "CountingReader.h"

namespace {

TEST(ImgBuffer, AFrameIsReadAndCalibratedOnceWhileItHoldsItsSlot) {
  TOpenedFake f(30, 3);
  int calibrations = 0;
  TImgBuffer cache(f.rec, [&](TImgWordRGB& img) {
    ++calibrations;
    img.R.Pixels[0][0] = 1;  // marks the slot's copy as calibrated
  });
  const int32_t slot = cache.AcquireFrame(7);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(cache.AcquireFrame(3), slot + 1);  // the first free slot
  EXPECT_EQ(cache.AcquireFrame(7), slot);
  EXPECT_EQ(cache.FindFrame(7), slot);
  EXPECT_EQ(f.decodes, 2);
  EXPECT_EQ(calibrations, 2);
  const TImgWordRGB& img = cache.Slot(slot);
  EXPECT_EQ(img.Width, 4);
  EXPECT_EQ(img.R.Pixels[0][0], 1);
  EXPECT_EQ(img.G.Pixels[1][3], 9000);  // G of frame 7
  EXPECT_TRUE(cache.ReadError(slot).empty());

  // Released, the frame is read and calibrated again into the lowest free slot.
  cache.ReleaseSlot(slot);
  EXPECT_EQ(cache.FindFrame(7), -1);
  EXPECT_EQ(cache.AcquireFrame(12), slot);
  EXPECT_EQ(cache.AcquireFrame(7), slot + 2);
  EXPECT_EQ(calibrations, 4);
  EXPECT_EQ(cache.Slot(slot).G.Pixels[0][0], 14000);
}

TEST(ImgBuffer, AFullCacheRefusesUntilASlotIsReleased) {
  TOpenedFake f(40, 3);
  TImgBuffer cache(f.rec);
  for (int32_t frame = 0; frame < TImgBuffer::kSlotCount; ++frame) ASSERT_EQ(cache.AcquireFrame(frame), frame);
  EXPECT_EQ(cache.AcquireFrame(25), -1);
  EXPECT_EQ(cache.AcquireFrame(4), 4);  // a cached frame is still served
  cache.ReleaseSlot(11);
  EXPECT_EQ(cache.AcquireFrame(25), 11);
  EXPECT_EQ(cache.Slot(11).R.Pixels[0][0], 26000);
  // Releasing a free slot, or one twice, changes nothing.
  cache.ReleaseSlot(11);
  cache.ReleaseSlot(11);
  EXPECT_EQ(cache.AcquireFrame(26), 11);
  EXPECT_EQ(cache.AcquireFrame(27), -1);
}

TEST(ImgBuffer, AFrameThatCannotBeReadHoldsItsSlotWithTheReason) {
  TOpenedFake f(10, 3, 0, kWholeRecording, 5);
  int calibrations = 0;
  TImgBuffer cache(f.rec, [&](TImgWordRGB&) { ++calibrations; });
  const int32_t slot = cache.AcquireFrame(5);
  ASSERT_GE(slot, 0);
  EXPECT_NE(cache.ReadError(slot).find("frame 5 is damaged"), std::string::npos);
  EXPECT_EQ(cache.AcquireFrame(5), slot);  // not read again by every job that needs it
  EXPECT_EQ(f.decodes, 1);
  EXPECT_EQ(calibrations, 0);
  cache.ReleaseSlot(slot);
  const int32_t next = cache.AcquireFrame(6);
  EXPECT_EQ(next, slot);
  EXPECT_TRUE(cache.ReadError(next).empty());
  EXPECT_EQ(cache.AcquireFrame(42), slot + 1);  // past the end: nothing to read
  EXPECT_FALSE(cache.ReadError(slot + 1).empty());
}

}  // namespace
