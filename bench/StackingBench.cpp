// SPDX-License-Identifier: GPL-3.0-or-later
// The stacking kernels: one point's stack box of a 640 × 480 crop (or full colour frame), added
// frame after frame, at the scale factors each kernel serves.
#include <benchmark/benchmark.h>

#include "stacking/AlignmentPoints.h"
#include "stacking/DrizzleKernels.h"
#include "stacking/StackingKernels.h"

namespace {

// Measures the stacking kernels on one synthetic picture, so no recording is needed. Each
// benchmark allocates its stack once, then adds the same box again and again with a changing
// shift, so sums build up over the whole run and allocation stays untimed. The pattern runs from 1
// to 60000 and is never zero: at x 639, y 479 the sum 76832 wraps to 16833. Speed is reported as
// box pixels per second, which makes the kernels comparable.
TImgWord BenchCrop() {
  TImgWord crop;
  SetImgWordSize(crop, 640, 480, false);
  for (int32_t y = 0; y < 480; ++y) {
    for (int32_t x = 0; x < 640; ++x) crop.Pixels[y][x] = static_cast<uint16_t>((x * 97 + y * 31) % 60000 + 1);
  }
  return crop;
}

// Counts source box pixels, whatever the scale: a 100-pixel box is 10000 per iteration even when
// the stack is 300 × 300. The counter flag multiplies by the iterations and divides by the time.
void SetPixelRate(benchmark::State& state, int32_t side) {
  state.counters["pixels/s"] =
      benchmark::Counter(static_cast<double>(side) * side, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_StackMono(benchmark::State& state) {
  const TImgWord crop = BenchCrop();
  const int32_t side = static_cast<int32_t>(state.range(0));
  // The corners are inclusive, hence the - 1: side 100 spans x 200 to 299. Side 300 ends at x 499,
  // y 449, which leaves room for the shifts inside the 640 × 480 crop.
  const TRect box{200, 150, 200 + side - 1, 150 + side - 1};
  TImageStack stack;
  AllocateStack(stack, side, side, 0, 0, 0);
  double shift = 0;
  for (auto _ : state) {
    StackMono(stack, box, crop, shift, -shift, 0);
    // Runs 0, 0.7 and so on to 3.5, then restarts at -3, so the kernel meets varied fractional
    // shifts of both signs and never more than 3.5 pixels.
    shift = shift > 3 ? -3 : shift + 0.7;
    benchmark::DoNotOptimize(stack.Mono.Data());
  }
  SetPixelRate(state, side);
}
BENCHMARK(BM_StackMono)->Arg(100)->Arg(300)->Unit(benchmark::kMicrosecond);

// Colour frames at scale factor 1 and 3 (a 100-pixel box).
void BM_StackRGB(benchmark::State& state) {
  const TImgWord crop = BenchCrop();
  TImgWordRGB frame;
  SetImgWordRGBSize(frame, 640, 480);
  // All three planes hold the same picture.
  CopyImgWord(crop, frame.R);
  CopyImgWord(crop, frame.G);
  CopyImgWord(crop, frame.B);
  const int32_t side = 100, F = static_cast<int32_t>(state.range(0));
  const TRect box{200, 150, 200 + side - 1, 150 + side - 1};
  const TCropPlacement placement{320, 240, 0, 0, 640, 480};
  TImageStack stack;
  // The stack's sides grow with F while the box stays at 100, so factor 3 needs 300 × 300.
  AllocateStack(stack, side * F, side * F, 0, 0, 1);
  double shift = 0;
  for (auto _ : state) {
    StackRGB(stack, box, frame, placement, shift, -shift, F);
    shift = shift > 3 ? -3 : shift + 0.7;
    benchmark::DoNotOptimize(stack.R.Data());
  }
  SetPixelRate(state, side);
}
BENCHMARK(BM_StackRGB)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

// The drop kernel: raw Bayer at 1×, gray and Bayer drizzle at 3× (a 100-pixel box).
void BM_DropKernel(benchmark::State& state) {
  const TImgWord crop = BenchCrop();
  const int32_t side = 100, F = static_cast<int32_t>(state.range(0));
  const int32_t colourMode = static_cast<int32_t>(state.range(1));
  const TRect box{200, 150, 200 + side - 1, 150 + side - 1};
  const TCropPlacement placement{320, 240, 0, 0, 640, 480};
  TImageStack stack;
  // Allocation and kernel get the same colourMode and F, so the stack's layout matches what is
  // added.
  AllocateStack(stack, side * F, side * F, 0, 0, colourMode);
  double shift = 0;
  for (auto _ : state) {
    DropKernel(stack, box, crop, placement, shift, -shift, F, colourMode);
    shift = shift > 3 ? -3 : shift + 0.7;
    benchmark::DoNotOptimize(stack.Mono.Data());
  }
  SetPixelRate(state, side);
}
BENCHMARK(BM_DropKernel)->Args({1, 8})->Args({3, 0})->Args({3, 8})->Unit(benchmark::kMicrosecond);

// The 2.0× resample kernel (a 100-pixel box).
void BM_ResampleKernel(benchmark::State& state) {
  const TImgWord crop = BenchCrop();
  const int32_t side = 100;
  const TRect box{200, 150, 200 + side - 1, 150 + side - 1};
  TImageStack stack;
  // ResampleKernel takes no factor, so the doubled size is set here.
  AllocateStack(stack, side * 2, side * 2, 0, 0, 0);
  double shift = 0;
  for (auto _ : state) {
    ResampleKernel(stack, box, crop, shift, -shift);
    shift = shift > 3 ? -3 : shift + 0.7;
    benchmark::DoNotOptimize(stack.Mono.Data());
  }
  SetPixelRate(state, side);
}
BENCHMARK(BM_ResampleKernel)->Unit(benchmark::kMicrosecond);

}  // namespace
