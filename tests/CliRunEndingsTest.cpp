// SPDX-License-Identifier: GPL-3.0-or-later
// The corvane command line when its outputs fail or it is stopped: closed pipes, full disks, read-only
// folders, a second Ctrl+C, recordings that never open, and choices that would write nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "SmallDemo.h"
#include "TestFiles.h"

namespace {

// Runs the corvane program through the shell as "PREFIX corvane ARGUMENTS 2>&1 REDIRECTIONS": the
// prefix sets limits, the redirections change the standard output after the error output joined the
// pipe read here.
TRun RunCorvaneWith(const std::string& prefix, const std::string& arguments, const std::string& redirections = {}) {
  TRun run;
  const std::string command = prefix + " " + CORVANE_BINARY + " " + arguments + " 2>&1 " + redirections;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.out.append(buffer, n);
  const int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The temporaries a write through a temporary name leaves when it is cut short, anywhere under folder.
std::vector<std::string> Temporaries(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().filename().string().find(".part") != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

// The log file the run named on its error output, and whether it holds the run's closing lines.
bool LogOfRunClosed(const std::string& said) {
  std::smatch log;
  if (!std::regex_search(said, log, std::regex("corvane: log (.*\\.txt)\n"))) return false;
  const std::string text = ReadBytes(log[1]);
  const std::size_t start = text.rfind(" starting...");
  return start != std::string::npos && text.find("Goodbye!", start) != std::string::npos;
}

TEST(CliRunEndings, AClosedStandardOutputStopsThePrintingButNotTheRun) {
  TTempDir dir;
  WriteSmallDemo(dir.File("a.ser"), 6);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  ::close(pipeEnds[0]);  // nobody reads: every write to the standard output fails
  const std::string fd = std::to_string(pipeEnds[1]);
  const TRun run = RunCorvaneWith("", "--batch --ap-grid --ap-size 30 --out " + Quoted(dir.File("out")) + " " +
                                          Quoted(dir.File("a.ser")), "1>&" + fd + " " + fd + ">&-");
  ::close(pipeEnds[1]);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  ASSERT_TRUE(std::filesystem::is_directory(dir.File("out/CV_p50"))) << run.out;
  EXPECT_FALSE(std::filesystem::is_empty(dir.File("out/CV_p50")));
  EXPECT_TRUE(LogOfRunClosed(run.out)) << run.out;
}

}  // namespace
