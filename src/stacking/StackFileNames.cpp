// SPDX-License-Identifier: GPL-3.0-or-later
// Composing stack file names.
#include "stacking/StackFileNames.h"

#include <cstdio>

#include "platform/Files.h"

// Builds the names of stack files from strings. The smaller functions turn settings and the
// recording's path into pieces such as base, prefix and tags, and ComposeStackFileNames joins them
// in a fixed order: folder, prefix, base, size, method, drizzle tag, index, extension. The pieces
// bring their own separators, so a prefix has to pass through TrimmedPrefix first.
TStackFileNames ComposeStackFileNames(const TStackNameParts& p) {
  TStackFileNames names;
  std::string index;
  if (p.FirstFileIndex != 0 || p.WithIndex) {
    char text[32];
    // The precision pads with zeros, so 12 becomes "_000012"; numbers beyond six digits are kept
    // whole.
    std::snprintf(text, sizeof text, "_%.6d", p.CurrentFileIndex);
    index = text;
  }
  // Stays empty when the size already names the sub-folder, so the size appears in the folder or
  // in the file name, not in both.
  std::string sizeTag;
  if (!p.SizePart.empty() && p.SaveInFolders) {
    names.Folder = p.OutputFolder + "/" + p.SizePart + "/";
  } else {
    names.Folder = p.OutputFolder + "/";
    if (!p.SizePart.empty()) sizeTag = "_" + p.SizePart;
  }
  const std::string described = names.Folder + p.Prefix + p.Base + sizeTag + p.Method + p.DrizzleTag;
  names.Sharpened = described + "_conv" + index + p.Extension;
  names.Raw = p.SimpleFileName ? names.Folder + p.Prefix + p.Base + index + p.Extension
                               : described + index + p.Extension;
  return names;
}

std::string QualityTag(bool edgeQuality, int32_t gradientScale, const std::array<bool, 8>& boxes) {
  if (!edgeQuality) return "_g" + std::to_string(gradientScale);
  std::string tag = "_e";
  for (bool b : boxes) tag += b ? '1' : '0';
  return tag;
}

std::string StackBaseName(const std::string& recordingFileName) {
  if (!recordingFileName.empty() && recordingFileName.back() == '/') return FileOrFolderName(recordingFileName);
  // "/data/moon.ser" gives "/data/moon" and then "moon"; a name of four characters or fewer gives
  // an empty base.
  std::string base = recordingFileName.size() > 4 ? recordingFileName.substr(0, recordingFileName.size() - 4)
                                                  : std::string();
  return FileNamePart(base);
}

std::string DrizzleTagFor(int32_t drizzleSetting) {
  switch (drizzleSetting) {
    case kDrizzle15: return "_Drizzle15";
    case kDrizzle30: return "_Drizzle30";
    case kResample20: return "_Resample20";
    default: return {};
  }
}

std::string TrimmedPrefix(const std::string& prefix) {
  std::string trimmed = prefix;
  // For a prefix of blanks only the search finds nothing and this erases everything, so no lone
  // "_" is added below.
  trimmed.erase(0, trimmed.find_first_not_of(' '));
  trimmed.erase(trimmed.find_last_not_of(' ') + 1);
  if (!trimmed.empty()) trimmed += "_";
  return trimmed;
}

std::string DefaultOutputFolder(const std::string& recordingName) {
  std::string name = recordingName;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  return FolderPart(name);
}

std::string StackSizeText(const TStackSize& size) {
  const std::string frames = std::to_string(size.Frames) + (size.Frames == 1 ? " frame" : " frames");
  const std::string percent = "CV_p";
  if (size.Label.rfind(percent, 0) == 0) return size.Label.substr(percent.size()) + " % (" + frames + ")";
  return frames;
}
