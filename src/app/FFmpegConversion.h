// SPDX-License-Identifier: GPL-3.0-or-later
// Turning a video the readers cannot open (MP4, MKV, MOV, ...) into an uncompressed AVI with the ffmpeg
// program.
#pragma once

#include <functional>
#include <optional>
#include <string>

// The FFmpegFiles setting's default: the extensions that go through ffmpeg.
inline constexpr const char* kDefaultFFmpegFiles = "mov mpg mpeg mkv mp4 wmv avi mts";

struct TFFmpegConversionOptions {
  // Blank-separated extensions without dots (the FFmpegFiles setting).
  std::string FFmpegFiles = kDefaultFFmpegFiles;
  // The ffmpeg program to run; when empty it is searched for in ToolFolder, then on SearchPath.
  std::string Tool = {};
  // Searched before the PATH folders; nothing means the folder of the running executable.
  std::optional<std::string> ToolFolder = std::nullopt;
  // The folder list searched after ToolFolder; nothing means PATH.
  std::optional<std::string> SearchPath = std::nullopt;
  // Called about every 500 ms while ffmpeg runs; false cancels the conversion.
  std::function<bool()> KeepWaiting = nullptr;
  // Whether an .avi opens without conversion; nothing means a fresh TTinyAvi opens it with
  // frames in it.
  std::function<bool(const std::string&)> OpensWithoutConversion = nullptr;
};

struct TFFmpegConversion {
  std::string Name;     // the file to queue; empty when the file cannot be used
  std::string Problem;  // why Name is empty, for the user
};

// The file to queue for fileName. Files whose extension is not in FFmpegFiles, names containing
// ".avi.avi", and AVIs the readers open come back unchanged. Otherwise the result is
// fileName + ".avi": reused when an earlier conversion left one over 1024 bytes, else written by
//   ffmpeg -nostdin -loglevel error -i file:FILE -vcodec rawvideo -an -f avi file:TEMPORARY
// under a temporary name beside it and renamed when ffmpeg succeeded. ffmpeg never overwrites a
// file: a target of 1024 bytes or less (a failed earlier attempt) is removed first.
TFFmpegConversion ConvertWithFFmpeg(const std::string& fileName,
                                    const TFFmpegConversionOptions& options = {});
