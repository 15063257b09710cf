// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal front end: exit codes, the rendered run, and Ctrl+C as Cancel.
#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "CapturedOutput.h"
#include "TestFiles.h"
#include "TestImages.h"
#include "app/FolderMonitor.h"
#include "app/HeadlessFrontEnd.h"
#include "demo/DemoRecording.h"

namespace {

// Writes a 48 × 32 demo recording and returns its full path, ready to be passed as a command line
// argument. Six frames is the default that several expected messages below rely on.
std::string SmallRecording(const TTempDir& dir, const std::string& name, int32_t frames = 6,
                           TDemoColour colour = TDemoColour::Mono) {
  TDemoOptions options;
  options.Colour = colour;
  options.Frames = frames;
  options.Width = 48;
  options.Height = 32;
  WriteDemoRecording(dir.File(name), options);
  return dir.File(name);
}

// An analysis on the pool that walks every frame, then waits until it is cancelled
// when asked to; a signal other than 0 is sent to the process first.
TStageTable PoolAnalysis(int signal, bool waitForCancel) {
  // The job borrows the run's shared pool by reference, so that pool must outlive the workers.
  struct TFrameJob : TThreadJob {
    TFrameJob(TPoolShared& shared, bool wait) : shared_(shared), wait_(wait) {}
    // Each frame costs 2 ms, and the queue loop asks KeepRunning whether to go on. With `wait_`
    // set the worker then idles until it is told to stop, so the stage cannot finish normally
    // before a cancel takes effect, however few frames there are.
    void Execute() override {
      RunQueueLoop(
          shared_.FrameQueue, shared_, TProgressReport::StoreItem, false, [this] { return KeepRunning(); },
          [](int32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
      while (wait_ && KeepRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    TPoolShared& shared_;
    bool wait_;
  };
  TStageTable stages;
  // Captures by value: the table is returned and the stage runs long after this function's
  // parameters are gone.
  stages.BufferingAndAnalysis = [=](TStageRun& c) {
    // The signal is raised from within the stage because the run's handlers are in place by then.
    // Under default handling SIGTERM or SIGHUP would end the test process itself.
    if (signal != 0) std::raise(signal);
    TPoolShared& pool = c.State.Pool;
    // The queue is built from the run's own enabled flags and order, so the jobs get the frames a
    // real analysis would be given.
    BuildFrameQueue(pool.FrameQueue, c.State.Work.Frames.FrameEnabled, c.State.Work.Frames.SortedFrames);
    RunPoolStage(
        pool, c.State.Options.ThreadCount, 0,
        [&](TStaticThreadPool& p) { p.AddJob<TFrameJob>(pool, waitForCancel); }, c.Report);
  };
  // Only the count is set, as no later stage of this table looks at the points. With a count of 0
  // the run would skip the recording.
  stages.PlaceAPGrid = [](TStageRun& c) { c.State.Work.Points.APCount = 1; };
  // Does nothing, so a run gets past this stage at once; a test that wants to look at the run's
  // state here puts in a function of its own.
  stages.RunMapStage = [](TStageRun&) {};
  return stages;
}

// The codes follow from the signal numbers: SIGTERM is 15, giving 143, and SIGHUP is 1, giving
// 129. SIGINT is the terminal's Ctrl+C and has its own named constant.
TEST(HeadlessFrontEnd, CtrlCAndTerminatingSignalsCancelTheRunWithExitCode128PlusTheSignal) {
  TTempDir dir;
  const std::string a = SmallRecording(dir, "a.ser"), b = SmallRecording(dir, "b.ser");
  const struct {
    int signal;
    int code;
    const char* said;  // what names a signal that did not come from the terminal
  } cases[] = {{SIGINT, kExitCancelled, nullptr},
               {SIGTERM, 143, "SIGTERM received; cancelling"},
               {SIGHUP, 129, "SIGHUP received; cancelling"}};
  for (const auto& c : cases) {
    TCapturedOutput captured;
    // The signal arrives during the first recording's analysis, and the jobs wait for the cancel,
    // so the result does not depend on how fast the frames are walked.
    const int code = RunBatch({a, b}, captured.Output(false), PoolAnalysis(c.signal, true));
    EXPECT_EQ(code, c.code) << c.signal;
    const std::string err = captured.Err();
    EXPECT_NE(err.find("Processing Cancelled!"), std::string::npos) << err;
    EXPECT_NE(err.find("a.ser   Cancelled"), std::string::npos) << err;
    // The cancel ends the whole queue, not just the current recording: the second one must not be
    // mentioned at all.
    EXPECT_EQ(err.find("b.ser"), std::string::npos) << err;
    // For SIGINT no text is looked for; the case does not check that there is none.
    if (c.said) {
      EXPECT_NE(err.find(c.said), std::string::npos) << err;
    }
    EXPECT_NE(captured.Out().find("Buffering and Image Analysis   cancelled"), std::string::npos)
        << captured.Out();
    // The handlers are gone after the run: the process's own handling is back.
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
      // A null new action makes sigaction only read the current handler. The comparison takes for
      // granted that the process had default handling for these three signals before the run.
      struct sigaction current {};
      ::sigaction(s, nullptr, &current);
      EXPECT_EQ(current.sa_handler, SIG_DFL) << s;
    }
  }
}

TEST(HeadlessFrontEnd, AMessageWhileAProgressLineIsOpenStartsOnALineOfItsOwn) {
  TTempDir dir;
  const std::string a = SmallRecording(dir, "a.ser");
  // A terminal shows both streams on one screen.
  std::FILE* screen = std::tmpfile();
  ASSERT_NE(screen, nullptr);
  // Both streams go to the same file, so what it holds is in the order a user would see on the
  // screen. The last field switches on terminal output, and with it the progress line that is
  // redrawn in place.
  EXPECT_EQ(RunBatch({a}, TTerminalOutput{screen, screen, true}, PoolAnalysis(SIGTERM, true)), 143);
  // Must be read before the fclose below, since a tmpfile disappears when it is closed.
  const std::string shown = TCapturedOutput::Read(screen);
  std::fclose(screen);
  const std::size_t message = shown.find("corvane: SIGTERM received; cancelling");
  ASSERT_NE(message, std::string::npos) << shown;
  // Guards the index `message - 1` on the next line, which would wrap round at 0.
  ASSERT_GT(message, 0u);
  EXPECT_EQ(shown[message - 1], '\n') << shown;
  // Searches backwards from the message: a progress line had been drawn before it, so the newline
  // just checked did end an open line.
  EXPECT_NE(shown.rfind("\r  Buffering and Image Analysis", message), std::string::npos) << shown;
}

TEST(HeadlessFrontEnd, ExitCodeIsZeroOnlyWhenEveryEntryWasProcessed) {
  TTempDir dir;
  const std::string a = SmallRecording(dir, "a.ser");
  const std::string colour = SmallRecording(dir, "colour.ser", 6, TDemoColour::RGB);
  // The name passes as a recording and only the contents are wrong, so this file gets into the
  // queue and fails when it is opened.
  WriteBytes(dir.File("bad.ser"), "not a recording");
  const struct {
    std::vector<std::string> args;
    int expected;
  } cases[] = {
      {{"--ap-grid", a, a}, kExitAllProcessed},
      {{a}, kExitAllProcessed},                     // headless, the grid is placed when there are no points
      {{"--no-ap-grid", a}, kExitNotAllProcessed},  // without it, a run without points skips the recording
      {{"--frames", "500", a}, kExitNotAllProcessed},  // a size the recording cannot give is no success
      {{"--analyse", a, dir.File("missing.ser")}, kExitAllProcessed},  // analyse takes the first entry only
      {{"--ap-grid", a, dir.File("missing.ser")}, kExitNotAllProcessed},
      {{"--ap-grid", dir.File("bad.ser")}, kExitNotAllProcessed},
      {{}, kExitUsage},
      {{"--stack-harder", a}, kExitUsage},
      {{"--ap-size", "10", a}, kExitUsage},
      {{"--ap-min-brightness", "x", a}, kExitUsage},
      {{a, "--quality-csv"}, kExitUsage},
      {{"--help"}, kExitAllProcessed},
  };
  // Every case gets a capture of its own, so the error text printed on a failure belongs to that
  // case alone. An empty argument list has no args[0] to show, hence "(none)".
  for (const auto& c : cases) {
    TCapturedOutput captured;
    EXPECT_EQ(RunBatch(c.args, captured.Output(false), PoolAnalysis(0, false)), c.expected)
        << (c.args.empty() ? "(none)" : c.args[0]) << "\n"
        << captured.Err();
  }
}

// Compared with the beginning of the error stream, line break included: any message printed before
// it would make the comparison fail.
constexpr const char* kNoStackWouldBeWritten =
    "corvane: --monitoring-no-raw writes only sharpened stacks, and a FIT stack is never sharpened: no stack "
    "would be written; choose --format tif or png\n";

// A missing output folder is created with its parents, while the folder for the quality file must
// already exist. What cannot work ends with the usage code instead of failing after the stacking.
TEST(HeadlessFrontEnd, WhereResultsGoIsMadeOrRefusedBeforeTheRun) {
  TTempDir dir;
  const std::string a = SmallRecording(dir, "a.ser");
  // A plain file where a folder is needed: nothing can be created below it.
  WriteBytes(dir.File("plain"), "x");
  const struct {
    std::vector<std::string> args;
    int expected;
    std::string said;
  } cases[] = {
      {{"--out", dir.File("new/deeper"), a}, kExitAllProcessed, ""},
      {{"--out", dir.File("plain/sub"), a},
       kExitUsage,
       "corvane: --out " + dir.File("plain/sub") + ": Not a directory\n"},
      {{"--quality-csv", dir.File("nowhere/q.csv"), a},
       kExitUsage,
       "corvane: --quality-csv " + dir.File("nowhere/q.csv") + ": No such file or directory\n"},
      {{"--quality-csv", dir.Path(), a},
       kExitUsage,
       "corvane: --quality-csv " + dir.Path() + ": is a folder\n"},
      // Only sharpened stacks, and FIT has none: the run could write nothing, whichever way FIT was chosen.
      {{"--monitoring-no-raw", "--format", "fit", a}, kExitUsage, kNoStackWouldBeWritten},
      {{"--monitoring-no-raw", "--set", "Output.fit=1", a}, kExitUsage, kNoStackWouldBeWritten},
  };
  for (const auto& c : cases) {
    TCapturedOutput captured;
    EXPECT_EQ(RunBatch(c.args, captured.Output(false), PoolAnalysis(0, false)), c.expected) << captured.Err();
    // An empty text means that only the exit code is checked.
    if (!c.said.empty()) {
      // The message has to come first, before anything the run itself would say. If the stream is
      // shorter, substr returns what there is, so the check fails with both texts shown.
      EXPECT_EQ(captured.Err().substr(0, c.said.size()), c.said);
    }
  }
  // Made by the first case; the refused ones leave it alone.
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("new/deeper")));
}

// Each case asks for something that the recording or the format cannot give and expects the reason
// in words. The counts come from the input: three paths after --analyse leave two out, and 500
// frames are more than the recording's 6.
TEST(HeadlessFrontEnd, SaysWhatItLeavesOutAndWhy) {
  TTempDir dir;
  const std::string a = SmallRecording(dir, "a.ser");
  const std::string colour = SmallRecording(dir, "colour.ser", 6, TDemoColour::RGB);
  WriteBytes(dir.File("bad.ser"), "not a recording");
  const struct {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"--frames", "500,2,2", a}, "corvane: a.ser: no stack CV_f500: the recording has only 6 frames\n"},
      {{"--format", "fit", "--sharpened", a},
       "corvane: FIT stacks are written unsharpened: no sharpened copy is made\n"},
      {{"--format", "fit", "--normalize", "80", a},
       "corvane: FIT stacks keep the stack's values: not normalised\n"},
      {{"--analyse", a, a, a},
       "corvane: --analyse looks at the first recording only; 2 others are left out\n"},
      {{a, dir.File("gone.ser")}, "gone.ser: no such file\n"},
      {{a, dir.File("bad.ser")}, "bad.ser: could not be opened: Oops, error reading SER header"},
      {{"--drizzle", "2", colour},
       "corvane: colour.ser: 2.0 X resampling is for monochrome recordings; this colour recording is stacked at "
       "1.0 X\n"},
      {{"--drizzle", "1.5", "--format", "fit", a},
       "corvane: with 1.5 X drizzle a FIT stack holds the stack as drizzled, 3 x the frame size: only TIFF and "
       "PNG pictures are scaled down to 1.5 x\n"},
  };
  for (const auto& c : cases) {
    TCapturedOutput captured;
    // The exit code is ignored on purpose: some of these runs succeed and others do not, and only
    // the message matters here.
    RunBatch(c.args, captured.Output(false), PoolAnalysis(0, false));
    EXPECT_NE(captured.Err().find(c.said), std::string::npos) << c.said << "\n" << captured.Err();
  }
}

// The text file never enters the queue, so counting processed queue entries alone would call this
// run a success. The exit code has to take the files that were turned away into account as well.
TEST(HeadlessFrontEnd, AFileLeftOutOfTheQueueMakesTheRunFail) {
  TTempDir dir;
  const std::string a = SmallRecording(dir, "a.ser");
  WriteBytes(dir.File("notes.txt"), "x");
  TCapturedOutput captured;
  EXPECT_EQ(RunBatch({a, dir.File("notes.txt")}, captured.Output(false), PoolAnalysis(0, false)),
            kExitNotAllProcessed);
  EXPECT_NE(captured.Err().find(dir.File("notes.txt") + ": not a recording or an image this program reads"),
            std::string::npos)
      << captured.Err();
}

// One path on the command line becomes three entries in the queue, and the summary counts the
// parts, not the file. A file that is not there is reported as having too few frames to split, and
// the run fails.
TEST(HeadlessFrontEnd, SplitStacksThePartsOfTheFirstRecording) {
  TTempDir dir;
  const std::string a = SmallRecording(dir, "a.ser", 40);
  TCapturedOutput captured;
  EXPECT_EQ(RunBatch({"--split", "0,99,10,10", a}, captured.Output(false), PoolAnalysis(0, false)),
            kExitAllProcessed)
      << captured.Err();
  EXPECT_NE(captured.Err().find("3 of 3 recordings processed"), std::string::npos) << captured.Err();
  TCapturedOutput none;
  EXPECT_EQ(
      RunBatch({"--split", "0,99,10,10", dir.File("gone.ser")}, none.Output(false), PoolAnalysis(0, false)),
      kExitNotAllProcessed);
  EXPECT_NE(none.Err().find("--split: " + dir.File("gone.ser") + " has too few frames to split"),
            std::string::npos)
      << none.Err();
}

// Plays a capture program on a second thread while the monitor watches the folder. The timing has
// to keep its order: monitoring starts first, the pauses between pieces stay shorter than the
// settle time, and only the final silence is long enough for the file to count as finished.
TEST(HeadlessFrontEnd, MonitorStacksARecordingOnceItsCaptureHasFinished) {
  TTempDir dir, watched;
  const std::string source = SmallRecording(dir, "a.ser", 12);
  SmallRecording(watched, "old.ser");  // there before monitoring starts: left alone
  // Dated an hour back, so it is clearly older than the start of monitoring.
  std::filesystem::last_write_time(watched.File("old.ser"),
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  const std::string bytes = ReadBytes(source);
  std::atomic<bool> done{false};
  // The capture program writes the recording in pieces, pausing between them.
  std::thread capture([&] {
    // Gives the monitor time to start, so that the recording appears in a folder already being
    // watched.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string path = watched.File("jupiter.ser");
    std::ofstream out(path, std::ios::binary);
    // A quarter of the size plus one byte makes four pieces at most and never a step of 0: 1000
    // bytes go out as 251, 251, 251 and 247.
    for (std::size_t at = 0; at < bytes.size(); at += bytes.size() / 4 + 1) {
      out.write(bytes.data() + at,
                static_cast<std::streamsize>(std::min(bytes.size() - at, bytes.size() / 4 + 1)));
      // Without the flush the pieces could stay in the stream's buffer and the file would not be
      // seen to grow.
      out.flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  });
  TMonitorPace pace;
  pace.Scan = pace.Step = std::chrono::milliseconds(50);
  // More than three times the 150 ms pause between pieces, so a pause is not taken for the end of
  // the capture.
  pace.Settle = std::chrono::milliseconds(500);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  TCapturedOutput captured;
  // The monitor has no end of its own, so this stops it once the summary has been printed. The
  // deadline of 30 seconds keeps a recording that is never picked up from hanging the test.
  pace.KeepRunning = [&] {
    return std::chrono::steady_clock::now() < deadline &&
           captured.Err().find("recordings processed") == std::string::npos;
  };
  const int code = RunMonitor({watched.Path()}, captured.Output(false), PoolAnalysis(0, false), pace);
  // No fatal assertion may stand between the thread's start and this join: destroying a
  // std::thread that is still joinable terminates the process.
  capture.join();
  EXPECT_EQ(code, kExitAllProcessed) << captured.Err();
  const std::string err = captured.Err();
  EXPECT_NE(err.find("queued " + watched.File("jupiter.ser")), std::string::npos) << err;
  EXPECT_EQ(err.find("old.ser"), std::string::npos) << err;
  // Not started on a part of the file: every frame was there.
  EXPECT_NE(err.find("frames 12,"), std::string::npos) << err;
  // The total is 1 because the old recording is not counted either.
  EXPECT_NE(err.find("1 of 1 recordings processed"), std::string::npos) << err;
  // A file is not a folder to watch. The captured text already holds the summary, so KeepRunning
  // is false from its first call and a wrongly accepted path would not keep the test waiting.
  EXPECT_EQ(RunMonitor({dir.File("a.ser")}, captured.Output(false), PoolAnalysis(0, false), pace),
            kExitUsage);
}

// A file that cannot be opened must neither stop the monitor nor hold up the next recording, yet
// it still has to show in the exit code.
TEST(HeadlessFrontEnd, MonitorNamesARecordingThatNeverOpensAndGoesOnWithTheNext) {
  TTempDir dir, watched;
  const std::string source = SmallRecording(dir, "a.ser", 6);
  TMonitorPace pace;
  pace.Scan = pace.Step = std::chrono::milliseconds(20);
  pace.Settle = std::chrono::milliseconds(100);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  TCapturedOutput captured;
  bool written = false;
  // The first call comes from inside RunMonitor, so writing the files here makes sure that they
  // appear after monitoring began, without a second thread or a guessed delay.
  pace.KeepRunning = [&] {
    if (!written) {  // once monitoring runs: a capture that left an empty file, then a good one
      written = true;
      WriteBytes(watched.File("broken.ser"), "");
      // The times are set ahead so that both files are later than the start of monitoring even on
      // a file system with coarse times, and the broken one comes before the good one.
      std::filesystem::last_write_time(watched.File("broken.ser"),
                                       std::filesystem::file_time_type::clock::now() + std::chrono::seconds(1));
      std::filesystem::copy_file(source, watched.File("good.ser"));
      std::filesystem::last_write_time(watched.File("good.ser"),
                                       std::filesystem::file_time_type::clock::now() + std::chrono::seconds(2));
    }
    return std::chrono::steady_clock::now() < deadline &&
           captured.Err().find("recordings processed") == std::string::npos;
  };
  const int code = RunMonitor({watched.Path()}, captured.Output(false), PoolAnalysis(0, false), pace);
  const std::string err = captured.Err();
  // The good recording was stacked, but the file set aside still makes the run count as
  // incomplete.
  EXPECT_EQ(code, kExitNotAllProcessed) << err;
  // Two different messages are expected: one while the monitor is still trying, and a final one
  // with the number of tries when it gives up.
  EXPECT_NE(err.find(watched.File("broken.ser") + " does not open ("), std::string::npos) << err;
  EXPECT_NE(err.find(watched.File("broken.ser") + " did not open at " + std::to_string(kMonitorOpenTries) +
                     " tries ("),
            std::string::npos)
      << err;
  // The file set aside is left out of this total and named separately at the end of the summary.
  EXPECT_NE(err.find("1 of 1 recordings processed"), std::string::npos) << err;
  EXPECT_NE(err.find("; 1 set aside unopened\n"), std::string::npos) << err;
}

// The larger recording goes first on purpose: a window kept from it would show up as 96 × 64 for
// the small one too.
TEST(HeadlessFrontEnd, EachRecordingGetsItsOwnWindowSummaryAndQualityRows) {
  TTempDir dir;
  TDemoOptions small, large;
  small.Frames = large.Frames = 6;
  small.Width = 48, small.Height = 32;
  large.Width = 96, large.Height = 64;
  WriteDemoRecording(dir.File("small.ser"), small);
  WriteDemoRecording(dir.File("large.ser"), large);
  TStageTable stages = PoolAnalysis(0, false);
  std::vector<std::pair<int32_t, int32_t>> windows;
  // Replaces the empty map stage with one that notes the output window each recording has when its
  // stacking would begin. `windows` is captured by reference and outlives the run below.
  stages.RunMapStage = [&](TStageRun& c) {
    windows.emplace_back(c.State.Work.Frames.OutputWidth, c.State.Work.Frames.OutputHeight);
  };
  TCapturedOutput captured;
  ASSERT_EQ(RunBatch({"--quality-csv", dir.File("q.csv"), dir.File("large.ser"), dir.File("small.ser")},
                     captured.Output(false), stages),
            kExitAllProcessed)
      << captured.Err();
  EXPECT_EQ(windows, (std::vector<std::pair<int32_t, int32_t>>{{96, 64}, {48, 32}}));
  EXPECT_NE(captured.Err().find("corvane: large.ser: frames 6"), std::string::npos) << captured.Err();
  EXPECT_NE(captured.Err().find("corvane: small.ser: frames 6"), std::string::npos) << captured.Err();
  // Both recordings share one file, so rows of each must be there under its own path: the second
  // must not replace the first's.
  const std::string csv = ReadBytes(dir.File("q.csv"));
  EXPECT_NE(csv.find(dir.File("large.ser") + ",5,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(dir.File("small.ser") + ",5,"), std::string::npos) << csv;
}

// The same recording and stages run twice; only the option differs, so the buffering named in the
// status line follows from whether the run goes on to stack.
TEST(HeadlessFrontEnd, OnlyARunThatStacksBuffersCrops) {
  // Nothing reads the crops after an analysis-only batch, so it does not keep them.
  TTempDir dir;
  const std::string a = SmallRecording(dir, "a.ser");
  const struct {
    std::vector<std::string> args;
    const char* status;
  } cases[] = {{{"--analyse", a}, "corvane: no buffering, multi-core: "},
               {{"--ap-grid", a}, "corvane: buffering, multi-core: "}};
  for (const auto& c : cases) {
    TCapturedOutput captured;
    ASSERT_EQ(RunBatch(c.args, captured.Output(false), PoolAnalysis(0, false)), kExitAllProcessed);
    EXPECT_NE(captured.Err().find(c.status), std::string::npos) << captured.Err();
  }
}

TEST(HeadlessFrontEnd, FilesNotQueuedAreNamedBeforeTheRunStarts) {
  TTempDir dir;
  const std::string a = SmallRecording(dir, "a.ser");
  std::filesystem::create_directory(dir.File("empty"));
  std::filesystem::create_directory(dir.File("shots"));
  // One readable image makes this folder a valid entry, so the complaint in the second case is
  // about the empty folder alone.
  WritePng(dir.File("shots/f1.png"), 16, 8, PNG_COLOR_TYPE_GRAY, 8, std::vector<uint16_t>(16 * 8, 90));
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"--analyse", a, dir.File("shots/f1.png")},
       "corvane: " + dir.File("shots/f1.png") + ": images are not processed together with videos\n"},
      {{"--analyse", dir.File("empty"), dir.File("shots")},
       "corvane: " + dir.File("empty") + ": no images in this folder\n"},
  };
  for (const auto& c : cases) {
    TCapturedOutput captured;
    RunBatch(c.args, captured.Output(false), PoolAnalysis(0, false));
    const std::string err = captured.Err();
    const std::size_t line = err.find(c.line);
    // Fatal, because the comparison of positions below means nothing unless the line was found.
    ASSERT_NE(line, std::string::npos) << err;
    EXPECT_LT(line, err.find("2 recordings open")) << err;
  }
}

// Stage lines go to the output stream and the status of each recording to the error stream, so
// either can be redirected without the other.
TEST(HeadlessFrontEnd, PlainOutputHasOneLinePerStageAndStatusOnTheErrorStream) {
  TTempDir dir;
  const std::string a = SmallRecording(dir, "a.ser"), b = SmallRecording(dir, "b.ser");
  TCapturedOutput captured;
  ASSERT_EQ(RunBatch({"--ap-grid", a, b}, captured.Output(false), PoolAnalysis(0, false)), kExitAllProcessed);
  const std::string out = captured.Out(), err = captured.Err();
  // A carriage return is what redraws a line in place; in a log file it would only be clutter.
  EXPECT_EQ(out.find('\r'), std::string::npos);
  EXPECT_NE(out.find("  Buffering and Image Analysis: running\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  Buffering and Image Analysis   finished, "), std::string::npos) << out;
  // PoolAnalysis supplies no function for this stage. The run says so and goes on, and the
  // recording still counts as processed.
  EXPECT_NE(out.find("  Reference Image                not built yet, skipped\n"), std::string::npos) << out;
  for (const char* status : {"[1/2] a.ser   Processing... \n", "[2/2] b.ser   Done\n", "Done!\n",
                             "corvane: 2 of 2 recordings processed\n"}) {
    EXPECT_NE(err.find(status), std::string::npos) << status << " missing in\n" << err;
  }
}

// The pattern asks for a redrawn line with at least one filled cell of the bar, then the
// erase-to-end-of-line sequence, which removes what a longer earlier line left behind, and a line
// break that closes the finished bar.
TEST(HeadlessFrontEnd, TerminalOutputRedrawsABarWithCountsAndRate) {
  TTempDir dir;
  const std::string a = SmallRecording(dir, "a.ser", 30);
  TCapturedOutput captured;
  ASSERT_EQ(RunBatch({"--ap-grid", a}, captured.Output(true), PoolAnalysis(0, false)), kExitAllProcessed);
  const std::string out = captured.Out();
  // Workers store their items in any order, so the last count shown may be just short of 30.
  EXPECT_TRUE(std::regex_search(
      out, std::regex(R"(\r  Buffering and Image Analysis +\[#+\.*\] \d+/30 frames.*\x1b\[K\n)")))
      << out;
  // -q leaves only what the run wrote and its problems.
  TCapturedOutput quiet;
  // Quiet mode has to win even over terminal output. This run stacks nothing that would be
  // reported, so both streams stay empty.
  ASSERT_EQ(RunBatch({"-q", a}, quiet.Output(true), PoolAnalysis(0, false)), kExitAllProcessed);
  EXPECT_EQ(quiet.Out(), "");
  EXPECT_EQ(quiet.Err(), "");
}

// The time left is the remaining frames divided by the rate so far: 300 frames in 10 s are 30 a
// second, so the other 300 take 0:10. For 1234 of 5000 in 100 s the rate is 12.34, and 3766 /
// 12.34 = 305 s, shown as 5:05. The bar's filled cells are rounded down: 1234 / 5000 of 11 cells
// is 2.7, drawn as 2.
TEST(HeadlessFrontEnd, TheProgressLineShowsRateAndTimeLeftOnceTheyMeanSomething) {
  const struct {
    const char* label;
    int done, total;
    double seconds;
    int columns;
    const char* line;
  } cases[] = {
      // A rate from the first moments would be absurd: left out.
      {"Image Alignment", 2, 600, 0.01, 100,
       "  Image Alignment                [..............................] 2/600 frames"},
      {"Image Alignment", 300, 600, 10, 100,
       "  Image Alignment                [########........] 300/600 frames  30.0 frames/s  0:10, ~0:10 left"},
      {"Image Alignment", 600, 600, 3723, 120,
       "  Image Alignment                [##############################] 600/600 frames  0.2 frames/s  "
       "1:02:03"},
      // A narrow terminal gives up the rate, the bars' column, the bar and the label's end, in that
      // order: the counts and the time left stay whole.
      {"Buffering and Image Analysis", 1234, 5000, 100, 80,
       "  Buffering and Image Analysis [##.........] 1234/5000 frames  1:40, ~5:05 left"},
      {"Image Alignment", 300, 600, 10, 60, "  Image Alignment 300/600 frames  0:10, ~0:10 left"},
      {"Buffering and Image Analysis", 1234, 5000, 100, 60,
       "  Buffering and Image An 1234/5000 frames  1:40, ~5:05 left"},
  };
  for (const auto& c : cases) {
    const std::string line = ProgressLine(c.label, c.done, c.total, c.seconds, c.columns);
    EXPECT_EQ(line, c.line) << c.columns;
    // One column stays free: a line that wrapped onto a second row could not be redrawn with a
    // carriage return, which goes back only to the start of the current row.
    EXPECT_LE(static_cast<int>(line.size()), c.columns - 1);
  }
}

}  // namespace

// A recording of 96 × 72 frames: a disc of radius 14 on a black sky drifting a pixel a frame, or
// the lunar surface filling the frame. Frames listed in `empty` show only the sky; the disc of
// frames in `displaced` lies 30 pixels to the right of its track.
std::string SkyRecording(const TTempDir& dir, const std::string& name, bool surface, std::vector<int> empty = {},
                         std::vector<int> displaced = {}) {
  const int w = 96, h = 72, frames = 14;
  std::vector<std::vector<uint16_t>> samples;
  for (int f = 0; f < frames; ++f) {
    std::vector<uint16_t> frame(static_cast<std::size_t>(w) * h, 0);
    // The two lists matter only for the disc; a surface recording ignores them.
    const bool none = std::find(empty.begin(), empty.end(), f) != empty.end();
    // The regular track runs from 30 to 43. A displaced frame stays inside the picture: frame 6 is
    // centred at 66 instead of 36, and with radius 14 it ends at 80 of 96 columns.
    const double cx = 30 + f + (std::find(displaced.begin(), displaced.end(), f) != displaced.end() ? 30 : 0);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        double level = 0;
        if (surface) {
          // Blocks of 4 × 4 pixels with a wave on top, moving one pixel a frame. The level stays
          // between 70 and 169, so no part of the frame looks like black sky.
          level = 90 + ((x + f) / 4 * 7 + y / 4 * 13) % 60 + 20 * std::sin((x + f) * 0.3) * std::cos(y * 0.2);
        } else if (!none && std::hypot(x + 0.5 - cx, y + 0.5 - 36) < 14) {
          // Bands across the disc between 60 and 180 give the analysis some detail, and even the
          // darkest is well above the sky's 0.
          level = 120 + 60 * std::sin(y * 0.5);
        }
        // Rows follow one another without gaps. The clamp keeps the samples in the 8-bit range if
        // the formulas above are changed.
        frame[static_cast<std::size_t>(y) * w + x] = static_cast<uint16_t>(std::clamp(level, 0.0, 255.0));
      }
    }
    samples.push_back(std::move(frame));
  }
  TSerWriteOptions o;
  o.Width = w;
  o.Height = h;
  WriteSer(dir.File(name), o, samples);
  return dir.File(name);
}

// Frames are numbered from 0 in the recording and from 1 in the messages: 3 and 9 are named as 4
// and 10, and 6 as 7. The displaced disc is 30 pixels off its track, past the limit of 16, while
// the regular drift is one pixel a frame.
TEST(HeadlessFrontEnd, FramesWithoutADiscAndCentresThatJumpAreNamed) {
  TTempDir dir;
  const std::string planet = SkyRecording(dir, "planet.ser", false, {3, 9}, {6});
  TCapturedOutput captured;
  // No stage table is passed, so the program's own analysis runs instead of PoolAnalysis; the
  // notes depend on what it finds in the pixels.
  ASSERT_EQ(RunBatch({"--analyse", planet}, captured.Output(false)), kExitAllProcessed) << captured.Err();
  const std::string err = captured.Err();
  EXPECT_NE(err.find("planet.ser: no disc found above the background in 2 of 14 frames (frame 4, 10)"),
            std::string::npos)
      << err;
  // Only the displaced frame may be named. Its neighbours are just as far from it but lie on the
  // track, and the frames without a disc are reported separately.
  EXPECT_NE(err.find("planet.ser: the centre jumps more than 16 pixels from its neighbours' in 1 of 14 frames "
                     "(frame 7)"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("fills the frame"), std::string::npos) << err;
  // A steady disc gives no such note.
  TCapturedOutput steady;
  ASSERT_EQ(RunBatch({"--analyse", SkyRecording(dir, "steady.ser", false)}, steady.Output(false)), kExitAllProcessed);
  EXPECT_EQ(steady.Err().find("no disc"), std::string::npos) << steady.Err();
  EXPECT_EQ(steady.Err().find("jumps"), std::string::npos) << steady.Err();
}

// Without --mode the program keeps to planet stabilisation and only suggests the surface mode;
// with --mode auto it makes the choice itself and says which one it made.
TEST(HeadlessFrontEnd, AnObjectFillingTheFrameIsSaidAndTheAutomaticModeStabilisesItAsASurface) {
  TTempDir dir;
  const std::string moon = SkyRecording(dir, "moon.ser", true), planet = SkyRecording(dir, "planet.ser", false);
  TCapturedOutput planetMode;
  ASSERT_EQ(RunBatch({"--analyse", moon}, planetMode.Output(false)), kExitAllProcessed) << planetMode.Err();
  EXPECT_NE(planetMode.Err().find("moon.ser: the object fills the frame"), std::string::npos) << planetMode.Err();
  EXPECT_NE(planetMode.Err().find("--mode surface"), std::string::npos) << planetMode.Err();

  const struct {
    std::string file;
    const char* said;
    bool surfaceStage;
  } cases[] = {{moon, "moon.ser: the object fills the frame: stabilised as a surface (--mode auto)", true},
               {planet, "planet.ser: a disc on the sky: stabilised as a planet (--mode auto)", false}};
  for (const auto& c : cases) {
    TCapturedOutput captured;
    ASSERT_EQ(RunBatch({"--analyse", "--mode", "auto", c.file}, captured.Output(false)), kExitAllProcessed)
        << captured.Err();
    EXPECT_NE(captured.Err().find(c.said), std::string::npos) << captured.Err();
    // Checked in both directions: the surface stage must appear for the moon and must be absent
    // for the planet.
    EXPECT_EQ(captured.Out().find("Surface") != std::string::npos, c.surfaceStage) << captured.Out();
    // The comma tells the suggestion from the automatic mode's own message, which has a colon
    // after "frame". Once the mode has been chosen the suggestion must not appear as well.
    EXPECT_EQ(captured.Err().find("fills the frame, which"), std::string::npos) << captured.Err();
  }
}
