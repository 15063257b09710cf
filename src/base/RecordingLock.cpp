// SPDX-License-Identifier: GPL-3.0-or-later
// The one instance of the recording lock.
#include "base/RecordingLock.h"

std::recursive_mutex RecordingLock;
