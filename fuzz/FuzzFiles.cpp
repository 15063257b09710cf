// SPDX-License-Identifier: GPL-3.0-or-later
// Scratch files for the fuzz targets.
#include "FuzzFiles.h"

#include <unistd.h>

#include <cstdio>

std::string FuzzInputFile(const uint8_t* data, std::size_t size, const std::string& extension) {
  const std::string path = "/tmp/corvane-fuzz-" + std::to_string(::getpid()) + extension;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return path;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  return path;
}
