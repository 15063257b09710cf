// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's picture of one frame: a 640 × 480 and a 3840 × 2160 crop, gray and Bayer,
// mapped into the work image and zoomed into the display image at 100 % and 50 %.
#include <benchmark/benchmark.h>

#include "frameview/FrameViewImage.h"
#include "input/TinyAvi.h"

namespace {

void BM_FrameViewPicture(benchmark::State& state) {
  const auto width = static_cast<int32_t>(state.range(0)), height = static_cast<int32_t>(state.range(1));
  const auto colourMode = static_cast<int32_t>(state.range(2));
  const TZoom zoom{static_cast<int32_t>(state.range(3))};
  TFrames frames;
  frames.FrameCount = 1;
  InitFrameRecords(frames, true);
  frames.OutputWidth = width;
  frames.OutputHeight = height;
  TFrameInformation& r = frames.FrameInformation[0];
  r.CentreX = width / 2 + 1;  // an odd origin, as a Bayer crop often has
  r.CentreY = height / 2;
  SetImgWordSize(r.Img, width, height, false);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x)
      r.Img.Pixels[y][x] = static_cast<uint16_t>((x * 97 + y * 31) % 60000 + 1);
  }
  const TFrameImageSource source{.ColourMode = colourMode};
  TDisplayImage work, display;
  for (auto _ : state) {
    RenderFrameWorkImage(frames, 0, source, 8, work);
    ScaleToDisplay(work, width, height, zoom, display);
    benchmark::DoNotOptimize(display.Rgb.data());
  }
  state.counters["pixels/s"] =
      benchmark::Counter(static_cast<double>(width) * height, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FrameViewPicture)
    ->ArgNames({"w", "h", "mode", "zoom10"})
    ->ArgsProduct({{640}, {480}, {kColorMono, kColorRGGB}, {10, 5}})
    ->ArgsProduct({{3840}, {2160}, {kColorMono, kColorRGGB}, {10, 5}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
