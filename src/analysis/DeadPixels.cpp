// SPDX-License-Identifier: GPL-3.0-or-later
// Reading deadPixels.txt and replacing the listed pixels by a random neighbour.
#include "analysis/DeadPixels.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string_view>
#include <thread>

#include "platform/Files.h"

namespace {

// Skipped lines named one by one in the notes; the rest are only counted.
constexpr int32_t kMaxLineNotes = 5;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string LowerCase(std::string_view s) {
  std::string lower(s);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Digits only: a sign, a decimal point or a trailing word makes the value invalid.
const char* ParseCoordinate(std::string_view s, int32_t& value) {
  if (s.empty()) return "is missing";
  if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return "is not a whole number >= 0";
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return "is too large";
  return nullptr;
}

// "" when the trimmed, lower-cased line is a pixel, else the reason it is not.
std::string ParseDeadPixel(std::string_view line, TDeadPixel& pixel) {
  const std::size_t blank = line.find_first_of(" \t");
  if (blank == std::string_view::npos) return "expected two numbers \"x y\"";
  const std::string_view x = line.substr(0, blank);
  // Blanks around y are allowed ("12  7" is the pixel 12, 7): a user lining up columns expects it.
  const std::string_view y = Trim(line.substr(blank + 1));
  if (y.find_first_of(" \t") != std::string_view::npos) return "more than two values";
  if (const char* why = ParseCoordinate(x, pixel.X)) return "x \"" + std::string(x) + "\" " + why;
  if (const char* why = ParseCoordinate(y, pixel.Y)) return "y \"" + std::string(y) + "\" " + why;
  return {};
}

// A small generator per thread (splitmix64): the repair runs on several frames at once and must
// not wait for a lock, and its choices need no statistical finesse.
uint64_t NextRandom() {
  thread_local uint64_t state =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (static_cast<uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())) << 1);
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

TDeadPixelList ReadDeadPixels(const std::string& path, std::vector<std::string>* notes) {
  TDeadPixelList list;
  const std::string name = FileNamePart(path);
  auto note = [&](const std::string& text) {
    if (notes != nullptr) notes->push_back(name + ": " + text);
  };
  if (!FileExists(path)) {
    // A FIFO is not opened: reading it would wait for a writer at every start.
    if (const std::string problem = NotAFileReason(path); problem != "no such file") {
      note(problem + "; no dead pixels taken");
    }
    return list;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    note(std::string("cannot be read (") + std::strerror(errno) + "); no dead pixels taken");
    return list;
  }

  bool active = false;  // a "usethis" line was seen
  int32_t lineNumber = 0;
  int32_t skipped = 0;
  int32_t beyondLimit = 0;
  std::string raw;
  while (std::getline(in, raw)) {
    ++lineNumber;
    const std::string line = LowerCase(Trim(raw));
    if (!active) {
      active = line == "usethis";
      continue;
    }
    if (line.empty()) continue;
    if (list.Count() >= kMaxDeadPixels) {
      ++beyondLimit;
      continue;
    }
    TDeadPixel pixel;
    const std::string why = ParseDeadPixel(line, pixel);
    if (why.empty()) {
      list.Pixels.push_back(pixel);
    } else if (++skipped <= kMaxLineNotes) {
      note("line " + std::to_string(lineNumber) + " skipped: " + why);
    }
  }
  if (in.bad()) {
    list.Pixels.clear();
    note(std::string("read error (") + std::strerror(errno) + "); no dead pixels taken");
    return list;
  }
  if (skipped > kMaxLineNotes) note("and " + std::to_string(skipped - kMaxLineNotes) + " more lines skipped");
  if (beyondLimit > 0) {
    note(std::to_string(beyondLimit) + " lines after the first " + std::to_string(kMaxDeadPixels) +
         " pixels ignored");
  }
  if (!active) {
    note("no line \"usethis\"; no dead pixels taken");
  } else {
    note(kDeadPixelsTakenNote + std::to_string(list.Count()));
  }
  return list;
}

void RepairDeadPixels(TImgWord& frame, const TDeadPixelList& list) {
  const int32_t width = std::min(frame.Width, frame.Pixels.ColCount());
  const int32_t height = std::min(frame.Height, frame.Pixels.RowCount());
  uint64_t bits = 0;
  int32_t bitsLeft = 0;
  for (const TDeadPixel& p : list.Pixels) {
    if (p.X <= 0 || p.Y <= 0 || p.X >= width - 1 || p.Y >= height - 1) continue;
    if (bitsLeft < 2) {
      bits = NextRandom();
      bitsLeft = 64;
    }
    const bool vertical = (bits & 1) != 0;
    const int32_t side = (bits & 2) != 0 ? 1 : -1;
    bits >>= 2;
    bitsLeft -= 2;
    frame.Pixels[p.Y][p.X] = vertical ? frame.Pixels[p.Y + side][p.X] : frame.Pixels[p.Y][p.X + side];
  }
}
