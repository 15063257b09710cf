// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program's command line, and how a start tells it from a command.
#include <gtest/gtest.h>

#include <filesystem>

#include "CapturedOutput.h"
#include "TestFiles.h"
#include "app/CommandLine.h"
#include "app/ProgramStart.h"

namespace {

TEST(DesktopStart, OnlyRecordingsAndSlashSwitchesStartTheDesktopProgram) {
  const struct {
    std::vector<std::string> args;
    bool desktop;
  } cases[] = {
      {{}, true},
      {{"/inifile", "my.ini", "/monitoring"}, true},
      {{"/home/me/jupiter.ser", "moon.avi"}, true},  // an absolute path begins with a slash too
      {{"--batch", "a.ser"}, false},
      {{"-q", "--batch", "a.ser"}, false},
      {{"a.ser", "--info"}, false},  // an option anywhere is a command line, refused there if wrong
      {{"--help"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsDesktopStart(c.args), c.desktop) << ::testing::PrintToString(c.args);
  }
}

TEST(DesktopStart, SwitchesGoIntoTheOptionsAndRecordingsAreKept) {
  TTempDir dir;
  WriteBytes(dir.File("my.ini"), "[Output]\npng=1\n");
  WriteBytes(dir.File("Rec.SER"), "not looked into");
  WriteBytes(dir.File("notes.txt"), "");
  const std::string ini = dir.File("my.ini"), ser = dir.File("Rec.SER");
  const struct {
    std::vector<std::string> args;
    std::string iniFile;  // what the options name
    std::vector<std::string> recordings;
    TPriorityClass priority;
    bool monitoring;
    std::string logged;  // a line of the switches' log, or nothing
    std::string said;    // on the error stream, or nothing
  } cases[] = {
      {{"/inifile", ini, ser}, ini, {ser}, TPriorityClass::BelowNormal, false, "", ""},
      // A settings file that is not there leaves the usual one, and the log says so.
      {{"/inifile", dir.File("none.ini")}, "", {}, TPriorityClass::BelowNormal, false,
       " could not find user-defined ini file, using default instead: ", ""},
      // The parameter after "/inifile" is looked at again: a recording is opened as well.
      {{"/inifile", ser}, ser, {ser}, TPriorityClass::BelowNormal, false, "", ""},
      {{"/inifile"}, "", {}, TPriorityClass::BelowNormal, false, "", ""},
      {{" /MONITORING ", ser}, "", {ser}, TPriorityClass::Idle, true, " monitoring mode activated", ""},
      {{"/priority_above", "/expanding"}, "", {}, TPriorityClass::AboveNormal, false, " expanding mode activated", ""},
      {{dir.File("notes.txt"), dir.File("gone.ser")}, "", {}, TPriorityClass::BelowNormal, false, "",
       "notes.txt: not a SER or AVI recording; not opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TCapturedOutput output;
    TBatchOptions options;
    std::vector<std::string> recordings;
    EXPECT_TRUE(ParseDesktopCommandLine(c.args, options, recordings, output.err));
    EXPECT_EQ(options.IniFile, c.iniFile);
    EXPECT_EQ(recordings, c.recordings);
    EXPECT_EQ(options.Priority, c.priority);
    EXPECT_EQ(options.Monitoring, c.monitoring);
    std::string log;
    for (const std::string& line : options.SwitchLog) log += line + "\n";
    if (c.logged.empty()) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    const std::string said = output.Err();
    if (c.said.empty()) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
  }
}

}  // namespace
