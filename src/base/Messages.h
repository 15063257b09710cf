// SPDX-License-Identifier: GPL-3.0-or-later
// Modal messages raised by the engine, delivered to whichever front end is attached.
#pragma once

#include <functional>
#include <string>

// The engine never draws a dialog itself: it hands the text to the sink that
// the front end installed (a Qt message box, a line on stderr, a test's log).
using TMessageSink = std::function<void(const std::string&)>;

// Installs a sink and returns the previous one; an empty sink restores the default (stderr).
TMessageSink SetMessageSink(TMessageSink sink);

// What a reader's unexpected failure is shown with, and the reason without it (for a line that
// names the file itself).
inline constexpr const char* kContactAuthor = "Contact author with this message: ";
inline std::string WithoutContactAuthor(const std::string& text) {
  const std::string prefix = kContactAuthor;
  return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
}

// Shows one modal message with a fixed text.
void ShowMessage(const std::string& text);
