// SPDX-License-Identifier: GPL-3.0-or-later
// Scratch folders and small generated recordings for the tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/CorvaneError.h"
#include "input/SerWriter.h"

// A fresh folder under the system's temporary folder, removed with everything in it.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Makes a folder the working folder for the life of the object.
class TScopedWorkingFolder {
 public:
  explicit TScopedWorkingFolder(const std::string& folder) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~TScopedWorkingFolder() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);

// Writes a SER whose frames are given as raw sample values (interleaved for three planes).
void WriteSer(const std::string& path, const TSerWriteOptions& options,
              const std::vector<std::vector<uint16_t>>& frames, const std::string& trailer = {});

// A custom-filter kernel file's bytes: the values (25 weights, scale, offset) as big-endian 16 bits.
std::string AcfKernelBytes(const std::vector<int>& values);

// Frame f of a w × h mono ramp: sample (x, y) = (x + 3y + 7f) mod (maxValue + 1).
std::vector<uint16_t> RampFrame(int w, int h, int f, int maxValue);

// What a run of the corvane program gave.
struct TRun {
  int exitCode = -1;
  std::string out;  // stdout and stderr together
};

// Runs the corvane program built with the tests, with arguments as a shell would split them;
// launcher (a command that runs the program, such as one that changes the user) goes before it.
TRun RunCorvane(const std::string& arguments, const std::string& launcher = {});
// The path in single quotes, for RunCorvane's arguments.
std::string Quoted(const std::string& path);

// Runs f and returns the message of the TCorvaneError it raises ("" when none).
template <typename F>
std::string ErrorOf(F f) {
  try {
    f();
  } catch (const TCorvaneError& e) {
    return e.what();
  }
  return {};
}
