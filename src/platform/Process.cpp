// SPDX-License-Identifier: GPL-3.0-or-later
// POSIX implementation of running and finding outside programs: posix_spawn and a polling wait.
#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/Files.h"

extern char** environ;

namespace {

using TClock = std::chrono::steady_clock;

constexpr auto kCallbackInterval = std::chrono::milliseconds(500);
constexpr auto kTerminateGrace = std::chrono::seconds(2);
// How long one wait for output lasts; bounds how late the end of the child is noticed.
constexpr int kSliceMilliseconds = 20;

// A descriptor closed with its owner.
class TFd {
 public:
  TFd() = default;
  ~TFd() { Close(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int Get() const { return fd_; }

 private:
  int fd_ = -1;
};

class TSpawnActions {
 public:
  TSpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~TSpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  TSpawnActions(const TSpawnActions&) = delete;
  TSpawnActions& operator=(const TSpawnActions&) = delete;
  posix_spawn_file_actions_t* Get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class TSpawnAttributes {
 public:
  TSpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  ~TSpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  TSpawnAttributes(const TSpawnAttributes&) = delete;
  TSpawnAttributes& operator=(const TSpawnAttributes&) = delete;
  posix_spawnattr_t* Get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// One captured stream: the read end of its pipe and the last bytes it gave.
struct TCapture {
  TFd Fd;
  std::string* Tail = nullptr;
};

void KeepTail(std::string& tail, const char* data, std::size_t count, std::size_t limit) {
  tail.append(data, count);
  if (tail.size() > limit) tail.erase(0, tail.size() - limit);
}

// Reads what the pipe holds without blocking; closes it at the end of the stream.
void Drain(TCapture& capture, std::size_t limit) {
  char buffer[4096];
  while (capture.Fd.Get() >= 0) {
    const ssize_t n = ::read(capture.Fd.Get(), buffer, sizeof buffer);
    if (n > 0) {
      KeepTail(*capture.Tail, buffer, static_cast<std::size_t>(n), limit);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      capture.Fd.Close();  // end of stream, or an error that will not go away
    }
  }
}

// Sets up one of the child's output streams; returns the errno of a failure, 0 on success.
int RouteOutput(TChildOutput route, int childFd, TSpawnActions& actions, TCapture& capture, TFd& writeEnd) {
  switch (route) {
    case TChildOutput::Inherit:
      return 0;
    case TChildOutput::Discard:
      return ::posix_spawn_file_actions_addopen(actions.Get(), childFd, "/dev/null", O_WRONLY, 0);
    case TChildOutput::KeepTail: {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
      capture.Fd.Reset(ends[0]);
      writeEnd.Reset(ends[1]);
      ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
      // dup2 clears close-on-exec on the copy, so the child keeps exactly this one.
      return ::posix_spawn_file_actions_adddup2(actions.Get(), ends[1], childFd);
    }
  }
  return EINVAL;
}

void DecodeStatus(int status, TProcessResult& result) {
  if (WIFEXITED(status)) {
    result.ExitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.Signal = WTERMSIG(status);
  }
}

// Ends and reaps a child that is still running when the wait is left by an exception.
class TChildGuard {
 public:
  explicit TChildGuard(pid_t pid) : pid_(pid) {}
  ~TChildGuard() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  TChildGuard(const TChildGuard&) = delete;
  TChildGuard& operator=(const TChildGuard&) = delete;
  void Reaped() { pid_ = -1; }

 private:
  pid_t pid_;
};

// The child starts clean of this process's signal handling: a blocked or ignored SIGPIPE or
// SIGINT here (the terminal front end sets both, and ignores SIGXFSZ) must not change how the
// program behaves. Returns the errno of a failure, 0 on success.
int SetCleanSignals(TSpawnAttributes& attributes, short extraFlags) {
  sigset_t empty;
  sigset_t defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  for (const int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2,
                        SIGTSTP, SIGTTIN, SIGTTOU, SIGXFSZ}) {
    sigaddset(&defaults, sig);
  }
  int error = ::posix_spawnattr_setsigmask(attributes.Get(), &empty);
  if (!error) error = ::posix_spawnattr_setsigdefault(attributes.Get(), &defaults);
  if (!error)
    error = ::posix_spawnattr_setflags(attributes.Get(),
                                       static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
  return error;
}

// Starts arguments[0] (looked up on PATH when it has no '/') with the argument vector as given.
int Spawn(const std::vector<std::string>& arguments, TSpawnActions& actions, TSpawnAttributes& attributes, pid_t& pid) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const bool searchPath = arguments[0].find('/') == std::string::npos;
  return searchPath ? ::posix_spawnp(&pid, argv[0], actions.Get(), attributes.Get(), argv.data(), environ)
                    : ::posix_spawn(&pid, argv[0], actions.Get(), attributes.Get(), argv.data(), environ);
}

bool IsExecutableFile(const std::string& path) {
  return FileExists(path) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

TProcessResult RunProgram(const std::vector<std::string>& arguments, const TProcessOptions& options) {
  TProcessResult result;
  if (arguments.empty() || arguments[0].empty()) {
    result.StartError = "no program given";
    return result;
  }

  TSpawnActions actions;
  TCapture captures[2];
  captures[0].Tail = &result.StdoutTail;
  captures[1].Tail = &result.StderrTail;
  TFd writeEnds[2];
  int error = ::posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!error) error = RouteOutput(options.Stdout, STDOUT_FILENO, actions, captures[0], writeEnds[0]);
  if (!error) error = RouteOutput(options.Stderr, STDERR_FILENO, actions, captures[1], writeEnds[1]);

  TSpawnAttributes attributes;
  if (!error) error = SetCleanSignals(attributes, 0);
  pid_t pid = -1;
  if (!error) error = Spawn(arguments, actions, attributes, pid);
  // Only the child writes into the pipes; their end shows when it (and anything it started) is done.
  writeEnds[0].Close();
  writeEnds[1].Close();
  if (error) {
    result.StartError = std::strerror(error);
    return result;
  }
  result.Started = true;
  TChildGuard guard(pid);

  int status = 0;
  const bool capturing = captures[0].Fd.Get() >= 0 || captures[1].Fd.Get() >= 0;
  if (!capturing && !options.KeepWaiting && !options.EventPump) {
    pid_t done;
    while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    guard.Reaped();
    if (done == pid) DecodeStatus(status, result);
    return result;
  }

  auto nextCall = TClock::now() + kCallbackInterval;
  auto killAt = TClock::time_point::max();
  for (;;) {
    pollfd fds[2];
    int count = 0;
    for (const TCapture& capture : captures) {
      if (capture.Fd.Get() >= 0) fds[count++] = {capture.Fd.Get(), POLLIN, 0};
    }
    // With no pipe left open this is a plain sleep of one slice.
    ::poll(fds, static_cast<nfds_t>(count), kSliceMilliseconds);
    for (TCapture& capture : captures) Drain(capture, options.TailBytes);

    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) {
      guard.Reaped();
      if (done == pid) DecodeStatus(status, result);
      break;
    }
    if (options.EventPump) options.EventPump();
    const auto now = TClock::now();
    if (!result.Cancelled && options.KeepWaiting && now >= nextCall) {
      if (options.KeepWaiting()) {
        nextCall = TClock::now() + kCallbackInterval;
      } else {
        result.Cancelled = true;
        ::kill(pid, SIGTERM);
        killAt = TClock::now() + kTerminateGrace;
      }
    }
    if (now >= killAt) {
      ::kill(pid, SIGKILL);
      killAt = TClock::time_point::max();
    }
  }
  // What the child wrote just before it ended; a process it left behind may keep the pipe open,
  // so this reads only what is there now.
  for (TCapture& capture : captures) Drain(capture, options.TailBytes);
  return result;
}

TProcessResult StartDetachedProgram(const std::vector<std::string>& arguments) {
  TProcessResult result;
  if (arguments.empty() || arguments[0].empty()) {
    result.StartError = "no program given";
    return result;
  }
  TSpawnActions actions;
  int error = 0;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (!error)
      error = ::posix_spawn_file_actions_addopen(actions.Get(), fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  // Its own session: a Ctrl+C in this program's terminal does not reach the program it started.
  TSpawnAttributes attributes;
  if (!error) error = SetCleanSignals(attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  if (!error) error = Spawn(arguments, actions, attributes, pid);
  if (error) {
    result.StartError = std::strerror(error);
    return result;
  }
  result.Started = true;
  // Reaped whenever it ends, so that it never stays behind as a zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return result;
}

std::string FindProgram(const std::string& name, const std::string& firstFolder,
                        const std::optional<std::string>& searchPath) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
  if (!firstFolder.empty()) {
    const std::string candidate = firstFolder + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  std::string folders;
  if (searchPath) {
    folders = *searchPath;
  } else if (const char* path = std::getenv("PATH")) {
    folders = path;
  } else {
    folders = "/bin:/usr/bin";  // what the C library's own search uses when PATH is unset
  }
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    if (!folder.empty()) {
      const std::string candidate = folder + "/" + name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return {};
}
