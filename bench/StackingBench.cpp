// SPDX-License-Identifier: GPL-3.0-or-later
// The mono stacking kernel: one point's stack box of a 640 × 480 crop, added frame after frame.
#include <benchmark/benchmark.h>

#include "stacking/AlignmentPoints.h"
#include "stacking/StackingKernels.h"

namespace {

void BM_StackMono(benchmark::State& state) {
  TImgWord crop;
  SetImgWordSize(crop, 640, 480, false);
  for (int32_t y = 0; y < 480; ++y) {
    for (int32_t x = 0; x < 640; ++x) crop.Pixels[y][x] = static_cast<uint16_t>((x * 97 + y * 31) % 60000 + 1);
  }
  const int32_t side = static_cast<int32_t>(state.range(0));
  const TRect box{200, 150, 200 + side - 1, 150 + side - 1};
  TImageStack stack;
  AllocateStack(stack, side, side, 0, 0, 0);
  double shift = 0;
  for (auto _ : state) {
    StackMono(stack, box, crop, shift, -shift, 0);
    shift = shift > 3 ? -3 : shift + 0.7;
    benchmark::DoNotOptimize(stack.Mono.Data());
  }
  state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(side) * side, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StackMono)->Arg(100)->Arg(300)->Unit(benchmark::kMicrosecond);

}  // namespace
