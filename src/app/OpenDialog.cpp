// SPDX-License-Identifier: GPL-3.0-or-later
// The open dialog's title, filters and preview text.
#include "app/OpenDialog.h"

#include <exception>
#include <sstream>

#include "app/RecordingInfo.h"
#include "base/Messages.h"
#include "base/Text.h"
#include "input/TinyAvi.h"
#include "platform/Files.h"

// Builds the open dialog's filter list and the preview text of the selected file. Both work
// without a window and keep no state between calls; the preview opens the file with a reader of
// its own, so the program's open recording is untouched.
std::vector<TFileFilter> OpenDialogFilters(const std::string& ffmpegFiles, bool imagesFirst) {
  std::vector<std::string> others;
  std::istringstream words(LowerCase(ffmpegFiles));
  // Splitting at blanks turns "MP4 mov" into "*.mp4" and "*.mov"; an empty setting yields no
  // patterns, and the FFmpeg entry is then left out.
  for (std::string extension; words >> extension;) others.push_back("*." + extension);
  std::vector<std::string> videos = {"*.avi", "*.ser"};
  videos.insert(videos.end(), others.begin(), others.end());
  const TFileFilter allVideos{"All Supported Video Formats", videos};
  const TFileFilter images{"Image files", {"*.fit", "*.fits", "*.fts", "*.tif", "*.tiff", "*.bmp", "*.jpg", "*.jpeg", "*.png"}};
  std::vector<TFileFilter> filters;
  if (imagesFirst) {
    filters = {images, allVideos};
  } else {
    filters = {allVideos, images};
  }
  filters.push_back({"AVI Video", {"*.avi"}});
  filters.push_back({"SER", {"*.ser"}});
  if (!others.empty()) filters.push_back({"Others (requires FFmpeg)", others});
  return filters;
}

std::vector<std::string> OpenDialogPreview(const std::string& fileName) {
  const std::string extension = LowerExtension(fileName);
  if (extension != ".ser" && extension != ".avi") return {};
  if (const std::string notAFile = NotAFileReason(fileName); !notAFile.empty()) return {notAFile};
  // Quiet: a file the user merely points at raises no message box.
  std::string reason;
  // The sink refers to the local reason, so it is put back right after the attempt, also when
  // opening threw.
  const TMessageSink previous = SetMessageSink([&reason](const std::string& text) { reason = text; });
  TTinyAvi recording;
  bool opened = false;
  try {
    opened = recording.Open(fileName, 0, 1, true, true, false);
  } catch (const std::exception& e) {
    reason = e.what();
  }
  SetMessageSink(previous);
  // When opening failed, PreviewLines gets a reader with nothing open, so whatever it can say from
  // the file name still appears above the reason.
  TTinyAvi nothingOpen;
  std::vector<std::string> lines = PreviewLines(fileName, opened ? recording : nothingOpen);
  if (!opened) lines.push_back("cannot be read" + (reason.empty() ? std::string() : ": " + reason));
  return lines;
}
