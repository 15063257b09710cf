// SPDX-License-Identifier: GPL-3.0-or-later
// How "1) Open" queues recordings in the container, and the frame size the output window takes from them.
#include "app/RecordingQueue.h"

#include <algorithm>
#include <exception>

#include "app/RecordingInfo.h"
#include "base/Text.h"
#include "input/TinyAvi.h"
#include "platform/Files.h"

// Works in two passes. The first puts images into the container at once but only collects videos
// and missing paths, because what a missing path means depends on whether images turn up. The
// second runs when the container holds no image list; it converts the videos and queues them.
std::vector<TQueueProblem> QueueRecordings(const std::vector<std::string>& files, TTinyAvi& recording,
                                           const TOpenOptions& options) {
  std::vector<TQueueProblem> problems;
  bool imagesFound = false, videoFound = false, firstImage = true;
  std::vector<std::string> videos, missing;
  const std::string listed = LowerCase(options.FFmpegFiles);
  for (const std::string& path : files) {
    if (DirectoryExists(path)) {
      if (videoFound) {
        problems.push_back({path, "images are not processed together with videos"});
        continue;
      }
      const int32_t lists = recording.GetImageListCount();
      recording.AddImageList(path, true);
      // An unchanged list count means the folder gave no images. Such a folder does not set
      // imagesFound, so a video after it can still decide the kind.
      if (recording.GetImageListCount() == lists) {
        const std::string& unreadable = recording.ScanProblem();
        problems.push_back({path, unreadable.empty() ? "no images in this folder" : unreadable});
      }
      imagesFound = recording.GetImageListCount() > 0;
      continue;
    }
    // "no such file" is let through to the missing paths below. It is compared as text, so it must
    // match the wording of NotAFileReason, or missing paths would end here and not be queued.
    if (const std::string notAFile = NotAFileReason(path); notAFile != "no such file" && !notAFile.empty()) {
      problems.push_back({path, notAFile});  // a named pipe, a device: never opened, so never waited on
      continue;
    }
    if (!FileExists(path)) {
      missing.push_back(path);  // it decides nothing; a run names it, a list of images leaves it out
      continue;
    }
    const std::string extension = LowerExtension(path);
    const std::string bare = extension.empty() ? "" : extension.substr(1);
    // The test for an empty bare is needed because find("") matches at position 0, which would
    // make a file without an extension a known video.
    const bool known = extension == ".avi" || extension == ".ser" || (!bare.empty() && listed.find(bare) != std::string::npos);
    // Once images are found, a video takes the image path too, where IsImageFileName turns it down
    // with its own reason.
    const bool imageCandidate = imagesFound || !known;
    if (!imageCandidate) {
      if (imagesFound) {
        problems.push_back({path, "videos are not processed together with images"});
      } else {
        videoFound = true;
        videos.push_back(path);
      }
      continue;
    }
    if (!IsImageFileName(path)) {
      problems.push_back({path, imagesFound && known ? "videos are not processed together with images"
                                                     : "not a recording or an image this program reads"});
    } else if (videoFound) {
      problems.push_back({path, "images are not processed together with videos"});
    } else {
      if (firstImage) {
        recording.BeginImageList(FolderPart(path));
        firstImage = false;
      }
      recording.AddImageFileByExtension(FileNamePart(path));
      imagesFound = recording.GetImageListCount() > 0;
    }
  }
  if (recording.GetImageListCount() > 0) {
    for (const std::string& path : missing) problems.push_back({path, "no such file or folder"});
    return problems;
  }
  // Missing files keep their place among the videos.
  std::vector<std::string> queue;
  for (const std::string& path : files) {
    // Walking files again restores the order given: a.avi, gone.avi, b.avi stay so, though
    // gone.avi was collected apart.
    if (std::find(videos.begin(), videos.end(), path) != videos.end() ||
        std::find(missing.begin(), missing.end(), path) != missing.end())
      queue.push_back(path);
  }
  std::string previous;
  for (const std::string& video : queue) {
    TFFmpegConversion converted;
    if (!FileExists(video)) {
      // A missing file skips the conversion and is queued under its own name.
      converted.Name = video;
    } else if (options.Convert) {
      converted = options.Convert(video);
    } else {
      TFFmpegConversionOptions conversion;
      conversion.FFmpegFiles = options.FFmpegFiles;
      converted = ConvertWithFFmpeg(video, conversion);
    }
    if (converted.Name.empty()) {
      problems.push_back({video, converted.Problem});
      continue;
    }
    // previous is the last name queued; a failed conversion leaves it alone. Given twice in a row,
    // a.mov makes one entry, but with b.mov in between it makes two.
    if (converted.Name == previous) continue;
    previous = converted.Name;
    if (options.LimitFrames) {
      recording.AddMovie(converted.Name, options.MinFrame, options.MaxFrame);
    } else {
      recording.AddMovie(converted.Name, 0, kWholeRecording);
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
    // For an image list, a width above 0 counts as opened even when SelectImageList returns false.
    if (!opened) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;  // the driver reports the recording when it reaches it
  }
  const TFrameSize size{recording.GetWidth(), recording.GetHeight()};
  if (!images) recording.Close();
  return size;
}
