// SPDX-License-Identifier: GPL-3.0-or-later
// Priority classes as nice levels.
#include "platform/Priority.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

int NiceLevelOf(TPriorityClass priority) {
  switch (priority) {
    case TPriorityClass::Idle:
      return 19;
    case TPriorityClass::BelowNormal:
      return 5;
    case TPriorityClass::Normal:
      return 0;
    case TPriorityClass::AboveNormal:
      return -5;
  }
  return 0;
}

bool SetProcessPriority(TPriorityClass priority, std::string& reason) {
  const int nice = NiceLevelOf(priority);
  // A lower class never raises a priority the user already lowered further ("nice -n 10 corvane").
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, 0);
  if (errno == 0 && nice > 0 && current >= nice) return true;
  // On Linux a nice level belongs to a thread: set every thread the process has, so that pools
  // started earlier follow too (threads started later inherit it from the one that starts them).
  bool ok = true;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      const auto tid = static_cast<id_t>(std::strtol(entry->d_name, nullptr, 10));
      if (::setpriority(PRIO_PROCESS, tid, nice) != 0 && ok) {
        ok = false;
        reason = std::strerror(errno);
      }
    }
    ::closedir(tasks);
    return ok;
  }
  if (::setpriority(PRIO_PROCESS, 0, nice) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  return true;
}

bool ParsePriorityClass(const std::string& text, TPriorityClass& priority) {
  if (text == "idle") {
    priority = TPriorityClass::Idle;
  } else if (text == "below") {
    priority = TPriorityClass::BelowNormal;
  } else if (text == "normal") {
    priority = TPriorityClass::Normal;
  } else if (text == "above") {
    priority = TPriorityClass::AboveNormal;
  } else {
    return false;
  }
  return true;
}
