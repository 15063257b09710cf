// SPDX-License-Identifier: GPL-3.0-or-later
// Turning a video the readers cannot open into an uncompressed AVI with the ffmpeg program.
#include "app/FFmpegConversion.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "base/Text.h"
#include "input/TinyAvi.h"
#include "platform/Files.h"
#include "platform/Process.h"

namespace {

// A converted file this small holds no frames: an earlier attempt that failed.
constexpr int64_t kSmallestConversion = 1024;

bool ReaderOpens(const std::string& fileName) {
  TTinyAvi avi;
  try {
    if (!avi.Open(fileName, 0, 10, /*quiet=*/true, /*allowVfw=*/true, /*serOnly=*/false)) return false;
    const bool frames = avi.GetFrameCount() > 0;
    avi.Close();
    return frames;
  } catch (const std::exception&) {
    return false;  // a damaged file is what the conversion is for
  }
}

bool IsUsableConversion(const std::string& path) {
  return FileExists(path) && FileSizeOf(path) > kSmallestConversion;
}

// The last line with text in it, without the line ends ffmpeg's progress output leaves.
std::string LastLine(const std::string& text) {
  const std::size_t end = text.find_last_not_of("\r\n \t");
  if (end == std::string::npos) return {};
  const std::size_t newline = text.find_last_of("\r\n", end);
  const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
  return text.substr(start, end + 1 - start);
}

}  // namespace

TFFmpegConversion ConvertWithFFmpeg(const std::string& fileName, const TFFmpegConversionOptions& options) {
  const std::string extension = LowerExtension(fileName);
  const std::string bare = extension.empty() ? std::string() : extension.substr(1);
  const std::string lower = LowerCase(fileName);
  // A plain substring test, as the setting has always been read ("mp" goes through as "mpg" does);
  // only a name without an extension, which every text contains, is kept out.
  if (bare.empty() || LowerCase(options.FFmpegFiles).find(bare) == std::string::npos ||
      lower.find(".avi.avi") != std::string::npos) {
    return {fileName, {}};
  }
  if (bare == "avi") {
    const bool opens =
        options.OpensWithoutConversion ? options.OpensWithoutConversion(fileName) : ReaderOpens(fileName);
    if (opens) return {fileName, {}};
  }

  const std::string target = fileName + ".avi";
  if (IsUsableConversion(target)) return {target, {}};

  const std::string cannot = "cannot convert " + fileName + ": ";
  if (!FileExists(fileName)) return {{}, cannot + "the file does not exist"};
  const std::string tool =
      !options.Tool.empty()
          ? FindProgram(options.Tool, {}, options.SearchPath)
          : FindProgram("ffmpeg", options.ToolFolder ? *options.ToolFolder : ExecutableFolder(),
                        options.SearchPath);
  if (tool.empty()) {
    return {
        {},
        cannot +
            "the ffmpeg program was not found beside corvane or on PATH (install the Debian package ffmpeg)"};
  }

  // ffmpeg is never told to overwrite (-y): the small target is ours from a failed attempt, and so
  // is a temporary file an interrupted run left behind.
  if (FileExists(target)) std::remove(target.c_str());
  // ffmpeg takes the container from the extension, so the temporary name keeps ".avi"; "-f avi"
  // says it anyway. The "file:" prefix keeps a name with a colon in it ("Jupiter-20:31.mp4")
  // from being read as a protocol.
  const std::string temporary = fileName + ".corvane-tmp.avi";
  std::remove(temporary.c_str());
  const TProcessResult run = RunProgram({tool, "-nostdin", "-loglevel", "error", "-i", "file:" + fileName,
                                         "-vcodec", "rawvideo", "-an", "-f", "avi", "file:" + temporary},
                                        {.Stdout = TChildOutput::Discard,
                                         .Stderr = TChildOutput::KeepTail,
                                         .KeepWaiting = options.KeepWaiting});

  std::string problem;
  if (!run.Started) {
    problem = "cannot run " + tool + ": " + run.StartError;
  } else if (run.Cancelled) {
    problem = "the conversion was cancelled";
  } else if (run.Signal != 0) {
    problem = "ffmpeg was ended by signal " + std::to_string(run.Signal);
  } else if (run.ExitCode != 0) {
    const std::string reason = LastLine(run.StderrTail);
    problem = reason.empty() ? "ffmpeg ended with code " + std::to_string(run.ExitCode)
                             : "ffmpeg failed: " + reason;
  } else if (!IsUsableConversion(temporary)) {
    problem = "ffmpeg wrote no frames";
  } else if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    problem = "cannot write " + target + ": " + std::strerror(errno);
  }
  if (!problem.empty()) {
    std::remove(temporary.c_str());
    return {{}, cannot + problem};
  }
  return {target, {}};
}
