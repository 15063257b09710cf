// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: read arbitrary bytes as a FITS file, alone and as the entry of an image list.
#include <cstddef>
#include <cstdint>

#include "FuzzFiles.h"
#include "base/CorvaneError.h"
#include "input/TinyAvi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string path = FuzzInputFile(data, size, ".fits");
  TImgWord gray;
  try {  // as a master frame: no list, no automatic scale
    TTinyAvi calibration;
    calibration.ReadFitsImage(path, gray, true, false);
  } catch (const TCorvaneError&) {
    // A clear error is the expected outcome for a damaged file.
  }
  ReadAsImageList(path);
  return 0;
}
