// SPDX-License-Identifier: GPL-3.0-or-later
// Listener lists whose entries are removed by the handle that adding them returned.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// One listener's entry. The handle and the list share it, so either may go first.
struct TListenerEntry {
  std::recursive_mutex Calling;  // held while the listener runs; recursive so it may remove itself
  std::atomic<bool> Active{true};
};

// Removes its listener when it is destroyed or reset: a window's listener goes with the window.
// Once Reset returns the listener is not called again; a call running on another thread is
// waited for, so a listener must not wait for a lock that the thread removing it holds.
class TListenerHandle {
 public:
  TListenerHandle() = default;
  explicit TListenerHandle(std::shared_ptr<TListenerEntry> entry) : entry_(std::move(entry)) {}
  ~TListenerHandle() { Reset(); }
  TListenerHandle(TListenerHandle&& other) noexcept = default;
  TListenerHandle& operator=(TListenerHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      entry_ = std::move(other.entry_);
    }
    return *this;
  }
  TListenerHandle(const TListenerHandle&) = delete;
  TListenerHandle& operator=(const TListenerHandle&) = delete;

  void Reset() {
    if (!entry_) return;
    {
      std::lock_guard<std::recursive_mutex> calling(entry_->Calling);
      entry_->Active = false;
    }
    entry_.reset();
  }
  bool Listening() const { return entry_ != nullptr; }

 private:
  std::shared_ptr<TListenerEntry> entry_;
};

// Listeners called in the order they were added. Notify may run on any thread; a listener added
// or removed during a notification takes effect from the next one (a removed one is not called
// even by the notification under way).
template <typename... Args>
class TListenerList {
 public:
  using TListener = std::function<void(Args...)>;

  [[nodiscard]] TListenerHandle Add(TListener listener) {
    auto entry = std::make_shared<TEntry>();
    entry->Call = std::move(listener);
    std::lock_guard<std::mutex> guard(lock_);
    std::erase_if(entries_, [](const std::shared_ptr<TEntry>& e) { return !e->Active; });
    entries_.push_back(entry);
    return TListenerHandle(std::move(entry));
  }

  void Notify(Args... args) const {
    std::vector<std::shared_ptr<TEntry>> entries;
    {
      std::lock_guard<std::mutex> guard(lock_);
      entries = entries_;
    }
    for (const std::shared_ptr<TEntry>& entry : entries) {
      std::lock_guard<std::recursive_mutex> calling(entry->Calling);
      if (entry->Active) entry->Call(args...);
    }
  }

 private:
  struct TEntry : TListenerEntry {
    TListener Call;
  };
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<TEntry>> entries_;
};
