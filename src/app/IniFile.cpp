// SPDX-License-Identifier: GPL-3.0-or-later
// INI text in and out.
#include "app/IniFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/CorvaneError.h"
#include "base/Text.h"
#include "platform/Files.h"

namespace {

// Turns INI text into an ordered list of sections with ordered key and value pairs, and back
// again. LoadIniFile checks the path, reads the whole file and hands it to Parse; SaveIniFile
// writes what Text returns. Sections and keys are found by a linear search through SameName, so
// names that differ only in case are one entry, written back in the spelling first seen. Comments,
// blank lines and rejected lines are not kept, so loading and then saving drops them.
bool SameName(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

TIniFile::TSection* TIniFile::Find(const std::string& section) {
  for (TSection& s : sections_) {
    if (SameName(s.Name, section)) return &s;
  }
  return nullptr;
}

// Adds to what the object already holds: neither the sections nor Problems are cleared, so a
// second Parse merges into the first and its values win.
void TIniFile::Parse(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  TSection* current = nullptr;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // a byte-order mark
    const std::string t = Trimmed(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    // "[]" is too short to count. It falls through to the key test, has no '=' and lands in
    // Problems, while the previous section stays current.
    if (t.front() == '[' && t.back() == ']' && t.size() > 2) {
      const std::string name = Trimmed(t.substr(1, t.size() - 2));
      current = Find(name);
      if (!current) {
        // Growing the vector may move its sections, so current is taken afresh from the new last
        // element.
        sections_.push_back(TSection{name, {}});
        current = &sections_.back();
      }
      continue;
    }
    // The first '=' splits the line: "a=b=c" gives the key "a" and the value "b=c".
    const std::size_t equals = t.find('=');
    if (equals == std::string::npos || equals == 0 || !current) {
      Problems.push_back("line " + std::to_string(number) + ": \"" + t.substr(0, 60) + "\" is " +
                         (current ? "not a key=value line" : "outside any [section]"));
      continue;
    }
    const std::string key = Trimmed(t.substr(0, equals)), value = Trimmed(t.substr(equals + 1));
    bool replaced = false;
    for (auto& [k, v] : current->Keys) {
      if (SameName(k, key)) v = value, replaced = true;  // the last line of a repeated key counts
    }
    if (!replaced) current->Keys.emplace_back(key, value);
  }
}

std::string TIniFile::Text() const {
  std::string text;
  for (const TSection& s : sections_) {
    if (!text.empty()) text += "\n";
    text += "[" + s.Name + "]\n";
    for (const auto& [k, v] : s.Keys) text += k + "=" + v + "\n";
  }
  return text;
}

std::optional<std::string> TIniFile::Get(const std::string& section, const std::string& key) const {
  for (const TSection& s : sections_) {
    if (!SameName(s.Name, section)) continue;
    // A key with nothing after its '=' returns an empty string; nullopt means there is no such
    // key.
    for (const auto& [k, v] : s.Keys) {
      if (SameName(k, key)) return v;
    }
  }
  return std::nullopt;
}

void TIniFile::Set(const std::string& section, const std::string& key, const std::string& value) {
  TSection* s = Find(section);
  if (!s) {
    sections_.push_back(TSection{section, {}});
    s = &sections_.back();
  }
  for (auto& [k, v] : s->Keys) {
    if (SameName(k, key)) {
      v = value;
      return;
    }
  }
  s->Keys.emplace_back(key, value);
}

std::string UnreadableFileReason(const std::string& path) {
  // Asks the system only: opening a pipe for reading would wait for a writer that may never come.
  if (std::string reason = NotAFileReason(path); !reason.empty()) return reason;
  if (::access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  return {};
}

bool LoadIniFile(const std::string& path, TIniFile& ini, std::string& reason) {
  reason = UnreadableFileReason(path);
  if (!reason.empty()) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    reason = std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    reason = "cannot be read";
    return false;
  }
  ini.Parse(text.str());
  return true;
}

void SaveIniFile(const std::string& path, const TIniFile& ini) {
  WriteThroughTemporary(path, [&ini](const std::string& temporary) {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw TCorvaneError(temporary + ": " + std::strerror(errno));
    errno = 0;  // what a failed write leaves here is its reason
    out << ini.Text();
    // Closing flushes the buffer, so a write that fails only now is still seen by the test below.
    out.close();
    if (!out) throw TCorvaneError(WithSystemReason(temporary + ": cannot be written", errno));
  });
}
