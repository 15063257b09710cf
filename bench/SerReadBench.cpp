// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of delivering one SER frame through the recording container, held in the page cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "input/SerWriter.h"
#include "input/TinyAvi.h"

namespace {

// Times single-frame reads of synthetic SER recordings through the reader. Each layout's file is
// written on first request and then shared by the benchmarks that ask for the same colour ID and
// depth. A run opens the file, reads it through once untimed, then fetches one frame per iteration
// in sequential or random order. Fixed random seeds keep the content and the frame order
// repeatable between runs.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrames = 1000;

// A 1000-frame 640 × 480 recording written once per layout and removed at exit.
class TBenchRecording {
 public:
  TBenchRecording(int colorId, int depth) {
    path_ = "/tmp/corvane-bench-" + std::to_string(::getpid()) + "-" + std::to_string(colorId) + "-" +
            std::to_string(depth) + ".ser";
    TSerWriteOptions o;
    o.Width = kWidth;
    o.Height = kHeight;
    o.ColorID = colorId;
    o.PixelDepthPerPlane = depth;
    const int planes = colorId >= 100 ? 3 : 1;
    std::vector<uint16_t> frame(static_cast<std::size_t>(kWidth) * kHeight * planes);
    std::mt19937 random(1);
    // Keeps samples within the declared depth: 12 gives 4095, 16 gives 65535. The shift is done in
    // unsigned int, so depth 16 does not overflow before the cast.
    const uint16_t mask = static_cast<uint16_t>((1u << depth) - 1);
    for (auto& v : frame) v = static_cast<uint16_t>(random()) & mask;
    TSerWriter writer;
    writer.Create(path_, o);
    for (int f = 0; f < kFrames; ++f) {
      // The flips accumulate and each hits a new sample, since 1000 frames are fewer than 307200
      // samples. Flipping the lowest bit never leaves the depth mask.
      frame[f % frame.size()] ^= 1;  // frames differ
      writer.AddFrame(frame.data());
    }
    writer.Finish();
  }
  ~TBenchRecording() { std::remove(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Entry i of both vectors belongs together. The unique_ptr keeps returned references valid when a
// later layout makes the vector grow.
const TBenchRecording& Recording(int colorId, int depth) {
  static std::vector<std::unique_ptr<TBenchRecording>> made;
  static std::vector<std::pair<int, int>> keys;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == std::make_pair(colorId, depth)) return *made[i];
  }
  keys.emplace_back(colorId, depth);
  made.push_back(std::make_unique<TBenchRecording>(colorId, depth));
  return *made.back();
}

// Arguments: colour ID, pixel depth, colour output (0/1), random order (0/1).
void BM_SerGetFrame(benchmark::State& state) {
  const int colorId = static_cast<int>(state.range(0));
  const int depth = static_cast<int>(state.range(1));
  const bool colour = state.range(2) != 0;
  const bool randomOrder = state.range(3) != 0;
  TTinyAvi rec;
  if (!rec.Open(Recording(colorId, depth).Path(), 0, kWholeRecording, true, true, false)) {
    state.SkipWithError("cannot open the bench recording");
    return;
  }
  TImgWord gray;
  TImgWordRGB rgb;
  // Bring the whole file into the page cache first: the figure is decode cost, not disk speed.
  for (int f = 0; f < kFrames; ++f) rec.GetFrame(f, gray, false);
  std::mt19937 random(7);
  int frame = 0;
  for (auto _ : state) {
    // Sequential order starts at frame 1 and wraps from 999 to 0.
    frame = randomOrder ? static_cast<int>(random() % kFrames) : (frame + 1) % kFrames;
    std::lock_guard<std::recursive_mutex> lock(RecordingLock);
    const bool ok = colour ? rec.GetFrameRGB(frame, rgb, false) : rec.GetFrame(frame, gray, false);
    benchmark::DoNotOptimize(ok);
  }
  const int planes = colorId >= 100 ? 3 : 1;
  // Counts stored bytes, not output: 8-bit mono is 307200 per frame, 12-bit counts two bytes per
  // sample, so 614400.
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * planes * (depth > 8 ? 2 : 1));
}

BENCHMARK(BM_SerGetFrame)
    ->ArgNames({"colorId", "depth", "rgbOut", "random"})
    ->Args({0, 8, 0, 0})
    ->Args({0, 8, 0, 1})
    ->Args({0, 16, 0, 0})
    ->Args({0, 12, 0, 1})
    ->Args({100, 8, 1, 0})
    ->Args({101, 8, 0, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
