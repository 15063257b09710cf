// SPDX-License-Identifier: GPL-3.0-or-later
// The user's list of dead (stuck) camera pixels, read from deadPixels.txt, and their repair in a frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/ImageBuffers.h"

inline constexpr int32_t kMaxDeadPixels = 1000;

struct TDeadPixel {
  int32_t X = 0;
  int32_t Y = 0;
  friend bool operator==(const TDeadPixel&, const TDeadPixel&) = default;
};

// Positions in frame pixels, at most kMaxDeadPixels of them, in the order the file lists them.
struct TDeadPixelList {
  std::vector<TDeadPixel> Pixels;

  bool Empty() const { return Pixels.empty(); }
  int32_t Count() const { return static_cast<int32_t>(Pixels.size()); }
};

// Reads the list. Each line is trimmed and lower-cased; lines before one reading "usethis" are
// ignored, every line after it of the form "x y" (decimal integers ≥ 0, split at the first blank,
// blanks around either number allowed) adds a pixel. Other lines are skipped, lines beyond the
// first kMaxDeadPixels pixels are ignored. A missing file gives an empty list and no note; a file
// that cannot be read gives an empty list and a note saying why. Notes are short log lines naming
// the file and the reason a line was not taken (the first few, then a count of the rest); notes
// may be null.
TDeadPixelList ReadDeadPixels(const std::string& path, std::vector<std::string>* notes = nullptr);

// Starts the last note of a list that was taken, followed by the count; every other note is a problem.
inline constexpr const char* kDeadPixelsTakenNote = "dead pixels taken: ";

// Replaces every listed pixel at least one pixel inside the border by one of its four neighbours,
// chosen at random (vertical or horizontal, then one side or the other, each with even odds).
// Pixels on the border are left alone. Safe to call from several threads at once.
void RepairDeadPixels(TImgWord& frame, const TDeadPixelList& list);
