// SPDX-License-Identifier: GPL-3.0-or-later
// The experimental frame preparation on a 640 × 480 frame, one thread: the rotation, the blurs and
// the power filter, against a plain copy of the frame as the floor measured in the same run.
#include <benchmark/benchmark.h>

#include "experimental/BlurFilters.h"
#include "experimental/FieldDerotation.h"

namespace {

TImgWord BenchFrame() {
  TImgWord frame;
  SetImgWordSize(frame, 640, 480, false);
  for (int32_t y = 0; y < 480; ++y) {
    for (int32_t x = 0; x < 640; ++x)
      frame.Pixels[y][x] = static_cast<uint16_t>((x * 97 + y * 31) % 60000 + 1);
  }
  return frame;
}

void SetFrameRate(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CopyFrame(benchmark::State& state) {
  const TImgWord frame = BenchFrame();
  TImgWord copy;
  for (auto _ : state) {
    copy = frame;
    benchmark::DoNotOptimize(copy.Pixels.Data());
  }
  SetFrameRate(state);
}
BENCHMARK(BM_CopyFrame)->Unit(benchmark::kMicrosecond);

// Turned back and forth by a derotation-sized angle with a sub-pixel shift (the star-tracking case).
void BM_RotateFrame(benchmark::State& state) {
  TImgWord frame = BenchFrame();
  double theta = 1.37;
  for (auto _ : state) {
    RotateFrame(frame, theta, 0.3, -0.2);
    theta = -theta;
    benchmark::DoNotOptimize(frame.Pixels.Data());
  }
  SetFrameRate(state);
}
BENCHMARK(BM_RotateFrame)->Unit(benchmark::kMicrosecond);

void BM_VerticalBlurFilter(benchmark::State& state) {
  TImgWord frame = BenchFrame();
  for (auto _ : state) {
    VerticalBlurFilter(frame, 1.5, 1);
    benchmark::DoNotOptimize(frame.Pixels.Data());
  }
  SetFrameRate(state);
}
BENCHMARK(BM_VerticalBlurFilter)->Unit(benchmark::kMicrosecond);

void BM_HorizontalBlurFilter(benchmark::State& state) {
  TImgWord frame = BenchFrame();
  for (auto _ : state) {
    HorizontalBlurFilter(frame, 1.5, 1);
    benchmark::DoNotOptimize(frame.Pixels.Data());
  }
  SetFrameRate(state);
}
BENCHMARK(BM_HorizontalBlurFilter)->Unit(benchmark::kMicrosecond);

void BM_PowerFilter(benchmark::State& state) {
  TImgWord frame = BenchFrame();
  for (auto _ : state) {
    PowerFilter(frame, 0.33);
    benchmark::DoNotOptimize(frame.Pixels.Data());
  }
  SetFrameRate(state);
}
BENCHMARK(BM_PowerFilter)->Unit(benchmark::kMicrosecond);

}  // namespace
