// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program beside the batch: a whole stack through the windows against the headless
// batch on the same recording, and the time from start to both windows shown. Qt runs on its
// offscreen platform.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QPushButton>
#include <QWindow>

#include "BenchRecording.h"
#include "app/HeadlessFrontEnd.h"
#include "gui/DesktopProgram.h"

namespace {


// One application for every benchmark of the run; the windows need one before they are made. It is
// never destroyed: at exit Qt's own statics are gone before a static of ours would go.
QApplication& Application() {
  static int argc = 1;
  static char name[] = "corvane_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *application;
}

// A folder of its own with a settings file that writes PNG stacks, removed afterwards.
struct TBenchFolder {
  TBenchFolder() {
    std::filesystem::create_directories(path);
    std::ofstream(ini) << "[Output]\ntif=0\npng=1\n";
  }
  ~TBenchFolder() { std::filesystem::remove_all(path); }
  TBatchOptions Options() const {
    TBatchOptions options;
    options.IniFile = ini;
    options.OutputFolder = path + "/out";
    options.Quiet = true;
    return options;
  }
  void EmptyOutput() const {
    std::filesystem::remove_all(path + "/out");
    std::filesystem::create_directories(path + "/out");
  }
  std::string path = (std::filesystem::temp_directory_path() / ("corvane-bench-desktop-" + std::to_string(::getpid()))).string();
  std::string ini = path + "/Corvane.ini";
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// A stack through the windows (open, the automatic grid, "3) Stack") and the same stack through the
// headless batch, in turn in every iteration, so that both meet the same machine: the counters are
// the medians of both times and of their ratio. A short recording and a longer one tell what the
// windows cost per run from what they cost per second of a run.
void BM_DesktopAgainstBatch(benchmark::State& state) {
  Application();
  const std::string& recording = BenchRecording(static_cast<int>(state.range(0)));
  TBenchFolder folder;
  std::FILE* quiet = std::fopen("/dev/null", "w");
  TTerminalOutput output{quiet, quiet, false, true};
  using TClock = std::chrono::steady_clock;
  const auto millisecondsSince = [](TClock::time_point start) {
    return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
  };
  std::vector<double> desktop, batch, ratio;
  for (auto _ : state) {
    folder.EmptyOutput();
    {
      TDesktopProgram program(folder.Options(), {});
      program.Show();
      QCoreApplication::processEvents();
      const TClock::time_point start = TClock::now();
      program.Open({recording});
      program.MainWindow().findChild<QPushButton*>(QStringLiteral("btnProcess"))->click();
      desktop.push_back(millisecondsSince(start));
      if (program.State().Outputs.WrittenStacks.empty()) state.SkipWithError("the desktop program wrote no stack");
    }
    folder.EmptyOutput();
    const TClock::time_point start = TClock::now();
    if (RunBatchOnFiles({recording}, folder.Options(), output) != 0) state.SkipWithError("the batch failed");
    batch.push_back(millisecondsSince(start));
    ratio.push_back(desktop.back() / batch.back());
  }
  std::fclose(quiet);
  state.counters["desktop_ms"] = Median(desktop);
  state.counters["batch_ms"] = Median(batch);
  state.counters["desktop_per_batch"] = Median(ratio);
}
BENCHMARK(BM_DesktopAgainstBatch)->ArgName("frames")->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(9);

// From the program's construction (settings read, windows made) until both windows are exposed.
void BM_StartToShownWindows(benchmark::State& state) {
  Application();
  TBenchFolder folder;
  for (auto _ : state) {
    TDesktopProgram program(folder.Options(), {});
    program.Show();
    const auto exposed = [](QWidget& window) { return window.windowHandle() && window.windowHandle()->isExposed(); };
    while (!exposed(program.MainWindow()) || !exposed(program.FrameView())) QCoreApplication::processEvents();
    state.PauseTiming();
    program.MainWindow().hide();
    program.FrameView().hide();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartToShownWindows)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
