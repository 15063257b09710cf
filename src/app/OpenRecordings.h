// SPDX-License-Identifier: GPL-3.0-or-later
// "1) Open" as both front ends run it: the queue emptied and filled, and what the windows show of it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/BatchOptions.h"
#include "app/Controls.h"
#include "app/ProcessingDriver.h"
#include "app/ProcessingState.h"
#include "app/RecordingQueue.h"

// How "1) Open" treats videos under the run's settings and the command line's frame limit. A video
// the readers cannot decode is copied uncompressed into the folder the stacks go to; say hears what,
// how large and how far, progress (when given) the bytes written of those expected; eventPump, when
// given, runs every 20 ms or so while ffmpeg works.
TOpenOptions OpenOptionsFor(const TProcessingState& state, const TBatchOptions& options,
                            std::function<void(const std::string&)> say,
                            std::function<void()> eventPump = nullptr,
                            std::function<void(int64_t done, int64_t expected)> progress = nullptr);

// A conversion's progress on the current file's gauge, in percent (nothing moves while the size
// expected is not known).
void ShowConversionProgress(TGauge& gauge, int64_t done, int64_t expected);

// After the queue is filled, as the open dialog does: the output window takes the first recording's
// frame size (in steps of 8) unless the size is remembered, and the notes label counts the recordings
// open. Returns the number of entries a run walks.
int32_t ShowOpenedRecordings(TProcessingState& state, TControls& controls);

struct TOpenResult {
  std::vector<TQueueProblem> Problems;  // what was left out, in the order of the files
  bool Opened = false;                  // false: nothing usable, the queue is as it was
};

// "1) Open" on the files chosen (or dropped): they are queued as QueueRecordings does, aside; only
// when that gave a recording does it replace what was queued before, which is closed, and is shown
// (notes, status panels 1 and 2, the folder the open dialog starts in). A choice with nothing usable
// in it (a text file) leaves the open recordings alone and says "No valid files dropped!".
TOpenResult OpenRecordings(const std::vector<std::string>& files, TProcessingState& state, TControls& controls,
                           const TOpenOptions& options);

// "Close": the recordings are closed and the queue emptied, the frames' records, the analysis and
// the last stack dropped, the parameter controls disabled, the stage icons pending, the status panels
// and stage times cleared, "0 recordings open". Points stay for the next recording, except in
// surface mode, where they belong to the recording's stabilised frames.
void CloseRecordings(TProcessingState& state, TControls& controls, TProcessingDriver& driver);
