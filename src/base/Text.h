// SPDX-License-Identifier: GPL-3.0-or-later
// The small text chores that settings, switches, notes and file names share.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

// The text without the blanks, tabs and line ends around it.
inline std::string Trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kBlank) - first + 1));
}

// ASCII letters lower-cased; other bytes (UTF-8 included) stay as they are.
inline std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c < 0x80 ? std::tolower(c) : c); });
  return text;
}
