// SPDX-License-Identifier: GPL-3.0-or-later
// The X11 window properties the after-stack actions read (window list, title, class, process id),
// turned from the raw bytes the X server returns into desktop windows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/AfterStack.h"

// How a text property's bytes are encoded, as its type atom says.
enum class TX11Text { Latin1, Utf8, Other };  // STRING, UTF8_STRING, anything else (COMPOUND_TEXT ...)

// One property as the server returns it: the value bytes (32-bit items in the client's byte order),
// the item size in bits (8, 16 or 32; 0 when the window has no such property) and the text encoding.
struct TX11Property {
  std::string Bytes;
  uint8_t Format = 0;
  TX11Text Text = TX11Text::Other;
};

// What one top-level window says of itself.
struct TX11WindowProperties {
  TX11Property NetWmName;  // _NET_WM_NAME, UTF-8
  TX11Property WmName;     // WM_NAME, the older title
  TX11Property WmClass;    // WM_CLASS: instance and class, each ending in a zero byte
  TX11Property NetWmPid;   // _NET_WM_PID
};

// The window ids of a window list, topmost first. The window manager's stacking list and the server's
// window tree both list the bottom window first.
std::vector<uint32_t> WindowsTopFirst(const TX11Property& list);

// The title as UTF-8: _NET_WM_NAME, else WM_NAME (converted from Latin-1 when it is a STRING); empty
// when the window has neither.
std::string WindowTitle(const TX11WindowProperties& window);

// The class part of WM_CLASS (the instance part when there is no class part).
std::string WindowClass(const TX11Property& wmClass);

// The owning process's id, 0 when the window does not tell it.
int32_t WindowPid(const TX11Property& netWmPid);

TDesktopWindow DesktopWindowFrom(const TX11WindowProperties& window);
