// SPDX-License-Identifier: GPL-3.0-or-later
// 16-bit TIFF (LZW) and PNG writers, chosen by the file name's extension.
#pragma once

#include <cstdint>
#include <string>

// Interleaved 16-bit samples, Channels = 1 (gray) or 3 (RGB), rows top to bottom.
struct TImage16View {
  const uint16_t* Samples;
  int32_t Width;
  int32_t Height;
  int32_t Channels;
};

// ".tif"/".tiff" or ".png" (any case). Writes under a temporary name in the target
// folder and renames it when complete, so a failed write never leaves a truncated
// file under the final name. Raises TCorvaneError with the reason on failure.
void WriteImage16(const std::string& fileName, const TImage16View& image);
