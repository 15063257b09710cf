// SPDX-License-Identifier: GPL-3.0-or-later
// Builds the preview lines of a recording.
#include "app/RecordingInfo.h"

#include <algorithm>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "input/ImageSequence.h"
#include "input/TinyAvi.h"
#include "platform/Files.h"

// Describes a recording as short text lines and opens still images as a recording. PreviewLines
// puts the notes file first and then the facts of an open SER or AVI file. For images,
// OpenImageRecording has to run first, because UnreadableImageEntries and ImageListLines read the
// list held by the container. ImageListLines takes the number of unreadable entries from its
// caller and does not check the files itself.
std::string FormatFixed2(double value) {
  char text[64];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
  // Fixed notation writes out all the digits before the point, so a value such as 1e70 does not
  // fit in 64 characters and comes back as "?".
  return ec == std::errc() ? std::string(text, end) : std::string("?");
}

std::string ColorModeName(int mode) {
  switch (mode) {
    case 0: return "mono";
    case 1: return "RGB";
    case 8: return "Bayer RGGB";
    case 9: return "Bayer GRBG";
    case 10: return "Bayer GBRG";
    case 11: return "Bayer BGGR";
    default: return "colour ID " + std::to_string(mode);
  }
}

namespace {

void AppendAviLines(const TTinyAvi& recording, std::vector<std::string>& lines) {
  lines.push_back("dimensions: " + std::to_string(recording.GetWidth()) + " x " +
                  std::to_string(recording.GetHeight()));
  lines.push_back("frames: " + std::to_string(recording.GetFileFrameCount()));
  std::string codec = recording.GetCodecName().empty() ? "uncompressed" : recording.GetCodecName();
  if (recording.IsVfwReader()) codec += " (decoded by the FFmpeg libraries)";
  if (recording.IsYuvCodec()) codec += recording.IsYuvStudioRange() ? " (YUV, studio range)" : " (YUV, full range)";
  lines.push_back("codec: " + codec);
  lines.push_back("planes: " + std::to_string(recording.GetPlaneCount()));
}

}  // namespace

std::vector<std::string> PreviewLines(const std::string& fileName, const TTinyAvi& recording) {
  std::vector<std::string> lines;
  const std::string extension = LowerExtension(fileName);
  // The extension is cut off by its length, dot included: capture.ser loses four characters, and
  // capture.txt in the same folder is looked up.
  const std::string stem = fileName.substr(0, fileName.size() - extension.size());
  if (FileExists(stem + ".txt")) {
    std::ifstream notes(stem + ".txt");
    for (std::string line; std::getline(notes, line);) {
      // getline removes only the line feed, so notes with Windows line endings would keep a
      // carriage return at the end of each line.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
  }
  const TSerReader* ser = recording.SerFile();
  // Without a SER file the result is the notes, followed by the AVI lines if an AVI is open. For
  // an image list the notes are all there is.
  if (!ser) {
    if (recording.IsAvi()) AppendAviLines(recording, lines);
    return lines;
  }
  const TSerHeader& h = ser->Header();
  lines.push_back("dimensions: " + std::to_string(h.ImageWidth) + " x " + std::to_string(h.ImageHeight));
  lines.push_back("frames: " + std::to_string(ser->FrameCount()));
  lines.push_back("pixel depth: " + std::to_string(h.PixelDepthPerPlane) + " bit/pixel");
  const TSerMetadata& m = ser->Metadata();
  if (!m.CameraMaker.empty()) lines.push_back(m.CameraMaker + " " + m.CameraModel);
  const struct {
    double value;
    const char* label;
    const char* unit;
  } values[] = {{m.MetaTemperature, "temp: ", " C"}, {m.MetaFps, "fps: ", ""},     {m.MetaGain, "gain: ", ""},
                {m.MetaExposure, "exp: ", " ms"},    {m.MetaGamma, "gamma: ", ""}, {m.MetaBlack, "black: ", ""},
                {m.MetaSharp, "sharp: ", ""}};
  for (const auto& v : values) {
    // A value of -1000000 or less is left out, while ordinary negative readings still show: -10.5
    // becomes "temp: -10.50 C".
    if (v.value > -1000000) lines.push_back(v.label + FormatFixed2(v.value) + v.unit);
  }
  return lines;
}

bool IsImageFileName(const std::string& path) {
  return !ImageKindFor(FileNamePart(path), "").empty();
}

bool OpenImageRecording(const std::string& path, TTinyAvi& recording) {
  if (DirectoryExists(path)) {
    if (recording.AddImageList(path, true) < 0) return false;
  } else {
    // The list is begun with the folder and the file is then added by its bare name, so this order
    // matters. The count and the selection below use index 0, which expects a container that held
    // no lists before.
    recording.BeginImageList(FolderPart(path));
    recording.AddImageFileByExtension(FileNamePart(path));
    if (recording.GetImageCount(0) == 0) return false;
  }
  return recording.SelectImageList(0);
}

std::vector<std::string> UnreadableImageEntries(const TTinyAvi& recording) {
  std::vector<std::string> problems;
  const int32_t list = recording.GetCurrentImageList();
  for (int32_t i = 0; i < recording.GetImageCount(list); ++i) {
    std::string problem = recording.ImageEntryProblem(list, i);
    if (problem.empty()) continue;
    const std::string file = recording.GetImageFileName(list, i);
    // rfind with position 0 is a test for a prefix. For the file /data/m1.png, "/data/m1.png: too
    // small" is cut to "too small" and listed as "m1.png: too small"; the 2 covers the colon and
    // the space.
    if (problem.rfind(file + ": ", 0) == 0) problem.erase(0, file.size() + 2);  // named just below
    problems.push_back(FileNamePart(file) + ": " + problem);
  }
  return problems;
}

std::vector<std::string> ImageListLines(const TTinyAvi& recording, int32_t unreadable) {
  std::vector<std::string> lines;
  const TImgFolder* list = recording.ImageList(0);
  if (!list) return lines;
  // The lower bound of 0 keeps the line sensible if more entries are unreadable than the list has
  // frames.
  lines.push_back("frames: " + std::to_string(std::max(0, recording.GetFrameCount() - unreadable)));
  lines.push_back("dimensions: " + std::to_string(recording.GetWidth()) + " x " +
                  std::to_string(recording.GetHeight()));
  lines.push_back("kind: " + list->Kind);
  lines.push_back("planes: " + std::to_string(recording.GetPlaneCount()));
  if (list->Kind == "fit" || list->Kind == "fits" || list->Kind == "fts") {
    const int shift = recording.GetScalingShift();
    // Deep float data can scale by up to 2^-126: beyond 64 bits the factor is written as a power.
    const int64_t power = std::abs(static_cast<int64_t>(shift));
    // 2^62 is the largest power of two a signed 64-bit number holds. A shift of 3 gives "x8", -3
    // gives "x1/8" and -126 gives "x1/2^126".
    const std::string factor = power < 63 ? std::to_string(int64_t{1} << power) : "2^" + std::to_string(power);
    lines.push_back("scaling: x" + std::string(shift >= 0 ? "" : "1/") + factor + " (peak " +
                    FormatFixed2(recording.Scaling().Peak) + ")");
  }
  return lines;
}
