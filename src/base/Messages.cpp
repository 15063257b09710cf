// SPDX-License-Identifier: GPL-3.0-or-later
// Routes engine messages to the front end's sink.
#include "base/Messages.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace {
// Holds the one sink that messages go to, guarded by a lock, with standard error as the fallback
// when it is empty.
std::mutex sinkLock;
TMessageSink currentSink;
}  // namespace

TMessageSink SetMessageSink(TMessageSink sink) {
  std::lock_guard<std::mutex> guard(sinkLock);
  return std::exchange(currentSink, std::move(sink));
}

void ShowMessage(const std::string& text) {
  TMessageSink sink;
  {
    std::lock_guard<std::mutex> guard(sinkLock);
    // Calling a copy after unlocking lets the sink itself use SetMessageSink without deadlock.
    sink = currentSink;
  }
  if (sink) {
    sink(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}
