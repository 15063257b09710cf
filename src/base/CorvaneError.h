// SPDX-License-Identifier: GPL-3.0-or-later
// The one error type that readers and stages raise; its text is what the user sees.
#pragma once

#include <stdexcept>
#include <string>

// A format error or a failed operation with a message meant for the user
// (the readers' quoted messages, "Cannot find SER frame 12", a failed write).
class TCorvaneError : public std::runtime_error {
 public:
  explicit TCorvaneError(const std::string& message) : std::runtime_error(message) {}
};

// Something the program needs is not installed (a shared library): the message names what to
// install, and is no fault to report to anyone.
class TMissingLibraryError : public TCorvaneError {
 public:
  using TCorvaneError::TCorvaneError;
};

// The reader knows what is wrong with the file, and that no other decoder would read it better (a
// conversion by another program would only turn the fault into a picture of garbage).
class TUndecodableError : public TCorvaneError {
 public:
  using TCorvaneError::TCorvaneError;
};
