// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: open arbitrary bytes as a SER file and read every frame it claims, gray and colour.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "FuzzFiles.h"
#include "base/CorvaneError.h"
#include "input/TinyAvi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string path = FuzzInputFile(data, size, ".ser");
  TTinyAvi recording;
  if (!recording.Open(path, 0, kWholeRecording, true, true, false)) return 0;
  TImgWord gray;
  TImgWordRGB rgb;
  const int32_t frames = std::min(recording.GetFrameCount(), 4);
  for (int32_t i = 0; i < frames; ++i) {
    try {
      recording.GetFrame(i, gray, true);
      recording.GetFrameRGB(i, rgb, true);
    } catch (const TCorvaneError&) {
      // A clear error is the expected outcome for a damaged file.
    }
  }
  return 0;
}
