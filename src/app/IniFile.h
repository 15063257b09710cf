// SPDX-License-Identifier: GPL-3.0-or-later
// An INI file in memory: [sections] of key=value lines, looked up without regard to case.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

class TIniFile {
 public:
  // Reads INI text. Blank lines and comments (';' or '#') are skipped; a line that is neither a
  // section, a key=value pair nor a comment is skipped and named in Problems ("line 7: ...").
  // Keys before the first section are skipped the same way.
  void Parse(const std::string& text);
  std::string Text() const;  // sections and keys in the order they were first read or set

  std::optional<std::string> Get(const std::string& section, const std::string& key) const;
  void Set(const std::string& section, const std::string& key, const std::string& value);

  std::vector<std::string> Problems;

 private:
  struct TSection {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Keys;
  };
  TSection* Find(const std::string& section);
  std::vector<TSection> sections_;
};

// Why path cannot be read as a file: what NotAFileReason says it is ("no such file", "is a folder,
// not a file", "is a named pipe (FIFO), not a file" …) or the system's reason; empty when it can.
// Asks the system only: a pipe is never opened.
std::string UnreadableFileReason(const std::string& path);

// Reads path into ini. False with the system's reason when the file cannot be read (a missing file
// says "no such file"); the text of a readable file always loads, its bad lines in ini.Problems.
bool LoadIniFile(const std::string& path, TIniFile& ini, std::string& reason);

// Writes ini to path through a temporary file in the same folder; raises TCorvaneError with the
// reason when it cannot be written.
void SaveIniFile(const std::string& path, const TIniFile& ini);
