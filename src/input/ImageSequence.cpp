// SPDX-License-Identifier: GPL-3.0-or-later
// Rules for building image lists: which files join a list, under which name, and in which order.
#include "input/ImageSequence.h"

#include <algorithm>
#include <cctype>

#include "platform/Files.h"

bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (std::isdigit(ca) && std::isdigit(cb)) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      // Compare the values without converting: strip leading zeros, then length, then digits.
      std::size_t za = i, zb = j;
      while (za + 1 < ei && a[za] == '0') ++za;
      while (zb + 1 < ej && b[zb] == '0') ++zb;
      if (ei - za != ej - zb) return ei - za < ej - zb;
      const int c = a.compare(za, ei - za, b, zb, ej - zb);
      if (c != 0) return c < 0;
      if (ei - i != ej - j) return ei - i < ej - j;  // "01" after "1": fewer leading zeros first
      i = ei;
      j = ej;
      continue;
    }
    const int la = std::tolower(ca), lb = std::tolower(cb);
    if (la != lb) return la < lb;
    ++i;
    ++j;
  }
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  return a < b;  // equal ignoring case: keep a stable, total order
}

std::string ImageKindFor(const std::string& fileName, const std::string& listKind) {
  std::string lower = fileName;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string ext = LowerExtension(lower);
  static const char* const kKinds[] = {"fit", "fits", "fts", "tif", "tiff", "jpg", "jpeg", "png", "bmp"};
  for (const char* kind : kKinds) {
    if (ext.find(std::string(".") + kind) == std::string::npos) continue;
    if (listKind.empty() || listKind == kind) return kind;
  }
  return {};
}
