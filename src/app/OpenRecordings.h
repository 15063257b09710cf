// SPDX-License-Identifier: GPL-3.0-or-later
// "1) Open" as both front ends run it: the queue emptied and filled, and what the windows show of it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/BatchOptions.h"
#include "app/Controls.h"
#include "app/ProcessingState.h"
#include "app/RecordingQueue.h"

// How "1) Open" treats videos under the run's settings and the command line's frame limit. A video
// the readers cannot decode is copied uncompressed into the folder the stacks go to; say hears what,
// how large and how far; eventPump, when given, runs every 20 ms or so while ffmpeg works.
TOpenOptions OpenOptionsFor(const TProcessingState& state, const TBatchOptions& options,
                            std::function<void(const std::string&)> say,
                            std::function<void()> eventPump = nullptr);

// After the queue is filled, as the open dialog does: the output window takes the first recording's
// frame size (in steps of 8) unless the size is remembered, and the notes label counts the recordings
// open. Returns the number of entries a run walks.
int32_t ShowOpenedRecordings(TProcessingState& state, TControls& controls);

// "1) Open" on the files chosen: what was queued before is closed and dropped, the files are queued
// as QueueRecordings does, and shown. What was left out comes back, in the order of the files.
std::vector<TQueueProblem> OpenRecordings(const std::vector<std::string>& files, TProcessingState& state,
                                          TControls& controls, const TOpenOptions& options);
