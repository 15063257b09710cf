// SPDX-License-Identifier: GPL-3.0-or-later
// Names of the stack files: folder, prefix, recording, stack size, method, drizzle and batch index.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct TStackNameParts {
  std::string OutputFolder;   // without a trailing '/'
  std::string Prefix;         // already trimmed and followed by "_" when not empty
  std::string Base;           // the recording's name without folder and extension
  std::string SizePart;       // "CV_f500", "CV_p20", or empty
  std::string Method;         // quality tag + "_ap" + point count
  std::string DrizzleTag;     // "_Drizzle15", "_Drizzle30", "_Resample20" or empty
  std::string Extension;      // ".tif", ".png" or ".fit"
  bool SaveInFolders = true;
  bool SimpleFileName = false;
  int32_t FirstFileIndex = 0;
  int32_t CurrentFileIndex = 0;
  bool WithIndex = false;     // the index even when FirstFileIndex is 0
};

struct TStackFileNames {
  std::string Folder;     // the folder the files go to (a stack-size sub-folder when saving in folders)
  std::string Raw;
  std::string Sharpened;
};

TStackFileNames ComposeStackFileNames(const TStackNameParts& parts);

// "_g3" for the gradient estimator at scale 3, or "_e" + eight 0/1 flags for the edge estimator
// with the edge boxes in the order top, top-right, right, bottom-right, bottom, bottom-left, left, top-left.
std::string QualityTag(bool edgeQuality, int32_t gradientScale, const std::array<bool, 8>& edgeBoxesInTagOrder);

// The recording's file name with its last four characters (".ser") removed, then without its folder;
// a folder of images (a name ending in '/') by its whole name, as it has no extension to lose.
std::string StackBaseName(const std::string& recordingFileName);

// The settings of the drizzle radio group: "Off", "1.5 X", "2.0 X" (resample), "3.0 X".
enum : int32_t { kDrizzleOff = 0, kDrizzle15 = 15, kResample20 = 20, kDrizzle30 = 30 };

// The tag of a drizzle setting: 15 ("1.5 X") "_Drizzle15", 30 ("3.0 X") "_Drizzle30", 20 ("2.0 X")
// "_Resample20", anything else (off) "".
std::string DrizzleTagFor(int32_t drizzleSetting);

// A prefix as the names carry it: without surrounding blanks, followed by "_" when not empty.
std::string TrimmedPrefix(const std::string& prefix);

// Where stacks go when the user chose no folder: the folder the recording lies in; for an image
// folder its parent, so stacks never land among the images of a folder read again as a recording.
std::string DefaultOutputFolder(const std::string& recordingName);

// One stack size of a run: its frames and the part of the file names that names it.
struct TStackSize {
  int32_t Frames = 0;
  std::string Label;  // "CV_f500" for a frame count, "CV_p20" for a percentage
  bool operator==(const TStackSize&) const = default;
};

// The size as the user asked for it, for the progress: "500 frames", or "20 % (300 frames)".
std::string StackSizeText(const TStackSize& size);
