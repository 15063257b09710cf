// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program's folder monitoring: the box, its timers, and which recordings are opened and stacked.
#include "app/DesktopMonitoring.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "TestFiles.h"
#include "app/ProcessingDriver.h"

namespace fs = std::filesystem;
using std::chrono::seconds;

namespace {

// Modification times are given in seconds after this moment, well in the past.
const fs::file_time_type kBase = fs::file_time_type::clock::now() - std::chrono::hours(1);

// The program around the monitoring: the current recording, the runs it was asked for, its timers.
class DesktopMonitoringTest : public ::testing::Test {
 protected:
  DesktopMonitoringTest() {
    state_.Status.CurrentFileName = Write("current.ser", 100);
    monitoring_.SetClock([this] { return TMonitorClock::time_point{} + seconds(clock_); });
  }

  std::string Write(const std::string& name, int modified) {
    const std::string path = dir_.File(name);
    WriteBytes(path, "x");
    fs::last_write_time(path, kBase + seconds(modified));
    return path;
  }
  // One scan, then one processing step.
  void Tick() {
    monitoring_.timerMonitorFolderTimer();
    monitoring_.timerProcessMonitoredTimer();
  }
  TControl& Box() { return controls_.Main.checkMonitorFolder; }

  TTempDir dir_;
  TProcessingState state_;
  TControls controls_;
  int clock_ = 0;
  bool opens_ = true;                // what opening a queued recording finds
  std::vector<std::string> opened_;  // as "1) Open" was asked to
  std::vector<std::string> stacked_;  // the current recording of each run started
  std::map<TMonitorTimer, bool> timers_;
  std::function<void()> duringRun_;
  TDesktopMonitoring monitoring_{state_, controls_,
                                 TMonitoringHooks{
                                     .OpenRecording =
                                         [this](const std::string& path) {
                                           opened_.push_back(path);
                                           if (opens_) state_.Status.CurrentFileName = path;
                                           return opens_;
                                         },
                                     .StackCurrent =
                                         [this] {
                                           stacked_.push_back(state_.Status.CurrentFileName);
                                           if (duringRun_) duringRun_();
                                         },
                                     .SetTimer = [this](TMonitorTimer t, bool on) { timers_[t] = on; },
                                     .Now = {}},
                                 seconds(0)};
};

TEST_F(DesktopMonitoringTest, ANewerRecordingIsOpenedAndStackedAnOlderOneNever) {
  Write("old.ser", 90);
  Write("same.avi", 100);
  Write("notes.txt", 200);
  monitoring_.checkMonitorFolderClick(true);
  const std::string fresh = Write("fresh.ser", 200);

  monitoring_.timerMonitorFolderTimer();
  EXPECT_EQ(Box().Caption(), " Monitoring, 1 files in queue");
  monitoring_.timerProcessMonitoredTimer();
  EXPECT_EQ(opened_, std::vector<std::string>{fresh});
  EXPECT_EQ(stacked_, std::vector<std::string>{fresh});
  EXPECT_EQ(Box().Caption(), " Monitoring, 0 files in queue");

  // The stacked one is now the current recording: nothing else is queued, it is not stacked again
  // though rewritten, and a later one follows.
  Write("fresh.ser", 300);
  Tick();
  EXPECT_EQ(stacked_.size(), 1u);
  const std::string later = Write("later.avi", 400);
  Tick();
  EXPECT_EQ(stacked_, (std::vector<std::string>{fresh, later}));
  EXPECT_EQ(monitoring_.Monitor().Processed(), (std::vector<std::string>{fresh, later}));
}

TEST_F(DesktopMonitoringTest, ARunStartsOnlyWhileNoneIsActiveAndTheBoxIsEnabled) {
  const struct {
    bool idle, running, enabled, started;
  } cases[] = {
      {true, false, true, true},
      {false, false, true, false},  // a run ended by an error: nothing more starts until Cancel
      {true, true, true, false},
      {true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "idle " << c.idle << " running " << c.running << " enabled " << c.enabled);
    monitoring_.checkMonitorFolderClick(true);
    const std::string fresh = Write("fresh" + std::to_string(clock_) + ".ser", 200 + clock_);
    stacked_.clear();
    state_.Status.CurrentFileName = dir_.File("current.ser");
    state_.Status.Idle = c.idle;
    state_.Status.ProcessingRunning = c.running;
    Box().SetEnabled(c.enabled);
    Tick();
    EXPECT_EQ(stacked_.size(), c.started ? 1u : 0u);
    // The recording waits in the queue for the program to be free.
    EXPECT_EQ(monitoring_.Monitor().Queue().size(), c.started ? 0u : 1u);
    state_.Status.Idle = true;
    state_.Status.ProcessingRunning = false;
    Box().SetEnabled(true);
    Tick();
    EXPECT_EQ(stacked_, std::vector<std::string>{fresh});
    monitoring_.checkMonitorFolderClick(false);
    ++clock_;
  }
}

TEST_F(DesktopMonitoringTest, ARecordingThatDoesNotOpenYetStaysQueuedAndIsTriedAgain) {
  monitoring_.checkMonitorFolderClick(true);
  const std::string fresh = Write("fresh.ser", 200);
  opens_ = false;
  Tick();
  Tick();
  EXPECT_EQ(opened_, (std::vector<std::string>{fresh, fresh}));
  EXPECT_TRUE(stacked_.empty());
  EXPECT_EQ(monitoring_.Monitor().Queue(), std::vector<std::string>{fresh});
  opens_ = true;
  Tick();
  EXPECT_EQ(stacked_, std::vector<std::string>{fresh});

  // One that has gone meanwhile is dropped without opening.
  const std::string gone = Write("gone.ser", 300);
  monitoring_.timerMonitorFolderTimer();
  fs::remove(gone);
  monitoring_.timerProcessMonitoredTimer();
  EXPECT_EQ(opened_.size(), 3u);
  EXPECT_TRUE(monitoring_.Monitor().Queue().empty());
}

TEST_F(DesktopMonitoringTest, SwitchingOffAndOnEmptiesTheQueueButKeepsTheProcessedList) {
  monitoring_.checkMonitorFolderClick(true);
  const std::string a = Write("a.ser", 200), b = Write("b.ser", 210);
  monitoring_.timerMonitorFolderTimer();
  EXPECT_EQ(monitoring_.Monitor().Queue(), (std::vector<std::string>{a, b}));

  monitoring_.checkMonitorFolderClick(false);
  monitoring_.checkMonitorFolderClick(true);
  EXPECT_TRUE(monitoring_.Monitor().Queue().empty());
  EXPECT_EQ(Box().Caption(), " Monitoring, 0 files in queue");
  Tick();
  EXPECT_TRUE(stacked_.empty());
  EXPECT_EQ(monitoring_.Monitor().Processed(), (std::vector<std::string>{a, b}));
  const std::string c = Write("c.ser", 220);
  Tick();
  EXPECT_EQ(stacked_, std::vector<std::string>{c});
}

TEST_F(DesktopMonitoringTest, TheBoxShowsTheStateAndBlinksWhileTheTimersRun) {
  monitoring_.checkMonitorFolderClick(true);
  EXPECT_TRUE(Box().Checked());
  EXPECT_EQ(Box().Caption(), " Monitoring, 0 files in queue");
  EXPECT_EQ(Box().Colour(), kYellow);
  EXPECT_TRUE(timers_[TMonitorTimer::Scan]);
  EXPECT_TRUE(timers_[TMonitorTimer::Process]);
  Write("a.ser", 200);
  Write("b.ser", 210);
  monitoring_.timerMonitorFolderTimer();
  EXPECT_EQ(Box().Caption(), " Monitoring, 2 files in queue");
  EXPECT_TRUE(timers_[TMonitorTimer::Scan]);  // restarted

  const TRgb blink[] = {kGreen, kYellow, kGreen};
  state_.Status.Idle = false;  // nothing is started, the box only blinks
  for (const TRgb& colour : blink) {
    monitoring_.timerProcessMonitoredTimer();
    EXPECT_EQ(Box().Colour(), colour);
    EXPECT_TRUE(timers_[TMonitorTimer::Process]);
  }

  monitoring_.checkMonitorFolderClick(false);
  EXPECT_FALSE(Box().Checked());
  EXPECT_EQ(Box().Caption(), " Monitor Folder");
  EXPECT_EQ(Box().Colour(), std::nullopt);
  EXPECT_FALSE(timers_[TMonitorTimer::Scan]);
  EXPECT_FALSE(timers_[TMonitorTimer::Process]);
}

TEST_F(DesktopMonitoringTest, CancelUnticksTheBoxAndStopsMonitoringAlsoDuringAMonitoredRun) {
  TProcessingDriver driver(state_, controls_, TStageTable{});
  monitoring_.checkMonitorFolderClick(true);
  driver.btnCancelClick();
  EXPECT_FALSE(Box().Checked());
  EXPECT_FALSE(monitoring_.Active());
  EXPECT_EQ(Box().Caption(), " Monitor Folder");
  EXPECT_FALSE(timers_[TMonitorTimer::Scan]);
  EXPECT_FALSE(timers_[TMonitorTimer::Process]);

  // Cancel pressed while a recording it started is stacked: the step does not restart its timer,
  // and the next recording waits.
  monitoring_.checkMonitorFolderClick(true);
  Write("a.ser", 200);
  Write("b.ser", 210);
  duringRun_ = [&driver] { driver.btnCancelClick(); };
  Tick();
  EXPECT_EQ(stacked_.size(), 1u);
  EXPECT_FALSE(timers_[TMonitorTimer::Process]);
  EXPECT_FALSE(timers_[TMonitorTimer::Scan]);
  EXPECT_EQ(Box().Caption(), " Monitor Folder");
  monitoring_.timerProcessMonitoredTimer();  // a timeout already on its way
  EXPECT_EQ(stacked_.size(), 1u);
}

TEST_F(DesktopMonitoringTest, TheFolderIsTheOneTheStacksGoTo) {
  TTempDir elsewhere;
  state_.Options.OutputFolder = elsewhere.Path();
  monitoring_.checkMonitorFolderClick(true);
  EXPECT_EQ(monitoring_.Monitor().Folder(), elsewhere.Path());
  WriteBytes(elsewhere.File("there.ser"), "x");
  Write("here.ser", 200);
  Tick();
  EXPECT_EQ(stacked_, std::vector<std::string>{elsewhere.File("there.ser")});
}

TEST_F(DesktopMonitoringTest, WithTheCurrentRecordingGoneOnlyWhatIsWrittenAfterTheClickCounts) {
  monitoring_.checkMonitorFolderClick(true);
  fs::remove(state_.Status.CurrentFileName);  // moved away by the user
  Write("before.ser", 200);                   // newer than it was, but an hour ago
  Tick();
  EXPECT_TRUE(stacked_.empty());
  const std::string after = Write("after.ser", 2 * 3600);
  Tick();
  EXPECT_EQ(stacked_, std::vector<std::string>{after});
}

// The driver shows the box at the start of every run: full runs in planet mode of a program started
// for monitoring.
TEST(DesktopMonitoringBox, IsShownOnlyForFullPlanetRunsInMonitoringMode) {
  const struct {
    bool monitoring, planet, analyseOnly, visible;
  } cases[] = {
      {true, true, false, true},
      {false, true, false, false},
      {true, false, false, false},
      {true, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "monitoring " << c.monitoring << " planet " << c.planet << " analyse only "
                                      << c.analyseOnly);
    TProcessingState state;
    TControls controls;
    EXPECT_FALSE(controls.Main.checkMonitorFolder.Visible());
    state.Options.MonitoringMode = c.monitoring;
    state.Options.PlanetMode = c.planet;
    state.Options.SurfaceMode = !c.planet;
    TProcessingDriver driver(state, controls, TStageTable{});
    driver.RunProcessing(c.analyseOnly);
    EXPECT_EQ(controls.Main.checkMonitorFolder.Visible(), c.visible);
  }
}

}  // namespace
