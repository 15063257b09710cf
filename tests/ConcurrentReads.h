// SPDX-License-Identifier: GPL-3.0-or-later
// Reading one recording's gray frames from several threads at once, for the container's tests.
#pragma once

#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "input/TinyAvi.h"

// What each thread read: Frames[i] is frame i (empty when the read returned false).
struct TThreadReads {
  std::vector<TImgWord> Frames;
  std::string Error;  // the first exception's message
};

// Every thread reads frames 0 .. count-1 through GetFrameConcurrently, thread t starting at a
// different frame and wrapping round, so the threads race for the first read as well.
inline std::vector<TThreadReads> ReadFromThreads(TTinyAvi& rec, int count, int threads) {
  std::vector<TThreadReads> reads(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&rec, &reads, count, threads, t] {
      TThreadReads& mine = reads[t];
      mine.Frames.resize(count);
      try {
        TImgWord img;  // one buffer per thread, reused like an analysis job's
        for (int k = 0; k < count; ++k) {
          const int f = (k + t * count / threads) % count;
          if (rec.GetFrameConcurrently(f, img)) mine.Frames[f] = img;
        }
      } catch (const std::exception& e) {
        mine.Error = e.what();
      }
    });
  }
  for (std::thread& t : pool) t.join();
  return reads;
}

inline bool SameImage(const TImgWord& a, const TImgWord& b) {
  return a.Width == b.Width && a.Height == b.Height && a.Pixels.Size() == b.Pixels.Size() &&
         std::memcmp(a.Pixels.Data(), b.Pixels.Data(), a.Pixels.Size() * sizeof(uint16_t)) == 0;
}
