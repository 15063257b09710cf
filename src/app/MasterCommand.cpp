// SPDX-License-Identifier: GPL-3.0-or-later
// The "--make-master" command: opens the recording, loads the dark a flat needs, averages, reports.
#include "app/MasterCommand.h"

#include <atomic>
#include <exception>

#include "app/InterruptGuard.h"
#include "app/RecordingInfo.h"
#include "base/CorvaneError.h"
#include "base/Messages.h"
#include "calibration/MasterFrames.h"
#include "input/TinyAvi.h"
#include "platform/Files.h"

namespace {

// Opens a video, or a folder or picture as a list of images; false with the reason when it cannot.
bool OpenMasterRecording(const std::string& path, TTinyAvi& recording, std::string& reason) {
  // A path that is neither a folder nor a file is answered before any reader is tried. When its
  // containing folder is absent too, the plain "no such file" widens, so a mistyped folder in
  // /a/b.ser is not taken for a missing b.ser alone.
  if (!DirectoryExists(path) && !FileExists(path)) {
    reason = NotAFileReason(path);
    if (reason == "no such file" && !DirectoryExists(FolderPart(path))) reason = "no such file or folder";
    return false;
  }
  // While the recording opens, messages land in reason instead of their usual place, each
  // overwriting the one before, so the last one is reported. The sink holds a reference to the
  // caller's string, so the previous sink must be back before this function returns; the catch
  // below makes sure that line is reached when opening throws.
  const TMessageSink previous = SetMessageSink([&reason](const std::string& text) { reason = text; });
  bool opened = false;
  try {
    // Folders and picture names go to the image list opener, everything else to the video reader,
    // which judges the content itself.
    opened = DirectoryExists(path) || IsImageFileName(path)
                 ? OpenImageRecording(path, recording)
                 : recording.Open(path, 0, kWholeRecording, /*quiet=*/true, /*allowVfw=*/true, /*serOnly=*/false);
  } catch (const std::exception& e) {
    reason = e.what();
  }
  SetMessageSink(previous);
  if (opened && recording.GetFrameCount() > 0) return true;
  // The folder scan's own explanation is used only when no message or exception gave one. The
  // empty test comes after WithoutContactAuthor, so the caller gets some wording even if nothing
  // is left of the text.
  if (reason.empty() && DirectoryExists(path)) reason = recording.ScanProblem();
  reason = WithoutContactAuthor(reason);
  if (reason.empty()) reason = opened ? "the recording has no frames" : "not a recording this program can read";
  return false;
}

std::string SizeText(int32_t width, int32_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

void PrintMakeMasterUsage(std::FILE* out) {
  std::fprintf(out,
               "Usage: corvane --make-master dark|flat RECORDING --out FILE.tif [--dark DARK]\n"
               "\n"
               "Averages every frame of RECORDING (a video, a folder of images or images)\n"
               "into a 16-bit RGB master frame, written as TIFF or PNG by FILE's extension.\n"
               "A flat is made with the master dark DARK taken out of its frames (without\n"
               "--dark, as they are).\n");
}

// The whole command line is checked before the recording is opened, so a wrong one costs no
// reading. Errors and warnings go to stderr and the two result lines to stdout, which keeps the
// latter usable in a script.
int RunMakeMaster(const std::vector<std::string>& args) {
  std::string kind, recordingPath, outFile, darkFile;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // An option standing last has no value, so "--out" at the end falls through to the "--" branch
    // and is reported as incomplete. The word after "--out" or "--dark" is taken as it is, even if
    // it begins with dashes, and a repeated option keeps its last value.
    const bool hasValue = i + 1 < args.size();
    if (args[i] == "--out" && hasValue) {
      outFile = args[++i];
    } else if (args[i] == "--dark" && hasValue) {
      darkFile = args[++i];
    } else if (args[i].rfind("--", 0) == 0) {
      std::fprintf(stderr, "corvane: unknown or incomplete option %s of --make-master\n", args[i].c_str());
      return 2;
    } else if (kind.empty()) {
      // Plain words fill kind first and the recording second, wherever the options stand between
      // them; a third one is refused.
      kind = args[i];
    } else if (recordingPath.empty()) {
      recordingPath = args[i];
    } else {
      std::fprintf(stderr, "corvane: --make-master takes one recording, not also %s\n", args[i].c_str());
      return 2;
    }
  }
  // Checked after the loop, so a missing kind and a misspelt one end in the same message.
  if (kind != "dark" && kind != "flat") {
    std::fprintf(stderr, "corvane: --make-master needs dark or flat first, then the recording\n");
    return 2;
  }
  if (recordingPath.empty() || outFile.empty()) {
    std::fprintf(stderr, "corvane: --make-master needs a recording and --out FILE\n");
    return 2;
  }
  // A dark taken out of dark frames would leave only noise around its mean: refused, not ignored.
  if (kind == "dark" && !darkFile.empty()) {
    std::fprintf(stderr, "corvane: --dark applies to a flat only\n");
    return 2;
  }
  // Opened before the dark is loaded, because LoadMasterFrame takes the recording as an argument.
  TTinyAvi recording;
  std::string reason;
  if (!OpenMasterRecording(recordingPath, recording, reason)) {
    std::fprintf(stderr, "corvane: %s: %s\n", recordingPath.c_str(), reason.c_str());
    return 1;
  }
  TCalibrationState state;
  std::vector<std::string> darkNotes;
  if (!darkFile.empty()) {
    // A dark named on the command line that cannot serve is a wrong command line: nothing is averaged.
    try {
      darkNotes = LoadMasterFrame(darkFile, state.MasterDark, false, recording);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "corvane: --dark: %s\n", e.what());
      return 2;
    }
  }
  try {
    if (!darkFile.empty()) {
      const TImgWordRGB& dark = state.MasterDark.Image;
      // Checked here, since a dark of another size would only switch itself off at the first frame.
      if (dark.Width != recording.GetWidth() || dark.Height != recording.GetHeight()) {
        // For example, a dark of 1280 x 1024 against a recording of 1280 x 960 ends here with both
        // sizes named and exit code 1, before any frame is averaged.
        std::fprintf(stderr, "corvane: %s: %s pixels, the recording's are %s\n", darkFile.c_str(),
                     SizeText(dark.Width, dark.Height).c_str(),
                     SizeText(recording.GetWidth(), recording.GetHeight()).c_str());
        return 1;
      }
      // The loader's notes wait until the size has passed, so a refused dark prints its error
      // alone. The dark becomes active only after that check.
      for (const std::string& note : darkNotes) std::fprintf(stderr, "corvane: warning: --dark: %s\n", note.c_str());
      state.DarkActive = true;
    }
    // The guard lives to the end of this block because its signal is still needed for the exit
    // code after averaging has stopped.
    TInterruptGuard guard;
    std::atomic<bool> running{true};
    const TMasterFrameResult result = CreateMasterFrame(
        recording, state, /*useDark=*/true, outFile, running,
        [&](int32_t, int32_t) {
          // An interrupt is noticed only when progress is reported; clearing the flag asks the
          // averaging to stop, and it then returns with Cancelled set.
          if (guard.TakeRequest()) running = false;
        },
        kind == "flat" ? TMasterUse::Flat : TMasterUse::Dark);
    if (result.Cancelled) {
      std::fprintf(stderr, "corvane: cancelled, %s not written\n", outFile.c_str());
      // An interrupt from the keyboard, SIGINT with number 2, gives 130.
      return ExitCodeForSignal(guard.Signal());
    }
    for (const TSkippedFrame& skipped : result.Skipped) {
      // Counted from 1, as the batch's notes count frames.
      std::fprintf(stderr, "corvane: warning: frame %d skipped: %s\n", skipped.Frame + 1, skipped.Reason.c_str());
    }
    for (const std::string& note : result.Notes) std::fprintf(stderr, "corvane: warning: %s: %s\n", outFile.c_str(), note.c_str());
    // The dark is mentioned by the count of frames it was really taken out of, not by the presence
    // of --dark. One frame without a dark reads "averaged 1 frame, skipped 0".
    std::printf("averaged %d frame%s%s, skipped %d\n", result.FramesAveraged, result.FramesAveraged == 1 ? "" : "s",
                result.DarkSubtracted > 0 ? " (master dark taken out)" : "",
                static_cast<int>(result.Skipped.size()));
    std::printf("wrote %s\n", outFile.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvane: %s\n", e.what());
    return 1;
  }
}
