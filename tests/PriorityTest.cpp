// SPDX-License-Identifier: GPL-3.0-or-later
// The priority classes reach every thread of the process; tried in a child so the tests keep theirs.
#include "platform/Priority.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

// Runs body in a forked child and returns its exit code.
template <typename TBody>
int InChild(const TBody& body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Priority, AClassReachesThreadsStartedBefore) {
  for (const TPriorityClass c : {TPriorityClass::BelowNormal, TPriorityClass::Idle}) {
    const int nice = InChild([c] {
      std::atomic<pid_t> workerId{0};
      std::atomic<bool> stop{false};
      std::thread worker([&] {
        workerId = static_cast<pid_t>(::syscall(SYS_gettid));
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
      while (workerId == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::string reason;
      const bool set = SetProcessPriority(c, reason);
      const int own = ::getpriority(PRIO_PROCESS, 0);
      const int workers = ::getpriority(PRIO_PROCESS, static_cast<id_t>(workerId.load()));
      stop = true;
      worker.join();
      return set && own == workers ? own : 100;
    });
    EXPECT_EQ(nice, NiceLevelOf(c));
  }
}

TEST(Priority, ALowerClassKeepsAPriorityTheUserLoweredFurther) {
  const int nice = InChild([] {
    if (::setpriority(PRIO_PROCESS, 0, 12) != 0) return 100;
    std::string reason;
    return SetProcessPriority(TPriorityClass::BelowNormal, reason) ? ::getpriority(PRIO_PROCESS, 0) : 101;
  });
  EXPECT_EQ(nice, 12);
}

TEST(Priority, RaisingItTakesPrivilegesAndSaysSo) {
  const int result = InChild([] {
    std::string reason;
    const bool set = SetProcessPriority(TPriorityClass::AboveNormal, reason);
    if (set) return ::getpriority(PRIO_PROCESS, 0) == -5 ? 0 : 1;
    return reason.empty() ? 2 : 3;
  });
  // Root may raise it; anyone else is refused with the system's reason.
  EXPECT_EQ(result, ::geteuid() == 0 ? 0 : 3);
}

}  // namespace
