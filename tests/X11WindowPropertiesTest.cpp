// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of decoding the X11 window properties: the list's order, title, class and process id.
#include "app/X11WindowProperties.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A format-32 property as the server hands it over: the items in the client's byte order.
TX11Property Items(const std::vector<uint32_t>& items) {
  TX11Property p{.Bytes = std::string(items.size() * sizeof(uint32_t), '\0'), .Format = 32, .Text = TX11Text::Other};
  // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
  // The copy keeps the machine's own byte order.
  if (!items.empty()) std::memcpy(p.Bytes.data(), items.data(), p.Bytes.size());
  return p;
}

// A plain literal ends at its first zero byte on the way into the string, so callers that need
// zero bytes inside pass a std::string with its length.
TX11Property Text(std::string bytes, TX11Text text) { return {.Bytes = std::move(bytes), .Format = 8, .Text = text}; }

// A window's four properties; an empty one is absent.
TX11WindowProperties Window(TX11Property netWmName, TX11Property wmName, TX11Property wmClass = {},
                            TX11Property netWmPid = {}) {
  return {std::move(netWmName), std::move(wmName), std::move(wmClass), std::move(netWmPid)};
}

TEST(X11WindowProperties, ListsTheWindowsTopmostFirst) {
  struct TCase {
    const char* what;
    TX11Property list;
    std::vector<uint32_t> topFirst;
  };
  TX11Property ragged = Items({0x400001, 0x400002});
  // Appending a C string stops at the zero byte, so only 0x07 is added: 8 + 1 = 9 bytes, two whole
  // items and a remainder of one.
  ragged.Bytes += "\x07\x00";
  const TCase cases[] = {
      {"the stacking list names the bottom window first", Items({0x400001, 0x500002, 0x600003}),
       {0x600003, 0x500002, 0x400001}},
      {"no window (id 0) is left out", Items({0x400001, 0, 0x400002}), {0x400002, 0x400001}},
      {"a short last item is dropped", ragged, {0x400002, 0x400001}},
      {"a list of 8-bit items is no window list", Text("abcdefgh", TX11Text::Other), {}},
      {"an absent list holds nothing", TX11Property{}, {}},
  };
  for (const TCase& c : cases) EXPECT_EQ(WindowsTopFirst(c.list), c.topFirst) << c.what;
}

TEST(X11WindowProperties, TakesTheTitleFromTheNewPropertyElseTheOldOne) {
  struct TCase {
    const char* what;
    TX11WindowProperties window;
    std::string title;
  };
  // The Latin-1 byte E9 has to become C3 A9, while text already marked UTF-8 must not be converted
  // again. The length 10 for "xterm\0junk" is 5 + 1 + 4 and keeps the zero byte inside. The item
  // 0x41414141 would read as "AAAA", so its format has to rule it out.
  const TCase cases[] = {
      {"the UTF-8 title wins over the old one",
       Window(Text("Caf\xC3\xA9 - GIMP", TX11Text::Utf8), Text("Cafe - GIMP", TX11Text::Latin1)),
       "Caf\xC3\xA9 - GIMP"},
      {"the old title is Latin-1 and comes out as UTF-8", Window({}, Text("Caf\xE9 - GIMP", TX11Text::Latin1)),
       "Caf\xC3\xA9 - GIMP"},
      {"an old title typed UTF-8 is kept", Window({}, Text("Caf\xC3\xA9", TX11Text::Utf8)), "Caf\xC3\xA9"},
      {"an empty new title falls back to the old one",
       Window(Text("", TX11Text::Utf8), Text("RegiStax 6", TX11Text::Latin1)), "RegiStax 6"},
      {"a zero byte ends the title", Window(Text(std::string("xterm\0junk", 10), TX11Text::Utf8), {}), "xterm"},
      {"a title of 32-bit items is no text", Window(Items({0x41414141}), {}), ""},
      {"a window without a title", Window({}, {}), ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(WindowTitle(c.window), c.title) << c.what;
}

TEST(X11WindowProperties, TakesTheClassPartOfTheClassProperty) {
  struct TCase {
    const char* what;
    TX11Property wmClass;
    std::string cls;
  };
  // The explicit lengths count the zero bytes: 9 + 1 + 9 + 1 = 20 in the first row, 8 + 1 + 8 = 17
  // in the second. Without them the string would end after the instance.
  const TCase cases[] = {
      {"instance, then class, each ending in a zero byte", Text(std::string("gimp-2.10\0Gimp-2.10\0", 20), TX11Text::Latin1),
       "Gimp-2.10"},
      {"a class without its closing zero byte", Text(std::string("registax\0wxWindow", 17), TX11Text::Latin1),
       "wxWindow"},
      {"only an instance part", Text(std::string("xclock\0", 7), TX11Text::Latin1), "xclock"},
      {"an empty class part leaves the instance", Text(std::string("xclock\0\0", 8), TX11Text::Latin1), "xclock"},
      {"no class property", TX11Property{}, ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(WindowClass(c.wmClass), c.cls) << c.what;
}

TEST(X11WindowProperties, ReadsTheProcessIdOnlyFromAWholeCardinal) {
  struct TCase {
    const char* what;
    TX11Property pid;
    int32_t expected;
  };
  TX11Property shortPid = Items({4242});
  // Format stays 32, so only the length gives the short value away.
  shortPid.Bytes.resize(2);
  // "4242" as text is also four bytes long, so a check of the size alone would let it through.
  // 0xFFFFFFFF is above 2147483647, the largest int32_t, and must come out as 0, not as -1.
  const TCase cases[] = {
      {"one cardinal", Items({4242}), 4242},
      {"no property", TX11Property{}, 0},
      {"fewer than four bytes", shortPid, 0},
      {"text instead of a number", Text("4242", TX11Text::Latin1), 0},
      {"beyond any process id", Items({0xFFFFFFFFU}), 0},
  };
  for (const TCase& c : cases) EXPECT_EQ(WindowPid(c.pid), c.expected) << c.what;
}

TEST(X11WindowProperties, DecodedWindowsFindTheRunningProgramInStackingOrder) {
  // Two windows of the image editor, the lower one opened first; the stacking list names it first.
  const std::vector<TX11WindowProperties> properties = {
      Window(Text("Old image - GIMP", TX11Text::Utf8), {}, Text(std::string("gimp\0Gimp\0", 10), TX11Text::Latin1),
             Items({30})),
      Window({}, Text("New image - GIMP", TX11Text::Latin1), Text(std::string("gimp\0Gimp\0", 10), TX11Text::Latin1),
             Items({31})),
  };
  std::vector<TDesktopWindow> windows;
  // The ids start at 1 because 0 means no window, hence id - 1. The list {1, 2} comes back as 2,
  // 1, which puts the new image with process 31 first.
  for (const uint32_t id : WindowsTopFirst(Items({1, 2}))) windows.push_back(DesktopWindowFrom(properties[id - 1]));
  // Both processes carry the same command and the older one is listed first, so the topmost window
  // has to decide for gimp-new.
  const std::vector<TProcessEntry> processes = {{.Pid = 30, .Executable = "/usr/bin/gimp-old", .Command = "gimp"},
                                                {.Pid = 31, .Executable = "/usr/bin/gimp-new", .Command = "gimp"}};
  TSettings settings;
  settings.Output.formAfterStack_PhotoshopProgram = "gimp";
  EXPECT_EQ(FindRunningProgram(EditorTarget(settings), processes, windows), "/usr/bin/gimp-new");
}

}  // namespace
