// SPDX-License-Identifier: GPL-3.0-or-later
// The process-wide lock around frame reads, queue pops, the log and the memory figures.
#pragma once

#include <mutex>

// Guards every frame read from the container (one file, one read buffer, one
// cache, the scaling state; GetFrameConcurrently holds it only where the reader
// needs it), the work queues' pops, the log file and the memory figures. Re-entrant:
// the log takes it while a reader that holds it writes a line.
extern std::recursive_mutex RecordingLock;
