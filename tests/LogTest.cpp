// SPDX-License-Identifier: GPL-3.0-or-later
// The log's line formats, its file handling, the debug folder and the memory figures.
#include "app/Log.h"

#include <gtest/gtest.h>

#include <regex>

#include "MemoryTestSource.h"
#include "TestFiles.h"
#include "platform/Files.h"

namespace {

TEST(LogLine, TextIsFollowedDirectlyByTheMemoryFiguresWithThreeDecimals) {
  // A megabyte is 1048576 bytes here: 1572864 / 1048576 = 1.500, and 2147483648 / 1048576 =
  // 2048.000.
  EXPECT_EQ(MemoryFiguresText(1572864, 2147483648ull), "(1.500 / 2048.000 MB used/available)");
  EXPECT_EQ(FormatLogLine("2026-01-02 03:04:05.006", "Processing started", MemoryFiguresText(1048576, 0)),
            "2026-01-02 03:04:05.006 Processing started(1.000 / 0.000 MB used/available)");
  EXPECT_EQ(FormatLogLine("2026-01-02 03:04:05.006", "Processing was cancelled", ""),
            "2026-01-02 03:04:05.006 Processing was cancelled");
  // The space after the stamp stays even when both the text and the figures are empty.
  EXPECT_EQ(FormatLogLine("2026-01-02 03:04:05.006", "", ""), "2026-01-02 03:04:05.006 ");
}

TEST(LogLine, TimeStampHasMillisecondsAndZeroPadding) {
  // Seven milliseconds past the epoch needs two leading zeros. The pattern fixes just the .007 and
  // leaves date and hour as digits, so the check holds in whatever time zone the stamp is given.
  const std::string stamp = LogTimeStamp(std::chrono::system_clock::time_point(std::chrono::milliseconds(7)));
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.007)"))) << stamp;
}

TEST(LogFile, AppendsFlushedLinesAcrossOpeningsAndIgnoresWritesWhenClosed) {
  TTempDir dir;
  // Fixed figures make the logged text predictable: 12.25 and 3000 appear as 12.250 / 3000.000.
  TFixedMemory memory(12.25, 3000);
  const std::string path = dir.File("log.txt");
  TLog log;
  log.Write("before opening", false);
  ASSERT_TRUE(log.Open(path));
  log.Write("first", true);
  log.Write("", false);
  // Flushed at once: readable while the log is still open.
  const std::string whileOpen = ReadBytes(path);
  EXPECT_TRUE(std::regex_search(whileOpen, std::regex(R"(^\S+ \S+ first\(12\.250 / 3000\.000 MB used/available\)\n)")))
      << whileOpen;
  // The empty message, written without figures, leaves a line of date, time and one trailing
  // space.
  EXPECT_TRUE(std::regex_search(whileOpen, std::regex(R"(\n\S+ \S+ \n$)"))) << whileOpen;
  log.Close();
  log.Write("after closing", false);
  // Opening the same path again must keep the earlier content; the search for " first(" below
  // fails if the file is truncated.
  ASSERT_TRUE(log.Open(path));
  log.Write("second run", false);
  log.Close();
  const std::string all = ReadBytes(path);
  EXPECT_EQ(all.find("before opening"), std::string::npos);
  EXPECT_EQ(all.find("after closing"), std::string::npos);
  EXPECT_NE(all.find(" first("), std::string::npos);
  // The newline directly after the text shows that passing false adds no memory figures.
  EXPECT_NE(all.find(" second run\n"), std::string::npos);
}

TEST(LogFile, AnUnwritableLocationLeavesLoggingOff) {
  TTempDir dir;
  // A regular file where a folder is needed makes the open fail whatever rights the test runs
  // with.
  WriteBytes(dir.File("file"), "x");
  TLog log;
  EXPECT_FALSE(log.Open(dir.File("file/log.txt")));
  EXPECT_FALSE(log.IsOpen());
  log.Write("nothing happens", true);
}

TEST(DebugFolder, FallsBackToTheUserStateFolderWhereTheProgramFolderCannotBeUsed) {
  TTempDir dir;
  WriteBytes(dir.File("installed"), "a file, so no folder can be made under it");
  const std::string fallback = dir.File("state/corvane");
  EXPECT_EQ(ChooseDebugFolder(dir.File("installed/debug_data"), fallback), fallback);
  EXPECT_TRUE(DirectoryExists(fallback));
  // The fallback already exists by now, yet the first folder wins because it can be created.
  EXPECT_EQ(ChooseDebugFolder(dir.File("beside/debug_data"), fallback), dir.File("beside/debug_data"));
  EXPECT_EQ(ChooseDebugFolder(dir.File("installed/a"), dir.File("installed/b")), "");
}

TEST(DebugFolder, UserStateFolderFollowsXdgStateHomeThenHome) {
  const char* oldState = std::getenv("XDG_STATE_HOME");
  // Copied before setenv, which may invalidate the pointer getenv returned; afterwards oldState
  // serves just to tell whether the variable was set.
  const std::string savedState = oldState ? oldState : "";
  ::setenv("XDG_STATE_HOME", "/var/tmp/state", 1);
  EXPECT_EQ(UserStateFolder(), "/var/tmp/state/corvane");
  ::unsetenv("XDG_STATE_HOME");
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(UserStateFolder(), "/home/someone/.local/state/corvane");
  if (oldState) ::setenv("XDG_STATE_HOME", savedState.c_str(), 1);
}

TEST(MemoryFigures, AvailableIsTheSmallerOfFreeMemoryAndTheLimitHeadroom) {
  struct TCase {
    uint64_t used, physical, limit, expected;
  } cases[] = {
      {1000, 5000, 100000, 5000},
      {1000, 500000, 100000, 99000},
      {200000, 500000, 100000, 0},  // past the limit: nothing left, not a wrapped-around figure
  };
  for (const TCase& c : cases) {
    TMemorySource source;
    source.WorkingSet = [&c] { return c.used; };
    source.PhysicalAvailable = [&c] { return c.physical; };
    source.Limit = c.limit;
    // The previous source is kept and put back at the end of each pass, so later tests don't see
    // these figures. The checks between are EXPECT, not ASSERT, so a failure still reaches the
    // restore.
    const TMemorySource previous = SetMemorySource(source);
    EXPECT_EQ(MemoryAvailable(), c.expected);
    EXPECT_EQ(MemoryUsed(), c.used);
    SetMemorySource(previous);
  }
  EXPECT_LE(SystemMemorySource().Limit, 4200000000ull);
}

TEST(MemoryFigures, LowOnMemoryComparesWholeMegabytes) {
  // With 250.5 MB available, a need of 250 is met and 251 is not.
  TFixedMemory memory(100, 250.5);
  EXPECT_FALSE(LowOnMemory(250));
  EXPECT_TRUE(LowOnMemory(251));
}

}  // namespace
