// SPDX-License-Identifier: GPL-3.0-or-later
// Scratch folders and small generated recordings for the tests.
#include "TestFiles.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

// Gives tests a scratch folder that lives as long as its object, raw and SER file helpers,
// predictable sample data, and a way to run the program through the shell. mkdtemp fills in the
// X's within the string itself, so the path is kept only after the call succeeded.
TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TTempDir::~TTempDir() {
  std::error_code ignored;
  // Gives the owner access again in case a test took it away, or the removal could fail. The
  // error_code overloads keep file system errors from throwing out of the destructor.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ignored);
  std::filesystem::remove_all(path_, ignored);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that can't be opened reads as an empty string.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteSer(const std::string& path, const TSerWriteOptions& options,
              const std::vector<std::vector<uint16_t>>& frames, const std::string& trailer) {
  TSerWriter writer;
  writer.Create(path, options);
  // Only a pointer is passed, so each vector must hold a whole frame of the size in the options.
  for (const auto& frame : frames) writer.AddFrame(frame.data());
  if (!trailer.empty()) writer.AddTrailer(trailer);
  writer.Finish();
}

std::vector<uint16_t> RampFrame(int w, int h, int f, int maxValue) {
  std::vector<uint16_t> v(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    // Values run from 0 to maxValue and wrap: x = 250, y = 1, f = 1 with maxValue 255 gives 260 %
    // 256 = 4.
    for (int x = 0; x < w; ++x) v[static_cast<std::size_t>(y) * w + x] = static_cast<uint16_t>((x + 3 * y + 7 * f) % (maxValue + 1));
  }
  return v;
}

std::string AcfKernelBytes(const std::vector<int>& values) {
  std::string bytes;
  for (int v : values) {
    // Two's complement, high byte first: -2 becomes 65534, stored as FF FE.
    const uint16_t u = static_cast<uint16_t>(v < 0 ? v + 65536 : v);
    bytes.push_back(static_cast<char>(u >> 8));
    bytes.push_back(static_cast<char>(u & 0xFF));
  }
  return bytes;
}

TRun RunCorvane(const std::string& arguments, const std::string& launcher) {
  TRun run;
  // The launcher is joined directly to the binary's path, so it must bring its own trailing space.
  // Error output is merged into the captured text.
  const std::string command = launcher + std::string(CORVANE_BINARY) + " " + arguments + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) run.out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  // -1 stands for a command that did not exit normally.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }
