// SPDX-License-Identifier: GPL-3.0-or-later
// The analysis stage on a 2000-frame 640 × 480 recording in the page cache, against plain reading,
// and its per-frame kernels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "BenchRecording.h"
#include "analysis/PlanetStabilisation.h"
#include "analysis/QualityEstimation.h"
#include "analysis/ShiftEstimation.h"
#include "app/Log.h"
#include "app/ProcessingDriver.h"
#include "platform/VectorClones.h"

namespace {

constexpr int kFrames = kAnalysisBenchFrames;

// Reading every frame with GetFrame: the floor any analysis stands on.
void BM_ReadAllFrames(benchmark::State& state) {
  TTinyAvi rec;
  rec.Open(BenchRecording(kFrames), 0, kWholeRecording, true, true, false);
  TImgWord img;
  for (auto _ : state) {
    for (int f = 0; f < kFrames; ++f) {
      std::lock_guard<std::recursive_mutex> lock(RecordingLock);
      rec.GetFrame(f, img, false);
    }
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadAllFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

// "2) Analyse" on the whole recording with the given number of threads.
void BM_AnalyseRecording(benchmark::State& state) {
  AnalyseBenchRecording(state, static_cast<int>(state.range(0)), {});
}
BENCHMARK(BM_AnalyseRecording)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One stage alone on the 600-frame 800 × 600 lunar demo with two threads: surface tracking
// ("Surface Image Stabilization", arg 1) against the planet-mode analysis of the same frames
// ("Buffering and Image Analysis", arg 0). Tracking must not cost more per frame.
void BM_SurfaceTrackingAgainstAnalysis(benchmark::State& state) {
  constexpr int kSurfaceFrames = 600;
  const bool surface = state.range(0) == 1;
  const std::string& path = BenchSurfaceRecording(kSurfaceFrames);
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<TProcessingState>();
    s->Pool.WorkerCount = 2;
    s->Settings.Settings.multithreading = 2;
    s->ApplySettings();
    s->Options.ThreadCount = 2;
    s->Options.PlanetMode = !surface;
    s->Options.SurfaceMode = surface;
    TControls controls;
    controls.FrameView.trackWidth.SetPosition(800 / 8);
    controls.FrameView.trackHeight.SetPosition(600 / 8);
    s->Recording.AddMovie(path, 0, kWholeRecording);
    const TStageTable all = DefaultStages();
    TStageTable only;
    only.ComputeQualityParameters = all.ComputeQualityParameters;
    (surface ? only.SurfaceStabilisation : only.BufferingAndAnalysis) =
        surface ? all.SurfaceStabilisation : all.BufferingAndAnalysis;
    TProcessingDriver driver(*s, controls, only);
    state.ResumeTiming();
    driver.btnAnalyzeClick();
    state.PauseTiming();
    if (driver.LastRun().Halted) state.SkipWithError(driver.LastRun().HaltMessage.c_str());
    s.reset();
    state.ResumeTiming();
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSurfaceFrames,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SurfaceTrackingAgainstAnalysis)
    ->ArgName("surface")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_MeasureCentre(benchmark::State& state) {
  const TImgWord frame = BenchFrame();
  TImgWord binned;
  for (auto _ : state) benchmark::DoNotOptimize(MeasureCentreOf(frame, TMeasureSettings{}, binned));
}
BENCHMARK(BM_MeasureCentre)->Unit(benchmark::kMicrosecond);

void BM_CutCrop(benchmark::State& state) {
  const TImgWord frame = BenchFrame();
  TImgWord crop;
  for (auto _ : state) CutCropFrom(frame, 322, 238, 640, 480, TCropNormalisation{}, crop);
}
BENCHMARK(BM_CutCrop)->Unit(benchmark::kMicrosecond);

void BM_GradientEstimate(benchmark::State& state) {
  const TImgWord frame = BenchFrame();
  TImgWord crop;
  CutCropFrom(frame, 320, 240, 640, 480, TCropNormalisation{}, crop);
  TGradientSettings g;
  g.BlockSize = static_cast<int>(state.range(0));
  g.MapStep = MapStepFor(g.BlockSize);
  TContrastImg contrast;
  for (auto _ : state) benchmark::DoNotOptimize(GradientEstimateOf(crop, g, contrast));
}
BENCHMARK(BM_GradientEstimate)->Arg(2)->Arg(3)->Arg(6)->Unit(benchmark::kMicrosecond);

// A 3840 × 2160 frame of the bench frame's content repeated, whose crop outgrows the caches.
TImgWord BenchFrame4K() {
  const TImgWord small = BenchFrame();
  TImgWord frame;
  SetImgWordSize(frame, 3840, 2160, false);
  for (int y = 0; y < frame.Height; ++y) {
    for (int x = 0; x < frame.Width; ++x)
      frame.Pixels[y][x] = small.Pixels[y % small.Height][x % small.Width];
  }
  return frame;
}

// The gradient estimate of a 4K crop: 27 times the pixels of the 640 × 480 one above.
void BM_GradientEstimate4K(benchmark::State& state) {
  const TImgWord crop = BenchFrame4K();
  TGradientSettings g;
  g.BlockSize = 3;
  g.MapStep = MapStepFor(g.BlockSize);
  TContrastImg contrast;
  for (auto _ : state) benchmark::DoNotOptimize(GradientEstimateOf(crop, g, contrast));
}
BENCHMARK(BM_GradientEstimate4K)->Unit(benchmark::kMicrosecond);

// The same on stored 8-bit samples, as the analysis of an 8-bit recording reads them: the whole
// frame measured, and a crop inside it estimated without being cut.
std::vector<uint8_t> BenchBytes(const TImgWord& frame) {
  std::vector<uint8_t> bytes(frame.Pixels.Size());
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(frame.Pixels.Data()[i] >> 8);
  return bytes;
}

void BM_MeasureCentreBytes(benchmark::State& state) {
  const TImgWord frame = BenchFrame();
  const std::vector<uint8_t> bytes = BenchBytes(frame);
  const TByteFrame stored{frame.Width, frame.Height, 8, bytes.data()};
  TImgWord binned;
  for (auto _ : state) benchmark::DoNotOptimize(MeasureCentreOf(stored, TMeasureSettings{}, binned));
}
BENCHMARK(BM_MeasureCentreBytes)->Unit(benchmark::kMicrosecond);

void BM_GradientEstimateBytes(benchmark::State& state) {
  const TImgWord frame = BenchFrame();
  const std::vector<uint8_t> bytes = BenchBytes(frame);
  const TByteFrame stored{frame.Width, frame.Height, 8, bytes.data()};
  TGradientSettings g;
  g.BlockSize = static_cast<int>(state.range(0));
  g.MapStep = MapStepFor(g.BlockSize);
  TContrastImg contrast;
  for (auto _ : state) {
    benchmark::DoNotOptimize(GradientEstimateOf(UncutCropOf(stored, 320, 240, 560, 420), g, contrast));
  }
}
BENCHMARK(BM_GradientEstimateBytes)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// One point's shift against the reference, with refinement: the alignment stage's unit of work.
// With crops of the given width (the bench frame repeated across), the box in the same place: the
// rows of a wide crop lie further apart in memory.
void BM_EstimateShift(benchmark::State& state) {
  const TImgWord small = BenchFrame();
  TImgWord reference, frame;
  const int width = static_cast<int>(state.range(0));
  SetImgWordSize(reference, width, small.Height, false);
  SetImgWordSize(frame, width, small.Height, false);
  for (int y = 0; y < frame.Height; ++y) {
    for (int x = 0; x < frame.Width; ++x) {
      reference.Pixels[y][x] = small.Pixels[y][x % small.Width];
      frame.Pixels[y][x] = small.Pixels[y][std::max(0, x - 1) % small.Width];
    }
  }
  TSquareFrame referenceSquare, frameSquare;
  MakeSquare(reference, referenceSquare);
  MakeSquare(frame, frameSquare);
  TSummedArea squareSums, refinementSums;
  BuildSummedArea(frameSquare, squareSums);
  TShiftInputs in{
      TRect{300, 200, 370, 270}, &frameSquare, &referenceSquare, &frame, &reference, width, frame.Height};
  in.SquareSums = &squareSums;
  in.RefinementSums = &refinementSums;
  for (auto _ : state) benchmark::DoNotOptimize(EstimateShift(in, true, 2));
}
BENCHMARK(BM_EstimateShift)->ArgName("width")->Arg(640)->Arg(3840)->Unit(benchmark::kMicrosecond);

// The summed area of a 4K crop's whole square (1921 × 1081 cells) at the widest kernels and with
// the plain loops.
void BM_SummedAreaOfSquare(benchmark::State& state) {
  TImgWord crop;
  SetImgWordSize(crop, 3840, 2160, false);
  for (int y = 0; y < crop.Height; ++y) {
    for (int x = 0; x < crop.Width; ++x)
      crop.Pixels[y][x] = static_cast<uint16_t>(1 + (x * 7 + y * 13) % 60000);
  }
  TSquareFrame square;
  MakeSquare(crop, square);
  TSummedArea sums;
  const int savedCap = VectorKernelCap().load();
  VectorKernelCap() = static_cast<int>(state.range(0));
  for (auto _ : state) {
    BuildSummedArea(square, sums);
    benchmark::DoNotOptimize(sums.Sums.data());
  }
  VectorKernelCap() = savedCap;
}
BENCHMARK(BM_SummedAreaOfSquare)->ArgName("kernels")->Arg(2)->Arg(0)->Unit(benchmark::kMicrosecond);

// What the alignment makes of a 4K frame for every fifth of its 880 points (a frame is stacked for
// about a fifth of them), points of 100 × 100 pixels on a grid: the whole square and its sums
// (whole:1), or the square's tiles and sums where each point's estimate reaches (whole:0).
void BM_AlignmentSquareOf4KFrame(benchmark::State& state) {
  const TImgWord crop = BenchFrame4K();
  std::vector<TRect> boxes;
  for (int k = 0; k < 880; k += 5) {
    const int gx = k % 40, gy = k / 40;
    boxes.push_back(TRect{gx * 95 + 8, gy * 95 + 8, gx * 95 + 107, gy * 95 + 107});
  }
  TSquareFrame square;
  TSquareTiles tiles;
  TSummedArea sums;
  for (auto _ : state) {
    if (state.range(0) != 0) {
      MakeSquare(crop, square);
      BuildSummedArea(square, sums);
    } else {
      tiles.Begin(crop, square);
      for (const TRect& box : boxes) {
        const TRect reach = HalfResolutionReach(box, square);
        tiles.Cover(crop, reach, square);
        BuildSummedArea(square, reach, sums);
      }
    }
    benchmark::DoNotOptimize(sums.Sums.data());
  }
}
BENCHMARK(BM_AlignmentSquareOf4KFrame)->ArgName("whole")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
