/*
 * Runs each given event on its own thread, in a loop until stop, and counts the rounds each thread
 * has finished so that waitForRounds can wait until every event has run a number of times. The
 * counts and the stopping flag share one mutex, and the condition variable is signalled after each
 * round.
 */
#include "standins/voiceclient/EventThreads.h"

#include <algorithm>

namespace vesk::sim {

EventThreads::EventThreads(std::vector<std::function<void()>> events)
    : events_(std::move(events)), rounds_(events_.size(), 0) {
  // Threads start only after rounds_ is sized, because each one writes its own slot.
  for (std::size_t i = 0; i < events_.size(); ++i) threads_.emplace_back([this, i] { deliver(i); });
}

EventThreads::~EventThreads() { stop(); }

// For example, rounds 2 with counts {3,2} returns true at once. It returns false if the timeout
// passes first.
bool EventThreads::waitForRounds(int rounds, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return delivered_.wait_for(lock, timeout, [&] {
    return std::all_of(rounds_.begin(), rounds_.end(), [rounds](int done) { return done >= rounds; });
  });
}

// A thread checks the flag only between events, so an event that blocks delays the join.
void EventThreads::stop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void EventThreads::deliver(std::size_t index) {
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (stopping_) return;
    }
    events_[index]();
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++rounds_[index];
    }
    // Signalled after the lock is released, so a woken waiter can take it at once.
    delivered_.notify_all();
  }
}

}  // namespace vesk::sim
