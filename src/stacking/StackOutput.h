// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a finished stack: float planes, normalisation, the 16-bit picture, the sharpened copy,
// TIFF, PNG or FITS under the name scheme, and "Save Stack As".
#pragma once

#include <cstdint>
#include <string>

#include "stacking/AlignmentPoints.h"
#include "stacking/PostProcessing.h"

struct TOutputSettings {
  std::string OutputFolder;
  std::string Extension = ".tif";  // ".tif", ".png" or ".fit"
  bool SaveInFolders = true;
  bool SimpleFileName = false;
  bool SaveRaw = true;
  bool SaveSharpened = false;
  int32_t BlendPercent = 50;
  bool ForceRgb = false;           // gray stacks as RGB pictures with three equal channels
  bool Normalize = false;
  bool PlanetMode = true;
  double NormalizeTarget = 0.75;
  std::string DrizzleTag;
  int32_t FirstFileIndex = 0;
  int32_t CurrentFileIndex = 0;
  TSharpenKernel Kernel = BuiltInKernel();
};

// What a save wrote; Error is empty when every requested file was written.
struct TSaveResult {
  std::string RawFile;        // empty when no raw stack was written
  std::string SharpenedFile;
  std::string Error;
};

// Writes the stack under the name scheme (explicitFile empty) or under explicitFile ("Save Stack As",
// raw only). A write that fails does not leave a truncated file: the result carries the reason.
TSaveResult SaveStack(const TImageStack& stack, const TOutputSettings& settings, const std::string& prefix,
                      const std::string& base, const std::string& explicitFile, const std::string& sizePart,
                      const std::string& method);
