// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding of the X11 window properties into desktop windows; no X library needed.
#include "app/X11WindowProperties.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// The 32-bit items of a format-32 property; a short last item is dropped.
std::vector<uint32_t> Items32(const TX11Property& property) {
  std::vector<uint32_t> items;
  if (property.Format != 32) return items;
  items.resize(property.Bytes.size() / sizeof(uint32_t));
  // The bytes are copied rather than cast in place, since a string's buffer promises no alignment
  // for 32-bit reads.
  if (!items.empty()) std::memcpy(items.data(), property.Bytes.data(), items.size() * sizeof(uint32_t));
  return items;
}

// A text property's bytes up to its first zero byte (some programs store one at the end).
std::string TextBytes(const TX11Property& property) {
  if (property.Format != 8) return {};
  // Without a zero byte, find gives npos and substr keeps the whole text.
  return property.Bytes.substr(0, property.Bytes.find('\0'));
}

// A Latin-1 byte is its own code point, so bytes from 0x80 up need exactly two UTF-8 bytes: 0xE9
// becomes 0xC3 0xA9.
std::string Latin1ToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Unsigned, because a negative char would pass the test below as ASCII.
  for (const unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

std::vector<uint32_t> WindowsTopFirst(const TX11Property& list) {
  std::vector<uint32_t> ids = Items32(list);
  // Id 0 is X11's None and names no window.
  std::erase(ids, 0U);
  std::reverse(ids.begin(), ids.end());
  return ids;
}

std::string WindowTitle(const TX11WindowProperties& window) {
  const std::string utf8 = TextBytes(window.NetWmName);
  if (!utf8.empty()) return utf8;
  const std::string old = TextBytes(window.WmName);
  // Text of any other encoding, COMPOUND_TEXT included, is passed on byte for byte.
  return window.WmName.Text == TX11Text::Latin1 ? Latin1ToUtf8(old) : old;
}

std::string WindowClass(const TX11Property& wmClass) {
  if (wmClass.Format != 8) return {};
  const std::string& bytes = wmClass.Bytes;
  const std::size_t end = bytes.find('\0');
  const std::string instance = bytes.substr(0, end);
  if (end == std::string::npos) return instance;
  const std::size_t classEnd = bytes.find('\0', end + 1);
  // For "xterm\0XTerm\0", end is 5 and classEnd 11, so 5 characters from index 6 are taken:
  // "XTerm". A class part lacking its closing zero runs to the end of the bytes.
  const std::string cls = bytes.substr(end + 1, classEnd == std::string::npos ? std::string::npos : classEnd - end - 1);
  return cls.empty() ? instance : cls;
}

int32_t WindowPid(const TX11Property& netWmPid) {
  const std::vector<uint32_t> items = Items32(netWmPid);
  // A missing property has format 0 and so yields no items; an id above 2147483647 would turn
  // negative in the cast.
  if (items.empty() || items.front() > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return 0;
  return static_cast<int32_t>(items.front());
}

TDesktopWindow DesktopWindowFrom(const TX11WindowProperties& window) {
  return {.Title = WindowTitle(window), .Class = WindowClass(window.WmClass), .Pid = WindowPid(window.NetWmPid)};
}
