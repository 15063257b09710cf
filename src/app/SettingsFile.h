// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file "Corvane.ini": where it lives, every key it holds with its default, range and
// reading rule, loading and saving it, and setting one key from the command line.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/IniFile.h"
#include "app/Settings.h"

inline constexpr const char* kIniFileName = "Corvane.ini";

// "Corvane.ini" beside the executable when that folder can be written, else in the user's
// configuration folder ($XDG_CONFIG_HOME/corvane, ~/.config/corvane), where an installed program
// keeps it.
std::string DefaultIniPath();
// The same rule for a given executable folder and configuration folder.
std::string ChooseIniPath(const std::string& executableFolder, const std::string& configFolder);
// $XDG_CONFIG_HOME/corvane or ~/.config/corvane ("" without a home).
std::string UserConfigFolder();

enum class TSettingKind { Bool, Int, Float, Text };

// One key of the file.
struct TSettingKey {
  std::string Section;
  std::string Key;
  TSettingKind Kind = TSettingKind::Int;
  bool Read = true;     // loading reads it
  bool Written = true;  // saving writes it
  std::string Allowed;  // what the value may be, for messages ("20 … 400", "0 or 1")
  // The value as the file holds it.
  std::function<std::string(const TSettings&)> Get;
  // Takes a value from text: false (settings unchanged) when the text is not an allowed value.
  std::function<bool(TSettings&, const std::string&)> Put;
  // Loading reads the key only when this holds for what was read before it (empty: always).
  std::function<bool(const TSettings&)> ReadWhen;
  // Saving writes the key only when this holds (empty: always).
  std::function<bool(const TSettings&)> WriteWhen;
  std::string Name() const { return Section + "." + Key; }
};

// Every key, in the file's order.
const std::vector<TSettingKey>& SettingKeys();
// The key "Section.key" (without regard to case), or nullptr.
const TSettingKey* FindSettingKey(const std::string& name);

// Where each key's value came from, by its name "Section.key"; keys not listed are defaults.
using TSettingSources = std::map<std::string, std::string>;

// Reads every key that loading reads, in order, with its reading rule. A value that is not allowed
// keeps the default and is named in the returned problems; so are the file's unreadable lines.
// sources gets `origin` for every key taken from the file.
std::vector<std::string> LoadSettings(const TIniFile& ini, TSettings& settings, TSettingSources* sources = nullptr,
                                      const std::string& origin = "");
// Writes every key that saving writes into ini (other keys in it stay as they are).
void SaveSettings(const TSettings& settings, TIniFile& ini);

// "Section.key=value" from the command line. False with a message naming the key, the value and
// what is allowed when the key is unknown or the value not allowed.
bool AssignSetting(const std::string& assignment, TSettings& settings, std::string& message);

// "Section.key=value  (origin)" for every key, for --settings.
std::vector<std::string> SettingLines(const TSettings& settings, const TSettingSources& sources);

// The settings a run starts with: the file named by the command line (else the usual one), then
// the command line's "Section.key=value" assignments (already checked). A named file that cannot be
// read leaves every key at its default and says why in NamedFileProblem.
struct TRunSettings {
  std::string Path;                 // the file read (it may not exist: then every key is a default)
  std::string NamedFileProblem;     // why the file named by the command line could not be read
  std::vector<std::string> Log;     // lines for the log: which file, and why another was not read
  std::vector<std::string> Problems;  // what could not be read, each kept at its default
  TSettingSources Sources;
};
TRunSettings LoadRunSettings(const std::string& iniFile, const std::vector<std::string>& assignments,
                             TSettings& settings, const std::string& defaultPath = DefaultIniPath());

// Floating-point values in the file: always with a point, whatever the locale, shortest text that
// reads back exactly. Reading also takes a decimal comma (a file written under such a locale).
std::string FormatSettingFloat(double value);
bool ParseSettingFloat(const std::string& text, double& value);
