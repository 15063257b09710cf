// SPDX-License-Identifier: GPL-3.0-or-later
// Star tracking's costs: detection of 1280 × 960 star-field frames from memory on a pool of two
// workers, and the pairing and measurement of one frame for fields of 50, 200 and 1000 stars.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "QuietReport.h"
#include "demo/DemoStarField.h"
#include "input/TinyAvi.h"
#include "startracking/StarTracking.h"

namespace {

constexpr int32_t kDetectionFrames = 16;

// The demo star field's first frames (1280 × 960, 16-bit, 300 stars in view), read once.
const std::vector<TImgWord>& StarFrames() {
  static const std::vector<TImgWord> frames = [] {
    const std::string path = "/tmp/corvane-bench-stars-" + std::to_string(::getpid()) + ".ser";
    TDemoStarFieldOptions options;
    options.Frames = kDetectionFrames;
    WriteDemoStarFieldRecording(path, options);
    TTinyAvi recording;
    std::vector<TImgWord> read(kDetectionFrames);
    recording.Open(path, 0, kWholeRecording, true, true, false);
    for (int32_t f = 0; f < kDetectionFrames; ++f) recording.GetFrame(f, read[static_cast<std::size_t>(f)], false);
    recording.Close();
    std::remove(path.c_str());
    return read;
  }();
  return frames;
}

// DetectAllStars over the frames with two workers; the reads copy from memory.
void BM_DetectAllStars(benchmark::State& state) {
  const std::vector<TImgWord>& frames = StarFrames();
  std::atomic<bool> running{true};
  TQuietReport report(running);
  TPoolShared pool;
  pool.WorkerCount = 2;
  TStarTracking tracker(kDetectionFrames);
  const std::vector<bool> enabled(kDetectionFrames, true);
  const TStarFrameReader read = [&frames](int32_t f, TImgWord& image) {
    CopyImgWord(frames[static_cast<std::size_t>(f)], image);
    return true;
  };
  int64_t stars = 0;
  for (auto _ : state) {
    tracker.InitFields(kDetectionFrames);
    DetectAllStars(tracker, enabled, pool, read, report);
    stars = tracker.Fields[0].Stars.Count;
  }
  pool.EndActivePool();
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kDetectionFrames,
                                                  benchmark::Counter::kIsRate);
  state.counters["stars"] = static_cast<double>(stars);
}
BENCHMARK(BM_DetectAllStars)->Unit(benchmark::kMillisecond)->UseRealTime();

// One frame's DetectStars on one thread, the floor of the pool's rate.
void BM_DetectStars(benchmark::State& state) {
  const std::vector<TImgWord>& frames = StarFrames();
  TStarTracking tracker(1);
  for (auto _ : state) benchmark::DoNotOptimize(tracker.DetectStars(frames[0], 0));
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DetectStars)->Unit(benchmark::kMillisecond);

// Pairing, rejection and measurement of one frame whose n stars turned by 0.1° and moved by
// (1.5, -0.7) against the reference, with a little scatter, as the run does it.
void BM_MatchAndMeasure(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  TStarTracking tracker(2);
  uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
  };
  const double a = 0.1 * M_PI / 180, cx = 640, cy = 480;
  for (auto& field : tracker.Fields) field.Stars.Count = 0;
  for (int32_t i = 0; i < n; ++i) {
    const TStar s{20 + 1240 * next(), 20 + 920 * next(), 1000 + 5000 * next(), 100};
    AppendStar(tracker.Fields[0].Stars, s);
    TStar t = s;
    t.X = static_cast<float>(cx + std::cos(a) * (s.X - cx) - std::sin(a) * (s.Y - cy) + 1.5 + 0.05 * (next() - 0.5));
    t.Y = static_cast<float>(cy + std::sin(a) * (s.X - cx) + std::cos(a) * (s.Y - cy) - 0.7 + 0.05 * (next() - 0.5));
    AppendStar(tracker.Fields[1].Stars, t);
  }
  TStarMatches matches;
  float rotation = 0;
  for (auto _ : state) {
    tracker.MatchStars(0, 1, matches, -1.5f, 0.7f);
    RejectOutliers(matches, 2, 1.0f);
    rotation = MeasureRotation(matches);
    benchmark::DoNotOptimize(MeasureShift(matches));
  }
  state.counters["degrees"] = rotation * 57.2957795;
  state.counters["matches"] = matches.Count;
}
BENCHMARK(BM_MatchAndMeasure)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
