// SPDX-License-Identifier: GPL-3.0-or-later
// What calibration costs: the analysis stage of a 2000-frame 640 × 480 recording with nothing, the
// masters, the line corrections and all of them applied to every frame (one thread), each
// correction alone on one 640 × 480 frame, and the masters' memory traffic alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <vector>

#include "BenchRecording.h"
#include "app/ProcessingDriver.h"
#include "calibration/MasterFrames.h"
#include "input/ImageFileWriters.h"
#include "input/TinyAvi.h"
#include "platform/VectorClones.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

enum TCorrections { kNone = 0, kMasters = 1, kLines = 2, kAll = 3 };

// A dark with hot pixels and row offsets and a flat with vignetting, as 16-bit TIFFs, loaded.
void LoadBenchMasters(TCalibrationState& calibration) {
  std::vector<uint16_t> dark(3 * kWidth * kHeight), flat(3 * kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const std::size_t i = 3 * (static_cast<std::size_t>(y) * kWidth + x);
      const double r2 = ((x - 320.0) * (x - 320.0) + (y - 240.0) * (y - 240.0)) / (400.0 * 400.0);
      for (int c = 0; c < 3; ++c) {
        dark[i + c] = static_cast<uint16_t>(512 + 64 * (y % 7) + ((x * 31 + y * 17) % 997 == 0 ? 20000 : 0));
        flat[i + c] = static_cast<uint16_t>(40000 * (1.0 - 0.2 * r2));
      }
    }
  }
  const std::string stem = "/tmp/corvane-bench-masters-" + std::to_string(::getpid());
  TTinyAvi none;
  for (const bool isFlat : {false, true}) {
    const std::string path = stem + (isFlat ? "-flat.tif" : "-dark.tif");
    WriteImage16(path, TImage16View{(isFlat ? flat : dark).data(), kWidth, kHeight, 3});
    LoadMasterFrame(path, isFlat ? calibration.MasterFlat : calibration.MasterDark, isFlat, none);
    std::remove(path.c_str());
  }
}

void SetCorrections(TCalibrationState& calibration, int64_t corrections) {
  calibration.DarkActive = calibration.FlatActive = (corrections & kMasters) != 0;
  calibration.RowCorrection = calibration.ColumnCorrection = (corrections & kLines) != 0;
}

// The analysis stage with one thread: "2) Analyse" on the whole recording.
void BM_AnalyseCalibrated(benchmark::State& state) {
  AnalyseBenchRecording(state, 1, [&state](TProcessingState& s) {
    LoadBenchMasters(s.Options.Calibration);
    SetCorrections(s.Options.Calibration, state.range(0));
  });
}
BENCHMARK(BM_AnalyseCalibrated)
    ->ArgName("corrections")
    ->Arg(kNone)
    ->Arg(kMasters)
    ->Arg(kLines)
    ->Arg(kAll)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// One frame through CalibrateAnalysisFrame: the masters, the line corrections, or all of them, with
// the widest kernels (2) or at most AVX2 (1).
void BM_CalibrateFrame(benchmark::State& state) {
  const int savedCap = VectorKernelCap().load();
  VectorKernelCap() = static_cast<int>(state.range(1));
  TCalibrationState calibration;
  LoadBenchMasters(calibration);
  SetCorrections(calibration, state.range(0));
  const TImgWord source = BenchFrame();
  TImgWord frame;
  for (auto _ : state) {
    state.PauseTiming();
    frame = source;
    state.ResumeTiming();
    CalibrateAnalysisFrame(frame, calibration);
    benchmark::DoNotOptimize(frame.Pixels.Data());
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  VectorKernelCap() = savedCap;
}
BENCHMARK(BM_CalibrateFrame)
    ->ArgNames({"corrections", "kernels"})
    ->ArgsProduct({{kMasters, kLines, kAll}, {2, 1}})
    ->Unit(benchmark::kMicrosecond);

// What applying the masters cannot go below: one read of the dark's and the gains' plane for a
// frame, folded so that nothing is left out, as the masters do not fit a core's own cache.
CORVANE_VECTOR_CLONES uint32_t FoldMasterPlanes(const uint16_t* dark, const float* gain, std::size_t count) {
  uint32_t fold = 0;
  for (std::size_t i = 0; i < count; ++i) fold ^= dark[i] ^ std::bit_cast<uint32_t>(gain[i]);
  return fold;
}

void BM_ReadMasterPlanes(benchmark::State& state) {
  TCalibrationState calibration;
  LoadBenchMasters(calibration);
  const TImgWord& dark = calibration.MasterDark.Image.G;
  const TImgSingle& gain = calibration.MasterFlat.Gain.G;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FoldMasterPlanes(dark.Pixels.Data(), gain.Pixels.Data(), dark.Pixels.Size()));
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadMasterPlanes)->Unit(benchmark::kMicrosecond);

}  // namespace
