// SPDX-License-Identifier: GPL-3.0-or-later
// The run log: time-stamped lines with optional memory figures, in the debug folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

// "Corvane! " and the four-part version of this build ("Corvane! 0.1.0.0").
std::string ProductString();
// The four-part version alone ("0.1.0.0"), as debugging file names use it.
std::string VersionString();

// "yyyy-mm-dd hh:nn:ss.zzz" in local time.
std::string LogTimeStamp(std::chrono::system_clock::time_point when);
// "(used / available MB used/available)" with three decimals, figures in bytes.
std::string MemoryFiguresText(uint64_t usedBytes, uint64_t availableBytes);
// One line without its line end: time stamp, a blank, the text, then the figures (no blank before them).
std::string FormatLogLine(const std::string& timeStamp, const std::string& text, const std::string& memoryFigures);

// The folder for the log and debugging files: "debug_data" beside the executable, or,
// when that cannot be created (an installed, read-only location), the per-user state
// folder ($XDG_STATE_HOME/corvane, else ~/.local/state/corvane). Creates it; "" when
// neither can be made.
std::string DebugFolder();
// Where "lastReferenceFrame.tif" is written: the debug folder ("" when there is none).
std::string ReferenceFramePath();
// The choice behind DebugFolder: preferred if it can be created and written, else fallback.
std::string ChooseDebugFolder(const std::string& preferred, const std::string& fallback);
// $XDG_STATE_HOME/corvane, else $HOME/.local/state/corvane ("" when neither is set).
std::string UserStateFolder();

// A log file that grows across program runs. Lines of different threads never
// interleave: writing holds RecordingLock, which also guards the memory figures.
class TLog {
 public:
  TLog() = default;
  ~TLog();
  TLog(const TLog&) = delete;
  TLog& operator=(const TLog&) = delete;

  // Opens for appending (creates the file); false leaves logging off. With exclusive, the file is
  // also locked for as long as it is open, and a file another process holds locked is not opened
  // (false, Busy() true).
  bool Open(const std::string& path, bool exclusive = false);
  bool Busy() const { return busy_; }
  void Close();
  bool IsOpen() const;
  const std::string& Path() const { return path_; }

  // Appends one line and flushes it. Does nothing while closed; errors lose the line silently.
  void Write(const std::string& text, bool withMemory);

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  bool busy_ = false;
};

// The program's one log.
TLog& ProgramLog();
// Opens ProgramLog as "log.txt" in DebugFolder(), or, while another corvane process writes that
// one, as "log-PID.txt"; false when logging is off for this run.
bool OpenProgramLog();

void WriteLog(const std::string& text, bool withMemory);

// The lines that open and close the log of one program run.
void LogProgramStarting();  // product string + " starting..."
void LogProgramStarted();   // product string + " started...", after the settings are loaded
void LogProgramClosing();   // product string + " closing "
void LogProgramClosed();    // " closed! ", "Goodbye!", an empty line; closes the log
