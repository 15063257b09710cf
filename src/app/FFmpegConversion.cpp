// SPDX-License-Identifier: GPL-3.0-or-later
// Turning a video the readers cannot open into an uncompressed AVI with the ffmpeg program.
#include "app/FFmpegConversion.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <vector>

#include <sys/statvfs.h>

#include "base/CorvaneError.h"
#include "base/Messages.h"
#include "base/Text.h"
#include "input/TinyAvi.h"
#include "platform/Files.h"
#include "platform/Process.h"

namespace {

// A converted file this small holds no frames: an earlier attempt that failed.
constexpr int64_t kSmallestConversion = 1024;

// What the own readers make of an .avi: whether they open it with frames, and if not why.
struct TReaderVerdict {
  bool Opens = false;
  std::string Reason;         // why not, in the reader's words; empty when it gave none
  bool Undecodable = false;   // the reader knows a conversion would only turn the fault into garbage
};

TReaderVerdict AskReaders(const std::string& fileName) {
  TTinyAvi avi;
  TReaderVerdict verdict;
  const TMessageSink previous = SetMessageSink([&verdict](const std::string& text) {
    if (verdict.Reason.empty()) verdict.Reason = WithoutContactAuthor(text);
  });
  try {
    verdict.Opens = avi.Open(fileName, 0, 10, /*quiet=*/false, /*allowVfw=*/true, /*serOnly=*/false) &&
                    avi.GetFrameCount() > 0;
    avi.Close();
  } catch (const TUndecodableError& e) {
    verdict.Reason = e.what();
    verdict.Undecodable = true;
  } catch (const std::exception& e) {
    verdict.Reason = e.what();  // a damaged file is what the conversion is for
  }
  SetMessageSink(previous);
  if (verdict.Opens) verdict.Reason.clear();
  return verdict;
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

// The value of the last "key=" line of ffmpeg's progress text, or -1.
int64_t LastProgressValue(const std::string& text, const std::string& key) {
  const std::size_t at = text.rfind("\n" + key + "=");
  if (at == std::string::npos) return -1;
  return std::strtoll(text.c_str() + at + key.size() + 2, nullptr, 10);
}

// Bytes a pixel of an ffmpeg pixel format takes when stored raw; 3 for formats not listed.
double BytesPerPixel(const std::string& format) {
  const struct {
    const char* prefix;
    double bytes;
  } kFormats[] = {{"gray16", 2},   {"gray", 1},     {"yuv420p1", 3},  {"yuv420p", 1.5}, {"yuvj420p", 1.5},
                  {"nv12", 1.5},   {"nv21", 1.5},   {"yuv422p1", 4},  {"yuv422p", 2},   {"yuvj422p", 2},
                  {"yuyv422", 2},  {"uyvy422", 2},  {"yuv444p1", 6},  {"yuv444p", 3},   {"yuvj444p", 3},
                  {"rgb48", 6},    {"bgr48", 6},    {"rgba64", 8},    {"rgb24", 3},     {"bgr24", 3},
                  {"rgba", 4},     {"bgra", 4},     {"argb", 4},      {"abgr", 4},      {"rgb0", 4},
                  {"bgr0", 4}};
  for (const auto& f : kFormats) {
    if (format.rfind(f.prefix, 0) == 0) return f.bytes;
  }
  return 3;
}

int64_t FreeBytesIn(const std::string& folder) {
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return -1;
  return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

}  // namespace

std::string ByteSizeText(int64_t bytes) {
  char text[32];
  if (bytes >= 1000000000) {
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
  } else if (bytes >= 1000000) {
    std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.0f kB", std::max(1.0, static_cast<double>(bytes) / 1e3));
  }
  return text;
}

int64_t EstimateUncompressedBytes(const std::string& video, const std::string& ffmpeg,
                                  const std::optional<std::string>& searchPath,
                                  const std::function<void()>& eventPump) {
  const std::string probe = FindProgram("ffprobe", FolderPart(ffmpeg), searchPath);
  if (probe.empty()) return -1;
  // The frame count the container states; when it states none, the packets are counted.
  for (const bool count : {false, true}) {
    std::vector<std::string> arguments = {probe, "-v", "error", "-select_streams", "v:0"};
    if (count) arguments.push_back("-count_packets");
    for (const char* a : {"-show_entries", "stream=width,height,pix_fmt,nb_frames,nb_read_packets", "-of",
                          "default=noprint_wrappers=1"})
      arguments.push_back(a);
    arguments.push_back("file:" + video);
    const TProcessResult run =
        RunProgram(arguments,
                   {.Stdout = TChildOutput::KeepTail, .Stderr = TChildOutput::Discard, .EventPump = eventPump});
    if (!run.Succeeded()) return -1;
    const std::string text = "\n" + run.StdoutTail;
    const int64_t width = LastProgressValue(text, "width"), height = LastProgressValue(text, "height");
    const int64_t frames = std::max(LastProgressValue(text, "nb_frames"), LastProgressValue(text, "nb_read_packets"));
    const std::size_t format = text.find("\npix_fmt=");
    if (width <= 0 || height <= 0 || format == std::string::npos) return -1;
    if (frames <= 0) continue;
    const std::string name = text.substr(format + 9, text.find('\n', format + 1) - format - 9);
    return static_cast<int64_t>(static_cast<double>(frames) * static_cast<double>(width * height) *
                                BytesPerPixel(name));
  }
  return -1;
}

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
  TReaderVerdict verdict;
  if (bare == "avi") {
    if (options.OpensWithoutConversion) {
      verdict.Opens = options.OpensWithoutConversion(fileName);
    } else {
      verdict = AskReaders(fileName);
    }
    if (verdict.Opens) return {fileName, {}};
    if (verdict.Undecodable) return {{}, "cannot be read: " + verdict.Reason + "; a conversion would not mend that"};
  }

  // The copy goes where the user sends the results (the video's folder may well be read-only, a
  // card or a share); an earlier copy beside the video serves as well.
  const std::string target = options.TargetFolder.empty() ? fileName + ".avi"
                                                           : options.TargetFolder + "/" + FileNamePart(fileName) + ".avi";
  const std::string folder = FolderPart(target);
  if (IsUsableConversion(target)) return {target, {}};
  if (IsUsableConversion(fileName + ".avi")) return {fileName + ".avi", {}};

  // The reader's reason comes first: it says what is wrong with the file, ffmpeg only that it
  // could not do better.
  const std::string cannot = "cannot convert " + fileName + ": " +
                             (verdict.Reason.empty() ? "" : "the AVI reader refused it: " + verdict.Reason + "; ");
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

  // An uncompressed copy is many times the video (a 28 MB MP4 gives gigabytes): it is said, and
  // refused when the folder cannot hold it, rather than found out when the disk is full.
  const int64_t estimate = options.EstimateBytes ? options.EstimateBytes(fileName)
                                                 : EstimateUncompressedBytes(fileName, tool, options.SearchPath, options.EventPump);
  const int64_t free = options.FreeBytes ? options.FreeBytes(folder) : FreeBytesIn(folder);
  if (estimate > 0 && free >= 0 && estimate > free) {
    return {{}, cannot + "its uncompressed copy needs about " + ByteSizeText(estimate) + ", and " + folder +
                    " has " + ByteSizeText(free) + " free" +
                    (options.TargetFolder.empty() ? " (--out names another folder for it)" : "")};
  }
  const auto say = [&](const std::string& text) {
    if (options.Say) options.Say(text);
  };
  say("converting " + fileName + " with ffmpeg into the uncompressed " + target +
      (estimate > 0 ? " (about " + ByteSizeText(estimate) + ")" : " (its size is not known beforehand)"));

  // ffmpeg is never told to overwrite (-y): the small target is ours from a failed attempt, and so
  // is a temporary file an interrupted run left behind.
  if (FileExists(target)) std::remove(target.c_str());
  // ffmpeg takes the container from the extension, so the temporary name keeps ".avi"; "-f avi"
  // says it anyway. The "file:" prefix keeps a name with a colon in it ("Jupiter-20:31.mp4")
  // from being read as a protocol.
  const std::string temporary = target.substr(0, target.size() - 4) + ".corvane-tmp.avi";
  const std::string progress = temporary + ".progress";
  std::remove(temporary.c_str());
  std::remove(progress.c_str());
  // ffmpeg writes key=value lines into the progress file about twice a second; a tenth of the
  // estimate (or ten seconds without one) makes the next line on the screen.
  int64_t nextShown = estimate > 0 ? estimate / 10 : 0;
  int waits = 0;
  const auto keepWaiting = [&] {
    std::ifstream in(progress);
    std::ostringstream text;
    text << "\n" << in.rdbuf();
    const int64_t bytes = LastProgressValue(text.str(), "total_size"), frame = LastProgressValue(text.str(), "frame");
    ++waits;
    if (bytes > 0 && options.Progress) options.Progress(bytes, estimate > 0 ? estimate : -1);
    const bool due = estimate > 0 ? bytes >= nextShown : waits % 20 == 0;
    if (bytes > 0 && due) {
      nextShown = bytes + (estimate > 0 ? estimate / 10 : 0);
      say("converting " + FileNamePart(fileName) + ": " + ByteSizeText(bytes) +
          (estimate > 0 ? " of about " + ByteSizeText(estimate) : std::string()) +
          (frame >= 0 ? ", frame " + std::to_string(frame) : std::string()));
    }
    return options.KeepWaiting ? options.KeepWaiting() : true;
  };
  const TProcessResult run =
      RunProgram({tool, "-nostdin", "-loglevel", "error", "-i", "file:" + fileName, "-vcodec", "rawvideo", "-an",
                  "-progress", "file:" + progress, "-f", "avi", "file:" + temporary},
                 {.Stdout = TChildOutput::Discard,
                  .Stderr = TChildOutput::KeepTail,
                  .KeepWaiting = keepWaiting,
                  .EventPump = options.EventPump});
  std::remove(progress.c_str());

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
  say("converted " + FileNamePart(fileName) + " into " + target + " (" + ByteSizeText(FileSizeOf(target)) + ")");
  return {target, {}};
}
