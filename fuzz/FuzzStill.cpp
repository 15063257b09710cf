// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: open arbitrary bytes as a still picture of an image list (PNG, TIFF or JPEG, as the
// first bytes suggest) and read it gray and in colour.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzFiles.h"

namespace {

// The extension decides the decoder, so the bytes' own signature picks it.
const char* ExtensionFor(const uint8_t* data, std::size_t size) {
  if (size >= 4 && (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0)) return ".tif";
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) return ".jpg";
  return ".png";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  ReadAsImageList(FuzzInputFile(data, size, ExtensionFor(data, size)));
  return 0;
}
