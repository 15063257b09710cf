// SPDX-License-Identifier: GPL-3.0-or-later
// How "1) Open" queues recordings in the container, and the frame size the output window takes from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TTinyAvi;

// A file "1) Open" did not queue, and why ("no images in this folder").
struct TQueueProblem {
  std::string File;
  std::string Reason;
};

// Queues the files as "1) Open" does: videos one entry each; when there are no videos, every
// folder becomes an image list and single images together form one list, named in the folder
// of the first. Images given together with videos, and folders without images, are not queued; they
// come back as problems, in the order of the files.
std::vector<TQueueProblem> QueueRecordings(const std::vector<std::string>& files, TTinyAvi& recording);

struct TFrameSize {
  int32_t Width = 0;
  int32_t Height = 0;
};

// The first queued recording's frame size, which the output window takes when opening recordings
// unless its size is remembered. Nothing when the size is remembered, nothing is queued or the first
// recording does not open (the driver reports it when it reaches it). A video is closed again; an
// image list stays selected, since closing would drop the lists.
std::optional<TFrameSize> TakeFirstRecordingSize(TTinyAvi& recording, bool rememberSize);
