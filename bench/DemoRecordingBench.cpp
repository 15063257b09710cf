// SPDX-License-Identifier: GPL-3.0-or-later
// Speed of writing the demo recording, with and without seeing that varies across the frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "demo/DemoRecording.h"

namespace {

void BM_WriteDemoRecording(benchmark::State& state) {
  TDemoOptions o;
  o.Frames = 50;
  o.LocalSeeing = state.range(0) != 0;
  const std::string path = "/tmp/corvane-bench-demo-" + std::to_string(::getpid()) + ".ser";
  for (auto _ : state) WriteDemoRecording(path, o);
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations() * o.Frames);  // frames per second
}
BENCHMARK(BM_WriteDemoRecording)->ArgName("local")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
