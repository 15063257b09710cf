// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the after-stack actions: finding the running program, the argument vectors, what is sent when.
#include "app/AfterStack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "TestFiles.h"

namespace {

// Checks how a running program is found and which file is sent to which program, mostly without
// touching the desktop. Settings come from small builders, process tables and window lists are
// passed in as plain values, and a recorder turns starts and log lines into vectors that are
// compared as a whole. The last tests start programs for real, one from a path that does not exist
// and one as a shell script that writes down its arguments. That script runs detached, so its
// output file has to be awaited before anything is compared.
TSettings Named(const std::string& editor, const std::string& sharpener) {
  TSettings s;
  s.Output.formAfterStack_PhotoshopProgram = editor;
  s.Output.formAfterStack_RegistaxProgram = sharpener;
  return s;
}

// The window cases refer to these rows by Pid, and 99 is deliberately absent. Row 40 has an
// interpreter as its program file and the script as its command, and row 50 has no readable
// program file, so both can be found only through Command.
const std::vector<TProcessEntry> kProcesses = {
    {.Pid = 10, .Executable = "/usr/bin/gedit", .Command = "gedit"},
    {.Pid = 20, .Executable = "/home/u/RegiStax6/RegiStax6", .Command = "/home/u/RegiStax6/RegiStax6"},
    {.Pid = 30, .Executable = "/usr/bin/gimp-2.10", .Command = "gimp"},
    {.Pid = 40, .Executable = "/usr/bin/python3.11", .Command = "/opt/imppg/imppg"},
    {.Pid = 50, .Executable = "", .Command = "/usr/local/bin/other"},
};

TEST(AfterStack, FindsTheRunningProgramByTheWindowAndProcessRules) {
  using TWindows = std::optional<std::vector<TDesktopWindow>>;
  struct TCase {
    const char* what;
    TSendTarget target;
    // No value means that no window list can be had, and the process table alone decides. A list
    // without a fitting window gives no match instead.
    TWindows windows;
    std::string found;
  };
  const TSettings registax = Named("gimp", "registax");
  // Two cases hang on details. For the title "GIMP" the class "xgimp" is cut to four letters,
  // "xgim", which no longer holds "gimp". In the Z order case the second window belongs to process
  // 10, so taking the wrong window would return gedit's path.
  const TCase cases[] = {
      {"a window titled RegiStax whose program lies in RegiStax6 matches through the module word",
       SharpenerTarget(registax),
       TWindows({{"Notes on registax - gedit", "gedit", 10}, {"RegiStax 6 - Wavelets", "wxWindow", 20}}),
       "/home/u/RegiStax6/RegiStax6"},
      {"the title alone is not enough when the module word fails", SharpenerTarget(registax),
       TWindows({{"registax notes", "gedit", 10}}), ""},
      {"the editor matches by title and class, without case", EditorTarget(registax),
       TWindows({{"[Untitled]-1.0 - GIMP", "Gimp-2.10", 30}}), "/usr/bin/gimp-2.10"},
      {"the class name is cut to the title's length", EditorTarget(registax),
       TWindows({{"GIMP", "xgimp", 30}}), ""},
      {"the first window in Z order wins", EditorTarget(registax),
       TWindows({{"GIMP one", "gimp", 30}, {"GIMP two", "gimp", 10}}), "/usr/bin/gimp-2.10"},
      {"a window whose process is not in the table does not match", EditorTarget(registax),
       TWindows({{"GIMP", "gimp", 99}}), ""},
      {"without a window list the module word finds the process", SharpenerTarget(registax), std::nullopt,
       "/home/u/RegiStax6/RegiStax6"},
      {"without a window list the editor's title word is asked of the program file", EditorTarget(registax),
       std::nullopt, "/usr/bin/gimp-2.10"},
      {"a script is started by its command, not its interpreter", SharpenerTarget(Named("gimp", "/opt/imppg/imppg")),
       std::nullopt, "/opt/imppg/imppg"},
      {"a program file that cannot be read leaves the command word", SharpenerTarget(Named("gimp", "other")),
       std::nullopt, "/usr/local/bin/other"},
      {"no running program matches", SharpenerTarget(Named("gimp", "krita")), std::nullopt, ""},
      {"an empty word matches nothing", SharpenerTarget(Named("gimp", "")), std::nullopt, ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(FindRunningProgram(c.target, kProcesses, c.windows), c.found) << c.what;
}

TEST(AfterStack, ReadsTheProcessTableOfAProcFolder) {
  TTempDir proc;
  namespace fs = std::filesystem;
  // The folders are made out of order on purpose. The table must come back sorted by number, 3
  // before 12, where sorting the names as text would put "12" first.
  for (const char* folder : {"7", "12", "self", "abc", "3"}) fs::create_directories(proc.File(folder));
  // The link may dangle: its target text is what counts, so GIMP need not be installed for the
  // test.
  fs::create_symlink("/usr/bin/gimp-2.10", proc.File("12/exe"));
  // The explicit length 15 keeps the zero bytes that separate the arguments, 5 bytes for "gimp"
  // and 10 for "image.tif" with their terminators. Without it the string would end at the first
  // zero.
  std::ofstream(proc.File("12/cmdline"), std::ios::binary) << std::string("gimp\0image.tif\0", 15);
  std::ofstream(proc.File("3/cmdline"), std::ios::binary) << std::string("/opt/x/imppg\0", 13);
  // "self" gets a readable program link, so it is its name, not a lack of data, that must keep it
  // out of the table.
  fs::create_symlink("/usr/bin/true", proc.File("self/exe"));
  // "7" has neither: a process of another user.
  const std::vector<TProcessEntry> table = ReadProcessTable(proc.Path());
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].Pid, 3);
  EXPECT_EQ(table[0].Executable, "");
  EXPECT_EQ(table[0].Command, "/opt/x/imppg");
  EXPECT_EQ(table[1].Pid, 12);
  EXPECT_EQ(table[1].Executable, "/usr/bin/gimp-2.10");
  EXPECT_EQ(table[1].Command, "gimp");
  EXPECT_TRUE(ReadProcessTable(proc.File("missing")).empty());
}

// A system whose starts are recorded, with GIMP and ImPPG running.
struct TRecordedSystem {
  // Holds one entry per start, the program first and its arguments after it.
  std::vector<std::vector<std::string>> Started;
  std::vector<std::string> Logged;
  // The callbacks capture this object by pointer, so the recorder has to outlive the system it
  // hands out.
  TAfterStackSystem System() {
    TAfterStackSystem s;
    s.Processes = [] {
      return std::vector<TProcessEntry>{{.Pid = 5, .Executable = "/usr/bin/gimp", .Command = "gimp"},
                                        {.Pid = 6, .Executable = "/usr/bin/imppg", .Command = "imppg"}};
    };
    s.Start = [this](const std::vector<std::string>& arguments) {
      Started.push_back(arguments);
      TProcessResult result;
      // Reports success, so a line in Logged would come from some other cause than a failed start.
      result.Started = true;
      return result;
    };
    s.Log = [this](const std::string& line) { Logged.push_back(line); };
    return s;
  }
};

// The program names stay at their defaults. The expected starts show what these lead to: xdg-open
// for the preview, and the two programs from the recorded process list.
TSettings Switches(bool preview, bool editor, bool sharpener, bool sharpened) {
  TSettings s;
  s.Output.formAfterStack_PreviewStack = preview;
  s.Output.formAfterStack_SendToPhotoshop = editor;
  s.Output.formAfterStack_SendToRegistax = sharpener;
  s.Output.saveConvolved = sharpened;
  return s;
}

using TStarts = std::vector<std::vector<std::string>>;

TEST(AfterStack, EachSwitchStartsItsProgramWithTheRightFile) {
  struct TCase {
    const char* what;
    TSettings settings;
    // Chooses ResendStack, which is given the raw file alone. That is why a resend with the
    // sharpened copy switched on has nothing to preview.
    bool resend;
    TStarts started;
  };
  const TCase cases[] = {
      {"all off", Switches(false, false, false, true), false, {}},
      {"preview of the raw file", Switches(true, false, false, false), false, {{"xdg-open", "raw.tif"}}},
      {"preview of the sharpened file when it is saved", Switches(true, false, false, true), false,
       {{"xdg-open", "sharp.tif"}}},
      {"the programs get the raw file, the sharpener first", Switches(false, true, true, true), false,
       {{"/usr/bin/imppg", "raw.tif"}, {"/usr/bin/gimp", "raw.tif"}}},
      {"(re)send previews the last stack", Switches(true, true, false, false), true,
       {{"xdg-open", "raw.tif"}, {"/usr/bin/gimp", "raw.tif"}}},
      {"(re)send previews nothing when the sharpened copy is saved", Switches(true, false, true, true), true,
       {{"/usr/bin/imppg", "raw.tif"}}},
  };
  for (const TCase& c : cases) {
    // A fresh recorder for each case keeps the starts of one case out of the next comparison.
    TRecordedSystem recorded;
    if (c.resend) {
      ResendStack(c.settings, "raw.tif", recorded.System());
    } else {
      RunAfterStackActions(c.settings, "raw.tif", "sharp.tif", recorded.System());
    }
    EXPECT_EQ(recorded.Started, c.started) << c.what;
    EXPECT_TRUE(recorded.Logged.empty()) << c.what;
  }
}

TEST(AfterStack, NothingIsSentBeforeAStackExists) {
  TRecordedSystem recorded;
  ResendStack(Switches(true, true, true, false), "", recorded.System());
  // A run that wrote only a sharpened copy has no raw file for the programs.
  RunAfterStackActions(Switches(false, true, true, false), "", "sharp.tif", recorded.System());
  EXPECT_TRUE(recorded.Started.empty());
}

TEST(AfterStack, AMissingOrStoppedProgramIsLoggedAndTheRestStillHappens) {
  TRecordedSystem recorded;
  TAfterStackSystem system = recorded.System();
  // Only GIMP runs here, so the sharpener's default name finds no process, and neither does the
  // made-up editor name set below.
  system.Processes = [] { return std::vector<TProcessEntry>{{.Pid = 5, .Executable = "/usr/bin/gimp", .Command = ""}}; };
  // The real start function is used, so the failure comes from the system refusing a path that
  // does not exist.
  system.Start = StartDetachedProgram;
  TSettings s = Switches(true, true, true, false);
  s.Output.formAfterStack_PreviewProgram = "/nonexistent/corvane-viewer";
  s.Output.formAfterStack_PhotoshopProgram = "corvane-no-such-editor";
  RunAfterStackActions(s, "/tmp/stack one.tif", "", system);
  // The three lines follow the order of the actions, which are preview, sharpener and editor. The
  // count is asserted first because the lines are then read by index.
  ASSERT_EQ(recorded.Logged.size(), 3u);
  EXPECT_NE(recorded.Logged[0].find("/nonexistent/corvane-viewer could not be started"), std::string::npos)
      << recorded.Logged[0];
  EXPECT_NE(recorded.Logged[0].find("/tmp/stack one.tif"), std::string::npos);
  EXPECT_NE(recorded.Logged[1].find("imppg is not running"), std::string::npos) << recorded.Logged[1];
  EXPECT_NE(recorded.Logged[2].find("corvane-no-such-editor is not running"), std::string::npos) << recorded.Logged[2];
}

std::string WaitForText(const std::string& file) {
  // The program runs on its own; it is given long enough on a loaded machine.
  for (int i = 0; i < 1000; ++i) {
    // The file is opened anew in each round, since it may not exist yet and a stream that has
    // reached its end would not see later text.
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // The script writes "end" last, so a file that is still being written is not returned. After
    // 1000 rounds of 20 ms, about 20 seconds, the result is empty and the caller's comparison
    // fails.
    if (text.str().find("end\n") != std::string::npos) return text.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

TEST(AfterStack, TheArgumentsReachTheProgramUnchanged) {
  TTempDir dir;
  const std::string folder = dir.File("a viewer's $(folder)");
  std::filesystem::create_directories(folder);
  // The output file lies beside the awkward folder, not in it, because the script puts this path
  // in single quotes and the folder's apostrophe would end them.
  const std::string script = folder + "/show stack", out = dir.File("arguments.txt");
  // The script prints each argument in its own brackets, so a path split at its spaces would show
  // as several lines. The temporary stream closes at the end of the statement, which matters
  // because Linux refuses to execute a file that is still open for writing.
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" << out
                        << "'\necho end >> '" << out << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // The name holds quotes, a command substitution, backticks, a semicolon and a wildcard, which a
  // shell would act on if the path passed through one unquoted.
  const std::string stack = dir.File("it's a \"stack\" $(touch pwned) `id` ; *.tif");
  TSettings s = Switches(true, false, false, false);
  s.Output.formAfterStack_PreviewProgram = script;
  std::vector<std::string> logged;
  // Only Log is replaced, so the start goes through the default function and reaches the real
  // script.
  TAfterStackSystem system;
  system.Log = [&](const std::string& line) { logged.push_back(line); };
  RunAfterStackActions(s, stack, "", system);
  EXPECT_EQ(WaitForText(out), "[" + stack + "]\nend\n");
  EXPECT_TRUE(logged.empty());
  // A shell that expanded the file name would have run "touch pwned". Both the temporary folder
  // and the working folder are checked, after the wait above has seen the script finish.
  EXPECT_FALSE(std::filesystem::exists(dir.File("pwned")));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

}  // namespace
