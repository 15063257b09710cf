// SPDX-License-Identifier: GPL-3.0-or-later
// The log file, its line formats and the debug folder with its per-user fallback.
#include "app/Log.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "base/MemoryFigures.h"
#include "base/RecordingLock.h"
#include "platform/Files.h"

#ifndef CORVANE_VERSION
// Builds time-stamped lines and appends them to the log file this process chose at its start.
// OpenProgramLog takes the folder from DebugFolder and tries "log.txt" under a lock, then a name
// with the process id if another process holds that one; ReferenceFramePath reads the choice back
// from the log's path. WriteLog and the LogProgram functions go through ProgramLog().Write, which
// drops lines while no file is open. RecordingLock guards the file handle in opening, writing and
// closing.
#define CORVANE_VERSION "0.0.0"
#endif

std::string UserStateFolder() { return UserFolder("XDG_STATE_HOME", ".local/state"); }

std::string VersionString() {
  int part[4] = {0, 0, 0, 0};
  std::sscanf(CORVANE_VERSION, "%d.%d.%d.%d", &part[0], &part[1], &part[2], &part[3]);
  char text[64];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", part[0], part[1], part[2], part[3]);
  return text;
}

std::string ProductString() { return "Corvane! " + VersionString(); }

std::string LogTimeStamp(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  // What is left over from whole seconds: 5123 ms since the epoch gives 123.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis));
  return text;
}

std::string MemoryFiguresText(uint64_t usedBytes, uint64_t availableBytes) {
  char text[96];
  std::snprintf(text, sizeof text, "(%.3f / %.3f MB used/available)", usedBytes / 1048576.0,
                availableBytes / 1048576.0);
  return text;
}

std::string FormatLogLine(const std::string& timeStamp, const std::string& text, const std::string& memoryFigures) {
  return timeStamp + " " + text + memoryFigures;
}

std::string ChooseDebugFolder(const std::string& preferred, const std::string& fallback) {
  if (MakeWritableFolder(preferred)) return preferred;
  if (MakeWritableFolder(fallback)) return fallback;
  return "";
}

std::string DebugFolder() {
  // Beside the program only when its folder is the user's own: an installed or shared copy keeps
  // each user's files in their state folder.
  const std::string program = ExecutableFolder();
  struct stat info {};
  // If stat fails, the folder counts as not the user's own, and the state folder is used.
  const bool own = ::stat(program.c_str(), &info) == 0 && info.st_uid == ::geteuid();
  return own ? ChooseDebugFolder(program + "/debug_data", UserStateFolder()) : ChooseDebugFolder(UserStateFolder(), "");
}

TLog::~TLog() { Close(); }

bool TLog::Open(const std::string& path, bool exclusive) {
  std::lock_guard<std::recursive_mutex> guard(RecordingLock);
  if (file_) std::fclose(file_);
  busy_ = false;
  // "a" keeps the lines of earlier runs. "e" closes the descriptor in programs this one starts; an
  // inherited one would keep the flock alive after this process has closed its file.
  file_ = std::fopen(path.c_str(), "ae");
  if (file_ && exclusive && ::flock(::fileno(file_), LOCK_EX | LOCK_NB) != 0) {
    // errno is read before fclose, which may change it. Busy means another holder has the lock;
    // other failures leave it false.
    busy_ = errno == EWOULDBLOCK;
    std::fclose(file_);
    file_ = nullptr;
  }
  path_ = file_ ? path : std::string();
  return file_ != nullptr;
}

void TLog::Close() {
  std::lock_guard<std::recursive_mutex> guard(RecordingLock);
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

bool TLog::IsOpen() const {
  std::lock_guard<std::recursive_mutex> guard(RecordingLock);
  return file_ != nullptr;
}

void TLog::Write(const std::string& text, bool withMemory) {
  std::lock_guard<std::recursive_mutex> guard(RecordingLock);
  if (!file_) return;
  std::string figures;
  if (withMemory) {
    // MemoryUsed and MemoryAvailable take RecordingLock again on this thread, which works because
    // the mutex is recursive.
    try {
      figures = MemoryFiguresText(MemoryUsed(), MemoryAvailable());
    } catch (...) {
      return;  // the line is lost, as any other write error
    }
  }
  const std::string line = FormatLogLine(LogTimeStamp(std::chrono::system_clock::now()), text, figures) + "\n";
  if (std::fwrite(line.data(), 1, line.size(), file_) == line.size()) std::fflush(file_);
}

TLog& ProgramLog() {
  static TLog log;
  return log;
}

bool OpenProgramLog() {
  const std::string folder = DebugFolder();
  if (folder.empty()) return false;
  // Two runs at once (a scheduler starting one per recording) each keep a log of their own.
  if (ProgramLog().Open(folder + "/log.txt", true)) return true;
  // The second name is tried only after a busy "log.txt"; a file that could not be opened for
  // another reason leaves logging off.
  return ProgramLog().Busy() && ProgramLog().Open(folder + "/log-" + std::to_string(::getpid()) + ".txt", true);
}

void WriteLog(const std::string& text, bool withMemory) { ProgramLog().Write(text, withMemory); }

void LogProgramStarting() { WriteLog(ProductString() + " starting...", true); }
void LogProgramStarted() { WriteLog(ProductString() + " started...", true); }
void LogProgramClosing() { WriteLog(ProductString() + " closing ", false); }

void LogProgramClosed() {
  WriteLog(ProductString() + " closed! ", true);
  WriteLog("Goodbye!", false);
  WriteLog("", false);
  // Closed after the last line, since Write drops whatever comes later.
  ProgramLog().Close();
}

std::string ReferenceFramePath() {
  const std::string folder = DebugFolder();
  if (folder.empty()) return {};
  // Beside a log of its own, a run keeps a reference of its own.
  const std::string own = "/log-" + std::to_string(::getpid()) + ".txt";
  const std::string& log = ProgramLog().Path();
  // True when the log's path ends in "/log-PID.txt" with this process's id. The size test comes
  // first because the unsigned subtraction would wrap around for a shorter path, such as the empty
  // one after a failed Open.
  const bool separate = log.size() > own.size() && log.compare(log.size() - own.size(), own.size(), own) == 0;
  return folder + (separate ? "/lastReferenceFrame-" + std::to_string(::getpid()) + ".tif" : "/lastReferenceFrame.tif");
}
