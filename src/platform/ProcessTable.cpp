// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the process table from /proc.
#include "platform/ProcessTable.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace {

// Lists processes by walking the numbered folders of a /proc-like tree. ReadProcessTable keeps
// entries whose whole name parses as a positive id, so "self" or "12ab" is passed over, then reads
// the exe link and the first NUL-ended word of cmdline. A failed read gives an empty string, not
// an error.
bool ParsePid(const std::string& name, int32_t& pid) {
  if (name.empty()) return false;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  return error == std::errc() && end == name.data() + name.size() && pid > 0;
}

std::string LinkTarget(const std::string& path) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink(path, error);
  return error ? std::string() : target.string();
}

std::string FirstCommandWord(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string word;
  std::getline(in, word, '\0');
  return word;
}

}  // namespace

std::vector<TProcessEntry> ReadProcessTable(const std::string& procFolder) {
  std::vector<TProcessEntry> table;
  std::error_code error;
  // An error midway ends the walk and keeps the entries read so far.
  for (std::filesystem::directory_iterator it(procFolder, error), end; !error && it != end; it.increment(error)) {
    TProcessEntry entry;
    if (!ParsePid(it->path().filename().string(), entry.Pid)) continue;
    const std::string folder = it->path().string();
    entry.Executable = LinkTarget(folder + "/exe");
    entry.Command = FirstCommandWord(folder + "/cmdline");
    // Both are empty for a kernel thread, or when the process ended after its folder was listed.
    if (entry.Executable.empty() && entry.Command.empty()) continue;
    table.push_back(std::move(entry));
  }
  std::sort(table.begin(), table.end(), [](const TProcessEntry& a, const TProcessEntry& b) { return a.Pid < b.Pid; });
  return table;
}
