// SPDX-License-Identifier: GPL-3.0-or-later
// Ctrl+C during a run: the first cancels, the second ends the program at once but tidily.
#include "app/InterruptGuard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "TestFiles.h"
#include "app/Log.h"
#include "platform/Files.h"

namespace {

// A second Ctrl+C while a stack is being written (a stage that has not yet seen the first): the
// program ends with the signal's code, the temporary goes with it and the log gets its closing lines.
TEST(InterruptGuardDeathTest, ASecondSignalEndsAtOnceWithoutTemporariesAndWithTheLogClosed) {
  TTempDir dir;
  const std::string log = dir.File("log.txt");
  const auto secondCtrlCWhileWriting = [&] {
    ASSERT_TRUE(ProgramLog().Open(log));
    LogProgramStarting();
    TInterruptGuard guard;
    WriteThroughTemporary(dir.File("a_p50.png"), [](const std::string& temporary) {
      WriteBytes(temporary, "half a stack");
      std::raise(SIGINT);
      std::raise(SIGINT);
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // ended from outside
    });
  };
  EXPECT_EXIT(secondCtrlCWhileWriting(), ::testing::ExitedWithCode(128 + SIGINT), "ending at once");
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path()));
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    EXPECT_EQ(entry.path().filename(), "log.txt") << "left behind";
  const std::string text = ReadBytes(log);
  EXPECT_NE(text.find("a second signal; ending at once"), std::string::npos) << text;
  EXPECT_NE(text.find("Goodbye!"), std::string::npos) << text;
}

}  // namespace
