// SPDX-License-Identifier: GPL-3.0-or-later
// The processing driver walking a queue of generated recordings, observed through the control model.
#include "app/ProcessingDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>

#include "MemoryTestSource.h"
#include "TestFiles.h"
#include "demo/DemoRecording.h"
#include "app/Log.h"

namespace {

// Stand-in stages that note which entry they ran for, so a test sees what the driver called.
struct TStageCalls {
  // Keyed by the name given to Note; each list holds the zero-based entry numbers in the order of
  // the calls.
  std::map<std::string, std::vector<int32_t>> entries;
  // The returned stage captures this, so the object must stay in place while a driver may call it.
  // The entry is noted before the extra action runs, so a stage that cancels inside that action is
  // still counted.
  TStage Note(const std::string& name, std::function<void(TStageRun&)> also = nullptr) {
    return [this, name, also](TStageRun& c) {
      entries[name].push_back(c.Entry);
      if (also) also(c);
    };
  }
  // Looking up a stage that never ran adds an empty list under its name, so tests can compare with
  // an empty result without checking for the key first.
  std::vector<int32_t> Of(const std::string& name) { return entries[name]; }
};

// Members are destroyed in reverse order: the listener handle goes first, while the controls and
// the vector its callback uses still exist, and the folder goes last.
class ProcessingDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ProgramLog().Open(dir_.File("log.txt")));
    state_.Work.Points.APCount = 1;  // a point placed before the run, as stacking needs
    // Repeats of the same text are dropped, so panel2Seen_ holds the sequence of changes however
    // often the status bar is notified.
    panel2Listener_ = controls_.AddListener([this](const TControl& control) {
      if (&control == &controls_.Main.StatusBar) {
        const std::string panel2 = controls_.Main.StatusBar.Panel(2);
        if (!panel2.empty() && (panel2Seen_.empty() || panel2Seen_.back() != panel2)) panel2Seen_.push_back(panel2);
      }
    });
  }
  // The log is reached through a program-wide function and outlives the fixture, so it is closed
  // here, before dir_ with the log file in it is destroyed.
  void TearDown() override { ProgramLog().Close(); }

  // Writes a small generated recording of 64 × 48 pixels into the test's folder and returns its
  // path; calling it again with the same name writes to the same path.
  std::string Recording(const std::string& name, int32_t frames = 5, TDemoColour colour = TDemoColour::Mono) {
    TDemoOptions options;
    options.Colour = colour;
    options.Frames = frames;
    options.Width = 64;
    options.Height = 48;
    const std::string path = dir_.File(name);
    WriteDemoRecording(path, options);
    return path;
  }
  // Adds to the fixture's state_ and does not look at the files, so tests can queue paths that do
  // not exist. Tests with a state of their own call AddMovie directly.
  void Queue(const std::vector<std::string>& files) {
    for (const std::string& file : files) state_.Recording.AddMovie(file, 0, kWholeRecording);
  }
  // Stages that exist, each noting its calls; the analysis also gives the frames a quality.
  TStageTable Stages() {
    // Stages that are not set here stay empty in the table. The grid stage sets the count to 4,
    // which differs from the 1 of SetUp, so a newly placed grid can be told from the points that
    // were there before.
    TStageTable stages;
    stages.BufferingAndAnalysis = calls_.Note("analysis");
    stages.SortFrames = calls_.Note("sort");
    stages.BuildReferenceFrame = calls_.Note("reference");
    stages.PlaceAPGrid = calls_.Note("grid", [](TStageRun& c) { c.State.Work.Points.APCount = 4; });
    stages.RunMapStage = calls_.Note("stack");
    return stages;
  }
  // Reads the whole file again at each call, while the log is still open, so a test can look at it
  // several times as it grows.
  std::string Log() { return ReadBytes(dir_.File("log.txt")); }

  TTempDir dir_;
  TProcessingState state_;
  TControls controls_;
  TStageCalls calls_;
  std::vector<std::string> panel2Seen_;
  TListenerHandle panel2Listener_;
};

TEST_F(ProcessingDriverTest, ThreeRecordingsAreWalkedInOrderWithEntryOfEntriesInTheStatusBar) {
  // The frame counts 5, 6 and 7 differ, so the status bar and the log show which recording they
  // speak of: "#F 7" at the end belongs to the last one.
  Queue({Recording("a.ser"), Recording("b.ser", 6), Recording("c.ser", 7)});
  TProcessingDriver driver(state_, controls_, Stages());
  const TRunReport report = driver.RunProcessing(false);

  EXPECT_EQ(report.Processed, 3);
  // The texts count entries from 1, while the stages get them from 0. Comparing the whole sequence
  // also rules out a step back or a skipped entry.
  EXPECT_EQ(panel2Seen_, (std::vector<std::string>{"1/3", "2/3", "3/3"}));
  EXPECT_EQ(calls_.Of("analysis"), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(calls_.Of("stack"), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_TRUE(calls_.Of("grid").empty());  // planet mode keeps the points across the batch
  EXPECT_EQ(controls_.Main.StatusBar.Panel(0), "#F 7");
  EXPECT_EQ(controls_.Main.StatusBar.Panel(1), "c.ser   Done");
  EXPECT_EQ(controls_.FrameView.FormImage.Caption(), "c.ser   Done");
  EXPECT_EQ(controls_.Main.lblProgress_Notes.Caption(), "Done!");
  const std::string log = Log();
  // The lines end at the opening bracket or at the frame count, so the figures that follow in the
  // log are not compared.
  for (const std::string& line : std::vector<std::string>{"Processing started(", "  1/3 file " + dir_.File("a.ser") + ", frames: 5(", "  2/3 file " + dir_.File("b.ser") + ", frames: 6(",
        std::string("  3/3 finished processing file("), std::string("Processing completed(")}) {
    EXPECT_NE(log.find(line), std::string::npos) << "missing \"" << line << "\" in\n" << log;
  }
  // The window is back: controls enabled, Cancel off, the run idle.
  EXPECT_TRUE(state_.Status.Idle);
  EXPECT_FALSE(state_.Status.ProcessingRunning);
  EXPECT_FALSE(controls_.Main.btnCancel.Enabled());
  EXPECT_TRUE(controls_.Main.btnProcess.Enabled());
  EXPECT_TRUE(controls_.Main.groupStackOptions.Enabled());
  EXPECT_TRUE(controls_.FrameView.trackFrame.Enabled());
}

TEST_F(ProcessingDriverTest, SigmaClippingOfAColourOrDrizzledStackIsSaidToBeLeftOut) {
  // Gray without drizzle is the one combination that clips. Each of the other two cases breaks one
  // condition, so either alone must bring up the message.
  const struct {
    TDemoColour Colour;
    int32_t Drizzle;
    bool Said;
  } cases[] = {{TDemoColour::Mono, kDrizzleOff, false}, {TDemoColour::RGB, kDrizzleOff, true}, {TDemoColour::Mono, 30, true}};
  const std::string line = "sigma clipping is for gray recordings without drizzle";
  for (const auto& c : cases) {
    TProcessingState state;
    state.Work.Points.APCount = 1;
    state.Options.SigmaClipping = 2;
    state.Options.Drizzle = c.Drizzle;
    state.Recording.AddMovie(Recording("s.ser", 5, c.Colour), 0, kWholeRecording);
    // All three runs write to one log. Remembering its size lets the search start behind the
    // earlier runs, whose message would otherwise be found again.
    const std::size_t before = Log().size();
    TProcessingDriver driver(state, controls_, Stages());
    driver.btnProcessClick();
    EXPECT_EQ(Log().find(line, before) != std::string::npos, c.Said) << static_cast<int>(c.Colour) << " " << c.Drizzle;
  }
}

TEST_F(ProcessingDriverTest, AnalyseProcessesOnlyTheFirstEntryAndNothingFromALaterStart) {
  Queue({Recording("a.ser"), Recording("b.ser"), Recording("c.ser")});
  TProcessingDriver driver(state_, controls_, Stages());
  driver.btnAnalyzeClick();
  EXPECT_EQ(calls_.Of("analysis"), (std::vector<int32_t>{0}));
  EXPECT_TRUE(calls_.Of("reference").empty());  // analyse-only stops before the reference
  EXPECT_EQ(driver.LastRun().Processed, 1);
  EXPECT_EQ(controls_.Main.StatusBar.Panel(2), "");  // no entry count in analyse runs

  // An analyse run takes entry 0 and no other. With the start moved to entry 1 nothing is left for
  // it, so the call list keeps the single 0 of the first click and the new report counts 0
  // entries.
  state_.Status.FirstFileIndex = 1;
  driver.btnAnalyzeClick();
  EXPECT_EQ(calls_.Of("analysis"), (std::vector<int32_t>{0}));
  EXPECT_EQ(driver.LastRun().Entries, 0);
}

TEST_F(ProcessingDriverTest, StackAfterAnalyseOnOneRecordingKeepsTheAnalysisButSortsAgain) {
  Queue({Recording("a.ser")});
  TProcessingDriver driver(state_, controls_, Stages());
  driver.btnAnalyzeClick();
  EXPECT_TRUE(state_.Status.AnalysisDone);
  EXPECT_TRUE(controls_.FrameView.SortedView);
  // The second run finds AnalysisDone set and goes on from the stored analysis. Sorting is not
  // covered by that flag, so "sort" is noted twice for entry 0 and "analysis" once.
  driver.btnProcessClick();
  EXPECT_EQ(calls_.Of("analysis"), (std::vector<int32_t>{0}));
  EXPECT_EQ(calls_.Of("sort"), (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(calls_.Of("stack"), (std::vector<int32_t>{0}));
}

TEST_F(ProcessingDriverTest, AMissingFileIsSkippedSilentlyAndAnUnopenableOneIsReportedDone) {
  const std::string bad = dir_.File("bad.ser");
  // The file exists but its 40 bytes are fewer than the 178 of a SER header, so it gets past the
  // check for a missing file and fails when opened.
  WriteBytes(bad, std::string(40, 'x'));
  // A good recording stands after the two bad entries, so the test also shows that neither of them
  // ends the run.
  Queue({Recording("a.ser"), dir_.File("gone.ser"), bad, Recording("d.ser")});
  TProcessingDriver driver(state_, controls_, Stages());
  // Unlike panel2Seen_, this keeps every text with its repeats, as the test has to prove that the
  // missing file's name never came up.
  std::vector<std::string> panel1;
  const TListenerHandle panel1Listener = controls_.AddListener([&](const TControl& control) {
    if (&control == &controls_.Main.StatusBar) panel1.push_back(controls_.Main.StatusBar.Panel(1));
  });
  const TRunReport report = driver.RunProcessing(false);

  // Skipped entries keep their place in the queue: the last recording is still entry 3, not 1.
  EXPECT_EQ(calls_.Of("analysis"), (std::vector<int32_t>{0, 3}));
  EXPECT_EQ(report.Missing, 1);
  EXPECT_EQ(report.OpenFailed, 1);
  EXPECT_EQ(report.Processed, 2);
  for (const std::string& text : panel1) EXPECT_EQ(text.find("gone.ser"), std::string::npos) << text;
  // The file that could not be opened is counted in OpenFailed and not in Processed, although its
  // status text ends in "Done" too.
  EXPECT_NE(std::find(panel1.begin(), panel1.end(), "bad.ser   Done"), panel1.end());
  EXPECT_EQ(Log().find("gone.ser"), std::string::npos);
  EXPECT_TRUE(controls_.MessageBoxes().empty());
}

TEST_F(ProcessingDriverTest, CancelDuringTheAnalysisStopsTheRunAndRestoresBufferingMode) {
  // The arguments are the used and the available megabytes. The object has to live until the run
  // is over, since the driver asks for the memory while it works.
  TFixedMemory memory(100, 200);  // too little to buffer: the run switches to no buffering
  Queue({Recording("a.ser"), Recording("b.ser")});
  TStageTable stages = Stages();
  // The stage needs the driver and the driver needs the stage table, so the stage captures a
  // pointer that is filled in once the driver exists and before the run starts.
  TProcessingDriver* pressCancel = nullptr;
  int32_t modeDuringRun = -1;
  stages.BufferingAndAnalysis = calls_.Note("analysis", [&](TStageRun& c) {
    modeDuringRun = c.State.Work.Frames.BufferingMode;
    pressCancel->btnCancelClick();  // the user presses Cancel while the stage works
  });
  TProcessingDriver driver(state_, controls_, stages);
  pressCancel = &driver;
  const TRunReport report = driver.RunProcessing(false);

  EXPECT_TRUE(report.Cancelled);
  EXPECT_EQ(modeDuringRun, 0);
  // The switch to mode 0 holds for this run; the user's mode 1 must come back on the cancelled
  // path as well, or one short run would turn buffering off for good.
  EXPECT_EQ(state_.Work.Frames.BufferingMode, 1);
  EXPECT_EQ(calls_.Of("analysis"), (std::vector<int32_t>{0}));
  // The stage itself returned normally, so the driver has to look at the cancel flag between
  // stages: sorting, the next one, is not called.
  EXPECT_TRUE(calls_.Of("sort").empty());
  EXPECT_EQ(controls_.Main.im2.State(), kStageStopped);
  EXPECT_EQ(controls_.Main.lblProgress_Analysis_Time.Caption(), "N/A");
  EXPECT_EQ(controls_.Main.progressBarAllFiles.Position(), 0);
  EXPECT_EQ(controls_.Main.progressBarCurrentFile.Position(), 0);
  EXPECT_EQ(controls_.Main.StatusBar.Panel(1), "a.ser   Cancelled");
  EXPECT_EQ(controls_.Main.lblProgress_Notes.Caption(), "Processing Cancelled!");
  const std::string log = Log();
  const std::size_t line = log.find("Processing was cancelled");
  ASSERT_NE(line, std::string::npos) << log;
  // The words are 24 characters long, and the 25th must be the line break, which proves that
  // nothing follows them.
  EXPECT_EQ(log.compare(line, 25, "Processing was cancelled\n"), 0);  // without memory figures
  EXPECT_TRUE(state_.Status.Idle);
}

TEST_F(ProcessingDriverTest, BufferingSwitchesOffForOneRunOnlyWhenMemoryIsShort) {
  struct TCase {
    double availableMegabytes;
    int32_t mode, expectedDuringRun;
    // The need for five crops is far below the margin, so 250 MB decides: 249 switches off and 251
    // does not. The third case is unbuffered from the start, so nothing is switched and no note
    // appears; mode 2 falls back to 0 just as mode 1 does.
    const char* note;  // says why
  } cases[] = {
      {249, 1, 0,
       "switched to no buffering: only 249 MB of memory are available, buffering the crops of 5 frames asks for "
       "250 MB"},
      {251, 1, 1, ""},  // 400 × 400 × 2.2 × 5 bytes is under the 100 MB credit: 250 MB margin
      {100, 0, 0, ""},
      {100, 2, 0,
       "switched to no buffering: only 100 MB of memory are available, buffering the crops of 5 frames asks for "
       "250 MB"},
  };
  const std::string file = Recording("a.ser");
  for (const TCase& c : cases) {
    // Declared inside the loop, so each case runs with its own memory figures and the next one
    // starts from new ones.
    TFixedMemory memory(10, c.availableMegabytes);
    TProcessingState state;
    TControls controls;
    state.Recording.AddMovie(file, 0, kWholeRecording);
    state.Work.Frames.BufferingMode = c.mode;
    // The -1 is no buffering mode, so it would show that the stage was never called.
    int32_t during = -1;
    TStageTable stages;
    stages.BufferingAndAnalysis = [&](TStageRun& s) { during = s.State.Work.Frames.BufferingMode; };
    TProcessingDriver driver(state, controls, stages);
    driver.RunProcessing(false);
    EXPECT_EQ(during, c.expectedDuringRun) << c.availableMegabytes;
    EXPECT_EQ(controls.Main.lblNotes2.Caption(), c.note) << c.availableMegabytes;
    // Whatever happened during the run, the user's choice is back afterwards, and the note above
    // is still on display.
    EXPECT_EQ(state.Work.Frames.BufferingMode, c.mode);
  }
}

TEST_F(ProcessingDriverTest, MemoryTimerSetsLowMemoryUntilTheNextRecordingStarts) {
  Queue({Recording("a.ser"), Recording("b.ser")});
  std::vector<bool> lowAtAnalysis;
  TStageTable stages = Stages();
  TProcessingDriver* driver = nullptr;
  // The flag is read before the timer is fired, so the value noted here is the one the recording
  // started with, and the sorting stage sees the timer's effect.
  stages.BufferingAndAnalysis = [&](TStageRun& c) {
    lowAtAnalysis.push_back(c.State.Work.Frames.LowMemory);
    // The figures apply until the end of this stage, long enough for one timer call with 249 MB,
    // just under the margin.
    TFixedMemory memory(100, 249);
    driver->timerMemoryTimer();
  };
  stages.SortFrames = [&](TStageRun& c) { lowAtAnalysis.push_back(c.State.Work.Frames.LowMemory); };
  TProcessingDriver run(state_, controls_, stages);
  driver = &run;
  run.RunProcessing(false);
  // Two values for each recording, analysis then sorting. The false in third place shows that the
  // second recording cleared the flag the first one had left set.
  EXPECT_EQ(lowAtAnalysis, (std::vector<bool>{false, true, false, true}));
  EXPECT_EQ(controls_.Main.lblMemory2.Caption(), "(used 100 available 249 MB )");
}

TEST_F(ProcessingDriverTest, StagesNotBuiltAreSkippedVisiblyAndClaimNoResult) {
  Queue({Recording("a.ser")});
  // An empty table stands for a program in which no stage exists yet; the run must still walk
  // through the queue.
  TProcessingDriver driver(state_, controls_, TStageTable{});
  const TRunReport report = driver.RunProcessing(false);

  // A skipped analysis must not set the flag, or a later run would take an analysis that never
  // happened as its starting point.
  EXPECT_FALSE(state_.Status.AnalysisDone);
  EXPECT_EQ(controls_.Main.im2.State(), kStagePending);
  EXPECT_EQ(controls_.Main.lblProgress_Analysis_Time.Caption(), kStageNotBuilt);
  EXPECT_EQ(controls_.Main.lblProgress_MAP2_Time.Caption(), kStageNotBuilt);
  const auto& skipped = report.SkippedStages;
  EXPECT_NE(std::find(skipped.begin(), skipped.end(), "Buffering and Image Analysis"), skipped.end());
  EXPECT_NE(Log().find("  not built yet, skipped: Buffering and Image Analysis\n"), std::string::npos);
  EXPECT_EQ(report.Processed, 1);
}

TEST_F(ProcessingDriverTest, AStageErrorHaltsTheRunWithItsMessageAndCancelRecoversTheWindow) {
  Queue({Recording("a.ser"), Recording("b.ser")});
  TStageTable stages = Stages();
  stages.BuildReferenceFrame = [](TStageRun&) { throw std::runtime_error("Cannot find SER frame 3"); };
  TProcessingDriver driver(state_, controls_, stages);
  // Collects the error message in the control model, where MessageBoxes can be compared; it must
  // exist before the run that throws.
  TMessageRoute route(controls_);
  // The exception does not leave RunProcessing: the driver turns it into a message and a report
  // marked as halted, and the second recording is not begun.
  const TRunReport report = driver.RunProcessing(false);

  EXPECT_TRUE(report.Halted);
  EXPECT_EQ(controls_.MessageBoxes(), (std::vector<std::string>{"CV!2 execution halted. Cannot find SER frame 3"}));
  EXPECT_EQ(calls_.Of("analysis"), (std::vector<int32_t>{0}));
  EXPECT_TRUE(state_.Status.ProcessingRunning);  // as left by the error, until Cancel
  EXPECT_FALSE(controls_.Main.groupStackOptions.Enabled());
  EXPECT_EQ(Log().find("Processing completed"), std::string::npos);
  // The run has already returned, so no loop is left to notice a cancel flag. The click itself has
  // to clear the running state and enable the controls again.
  driver.btnCancelClick();
  EXPECT_FALSE(state_.Status.ProcessingRunning);
  EXPECT_TRUE(controls_.Main.groupStackOptions.Enabled());
  EXPECT_TRUE(state_.Status.Idle);
}

TEST_F(ProcessingDriverTest, SurfaceBatchesPlaceAFreshGridPerRecordingUnlessPointsWerePlacedByHand) {
  const std::vector<std::string> files = {Recording("a.ser"), Recording("b.ser")};
  for (const bool byHand : {false, true}) {
    TProcessingState state;
    TControls controls;
    TStageCalls calls;
    for (const std::string& file : files) state.Recording.AddMovie(file, 0, kWholeRecording);
    state.Options.PlanetMode = false;
    state.Options.SurfaceMode = true;
    state.Work.Points.UserPlacedAPs = byHand;
    // Nine points are there before both runs. A count of 4 afterwards shows that the grid stage
    // replaced them, and 9 that the points placed by hand were kept.
    state.Work.Points.APCount = 9;
    TStageTable stages;
    stages.SurfaceStabilisation = calls.Note("surface");
    stages.PlaceAPGrid = calls.Note("grid", [](TStageRun& c) { c.State.Work.Points.APCount = 4; });
    stages.RunMapStage = calls.Note("stack");
    TProcessingDriver driver(state, controls, stages);
    driver.RunProcessing(false);
    EXPECT_EQ(calls.Of("surface"), (std::vector<int32_t>{0, 1}));
    // The grid is placed once for each recording rather than once for the batch, while the surface
    // stage runs for both recordings in either case.
    const std::vector<int32_t> expectedGrid = byHand ? std::vector<int32_t>{} : std::vector<int32_t>{0, 1};
    EXPECT_EQ(calls.Of("grid"), expectedGrid);
    EXPECT_EQ(state.Work.Points.APCount, byHand ? 9 : 4);
    EXPECT_EQ(state.Work.Frames.OutputWidth, 64);  // the output window is the recording's size
  }
}

TEST_F(ProcessingDriverTest, WithoutAlignmentPointsAFullRunSkipsTheEntry) {
  Queue({Recording("a.ser")});
  // Overrides the point set in SetUp. AutoGridWhenEmpty is not switched on here, unlike in the
  // drizzled run further down.
  state_.Work.Points.APCount = 0;
  TProcessingDriver driver(state_, controls_, Stages());
  const TRunReport report = driver.RunProcessing(false);
  EXPECT_EQ(report.NoAPs, 1);
  EXPECT_TRUE(calls_.Of("reference").empty());
  EXPECT_NE(Log().find("  skipped processing, no APs!\n"), std::string::npos);
  // The run is over, but Stack stays disabled while there are no points to stack with.
  EXPECT_FALSE(controls_.Main.btnProcess.Enabled());
}

TEST_F(ProcessingDriverTest, TheChosenReferenceSizeIsShownOnItsTrackBarAndBecomesTheRunsOption) {
  struct TCase {
    bool automatic;
    int32_t chosen;        // what the stage gives
    int32_t userPosition;  // where the user left trackRefCount
    // In the second case the stage asks for 3, the track bar holds it at 10, and the reference
    // stage must get 10 too, so that what the window shows is what the run uses.
    int32_t expected;      // what the track bar shows and the reference stage reads
  } cases[] = {
      {true, 150, 200, 150},
      {true, 3, 200, 10},     // the track bar's range holds the choice
      {false, 150, 60, 60},   // without the automatic size the user's choice stands
  };
  for (const TCase& c : cases) {
    TProcessingState state;
    TControls controls;
    state.Work.Points.APCount = 1;
    state.Settings.Settings.AutoReferenceSize = c.automatic;
    controls.Main.trackRefCount.SetPosition(c.userPosition);
    state.Recording.AddMovie(Recording("a.ser"), 0, kWholeRecording);
    TStageTable stages;
    // This stage hands its choice back as a return value, and the driver passes it on to the track
    // bar and the options.
    stages.ChooseReferenceSize = [&](TStageRun&) { return c.chosen; };
    int32_t seen = -1;
    stages.BuildReferenceFrame = [&](TStageRun& r) { seen = r.State.Options.ReferenceFrames; };
    TProcessingDriver driver(state, controls, stages);
    driver.RunProcessing(false);
    EXPECT_EQ(controls.Main.trackRefCount.Position(), c.expected) << c.chosen;
    EXPECT_EQ(seen, c.expected) << c.chosen;
  }
}

TEST_F(ProcessingDriverTest, TwoEnabledFramesLeaveStackDisabledAfterTheRun) {
  // Two frames is the whole recording, so the enabled count the buttons depend on is 2 after a run
  // that otherwise ended normally.
  Queue({Recording("a.ser", 2)});
  TProcessingDriver driver(state_, controls_, Stages());
  driver.RunProcessing(false);
  EXPECT_EQ(state_.Work.Frames.EnabledFrameCount, 2);
  EXPECT_FALSE(controls_.Main.btnProcess.Enabled());
  EXPECT_FALSE(controls_.Main.btnAnalyze.Enabled());
}

TEST_F(ProcessingDriverTest, PoolStageShowsProgressAndStopsOnCancelFromTheEventPump) {
  Queue({Recording("a.ser", 40)});
  TStageTable stages = Stages();
  // An analysis on the pool that never ends by itself: only Cancel stops it.
  struct TSpinJob : TThreadJob {
    explicit TSpinJob(TPoolShared& shared) : shared_(shared) {}
    void Execute() override {
      // Takes the frames from the shared queue and stores each as progress, with no work of its
      // own per frame.
      RunQueueLoop(shared_.FrameQueue, shared_, TProgressReport::StoreItem, false, [this] { return KeepRunning(); },
                   [](int32_t) {});
      while (KeepRunning()) std::this_thread::yield();
    }
    TPoolShared& shared_;
  };
  stages.BufferingAndAnalysis = [](TStageRun& c) {
    TPoolShared& pool = c.State.Pool;
    BuildFrameQueue(pool.FrameQueue, c.State.Work.Frames.FrameEnabled, c.State.Work.Frames.SortedFrames);
    // The call returns when the job has ended, and polls c.Report meanwhile; that is how the event
    // pump below gets its turn while the worker spins.
    RunPoolStage(pool, c.State.Options.ThreadCount, 0, [&](TStaticThreadPool& p) { p.AddJob<TSpinJob>(pool); }, c.Report);
  };
  // One worker stores the items in order, so the gauge has moved by the time the queue is empty.
  state_.Pool.WorkerCount = 1;
  state_.Options.ThreadCount = 1;
  TProcessingDriver driver(state_, controls_, stages);
  bool progressShown = false;
  controls_.SetEventPump([&] {
    // Kept once true, because a cancelled run sets the progress bar back to 0 and a look at the
    // end would find nothing.
    progressShown = progressShown || controls_.Main.progressBarCurrentFile.Position() > 0;
    // The worker moves the queue on from its own thread, so Count and Next are read under the
    // lock. The mutex is recursive, so code reached from the Cancel click may take it again on
    // this thread.
    std::lock_guard<std::recursive_mutex> guard(RecordingLock);
    const TThreadWorkQueue& queue = state_.Pool.FrameQueue;
    // Without the check for Count > 0 an empty queue, 0 of 0, would count as handed out and Cancel
    // would come before the stage had begun.
    if (queue.Count > 0 && queue.Next >= queue.Count) driver.btnCancelClick();  // every frame was handed out
  });
  const TRunReport report = driver.RunProcessing(false);
  EXPECT_TRUE(report.Cancelled);
  EXPECT_TRUE(progressShown);
  EXPECT_EQ(controls_.Main.im2.State(), kStageStopped);
  EXPECT_EQ(state_.Pool.ActivePool, nullptr);  // the run ended only after the workers did
}


TEST_F(ProcessingDriverTest, EachRecordingIsRatedAtTheGradientScaleOfItsOwnColourMode) {
  // A raw Bayer mosaic is rated at a coarser scale than gray frames; a run over both must not
  // keep the scale of whichever colour mode was in effect when it started.
  TSerWriteOptions bayer;
  bayer.Width = 64;
  bayer.Height = 48;
  bayer.ColorID = kColorRGGB;
  // Five frames of 64 × 48 pixels, all of value 90: the content does not matter here, just the
  // colour mode in the header.
  WriteSer(dir_.File("bayer.ser"), bayer, std::vector<std::vector<uint16_t>>(5, std::vector<uint16_t>(64 * 48, 90)));
  Queue({Recording("a.ser"), dir_.File("bayer.ser"), Recording("c.ser")});
  state_.Settings.Quality.gradientScale = 3;
  TStageTable stages = Stages();
  stages.ComputeQualityParameters = DefaultStages().ComputeQualityParameters;
  std::vector<int32_t> scales;
  stages.BufferingAndAnalysis = [&](TStageRun& c) { scales.push_back(c.State.Work.Analysis.GradientScale); };
  TProcessingDriver driver(state_, controls_, stages);
  driver.RunProcessing(false);
  // The gray recordings keep the 3 from the settings and the mosaic gets 4. The third value shows
  // that the scale is worked out anew from the setting and not from the previous recording.
  EXPECT_EQ(scales, (std::vector<int32_t>{3, 4, 3}));
}

TEST_F(ProcessingDriverTest, AStackOrAnalyseClickThatReachesTheWindowDuringARunIsRefused) {
  Queue({Recording("a.ser"), Recording("b.ser")});
  TProcessingDriver driver(state_, controls_, Stages());
  std::vector<TRunReport> nested;
  bool clicked = false;
  controls_.SetEventPump([&] {
    // The clicks come in once, while the first recording is analysed.
    if (clicked || calls_.Of("analysis").size() != 1) return;
    // Set before the clicks, because they could run the pump again and would then click from
    // within themselves without end.
    clicked = true;
    nested.push_back(driver.RunProcessing(false));
    driver.btnProcessClick();
    driver.btnAnalyzeClick();
    // Read while the outer run is still active, to see that the refused clicks did not put a
    // report of their own in its place.
    nested.push_back(driver.LastRun());
  });
  const TRunReport report = driver.RunProcessing(false);

  // If the pump had never met its condition the list would be empty and the checks below would
  // read past its end, so the test stops here.
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_TRUE(nested[0].Refused);
  EXPECT_EQ(nested[0].Entries, 0);
  EXPECT_FALSE(nested[1].Cancelled);  // the active run's own report, untouched by the clicks
  // The one run went through both recordings once and ended as done, not as cancelled.
  EXPECT_EQ(calls_.Of("analysis"), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(calls_.Of("stack"), (std::vector<int32_t>{0, 1}));
  EXPECT_FALSE(report.Refused);
  EXPECT_FALSE(report.Cancelled);
  EXPECT_EQ(report.Processed, 2);
  EXPECT_EQ(controls_.Main.lblProgress_Notes.Caption(), "Done!");
  EXPECT_FALSE(driver.Active());
  EXPECT_NE(Log().find("  a run is active: a second run was not started"), std::string::npos);
}

TEST_F(ProcessingDriverTest, AWindowClosedDuringARunCancelsItAndClosesOnceTheRunHasReturned) {
  Queue({Recording("a.ser"), Recording("b.ser")});
  bool closeAsked = false;
  TStageTable stages = Stages();
  // The request is made to fall inside a stage: the flag arms the pump, and Poll runs it at once.
  stages.BuildReferenceFrame = calls_.Note("reference", [&](TStageRun& r) {
    closeAsked = true;
    r.Report.Poll();
  });
  TProcessingDriver driver(state_, controls_, stages);
  EXPECT_TRUE(driver.RequestClose());  // no run: the window closes at once
  EXPECT_FALSE(driver.CloseRequested());
  std::vector<bool> answers;
  // The check for an empty list lets the request through once, though the pump is called many
  // times.
  controls_.SetEventPump([&] {
    if (closeAsked && answers.empty()) answers.push_back(driver.RequestClose());
  });
  int32_t closes = 0;
  // Called when the window may go. By then the run must have wound up completely: no active
  // driver, no worker pool and the state back at idle.
  driver.OnCloseReady = [&] {
    ++closes;
    EXPECT_FALSE(driver.Active());
    EXPECT_TRUE(state_.Status.Idle);
    EXPECT_FALSE(state_.Status.ProcessingRunning);
    EXPECT_EQ(state_.Pool.ActivePool, nullptr);
  };
  const TRunReport report = driver.RunProcessing(false);

  // The false tells the window to stay open; the request is remembered, and OnCloseReady follows
  // exactly once.
  EXPECT_EQ(answers, std::vector<bool>{false});  // not now: the run is cancelled first
  EXPECT_TRUE(driver.CloseRequested());
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(report.Cancelled);
  EXPECT_EQ(report.Processed, 0);
  EXPECT_TRUE(calls_.Of("stack").empty());
  EXPECT_EQ(calls_.Of("analysis"), std::vector<int32_t>{0});  // the second recording is not begun
}

TEST_F(ProcessingDriverTest, ControlsChangedDuringARunReachTheNextRunNotTheStagesOfThisOne) {
  Queue({Recording("a.ser"), Recording("b.ser")});
  // With the automatic size on, the reference size would not have to be the one on the track bar,
  // which this test follows.
  state_.Settings.Settings.AutoReferenceSize = false;
  state_.Pool.WorkerCount = 4;
  state_.Options.ThreadCount = 3;
  TMainWindowControls& w = controls_.Main;
  TFrameViewControls& view = controls_.FrameView;
  // The size track bars count in steps of 8 pixels, so 6 and 4 give an output window of 48 × 32.
  view.trackWidth.SetPosition(6);
  view.trackHeight.SetPosition(4);
  w.TrackBar1.SetPosition(12);
  w.trackRefCount.SetPosition(40);
  struct TSeen {
    int32_t Width, Height, CogThreshold, ReferenceFrames, ThreadCount;
    bool operator==(const TSeen&) const = default;
  };
  std::vector<TSeen> seen;
  // Used for both the reference and the stacking stage, so each recording adds two entries, one
  // early and one late in its work.
  const auto look = [&](TStageRun& r) {
    const TProcessingState& s = r.State;
    seen.push_back({s.Work.Frames.OutputWidth, s.Work.Frames.OutputHeight, s.Options.CogThreshold,
                    s.Options.ReferenceFrames, s.Options.ThreadCount});
  };
  TStageTable stages = Stages();
  stages.BuildReferenceFrame = look;
  stages.RunMapStage = look;
  TProcessingDriver driver(state_, controls_, stages);
  bool changed = false;
  controls_.SetEventPump([&] {
    if (changed || calls_.Of("analysis").size() != 1) return;
    // What the window does while the first recording is analysed: new sizes, threshold and
    // reference size, a spin edit's change taken into the thread count, and the memory timer.
    changed = true;
    // 7 and 5 stand for 56 × 40, so a stage that read the track bars directly would show it in its
    // entry.
    view.trackWidth.SetPosition(7);
    view.trackHeight.SetPosition(5);
    w.TrackBar1.SetPosition(30);
    w.trackRefCount.SetPosition(90);
    w.udThreadCount.SetPosition(1);
    state_.Options.ThreadCount = w.udThreadCount.Position();
    driver.timerMemoryTimer();
  });
  driver.RunProcessing(false);

  ASSERT_TRUE(changed);
  const TSeen start{48, 32, 12, 40, 3};
  // The change came during the first recording, so the second one also has to work with the values
  // from the start of the run.
  EXPECT_EQ(seen, std::vector<TSeen>(4, start));  // reference and stack of both recordings
  EXPECT_EQ(w.udThreadCount.Position(), 3);        // the spin edit showed the run's count

  // The next run takes what the window left.
  seen.clear();
  // The pump is taken away so that nothing changes during the second run.
  controls_.SetEventPump(nullptr);
  driver.RunProcessing(false);
  // Sizes, threshold and reference size are the new ones: 7 × 8 = 56, 5 × 8 = 40, 30 and 90. The
  // thread count is still 3, the count the spin edit showed after the first run.
  EXPECT_EQ(seen, std::vector<TSeen>(4, TSeen{56, 40, 30, 90, 3}));
}

TEST_F(ProcessingDriverTest, EveryStageOfADrizzledRunWithSharpenedPngsLetsTheWindowInBetweenItsUnits) {
  // 224 x 176 at 3.0 X: stacks of 672 x 528, written raw and sharpened as PNG, each written in
  // two bands of rows.
  WriteDemoRecording(dir_.File("moon.ser"), [] {
    TDemoOptions o;
    o.Frames = 30;
    o.Width = 224;
    o.Height = 176;
    return o;
  }());
  Queue({dir_.File("moon.ser")});
  // No points are given, so the automatic grid has to place them; without it the entry would be
  // skipped.
  state_.Work.Points.APCount = 0;
  state_.Options.AutoGridWhenEmpty = true;
  state_.Options.Drizzle = kDrizzle30;
  state_.Options.OutputFolder = dir_.Path();
  state_.Options.ThreadCount = state_.Pool.WorkerCount = 2;
  state_.Settings.Settings.MAP_AP_size = 30;
  state_.Settings.Output.tif = false;
  state_.Settings.Output.png = true;
  state_.Settings.Output.saveConvolved = true;
  // In steps of 8 pixels this is 28 × 22, the full size of the recording, so tripling it gives the
  // 672 × 528 stacks.
  controls_.FrameView.trackWidth.SetPosition(224 / 8);
  controls_.FrameView.trackHeight.SetPosition(176 / 8);
  // Without a stage table the driver takes its real stages, which is the point here: their own
  // polling is measured.
  TProcessingDriver driver(state_, controls_);
  // Each call of the pump as the driver knew it: the step begun and the stage, and how far the
  // files had got: the PNGs written, and whether one was being written (its temporary there).
  struct TPump {
    std::optional<TStageStep> Step;
    std::string Stage;
    int32_t Pngs = 0;
    bool Writing = false;
  };
  std::vector<TPump> pumps;
  // Looks at the disk from inside the run, so each call records how far the writing had got at
  // that moment.
  controls_.SetEventPump([&] {
    TPump pump{driver.ActiveStep(), driver.ActiveStage()};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.Path())) {
      const std::string name = entry.path().filename().string();
      // The extension is the part behind the last dot, so a temporary ending in something after
      // ".png" is not counted as finished.
      pump.Pngs += entry.path().extension() == ".png";
      pump.Writing = pump.Writing || name.find(".png.part") != std::string::npos;
    }
    pumps.push_back(pump);
  });
  driver.btnProcessClick();
  ASSERT_EQ(driver.LastRun().Processed, 1);
  ASSERT_EQ(state_.Outputs.WrittenStacks.size(), 2u);  // raw and sharpened

  const auto count = [&](auto&& which) { return std::count_if(pumps.begin(), pumps.end(), which); };
  // Each step pumps as it begins and again while its work goes on.
  for (const TStageStep step : {TStageStep::Analysis, TStageStep::Reference, TStageStep::Alignment,
                                TStageStep::Stacking, TStageStep::Maps, TStageStep::Recombination}) {
    // One call at the start of a step would be met even by a step that then blocks the window, so
    // at least two are asked for.
    EXPECT_GE(count([&](const TPump& p) { return p.Step == step; }), 2) << static_cast<int>(step);
  }
  // So do the stages on the pool without an icon of their own.
  EXPECT_GE(count([](const TPump& p) { return p.Stage == "rank frames locally"; }), 1);
  // The files are written with the window let in between their bands of rows and between the
  // sharpened file and the raw one.
  const auto recombining = [](const TPump& p) { return p.Step == TStageStep::Recombination; };
  // The three checks follow the order of writing: the first file in progress with none finished,
  // the second in progress with one finished, and the gap between them.
  EXPECT_GE(count([&](const TPump& p) { return recombining(p) && p.Writing && p.Pngs == 0; }), 1);
  EXPECT_GE(count([&](const TPump& p) { return recombining(p) && p.Writing && p.Pngs == 1; }), 1);
  EXPECT_GE(count([&](const TPump& p) { return recombining(p) && !p.Writing && p.Pngs == 1; }), 1);
}

}  // namespace

namespace {

TEST_F(ProcessingDriverTest, TheSummaryDropsAMasterThatSwitchedItselfOffDuringTheRun) {
  Queue({Recording("a.ser")});
  state_.Options.Calibration.DarkActive = true;
  TStageTable stages = Stages();
  // What applying a dark of another size than the frames does to its flag.
  stages.BufferingAndAnalysis = calls_.Note("analysis", [](TStageRun& c) { c.State.Options.Calibration.DarkActive = false; });
  TProcessingDriver driver(state_, controls_, stages);
  // Shows the label with the dark switched on first, so the later check can tell that the run
  // itself refreshed it.
  driver.UpdateStatusLabels();
  EXPECT_EQ(controls_.Main.lblCores.Caption(), "buffering, dark ");
  driver.RunProcessing(/*analyseOnly=*/true);
  EXPECT_EQ(controls_.Main.lblCores.Caption(), "buffering");
}

}  // namespace
