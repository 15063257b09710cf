// SPDX-License-Identifier: GPL-3.0-or-later
// Memory figures and processor count from the running system.
#pragma once

#include <cstdint>

// Resident set of this process in bytes (what a desktop calls the working set).
// Raises TCorvaneError when the process counters cannot be read.
uint64_t ProcessWorkingSetBytes();
// The largest resident set this process has had, in bytes; 0 when the counters cannot be read.
uint64_t ProcessPeakWorkingSetBytes();

// Physical memory that can be handed out without swapping, in bytes (MemAvailable).
uint64_t PhysicalMemoryAvailableBytes();

// Highest address a user process can map (the 47-bit user half on x86-64 Linux).
uint64_t HighestUserAddress();

// Worker count for every pool: NUMBER_OF_PROCESSORS when it is set (1 when it is
// set but not a positive number), otherwise the machine's core count.
int ProcessorCount();
