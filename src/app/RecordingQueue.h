// SPDX-License-Identifier: GPL-3.0-or-later
// How "1) Open" queues recordings in the container, and the frame size the output window takes from them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/FFmpegConversion.h"

class TTinyAvi;

// A file "1) Open" did not queue, and why ("no images in this folder").
struct TQueueProblem {
  std::string File;
  std::string Reason;
};

// How "1) Open" treats what it is given.
struct TOpenOptions {
  std::string FFmpegFiles = kDefaultFFmpegFiles;  // extensions converted through ffmpeg (Input.FFmpegFiles)
  // "Limit Frames": every video queued gets the frames MinFrame … MaxFrame (the end not included).
  bool LimitFrames = false;
  int32_t MinFrame = 0;
  int32_t MaxFrame = 9999999;
  // The conversion of a video; empty: ConvertWithFFmpeg with FFmpegFiles.
  std::function<TFFmpegConversion(const std::string&)> Convert;
};

// Queues the files as "1) Open" does. The first path decides: after a folder or an image, every
// later file counts as an image (a video among them is not queued), after a video every image is
// left out. Folders become image lists, loose images one list in the folder of the first. Videos
// go through the conversion (ffmpeg for the extensions of FFmpegFiles, unless an AVI opens as it
// is) and are queued one entry each, a conversion that gives the same file as the one before only
// once. A path that does not exist is queued as a video, for the run to name it. What is left out
// comes back as problems, in the order of the files.
std::vector<TQueueProblem> QueueRecordings(const std::vector<std::string>& files, TTinyAvi& recording,
                                           const TOpenOptions& options = {});

struct TFrameSize {
  int32_t Width = 0;
  int32_t Height = 0;
};

// The first queued recording's frame size, which the output window takes when opening recordings
// unless its size is remembered. Nothing when the size is remembered, nothing is queued or the first
// recording does not open (the driver reports it when it reaches it). A video is closed again; an
// image list stays selected, since closing would drop the lists.
std::optional<TFrameSize> TakeFirstRecordingSize(TTinyAvi& recording, bool rememberSize);
