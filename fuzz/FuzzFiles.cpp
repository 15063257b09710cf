// SPDX-License-Identifier: GPL-3.0-or-later
// Scratch files for the fuzz targets.
#include "FuzzFiles.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/CorvaneError.h"
#include "input/TinyAvi.h"

std::string FuzzInputFile(const uint8_t* data, std::size_t size, const std::string& extension) {
  // The run's script hands each run a scratch folder of its own and removes it afterwards.
  const char* folder = std::getenv("TMPDIR");
  const std::string path = std::string(folder && *folder ? folder : "/tmp") + "/corvane-fuzz-" +
                           std::to_string(::getpid()) + extension;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return path;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  return path;
}

void ReadAsImageList(const std::string& path) {
  TTinyAvi recording;
  const std::size_t slash = path.find_last_of('/');
  recording.BeginImageList(path.substr(0, slash));
  recording.AddImageFileByExtension(path.substr(slash + 1));
  try {
    if (!recording.SelectImageList(0)) return;
    TImgWord gray;
    TImgWordRGB rgb;
    recording.GetFrame(0, gray, true);
    recording.GetFrameRGB(0, rgb, true);
  } catch (const TCorvaneError&) {
    // A clear error is the expected outcome for a damaged file.
  }
}
