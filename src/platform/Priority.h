// SPDX-License-Identifier: GPL-3.0-or-later
// The process's scheduling priority, in the four classes the program offers, through nice levels.
#pragma once

#include <string>

enum class TPriorityClass { Idle, BelowNormal, Normal, AboveNormal };

// The nice level a class stands for: idle 19, below normal 5, normal 0, above normal -5.
int NiceLevelOf(TPriorityClass priority);

// Sets the whole process (every thread) to the class. False with the system's reason when it
// cannot ("Permission denied": only a privileged user may raise the priority above normal). Idle
// and below normal leave a process that already runs at that nice level or lower alone.
bool SetProcessPriority(TPriorityClass priority, std::string& reason);

// "idle", "below", "normal", "above" (as the command line spells them); false for anything else.
bool ParsePriorityClass(const std::string& text, TPriorityClass& priority);
