// SPDX-License-Identifier: GPL-3.0-or-later
// What folder monitoring queues, what it hands out and when, with file times and the clock set by the test.
#include "app/FolderMonitor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "TestFiles.h"

namespace fs = std::filesystem;
using std::chrono::seconds;

namespace {

// Modification times are given in seconds after this moment, well in the past.
const fs::file_time_type kBase = fs::file_time_type::clock::now() - std::chrono::hours(1);

// Writing a file stamps it with the present, an hour after kBase, so the chosen time has to be set
// after the bytes are in place. The other order would leave every file newer than the reference.
void WriteModified(const std::string& path, const std::string& bytes, int secondsAfterBase) {
  WriteBytes(path, bytes);
  fs::last_write_time(path, kBase + seconds(secondsAfterBase));
}

// The epoch of the monitor's clock stands for second 0. The tests pass these times to Step, so a
// settle time of several seconds elapses without any sleeping.
TMonitorClock::time_point At(int s) { return TMonitorClock::time_point{} + seconds(s); }

// A step with the program idle at time s that opens every file.
TMonitorStep IdleAt(int s) { return {.Idle = true, .Now = At(s), .CanOpen = {}}; }

// A monitor watching a fresh folder whose reference recording was modified at 100.
struct TMonitorFolder {
  // The default settle time of zero lets the first idle step hand out a file, so tests that are
  // not about settling need no waiting steps.
  explicit TMonitorFolder(TMonitorClock::duration settle = seconds(0)) : monitor(settle) {
    WriteModified(dir.File("current.ser"), "ref", 100);
    monitor.SetFolder(dir.Path());
    monitor.SetReferenceFile(dir.File("current.ser"));
    monitor.SetActive(true);
  }
  // Declared before the monitor, so the folder exists before the monitor is built and is destroyed
  // only after it.
  TTempDir dir;
  TFolderMonitor monitor;
};

TEST(FolderMonitor, QueuesOnlyRecordingsNewerThanTheReferenceInTheOrderWritten) {
  const struct {
    const char* name;
    int modified;
    bool queued;
  } cases[] = {
      {"late.ser", 140, true},  {"early.avi", 110, true}, {"UPPER.SER", 120, true}, {"mixed.Avi", 130, true},
      {"old.ser", 90, false},   {"same.avi", 100, false}, {"notes.txt", 150, false}, {"frame.png", 150, false},
      {"ser", 150, false},      {"take.ser.txt", 150, false},
  };
  TMonitorFolder f;
  for (const auto& c : cases) WriteModified(f.dir.File(c.name), "x", c.modified);
  // Only the folder itself is watched.
  fs::create_directory(f.dir.File("sub.ser"));
  // The directory carries a recording's extension and a present-day time, and the file in it is
  // newer than 100. Neither is kept out by age or name, so a scan that descended or took
  // directories for files would show up here.
  WriteModified(f.dir.File("sub.ser/inner.ser"), "x", 150);

  const TMonitorScan scan = f.monitor.Scan();
  EXPECT_EQ(scan.Problem, "");
  const std::vector<std::string> expected = {f.dir.File("early.avi"), f.dir.File("UPPER.SER"),
                                             f.dir.File("mixed.Avi"), f.dir.File("late.ser")};
  EXPECT_EQ(scan.Queued, expected);
  EXPECT_EQ(f.monitor.Queue(), expected);
  // A file counts as processed from the moment it is queued, before any step has handed it out.
  EXPECT_EQ(f.monitor.Processed(), expected);

  // Without the reference file every recording qualifies by age; the queued ones stay processed.
  fs::remove(f.dir.File("current.ser"));
  // Queued holds just what this scan added: 90 before 100, without the four recordings queued
  // earlier.
  const std::vector<std::string> older = {f.dir.File("old.ser"), f.dir.File("same.avi")};
  EXPECT_EQ(f.monitor.Scan().Queued, older);
}

TEST(FolderMonitor, NeverQueuesAProcessedFileAgain) {
  TMonitorFolder f;
  WriteModified(f.dir.File("a.ser"), "x", 110);
  f.monitor.Scan();
  ASSERT_EQ(f.monitor.Step(IdleAt(0)), f.dir.File("a.ser"));

  // Rewritten later, it is still the file already processed; so is the same path in other case.
  WriteModified(f.dir.File("a.ser"), "xyz", 200);
  // On a case-sensitive file system this creates a second file beside a.ser, so two newer files
  // are present and both have to be refused.
  WriteModified(f.dir.File("A.SER"), "x", 200);
  EXPECT_TRUE(f.monitor.Scan().Queued.empty());
  EXPECT_TRUE(f.monitor.Queue().empty());

  // Control: b.ser has the same time as the two refused files, so it was the processed list that
  // held them back and not their age.
  WriteModified(f.dir.File("b.ser"), "x", 200);
  EXPECT_EQ(f.monitor.Scan().Queued, std::vector<std::string>{f.dir.File("b.ser")});
}

TEST(FolderMonitor, SwitchingOffAndOnEmptiesTheQueueButKeepsTheProcessedList) {
  TMonitorFolder f;
  WriteModified(f.dir.File("a.ser"), "x", 110);
  WriteModified(f.dir.File("b.avi"), "x", 120);
  f.monitor.Scan();
  ASSERT_EQ(f.monitor.Queue().size(), 2u);

  f.monitor.SetActive(false);
  EXPECT_TRUE(f.monitor.Queue().empty());
  // Written while monitoring is off. If the scan below noted it as processed anyway, it could not
  // be queued after switching on again.
  WriteModified(f.dir.File("c.ser"), "x", 130);
  EXPECT_TRUE(f.monitor.Scan().Queued.empty()) << "a scan while switched off";
  EXPECT_EQ(f.monitor.Step(IdleAt(0)), std::nullopt);

  f.monitor.SetActive(true);
  // a.ser and b.avi were dropped from the queue without being handed out, yet they stay out
  // because the processed list still names them.
  EXPECT_EQ(f.monitor.Scan().Queued, std::vector<std::string>{f.dir.File("c.ser")});
  const std::vector<std::string> all = {f.dir.File("a.ser"), f.dir.File("b.avi"), f.dir.File("c.ser")};
  EXPECT_EQ(f.monitor.Processed(), all);
}

TEST(FolderMonitor, HandsOutARecordingOnlyOnceItHasStoppedChangingForTheSettleTime) {
  const struct {
    const char* what;
    std::string bytesAt2;  // what the capture program has written by the second step
    int modifiedAt2;
  } cases[] = {
      {"appended frames", "frame1frame2", 111},
      {"same size, later time", "frame1", 111},
      {"larger, same time", "frame1frame2", 110},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder and monitor for each case, so neither the processed path nor a wait already
    // begun carries over.
    TMonitorFolder f(seconds(4));
    const std::string path = f.dir.File("growing.ser");
    WriteModified(path, "frame1", 110);
    f.monitor.Scan();
    EXPECT_EQ(f.monitor.Step(IdleAt(0)), std::nullopt);
    WriteModified(path, c.bytesAt2, c.modifiedAt2);
    // The change seen here restarts the wait at 2, so the file is due at 2 + 4 = 6. The cases
    // alter size and time together and each alone, since either must be enough to restart it.
    EXPECT_EQ(f.monitor.Step(IdleAt(2)), std::nullopt);
    // Four seconds after the file was first seen, but only two since it last changed.
    EXPECT_EQ(f.monitor.Step(IdleAt(4)), std::nullopt);
    EXPECT_EQ(f.monitor.Queue(), std::vector<std::string>{path});
    EXPECT_EQ(f.monitor.Step(IdleAt(6)), path);
    EXPECT_TRUE(f.monitor.Queue().empty());
  }

  // Control: a file left alone goes out as soon as the settle time has passed.
  TMonitorFolder f(seconds(4));
  WriteModified(f.dir.File("done.ser"), "frame1", 110);
  f.monitor.Scan();
  EXPECT_EQ(f.monitor.Step(IdleAt(0)), std::nullopt);
  EXPECT_EQ(f.monitor.Step(IdleAt(2)), std::nullopt);
  // The wait runs from the step at 0, and 4 - 0 equals the settle time exactly, which is enough.
  EXPECT_EQ(f.monitor.Step(IdleAt(4)), f.dir.File("done.ser"));
}

TEST(FolderMonitor, KeepsARecordingThatDoesNotOpenAndRetriesIt) {
  TMonitorFolder f;
  const std::string path = f.dir.File("a.ser");
  WriteModified(path, "x", 110);
  f.monitor.Scan();
  std::vector<std::string> asked;
  // Captured by reference, so setting it later changes what the same callback answers at the next
  // step.
  bool opens = false;
  const auto canOpen = [&](const std::string& p) {
    asked.push_back(p);
    return opens;
  };
  EXPECT_EQ(f.monitor.Step({.Idle = true, .Now = At(0), .CanOpen = canOpen}), std::nullopt);
  EXPECT_EQ(f.monitor.Queue(), std::vector<std::string>{path});
  opens = true;
  EXPECT_EQ(f.monitor.Step({.Idle = true, .Now = At(2), .CanOpen = canOpen}), path);
  // One question per step: a refusal ends the step with the file still queued, and the next step
  // asks again.
  EXPECT_EQ(asked, (std::vector<std::string>{path, path}));
}

// A file that never opens (garbage, zero bytes) must not hold up the recordings queued after it.
TEST(FolderMonitor, SetsAsideARecordingThatNeverOpensSoTheQueueGoesOn) {
  TMonitorFolder f;
  const std::string garbage = f.dir.File("a.ser"), good = f.dir.File("b.ser");
  WriteModified(garbage, "", 110);
  WriteModified(good, "frames", 111);
  f.monitor.Scan();
  const TMonitorStep::TCanOpen canOpen = [&](const std::string& p) { return p == good; };
  int s = 0;
  for (int32_t tries = 1; tries < kMonitorOpenTries; ++tries) {
    EXPECT_EQ(f.monitor.Step({.Idle = true, .Now = At(s += 2), .CanOpen = canOpen}), std::nullopt);
  }
  // The capture program writes into it again: it may still become a recording, the count starts over.
  WriteModified(garbage, "fr", 112);
  for (int32_t tries = 1; tries <= kMonitorOpenTries; ++tries) {
    EXPECT_EQ(f.monitor.Step({.Idle = true, .Now = At(s += 2), .CanOpen = canOpen}), std::nullopt);
    EXPECT_EQ(f.monitor.Queue().front(), tries < kMonitorOpenTries ? garbage : good);
  }
  EXPECT_EQ(f.monitor.TakeSetAside(), std::vector<std::string>{garbage});
  EXPECT_TRUE(f.monitor.TakeSetAside().empty());
  EXPECT_EQ(f.monitor.Step({.Idle = true, .Now = At(s += 2), .CanOpen = canOpen}), good);
  f.monitor.Scan();
  EXPECT_TRUE(f.monitor.Queue().empty());  // set aside for good: not queued again
}

TEST(FolderMonitor, DropsAQueuedRecordingThatHasGone) {
  TMonitorFolder f;
  WriteModified(f.dir.File("a.ser"), "x", 110);
  WriteModified(f.dir.File("b.ser"), "x", 120);
  f.monitor.Scan();
  fs::remove(f.dir.File("a.ser"));
  bool asked = false;
  // The callback would accept any file, so an empty result means it was never consulted. The step
  // that drops the missing a.ser ends there and does not go on to b.ser, which waits for the next
  // one.
  EXPECT_EQ(f.monitor.Step({.Idle = true, .Now = At(0), .CanOpen = [&](const std::string&) { return asked = true; }}),
            std::nullopt);
  EXPECT_FALSE(asked);
  EXPECT_EQ(f.monitor.Queue(), std::vector<std::string>{f.dir.File("b.ser")});
  EXPECT_EQ(f.monitor.Step(IdleAt(2)), f.dir.File("b.ser"));
}

TEST(FolderMonitor, HandsOutNothingWhileARunIsInProgress) {
  TMonitorFolder f;
  WriteModified(f.dir.File("a.ser"), "x", 110);
  f.monitor.Scan();
  EXPECT_EQ(f.monitor.Step({.Idle = false, .Now = At(0), .CanOpen = {}}), std::nullopt);
  // With no settle time the file is long since due at 60, so only the run in progress holds it
  // back.
  EXPECT_EQ(f.monitor.Step({.Idle = false, .Now = At(60), .CanOpen = {}}), std::nullopt);
  EXPECT_EQ(f.monitor.Queue(), std::vector<std::string>{f.dir.File("a.ser")});
  EXPECT_EQ(f.monitor.Step(IdleAt(62)), f.dir.File("a.ser"));
}

TEST(FolderMonitor, SwitchedOffWhileARecordingOpensHandsNothingOut) {
  TMonitorFolder f;
  WriteModified(f.dir.File("a.ser"), "x", 110);
  f.monitor.Scan();
  // The check runs outside the lock, so the window can switch monitoring off meanwhile.
  const auto switchOff = [&](const std::string&) {
    // This calls back into the monitor from inside Step. The callback then accepts the file, so
    // the empty result shows that Step looks at the active state again after the check.
    f.monitor.SetActive(false);
    return true;
  };
  EXPECT_EQ(f.monitor.Step({.Idle = true, .Now = At(0), .CanOpen = switchOff}), std::nullopt);
  EXPECT_TRUE(f.monitor.Queue().empty());
}

TEST(FolderMonitor, AFolderThatCannotBeListedGivesAProblemAndChangesNothing) {
  TMonitorFolder f;
  WriteModified(f.dir.File("a.ser"), "x", 110);
  f.monitor.Scan();
  WriteModified(f.dir.File("plain.ser"), "x", 90);
  fs::create_directory(f.dir.File("locked"));
  // Newer than the reference, so it would qualify if the folder could be listed.
  WriteModified(f.dir.File("locked/b.ser"), "x", 120);
  ::chmod(f.dir.File("locked").c_str(), 0);
  const bool root = ::geteuid() == 0;  // root lists a folder without permissions

  const struct {
    const char* what;
    std::string folder;
  } cases[] = {
      {"missing", f.dir.File("gone")},
      {"a file", f.dir.File("plain.ser")},
      {"not readable", f.dir.File("locked")},
  };
  for (const auto& c : cases) {
    if (root && c.folder == f.dir.File("locked")) continue;
    SCOPED_TRACE(c.what);
    f.monitor.SetFolder(c.folder);
    const TMonitorScan scan = f.monitor.Scan();
    // Just the fixed start of the message is compared. The reason after it depends on the system,
    // so it is only required not to be empty.
    const std::string start = "cannot list " + c.folder + ": ";
    EXPECT_EQ(scan.Problem.substr(0, start.size()), start);
    EXPECT_GT(scan.Problem.size(), start.size()) << "the reason";
    EXPECT_TRUE(scan.Queued.empty());
    // Neither pointing the monitor at another folder nor the failed scan clears what was queued
    // from the first one.
    EXPECT_EQ(f.monitor.Queue(), std::vector<std::string>{f.dir.File("a.ser")});
    EXPECT_EQ(f.monitor.Processed(), std::vector<std::string>{f.dir.File("a.ser")});
  }
  ::chmod(f.dir.File("locked").c_str(), 0700);  // so the folder can be removed
}

TEST(FolderMonitor, CaptionShowsTheQueueWhileMonitoring) {
  TMonitorFolder f;
  EXPECT_EQ(f.monitor.Caption(), " Monitoring, 0 files in queue");
  WriteModified(f.dir.File("a.ser"), "x", 110);
  WriteModified(f.dir.File("b.ser"), "x", 120);
  f.monitor.Scan();
  EXPECT_EQ(f.monitor.Caption(), " Monitoring, 2 files in queue");
  // Two files were waiting, but the caption drops the count altogether once monitoring is off.
  f.monitor.SetActive(false);
  EXPECT_EQ(f.monitor.Caption(), " Monitor Folder");
}

}  // namespace
