// SPDX-License-Identifier: GPL-3.0-or-later
// How "1) Open" queues recordings in the container, and the frame size the output window takes from them.
#include "app/RecordingQueue.h"

#include <exception>

#include "app/RecordingInfo.h"
#include "input/TinyAvi.h"
#include "platform/Files.h"

std::vector<TQueueProblem> QueueRecordings(const std::vector<std::string>& files, TTinyAvi& recording) {
  std::vector<TQueueProblem> problems;
  bool videos = false;
  for (const std::string& file : files) videos = videos || (!DirectoryExists(file) && !IsImageFileName(file));
  bool listStarted = false;
  for (const std::string& file : files) {
    if (videos) {
      if (DirectoryExists(file) || IsImageFileName(file)) {
        problems.push_back({file, "images are not processed together with videos"});
      } else {
        recording.AddMovie(file, 0, kWholeRecording);
      }
    } else if (DirectoryExists(file)) {
      if (recording.AddImageList(file, true) < 0 || recording.GetImageCount(recording.GetImageListCount() - 1) == 0) {
        problems.push_back({file, "no images in this folder"});
      }
    } else {
      if (!listStarted) {
        recording.BeginImageList(FolderPart(file));
        listStarted = true;
      }
      recording.AddImageFileByExtension(FileNamePart(file));
    }
  }
  return problems;
}

std::optional<TFrameSize> TakeFirstRecordingSize(TTinyAvi& recording, bool rememberSize) {
  if (recording.GetRecordingCount() == 0 || rememberSize) return std::nullopt;
  const bool images = recording.IsImageSequence();
  try {
    // Closing would drop image lists, so a list is only selected.
    const bool opened = images ? recording.SelectImageList(0) || recording.GetWidth() > 0
                               : recording.Open(recording.GetRecordingName(0), 0, kWholeRecording, true, true, false);
    if (!opened) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;  // the driver reports the recording when it reaches it
  }
  const TFrameSize size{recording.GetWidth(), recording.GetHeight()};
  if (!images) recording.Close();
  return size;
}
