#pragma once

// A stop request that wakes sleeping threads: an owner's threads sleep
// through waitFor, and the owner's request() ends every such sleep at once,
// so that stopping never waits out a long sleep.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vesk::platform {

class StopSignal {
 public:
  void request() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      requested_ = true;
    }
    wake_.notify_all();
  }

  bool requested() const { return requested_.load(); }

  // Re-arms the signal for the owner's next run; no thread waits on it then.
  void reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    requested_ = false;
  }

  // Sleeps for the duration or until a stop is requested; true when stopped.
  template <typename Rep, typename Period>
  bool waitFor(std::chrono::duration<Rep, Period> duration) {
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_for(lock, duration, [this] { return requested_.load(); });
  }

 private:
  std::atomic<bool> requested_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
};

}  // namespace vesk::platform
