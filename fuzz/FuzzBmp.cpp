// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: parse arbitrary bytes as a bitmap, from memory and as the entry of an image list.
#include <cstddef>
#include <cstdint>

#include "FuzzFiles.h"
#include "base/CorvaneError.h"
#include "input/BmpReader.h"
#include "input/TinyAvi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  TImgWord gray;
  TImgWordRGB rgb;
  try {
    const TBmpLayout layout = ParseBmp(data, size);
    if (layout.PixelFormat != 0) {
      BmpToGray(layout, data, gray);
      BmpToRGB(layout, data, rgb);
    }
  } catch (const TCorvaneError&) {
    // A clear error is the expected outcome for a damaged file.
  }
  const std::string path = FuzzInputFile(data, size, ".bmp");
  ReadAsImageList(path);
  return 0;
}
