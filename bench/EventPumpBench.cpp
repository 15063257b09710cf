// SPDX-License-Identifier: GPL-3.0-or-later
// How long the window waits for its events during a run: the longest gap between two calls of the
// event pump in each step of a run that writes raw and sharpened PNGs (drizzled 3.0 X up to 1280 × 960).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "app/Log.h"
#include "app/ProcessingDriver.h"
#include "demo/DemoRecording.h"

namespace {

using TClock = std::chrono::steady_clock;

const char* StepName(TStageStep step) {
  switch (step) {
    case TStageStep::Surface: return "surface";
    case TStageStep::Analysis: return "analysis";
    case TStageStep::Reference: return "reference";
    case TStageStep::Alignment: return "alignment";
    case TStageStep::Stacking: return "stacking";
    case TStageStep::Maps: return "maps";
    case TStageStep::Recombination: return "recombination";
  }
  return "step";
}

// Args: frame width and height, and the drizzle (30: 3.0 X, 0: off, for 4K frames, whose drizzled
// stack would be 11520 pixels wide). The counters are the longest gaps in milliseconds, each charged
// to the step that was running when the gap began (or, between steps, to the driver stage running
// then, or to the driver itself), and the stack's width and points for scale.
void BM_LongestEventPumpGap(benchmark::State& state) {
  const int32_t width = static_cast<int32_t>(state.range(0)), height = static_cast<int32_t>(state.range(1));
  const int32_t drizzle = static_cast<int32_t>(state.range(2));
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("corvane-bench-pump-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string recording = (folder / "planet.ser").string();
  TDemoOptions demo;
  demo.Frames = 50;
  demo.Width = width;
  demo.Height = height;
  WriteDemoRecording(recording, demo);
  ProgramLog().Open((folder / "log.txt").string());

  std::map<std::string, double> longest;
  for (auto _ : state) {
    TProcessingState s;
    TControls controls;
    s.Recording.AddMovie(recording, 0, kWholeRecording);
    s.Options.AutoGridWhenEmpty = true;
    s.Options.Drizzle = drizzle;
    std::filesystem::create_directories(folder / "out");
    s.Options.OutputFolder = (folder / "out").string();
    s.Settings.Output.tif = false;
    s.Settings.Output.png = true;
    s.Settings.Output.saveConvolved = true;
    controls.FrameView.trackWidth.SetRange(1, std::max(1000, width / 8));
    controls.FrameView.trackHeight.SetRange(1, std::max(1000, height / 8));
    controls.FrameView.trackWidth.SetPosition(width / 8);
    controls.FrameView.trackHeight.SetPosition(height / 8);
    TProcessingDriver driver(s, controls);
    TClock::time_point last = TClock::now();
    std::string lastStep = "driver";
    controls.SetEventPump([&] {
      const TClock::time_point now = TClock::now();
      double& gap = longest[lastStep];
      gap = std::max(gap, std::chrono::duration<double, std::milli>(now - last).count());
      const std::optional<TStageStep> step = driver.ActiveStep();
      lastStep = step ? StepName(*step) : driver.ActiveStage().empty() ? "driver" : driver.ActiveStage();
      last = TClock::now();  // the pump's own time is not the stage's
    });
    driver.btnProcessClick();
    if (driver.LastRun().Processed != 1 || s.Outputs.WrittenStacks.size() != 2)
      state.SkipWithError("the run did not write the raw and the sharpened stack");
    state.counters["stack_width"] = s.Outputs.OutputStack.Width;
    state.counters["points"] = s.Work.Points.APCount;
    std::filesystem::remove_all(folder / "out");
  }
  for (const auto& [step, gap] : longest) state.counters[step + "_ms"] = gap;
  ProgramLog().Close();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LongestEventPumpGap)
    ->ArgNames({"width", "height", "drizzle"})
    ->Args({640, 480, kDrizzle30})
    ->Args({1280, 960, kDrizzle30})
    ->Args({3840, 2160, kDrizzleOff})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
