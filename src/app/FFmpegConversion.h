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
  // Called every 20 ms or so while ffmpeg or ffprobe runs: the event pump of the window that waits.
  std::function<void()> EventPump = nullptr;
  // Whether an .avi opens without conversion; nothing means a fresh TTinyAvi opens it with
  // frames in it.
  std::function<bool(const std::string&)> OpensWithoutConversion = nullptr;
  // The folder the copy is written into; empty: beside the video.
  std::string TargetFolder = {};
  // Told what is converted, how large the copy will be, and how far it has come.
  std::function<void(const std::string&)> Say = nullptr;
  // Told the bytes written so far and the size expected (-1 when not known) whenever ffmpeg has
  // reported progress, about every 500 ms: for a gauge.
  std::function<void(int64_t done, int64_t expected)> Progress = nullptr;
  // The size of the uncompressed copy in bytes, -1 when it cannot be told; nothing: asked of ffprobe.
  std::function<int64_t(const std::string& video)> EstimateBytes = nullptr;
  // The bytes free for this user in a folder, -1 when unknown; nothing: asked of the file system.
  std::function<int64_t(const std::string& folder)> FreeBytes = nullptr;
};

struct TFFmpegConversion {
  std::string Name;     // the file to queue; empty when the file cannot be used
  std::string Problem;  // why Name is empty, for the user
};

// The file to queue for fileName. Files whose extension is not in FFmpegFiles, names containing
// ".avi.avi", and AVIs the readers open come back unchanged. Otherwise the result is the file's
// name + ".avi" in TargetFolder (beside it when none is given): reused when an earlier conversion
// left one over 1024 bytes there or beside the video, else written by
//   ffmpeg -nostdin -loglevel error -i file:FILE -vcodec rawvideo -an -progress file:PROGRESS
//          -f avi file:TEMPORARY
// under a temporary name in that folder and renamed when ffmpeg succeeded. A copy larger than the
// folder's free space is refused before ffmpeg runs. ffmpeg never overwrites a file: a target of
// 1024 bytes or less (a failed earlier attempt) is removed first.
TFFmpegConversion ConvertWithFFmpeg(const std::string& fileName,
                                    const TFFmpegConversionOptions& options = {});
// The uncompressed size of the video's first stream as ffprobe (beside ffmpeg, else on PATH)
// reports it: frames × width × height × the bytes a pixel of its pixel format takes; -1 when unknown.
int64_t EstimateUncompressedBytes(const std::string& video, const std::string& ffmpeg,
                                  const std::optional<std::string>& searchPath = std::nullopt,
                                  const std::function<void()>& eventPump = nullptr);
// "5.6 GB", "28 MB", "23 kB".
std::string ByteSizeText(int64_t bytes);
