// SPDX-License-Identifier: GPL-3.0-or-later
// Running outside programs: exit codes, start failures, arguments passed intact, captured output, cancel.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "TestFiles.h"
#include "platform/Files.h"
#include "platform/Process.h"

namespace {

// Writes body as a shell script that can be started by its path: the interpreter line goes in
// front, and the mode is set afterwards because a newly written file carries no execute
// permission. The body brings its own final newline.
void WriteScript(const std::string& path, const std::string& body) {
  WriteBytes(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

// Reads back a list in which each string is closed by a NUL, so an empty string still yields a
// part of its own. "a\0\0b" gives "a" and "": bytes after the last NUL are dropped, as nothing
// closed them.
std::vector<std::string> SplitAtNul(const std::string& bytes) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
    parts.push_back(bytes.substr(start, end - start));
  }
  return parts;
}

// Sets a signal's disposition for the life of the object.
class TScopedSignal {
 public:
  // The disposition found here is kept in previous_ and put back by the destructor, so a signal
  // changed for one test does not stay changed for the next one in the same process.
  TScopedSignal(int sig, void (*handler)(int)) : sig_(sig) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, &previous_);
  }
  ~TScopedSignal() { ::sigaction(sig_, &previous_, nullptr); }

 private:
  int sig_;
  struct sigaction previous_ {};
};

TEST(RunProgram, ReportsHowTheProgramEnded) {
  // A child ended by a signal has no exit code, which the table expresses as -1; a child that
  // exits by itself has signal 0.
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    int signal;
  } cases[] = {
      {{"/bin/sh", "-c", "exit 0"}, 0, 0},
      {{"/bin/sh", "-c", "exit 3"}, 3, 0},
      {{"sh", "-c", "exit 255"}, 255, 0},  // found on PATH
      {{"/bin/sh", "-c", "kill -TERM $$"}, -1, SIGTERM},
  };
  for (const auto& c : cases) {
    // Each case runs with stderr dropped and with it captured, since the way the output is routed
    // must not alter the reported ending.
    for (const TChildOutput stderrRoute : {TChildOutput::Discard, TChildOutput::KeepTail}) {
      const TProcessResult result = RunProgram(c.arguments, {.Stderr = stderrRoute});
      SCOPED_TRACE(c.arguments.back());
      EXPECT_TRUE(result.Started);
      EXPECT_EQ(result.ExitCode, c.exitCode);
      EXPECT_EQ(result.Signal, c.signal);
      EXPECT_FALSE(result.Cancelled);
      EXPECT_EQ(result.Succeeded(), c.exitCode == 0);
    }
  }
}

TEST(RunProgram, GivesTheSystemsReasonWhenTheProgramCannotStart) {
  TTempDir dir;
  WriteBytes(dir.File("plain.txt"), "#!/bin/sh\nexit 0\n");
  ::chmod(dir.File("plain.txt").c_str(), 0644);
  // Each case names the errno value whose text must come back as StartError, so a failed start is
  // told apart from a program that ran and returned a failure code.
  const struct {
    std::string program;
    int error;
  } cases[] = {
      {dir.File("missing"), ENOENT},
      {"corvane-no-such-program-on-path", ENOENT},
      {dir.File("plain.txt"), EACCES},  // not executable
      {dir.Path(), EACCES},             // a folder
  };
  for (const auto& c : cases) {
    const TProcessResult result = RunProgram({c.program, "x"});
    EXPECT_FALSE(result.Started) << c.program;
    EXPECT_EQ(result.StartError, std::strerror(c.error)) << c.program;
    EXPECT_FALSE(result.Succeeded());
  }
  // An empty list names no program at all; it must come back as not started.
  EXPECT_FALSE(RunProgram({}).Started);
}

TEST(RunProgram, PassesHostileArgumentsIntactAndRunsNothingInThem) {
  TTempDir dir;
  // The program itself lies in a folder whose name a shell would split and expand.
  const std::string folder = dir.File("a b 'c' $(x)");
  std::filesystem::create_directory(folder);
  const std::string program = folder + "/write args;.sh";
  // The script takes its first argument as the output file, shifts it away and writes each
  // remaining argument followed by a NUL. A NUL cannot occur inside an argument, so the one with a
  // line break and the empty one are still told apart.
  WriteScript(program, "out=\"$1\"; shift\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out\"\n");
  const std::string pwned = dir.File("pwned");
  const std::vector<std::string> hostile = {
      "two words",
      "'single'",
      "\"double\"",
      "$(touch " + pwned + ")",
      "`touch " + pwned + "`",
      "a; touch " + pwned,
      "line\nbreak",
      "",
      "*",
      "$HOME",
      "back\\slash",
      "-n",
      "| tee " + pwned,
      "> " + pwned,
  };
  std::vector<std::string> arguments = {program, dir.File("args")};
  arguments.insert(arguments.end(), hostile.begin(), hostile.end());
  const TProcessResult result = RunProgram(arguments);
  ASSERT_TRUE(result.Succeeded()) << result.StartError << result.StderrTail;
  // Comparing whole lists also checks the order and the number of arguments, so a dropped empty
  // string or a split "two words" shows up.
  EXPECT_EQ(SplitAtNul(ReadBytes(dir.File("args"))), hostile);
  // Several arguments would create this file if a shell interpreted them, through touch, tee or a
  // redirection.
  EXPECT_FALSE(std::filesystem::exists(pwned));
}

TEST(RunProgram, KeepsTheLastBytesOfTheStreamsAsked) {
  // Each stream gets 500 lines, 4390 bytes on stdout and 3890 on stderr, far more than the 100
  // bytes kept. The writes alternate, so both streams have to be taken in during the same run.
  const std::vector<std::string> arguments = {
      "/bin/sh", "-c", "i=0; while [ $i -lt 500 ]; do echo line $i; echo err $i >&2; i=$((i+1)); done"};
  const TProcessResult kept = RunProgram(
      arguments, {.Stdout = TChildOutput::KeepTail, .Stderr = TChildOutput::KeepTail, .TailBytes = 100});
  ASSERT_TRUE(kept.Succeeded());
  EXPECT_EQ(kept.StdoutTail.size(), 100u);
  // The tail is cut by bytes, not by lines: 100 bytes hold the last eleven 9-byte lines and one
  // byte of the line before, so only the end is compared.
  EXPECT_TRUE(kept.StdoutTail.ends_with("line 498\nline 499\n")) << kept.StdoutTail;
  EXPECT_TRUE(kept.StderrTail.ends_with("err 498\nerr 499\n")) << kept.StderrTail;

  const TProcessResult discarded =
      RunProgram(arguments, {.Stdout = TChildOutput::Discard, .Stderr = TChildOutput::Discard});
  ASSERT_TRUE(discarded.Succeeded());
  EXPECT_EQ(discarded.StdoutTail, "");
  EXPECT_EQ(discarded.StderrTail, "");
}

TEST(RunProgram, GivesTheChildAnEmptyStandardInput) {
  // With this process's input the child would wait for a terminal or a pipe that never ends.
  const TProcessResult result =
      RunProgram({"/bin/sh", "-c", "n=$(cat | wc -c); echo $n"}, {.Stdout = TChildOutput::KeepTail});
  ASSERT_TRUE(result.Succeeded());
  EXPECT_EQ(result.StdoutTail, "0\n");
}

TEST(RunProgram, StartsTheChildWithDefaultSignalHandling) {
  // A shell cannot undo a signal ignored when it started, so this shell survives its own SIGPIPE
  // only when the ignored disposition leaks through.
  TScopedSignal ignore(SIGPIPE, SIG_IGN);
  // If the ignored SIGPIPE reached the shell, it would go on to exit 7 and Signal would not be
  // SIGPIPE.
  const TProcessResult result = RunProgram({"/bin/sh", "-c", "kill -PIPE $$; exit 7"});
  EXPECT_EQ(result.Signal, SIGPIPE);
}

TEST(RunProgram, EndsTheChildWhenTheCallbackSaysCancel) {
  // The callback agrees on its first call (1 < 2) and refuses on its second (2 < 2). A final count
  // of 2 shows that it is not asked again after refusing.
  int calls = 0;
  const TProcessResult result =
      RunProgram({"/bin/sleep", "30"}, {.KeepWaiting = [&] { return ++calls < 2; }});
  EXPECT_TRUE(result.Started);
  EXPECT_TRUE(result.Cancelled);
  EXPECT_EQ(result.Signal, SIGTERM);
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(result.Succeeded());
}

TEST(RunProgram, KillsAChildThatIgnoresTheRequestToEnd) {
  // The empty trap makes the shell ignore SIGTERM and the loop has no end, so only SIGKILL can
  // finish it. The result must name the signal that really ended the child, not the first one
  // sent.
  const TProcessResult result = RunProgram({"/bin/sh", "-c", "trap '' TERM; while :; do sleep 0.1; done"},
                                           {.KeepWaiting = [] { return false; }});
  EXPECT_TRUE(result.Cancelled);
  EXPECT_EQ(result.Signal, SIGKILL);
}

TEST(RunProgram, CallsTheCallbackWhileWaitingAndLetsTheChildFinish) {
  int calls = 0;
  // The child lives for 1.2 seconds to leave time for a call while it runs. How many calls fit
  // depends on timing, so only a minimum is checked.
  const TProcessResult result = RunProgram({"/bin/sh", "-c", "sleep 1.2; exit 4"}, {.KeepWaiting = [&] {
                                             ++calls;
                                             return true;
                                           }});
  EXPECT_FALSE(result.Cancelled);
  EXPECT_EQ(result.ExitCode, 4);
  EXPECT_GE(calls, 1);
}

TEST(FindProgram, LooksInTheGivenFolderFirstThenOnThePath) {
  TTempDir dir;
  const std::string first = dir.File("first");
  const std::string onPath = dir.File("path");
  const std::string empty = dir.File("empty");
  for (const std::string& folder : {first, onPath, empty}) std::filesystem::create_directory(folder);
  WriteScript(first + "/tool", "exit 0\n");
  WriteScript(onPath + "/tool", "exit 0\n");
  WriteScript(onPath + "/other", "exit 0\n");
  WriteBytes(first + "/other", "not executable");
  ::chmod((first + "/other").c_str(), 0644);
  // The empty folder comes first on the path, so the search has to go on past an entry without a
  // match.
  const std::string path = empty + ":" + onPath;

  const struct {
    std::string name;
    std::string folder;
    std::string expected;
  } cases[] = {
      {"tool", first, first + "/tool"},
      {"tool", "", onPath + "/tool"},
      {"other", first, onPath + "/other"},  // the folder's copy cannot run
      {"missing", first, ""},
      {"", first, ""},
      {first + "/tool", empty, first + "/tool"},  // a path is taken as it is
      {first + "/other", empty, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindProgram(c.name, c.folder, path), c.expected) << c.name << " in " << c.folder;
  }
  EXPECT_EQ(FindProgram("tool", "", std::string(":")), "");  // empty entries are not the current folder
  // Leaving out the third argument must give the same result as passing the PATH of the
  // environment.
  EXPECT_EQ(FindProgram("sh", ""), FindProgram("sh", "", std::string(std::getenv("PATH"))));
  EXPECT_NE(FindProgram("sh", ""), "");
}

}  // namespace
