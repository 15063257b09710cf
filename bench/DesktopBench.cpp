// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program beside the batch: a whole stack through the windows (open, the automatic grid,
// "3) Stack") against the headless batch on the same recording, and the time from start to both
// windows shown. Qt runs on its offscreen platform.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <QApplication>
#include <QPushButton>
#include <QWindow>

#include "BenchRecording.h"
#include "app/HeadlessFrontEnd.h"
#include "gui/DesktopProgram.h"

namespace {

constexpr int kStackBenchFrames = 200;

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

void BM_StackThroughTheDesktopProgram(benchmark::State& state) {
  Application();
  const std::string& recording = BenchRecording(kStackBenchFrames);
  TBenchFolder folder;
  for (auto _ : state) {
    state.PauseTiming();
    folder.EmptyOutput();
    TDesktopProgram program(folder.Options(), {});
    program.Show();
    QCoreApplication::processEvents();
    state.ResumeTiming();
    program.Open({recording});
    program.MainWindow().findChild<QPushButton*>(QStringLiteral("btnProcess"))->click();
    state.PauseTiming();
    if (program.State().Outputs.WrittenStacks.empty()) state.SkipWithError("the desktop program wrote no stack");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StackThroughTheDesktopProgram)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StackThroughTheBatch(benchmark::State& state) {
  const std::string& recording = BenchRecording(kStackBenchFrames);
  TBenchFolder folder;
  std::FILE* quiet = std::fopen("/dev/null", "w");
  TTerminalOutput output{quiet, quiet, false, true};
  for (auto _ : state) {
    state.PauseTiming();
    folder.EmptyOutput();
    state.ResumeTiming();
    if (RunBatchOnFiles({recording}, folder.Options(), output) != 0) state.SkipWithError("the batch failed");
  }
  std::fclose(quiet);
}
BENCHMARK(BM_StackThroughTheBatch)->Unit(benchmark::kMillisecond)->Iterations(3);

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
