// SPDX-License-Identifier: GPL-3.0-or-later
// The 16-bit TIFF and PNG writers: a caller called back between bands of rows gets the same file.
#include "input/ImageFileWriters.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "TestFiles.h"

namespace {

TEST(WriteImage16, CallsBackBetweenBandsOfRowsAndWritesTheSameFile) {
  // 300 RGB samples a row: bands of 873 rows, so 2000 rows are three bands, two calls between.
  constexpr int32_t kWidth = 100, kHeight = 2000;
  std::vector<uint16_t> samples(static_cast<std::size_t>(kWidth) * kHeight * 3);
  std::mt19937 random(3);
  for (uint16_t& v : samples) v = static_cast<uint16_t>(random() & 0x0FFF);
  const TImage16View image{samples.data(), kWidth, kHeight, 3};
  ASSERT_EQ(RowsPerBand(kWidth * 3), 873);
  TTempDir dir;
  for (const char* extension : {".png", ".tif"}) {
    SCOPED_TRACE(extension);
    const std::string plain = dir.File(std::string("plain") + extension);
    const std::string banded = dir.File(std::string("banded") + extension);
    WriteImage16(plain, image);
    int32_t calls = 0;
    WriteImage16(banded, image, nullptr, {}, [&] { ++calls; });
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(ReadBytes(banded), ReadBytes(plain));
  }
}

}  // namespace
