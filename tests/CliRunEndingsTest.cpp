// SPDX-License-Identifier: GPL-3.0-or-later
// The corvane command line when its outputs fail or it is stopped: closed pipes, full disks, read-only
// folders, recordings that never open, and choices that would write nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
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

// The log file the run named on its error output, and whether it holds the run's closing lines.
// Other tests' runs append to the same log before and after this one: the run's own lines are those
// around the line naming its recording, which lies in a folder of the test's own.
bool LogOfRunClosed(const std::string& said, const std::string& recording) {
  std::smatch log;
  if (!std::regex_search(said, log, std::regex("corvane: log (.*\\.txt)\n"))) return false;
  const std::string text = ReadBytes(log[1]);
  const std::size_t named = text.find(recording);
  if (named == std::string::npos) return false;
  const std::size_t start = text.rfind(" starting...", named);
  const std::size_t next = text.find(" starting...", named);
  const std::size_t goodbye = text.find("Goodbye!", named);
  return start != std::string::npos && goodbye != std::string::npos && goodbye < next;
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
  EXPECT_TRUE(LogOfRunClosed(run.out, dir.File("a.ser"))) << run.out;
}

TEST(CliRunEndings, ADemoThatDoesNotFitLeavesNoCutRecordingAndSaysWhy) {
  TTempDir dir;
  // The file size limit stands in for a full disk: writes past it fail as on a disk without room.
  const TRun run = RunCorvaneWith("ulimit -f 16;", "--demo --frames 20 --out " + Quoted(dir.Path()));
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_NE(run.out.find("corvane: Error writing " + dir.File("corvane-demo.ser") + ": File too large\n"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// The shell prefix that runs the program as a user the folder's permissions apply to: as it is, or,
// for root (whom permissions do not stop), as nobody; empty optional when neither can be had.
std::optional<std::string> AsOrdinaryUser() {
  if (::geteuid() != 0) return std::string();
  for (const char* tool : {"/usr/bin/setpriv", "/bin/setpriv"}) {
    if (::access(tool, X_OK) == 0) return std::string(tool) + " --reuid=65534 --regid=65534 --clear-groups";
  }
  return std::nullopt;
}

TEST(CliRunEndings, AStackThatCannotBeWrittenIsReportedWithTheSystemsReason) {
  const std::optional<std::string> user = AsOrdinaryUser();
  if (!user) GTEST_SKIP() << "no way to run as a user without root's rights";
  TTempDir dir;
  std::filesystem::permissions(dir.Path(), std::filesystem::perms::all & ~std::filesystem::perms::group_write &
                                               ~std::filesystem::perms::others_write);
  std::filesystem::create_directory(dir.File("night"));
  WriteSmallDemo(dir.File("night/a.ser"), 6);
  // The recording's folder, where its stacks go without --out, has become read-only for the run.
  std::filesystem::permissions(dir.File("night"), std::filesystem::perms::owner_write |
                                                      std::filesystem::perms::group_write |
                                                      std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  const TRun run = RunCorvaneWith("HOME=/nonexistent XDG_STATE_HOME= " + *user,
                                  "--batch --ap-grid --ap-size 30 " + Quoted(dir.File("night/a.ser")));
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_NE(run.out.find("Cannot create the folder " + dir.File("night/CV_p50") + ": Permission denied"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("No such file or directory"), std::string::npos) << run.out;
}

TEST(CliRunEndings, AQualityCsvOntoAFullDiskIsReportedAndFailsTheRun) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  TTempDir dir;
  WriteSmallDemo(dir.File("a.ser"), 6);
  const TRun run = RunCorvane("--batch --ap-grid --ap-size 30 --quality-csv /dev/full --out " + Quoted(dir.Path()) +
                              " " + Quoted(dir.File("a.ser")));
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_NE(run.out.find("corvane: --quality-csv: Error writing /dev/full: No space left on device\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(std::filesystem::status("/dev/full").type(), std::filesystem::file_type::character);
}

// Choices that would leave the run without a stack are refused before it starts, saying why.
TEST(CliRunEndings, ChoicesThatWouldWriteNothingAreRefusedBeforeTheRun) {
  TTempDir dir;
  WriteSmallDemo(dir.File("a.ser"), 6);
  WriteBytes(dir.File("sizes.ini"), "[Output]\natPercentage1=0\n");
  const std::string recording = Quoted(dir.File("a.ser"));
  const std::string out = " --out " + Quoted(dir.File("out")) + " ";
  const struct {
    std::string Arguments;
    const char* Says;
  } cases[] = {
      {"--batch --ap-grid --set Output.atPercentage1=0" + out + recording, "no stack size is set"},
      {"--batch --ap-grid --ini " + Quoted(dir.File("sizes.ini")) + out + recording, "no stack size is set"},
      {"--monitor --set Output.atPercentage1=0 --set Output.atFrame2=0" + out + Quoted(dir.Path()),
       "no stack size is set"},
      {"--batch --ap-grid --out '' " + recording, "--out needs a name, not an empty one"},
      {"--batch --ap-grid --quality-csv ''" + out + recording, "--quality-csv needs a name, not an empty one"},
      {"--demo --frames 4 --out ''", "--out needs a folder, not an empty name"},
  };
  for (const auto& c : cases) {
    const TRun run = RunCorvane(c.Arguments);
    EXPECT_EQ(run.exitCode, 2) << c.Arguments << "\n" << run.out;
    EXPECT_NE(run.out.find(c.Says), std::string::npos) << c.Arguments << "\n" << run.out;
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/CV_p50"))) << c.Arguments;
    EXPECT_FALSE(std::filesystem::exists(dir.File("CV_p50"))) << c.Arguments;
  }
  EXPECT_FALSE(std::filesystem::exists("corvane-demo.ser"));
}

// With TIFF and PNG off, turning FIT off too would leave no format: refused, and FIT stays chosen
// instead of a TIFF coming without a word.
TEST(CliRunEndings, TurningEveryFormatOffIsRefusedAndTheStacksStayFits) {
  TTempDir dir;
  WriteSmallDemo(dir.File("a.ser"), 6);
  const TRun run = RunCorvane("--batch --ap-grid --ap-size 30 --set Output.tif=0 --set Output.png=0 --set Output.fit=0 --out " +
                              Quoted(dir.Path()) + " " + Quoted(dir.File("a.ser")));
  EXPECT_NE(run.out.find("--set Output.fit=0: Output.fit is 1, or 0 once Output.tif or Output.png is 1"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(".fit\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(".tif\n"), std::string::npos) << run.out;
}

}  // namespace
