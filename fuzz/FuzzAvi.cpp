// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: open arbitrary bytes as an AVI with the own parser (no FFmpeg fallback) and read frames.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "FuzzFiles.h"
#include "base/CorvaneError.h"
#include "input/TinyAvi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string path = FuzzInputFile(data, size, ".avi");
  TTinyAvi recording;
  try {
    // quiet, no fallback: the FFmpeg libraries are not this program's code
    if (!recording.Open(path, 0, kWholeRecording, true, false, false)) return 0;
  } catch (const TCorvaneError&) {
    return 0;  // a damaged first frame is reported, as it should be
  }
  TImgWord gray;
  TImgWordRGB rgb;
  const int32_t frames = std::min(recording.GetFrameCount(), 4);
  for (int32_t i = 0; i < frames; ++i) {
    try {
      recording.GetFrame(i, gray, false);
      recording.GetFrameRGB(i, rgb, false);
    } catch (const TCorvaneError&) {
      // A clear error is the expected outcome for a damaged file.
    }
  }
  return 0;
}
