// SPDX-License-Identifier: GPL-3.0-or-later
// The demo's stacks pinned to their pixels: a change to the code that shapes a stack must show
// here, so a change meant to keep every result (a reorganisation, a faster loop) proves it does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "TestFiles.h"
#include "demo/DemoRecording.h"
#include "input/FitsFile.h"
#include "input/ImageFileReaders.h"

namespace {

// FNV-1a over the decoded samples and the picture's shape, so a different file encoder
// (another libtiff) does not count as a different stack.
uint64_t PixelChecksum(const TStillImage& image) {
  uint64_t hash = 1469598103934665603ull;
  auto add = [&hash](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      hash ^= (value >> (8 * i)) & 0xff;
      hash *= 1099511628211ull;
    }
  };
  add(static_cast<uint64_t>(image.Width), 4);
  add(static_cast<uint64_t>(image.Height), 4);
  add(static_cast<uint64_t>(image.Channels), 4);
  if (image.Bits == 16) {
    for (uint16_t v : image.Samples16) add(v, 2);
  } else {
    for (uint8_t v : image.Samples8) add(v, 1);
  }
  return hash;
}

TEST(StackChecksum, TheDemoStacksKeepTheirPixels) {
  TTempDir dir;
  TDemoOptions demo;
  demo.Frames = 120;
  demo.Width = 320;
  demo.Height = 240;
  demo.LocalSeeing = true;
  demo.FineDetail = true;
  WriteDemoRecording(dir.File("demo.ser"), demo);
  const TRun stacks = RunCorvane("--batch --ap-grid --ap-size 40 --percent 25,50 --frames 40 --sharpened --out " +
                                 Quoted(dir.Path()) + " " + Quoted(dir.File("demo.ser")));
  ASSERT_EQ(stacks.exitCode, 0) << stacks.out;
  // The float FITS writer too, whose file holds the stack's values before any rounding.
  ASSERT_TRUE(std::filesystem::create_directory(dir.File("fit")));
  const TRun fit = RunCorvane("--batch --ap-grid --ap-size 40 --percent 50 --format fit --out " +
                              Quoted(dir.File("fit")) + " " + Quoted(dir.File("demo.ser")));
  ASSERT_EQ(fit.exitCode, 0) << fit.out;

  std::map<std::string, uint64_t> checksums;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path())) {
    const std::string name = std::filesystem::relative(entry.path(), dir.Path()).string();
    if (entry.path().extension() == ".fit") {
      // The data units only: the header carries the time of writing and the run's provenance.
      TSharedFile file;
      file.Open(entry.path().string());
      const TFitsLayout layout = ReadFitsLayout(file);
      EXPECT_EQ(layout.DataOffset % kFitsBlockSize, 0) << name;
      const std::string bytes =
          ReadBytes(entry.path().string()).substr(static_cast<std::size_t>(layout.DataOffset));
      TStillImage asBytes;
      asBytes.Samples8.assign(bytes.begin(), bytes.end());
      checksums[name] = PixelChecksum(asBytes);
      continue;
    }
    if (entry.path().extension() != ".tif") continue;
    TStillImage image;
    std::string reason;
    ASSERT_TRUE(LoadStillImage(entry.path().string(), image, reason)) << reason;
    checksums[name] = PixelChecksum(image);
  }
  // Raw and sharpened stacks of three sizes, and the data bytes of a FITS stack. The figures were taken from
  // the stacks as they were when this test was written; only a change that is meant to alter the stacks may
  // update them. (The FITS figure was taken over the data alone, from the file whose every byte had checksum
  // 0x61fd80e8f04e4e25, when the header came to carry the time of writing.)
  const std::map<std::string, uint64_t> expected = {
      {"CV_f40/demo_g3_ap28.tif", 0xbf2861dabc8693a2ull},
      {"CV_f40/demo_g3_ap28_conv.tif", 0xcede367ee4679803ull},
      {"CV_p25/demo_g3_ap28.tif", 0xcb7461f261914114ull},
      {"CV_p25/demo_g3_ap28_conv.tif", 0xa9134e0672cdef2dull},
      {"CV_p50/demo_g3_ap28.tif", 0xad2c86edc5a60f4bull},
      {"CV_p50/demo_g3_ap28_conv.tif", 0x7ec5084766c2cd22ull},
      {"fit/CV_p50/demo_g3_ap28.fit", 0xb95c0335f865a384ull},
  };
  EXPECT_EQ(checksums, expected);
}

}  // namespace
