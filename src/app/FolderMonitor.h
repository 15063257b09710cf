// SPDX-License-Identifier: GPL-3.0-or-later
// Folder monitoring: finds the recordings a capture program writes into a folder and hands each out once finished.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

using TMonitorClock = std::chrono::steady_clock;

// How often the caller's loop scans the folder and runs a processing step.
inline constexpr std::chrono::seconds kMonitorScanInterval{5};
inline constexpr std::chrono::seconds kMonitorStepInterval{2};
// How long a recording's size and modification time must stay unchanged before it is handed out.
inline constexpr std::chrono::seconds kMonitorSettleTime{4};
// How many steps in a row a finished recording may fail to open before it is set aside: one that
// never opens (garbage, an empty file) would otherwise hold up every recording queued after it.
inline constexpr int32_t kMonitorOpenTries = 5;

// What a scan found: the paths it queued, in queue order, and why the folder could not be listed.
struct TMonitorScan {
  std::vector<std::string> Queued;
  std::string Problem;  // "cannot list <folder>: <reason>", "" when the folder was listed
};

// What the caller knows at a processing step.
struct TMonitorStep {
  bool Idle = false;  // no run in progress
  TMonitorClock::time_point Now;
  // Opens the recording and says whether it has frames; an empty function accepts every file.
  using TCanOpen = std::function<bool(const std::string&)>;
  TCanOpen CanOpen;
};

// The monitoring state. It owns no timer or thread: the caller calls Scan every kMonitorScanInterval
// and Step every kMonitorStepInterval from its own loop, possibly from different threads, and
// starts a full run with the current settings on each path Step hands out.
class TFolderMonitor {
 public:
  explicit TFolderMonitor(TMonitorClock::duration settleTime = kMonitorSettleTime);

  // Either way the queue is emptied; the processed list is kept, so switching off and on again
  // does not process old files a second time.
  void SetActive(bool active);
  bool Active() const;
  // The caption of the monitoring box: " Monitoring, 2 files in queue" or " Monitor Folder".
  std::string Caption() const;

  void SetFolder(const std::string& folder);
  std::string Folder() const;
  // The current recording; only files modified after it are queued. The caller sets it to the
  // recording each run starts on.
  void SetReferenceFile(const std::string& path);
  std::string ReferenceFile() const;
  // The age used when there is no reference file (a monitor started on a folder rather than on a
  // recording): only files modified after it are queued.
  void SetReferenceAge(std::filesystem::file_time_type age);

  // Queues the new recordings of the folder (not its subfolders); does nothing while switched off.
  TMonitorScan Scan();
  // Hands out the first queued recording once it is finished and opens, removing it from the queue.
  // Nothing while a run is in progress or the file is still being written; a file that has gone is
  // dropped, and one that has not opened at kMonitorOpenTries steps in a row without changing is
  // set aside (see TakeSetAside) so that the queue goes on.
  std::optional<std::string> Step(const TMonitorStep& step);
  // The recordings set aside since the last call, in the order they were.
  std::vector<std::string> TakeSetAside();

  std::vector<std::string> Queue() const;
  // Every path ever queued in this program run.
  std::vector<std::string> Processed() const;

  // Monitoring was started in the mode that writes no unsharpened stacks; read by the caller.
  bool NoRawStacks = false;

 private:
  // What the processing steps last saw of a queued file, and since when it has been so.
  struct TSeen {
    int64_t Size = 0;
    std::filesystem::file_time_type Modified;
    TMonitorClock::time_point Since;
    int32_t FailedOpens = 0;  // steps in a row it did not open at, unchanged
  };

  const TMonitorClock::duration settleTime_;
  mutable std::mutex mutex_;  // guards everything below; Scan and Step may come from different threads
  bool active_ = false;
  std::string folder_;
  std::string referenceFile_;
  std::optional<std::filesystem::file_time_type> referenceAge_;
  std::vector<std::string> queue_;
  std::vector<std::string> processed_;
  std::set<std::string> processedKeys_;  // trimmed and lower-cased, as paths are compared
  std::map<std::string, TSeen> seen_;
  std::vector<std::string> setAside_;
};
