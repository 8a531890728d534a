#pragma once

// A wake-up for one waiting thread that any thread may give without waiting,
// allocating or taking a lock: the audio engine's thread wakes the log's
// writer so. A signal given while nobody waits is kept until the waiter
// takes it (an auto-reset event); several count as one. A wait may also
// end without a signal: the waiter checks what it waits for.

#include <atomic>
#include <chrono>

namespace vesk::platform {

class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  // Any thread.
  void signal();
  // The one waiting thread: returns when signalled (true) or when the time
  // has passed (false), taking the signal.
  bool waitFor(std::chrono::nanoseconds timeout);
  void wait();

 private:
  std::atomic<int> signalled_{0};  // POSIX: the futex word
  [[maybe_unused]] void* event_ = nullptr;  // Windows: the event
};

}  // namespace vesk::platform
