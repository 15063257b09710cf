// SPDX-License-Identifier: GPL-3.0-or-later
// The after-stack actions: finding the running program and starting what receives the stack.
#include "app/AfterStack.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/Log.h"

namespace {

std::string Upper(std::string text) {
  // The character goes through unsigned char because toupper is undefined for negative values,
  // which the bytes of a non-ASCII name can be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The lower-cased file name of the program without its extension ("/opt/GIMP/gimp-2.10" -> "gimp-2").
std::string ProgramWord(const std::string& program) {
  // An empty program setting gives an empty word, which the matching functions below take as no
  // condition.
  return Lower(std::filesystem::path(program).stem().string());
}

// An empty word is found in any text, so callers must rule it out where it should not match
// everything.
bool Holds(const std::string& text, const std::string& word) { return text.find(word) != std::string::npos; }

bool ModuleMatches(const TProcessEntry& process, const std::string& word) {
  const std::string lower = Lower(word);
  return Holds(Lower(process.Executable), lower) || Holds(Lower(process.Command), lower);
}

// The file that starts the process again: its program file, unless only its command word names
// the program (a script's interpreter is the program file then).
std::string StartableFile(const TProcessEntry& process, const std::string& word) {
  // With word "gimp", program file "/usr/bin/python3" and command "/opt/gimp.py", the file lacks
  // the word and the command has it, so the command is returned. If both or neither hold the word,
  // or the word is empty, the program file wins unless it is empty.
  const bool byCommand = process.Executable.empty() || (!word.empty() && !Holds(Lower(process.Executable), Lower(word)) &&
                                                        Holds(Lower(process.Command), Lower(word)));
  return byCommand ? process.Command : process.Executable;
}

// The result points into processes, so it is valid only while that vector lives unchanged; null
// when no entry has the pid.
const TProcessEntry* ProcessOf(const std::vector<TProcessEntry>& processes, int32_t pid) {
  for (const TProcessEntry& p : processes)
    if (p.Pid == pid) return &p;
  return nullptr;
}

constexpr std::size_t kNameLimit = 255;

// Each non-empty word of the target must be found, ignoring case, while an empty one sets no
// condition. A null process fails only a target that has a module word.
bool WindowMatches(const TDesktopWindow& window, const TSendTarget& target, const TProcessEntry* process) {
  const std::string title = Upper(window.Title.substr(0, kNameLimit));
  std::string cls = Upper(window.Class.substr(0, kNameLimit));
  cls.resize(std::min(cls.size(), title.size()));
  if (!target.TitleWord.empty() && !Holds(title, Upper(target.TitleWord))) return false;
  if (!target.ClassWord.empty() && !Holds(cls, Upper(target.ClassWord))) return false;
  if (!target.ModuleWord.empty() && (process == nullptr || !ModuleMatches(*process, target.ModuleWord))) return false;
  return true;
}

void Log(const TAfterStackSystem& system, const std::string& text) {
  if (system.Log) {
    system.Log(text);
  } else {
    WriteLog(" " + text, false);
  }
}

// A failed start is only logged, so the actions after it still run. The arguments must not be
// empty, since the message reads the first one.
void Start(const TAfterStackSystem& system, const std::vector<std::string>& arguments, const std::string& what) {
  const TProcessResult started = system.Start(arguments);
  if (!started.Started) Log(system, what + ": " + arguments.front() + " could not be started: " + started.StartError);
}

void SendToProgram(const TSendTarget& target, const std::string& file, const TAfterStackSystem& system) {
  // Without a window source the search gets nullopt and goes by the process list alone. The file
  // started is the one of the process found; target.Program serves only the message below.
  const std::string program =
      FindRunningProgram(target, system.Processes(), system.Windows ? system.Windows() : std::nullopt);
  if (program.empty()) {
    Log(system, "Send " + file + ": " + target.Program + " is not running");
    return;
  }
  // Started again with the file, the program hands it to its running instance.
  Start(system, {program, file}, "Send " + file);
}

void SendToBoth(const TSettings& settings, const std::string& rawFile, const TAfterStackSystem& system) {
  if (rawFile.empty()) return;
  if (settings.Output.formAfterStack_SendToRegistax) SendToProgram(SharpenerTarget(settings), rawFile, system);
  if (settings.Output.formAfterStack_SendToPhotoshop) SendToProgram(EditorTarget(settings), rawFile, system);
}

void Preview(const TSettings& settings, const std::string& file, const TAfterStackSystem& system) {
  if (!settings.Output.formAfterStack_PreviewStack || file.empty()) return;
  Start(system, PreviewArguments(settings, file), "Preview " + file);
}

}  // namespace

TSendTarget EditorTarget(const TSettings& settings) {
  const std::string& program = settings.Output.formAfterStack_PhotoshopProgram;
  // The module word stays empty, so windows are judged by title and class alone, and the search
  // without windows falls back to the title word.
  return {.Program = program, .TitleWord = ProgramWord(program), .ModuleWord = "", .ClassWord = ProgramWord(program)};
}

TSendTarget SharpenerTarget(const TSettings& settings) {
  const std::string& program = settings.Output.formAfterStack_RegistaxProgram;
  return {.Program = program, .TitleWord = ProgramWord(program), .ModuleWord = ProgramWord(program), .ClassWord = ""};
}

// A window list, even an empty one, decides alone: when no window matches, the result is empty and
// the process list is not tried by name.
std::string FindRunningProgram(const TSendTarget& target, const std::vector<TProcessEntry>& processes,
                               const std::optional<std::vector<TDesktopWindow>>& windows) {
  if (windows) {
    for (const TDesktopWindow& window : *windows) {
      const TProcessEntry* process = ProcessOf(processes, window.Pid);
      // A window whose pid is not among the processes is passed over, as there would be no file to
      // start.
      if (process != nullptr && WindowMatches(window, target, process)) return StartableFile(*process, target.ModuleWord);
    }
    return {};
  }
  const std::string& word = !target.ModuleWord.empty() ? target.ModuleWord : target.TitleWord;
  // An empty word would match the first process in the list, whatever it is.
  if (word.empty()) return {};
  for (const TProcessEntry& process : processes)
    if (ModuleMatches(process, word)) return StartableFile(process, word);
  return {};
}

std::vector<std::string> PreviewArguments(const TSettings& settings, const std::string& file) {
  const std::string& viewer = settings.Output.formAfterStack_PreviewProgram;
  return {viewer.empty() ? std::string("xdg-open") : viewer, file};
}

void RunAfterStackActions(const TSettings& settings, const std::string& rawFile, const std::string& sharpenedFile,
                          const TAfterStackSystem& system) {
  // The preview shows the sharpened file when one is saved, but the other programs get the raw
  // stack either way.
  Preview(settings, settings.Output.saveConvolved ? sharpenedFile : rawFile, system);
  SendToBoth(settings, rawFile, system);
}

void ResendStack(const TSettings& settings, const std::string& lastStackFile, const TAfterStackSystem& system) {
  if (lastStackFile.empty()) return;
  // Only one file is at hand here, so the preview is left out when the settings would have it show
  // the sharpened one.
  if (!settings.Output.saveConvolved) Preview(settings, lastStackFile, system);
  SendToBoth(settings, lastStackFile, system);
}
