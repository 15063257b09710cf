// SPDX-License-Identifier: GPL-3.0-or-later
// Folder monitoring: finds the recordings a capture program writes into a folder and hands each out once finished.
#include "app/FolderMonitor.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <tuple>
#include <utility>

#include "base/Text.h"
#include "platform/Files.h"

namespace fs = std::filesystem;

namespace {

// How paths are compared against the processed list: trimmed and without regard to case.
std::string PathKey(const std::string& path) { return LowerCase(Trimmed(path)); }

bool IsMonitoredRecording(const std::string& path) {
  const std::string ext = LowerExtension(path);
  return ext.rfind(".ser", 0) == 0 || ext.rfind(".avi", 0) == 0;
}

}  // namespace

TFolderMonitor::TFolderMonitor(TMonitorClock::duration settleTime) : settleTime_(settleTime) {}

void TFolderMonitor::SetActive(bool active) {
  std::lock_guard lock(mutex_);
  active_ = active;
  queue_.clear();
  seen_.clear();
}

bool TFolderMonitor::Active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

std::string TFolderMonitor::Caption() const {
  std::lock_guard lock(mutex_);
  if (!active_) return " Monitor Folder";
  return " Monitoring, " + std::to_string(queue_.size()) + " files in queue";
}

void TFolderMonitor::SetFolder(const std::string& folder) {
  std::lock_guard lock(mutex_);
  folder_ = folder;
}

std::string TFolderMonitor::Folder() const {
  std::lock_guard lock(mutex_);
  return folder_;
}

void TFolderMonitor::SetReferenceFile(const std::string& path) {
  std::lock_guard lock(mutex_);
  referenceFile_ = path;
}

void TFolderMonitor::SetReferenceAge(fs::file_time_type age) {
  std::lock_guard lock(mutex_);
  referenceAge_ = age;
}

std::string TFolderMonitor::ReferenceFile() const {
  std::lock_guard lock(mutex_);
  return referenceFile_;
}

TMonitorScan TFolderMonitor::Scan() {
  std::lock_guard lock(mutex_);
  TMonitorScan result;
  if (!active_) return result;

  // The reference file's age, else the age given; without either (the file deleted since) every
  // file qualifies by age, and the processed list still keeps a file from being queued twice.
  std::optional<fs::file_time_type> referenceAge = referenceAge_;
  std::error_code ec;
  if (!referenceFile_.empty()) {
    const fs::file_time_type t = fs::last_write_time(referenceFile_, ec);
    if (!ec) referenceAge = t;
  }

  // Collect everything first, so that a listing that fails half-way changes nothing.
  std::vector<std::pair<fs::file_time_type, std::string>> found;
  fs::directory_iterator it(folder_, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entryError;
    if (!it->is_regular_file(entryError)) continue;
    const std::string path = it->path().string();
    const fs::file_time_type modified = fs::last_write_time(path, entryError);
    if (entryError) continue;  // gone since it was listed
    if (referenceAge && modified <= *referenceAge) continue;
    if (!IsMonitoredRecording(path) || processedKeys_.count(PathKey(path)) != 0) continue;
    found.emplace_back(modified, path);
  }
  if (ec) {
    result.Problem = "cannot list " + folder_ + ": " + ec.message();
    return result;
  }

  // The listing comes in no particular order; queue in the order the capture program wrote.
  std::sort(found.begin(), found.end());
  for (auto& [modified, path] : found) {
    if (!processedKeys_.insert(PathKey(path)).second) continue;  // the same file twice, by case
    queue_.push_back(path);
    processed_.push_back(path);
    result.Queued.push_back(std::move(path));
  }
  return result;
}

std::optional<std::string> TFolderMonitor::Step(const TMonitorStep& step) {
  std::string path;
  {
    std::lock_guard lock(mutex_);
    if (!step.Idle || !active_ || queue_.empty()) return std::nullopt;
    path = queue_.front();
    if (!FileExists(path)) {
      queue_.erase(queue_.begin());
      seen_.erase(path);
      return std::nullopt;
    }

    // The capture program keeps appending frames while it records, so a file is handed out only
    // when neither its size nor its modification time has changed for the settle time.
    std::error_code ec;
    const int64_t size = FileSizeOf(path);
    const fs::file_time_type modified = fs::last_write_time(path, ec);
    if (ec || size < 0) return std::nullopt;  // changing under us; look again next step
    auto [entry, first] = seen_.try_emplace(path, TSeen{size, modified, step.Now});
    TSeen& seen = entry->second;
    if (!first && (seen.Size != size || seen.Modified != modified)) seen = {size, modified, step.Now};
    if (step.Now - seen.Since < settleTime_) return std::nullopt;
  }

  // Opening a recording can take a while; the lists stay usable meanwhile.
  const bool opens = !step.CanOpen || step.CanOpen(path);

  std::lock_guard lock(mutex_);
  if (!opens) {
    const auto seen = seen_.find(path);
    if (seen == seen_.end() || ++seen->second.FailedOpens < kMonitorOpenTries) return std::nullopt;
    seen_.erase(seen);
    if (!queue_.empty() && queue_.front() == path) queue_.erase(queue_.begin());
    setAside_.push_back(path);
    return std::nullopt;
  }
  // Switched off, or the queue emptied, while the file was being opened.
  if (!active_ || queue_.empty() || queue_.front() != path) return std::nullopt;
  queue_.erase(queue_.begin());
  seen_.erase(path);
  return path;
}

std::vector<std::string> TFolderMonitor::TakeSetAside() {
  std::lock_guard lock(mutex_);
  return std::exchange(setAside_, {});
}

std::vector<std::string> TFolderMonitor::Queue() const {
  std::lock_guard lock(mutex_);
  return queue_;
}

std::vector<std::string> TFolderMonitor::Processed() const {
  std::lock_guard lock(mutex_);
  return processed_;
}
