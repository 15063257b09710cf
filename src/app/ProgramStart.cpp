// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up and end of a program run: settings, dead pixels and switches in, settings out.
#include "app/ProgramStart.h"

#include <algorithm>
#include <exception>
#include <filesystem>

#include "analysis/DeadPixels.h"
#include "app/IniFile.h"
#include "app/Log.h"
#include "app/MainParameters.h"
#include "app/PointEditing.h"
#include "base/Text.h"
#include "platform/Files.h"
#include "platform/Priority.h"

// Brings a run's settings in from the command line and the settings file, and writes them back at
// the end. ParseDesktopCommandLine fills the TBatchOptions that StartProgram then lays over the
// loaded settings in the TProcessingState. TakeSettingsIntoControls reads that state, so it
// belongs after StartProgram. Failures to set the priority or to save come back as text, with an
// empty string meaning success.
bool ParseDesktopCommandLine(const std::vector<std::string>& args, TBatchOptions& options,
                             std::vector<std::string>& recordings, std::FILE* err) {
  std::vector<std::string> switches;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string word = LowerCase(Trimmed(args[i]));
    if (word == "/inifile") {
      if (i + 1 == args.size()) continue;  // nothing to name
      const std::string& path = args[i + 1];
      if (FileExists(path)) {
        // An absolute path still names the same file if the working directory changes later.
        options.IniFile = std::filesystem::absolute(path).string();
      } else {
        options.SwitchLog.push_back(" could not find user-defined ini file, using default instead: " +
                                    DefaultIniPath());
      }
    } else if (word == "/expanding" || word == "/monitoring" || word == "/monitoring_no_raw" ||
               word.rfind("/priority_", 0) == 0) {
      // Switches are only collected here, in the user's own spelling; ParseBatchOptions judges
      // them together after the loop.
      switches.push_back(args[i]);
    } else if (const std::string extension = LowerExtension(args[i]);
               FileExists(args[i]) && (extension == ".ser" || extension == ".avi")) {
      // The word after "/inifile" can also land here: an existing .ser file named there is taken
      // as settings file and as recording.
      recordings.push_back(args[i]);
    } else if (i == 0 || LowerCase(Trimmed(args[i - 1])) != "/inifile") {
      std::fprintf(err, "corvane: %s: not a SER or AVI recording; not opened\n", args[i].c_str());
    }
  }
  std::vector<std::string> none;
  return ParseBatchOptions(switches, options, none, err);
}

TProgramStart StartProgram(const TBatchOptions& options, TProcessingState& state) {
  TProgramStart start;
  // The settings file first, then what the command line says over it.
  start.Settings = LoadRunSettings(options.IniFile, options.Assignments, state.Settings);
  // The state's constructor has already applied the default settings, so the loaded ones take
  // effect only through this second call. It also bounds them: on 8 processors, multithreading 64
  // becomes 8 threads and 0 becomes 1.
  state.ApplySettings();
  for (const std::string& line : start.Settings.Log) WriteLog(line, true);
  for (const std::string& problem : start.Settings.Problems) {
    WriteLog(problem, false);
    start.Said.push_back({problem, true});
  }
  // The camera's dead pixels, listed beside the settings file.
  std::vector<std::string> notes;
  state.Options.DeadPixels = ReadDeadPixels(FolderPart(start.Settings.Path) + "/deadPixels.txt", &notes);
  for (const std::string& note : notes) {
    WriteLog(note, false);
    // Quiet leaves out the count taken, never a line that was not.
    start.Said.push_back({note, note.find(kDeadPixelsTakenNote) == std::string::npos});
  }
  // Must stay after ApplySettings, which assigns Options such as ThreadCount and ColourSetting
  // afresh and would undo the command line's choices.
  ApplyBatchOptions(options, state);
  return start;
}

void TakeSettingsIntoControls(TProcessingState& state, TControls& controls) {
  const TSettings& s = state.Settings;
  TRangeControl& refCount = controls.Main.trackRefCount;
  // The range grows before the position is set, so that a saved count beyond the maximum fits:
  // with a maximum of 400 and refCount 500 it becomes 500. It never shrinks.
  refCount.SetRange(refCount.Min(), std::max(refCount.Max(), s.Reference.refCount));
  refCount.SetPosition(s.Reference.refCount);
  if (s.Settings.rememberSize && state.Options.PlanetMode) {
    // The track bars count in steps of 8 pixels, so a remembered width of 400 gives position 50.
    controls.FrameView.trackWidth.SetPosition(s.Settings.prefWidth / 8);
    controls.FrameView.trackHeight.SetPosition(s.Settings.prefHeight / 8);
  }
  if (s.Input.serMultiplier > 0) state.Recording.SetSerScaleFactor(s.Input.serMultiplier);
  TakePointSettingsIntoControls(s, controls.FrameView);
  controls.FrameView.checkSaturn.SetChecked(state.Options.CloseToEdge);
  TakeSettingsIntoParameters(state, controls);
}

std::string TakeStartSwitches(const TBatchOptions& options) {
  for (const std::string& line : options.SwitchLog) WriteLog(line, true);
  std::string reason;
  if (SetProcessPriority(options.Priority, reason)) return {};
  return "cannot set the priority (nice " + std::to_string(NiceLevelOf(options.Priority)) + "): " + reason;
}

std::string SaveProgramSettings(const std::string& path, const TSettings& settings) {
  TIniFile ini;
  std::string reason;
  // Loading first is what keeps the file's other keys. A failed load is accepted only when no file
  // exists, and a new one is then written.
  if (!LoadIniFile(path, ini, reason) && FileExists(path)) return path + ": " + reason + "; not overwritten";
  SaveSettings(settings, ini);
  try {
    SaveIniFile(path, ini);
  } catch (const std::exception& e) {
    return std::string("cannot write the settings: ") + e.what();
  }
  return {};
}
