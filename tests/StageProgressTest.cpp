// SPDX-License-Identifier: GPL-3.0-or-later
// The progress of a whole run as the windows and the terminal show it: every stage's gauge counts
// the unit it names, stays within its maximum, reaches it when the stage's work is done, and each
// stack size has its own lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "CapturedOutput.h"
#include "TestFiles.h"
#include "app/Log.h"
#include "app/ProcessingDriver.h"
#include "app/TerminalView.h"
#include "demo/DemoRecording.h"
#include "demo/DemoSurface.h"

namespace {

// One stage's line: every value the gauge took while it ran.
struct TStageLine {
  int Icon = 0;
  std::string Label;
  std::vector<TProgressCount> Counts;
  bool Finished = false;
};

// Listens to the controls as a front end does, without a terminal's pauses between redraws.
class TProgressRecorder {
 public:
  explicit TProgressRecorder(TControls& controls)
      : controls_(controls), listener_(controls.AddListener([this](const TControl& control) { Changed(control); })) {}
  std::vector<TStageLine> Lines;

 private:
  void Changed(const TControl& control) {
    TMainWindowControls& w = controls_.Main;
    if (const auto* icon = dynamic_cast<const TStageIcon*>(&control)) {
      const int index = icon->Name().back() - '0';
      if (icon->State() == kStageRunning) {
        Lines.push_back(TStageLine{index, StageLineLabel(*icon), {}, false});
        current_ = static_cast<int>(Lines.size()) - 1;
      } else if (current_ >= 0 && Lines[current_].Icon == index) {
        Lines[current_].Finished = icon->State() == kStageFinished;
        current_ = -1;
      }
    } else if (current_ >= 0 && &control == &w.progressBarCurrentFile) {
      Lines[current_].Counts.push_back(CountOf(w.progressBarCurrentFile));
    }
  }
  TControls& controls_;
  int current_ = -1;
  TListenerHandle listener_;
};

// The (frame, point) pairs of positions 0 … last of every point's list, counted from the lists.
int32_t PairsOfFirstPositions(const TProcessingState& s, int32_t last) {
  const TFrames& frames = s.Work.Frames;
  int32_t pairs = 0;
  for (int32_t i = 1; i <= s.Work.Points.APCount; ++i) {
    const std::vector<TRankedFrame>& ranking = s.Work.Points.APs[i].Ranking;
    for (int32_t k = 0; k <= last && k < static_cast<int32_t>(ranking.size()); ++k) {
      pairs += frames.FrameEnabled[ranking[k].Frame] ? 1 : 0;
    }
  }
  return pairs;
}

// What a complete bar says of its count.
std::string CompleteCountText(TProgressUnit unit, int32_t total) {
  const std::string all = std::to_string(total) + "/" + std::to_string(total);
  switch (unit) {
    case TProgressUnit::FrameIndex:
    case TProgressUnit::Frames: return all + " frames";
    case TProgressUnit::FramePasses: return all + " frames (2 passes)";
    case TProgressUnit::Points: return all + " points";
    case TProgressUnit::FramePoints: return "100 % of " + std::to_string(total) + " frames x points";
    case TProgressUnit::Parts: break;
  }
  return "100 %";
}

// The last redraw of each stage's bar before its "finished" line, by the line's label.
std::vector<std::string> FinalBars(const std::string& out) {
  std::vector<std::string> bars;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::size_t last = line.rfind('\r');
    if (last != std::string::npos) {
      std::string bar = line.substr(last + 1);
      const std::size_t clear = bar.find("\x1b[K");
      bars.push_back(clear == std::string::npos ? bar : bar.substr(0, clear));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return bars;
}

struct TProgressRun {
  int Jobs;
  bool Surface;  // a drifting surface, stabilised first, its reference aligned in a second pass
};

class StageProgress : public ::testing::TestWithParam<TProgressRun> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ProgramLog().Open(dir_.File("log.txt")));
    const auto sized = [](auto options) {
      options.Frames = kFrames;
      options.Width = 192;
      options.Height = 160;
      return options;
    };
    if (GetParam().Surface) {
      WriteDemoSurfaceRecording(dir_.File("moon.ser"), sized(TDemoSurfaceOptions{}));
      state_.Options.PlanetMode = false;
      state_.Options.SurfaceMode = true;
    } else {
      WriteDemoRecording(dir_.File("moon.ser"), sized(TDemoOptions{}));
    }
    state_.Options.AutoGridWhenEmpty = true;
    state_.Settings.Settings.MAP_AP_size = 30;
    state_.Settings.Output.atPercentage1 = 10;
    state_.Settings.Output.atPercentage2 = 50;
    state_.Options.SigmaClipping = 2;  // three passes for every size
    state_.Options.OutputFolder = dir_.Path();
    state_.Options.ThreadCount = state_.Pool.WorkerCount = GetParam().Jobs;
    state_.Recording.AddMovie(dir_.File("moon.ser"), 0, kWholeRecording);
    controls_.FrameView.trackWidth.SetPosition(192 / 8);
    controls_.FrameView.trackHeight.SetPosition(160 / 8);
  }
  void TearDown() override { ProgramLog().Close(); }

  static constexpr int32_t kFrames = 60;
  TTempDir dir_;
  TProcessingState state_;
  TControls controls_;
};

TEST_P(StageProgress, EveryStageCountsItsUnitUpToItsMaximumAndEachStackSizeHasItsLines) {
  const bool surface = GetParam().Surface;
  const int jobs = GetParam().Jobs;
  TProgressRecorder recorder(controls_);
  TCapturedOutput captured;
  {
    TTerminalView view(controls_, captured.Output(true));
    TProcessingDriver driver(state_, controls_);
    driver.btnProcessClick();
    ASSERT_EQ(driver.LastRun().Processed, 1);
  }
  ASSERT_EQ(state_.Outputs.WrittenStacks.size(), 2u);
  const int32_t points = state_.Work.Points.APCount;
  ASSERT_GT(points, 1);
  constexpr int32_t kPasses = 3;
  const int32_t alignmentPairs = PairsOfFirstPositions(state_, state_.Work.StackPlan.LastPosition);

  struct TExpected {
    int Icon;
    std::string Label;
    TProgressUnit Unit;
    int32_t Total;  // -1: not checked here
  };
  std::vector<TExpected> expected;
  if (surface) expected.push_back({1, "Surface Image Stabilization", TProgressUnit::Frames, kFrames});
  // Planet frames lie where they are: their reference is summed in one pass.
  const TProgressUnit referenceUnit = surface ? TProgressUnit::FramePasses : TProgressUnit::Frames;
  const std::vector<TExpected> later = {
      {2, "Buffering and Image Analysis", TProgressUnit::Frames, kFrames},
      {3, "Reference Image", referenceUnit, -1},
      {4, "Image Alignment", TProgressUnit::FramePoints, alignmentPairs},
      {5, "Image Stacking 10 % (6 frames)", TProgressUnit::FramePoints, kPasses * PairsOfFirstPositions(state_, 5)},
      {6, "MAP Analysis 10 % (6 frames)", TProgressUnit::Points, points},
      {7, "MAP Recombination 10 % (6 frames)", TProgressUnit::Parts, -1},
      {5, "Image Stacking 50 % (30 frames)", TProgressUnit::FramePoints, kPasses * PairsOfFirstPositions(state_, 29)},
      {6, "MAP Analysis 50 % (30 frames)", TProgressUnit::Points, points},
      {7, "MAP Recombination 50 % (30 frames)", TProgressUnit::Parts, -1},
  };
  expected.insert(expected.end(), later.begin(), later.end());
  ASSERT_EQ(recorder.Lines.size(), expected.size());
  const std::vector<std::string> bars = FinalBars(captured.Out());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const TExpected& e = expected[i];
    const TStageLine& line = recorder.Lines[i];
    SCOPED_TRACE(e.Label);
    EXPECT_EQ(line.Icon, e.Icon);
    EXPECT_EQ(line.Label, e.Label);
    EXPECT_TRUE(line.Finished);
    ASSERT_FALSE(line.Counts.empty());
    const int32_t total = line.Counts.front().Total;
    if (e.Total >= 0) {
      EXPECT_EQ(total, e.Total);
    }
    EXPECT_GT(total, 0);
    // The surface and analysis jobs each say the frame they last did, which may step back when
    // several jobs share the frames.
    const bool countsUp = e.Icon > 2 || jobs == 1;
    for (std::size_t k = 0; k < line.Counts.size(); ++k) {
      const TProgressCount& c = line.Counts[k];
      EXPECT_EQ(c.Unit, e.Unit) << k;
      EXPECT_EQ(c.Total, total) << k;
      EXPECT_GE(c.Done, 0) << k;
      EXPECT_LE(c.Done, c.Total) << k;
      if (countsUp && k > 0) {
        EXPECT_GE(c.Done, line.Counts[k - 1].Done) << k;
      }
    }
    // Complete by the stage's own count; only the surface's and analysis's last frame may be shown
    // by the driver.
    EXPECT_EQ(line.Counts.back().Done, total);
    // The terminal's last redraw of the line says the same, in the same unit.
    ASSERT_LT(i, bars.size());
    EXPECT_EQ(bars[i].rfind("  " + e.Label, 0), 0u) << bars[i];
    // After the bar, or after the label where a slow run's elapsed time left no room for the bar.
    EXPECT_NE(bars[i].find(" " + CompleteCountText(e.Unit, total)), std::string::npos) << bars[i];
  }
  const auto lineOf = [&](const std::string& label) {
    return *std::find_if(recorder.Lines.begin(), recorder.Lines.end(),
                         [&](const TStageLine& line) { return line.Label == label; });
  };
  // Three passes, one bar: it passes through the end of each pass on its way, never back to 0.
  for (const char* stacking : {"Image Stacking 10 % (6 frames)", "Image Stacking 50 % (30 frames)"}) {
    const std::vector<TProgressCount>& counts = lineOf(stacking).Counts;
    std::set<int> distinct;
    for (const TProgressCount& c : counts) distinct.insert(c.Done);
    const int32_t pass = counts.back().Total / kPasses;
    EXPECT_TRUE(distinct.count(pass) && distinct.count(2 * pass)) << stacking;
  }
  if (jobs == 1) {
    // On one job the reference counts every frame as it is added.
    const TStageLine& reference = lineOf("Reference Image");
    std::set<int> distinct;
    for (const TProgressCount& c : reference.Counts) distinct.insert(c.Done);
    EXPECT_EQ(static_cast<int32_t>(distinct.size()), reference.Counts.back().Total + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, StageProgress,
                         ::testing::Values(TProgressRun{1, false}, TProgressRun{3, false}, TProgressRun{1, true},
                                           TProgressRun{3, true}),
                         [](const ::testing::TestParamInfo<TProgressRun>& info) {
                           return std::string(info.param.Surface ? "Surface" : "Planet") + "On" +
                                  std::to_string(info.param.Jobs) + (info.param.Jobs == 1 ? "Job" : "Jobs");
                         });

}  // namespace
