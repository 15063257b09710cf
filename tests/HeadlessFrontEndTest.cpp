// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal front end: exit codes, the rendered run, and Ctrl+C as Cancel.
#include "app/HeadlessFrontEnd.h"

#include <gtest/gtest.h>

#include <png.h>

#include <csignal>
#include <filesystem>
#include <regex>

#include "CapturedOutput.h"
#include "TestFiles.h"
#include "TestImages.h"
#include "demo/DemoRecording.h"

namespace {

std::string SmallRecording(const TTempDir& dir, const std::string& name, int32_t frames = 6) {
  TDemoOptions options;
  options.Frames = frames;
  options.Width = 48;
  options.Height = 32;
  WriteDemoRecording(dir.File(name), options);
  return dir.File(name);
}

// An analysis on the pool that walks every frame, then waits until it is cancelled
// when asked to; raiseInterrupt sends Ctrl+C to the process first.
TStageTable PoolAnalysis(bool raiseInterrupt, bool waitForCancel) {
  struct TFrameJob : TThreadJob {
    TFrameJob(TPoolShared& shared, bool wait) : shared_(shared), wait_(wait) {}
    void Execute() override {
      RunQueueLoop(shared_.FrameQueue, shared_, TProgressReport::StoreItem, false, [this] { return KeepRunning(); },
                   [](int32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
      while (wait_ && KeepRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    TPoolShared& shared_;
    bool wait_;
  };
  TStageTable stages;
  stages.BufferingAndAnalysis = [=](TStageRun& c) {
    if (raiseInterrupt) std::raise(SIGINT);
    TPoolShared& pool = c.State.Pool;
    BuildFrameQueue(pool.FrameQueue, c.State.Work.Frames.FrameEnabled, c.State.Work.Frames.SortedFrames);
    RunPoolStage(pool, c.State.Options.ThreadCount, 0, [&](TStaticThreadPool& p) { p.AddJob<TFrameJob>(pool, waitForCancel); },
                 c.Report);
  };
  stages.PlaceAPGrid = [](TStageRun& c) { c.State.Work.Points.APCount = 1; };
  stages.RunMapStage = [](TStageRun&) {};
  return stages;
}

TEST(HeadlessFrontEnd, CtrlCCancelsTheRunWithExitCode130) {
  TTempDir dir;
  const std::string a = SmallRecording(dir, "a.ser"), b = SmallRecording(dir, "b.ser");
  TCapturedOutput captured;
  const int code = RunBatch({a, b}, captured.Output(false), PoolAnalysis(true, true));
  EXPECT_EQ(code, kExitCancelled);
  const std::string err = captured.Err();
  EXPECT_NE(err.find("Processing Cancelled!"), std::string::npos) << err;
  EXPECT_NE(err.find("a.ser   Cancelled"), std::string::npos) << err;
  EXPECT_EQ(err.find("b.ser"), std::string::npos) << err;
  EXPECT_NE(captured.Out().find("Buffering and Image Analysis   cancelled"), std::string::npos) << captured.Out();
  // The handler is gone after the run: the process's own Ctrl+C handling is back.
  struct sigaction current {};
  ::sigaction(SIGINT, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
}

TEST(HeadlessFrontEnd, ExitCodeIsZeroOnlyWhenEveryEntryWasProcessed) {
  TTempDir dir;
  const std::string a = SmallRecording(dir, "a.ser");
  WriteBytes(dir.File("bad.ser"), "not a recording");
  const struct {
    std::vector<std::string> args;
    int expected;
  } cases[] = {
      {{"--ap-grid", a, a}, kExitAllProcessed},
      {{a}, kExitAllProcessed},                  // headless, the grid is placed when there are no points
      {{"--no-ap-grid", a}, kExitNotAllProcessed},  // without it, a run without points skips the recording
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
  for (const auto& c : cases) {
    TCapturedOutput captured;
    EXPECT_EQ(RunBatch(c.args, captured.Output(false), PoolAnalysis(false, false)), c.expected)
        << (c.args.empty() ? "(none)" : c.args[0]) << "\n" << captured.Err();
  }
}

TEST(HeadlessFrontEnd, WhereResultsGoIsMadeOrRefusedBeforeTheRun) {
  TTempDir dir;
  const std::string a = SmallRecording(dir, "a.ser");
  WriteBytes(dir.File("plain"), "x");
  const struct {
    std::vector<std::string> args;
    int expected;
    std::string said;
  } cases[] = {
      {{"--out", dir.File("new/deeper"), a}, kExitAllProcessed, ""},
      {{"--out", dir.File("plain/sub"), a}, kExitUsage, "corvane: --out " + dir.File("plain/sub") + ": Not a directory\n"},
      {{"--quality-csv", dir.File("nowhere/q.csv"), a}, kExitUsage,
       "corvane: --quality-csv " + dir.File("nowhere/q.csv") + ": No such file or directory\n"},
      {{"--quality-csv", dir.Path(), a}, kExitUsage, "corvane: --quality-csv " + dir.Path() + ": is a folder\n"},
  };
  for (const auto& c : cases) {
    TCapturedOutput captured;
    EXPECT_EQ(RunBatch(c.args, captured.Output(false), PoolAnalysis(false, false)), c.expected) << captured.Err();
    if (!c.said.empty()) EXPECT_EQ(captured.Err().substr(0, c.said.size()), c.said);
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("new/deeper")));
}

TEST(HeadlessFrontEnd, AFileLeftOutOfTheQueueMakesTheRunFail) {
  TTempDir dir;
  const std::string a = SmallRecording(dir, "a.ser");
  WriteBytes(dir.File("notes.txt"), "x");
  TCapturedOutput captured;
  EXPECT_EQ(RunBatch({a, dir.File("notes.txt")}, captured.Output(false), PoolAnalysis(false, false)),
            kExitNotAllProcessed);
  EXPECT_NE(captured.Err().find(dir.File("notes.txt") + ": not a recording or an image this program reads"),
            std::string::npos)
      << captured.Err();
}

TEST(HeadlessFrontEnd, SplitStacksThePartsOfTheFirstRecording) {
  TTempDir dir;
  const std::string a = SmallRecording(dir, "a.ser", 40);
  TCapturedOutput captured;
  EXPECT_EQ(RunBatch({"--split", "0,99,10,10", a}, captured.Output(false), PoolAnalysis(false, false)),
            kExitAllProcessed)
      << captured.Err();
  EXPECT_NE(captured.Err().find("3 of 3 recordings processed"), std::string::npos) << captured.Err();
  TCapturedOutput none;
  EXPECT_EQ(RunBatch({"--split", "0,99,10,10", dir.File("gone.ser")}, none.Output(false), PoolAnalysis(false, false)),
            kExitNotAllProcessed);
  EXPECT_NE(none.Err().find("--split: " + dir.File("gone.ser") + " has too few frames to split"), std::string::npos)
      << none.Err();
}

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
    ASSERT_EQ(RunBatch(c.args, captured.Output(false), PoolAnalysis(false, false)), kExitAllProcessed);
    EXPECT_NE(captured.Err().find(c.status), std::string::npos) << captured.Err();
  }
}

TEST(HeadlessFrontEnd, FilesNotQueuedAreNamedBeforeTheRunStarts) {
  TTempDir dir;
  const std::string a = SmallRecording(dir, "a.ser");
  std::filesystem::create_directory(dir.File("empty"));
  std::filesystem::create_directory(dir.File("shots"));
  WritePng(dir.File("shots/f1.png"), 16, 8, PNG_COLOR_TYPE_GRAY, 8, std::vector<uint16_t>(16 * 8, 90));
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"--analyse", a, dir.File("shots/f1.png")},
       "corvane: " + dir.File("shots/f1.png") + ": images are not processed together with videos\n"},
      {{"--analyse", dir.File("empty"), dir.File("shots")}, "corvane: " + dir.File("empty") + ": no images in this folder\n"},
  };
  for (const auto& c : cases) {
    TCapturedOutput captured;
    RunBatch(c.args, captured.Output(false), PoolAnalysis(false, false));
    const std::string err = captured.Err();
    const std::size_t line = err.find(c.line);
    ASSERT_NE(line, std::string::npos) << err;
    EXPECT_LT(line, err.find("2 recordings open")) << err;
  }
}

TEST(HeadlessFrontEnd, PlainOutputHasOneLinePerStageAndStatusOnTheErrorStream) {
  TTempDir dir;
  const std::string a = SmallRecording(dir, "a.ser"), b = SmallRecording(dir, "b.ser");
  TCapturedOutput captured;
  ASSERT_EQ(RunBatch({"--ap-grid", a, b}, captured.Output(false), PoolAnalysis(false, false)), kExitAllProcessed);
  const std::string out = captured.Out(), err = captured.Err();
  EXPECT_EQ(out.find('\r'), std::string::npos);
  EXPECT_NE(out.find("  Buffering and Image Analysis: running\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  Buffering and Image Analysis   finished, "), std::string::npos) << out;
  EXPECT_NE(out.find("  Reference Image                not built yet, skipped\n"), std::string::npos) << out;
  for (const char* status : {"[1/2] a.ser   Processing... \n", "[2/2] b.ser   Done\n", "Done!\n",
                             "corvane: 2 of 2 recordings processed\n"}) {
    EXPECT_NE(err.find(status), std::string::npos) << status << " missing in\n" << err;
  }
}

TEST(HeadlessFrontEnd, TerminalOutputRedrawsABarWithCountsAndRate) {
  TTempDir dir;
  const std::string a = SmallRecording(dir, "a.ser", 30);
  TCapturedOutput captured;
  ASSERT_EQ(RunBatch({"--ap-grid", a}, captured.Output(true), PoolAnalysis(false, false)), kExitAllProcessed);
  const std::string out = captured.Out();
  // Workers store their items in any order, so the last count shown may be just short of 30.
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\r  Buffering and Image Analysis   \[#+\.*\] \d+/30 \d+\.\d/s \x1b\[K\n)")))
      << out;
}

}  // namespace
