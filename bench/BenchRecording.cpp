// SPDX-License-Identifier: GPL-3.0-or-later
// The benchmarks' recording.
#include "BenchRecording.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "app/ProcessingDriver.h"
#include "demo/DemoRecording.h"
#include "demo/DemoSurface.h"
#include "input/SerWriter.h"
#include "input/TinyAvi.h"

namespace {

// Makes the files and the in-memory frame that the benchmarks feed on, and runs the timed analysis
// loop. The two path functions remember what they wrote in a static map keyed by frame count, so
// the first call for a count pays for the writing and later calls return the same path. Finished
// files go on one static list, whose destructor deletes them when the process ends normally. The
// maps are not locked, so these functions must be called from one thread at a time.
struct TRemoveAtExit {
  std::vector<std::string> paths;
  ~TRemoveAtExit() {
    for (const std::string& p : paths) std::remove(p.c_str());
  }
};

TRemoveAtExit& Cleanup() {
  static TRemoveAtExit cleanup;
  return cleanup;
}

// The process id keeps two benchmark runs at the same time from writing to each other's files.
std::string BenchStem() { return "/tmp/corvane-bench-" + std::to_string(::getpid()); }

}  // namespace

TImgWord BenchFrame() {
  TDemoOptions o;
  const std::vector<float> truth = DemoTruth(o);
  TImgWord img;
  SetImgWordSize(img, o.Width, o.Height, false);
  for (std::size_t i = 0; i < truth.size(); ++i) {
    // The noise depends only on the pixel index, so the frame is the same on every call. A truth
    // of 1 gives at most 256 * 224.75 + 511 = 58047, which still fits 16 bits.
    img.Pixels.Data()[i] = static_cast<uint16_t>(256 * (8 + truth[i] * 0.85 * 255) + (i * 7919) % 512);
  }
  return img;
}

const std::string& BenchRecording(int frames) {
  // Map nodes never move, so a returned reference stays valid when a recording of another length
  // is added.
  static std::map<int, std::string> made;
  auto found = made.find(frames);
  if (found != made.end()) return found->second;
  const std::string stem = BenchStem();
  TDemoOptions o;
  o.Frames = 20;
  const std::string seed = stem + "-seed.ser";
  WriteDemoRecording(seed, o);
  TTinyAvi rec;
  rec.SetSerScaleFactor(1);
  rec.Open(seed, 0, kWholeRecording, true, true, false);
  std::vector<std::vector<uint16_t>> base(20);
  TImgWord img;
  for (int f = 0; f < 20; ++f) {
    rec.GetFrame(f, img, false);
    base[f].assign(img.Pixels.Data(), img.Pixels.Data() + img.Pixels.Size());
  }
  rec.Close();
  std::remove(seed.c_str());
  const std::string path = stem + "-" + std::to_string(frames) + ".ser";
  TSerWriteOptions w;
  w.Width = o.Width;
  w.Height = o.Height;
  TSerWriter writer;
  writer.Create(path, w);
  uint32_t random = 12345;  // a cheap generator: the noise only has to make frames differ
  std::vector<uint16_t> frame(base[0].size());
  for (int f = 0; f < frames; ++f) {
    const std::vector<uint16_t>& b = base[f % 20];
    for (std::size_t i = 0; i < frame.size(); ++i) {
      random = random * 1664525u + 1013904223u;
      // The top byte modulo 5, less 2, shifts each pixel by -2 to 2. The next line clamps the sum:
      // 254 + 2 = 256 is stored as 255.
      const int v = static_cast<int>(b[i]) + static_cast<int>((random >> 24) % 5) - 2;
      frame[i] = static_cast<uint16_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    writer.AddFrame(frame.data());
  }
  writer.Finish();
  Cleanup().paths.push_back(path);
  return made.emplace(frames, path).first->second;
}

const std::string& BenchSurfaceRecording(int frames) {
  static std::map<int, std::string> made;
  auto found = made.find(frames);
  if (found != made.end()) return found->second;
  const std::string path = BenchStem() + "-surface-" + std::to_string(frames) + ".ser";
  TDemoSurfaceOptions o;
  o.Frames = frames;
  WriteDemoSurfaceRecording(path, o);
  Cleanup().paths.push_back(path);
  return made.emplace(frames, path).first->second;
}

void AnalyseBenchRecording(benchmark::State& state, int threads, const std::function<void(TProcessingState&)>& prepare) {
  // Fetched before the loop, so that writing the recording on first use is not timed.
  const std::string& path = BenchRecording(kAnalysisBenchFrames);
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<TProcessingState>();
    s->Pool.WorkerCount = threads;
    s->Settings.Settings.multithreading = threads;
    s->ApplySettings();
    s->Options.ThreadCount = threads;
    // Runs after the thread settings are applied, so whatever prepare changes is not overwritten
    // by them.
    if (prepare) prepare(*s);
    TControls controls;
    controls.FrameView.trackWidth.SetPosition(640 / 8);
    controls.FrameView.trackHeight.SetPosition(480 / 8);
    s->Recording.AddMovie(path, 0, kWholeRecording);
    TProcessingDriver driver(*s, controls);
    state.ResumeTiming();
    driver.btnAnalyzeClick();
    state.PauseTiming();
    if (driver.LastRun().Processed != 1) state.SkipWithError("the analysis did not finish");
    s.reset();
    state.ResumeTiming();
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kAnalysisBenchFrames,
                                                  benchmark::Counter::kIsRate);
}
